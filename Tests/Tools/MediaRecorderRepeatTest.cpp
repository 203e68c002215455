#include "MediaRecorder.h"

#include <gtest/gtest.h>

#include <sstream>

#include "OutsideJudge.h"
#include "TestVideo.h"

namespace Mirox {
namespace StreamHost {
namespace {

struct HeldTimeCase
{
	const char* name;
	int bFrames;
};

class MediaRecorderRepeatTest : public ::testing::TestWithParam<HeldTimeCase>
{
};

// A source whose clock holds (a run of frames with the time of the frame
// before them) hands out new pictures, not repeats: each is written, and
// every picture after them still decodes.
TEST_P(MediaRecorderRepeatTest, NewPicturesWithAHeldTimeAreAllWritten)
{
	Testing::CTempDir dir("MediaRecorderRepeatTest");
	Testing::TestVideoOptions video;
	video.count = 50;
	video.bFrames = GetParam().bFrames;
	std::vector<Stream::CMediaFrame> frames = Testing::encodeTestFrames(video);
	ASSERT_EQ(frames.size(), 50u);
	const double heldUtc = frames[10].getUtc();
	for (size_t i = 11; i < 15; ++i)
		frames[i].setUtc(heldUtc);

	CMediaRecorder::Options options;
	options.path = dir.path() + "/held.mkv";
	CMediaRecorder recorder(options);
	for (const Stream::CMediaFrame& frame : frames)
		ASSERT_TRUE(recorder.write(frame)) << recorder.error();
	// A real repeat (the same picture again, as after a seek back, or the
	// last pictures handed out again, a B picture among them) is still
	// skipped.
	ASSERT_TRUE(recorder.write(frames[49]));
	ASSERT_TRUE(recorder.write(frames[48]));
	ASSERT_TRUE(recorder.write(frames[12]));
	ASSERT_TRUE(recorder.finish()) << recorder.error();
	EXPECT_EQ(recorder.framesWritten(), 50u);
	EXPECT_EQ(recorder.framesSkipped(), 3u);
	EXPECT_EQ(Testing::probeVideo(options.path)["nb_read_frames"].asInt(), 50);
	// Every picture decodes. (With B pictures the times moved up are 1 ms
	// apart in decoding order, which ffmpeg's null output, at 25 ticks a
	// second, reports as equal: that is no fault of the picture.)
	std::istringstream lines(Testing::decodeErrors(options.path));
	std::string errors;
	for (std::string line; std::getline(lines, line);)
		if (GetParam().bFrames == 0 || (line.find("non monotonically increasing dts to muxer") == std::string::npos &&
		                                line.find("Last message repeated") == std::string::npos))
			errors += line + "\n";
	EXPECT_EQ(errors, "");
}

INSTANTIATE_TEST_SUITE_P(Pictures, MediaRecorderRepeatTest,
                         ::testing::Values(HeldTimeCase{"ReferencesOnly", 0}, HeldTimeCase{"WithBPictures", 2}),
                         [](const ::testing::TestParamInfo<HeldTimeCase>& info) { return info.param.name; });

} // namespace
} // namespace StreamHost
} // namespace Mirox
