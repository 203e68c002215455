#include "DeliverySpread.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HelperClient.h"
#include "IFileListStreamHelper.h"
#include "RecordingIndex.h"
#include "TestVideo.h"
#include "ToolProcess.h"

namespace Mirox {
namespace StreamHost {
namespace {

typedef Stream::IFileListStreamHelper IFileList;

TEST(DeliverySpreadTest, SpreadsOfFrameTimesThatEveryChannelDelivered)
{
	CDeliverySpread spread(3);
	// Frame time 40: 0, 1.5 and 0.5 ms apart; frame time 80: 4 ms; frame
	// time 120 only on two channels.
	spread.delivered(0, 40, 1000);
	spread.delivered(1, 40, 2500);
	spread.delivered(1, 40, 9000); // a second delivery of a time counts at its first
	spread.delivered(2, 40, 1500);
	spread.delivered(2, 80, 5000);
	spread.delivered(0, 80, 9000);
	spread.delivered(1, 80, 6000);
	spread.delivered(0, 120, 7000);
	spread.delivered(1, 120, 7000);
	spread.delivered(7, 120, 7000); // no such channel
	CDeliverySpread::Summary summary = spread.summary();
	EXPECT_EQ(2u, summary.samples);
	EXPECT_EQ(1u, summary.unmatched);
	EXPECT_DOUBLE_EQ(1.5, summary.medianMs);
	EXPECT_DOUBLE_EQ(4.0, summary.p99Ms);
	EXPECT_DOUBLE_EQ(4.0, summary.maxMs);
	EXPECT_EQ(4, CDeliverySpread::maxWholeMs(summary));
	EXPECT_EQ("median 1.50 ms, p99 4.00 ms, max 4.00 ms over 2 frame times", CDeliverySpread::text(summary));

	// Every channel handing a measured time out again (the group put its
	// members back on its position) is no second sample.
	for (size_t channel = 0; channel < 3; ++channel)
		spread.delivered(channel, 80, 20000 + static_cast<int64_t>(channel));
	EXPECT_EQ(2u, spread.summary().samples);

	// After a command a time delivered again starts afresh.
	spread.restart();
	spread.delivered(2, 120, 100000);
	EXPECT_EQ(2u, spread.summary().samples);
	for (size_t channel = 0; channel < 3; ++channel)
		spread.delivered(channel, 80, 30000);
	EXPECT_EQ(3u, spread.summary().samples);
}

TEST(DeliverySpreadTest, SaysWhyNothingWasMeasured)
{
	CDeliverySpread alone(1);
	alone.delivered(0, 40, 1000);
	EXPECT_EQ(-1, CDeliverySpread::maxWholeMs(alone.summary()));
	EXPECT_EQ("not measured (one list: nothing to compare)", CDeliverySpread::text(alone.summary()));

	CDeliverySpread apart(2);
	apart.delivered(0, 40, 1000);
	apart.delivered(1, 41, 1000);
	EXPECT_EQ(-1, CDeliverySpread::maxWholeMs(apart.summary()));
	EXPECT_NE(std::string::npos, CDeliverySpread::text(apart.summary()).find("do not share frame times"));
}

/// One channel of a real playback: counts and times its video frames.
struct Channel
{
	Component::TComPtr<IFileList> helper;
	std::vector<RecordingInfo> files;
	std::vector<IFileList::MediaFileInfo> infos;
	std::atomic<CDeliverySpread*> spread{nullptr};
	size_t index = 0;
	std::atomic<int> frames{0};

	void onFrame(const Stream::CMediaFrame& frame)
	{
		if (!frame.valid() || frame.getType() == 'A')
			return;
		++frames;
		spread.load()->delivered(index, static_cast<int64_t>(std::llround(frame.getUtc() * 1000.0)),
		                  CDeliverySpread::nowUs());
	}
	IFileList::FrameProc proc() const { return IFileList::FrameProc(&Channel::onFrame, this); }
};

// Real time on purpose: real recordings with the same frame times, played
// through the FFmpeg file sources as four synchronised lists (members that
// start one after another as their files open end up an open apart each).
// The bound is generous and on the median, for a loaded machine under a
// sanitizer; Bench/SyncBench measures the real figures.
TEST(DeliverySpreadRealTimeTest, SynchronisedRecordingsHandOutEachFrameTimeWithinTenMilliseconds)
{
	const char* tmp = std::getenv("TMPDIR");
	std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/DeliverySpreadTest.XXXXXX";
	ASSERT_NE(nullptr, mkdtemp(&dir[0]));
	const std::string clip = dir + "/ch0.mkv";
	const Testing::ToolRun made = Testing::runTool(
	    {Testing::findProgram("ffmpeg"), "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=25",
	     "-t", "8", "-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-pix_fmt", "yuv420p", "-metadata",
	     "creation_time=2026-03-01T10:00:00Z", clip},
	    60000);
	ASSERT_TRUE(made.finished && made.exitCode == 0);
	const size_t kLists = 4;
	for (size_t i = 1; i < kLists; ++i)
		ASSERT_TRUE(Testing::runTool({"/bin/cp", clip, dir + "/ch" + std::to_string(i) + ".mkv"}, 10000).exitCode == 0);

	HelperClient::initialise();
	// Straight after the group forms, and after commands.
	CDeliverySpread atStart(kLists), afterCommands(kLists);
	std::unique_ptr<Channel> channels[kLists];
	for (size_t i = 0; i < kLists; ++i) {
		channels[i].reset(new Channel);
		RecordingInfo info;
		std::string error;
		ASSERT_TRUE(readRecordingInfo(dir + "/ch" + std::to_string(i) + ".mkv", info, error)) << error;
		channels[i]->files.push_back(info);
		channels[i]->infos = mediaFileInfos(channels[i]->files);
		channels[i]->helper = HelperClient::openFileList(channels[i]->infos, error);
		ASSERT_TRUE(channels[i]->helper) << error;
		channels[i]->spread = &atStart;
		channels[i]->index = i;
		ASSERT_TRUE(channels[i]->helper->attach(channels[i]->proc()));
	}
	for (size_t i = 1; i < kLists; ++i)
		ASSERT_TRUE(channels[i]->helper->syncTo(channels[0]->helper));
	const uint64_t startS = static_cast<uint64_t>(channels[0]->files[0].startUtcMs / 1000);
	channels[0]->helper->playTime(Infra::CTime(startS));
	std::this_thread::sleep_for(std::chrono::milliseconds(2000));
	for (std::unique_ptr<Channel>& channel : channels)
		channel->spread = &afterCommands;
	// A seek by time and a speed change.
	channels[0]->helper->playTime(Infra::CTime(startS + 3));
	std::this_thread::sleep_for(std::chrono::milliseconds(1000));
	channels[0]->helper->setSpeed(2.0f);
	std::this_thread::sleep_for(std::chrono::milliseconds(1000));
	for (std::unique_ptr<Channel>& channel : channels)
		channel->helper->detach(channel->proc(), true);

	for (const CDeliverySpread* spread : {&atStart, &afterCommands}) {
		const CDeliverySpread::Summary summary = spread->summary();
		EXPECT_GT(summary.samples, 20u) << CDeliverySpread::text(summary);
		EXPECT_LE(summary.medianMs, 10.0) << CDeliverySpread::text(summary);
	}
	// Members leave the leader's group before the leader goes.
	for (size_t i = kLists; i-- > 0;)
		channels[i].reset();
	Testing::runTool({"/bin/rm", "-rf", dir}, 10000);
}

} // namespace
} // namespace StreamHost
} // namespace Mirox
