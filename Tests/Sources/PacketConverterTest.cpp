// The converter writes most H.264 pictures of a length-prefixed stream into
// their frames itself; FFmpeg's h264_mp4toannexb filter, run beside it on
// the same packets, is the judge of every byte. The packets are made up:
// the filter reads only the length fields, the NAL unit types and the first
// bit of a slice, so that any sequence of units can be put to both.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AvHandles.h"
#include "PacketConverter.h"

namespace {

using Mirox::Sources::AvBsfPtr;
using Mirox::Sources::AvPacketPtr;
using Mirox::Sources::CPacketConverter;
using Mirox::Sources::makeAvPacket;

const uint8_t kSps[] = {0x67, 0x64, 0x00, 0x1F, 0xAC, 0xD9, 0x40};
const uint8_t kPps[] = {0x68, 0xEB, 0xE3, 0xCB};

/// An AVC configuration record with one SPS and one PPS and length fields
/// of `lengthSize` bytes.
std::vector<uint8_t> configurationRecord(int lengthSize)
{
	std::vector<uint8_t> record = {1, kSps[1], kSps[2], kSps[3], static_cast<uint8_t>(0xFC | (lengthSize - 1)), 0xE1,
	                               0, sizeof(kSps)};
	record.insert(record.end(), kSps, kSps + sizeof(kSps));
	record.insert(record.end(), {1, 0, sizeof(kPps)});
	record.insert(record.end(), kPps, kPps + sizeof(kPps));
	return record;
}

/// One NAL unit of a made-up packet: its type, whether a slice is the first
/// of its picture, and its length (0 for an empty unit).
struct Unit
{
	int type;
	bool firstSlice;
	int size;
};

/// A packet of `units` with `lengthSize`-byte length fields; `cut` bytes
/// taken off its end.
std::vector<uint8_t> packetBytes(const std::vector<Unit>& units, int lengthSize, int cut)
{
	std::vector<uint8_t> bytes;
	uint8_t filler = 0x11;
	for (const Unit& unit : units) {
		for (int i = lengthSize - 1; i >= 0; --i)
			bytes.push_back(static_cast<uint8_t>(unit.size >> (8 * i)));
		for (int i = 0; i < unit.size; ++i) {
			if (i == 0)
				bytes.push_back(static_cast<uint8_t>(0x60 | unit.type));
			else if (i == 1)
				bytes.push_back(unit.firstSlice ? 0x88 : 0x08);
			else
				bytes.push_back(filler++);
		}
	}
	bytes.resize(bytes.size() - static_cast<size_t>(cut));
	return bytes;
}

AvPacketPtr makePacket(const std::vector<uint8_t>& bytes, int64_t pts, bool key)
{
	AvPacketPtr packet = makeAvPacket();
	EXPECT_EQ(av_new_packet(packet.get(), static_cast<int>(bytes.size())), 0);
	std::copy(bytes.begin(), bytes.end(), packet->data);
	packet->pts = packet->dts = pts;
	if (key)
		packet->flags |= AV_PKT_FLAG_KEY;
	return packet;
}

struct Step
{
	std::vector<Unit> units;
	int cut;     ///< bytes taken off the packet's end
	bool flush;  ///< a flush (a seek) before the packet
};

const int kSlice = 1, kIdr = 5, kSei = 6, kSpsType = 7, kPpsType = 8, kAud = 9;

// A stream with every layout the filter treats apart: parameter sets added
// before an IDR picture and not before the next P picture, in-band sets,
// a PPS alone, IDR after IDR, several slices, SEI and delimiters, empty
// units, flushes, and packets whose last length field or unit is cut. An
// IDR slice that does not start a picture gets parameter sets only if the
// filter saw the P picture before it, which the converter skips the filter
// for: its idea of the filter's state must be right.
const std::vector<Step> kStream = {
    {{{kIdr, true, 40}}, 0, false},
    {{{kSlice, true, 30}}, 0, false},
    {{{kSei, false, 9}, {kSlice, true, 20}, {kSlice, false, 21}}, 0, false},
    {{{kAud, false, 2}, {kSlice, true, 12}, {kSlice, false, 0}}, 0, false},
    {{{kSlice, true, 25}}, 2, false}, // a length field cut in two
    {{{kSlice, true, 25}}, 7, false}, // a unit cut short
    {{{kSlice, true, 18}}, 0, false},
    {{{kIdr, true, 33}, {kIdr, false, 34}}, 0, false},
    {{{kIdr, true, 35}}, 0, false}, // IDR after IDR
    {{{kSlice, true, 15}}, 0, false},
    {{{kIdr, false, 24}}, 0, false}, // an IDR slice that does not start its picture
    {{{kSlice, true, 15}}, 0, false},
    {{{kSpsType, false, 7}, {kPpsType, false, 4}, {kIdr, true, 22}}, 0, false},
    {{{kSlice, true, 16}}, 0, false},
    {{{kPpsType, false, 4}, {kIdr, true, 23}}, 0, false},
    {{{kSlice, true, 17}}, 0, true},
    {{{kIdr, true, 26}}, 0, false},
    {{{kSpsType, false, 7}, {kIdr, true, 27}}, 0, false},
    {{{kSlice, true, 19}}, 0, false},
    {{{kSei, false, 0}, {kSlice, true, 14}}, 0, true},
    {{{kSlice, true, 13}}, 0, false},
    {{{kIdr, true, 28}}, 0, false},
    {{{kSlice, true, 12}}, 0, false},
};

class PacketConverterTest : public ::testing::TestWithParam<int>
{
};

TEST_P(PacketConverterTest, LengthPrefixedH264ComesOutAsTheFilterWritesIt)
{
	const int lengthSize = GetParam();
	const std::vector<uint8_t> record = configurationRecord(lengthSize);
	AVCodecParameters* parameters = avcodec_parameters_alloc();
	ASSERT_NE(parameters, nullptr);
	parameters->codec_type = AVMEDIA_TYPE_VIDEO;
	parameters->codec_id = AV_CODEC_ID_H264;
	parameters->extradata = static_cast<uint8_t*>(av_mallocz(record.size() + AV_INPUT_BUFFER_PADDING_SIZE));
	parameters->extradata_size = static_cast<int>(record.size());
	std::copy(record.begin(), record.end(), parameters->extradata);
	const AVRational timeBase = {1, 1000};
	std::unique_ptr<CPacketConverter> converter = CPacketConverter::create(parameters, timeBase);
	ASSERT_TRUE(converter);

	AVBSFContext* judgeContext = nullptr;
	ASSERT_GE(av_bsf_alloc(av_bsf_get_by_name("h264_mp4toannexb"), &judgeContext), 0);
	AvBsfPtr judge(judgeContext);
	ASSERT_GE(avcodec_parameters_copy(judge->par_in, parameters), 0);
	judge->time_base_in = timeBase;
	ASSERT_GE(av_bsf_init(judge.get()), 0);
	avcodec_parameters_free(&parameters);

	int64_t pts = 0;
	for (int pass = 0; pass < 2; ++pass) {
		for (size_t i = 0; i < kStream.size(); ++i) {
			SCOPED_TRACE("pass " + std::to_string(pass) + ", packet " + std::to_string(i));
			const Step& step = kStream[i];
			if (step.flush) {
				converter->flush();
				av_bsf_flush(judge.get());
			}
			const bool key = step.units.front().type == kIdr || step.units.front().type == kSpsType ||
			                 step.units.front().type == kPpsType;
			const std::vector<uint8_t> bytes = packetBytes(step.units, lengthSize, step.cut);
			AvPacketPtr packet = makePacket(bytes, pts += 40, key);

			std::vector<std::vector<uint8_t>> expected;
			AvPacketPtr judged = makeAvPacket();
			ASSERT_GE(av_packet_ref(judged.get(), packet.get()), 0);
			if (av_bsf_send_packet(judge.get(), judged.get()) >= 0) {
				while (av_bsf_receive_packet(judge.get(), judged.get()) >= 0) {
					expected.emplace_back(judged->data, judged->data + judged->size);
					av_packet_unref(judged.get());
				}
			}
			av_packet_unref(judged.get());

			std::vector<Mirox::Stream::CMediaFrame> frames;
			converter->convert(*packet, frames);
			ASSERT_EQ(frames.size(), expected.size());
			for (size_t f = 0; f < frames.size(); ++f) {
				const std::vector<uint8_t> got(frames[f].getBuffer(), frames[f].getBuffer() + frames[f].getSize());
				EXPECT_EQ(got, expected[f]);
				EXPECT_EQ(frames[f].getType(), key ? 'I' : 'P');
			}
		}
	}
}

INSTANTIATE_TEST_SUITE_P(LengthFields, PacketConverterTest, ::testing::Values(4, 2, 1));

} // namespace
