#include "MediaRecorder.h"

#include <fstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "IsoTime.h"
#include "OutsideJudge.h"
#include "TestVideo.h"

namespace Mirox {
namespace StreamHost {
namespace {

struct RecordCase
{
	const char* extension;
	bool h265;
	int bFrames;
	const char* codecName; ///< as ffprobe names it
};

class MediaRecorderTest : public ::testing::TestWithParam<RecordCase>
{
};

TEST_P(MediaRecorderTest, WritesAFileThatOutsideToolsReadWithItsStartTime)
{
	const RecordCase& c = GetParam();
	Testing::CTempDir dir("MediaRecorderTest");
	Testing::TestVideoOptions video;
	video.count = 75;
	video.h265 = c.h265;
	video.bFrames = c.bFrames;
	std::vector<Stream::CMediaFrame> frames = Testing::encodeTestFrames(video);
	ASSERT_EQ(frames.size(), 75u);

	CMediaRecorder::Options options;
	options.path = dir.path() + "/clip." + c.extension;
	ASSERT_TRUE(CMediaRecorder::containerForPath(options.path, options.container));
	options.title = "channel 0";
	CMediaRecorder recorder(options);
	// A recording that joins mid-picture-group starts at the next keyframe.
	for (size_t i = 3; i < frames.size(); ++i)
		ASSERT_TRUE(recorder.write(frames[i])) << recorder.error();
	ASSERT_TRUE(recorder.finish()) << recorder.error();
	EXPECT_EQ(recorder.framesWritten(), 50u);
	EXPECT_EQ(recorder.framesSkipped(), 22u);
	EXPECT_EQ(recorder.width(), 320);
	EXPECT_EQ(recorder.height(), 240);
	// Frame 25 is the first keyframe after the join: 1 s after the start.
	EXPECT_EQ(recorder.firstUtcMs(), video.startUtcMs + 1000);
	EXPECT_EQ(recorder.endUtcMs(), video.startUtcMs + 3000);

	const Json::Value probe = Testing::probeVideo(options.path);
	EXPECT_EQ(probe["codec_name"].asString(), c.codecName);
	EXPECT_EQ(probe["width"].asInt(), 320);
	EXPECT_EQ(probe["height"].asInt(), 240);
	EXPECT_EQ(probe["nb_read_frames"].asInt(), 50);
	EXPECT_NEAR(probe["duration"].asDouble(), 2.0, 0.1);
	int64_t created = 0;
	ASSERT_TRUE(parseIsoTime(probe["creation_time"].asString(), created)) << probe["creation_time"].asString();
	// MP4 keeps whole seconds only.
	EXPECT_EQ(created / 1000, (video.startUtcMs + 1000) / 1000);
	EXPECT_EQ(Testing::decodeErrors(options.path), "");
}

INSTANTIATE_TEST_SUITE_P(Containers, MediaRecorderTest,
                         ::testing::Values(RecordCase{"mkv", false, 0, "h264"}, RecordCase{"mp4", false, 0, "h264"},
                                           RecordCase{"mkv", false, 3, "h264"}, RecordCase{"mp4", false, 2, "h264"},
                                           RecordCase{"mkv", true, 0, "hevc"}, RecordCase{"mp4", true, 0, "hevc"}),
                         [](const ::testing::TestParamInfo<RecordCase>& info) {
	                         return std::string(info.param.extension) + (info.param.h265 ? "H265" : "H264") + "B" +
	                                std::to_string(info.param.bFrames);
                         });

TEST(MediaRecorderErrorsTest, AFullDiskIsReportedAndTheFileFinished)
{
	Testing::TestVideoOptions video;
	video.width = 640;
	video.height = 480;
	std::vector<Stream::CMediaFrame> frames = Testing::encodeTestFrames(video);
	CMediaRecorder::Options options;
	options.path = "/dev/full";
	CMediaRecorder recorder(options);
	bool failed = false;
	for (const Stream::CMediaFrame& frame : frames) {
		if (!recorder.write(frame)) {
			failed = true;
			break;
		}
	}
	EXPECT_TRUE(failed || !recorder.finish());
	EXPECT_TRUE(recorder.failed());
	EXPECT_NE(recorder.error().find("No space left on device"), std::string::npos) << recorder.error();
	EXPECT_FALSE(recorder.write(frames.back())) << "a failed recorder writes no more";
	EXPECT_FALSE(recorder.finish());
}

uint64_t fileSize(const std::string& path)
{
	struct stat status;
	return stat(path.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

TEST(MediaRecorderErrorsTest, AWriterThatRunsOutOfRoomKeepsEveryWholePictureGroup)
{
	Testing::CTempDir dir("MediaRecorderTest");
	Testing::TestVideoOptions video;
	video.count = 150; // six picture groups of 25 frames
	video.bFrames = 2;
	const std::vector<Stream::CMediaFrame> frames = Testing::encodeTestFrames(video);
	ASSERT_EQ(frames.size(), 150u);
	CMediaRecorder::Options whole;
	whole.path = dir.path() + "/whole.mkv";
	{
		CMediaRecorder recorder(whole);
		for (const Stream::CMediaFrame& frame : frames)
			ASSERT_TRUE(recorder.write(frame)) << recorder.error();
		ASSERT_TRUE(recorder.finish()) << recorder.error();
		EXPECT_EQ(recorder.framesOnDisk(), 150u);
	}
	const uint64_t size = fileSize(whole.path);
	ASSERT_GT(size, 0u);

	// Room for about half of it: the disk fills in the middle of a group.
	CMediaRecorder::Options half = whole;
	half.path = dir.path() + "/half.mkv";
	half.spaceForTesting = static_cast<int64_t>(size / 2);
	CMediaRecorder recorder(half);
	size_t written = 0;
	while (written < frames.size() && recorder.write(frames[written]))
		++written;
	ASSERT_LT(written, frames.size()) << "the writer never ran out of room";
	EXPECT_NE(recorder.error().find("No space left on device"), std::string::npos) << recorder.error();
	EXPECT_FALSE(recorder.finish());
	EXPECT_GT(recorder.framesOnDisk(), 0u);
	EXPECT_LT(recorder.framesOnDisk(), 150u);
	EXPECT_EQ(recorder.framesOnDisk() % 25, 0u) << "a cut picture group was counted";
	EXPECT_LE(fileSize(half.path), size / 2);
	// What is on the disk plays, every frame of it.
	EXPECT_EQ(Testing::probeVideo(half.path)["nb_read_frames"].asUInt(), recorder.framesOnDisk());
	EXPECT_EQ(Testing::decodeErrors(half.path), "");

	// No room even for the first group: no file is left.
	CMediaRecorder::Options none = whole;
	none.path = dir.path() + "/none.mkv";
	none.spaceForTesting = 100;
	CMediaRecorder empty(none);
	for (size_t i = 0; i < 30 && empty.write(frames[i]); ++i) {
	}
	EXPECT_FALSE(empty.finish());
	EXPECT_EQ(empty.framesOnDisk(), 0u);
	struct stat status;
	EXPECT_NE(stat(none.path.c_str(), &status), 0) << "a file that holds nothing was left";
}

TEST(MediaRecorderErrorsTest, AnExistingFileIsNotReplacedWhenItMustBeNew)
{
	Testing::CTempDir dir("MediaRecorderTest");
	Testing::TestVideoOptions video;
	video.count = 30;
	const std::vector<Stream::CMediaFrame> frames = Testing::encodeTestFrames(video);
	CMediaRecorder::Options options;
	options.path = dir.path() + "/old.mkv";
	options.createNew = true;
	std::ofstream(options.path) << "an earlier recording";
	CMediaRecorder recorder(options);
	EXPECT_FALSE(recorder.prepare());
	EXPECT_TRUE(recorder.alreadyExists());
	EXPECT_NE(recorder.error().find("old.mkv: exists already"), std::string::npos) << recorder.error();
	EXPECT_FALSE(recorder.write(frames[0]));
	recorder.finish();
	std::ifstream in(options.path);
	std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	EXPECT_EQ(content, "an earlier recording");

	// A name that is no file's: created, and it holds what was written.
	options.path = dir.path() + "/new.mkv";
	CMediaRecorder fresh(options);
	for (const Stream::CMediaFrame& frame : frames)
		ASSERT_TRUE(fresh.write(frame)) << fresh.error();
	ASSERT_TRUE(fresh.finish());
	EXPECT_EQ(Testing::probeVideo(options.path)["nb_read_frames"].asInt(), 30);
}

TEST(MediaRecorderErrorsTest, ANameTakenBeforeTheFirstPictureGroupIsOnTheDiskGivesTheNextFreeOne)
{
	Testing::CTempDir dir("MediaRecorderTest");
	Testing::TestVideoOptions video;
	video.count = 30;
	const std::vector<Stream::CMediaFrame> frames = Testing::encodeTestFrames(video);
	for (const int tries : {1, 3}) {
		SCOPED_TRACE(tries);
		CMediaRecorder::Options options;
		options.path = dir.path() + "/taken" + std::to_string(tries) + ".mkv";
		options.createNew = true;
		options.nameTries = tries;
		CMediaRecorder recorder(options);
		ASSERT_TRUE(recorder.prepare()) << recorder.error();
		struct stat status;
		if (stat(options.path.c_str(), &status) == 0)
			GTEST_SKIP() << "this file system makes no file without a name";
		// Another writer names its file so while ours has no name yet.
		std::ofstream(options.path) << "another writer's";
		bool written = true;
		for (const Stream::CMediaFrame& frame : frames)
			written = recorder.write(frame) && written;
		const bool complete = recorder.finish();
		std::ifstream in(options.path);
		EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
		          "another writer's");
		if (tries == 1) {
			EXPECT_FALSE(written && complete);
			EXPECT_TRUE(recorder.alreadyExists());
			continue;
		}
		EXPECT_TRUE(written && complete) << recorder.error();
		EXPECT_EQ(recorder.path(), numberedPath(options.path, 2));
		EXPECT_EQ(Testing::probeVideo(recorder.path())["nb_read_frames"].asInt(), 30);
	}
}

TEST(MediaRecorderErrorsTest, AFileThatCannotBeCreatedIsNamed)
{
	Testing::TestVideoOptions video;
	video.count = 2;
	std::vector<Stream::CMediaFrame> frames = Testing::encodeTestFrames(video);
	CMediaRecorder::Options options;
	options.path = "/nonexistent-streamhost-dir/x.mkv";
	CMediaRecorder recorder(options);
	EXPECT_FALSE(recorder.write(frames[0]));
	EXPECT_NE(recorder.error().find("/nonexistent-streamhost-dir/x.mkv: cannot be created: No such file or directory"),
	          std::string::npos)
	    << recorder.error();
	EXPECT_FALSE(recorder.started());
}

TEST(MediaRecorderErrorsTest, RepeatedTimesAndNonVideoFramesAreSkipped)
{
	Testing::CTempDir dir("MediaRecorderTest");
	Testing::TestVideoOptions video;
	video.count = 30;
	std::vector<Stream::CMediaFrame> frames = Testing::encodeTestFrames(video);
	CMediaRecorder::Options options;
	options.path = dir.path() + "/repeat.mkv";
	CMediaRecorder recorder(options);
	for (int i = 0; i < 10; ++i)
		ASSERT_TRUE(recorder.write(frames[i]));
	// A seek back delivers frames already written; audio has no codec here.
	ASSERT_TRUE(recorder.write(frames[0]));
	Stream::CMediaFrame audio(10);
	audio.setType('A');
	ASSERT_TRUE(recorder.write(audio));
	ASSERT_TRUE(recorder.write(Stream::CMediaFrame()));
	for (int i = 10; i < 30; ++i)
		ASSERT_TRUE(recorder.write(frames[i]));
	ASSERT_TRUE(recorder.finish());
	EXPECT_EQ(recorder.framesWritten(), 30u);
	EXPECT_EQ(recorder.framesSkipped(), 3u);
	EXPECT_EQ(Testing::probeVideo(options.path)["nb_read_frames"].asInt(), 30);
	EXPECT_EQ(Testing::decodeErrors(options.path), "");
}

TEST(MediaRecorderErrorsTest, ContainersFollowTheFileName)
{
	CMediaRecorder::Container container;
	EXPECT_TRUE(CMediaRecorder::containerForPath("a/b.MKV", container));
	EXPECT_EQ(container, CMediaRecorder::Container::matroska);
	EXPECT_TRUE(CMediaRecorder::containerForPath("b.mp4", container));
	EXPECT_EQ(container, CMediaRecorder::Container::mp4);
	EXPECT_FALSE(CMediaRecorder::containerForPath("b.avi", container));
	EXPECT_FALSE(CMediaRecorder::containerForPath("dir.mkv/b", container));
}

} // namespace
} // namespace StreamHost
} // namespace Mirox
