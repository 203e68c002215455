/*
 * Checks how CAccessUnitAssembler joins pieces of an H.264 or H.265 byte stream into whole
 * pictures, without a server. The tests build NAL units as byte vectors, wrap them with piece(),
 * pass them to add() in stream order and end with flush(), because a picture comes out when the
 * next one starts and the last has no successor. Finished units gather in a vector of the test,
 * where payloadOf() turns them back into bytes for an exact comparison. Parameter sets and the
 * unfinished picture stay in the assembler between calls, so no two streams share one.
 */
#include "AccessUnitAssembler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
}

namespace Mirox {
namespace Sources {
namespace {

typedef std::vector<uint8_t> Bytes;

// Puts a four-byte start code before the bytes. The assembler is expected to write this same form,
// so one constant serves as input and as expected output.
Bytes nal(std::initializer_list<uint8_t> bytes)
{
	Bytes out;
	out.reserve(4 + bytes.size());
	for (uint8_t byte : {0, 0, 0, 1})
		out.push_back(byte);
	for (uint8_t byte : bytes)
		out.push_back(byte);
	return out;
}

Bytes join(std::initializer_list<Bytes> parts)
{
	Bytes out;
	for (const Bytes& part : parts)
		out.insert(out.end(), part.begin(), part.end());
	return out;
}

// The presentation time in milliseconds goes into the frame itself. The position given to add()
// beside it counts 90 kHz ticks, so 40 ms goes with 3600 and 80 ms with 7200.
Stream::CMediaFrame piece(const Bytes& payload, int type, uint64_t ptsMs)
{
	Stream::CMediaFrame frame(static_cast<unsigned int>(payload.size()));
	std::memcpy(frame.getBuffer(), payload.data(), payload.size());
	frame.setType(type);
	frame.setPts(ptsMs, Stream::CMediaFrame::ptsPresentation);
	return frame;
}

Bytes payloadOf(const Stream::CMediaFrame& frame)
{
	const uint8_t* data = static_cast<const uint8_t*>(frame.getBuffer());
	return Bytes(data, data + frame.getSize());
}

// H.264: SPS (id 0), PPS (id 0), AUD, SEI; slices with first_mb_in_slice 0
// (top bit set) or later.
const Bytes kSps = nal({0x67, 0x42, 0xc0, 0x1e, 0x8c, 0x8d});
const Bytes kPps = nal({0x68, 0xce, 0x3c, 0x80});
const Bytes kAud = nal({0x09, 0xf0});
const Bytes kSei = nal({0x06, 0x05, 0x01, 0x00, 0x80});
// The low five bits of the first byte are the NAL type: 0x65 gives 5, an IDR slice, and 0x41 below
// gives 1, a slice of another picture.
const Bytes kIdrFirst = nal({0x65, 0x88, 0x84, 0x21});
// 0x40 starts with the bits 010, the Exp-Golomb code of 1, so this slice continues a picture. 0x88
// starts with a single 1 bit, the code of 0.
const Bytes kIdrSecond = nal({0x65, 0x40, 0x84, 0x22}); // first_mb_in_slice 1
const Bytes kPFirst = nal({0x41, 0x9a, 0x22});
const Bytes kPSecond = nal({0x41, 0x40, 0x22});

TEST(AccessUnitAssemblerTest, SlicesOfOnePictureAreOneFrameWithTheParameterSetsOfTheSdp)
{
	// Parameter sets only out of band, each slice in its own packet.
	const Bytes extradata = join({kSps, kPps});
	CAccessUnitAssembler assembler(false, extradata.data(), extradata.size());
	std::vector<CAccessUnitAssembler::Unit> units;
	assembler.add(piece(join({kSei, kIdrFirst}), 'I', 0), 0, true, units);
	assembler.add(piece(kIdrSecond, 'I', 0), 0, true, units);
	EXPECT_TRUE(units.empty()) << "a picture is handed out when the next starts";
	assembler.add(piece(kPFirst, 'P', 40), 3600, true, units);
	assembler.add(piece(kPSecond, 'P', 40), 3600, true, units);
	assembler.add(piece(kAud, 'P', 80), 7200, true, units);
	assembler.add(piece(kIdrFirst, 'I', 80), 7200, true, units);
	assembler.add(piece(kIdrSecond, 'I', 80), 7200, true, units);
	assembler.flush(units);
	ASSERT_EQ(units.size(), 3u);
	EXPECT_EQ(units[0].frame.getType(), 'I');
	// The parameter sets go right before the first IDR slice, behind the SEI, and once per picture
	// although two IDR slices follow.
	EXPECT_EQ(payloadOf(units[0].frame), join({kSei, kSps, kPps, kIdrFirst, kIdrSecond}));
	EXPECT_EQ(units[1].frame.getType(), 'P');
	EXPECT_EQ(units[1].frame.getPts(Stream::CMediaFrame::ptsPresentation), 40u);
	EXPECT_EQ(payloadOf(units[1].frame), join({kPFirst, kPSecond}));
	EXPECT_EQ(payloadOf(units[2].frame), join({kAud, kSps, kPps, kIdrFirst, kIdrSecond}));
	for (size_t i = 0; i < units.size(); ++i) {
		EXPECT_TRUE(units[i].timed);
		EXPECT_EQ(units[i].frame.getSequence(), static_cast<int>(i));
	}
}

TEST(AccessUnitAssemblerTest, ParameterSetsOfTheStreamReplaceThoseOfTheSdpAndAUnitWithoutPictureIsNoFrame)
{
	const Bytes extradata = join({kSps, kPps});
	CAccessUnitAssembler assembler(false, extradata.data(), extradata.size());
	std::vector<CAccessUnitAssembler::Unit> units;
	// Its third byte is 0x38 where kPps has 0x3c, so the comparison at the end tells which of the
	// two was inserted.
	const Bytes newPps = nal({0x68, 0xce, 0x38, 0x80}); // id 0 again
	assembler.add(piece(join({kSps, newPps, kIdrFirst}), 'I', 0), 0, true, units);
	assembler.add(piece(kPFirst, 'P', 40), 3600, true, units);
	// A server killed mid-stream: a delimiter, and nothing of its picture.
	assembler.add(piece(kAud, 'P', 80), 7200, true, units);
	assembler.add(piece(kIdrFirst, 'I', 120), 10800, true, units);
	// A delimiter at the very end has no picture to join, so flush() must drop it: three units are
	// left.
	assembler.add(piece(kAud, 'P', 160), 14400, true, units);
	assembler.flush(units);
	ASSERT_EQ(units.size(), 3u);
	EXPECT_EQ(payloadOf(units[0].frame), join({kSps, newPps, kIdrFirst}));
	EXPECT_EQ(payloadOf(units[1].frame), kPFirst);
	// The delimiter starts the unit of the next picture; the stream's PPS is in force.
	EXPECT_EQ(payloadOf(units[2].frame), join({kAud, kSps, newPps, kIdrFirst}));
}

TEST(AccessUnitAssemblerTest, H265KeyframesGetVpsSpsAndPpsAndPicturesWithoutTimesSplitByTheirSlices)
{
	// H.265 keeps the NAL type in bits 1 to 6 of the first byte: 0x40, 0x42 and 0x44 give 32, 33
	// and 34 (VPS, SPS, PPS), and 0x26 gives 19.
	const Bytes vps = nal({0x40, 0x01, 0x0c, 0x01});
	const Bytes sps = nal({0x42, 0x01, 0x01, 0x01});
	const Bytes pps = nal({0x44, 0x01, 0xc1, 0x72});
	const Bytes idrFirst = nal({0x26, 0x01, 0xaf, 0x01}); // IDR_W_RADL, first segment
	// The top bit of the third byte marks the first segment of a picture. It is set in 0xaf and
	// 0xd0 and clear in 0x20, so this segment stays with the one before.
	const Bytes idrSecond = nal({0x26, 0x01, 0x20, 0x01});
	const Bytes trailFirst = nal({0x02, 0x01, 0xd0, 0x01});
	const Bytes extradata = join({vps, sps, pps});
	CAccessUnitAssembler assembler(true, extradata.data(), extradata.size());
	std::vector<CAccessUnitAssembler::Unit> units;
	// Without times the positions are all equal, which leaves the first-segment bit as the one
	// sign of a new picture.
	assembler.add(piece(idrFirst, 'I', 0), AV_NOPTS_VALUE, false, units);
	assembler.add(piece(idrSecond, 'I', 0), AV_NOPTS_VALUE, false, units);
	assembler.add(piece(trailFirst, 'P', 0), AV_NOPTS_VALUE, false, units);
	assembler.flush(units);
	ASSERT_EQ(units.size(), 2u);
	EXPECT_EQ(units[0].frame.getType(), 'I');
	EXPECT_FALSE(units[0].timed);
	EXPECT_EQ(payloadOf(units[0].frame), join({vps, sps, pps, idrFirst, idrSecond}));
	EXPECT_EQ(units[1].frame.getType(), 'P');
	EXPECT_EQ(payloadOf(units[1].frame), trailFirst);
}

TEST(AccessUnitAssemblerTest, StartCodesOfEveryFormGiveUnitsBehindFourByteStartCodes)
{
	struct Case
	{
		const char* name;
		Bytes piece;
		Bytes unit;
	};
	const Bytes shortStart = {0, 0, 1, 0x41, 0x9a, 0x22};
	const Case cases[] = {
	    {"four-byte start codes: as it came", join({kPFirst, kPSecond}), join({kPFirst, kPSecond})},
	    {"three-byte start codes", join({shortStart, {0, 0, 1, 0x41, 0x40, 0x22}}), join({kPFirst, kPSecond})},
	    {"zeros after a unit", join({kPFirst, {0, 0}, kPSecond}), join({kPFirst, kPSecond})},
	    {"bytes before the first start code", join({{0x12, 0x34, 0x01}, kPFirst}), kPFirst},
	    {"a 1 after a single zero is payload", nal({0x41, 0x9a, 0x01, 0x00, 0x01, 0x22}),
	     nal({0x41, 0x9a, 0x01, 0x00, 0x01, 0x22})},
	    {"00 00 01 right after a start code", join({{0, 0, 1}, shortStart}), kPFirst},
	};
	for (const Case& c : cases) {
		// A new assembler for each case keeps bytes of one case out of the next. With no extradata
		// there are no parameter sets to insert, so the output is the input's NAL units alone.
		CAccessUnitAssembler assembler(false, nullptr, 0);
		std::vector<CAccessUnitAssembler::Unit> units;
		assembler.add(piece(c.piece, 'P', 0), 0, true, units);
		assembler.flush(units);
		ASSERT_EQ(units.size(), 1u) << c.name;
		EXPECT_EQ(payloadOf(units[0].frame), c.unit) << c.name;
		EXPECT_EQ(units[0].frame.getType(), 'P') << c.name;
	}
}

// FFmpeg's RTP client, its parser off, hands a NAL unit sent in fragments
// out fragment by fragment, only the first behind a start code.
TEST(AccessUnitAssemblerTest, FragmentsOfNalUnitsJoinIntoTheirPicture)
{
	const Bytes idrStart = nal({0x65, 0x88, 0x84});
	// Holds 00 00 03 01, which resembles a start code but is payload and must pass through
	// unchanged.
	const Bytes idrMiddle = {0x21, 0x00, 0x00, 0x03, 0x01};
	const Bytes idrEnd = {0x7f, 0x10};
	const Bytes secondStart = nal({0x65, 0x40, 0x84});
	const Bytes secondEnd = {0x22, 0x33};
	CAccessUnitAssembler assembler(false, nullptr, 0);
	std::vector<CAccessUnitAssembler::Unit> units;
	// Lost its first fragment: nothing to go on with.
	assembler.add(piece(idrEnd, 'P', 0), 0, true, units);
	assembler.add(piece(join({kSps, kPps, idrStart}), 'I', 40), 3600, true, units);
	assembler.add(piece(idrMiddle, 'P', 40), 3600, true, units);
	assembler.add(piece(idrEnd, 'P', 40), 3600, true, units);
	assembler.add(piece(secondStart, 'I', 40), 3600, true, units);
	// Two bytes finish the second IDR slice, then a new picture starts inside the same piece and
	// at the same time. The slice header has to split them, as the time cannot.
	assembler.add(piece(join({secondEnd, kPFirst}), 'P', 40), 3600, true, units);
	assembler.add(piece({0x44}, 'P', 40), 3600, true, units);
	// This slice does not start at macroblock 0, yet its time differs from the picture before,
	// which is enough to make it a unit of its own.
	assembler.add(piece(kPSecond, 'P', 80), 7200, true, units);
	assembler.flush(units);
	ASSERT_EQ(units.size(), 3u);
	EXPECT_EQ(units[0].frame.getType(), 'I');
	EXPECT_EQ(units[0].frame.getPts(Stream::CMediaFrame::ptsPresentation), 40u);
	EXPECT_EQ(payloadOf(units[0].frame),
	          join({kSps, kPps, idrStart, idrMiddle, idrEnd, secondStart, secondEnd}));
	EXPECT_EQ(units[1].frame.getType(), 'P');
	EXPECT_EQ(payloadOf(units[1].frame), join({kPFirst, {0x44}}));
	EXPECT_EQ(payloadOf(units[2].frame), kPSecond);
}

} // namespace
} // namespace Sources
} // namespace Mirox
