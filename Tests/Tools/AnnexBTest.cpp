/*
 * Checks the Annex B helpers on short hand-made byte streams and then on real encoder output:
 * splitting into NAL units, telling H.264 from H.265, finding a random access picture, copying out
 * parameter sets and reading the picture size.
 */
#include "AnnexB.h"

#include <gtest/gtest.h>

#include "MediaRecorder.h"
#include "TestVideo.h"

namespace Mirox {
namespace StreamHost {
namespace {

TEST(AnnexBTest, SplitsAtThreeAndFourByteStartCodes)
{
	const std::vector<uint8_t> data = {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB, 0xCC, 0, 0, 0, 1, 0x65, 0x01, 0x00};
	const std::vector<NalUnit> units = splitNalUnits(data.data(), data.size());
	ASSERT_EQ(units.size(), 3u);
	EXPECT_EQ(units[0].data[0], 0x67);
	EXPECT_EQ(units[0].size, 2u);
	// This unit is 0x68 0xBB 0xCC. The first zero after it belongs to the four-byte start code and
	// is not counted.
	EXPECT_EQ(units[1].size, 3u);
	EXPECT_EQ(units[2].size, 3u) << "a trailing zero of the last unit is its own";
	EXPECT_TRUE(splitNalUnits(nullptr, 10).empty());
	const uint8_t noStart[] = {1, 2, 3, 4};
	EXPECT_TRUE(splitNalUnits(noStart, sizeof(noStart)).empty());
}

TEST(AnnexBTest, TellsTheCodecByItsParameterSets)
{
	const uint8_t h264[] = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 0x88};
	const uint8_t h265[] = {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 0, 1, 0x42, 0x01, 0x01,
	                        0, 0, 0, 1, 0x44, 0x01, 0xC1, 0, 0, 0, 1, 0x26, 0x01, 0xAF};
	const uint8_t slice[] = {0, 0, 0, 1, 0x41, 0x9A};
	EXPECT_EQ(detectCodec(h264, sizeof(h264)), VideoCodec::h264);
	EXPECT_EQ(detectCodec(h265, sizeof(h265)), VideoCodec::h265);
	// With no parameter sets the codec stays unknown, so the random access check for this stream
	// has to be told the codec.
	EXPECT_EQ(detectCodec(slice, sizeof(slice)), VideoCodec::unknown);
	EXPECT_TRUE(containsRandomAccessPicture(h264, sizeof(h264), VideoCodec::h264));
	EXPECT_TRUE(containsRandomAccessPicture(h265, sizeof(h265), VideoCodec::h265));
	EXPECT_FALSE(containsRandomAccessPicture(slice, sizeof(slice), VideoCodec::h264));
	const std::vector<uint8_t> sets = parameterSets(h264, sizeof(h264), VideoCodec::h264);
	EXPECT_EQ(sets, (std::vector<uint8_t>{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE}));
	// Three parameter sets of three bytes each, behind four-byte start codes, come to 21 bytes.
	// The fourth unit is left out.
	EXPECT_EQ(parameterSets(h265, sizeof(h265), VideoCodec::h265).size(), 3u * 4 + 9);
}

TEST(AnnexBTest, ReadsCodecAndSizeOfRealEncoderOutput)
{
	for (bool h265 : {false, true}) {
		Testing::TestVideoOptions options;
		options.count = 3;
		options.width = 352;
		options.height = 288;
		options.h265 = h265;
		std::vector<Stream::CMediaFrame> frames = Testing::encodeTestFrames(options);
		ASSERT_FALSE(frames.empty());
		const Stream::CMediaFrame& key = frames.front();
		// The picture size is read from the parameter sets, so the test needs the key frame that
		// carries them.
		ASSERT_EQ(key.getType(), 'I');
		const VideoCodec codec = detectCodec(key.getBuffer(), key.getSize());
		EXPECT_EQ(codec, h265 ? VideoCodec::h265 : VideoCodec::h264);
		int width = 0, height = 0;
		EXPECT_TRUE(readPictureSize(key.getBuffer(), key.getSize(), codec, width, height));
		EXPECT_EQ(width, 352);
		EXPECT_EQ(height, 288);
	}
}

} // namespace
} // namespace StreamHost
} // namespace Mirox
