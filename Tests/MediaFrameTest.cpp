// CMediaFrame: the 128-byte frame header in the packet's extra data.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Infra/Log.h"
#include "MediaFrame.h"

namespace {

using Mirox::Infra::CLogCaptureForTesting;
using Mirox::Memory::CPacket;
using Mirox::Stream::CMediaFrame;
using Mirox::Stream::StreamType;

const char kUnknownTypeWarning[] = "CMediaFrame::getType unknown frame type:";

std::vector<uint8_t> headerBytes(const CMediaFrame& frame)
{
	const uint8_t* extra = frame.getExtraData();
	return std::vector<uint8_t>(extra, extra + CMediaFrame::headerSize);
}

// What a fresh header of a frame of `length` bytes holds.
std::vector<uint8_t> freshHeader(uint32_t length)
{
	std::vector<uint8_t> bytes(CMediaFrame::headerSize, 0);
	bytes[1] = 1;
	bytes[2] = 1;
	std::memcpy(&bytes[24], &length, sizeof(length));
	return bytes;
}

// Puts `value` at `offset` in host byte order, as the header keeps it.
template <class T>
void put(std::vector<uint8_t>& bytes, size_t offset, T value)
{
	std::memcpy(&bytes[offset], &value, sizeof(value));
}

TEST(MediaFrameTest, DefaultFrameHasNoHeaderAndIgnoresEveryCall)
{
	CLogCaptureForTesting capture;
	CMediaFrame frame;
	frame.setType('I');
	frame.setStreamType(Mirox::Stream::streamTypeExtra2);
	frame.setChannel(3);
	frame.setSequence(4);
	frame.setNewFormat(1);
	frame.setPts(5, CMediaFrame::ptsPresentation);
	frame.setUtc(6.5);

	EXPECT_FALSE(frame.valid());
	EXPECT_EQ(frame.getExtraData(), nullptr);
	EXPECT_EQ(frame.getType(), 0);
	EXPECT_EQ(frame.getStreamType(), 0);
	EXPECT_EQ(frame.getChannel(), 0);
	EXPECT_EQ(frame.getSequence(), 0);
	EXPECT_EQ(frame.getNewFormat(), 0);
	EXPECT_EQ(frame.getPts(CMediaFrame::ptsPresentation), 0u);
	EXPECT_EQ(frame.getUtc(), 0.0);
	EXPECT_TRUE(capture.lines().empty()) << capture.all();

	CMediaFrame copy(frame);
	copy = frame;
	EXPECT_FALSE(copy.valid());
}

TEST(MediaFrameTest, SizedFrameStartsWithAFreshHeader)
{
	CMediaFrame frame(1000);
	ASSERT_TRUE(frame.valid());
	EXPECT_EQ(frame.getSize(), 1000u);
	ASSERT_GE(frame.getExtraSize(), CMediaFrame::headerSize);
	EXPECT_EQ(headerBytes(frame), freshHeader(1000));

	CLogCaptureForTesting capture;
	EXPECT_EQ(frame.getType(), 0);
	ASSERT_EQ(capture.count(kUnknownTypeWarning), 1u) << capture.all();
	EXPECT_EQ(capture.lines()[0].level, Mirox::Infra::logLevelWarn);
	EXPECT_EQ(frame.getStreamType(), 0);
}

TEST(MediaFrameTest, UnknownKindIsNamedInTheWarning)
{
	CMediaFrame frame(8);
	frame.getExtraData()[0] = 'Q';
	CLogCaptureForTesting capture;
	EXPECT_EQ(frame.getType(), 0);
	EXPECT_TRUE(capture.contains("CMediaFrame::getType unknown frame type:Q \n")) << capture.all();
}

TEST(MediaFrameTest, FrameOverAPacketRangeSharesThePayloadWithItsOwnHeader)
{
	CPacket packet(100, 16);
	packet.getBuffer()[10] = 0x5A;

	CMediaFrame frame(packet, 10, 20);
	ASSERT_TRUE(frame.valid());
	EXPECT_EQ(frame.getBuffer(), packet.getBuffer() + 10);
	EXPECT_EQ(frame.getSize(), 20u);
	EXPECT_NE(frame.getExtraData(), packet.getExtraData());
	EXPECT_EQ(headerBytes(frame), freshHeader(20));

	// A range past the packet's end is clamped, and the header says what the frame holds.
	CMediaFrame tail(packet, 90, 50);
	EXPECT_EQ(tail.getSize(), 10u);
	EXPECT_EQ(headerBytes(tail), freshHeader(10));

	packet.reset();
	EXPECT_EQ(frame.getBuffer()[0], 0x5A) << "the frame keeps the payload alive";

	CMediaFrame overNothing(CPacket(), 0, 10);
	EXPECT_FALSE(overNothing.valid());
	EXPECT_EQ(overNothing.getChannel(), 0);
}

TEST(MediaFrameTest, CopiesShareTheHeader)
{
	CMediaFrame original(10);
	CMediaFrame copy(original);
	CMediaFrame assigned;
	assigned = original;
	copy.setChannel(7);
	assigned.setSequence(9);
	EXPECT_EQ(original.getChannel(), 7);
	EXPECT_EQ(original.getSequence(), 9);
	EXPECT_EQ(copy.getExtraData(), original.getExtraData());
}

struct TypeCase
{
	int type;
	uint8_t byte0;
	uint8_t byte16;
	uint8_t byte18;
	int getType;
};

class MediaFrameTypeTest : public ::testing::TestWithParam<TypeCase>
{
};

TEST_P(MediaFrameTypeTest, SetTypeStoresKindAndCode)
{
	const TypeCase& row = GetParam();
	CMediaFrame frame(4);
	frame.setType(row.type);
	std::vector<uint8_t> expected = freshHeader(4);
	expected[0] = row.byte0;
	expected[16] = row.byte16;
	expected[18] = row.byte18;
	EXPECT_EQ(headerBytes(frame), expected);
	CLogCaptureForTesting capture;
	EXPECT_EQ(frame.getType(), row.getType);
	EXPECT_FALSE(capture.contains(kUnknownTypeWarning));
}

INSTANTIATE_TEST_SUITE_P(Codes, MediaFrameTypeTest,
                         ::testing::Values(TypeCase{'A', 'A', 0, 0, 'A'},
                                           TypeCase{'M', 'X', 'M', 0, 'M'},
                                           TypeCase{'S', 'X', 'S', 0, 'S'},
                                           TypeCase{'D', 'X', 'D', 0, 'D'},
                                           TypeCase{'I', 'V', 0, 'I', 'I'},
                                           TypeCase{'P', 'V', 0, 'P', 'P'},
                                           TypeCase{'B', 'V', 0, 'B', 'B'},
                                           TypeCase{0x149, 'V', 0, 0x49, 0x49}, // only the low byte is kept
                                           TypeCase{0xFF, 'V', 0, 0xFF, 0xFF},  // read back unsigned
                                           TypeCase{0, 'V', 0, 0, 0}));

struct StreamTypeCase
{
	const char* name;
	int kindType; ///< given to setType first; -1: none
	int offset;   ///< where the stream type goes; -1: nowhere
};

class MediaFrameStreamTypeTest : public ::testing::TestWithParam<StreamTypeCase>
{
};

TEST_P(MediaFrameStreamTypeTest, StreamTypeGoesWhereTheKindSays)
{
	const StreamTypeCase& row = GetParam();
	CMediaFrame frame(4);
	if (row.kindType >= 0)
		frame.setType(row.kindType);
	std::vector<uint8_t> before = headerBytes(frame);

	frame.setStreamType(Mirox::Stream::streamTypeTalkback);
	std::vector<uint8_t> expected = before;
	if (row.offset >= 0)
		expected[row.offset] = 5;
	EXPECT_EQ(headerBytes(frame), expected);
	EXPECT_EQ(frame.getStreamType(), row.offset >= 0 ? 5 : 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, MediaFrameStreamTypeTest,
                         ::testing::Values(StreamTypeCase{"NoKind", -1, -1},
                                           StreamTypeCase{"Audio", 'A', 16},
                                           StreamTypeCase{"Video", 'I', 17},
                                           StreamTypeCase{"Aux", 'S', 17}),
                         [](const ::testing::TestParamInfo<StreamTypeCase>& info) { return info.param.name; });

TEST(MediaFrameTest, AudioAfterAuxKeepsTheSubTypeAsStreamType)
{
	CMediaFrame frame(4);
	frame.setType('M');
	EXPECT_EQ(frame.getType(), 'M');
	EXPECT_EQ(frame.getExtraData()[0], 'X');
	frame.setType('A');
	EXPECT_EQ(frame.getType(), 'A');
	EXPECT_EQ(frame.getExtraData()[16], 'M');
	EXPECT_EQ(frame.getStreamType(), 0x4D);
	// A stream type byte outside the named values still travels unchanged.
	frame.setStreamType(StreamType(0xFE));
	EXPECT_EQ(frame.getStreamType(), 0xFE);
}

struct FieldCase
{
	const char* name;
	std::function<void(CMediaFrame&)> set;
	std::function<void(std::vector<uint8_t>&)> expect; ///< the header bytes it changes
	std::function<bool(const CMediaFrame&)> readsBack;
};

std::vector<FieldCase> fieldCases()
{
	std::vector<FieldCase> cases = {
		{"Channel", [](CMediaFrame& f) { f.setChannel(-123456789); },
		 [](std::vector<uint8_t>& b) { put<int32_t>(b, 4, -123456789); },
		 [](const CMediaFrame& f) { return f.getChannel() == -123456789; }},
		{"Sequence", [](CMediaFrame& f) { f.setSequence(0x01020304); },
		 [](std::vector<uint8_t>& b) { put<int32_t>(b, 72, 0x01020304); },
		 [](const CMediaFrame& f) { return f.getSequence() == 0x01020304; }},
		{"NewFormat", [](CMediaFrame& f) { f.setNewFormat(0x180); },
		 [](std::vector<uint8_t>& b) { b[3] = 0x80; },
		 [](const CMediaFrame& f) { return f.getNewFormat() == -128; }},
		{"Utc", [](CMediaFrame& f) { f.setUtc(100.5); },
		 [](std::vector<uint8_t>& b) {
			 put<uint32_t>(b, 28, 100);
			 put<uint16_t>(b, 76, 500);
		 },
		 [](const CMediaFrame& f) { return f.getUtc() == 100.5; }},
		{"UtcLarge", [](CMediaFrame& f) { f.setUtc(4000000000.25); },
		 [](std::vector<uint8_t>& b) {
			 put<uint32_t>(b, 28, 4000000000u);
			 put<uint16_t>(b, 76, 250);
		 },
		 [](const CMediaFrame& f) { return f.getUtc() == 4000000000.25; }},
	};
	const size_t ptsOffsets[] = {8, 32, 40, 48, 56, 64};
	for (int slot = 0; slot < 6; ++slot) {
		const unsigned long long value = 0x1122334455667700ull + static_cast<unsigned long long>(slot);
		const auto type = static_cast<CMediaFrame::PtsType>(slot);
		const size_t offset = ptsOffsets[slot];
		static const char* names[] = {"Pts0", "Pts1", "Pts2", "Pts3", "Pts4", "Pts5"};
		cases.push_back({names[slot], [=](CMediaFrame& f) { f.setPts(value, type); },
		                 [=](std::vector<uint8_t>& b) { put<uint64_t>(b, offset, value); },
		                 [=](const CMediaFrame& f) { return f.getPts(type) == value; }});
	}
	// A slot beyond the six stores nothing and reads 0.
	cases.push_back({"PtsBeyondSlots", [](CMediaFrame& f) { f.setPts(99, static_cast<CMediaFrame::PtsType>(6)); },
	                 [](std::vector<uint8_t>&) {},
	                 [](const CMediaFrame& f) { return f.getPts(static_cast<CMediaFrame::PtsType>(6)) == 0; }});
	return cases;
}

class MediaFrameFieldTest : public ::testing::TestWithParam<FieldCase>
{
};

TEST_P(MediaFrameFieldTest, SetterWritesOnlyItsBytesAndGetterReadsThem)
{
	const FieldCase& row = GetParam();
	CMediaFrame frame(64);
	std::vector<uint8_t> expected = freshHeader(64);
	row.set(frame);
	row.expect(expected);
	EXPECT_EQ(headerBytes(frame), expected);
	EXPECT_TRUE(row.readsBack(frame));
}

INSTANTIATE_TEST_SUITE_P(Fields, MediaFrameFieldTest, ::testing::ValuesIn(fieldCases()),
                         [](const ::testing::TestParamInfo<FieldCase>& info) { return info.param.name; });

TEST(MediaFrameTest, WildUtcValuesAreStoredWithoutFault)
{
	// Run under UBSan: none of these may make a conversion undefined.
	const double values[] = {-1.5, std::nan(""), std::numeric_limits<double>::infinity(), -1e300, 1e20, 99.9999};
	for (double value : values) {
		CMediaFrame frame(4);
		frame.setUtc(value);
		double back = frame.getUtc();
		EXPECT_TRUE(std::isfinite(back)) << value;
		EXPECT_GE(back, 0.0) << value;
	}
	CMediaFrame frame(4);
	frame.setUtc(99.9999);
	EXPECT_EQ(frame.getExtraData()[28], 99);
	EXPECT_DOUBLE_EQ(frame.getUtc(), 99.999) << "milliseconds are truncated, not rounded";
}

} // namespace
