#include "ChannelRecorder.h"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "OutsideJudge.h"
#include "TestVideo.h"

namespace Mirox {
namespace StreamHost {
namespace {

/// A real stream helper that only has a pre-record queue: the frames given,
/// numbered from 0.
class CQueueOnlyHelper : public Stream::IRealStreamHelper
{
public:
	explicit CQueueOnlyHelper(std::vector<Stream::CMediaFrame> queue, long long firstSeq = 0)
	    : m_queue(std::move(queue)), m_firstSeq(firstSeq)
	{
	}
	void destroy() override { delete this; }
	Infra::CVersion getVersion() override { return Infra::CVersion(); }
	bool getPreFrameSn(int seconds, long long& seq) override
	{
		// The queue's last `seconds` by slot-0 time, as the helper's queue finds it.
		const unsigned long long newest = m_queue.back().getPts(Stream::CMediaFrame::ptsPresentation);
		seq = m_firstSeq + static_cast<long long>(m_queue.size());
		for (size_t i = 0; i < m_queue.size(); ++i) {
			if (newest - m_queue[i].getPts(Stream::CMediaFrame::ptsPresentation) <=
			    static_cast<unsigned long long>(seconds) * 1000) {
				seq = m_firstSeq + static_cast<long long>(i);
				break;
			}
		}
		return true;
	}
	bool getFrame(long long& seq, long long& lost, Stream::CMediaFrame& frame) override
	{
		lost = seq < m_firstSeq ? m_firstSeq - seq : 0;
		seq = std::max(seq, m_firstSeq);
		const long long index = seq - m_firstSeq;
		frame = index < static_cast<long long>(m_queue.size()) ? m_queue[static_cast<size_t>(index)]
		                                                      : Stream::CMediaFrame();
		if (frame.valid())
			++seq;
		return true;
	}

private:
	std::vector<Stream::CMediaFrame> m_queue;
	long long m_firstSeq;
};

TEST(ChannelRecorderTest, StartsWithThePreRecordAtAKeyframeAndCutsSegments)
{
	Testing::TestVideoOptions video;
	video.count = 150; // 6 s, a keyframe a second
	video.channel = 5;
	const std::vector<Stream::CMediaFrame> frames = Testing::encodeTestFrames(video);
	ASSERT_EQ(frames.size(), 150u);
	// The helper's queue holds the first 3.5 s; frames from 3.5 s on arrive live.
	const std::vector<Stream::CMediaFrame> queued(frames.begin(), frames.begin() + 88);
	Testing::CTempDir dir("ChannelRecorderTest");
	CChannelRecorder::Options options;
	options.directory = dir.path();
	options.channel = 5;
	options.segmentSeconds = 2;
	CChannelRecorder recorder(options, Component::TComPtr<Stream::IRealStreamHelper>::adopt(
	                                       new CQueueOnlyHelper(queued)));
	CAsyncFrameReceiver::FrameProc proc = recorder.proc();
	// Frames before the start are not recorded; the queue's last second also
	// arrives live after the start, and is not recorded twice.
	proc(frames[10]);
	recorder.start(2);
	for (size_t i = 63; i < frames.size(); ++i)
		proc(frames[i]);
	recorder.stop();
	EXPECT_EQ(recorder.error(), "");
	// The last 2 s of the queue (from 1.48 s) start at the keyframe at 2 s.
	EXPECT_EQ(recorder.framesRecorded(), 100u);
	EXPECT_EQ(recorder.framesLost(), 0u);
	const std::vector<RecordingInfo> files = recorder.recordings();
	ASSERT_EQ(files.size(), 2u);
	EXPECT_EQ(files[0].startUtcMs, video.startUtcMs + 2000);
	EXPECT_EQ(files[0].path, recordingFileName(dir.path(), 5, video.startUtcMs + 2000, "mkv"));
	EXPECT_EQ(files[1].startUtcMs, video.startUtcMs + 4000);
	EXPECT_EQ(files[1].endUtcMs, video.startUtcMs + 6000);
	for (const RecordingInfo& file : files) {
		EXPECT_EQ(file.channel, 5);
		EXPECT_EQ(file.frames, 50u);
		EXPECT_EQ(Testing::probeVideo(file.path)["nb_read_frames"].asInt(), 50);
		EXPECT_EQ(Testing::decodeErrors(file.path), "");
	}
}

TEST(ChannelRecorderTest, RecordsEveryBPictureOnceAfterThePreRecord)
{
	// Frames come in decoding order: a B picture's time is below the
	// reference before it, or, from a source that never lets time go back,
	// equal to it. The helper's queue holds 3.4 s of frames, up to a
	// reference picture whose B pictures follow live.
	struct Case
	{
		const char* name;
		bool heldBack;
		bool overlap;    ///< the queue's last second arrives after the start
		bool newestLost; ///< our queue dropped the newest queued frame
	};
	const Case cases[] = {
	    {"the queue's last second arrives again after the start", false, true, false},
	    {"the same, times held from going back", true, true, false},
	    {"every queued frame arrived before the start", false, false, false},
	    {"the same, times held from going back", true, false, false},
	    {"the newest queued frame never arrives again", false, true, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		Testing::TestVideoOptions video;
		video.count = 150;
		video.bFrames = 2;
		std::vector<Stream::CMediaFrame> frames = Testing::encodeTestFrames(video);
		ASSERT_EQ(frames.size(), 150u);
		ASSERT_GT(std::count_if(frames.begin(), frames.end(),
		                        [](const Stream::CMediaFrame& frame) { return frame.getType() == 'B'; }),
		          40);
		if (c.heldBack) {
			double latest = 0;
			for (Stream::CMediaFrame& frame : frames) {
				latest = std::max(latest, frame.getUtc());
				frame.setUtc(latest);
			}
		}
		size_t queueEnd = 85;
		while (queueEnd < frames.size() &&
		       !(frames[queueEnd].getType() == 'B' && frames[queueEnd - 1].getType() == 'P'))
			++queueEnd;
		ASSERT_LT(queueEnd, 95u);
		const std::vector<Stream::CMediaFrame> queued(frames.begin(), frames.begin() + queueEnd);
		const size_t liveFrom = c.overlap ? queueEnd - 25 : queueEnd;
		Testing::CTempDir dir("ChannelRecorderTest");
		CChannelRecorder::Options options;
		options.directory = dir.path();
		CChannelRecorder recorder(options, Component::TComPtr<Stream::IRealStreamHelper>::adopt(
		                                       new CQueueOnlyHelper(queued)));
		CAsyncFrameReceiver::FrameProc proc = recorder.proc();
		for (size_t i = 0; i < liveFrom; ++i)
			proc(frames[i]);
		recorder.start(2);
		for (size_t i = liveFrom; i < frames.size(); ++i)
			if (!(c.newestLost && i == queueEnd - 1))
				proc(frames[i]);
		recorder.stop();
		EXPECT_EQ(recorder.error(), "");
		// The 2 s before the newest queued frame begin at the keyframe at 2 s.
		const auto first = std::find_if(frames.begin(), frames.end(), [](const Stream::CMediaFrame& frame) {
			return frame.getType() == 'I' && frame.getPts(Stream::CMediaFrame::ptsPresentation) == 2000;
		});
		ASSERT_NE(first, frames.end());
		const size_t expected = static_cast<size_t>(frames.end() - first);
		const std::vector<RecordingInfo> files = recorder.recordings();
		ASSERT_EQ(files.size(), 1u);
		EXPECT_EQ(files[0].startUtcMs, video.startUtcMs + 2000);
		const unsigned probed = Testing::probeVideo(files[0].path)["nb_read_frames"].asUInt();
		EXPECT_EQ(probed, recorder.framesRecorded());
		if (c.newestLost) {
			// Times cannot say which of the B pictures right after it were
			// queued: those are given up, but recording goes on.
			EXPECT_LE(recorder.framesRecorded(), expected);
			EXPECT_GE(recorder.framesRecorded(), expected - static_cast<size_t>(video.bFrames));
			continue;
		}
		EXPECT_EQ(recorder.framesRecorded(), expected);
		// A B picture that shares its reference's time leaves two frames at
		// one time, which ffmpeg reports.
		if (!c.heldBack) {
			EXPECT_EQ(Testing::decodeErrors(files[0].path), "");
		}
	}
}

TEST(ChannelRecorderTest, PauseLeavesAGapAndTheNextFileStartsAtAKeyframe)
{
	Testing::TestVideoOptions video;
	video.count = 100;
	const std::vector<Stream::CMediaFrame> frames = Testing::encodeTestFrames(video);
	Testing::CTempDir dir("ChannelRecorderTest");
	CChannelRecorder::Options options;
	options.directory = dir.path();
	CChannelRecorder recorder(options, nullptr);
	CAsyncFrameReceiver::FrameProc proc = recorder.proc();
	recorder.start(3);
	for (size_t i = 0; i < 30; ++i)
		proc(frames[i]);
	recorder.pause();
	for (size_t i = 30; i < 60; ++i)
		proc(frames[i]);
	recorder.start(0);
	for (size_t i = 60; i < 100; ++i)
		proc(frames[i]);
	recorder.stop();
	const std::vector<RecordingInfo> files = recorder.recordings();
	ASSERT_EQ(files.size(), 2u);
	EXPECT_EQ(files[0].frames, 30u);
	EXPECT_EQ(files[1].startUtcMs, video.startUtcMs + 3000) << "the first keyframe after the restart";
	EXPECT_EQ(files[1].frames, 25u);
}

TEST(ChannelRecorderTest, ASegmentWhoseNameIsTakenGetsANewOneAndAFixedPathIsNotReplaced)
{
	Testing::TestVideoOptions video;
	video.count = 50;
	const std::vector<Stream::CMediaFrame> frames = Testing::encodeTestFrames(video);
	Testing::CTempDir dir("ChannelRecorderTest");
	const std::string taken = recordingFileName(dir.path(), 0, video.startUtcMs, "mkv");
	std::ofstream(taken) << "an earlier recording";
	CChannelRecorder::Options options;
	options.directory = dir.path();
	{
		CChannelRecorder recorder(options, nullptr);
		CAsyncFrameReceiver::FrameProc proc = recorder.proc();
		recorder.start(0);
		for (const Stream::CMediaFrame& frame : frames)
			proc(frame);
		recorder.stop();
		EXPECT_EQ(recorder.error(), "");
		const std::vector<RecordingInfo> files = recorder.recordings();
		ASSERT_EQ(files.size(), 1u);
		EXPECT_EQ(files[0].path, taken.substr(0, taken.size() - 4) + "-2.mkv");
		EXPECT_EQ(Testing::probeVideo(files[0].path)["nb_read_frames"].asInt(), 50);
	}
	std::ifstream in(taken);
	std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	EXPECT_EQ(content, "an earlier recording");

	options.directory.clear();
	options.fixedPath = taken;
	CChannelRecorder fixed(options, nullptr);
	CAsyncFrameReceiver::FrameProc proc = fixed.proc();
	fixed.start(0);
	for (const Stream::CMediaFrame& frame : frames)
		proc(frame);
	fixed.stop();
	EXPECT_NE(fixed.error().find("exists already"), std::string::npos) << fixed.error();
	EXPECT_TRUE(fixed.recordings().empty());
	EXPECT_EQ(fixed.framesUnwritten(), 50u);
	std::ifstream again(taken);
	std::string still((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
	EXPECT_EQ(still, "an earlier recording");
}

TEST(ChannelRecorderTest, AFullDiskEndsRecordingWithTheErrorAndAFinishedFile)
{
	Testing::TestVideoOptions video;
	video.width = 640;
	video.height = 480;
	const std::vector<Stream::CMediaFrame> frames = Testing::encodeTestFrames(video);
	CChannelRecorder::Options options;
	options.fixedPath = "/dev/full";
	CChannelRecorder recorder(options, nullptr);
	CAsyncFrameReceiver::FrameProc proc = recorder.proc();
	recorder.start(0);
	for (const Stream::CMediaFrame& frame : frames)
		proc(frame);
	recorder.stop();
	EXPECT_NE(recorder.error().find("No space left on device"), std::string::npos) << recorder.error();
	EXPECT_FALSE(recorder.recording());
	EXPECT_EQ(recorder.currentFile(), "");
}

} // namespace
} // namespace StreamHost
} // namespace Mirox
