#include "ContactSheet.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include "FrameSnapshot.h"
#include "OutsideJudge.h"
#include "TestVideo.h"
#include "VideoDecoder.h"

namespace Mirox {
namespace StreamHost {
namespace {

TEST(ContactSheetTest, DecodesRunsFromTheirKeyframeAndWritesAPngOfTheGridSize)
{
	Testing::TestVideoOptions video;
	video.count = 40;
	video.width = 352;
	video.height = 288;
	video.bFrames = 2;
	const std::vector<Stream::CMediaFrame> frames = Testing::encodeTestFrames(video);
	// The snapshot keeps what a decoder needs: the run from the latest keyframe.
	CFrameSnapshot snapshot;
	for (const Stream::CMediaFrame& frame : frames)
		snapshot.add(frame);
	const std::vector<Stream::CMediaFrame> run = snapshot.take();
	ASSERT_EQ(run.size(), 15u);
	EXPECT_EQ(run.front().getType(), 'I');

	AvFramePtr picture;
	std::string error;
	ASSERT_TRUE(decodeLastPicture(run, picture, error)) << error;
	EXPECT_EQ(picture->width, 352);
	EXPECT_EQ(picture->height, 288);

	CContactSheet sheet(3, 2, 160, 90);
	EXPECT_EQ(sheet.width(), 480);
	EXPECT_EQ(sheet.height(), 180);
	EXPECT_TRUE(sheet.place(0, 0, picture.get()));
	EXPECT_TRUE(sheet.place(2, 1, picture.get()));
	EXPECT_FALSE(sheet.place(3, 0, picture.get()));
	EXPECT_FALSE(sheet.place(0, 0, nullptr));
	Testing::CTempDir dir("ContactSheetTest");
	const std::string path = dir.path() + "/sheet.png";
	ASSERT_TRUE(sheet.writePng(path, error)) << error;
	const Json::Value probe = Testing::probeVideo(path);
	EXPECT_EQ(probe["codec_name"].asString(), "png");
	EXPECT_EQ(probe["width"].asInt(), 480);
	EXPECT_EQ(probe["height"].asInt(), 180);
	EXPECT_EQ(Testing::decodeErrors(path), "");

	EXPECT_FALSE(sheet.writePng("/nonexistent-streamhost-dir/sheet.png", error));
	EXPECT_NE(error.find("cannot be created"), std::string::npos) << error;
}

TEST(ContactSheetTest, RunsWithoutAKeyframeAreRefused)
{
	Testing::TestVideoOptions video;
	video.count = 5;
	std::vector<Stream::CMediaFrame> frames = Testing::encodeTestFrames(video);
	frames.erase(frames.begin());
	AvFramePtr picture;
	std::string error;
	EXPECT_FALSE(decodeLastPicture(frames, picture, error));
	EXPECT_EQ(error, "no keyframe to decode from");
	CFrameSnapshot snapshot;
	for (const Stream::CMediaFrame& frame : frames)
		snapshot.add(frame);
	EXPECT_TRUE(snapshot.take().empty()) << "nothing before the first keyframe";
}

} // namespace
} // namespace StreamHost
} // namespace Mirox
