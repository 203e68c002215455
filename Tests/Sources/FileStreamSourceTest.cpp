// The file source, driven through IStreamSource as the file stream helper
// drives it, on the manual clock. Recordings are made by the ffmpeg tool at
// test time; ffmpeg's framemd5 output is the judge of what must arrive.

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "Component/Factory.h"
#include "FrameCollector.h"
#include "IFileStreamHelper.h"
#include "IStreamSource.h"
#include "Infra/Log.h"
#include "Infra/ManualClock.h"
#include "MediaFileReader.h"
#include "MediaSources.h"
#include "PacketConverter.h"
#include "SourceTestMedia.h"

extern "C" {
#include <libavutil/log.h>
}
#include "StreamComponentLibrary.h"

namespace Mirox {
namespace SourcesTest {
namespace {

using Component::TComPtr;
using Stream::IStreamSource;

// The same instant as kCreatedSeconds, and written out once more inside kAv. Change all three
// together.
const char kCreated[] = "2025-03-04T05:06:07Z";
const uint64_t kCreatedSeconds = 1741064767; // 2025-03-04 05:06:07 UTC

// Six seconds of 25 frames a second give 150 pictures, with a tone as the audio track. The string
// ends in a space because callers append the codec options straight to it.
const char kAv[] = "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=8000 -t 6 "
                   "-pix_fmt yuv420p -c:a aac -b:a 32k -metadata creation_time=2025-03-04T05:06:07Z ";
// A keyframe at least every 25 frames, so 6 s hold 6 or more, and up to two B pictures in a row,
// which makes file order differ from presentation order.
const char kH264[] = "-c:v libx264 -preset veryfast -g 25 -bf 2 ";
const char kHevc[] = "-c:v libx265 -x265-params log-level=none:keyint=25:min-keyint=25:bframes=2 ";

// 10 s of video only: 25 frames a second, no B-frames, a keyframe every 2 s.
std::string steadyFile()
{
	// Many tests count on these numbers: 250 frames 40 ms apart and keyframes at exactly 0, 2000,
	// 4000, 6000 and 8000 ms. Equal -g and -keyint_min with scene cuts switched off keep other
	// keyframes out, and without B-frames the frames arrive in the order of their timestamps.
	return CTestMedia::make("steady.mkv", "-f lavfi -i testsrc=size=160x120:rate=25 -t 10 -pix_fmt yuv420p "
	                                      "-c:v libx264 -preset veryfast -bf 0 -g 50 -keyint_min 50 -sc_threshold 0 "
	                                      "-metadata creation_time=" + std::string(kCreated));
}

// Holds the manual clock and the collector that the tests share. A source paces itself by that
// clock, so a test decides how much play time passes, while the waits for arriving frames run in
// real time.
class FileStreamSourceTest : public ::testing::Test
{
protected:
	void SetUp() override { initMiroxMediaSources(); }

	// Makes the source through the component factory, which is told the argument types explicitly:
	// char[6] is the type of the literal "Mirox", five letters and the terminating zero. The
	// result is null when the file cannot be played.
	static TComPtr<IStreamSource> open(const std::string& path)
	{
		return Component::createComponentObject<IStreamSource, std::string, char[6]>(
		    path, "Mirox", Component::ClassID("Local.MediaFileStream"), Component::ServerInfo::none);
	}

	/// Steps through the 250 frames of a recording followed by padding, so
	/// that the delivery thread searches the padding for one more; null if
	/// it does not get there. Stepping leaves the clock out of it.
	TComPtr<IStreamSource> readIntoThePadding(const std::string& path)
	{
		// Pausing before the start keeps play from delivering anything, so all frames come from
		// the step. It asks for 251 where the recording has 250, and the wait is for the 250 that
		// exist.
		TComPtr<IStreamSource> source = open(path);
		if (!source || !source->pause() || !source->start(m_frames.proc()) || !source->stepFrame(251, false) ||
		    !m_frames.waitForCount(250))
			return TComPtr<IStreamSource>();
		return source;
	}

	/// Moves the clock on in `stepMs` steps until `count` frames arrived.
	bool playUntil(size_t count, uint64_t stepMs = 100, int maxSteps = 5000)
	{
		// Each round first lets the source get to its wait on the clock. Advancing earlier would
		// spend the step before the source had set its next due time. maxSteps bounds the loop if
		// frames stop coming.
		for (int i = 0; i < maxSteps && m_frames.count() < count; ++i) {
			m_clock.waitForPendingWaits(1, 2000);
			m_clock.advance(stepMs);
		}
		// The count may be higher than asked for: one step of 100 ms at speed 16 covers 1600 ms of
		// the recording, which is 40 frames at 40 ms.
		return m_frames.count() >= count;
	}

	/// Moves the clock on until an invalid frame arrived.
	bool playUntilInvalid(int maxSteps = 5000)
	{
		// Looks at the last frame before moving the clock, so the clock stands still once the
		// invalid frame is seen. An invalid frame followed by a valid one would go unnoticed here.
		for (int i = 0; i < maxSteps; ++i) {
			std::vector<ReceivedFrame> frames = m_frames.frames();
			if (!frames.empty() && !frames.back().valid)
				return true;
			m_clock.waitForPendingWaits(1, 2000);
			m_clock.advance(100);
		}
		return false;
	}

	/// Lets `ms` of clock time pass once the source waits.
	void idle(uint64_t ms)
	{
		// The result is not looked at, because some callers idle after the end of play, when
		// nothing waits on the clock; the bound then just runs out and the clock still moves.
		m_clock.waitForPendingWaits(1, 500);
		m_clock.advance(ms);
	}

	// Sources are locals of the test bodies, so they are gone before the clock they wait on and
	// the collector they deliver to.
	Infra::CManualClockForTesting m_clock;
	CFrameCollector m_frames;
};

// ---- The outside judge -------------------------------------------------

struct JudgeCase
{
	// The name's extension chooses the container that ffmpeg writes, and the whole name also tells
	// the checks which file has no creation time.
	const char* file;
	const char* codec;
	// The bitstream filter the judge applies. It turns the length-prefixed units of MP4 and
	// Matroska into start-code form, the form in which the source has to deliver them.
	const char* filter;
	const char* extra;
};

class FileStreamSourceJudgeTest : public FileStreamSourceTest, public ::testing::WithParamInterface<JudgeCase>
{
};

// Looks for the three-byte start code and reads the unit type from the byte after it. A four-byte
// code is found as well, one position later. The bound i + 3 < size keeps that header byte inside
// the payload and does not underflow on a payload of fewer than three bytes.
bool hasNalType(const std::vector<uint8_t>& payload, bool hevc, int wanted)
{
	for (size_t i = 0; i + 3 < payload.size(); ++i) {
		if (payload[i] == 0 && payload[i + 1] == 0 && payload[i + 2] == 1) {
			// HEVC keeps the type in bits 1 to 6 and H.264 in the low five bits: 0x42 gives 33 for
			// HEVC, and 0x67 gives 7 for H.264.
			int type = hevc ? (payload[i + 3] >> 1) & 0x3F : payload[i + 3] & 0x1F;
			if (type == wanted)
				return true;
		}
	}
	return false;
}

bool startsWithStartCode(const std::vector<uint8_t>& payload)
{
	// Accepts both lengths of start code. The size tests keep the indexes in range and ask for at
	// least two bytes after the code.
	return (payload.size() > 4 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1) ||
	       (payload.size() > 5 && payload[0] == 0 && payload[1] == 0 && payload[2] == 0 && payload[3] == 1);
}

/// Checks what arrived from `path` against the judge's report.
void expectWhatTheJudgeReports(const std::string& path, const JudgeCase& test,
                               const std::vector<ReceivedFrame>& received)
{
	std::vector<JudgedFrame> judged = judgeFrames(path, test.filter);
	ASSERT_GT(judged.size(), 100u);
	ASSERT_EQ(received.size(), judged.size());
	// MPEG-TS keeps no creation time: the rule's other branch applies.
	std::unique_ptr<Sources::CMediaFileReader> reader = Sources::CMediaFileReader::open(path);
	ASSERT_TRUE(reader);
	// The reader counts in milliseconds and a frame's utc in seconds, hence the division.
	const double startUtc = reader->startUtcMs() / 1000.0;
	if (std::string(test.file) != "h264.ts") {
		EXPECT_EQ(reader->startUtcMs(), static_cast<int64_t>(kCreatedSeconds) * 1000);
	}

	bool hevc = std::string(test.filter) == "hevc_mp4toannexb";
	// Pointers into the two lists, which outlive them. Everything that is not 'A' is put with the
	// video, and the loop below then insists on I, P or B.
	std::vector<const ReceivedFrame*> video, audio;
	for (const ReceivedFrame& frame : received) {
		ASSERT_TRUE(frame.valid);
		(frame.type == 'A' ? audio : video).push_back(&frame);
	}
	std::vector<const JudgedFrame*> judgedVideo, judgedAudio;
	for (const JudgedFrame& frame : judged)
		(frame.video ? judgedVideo : judgedAudio).push_back(&frame);
	// Video and audio are compared each in its own order; how the two are interleaved is not
	// checked.
	ASSERT_EQ(video.size(), judgedVideo.size());
	ASSERT_EQ(audio.size(), judgedAudio.size());

	// The decoder's picture types, by presentation time: a B picture reads 'B', no other does.
	const std::map<int64_t, char> pictureTypes = judgePictureTypes(path);
	// Counts the frames whose time was found among the judge's picture types. Without it, the type
	// check would pass unnoticed if no time matched.
	size_t typesJudged = 0;
	int keys = 0, bidirectional = 0;
	for (size_t i = 0; i < video.size(); ++i) {
		const ReceivedFrame& frame = *video[i];
		SCOPED_TRACE("video frame " + std::to_string(i));
		const auto judgedType = pictureTypes.find(static_cast<int64_t>(frame.ptsMs));
		if (judgedType != pictureTypes.end()) {
			++typesJudged;
			EXPECT_EQ(frame.type == 'B', judgedType->second == 'B') << frame.type << " for " << judgedType->second;
		}
		EXPECT_EQ(frame.md5, judgedVideo[i]->md5);
		EXPECT_EQ(static_cast<int64_t>(frame.ptsMs), judgedVideo[i]->ptsMs);
		// Video and audio are numbered separately, each from 0 without gaps.
		EXPECT_EQ(frame.sequence, static_cast<int>(i));
		EXPECT_TRUE(frame.type == 'I' || frame.type == 'P' || frame.type == 'B') << frame.type;
		EXPECT_TRUE(startsWithStartCode(frame.payload));
		if (frame.type == 'I') {
			++keys;
			// Parameter sets and an IDR picture: a decoder can start here.
			EXPECT_TRUE(hasNalType(frame.payload, hevc, hevc ? 33 : 7));
			// 33 and 34 are the sequence and picture parameter sets of HEVC, 7 and 8 those of
			// H.264.
			EXPECT_TRUE(hasNalType(frame.payload, hevc, hevc ? 34 : 8));
		}
		bidirectional += frame.type == 'B';
		// The frame keeps whole seconds and a truncated millisecond part, so up to 1 ms may be
		// missing; the tolerance covers that and rounding in the doubles.
		EXPECT_NEAR(frame.utc, startUtc + frame.ptsMs / 1000.0, 0.0015);
		EXPECT_EQ(frame.channel, 0);
		EXPECT_EQ(frame.streamType, 0);
	}
	// Nine in ten must have been compared: for 150 frames that is 135.
	EXPECT_GE(typesJudged, video.size() * 9 / 10);
	EXPECT_EQ(video.front()->type, 'I');
	EXPECT_GE(keys, 6);
	EXPECT_GT(bidirectional, 0);
	for (size_t i = 0; i < audio.size(); ++i) {
		SCOPED_TRACE("audio frame " + std::to_string(i));
		EXPECT_EQ(audio[i]->md5, judgedAudio[i]->md5);
		EXPECT_EQ(static_cast<int64_t>(audio[i]->ptsMs), judgedAudio[i]->ptsMs);
		EXPECT_EQ(audio[i]->sequence, static_cast<int>(i));
	}
}

// The expected count comes from the judge first, so the clock is moved just until that many frames
// are in. The comparison itself follows after the stop, when the list can no longer grow.
TEST_P(FileStreamSourceJudgeTest, DeliversWhatTheJudgeReports)
{
	const JudgeCase& test = GetParam();
	std::string path = CTestMedia::make(test.file, std::string(kAv) + test.codec + test.extra);
	ASSERT_FALSE(path.empty());
	size_t expected = judgeFrames(path, test.filter).size();

	CFrameCollector frames(true);
	TComPtr<IStreamSource> source = open(path);
	ASSERT_TRUE(source);
	// Pacing has tests of its own; fast play keeps this one short.
	ASSERT_TRUE(source->setSpeed(16));
	ASSERT_TRUE(source->start(frames.proc()));
	// The loop of playUntil() written out, because that one counts m_frames and this test has a
	// collector of its own.
	for (int i = 0; i < 5000 && frames.count() < expected; ++i) {
		m_clock.waitForPendingWaits(1, 2000);
		m_clock.advance(100);
	}
	ASSERT_TRUE(frames.waitForCount(expected, 1));
	// The end: nothing more, and no broken-stream frame.
	m_clock.advance(3000);
	source->stop(frames.proc());
	expectWhatTheJudgeReports(path, test, frames.frames());
}

// The same comparison one layer up: the helper is made from the path, given a receiver, set to
// fast play and then started. What it passes on must equal what the source alone delivers.
TEST_P(FileStreamSourceJudgeTest, TheFileStreamHelperDeliversWhatTheJudgeReports)
{
	const JudgeCase& test = GetParam();
	std::string path = CTestMedia::make(test.file, std::string(kAv) + test.codec + test.extra);
	ASSERT_FALSE(path.empty());
	size_t expected = judgeFrames(path, test.filter).size();

	initStreamComponentLibrary();
	// A null configuration: a local file, played by "Local.MediaFileStream".
	TComPtr<Stream::IFileStreamHelper> helper =
	    Component::createComponentObject<Stream::IFileStreamHelper, std::string, Json::Value>(
	        path, Json::Value(), Component::ClassID::local, Component::ServerInfo::none);
	ASSERT_TRUE(helper);
	CFrameCollector frames(true);
	ASSERT_TRUE(helper->attach(frames.proc()));
	ASSERT_TRUE(helper->setSpeed(16));
	ASSERT_TRUE(helper->play());
	for (int i = 0; i < 5000 && frames.count() < expected; ++i) {
		m_clock.waitForPendingWaits(1, 2000);
		m_clock.advance(100);
	}
	ASSERT_TRUE(frames.waitForCount(expected, 1));
	m_clock.advance(3000);
	// Starts as the error state, so a getState() that leaves it unwritten cannot pass for idle.
	// Idle here means that the helper took the end of the file as the end of play, not as a break
	// to restart from.
	Stream::IFileStreamHelper::State state = Stream::IFileStreamHelper::stateError;
	ASSERT_TRUE(helper->getState(state));
	EXPECT_EQ(state, Stream::IFileStreamHelper::stateIdle);
	helper->detach(frames.proc(), true);
	helper.reset();
	expectWhatTheJudgeReports(path, test, frames.frames());
}

INSTANTIATE_TEST_SUITE_P(Recordings, FileStreamSourceJudgeTest,
                         ::testing::Values(JudgeCase{"h264.mkv", kH264, "h264_mp4toannexb", ""},
                                           JudgeCase{"h264.mp4", kH264, "h264_mp4toannexb", ""},
                                           JudgeCase{"h264.ts", kH264, "h264_mp4toannexb", ""},
                                           JudgeCase{"hevc.mkv", kHevc, "hevc_mp4toannexb", ""}),
                         [](const ::testing::TestParamInfo<JudgeCase>& info) {
	                         // GoogleTest allows only letters, digits and underscores in these
	                         // names, so h264.mkv becomes h264_mkv.
	                         std::string name = info.param.file;
	                         for (char& c : name)
		                         if (c == '.')
			                         c = '_';
	                         return name;
                         });

// ---- Pacing ------------------------------------------------------------

class FileStreamSourcePacingTest : public FileStreamSourceTest, public ::testing::WithParamInterface<float>
{
};

// One long step of the clock must release every frame due within it, each with the clock time at
// which it was due and not the time at the end of the step.
TEST_P(FileStreamSourcePacingTest, FramesLeaveAtTheirTimestampsOverTheSpeed)
{
	const float speed = GetParam();
	TComPtr<IStreamSource> source = open(steadyFile());
	ASSERT_TRUE(source);
	ASSERT_TRUE(source->setSpeed(speed));
	ASSERT_TRUE(source->start(m_frames.proc()));
	ASSERT_TRUE(m_frames.waitForCount(1));
	// Not a multiple of any frame time: no frame is due right at the end.
	const uint64_t spanMs = 1010;
	idle(spanMs);
	source->stop(m_frames.proc());

	std::vector<ReceivedFrame> frames = m_frames.frames();
	// The added one is the frame at time 0. At speed 1, 1010 / 40 is 25.25, so 25 more follow and
	// 26 arrive; at speed 0.5 it is 12.6, which makes 13.
	size_t expected = static_cast<size_t>(std::floor(spanMs * speed / 40.0)) + 1;
	ASSERT_EQ(frames.size(), expected);
	for (size_t i = 0; i < frames.size(); ++i) {
		SCOPED_TRACE("frame " + std::to_string(i));
		EXPECT_EQ(frames[i].ptsMs, i * 40);
		// Measured from the first frame, whatever the clock showed at the start. At speed 8 the
		// frames are 5 ms apart, at speed 0.5 they are 80 ms apart.
		EXPECT_EQ(frames[i].clockMs - frames[0].clockMs, static_cast<uint64_t>(std::llround(i * 40 / speed)));
	}
}

INSTANTIATE_TEST_SUITE_P(Speeds, FileStreamSourcePacingTest, ::testing::Values(1.0f, 2.0f, 8.0f, 0.5f),
                         [](const ::testing::TestParamInfo<float>& info) {
	                         // Ten times the speed, as a point is not allowed in the name: 0.5
	                         // gives x5 and 8 gives x80.
	                         return "x" + std::to_string(static_cast<int>(info.param * 10));
                         });

// A negative speed set before the start makes the source begin at the last keyframe, 8000 ms, and
// go back in steps of 2000 ms. getSpeed() must return the sign as well.
TEST_F(FileStreamSourceTest, ReversePlayDeliversKeyframesBackwardAtTheAbsoluteSpeed)
{
	TComPtr<IStreamSource> source = open(steadyFile());
	ASSERT_TRUE(source);
	ASSERT_TRUE(source->setSpeed(-4));
	float speed = 0;
	ASSERT_TRUE(source->getSpeed(speed));
	EXPECT_EQ(speed, -4.0f);
	ASSERT_TRUE(source->start(m_frames.proc()));
	ASSERT_TRUE(m_frames.waitForCount(1));
	// Keyframes 2 s apart at speed 4: one every 500 ms, from the file's end.
	idle(2010);
	// The fifth and last keyframe left 2000 ms after the first, so this time shows that nothing
	// follows the one at 0, not even an invalid frame.
	idle(3000);
	source->stop(m_frames.proc());
	std::vector<ReceivedFrame> frames = m_frames.frames();
	ASSERT_EQ(frames.size(), 5u);
	for (size_t i = 0; i < frames.size(); ++i) {
		SCOPED_TRACE("frame " + std::to_string(i));
		EXPECT_TRUE(frames[i].valid);
		EXPECT_EQ(frames[i].type, 'I');
		EXPECT_EQ(frames[i].ptsMs, 8000 - 2000 * i);
		EXPECT_EQ(frames[i].clockMs - frames[0].clockMs, 500 * i);
	}
}

// Turning round takes the frame after the last one delivered, 2040 ms, and not the place where
// reverse play began.
TEST_F(FileStreamSourceTest, TurningForwardAfterReversePlayGoesOnAfterTheLastKeyframe)
{
	TComPtr<IStreamSource> source = open(steadyFile());
	ASSERT_TRUE(source);
	ASSERT_TRUE(source->seek(5, Infra::CFile::begin)); // lands on 4 s
	ASSERT_TRUE(source->setSpeed(-1));
	ASSERT_TRUE(source->start(m_frames.proc()));
	ASSERT_TRUE(m_frames.waitForCount(1));
	idle(2010); // 4 s, then 2 s
	ASSERT_EQ(m_frames.count(), 2u);
	ASSERT_TRUE(source->setSpeed(1));
	// The frame after the turn comes without the clock moving. The 50 ms below then bring one
	// more, due after 40 ms, but not the next, due after 80 ms.
	ASSERT_TRUE(m_frames.waitForCount(3));
	idle(50);
	source->stop(m_frames.proc());
	std::vector<ReceivedFrame> frames = m_frames.frames();
	ASSERT_EQ(frames.size(), 4u);
	EXPECT_EQ(frames[0].ptsMs, 4000u);
	EXPECT_EQ(frames[1].ptsMs, 2000u);
	EXPECT_EQ(frames[2].ptsMs, 2040u);
	EXPECT_EQ(frames[3].ptsMs, 2080u);
}

TEST_F(FileStreamSourceTest, PauseHoldsDeliveryAndResumeGoesOn)
{
	TComPtr<IStreamSource> source = open(steadyFile());
	ASSERT_TRUE(source);
	ASSERT_TRUE(source->start(m_frames.proc()));
	ASSERT_TRUE(m_frames.waitForCount(1));
	idle(90); // frames at 0, 40, 80
	ASSERT_EQ(m_frames.count(), 3u);
	ASSERT_TRUE(source->pause());
	m_clock.advance(5000);
	EXPECT_EQ(m_frames.count(), 3u);
	ASSERT_TRUE(source->resume());
	// The fourth frame arrives on resume alone, before the clock moves again.
	ASSERT_TRUE(m_frames.waitForCount(4));
	idle(40);
	source->stop(m_frames.proc());
	std::vector<ReceivedFrame> frames = m_frames.frames();
	ASSERT_EQ(frames.size(), 5u);
	EXPECT_EQ(frames[3].ptsMs, 120u);
	EXPECT_EQ(frames[4].ptsMs, 160u);
	// The 5 s spent paused do not count as play time. If they did, the frames after the resume
	// would all be overdue and leave in a burst instead of 40 ms apart.
	EXPECT_EQ(frames[4].clockMs - frames[3].clockMs, 40u);
}

// ---- Seeking -------------------------------------------------------------

struct SeekCase
{
	const char* name;
	enum Kind
	{
		byTime,      // seekByTime to the creation time + offset
		fromBegin,   // seek from the begin
		fromEnd,     // seek from the end
		fromCurrent, // seek from the current place, after a seek to 2 s
	} kind;
	// Whole seconds, from the point that kind names; negative means before it.
	int offset;
	// Timestamp of the keyframe the seek must land on. They are whole seconds, so dividing by 1000
	// for the calendar check loses nothing.
	uint64_t keyMs;
};

class FileStreamSourceSeekTest : public FileStreamSourceTest, public ::testing::WithParamInterface<SeekCase>
{
};

TEST_P(FileStreamSourceSeekTest, LandsOnTheKeyframeAtOrBeforeTheTarget)
{
	const SeekCase& test = GetParam();
	TComPtr<IStreamSource> source = open(steadyFile());
	ASSERT_TRUE(source);
	switch (test.kind) {
	case SeekCase::byTime:
		// A negative offset works although the sum is unsigned: it wraps round to 60 s before the
		// creation time.
		ASSERT_TRUE(source->seekByTime(Infra::CTime(static_cast<uint64_t>(kCreatedSeconds + test.offset))));
		break;
	case SeekCase::fromBegin:
		ASSERT_TRUE(source->seek(test.offset, Infra::CFile::begin));
		break;
	case SeekCase::fromEnd:
		ASSERT_TRUE(source->seek(test.offset, Infra::CFile::end));
		break;
	case SeekCase::fromCurrent:
		ASSERT_TRUE(source->seek(2, Infra::CFile::begin));
		// The first seek lands on the keyframe at 2 s, so an offset of 3 aims at 5 s and ends on
		// the keyframe at 4 s.
		ASSERT_TRUE(source->seek(test.offset, Infra::CFile::current));
		break;
	}
	// The play clock is set from this before any frame arrives.
	Infra::CTime time;
	ASSERT_TRUE(source->getTime(time));
	EXPECT_EQ(time.makeTime(), kCreatedSeconds + test.keyMs / 1000);

	ASSERT_TRUE(source->start(m_frames.proc()));
	ASSERT_TRUE(m_frames.waitForCount(1));
	// Enough for the frame 40 ms later and too little for the one after 80 ms, so exactly two
	// frames arrive.
	idle(50);
	source->stop(m_frames.proc());
	std::vector<ReceivedFrame> frames = m_frames.frames();
	ASSERT_EQ(frames.size(), 2u);
	EXPECT_EQ(frames[0].type, 'I');
	EXPECT_EQ(frames[0].ptsMs, test.keyMs);
	EXPECT_EQ(frames[1].ptsMs, test.keyMs + 40);
}

// Targets outside the recording are pulled in: an hour after the creation time gives the last
// keyframe, 8000 ms, and a minute before it gives the first. From the end, -3 aims at 7 s and
// lands on 6000 ms.
INSTANTIATE_TEST_SUITE_P(Targets, FileStreamSourceSeekTest,
                         ::testing::Values(SeekCase{"TimeOnAKeyframe", SeekCase::byTime, 4, 4000},
                                           SeekCase{"TimeBetweenKeyframes", SeekCase::byTime, 3, 2000},
                                           SeekCase{"TimeBeforeTheStart", SeekCase::byTime, -60, 0},
                                           SeekCase{"TimeAfterTheEnd", SeekCase::byTime, 3600, 8000},
                                           SeekCase{"FromBegin", SeekCase::fromBegin, 5, 4000},
                                           SeekCase{"FromEnd", SeekCase::fromEnd, -3, 6000},
                                           SeekCase{"FromCurrent", SeekCase::fromCurrent, 3, 4000}),
                         [](const ::testing::TestParamInfo<SeekCase>& info) { return std::string(info.param.name); });

class FileStreamSourceStartTest : public FileStreamSourceTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(FileStreamSourceStartTest, ASeekToTheStartDeliversEveryFrameOfAFileWithBPictures)
{
	// Two-second picture groups with B pictures: MPEG-TS decodes the first
	// keyframe before the first picture is shown, so a seek by that time
	// lands on the second keyframe.
	const std::string name = std::string("start.") + GetParam();
	const std::string path = CTestMedia::make(name, "-f lavfi -i testsrc=size=160x120:rate=25 -t 5 -pix_fmt yuv420p "
	                                               "-c:v libx264 -preset veryfast -bf 2 -g 50 ");
	ASSERT_FALSE(path.empty());
	const std::vector<JudgedFrame> judged = judgeFrames(path, "h264_mp4toannexb");
	// 5 s at 25 frames a second. Fewer frames than this from the source would mean that its seek
	// skipped the first picture group.
	ASSERT_EQ(judged.size(), 125u);
	for (int round = 0; round < 2; ++round) {
		SCOPED_TRACE(round == 0 ? "seek from the begin" : "seek by time before the start");
		// The collector is shared by both rounds, and the counts and indexes below start from 0 in
		// each.
		m_frames.clear();
		TComPtr<IStreamSource> source = open(path);
		ASSERT_TRUE(source);
		Infra::CTime start;
		// Asked before any play, so this is the time at which the recording begins.
		ASSERT_TRUE(source->getTime(start));
		ASSERT_TRUE(round == 0 ? source->seek(0, Infra::CFile::begin) : source->seekByTime(start));
		ASSERT_TRUE(source->setSpeed(16));
		ASSERT_TRUE(source->start(m_frames.proc()));
		// Two seconds of the clock at speed 16 are far more than the file.
		ASSERT_TRUE(playUntil(judged.size(), 100, 20)) << m_frames.count() << " frames";
		m_clock.advance(3000);
		source->stop(m_frames.proc());
		const std::vector<ReceivedFrame> frames = m_frames.frames();
		ASSERT_EQ(frames.size(), judged.size());
		for (size_t i = 0; i < frames.size(); ++i) {
			SCOPED_TRACE("frame " + std::to_string(i));
			EXPECT_EQ(frames[i].md5, judged[i].md5);
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Containers, FileStreamSourceStartTest, ::testing::Values("ts", "mp4", "mkv"));

// A seek during play drops what was due next: after 80 ms comes the keyframe at 6000 ms, the one
// at or before the 7 s asked for.
TEST_F(FileStreamSourceTest, SeekWhilePlayingGoesOnFromTheKeyframe)
{
	TComPtr<IStreamSource> source = open(steadyFile());
	ASSERT_TRUE(source);
	ASSERT_TRUE(source->start(m_frames.proc()));
	ASSERT_TRUE(m_frames.waitForCount(1));
	idle(90);
	ASSERT_TRUE(source->seekByTime(Infra::CTime(kCreatedSeconds + 7)));
	// The frame after the seek is due at once; no clock time is given for it.
	ASSERT_TRUE(m_frames.waitForCount(4));
	idle(40);
	source->stop(m_frames.proc());
	std::vector<ReceivedFrame> frames = m_frames.frames();
	ASSERT_EQ(frames.size(), 5u);
	EXPECT_EQ(frames[2].ptsMs, 80u);
	EXPECT_EQ(frames[3].ptsMs, 6000u);
	EXPECT_EQ(frames[4].ptsMs, 6040u);
	Infra::CTime time;
	ASSERT_TRUE(source->getTime(time));
	// The time follows the frames delivered: 6040 ms after the creation time is 6 in whole
	// seconds.
	EXPECT_EQ(time.makeTime(), kCreatedSeconds + 6);
}

// ---- Stepping ------------------------------------------------------------

TEST_F(FileStreamSourceTest, StepFrameDeliversFramesOrKeyframesWhilePaused)
{
	TComPtr<IStreamSource> source = open(steadyFile());
	ASSERT_TRUE(source);
	ASSERT_TRUE(source->pause());
	ASSERT_TRUE(source->start(m_frames.proc()));
	// A paused source sends nothing after its start, however much time goes by.
	m_clock.advance(1000);
	EXPECT_EQ(m_frames.count(), 0u);

	ASSERT_TRUE(source->stepFrame(3, false));
	ASSERT_TRUE(m_frames.waitForCount(3));
	// Asks for keyframes only, so from 80 ms the next two are 2000 and 4000.
	ASSERT_TRUE(source->stepFrame(2, true));
	ASSERT_TRUE(m_frames.waitForCount(5));
	// With a negative speed a step goes back to the keyframe before the last frame, from 4000 to
	// 2000, although keyframes were not asked for.
	ASSERT_TRUE(source->setSpeed(-1));
	ASSERT_TRUE(source->stepFrame(1, false));
	ASSERT_TRUE(m_frames.waitForCount(6));
	m_clock.advance(1000);

	std::vector<ReceivedFrame> frames = m_frames.frames();
	ASSERT_EQ(frames.size(), 6u);
	const uint64_t expected[] = {0, 40, 80, 2000, 4000, 2000};
	for (size_t i = 0; i < frames.size(); ++i)
		EXPECT_EQ(frames[i].ptsMs, expected[i]) << "frame " << i;
	EXPECT_EQ(frames[3].type, 'I');
	EXPECT_EQ(frames[4].type, 'I');

	ASSERT_TRUE(source->resume());
	// Stepping is refused while the source plays.
	EXPECT_FALSE(source->stepFrame(1, false));
	source->stop(m_frames.proc());
}

// ---- Starting and stopping -------------------------------------------------

TEST_F(FileStreamSourceTest, StartAfterStopGoesOnWhereTheSourceStood)
{
	TComPtr<IStreamSource> source = open(steadyFile());
	ASSERT_TRUE(source);
	ASSERT_TRUE(source->start(m_frames.proc()));
	ASSERT_TRUE(m_frames.waitForCount(1));
	// Frames leave at 0, 40 and so on up to 360 ms, which makes ten.
	idle(370);
	ASSERT_EQ(m_frames.count(), 10u);
	EXPECT_TRUE(source->stop(m_frames.proc()));
	m_clock.advance(2000);
	EXPECT_EQ(m_frames.count(), 10u);

	ASSERT_TRUE(source->start(m_frames.proc()));
	// The source kept its place over the stop and the 2 s after it, so the eleventh frame is the
	// one at 400 ms, and it comes without waiting for the clock.
	ASSERT_TRUE(m_frames.waitForCount(11));
	source->stop(m_frames.proc());
	EXPECT_EQ(m_frames.frames()[10].ptsMs, 400u);
}

TEST_F(FileStreamSourceTest, StopFromInsideProcEndsDeliveryAndALaterStartGoesOn)
{
	TComPtr<IStreamSource> source = open(steadyFile());
	ASSERT_TRUE(source);
	IStreamSource* raw = source.get();
	// The hook stops the source with the same procedure that started it, because stop() refuses
	// one that is not the receiver.
	Infra::TFunction1<void, const Stream::CMediaFrame&> proc = m_frames.proc();
	m_frames.setHook([&](const Stream::CMediaFrame&) {
		// The collector has already counted the frame when the hook runs, so 5 means during the
		// fifth call, and the count stays at 5 after the stop.
		if (m_frames.count() == 5)
			raw->stop(proc);
	});
	ASSERT_TRUE(source->start(proc));
	ASSERT_TRUE(playUntil(5, 40));
	m_clock.advance(2000);
	EXPECT_EQ(m_frames.count(), 5u);

	m_frames.setHook(nullptr);
	ASSERT_TRUE(source->start(proc));
	ASSERT_TRUE(m_frames.waitForCount(6));
	source->stop(proc);
	EXPECT_EQ(m_frames.frames()[5].ptsMs, 200u);
}

TEST_F(FileStreamSourceTest, TheLastReferenceMayGoInsideProc)
{
	// The hook shares this holder, so its reset on the delivery thread drops the reference to the
	// source in the middle of a call. The source must then end its own thread without waiting for
	// it.
	auto holder = std::make_shared<TComPtr<IStreamSource>>(open(steadyFile()));
	ASSERT_TRUE(*holder);
	m_frames.setHook([holder, this](const Stream::CMediaFrame&) {
		if (m_frames.count() == 3)
			holder->reset();
	});
	ASSERT_TRUE((*holder)->start(m_frames.proc()));
	ASSERT_TRUE(playUntil(3, 40));
	// The thread ended with the object: nothing waits any more.
	m_clock.advance(1000);
	EXPECT_EQ(m_frames.count(), 3u);
	m_frames.setHook(nullptr);
}

// The order is arranged step by step: the first call is held, a stop on another thread ends the
// run and waits for that call, and then the call starts the source again. A stop that waited for
// the whole thread to end would now hang, as the thread goes on with the new run.
TEST_F(FileStreamSourceTest, AStopWaitingForProcReturnsWhenProcStartsTheSourceAgain)
{
	TComPtr<IStreamSource> source = open(steadyFile());
	ASSERT_TRUE(source);
	IStreamSource* raw = source.get();
	Infra::TFunction1<void, const Stream::CMediaFrame&> proc = m_frames.proc();
	std::promise<void> entered;
	std::promise<void> release;
	std::shared_future<void> released = release.get_future().share();
	m_frames.setHook([&, released](const Stream::CMediaFrame&) {
		// Later frames pass through untouched: the new run delivers too, and setting the promise a
		// second time would throw.
		if (m_frames.count() != 1)
			return;
		entered.set_value();
		released.wait();
		raw->start(proc);
	});
	ASSERT_TRUE(source->start(proc));
	ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);

	std::future<bool> stopped = std::async(std::launch::async, [&] { return raw->stop(proc); });
	// Paused, stepFrame answers false once the stop has ended the run: the
	// stop then waits for the call of proc in progress.
	ASSERT_TRUE(source->pause());
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	// Asks over and over until the answer turns false, the sign that the other thread's stop has
	// taken effect. Releasing the call sooner could put the restart before the stop. The deadline
	// keeps a failure from looping for good.
	while (source->stepFrame(1, false) && std::chrono::steady_clock::now() < deadline)
		std::this_thread::yield();
	release.set_value();

	// The start came after the stop: that run goes on, and the stop returns.
	const bool returned = stopped.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
	EXPECT_TRUE(returned) << "stop() waits for a thread whose run was started again";
	// Ends the run that the procedure started. It comes before get(), which would block for as
	// long as the first stop does.
	EXPECT_TRUE(source->stop(proc));
	EXPECT_TRUE(stopped.get());
	m_frames.setHook(nullptr);
}

/// The steady recording followed by gigabytes of nothing: the demuxer
/// searches them for its next element for a long while.
std::string paddedFile()
{
	// Copied afresh each time, so the recording shared by the other tests keeps its size. The
	// callers remove the copy when they are done.
	std::string path = CTestMedia::directory() + "/padded.mkv";
	std::filesystem::copy_file(steadyFile(), path, std::filesystem::copy_options::overwrite_existing);
	// Grows the file to 8 GiB without writing the data. The added part reads as zeros and takes no
	// room on file systems with sparse files.
	std::filesystem::resize_file(path, 8ull << 30);
	return path;
}

// The delivery thread is busy searching the padding while each command is given, so a command that
// had to wait for that read would hold the test up for as long as the search lasts.
TEST_F(FileStreamSourceTest, CommandsDoNotWaitForALongRead)
{
	std::string path = paddedFile();
	TComPtr<IStreamSource> source = readIntoThePadding(path);
	ASSERT_TRUE(source);
	// None of these waits for the delivery thread's read.
	Infra::CTime time;
	EXPECT_TRUE(source->getTime(time));
	EXPECT_TRUE(source->pause());
	EXPECT_TRUE(source->resume());
	EXPECT_TRUE(source->seek(0, Infra::CFile::begin));
	EXPECT_TRUE(source->stop(m_frames.proc()));
	// The source goes first, so that nothing reads the file any more when it is removed.
	source.reset();
	std::filesystem::remove(path);
}

TEST_F(FileStreamSourceTest, AStopThatCutsALongReadShortIsNoError)
{
	std::string path = paddedFile();
	TComPtr<IStreamSource> source = readIntoThePadding(path);
	ASSERT_TRUE(source);
	ASSERT_TRUE(source->stop(m_frames.proc()));
	// Neither success nor a real answer, so a getError() that writes nothing is noticed below.
	int error = -1;
	ASSERT_TRUE(source->getError(error));
	EXPECT_EQ(error, 0);
	// The source is still paused from readIntoThePadding(), so the start delivers nothing by
	// itself. The seek leaves the padding, and the single step brings frame number 251, at index
	// 250, with timestamp 0.
	ASSERT_TRUE(source->start(m_frames.proc()));
	ASSERT_TRUE(source->seek(0, Infra::CFile::begin));
	ASSERT_TRUE(source->stepFrame(1, false));
	ASSERT_TRUE(m_frames.waitForCount(251));
	EXPECT_TRUE(source->stop(m_frames.proc()));
	std::vector<ReceivedFrame> frames = m_frames.frames();
	EXPECT_TRUE(frames[250].valid);
	EXPECT_EQ(frames[250].ptsMs, 0u);
	ASSERT_TRUE(source->getError(error));
	EXPECT_EQ(error, 0);
	source.reset();
	std::filesystem::remove(path);
}

TEST_F(FileStreamSourceTest, OneReceiverAtATime)
{
	TComPtr<IStreamSource> source = open(steadyFile());
	ASSERT_TRUE(source);
	CFrameCollector other;
	ASSERT_TRUE(source->start(m_frames.proc()));
	// Starting again with the receiver already in place counts as success. Another receiver is
	// refused, and its stop is refused too and does not end the run.
	EXPECT_TRUE(source->start(m_frames.proc()));
	EXPECT_FALSE(source->start(other.proc()));
	EXPECT_FALSE(source->stop(other.proc()));
	EXPECT_FALSE(source->start(Infra::TFunction1<void, const Stream::CMediaFrame&>()));
	EXPECT_TRUE(source->stop(m_frames.proc()));
	// The run has ended, so there is nothing left to stop.
	EXPECT_FALSE(source->stop(m_frames.proc()));
}

// ---- Reads cut short -------------------------------------------------------

// 2 s of raw H.264.
std::string rawFile()
{
	// 50 frames as a bare elementary stream with no container around it, hence no index and no
	// stored timestamps. A keyframe comes at least every 25 frames.
	return CTestMedia::make("raw.h264", "-f lavfi -i testsrc=size=160x120:rate=25 -t 2 -pix_fmt yuv420p "
	                                    "-c:v libx264 -preset veryfast -g 25 -f h264");
}

/// The checksums of the packets of `path` in file order, read by a reader
/// that nothing interrupts.
std::vector<std::string> packetsOf(const std::string& path)
{
	// Stays empty if the file does not open; the caller's check on the count catches that.
	std::vector<std::string> packets;
	std::unique_ptr<Sources::CMediaFileReader> reader = Sources::CMediaFileReader::open(path);
	Sources::AvPacketPtr packet;
	while (reader && reader->read(packet) == Sources::CMediaFileReader::readPacket)
		packets.push_back(md5Of(packet->data, packet->size));
	return packets;
}

class MediaFileReaderInterruptTest : public FileStreamSourceTest, public ::testing::WithParamInterface<const char*>
{
};

// Repeats the whole read with the interrupt one poll later each time, until a pass gets to the end
// without being cut. That way every point at which the demuxer polls is tried once.
TEST_P(MediaFileReaderInterruptTest, AReadCutShortIsAnInterruptionAndLeavesTheFileWhole)
{
	std::string file = GetParam();
	std::string path = file == "raw.h264" ? rawFile() : CTestMedia::make(file, std::string(kAv) + kH264);
	ASSERT_FALSE(path.empty());
	const std::vector<std::string> whole = packetsOf(path);
	ASSERT_GT(whole.size(), 40u);
	// The interrupt cuts the k-th I/O of the reads short and every one after
	// it, wherever the demuxer stands then: in a packet, reading ahead, or at
	// the file's end.
	for (int k = 1;; ++k) {
		SCOPED_TRACE("cut from I/O " + std::to_string(k));
		std::unique_ptr<Sources::CMediaFileReader> reader = Sources::CMediaFileReader::open(path);
		ASSERT_TRUE(reader);
		int calls = 0;
		bool cutting = true;
		// Set after the file was opened, so opening is never cut. From the k-th poll on it keeps
		// answering true, until cutting is turned off below.
		reader->setInterrupt([&] { return cutting && ++calls >= k; });
		Sources::AvPacketPtr packet;
		size_t count = 0;
		Sources::CMediaFileReader::ReadResult result;
		while ((result = reader->read(packet)) == Sources::CMediaFileReader::readPacket) {
			// No packet that lost its tail to the interrupt is handed out.
			ASSERT_LT(count, whole.size());
			EXPECT_EQ(md5Of(packet->data, packet->size), whole[count]) << "packet " << count;
			++count;
		}
		// The pass was never interrupted, so it must have handed out every packet, and a larger k
		// would bring nothing new.
		if (result == Sources::CMediaFileReader::readEnd) {
			EXPECT_EQ(count, whole.size());
			break; // the reads needed fewer than k I/Os
		}
		EXPECT_EQ(result, Sources::CMediaFileReader::readInterrupted);
		EXPECT_TRUE(reader->interrupted());
		// An interruption is reported by the result and by interrupted(), and must not be kept as
		// an error of the file.
		EXPECT_EQ(reader->lastError(), 0);

		// Once a seek has found the place again, the file reads to its end,
		// and the end is that of a whole file.
		cutting = false;
		// The cut may have left the demuxer in the middle of a packet, so reading starts over from
		// the beginning.
		reader->rewind();
		std::string last;
		while ((result = reader->read(packet)) == Sources::CMediaFileReader::readPacket)
			last = md5Of(packet->data, packet->size);
		EXPECT_EQ(result, Sources::CMediaFileReader::readEnd);
		EXPECT_EQ(reader->lastError(), 0);
		// Comparing the last packet shows that the end was really reached and not an end
		// remembered from the cut.
		EXPECT_EQ(last, whole.back());
	}
}

INSTANTIATE_TEST_SUITE_P(Containers, MediaFileReaderInterruptTest,
                         ::testing::Values("h264.mkv", "h264.mp4", "h264.ts", "raw.h264"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
	                         std::string name = info.param;
	                         for (char& c : name)
		                         if (c == '.')
			                         c = '_';
	                         return name;
                         });

// ---- Broken and bad files --------------------------------------------------

struct CutCase
{
	const char* file;
	// For MP4 this puts the index at the front of the file. It is written at the end otherwise,
	// and half a file would then have no index to open it with.
	const char* extra;
};

class FileStreamSourceCutTest : public FileStreamSourceTest, public ::testing::WithParamInterface<CutCase>
{
};

// Half of the file is cut off, so the data ends before the recording does. The source must play
// what is there, send one invalid frame as the sign of the break, and keep an error code.
TEST_P(FileStreamSourceCutTest, ACutFileEndsInOneInvalidFrame)
{
	std::string whole = CTestMedia::make(GetParam().file, std::string(kAv) + kH264 + GetParam().extra);
	ASSERT_FALSE(whole.empty());
	std::string cut = CTestMedia::cut(whole, std::string("cut-") + GetParam().file, CTestMedia::sizeOf(whole) / 2);
	TComPtr<IStreamSource> source = open(cut);
	ASSERT_TRUE(source);
	ASSERT_TRUE(source->setSpeed(16));
	ASSERT_TRUE(source->start(m_frames.proc()));
	ASSERT_TRUE(playUntilInvalid());
	// Time for a second invalid frame to show up, if the source sent one.
	m_clock.advance(5000);
	source->stop(m_frames.proc());
	std::vector<ReceivedFrame> frames = m_frames.frames();
	ASSERT_GT(frames.size(), 20u);
	EXPECT_FALSE(frames.back().valid);
	for (size_t i = 0; i + 1 < frames.size(); ++i)
		EXPECT_TRUE(frames[i].valid) << "frame " << i;
	int error = 0;
	ASSERT_TRUE(source->getError(error));
	EXPECT_NE(error, 0);
}

// The helper turns the break into its error state and tries again by itself. The restarts must
// continue at the place of the break, so the count of frames stays as it was.
TEST_P(FileStreamSourceCutTest, TheFileStreamHelperRestartsACutFileWithoutRepeatingFrames)
{
	std::string whole = CTestMedia::make(GetParam().file, std::string(kAv) + kH264 + GetParam().extra);
	ASSERT_FALSE(whole.empty());
	std::string cut = CTestMedia::cut(whole, std::string("cut-") + GetParam().file, CTestMedia::sizeOf(whole) / 2);
	initStreamComponentLibrary();
	TComPtr<Stream::IFileStreamHelper> helper =
	    Component::createComponentObject<Stream::IFileStreamHelper, std::string, Json::Value>(
	        cut, Json::Value(), Component::ClassID::local, Component::ServerInfo::none);
	ASSERT_TRUE(helper);
	ASSERT_TRUE(helper->attach(m_frames.proc()));
	ASSERT_TRUE(helper->setSpeed(16));
	ASSERT_TRUE(helper->play());
	Stream::IFileStreamHelper::State state = Stream::IFileStreamHelper::stateIdle;
	for (int i = 0; i < 2000 && state != Stream::IFileStreamHelper::stateError; ++i) {
		m_clock.waitForPendingWaits(1, 2000);
		m_clock.advance(100);
		ASSERT_TRUE(helper->getState(state));
	}
	ASSERT_EQ(state, Stream::IFileStreamHelper::stateError);
	size_t delivered = m_frames.count();
	// Two restarts (after 2 s and 4 s more): the source tries again where it
	// broke, breaks again, and sends nothing twice.
	m_clock.advance(6100);
	ASSERT_TRUE(helper->getState(state));
	EXPECT_EQ(state, Stream::IFileStreamHelper::stateError);
	EXPECT_EQ(m_frames.count(), delivered);
	helper->detach(m_frames.proc(), true);
	helper.reset();
	std::vector<ReceivedFrame> frames = m_frames.frames();
	ASSERT_GT(frames.size(), 20u);
	// The helper keeps the invalid frame to itself; its receiver gets valid ones only.
	for (const ReceivedFrame& frame : frames)
		EXPECT_TRUE(frame.valid);
}

INSTANTIATE_TEST_SUITE_P(Containers, FileStreamSourceCutTest,
                         ::testing::Values(CutCase{"whole.mkv", ""}, CutCase{"whole.mp4", "-movflags +faststart "}),
                         [](const ::testing::TestParamInfo<CutCase>& info) {
	                         // Cuts off "whole.", six characters, and leaves mkv or mp4 as the
	                         // name.
	                         return std::string(info.param.file).substr(6);
                         });

TEST_F(FileStreamSourceTest, ADamagedFilePlaysWhatItCanAndEnds)
{
	std::string whole = CTestMedia::make("whole.mkv", std::string(kAv) + kH264);
	ASSERT_FALSE(whole.empty());
	std::string path = CTestMedia::directory() + "/damaged.mkv";
	std::filesystem::copy_file(whole, path, std::filesystem::copy_options::overwrite_existing);
	{
		// Overwrite stretches in the middle with noise.
		std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
		uint64_t size = CTestMedia::sizeOf(path);
		// A fixed seed makes the noise, and so the damage, the same in every run. The unsigned
		// arithmetic wraps round as defined, and the top byte of each value is written.
		uint32_t noise = 12345;
		for (uint64_t at : {size / 3, size / 2, size * 2 / 3}) {
			file.seekp(static_cast<std::streamoff>(at));
			for (int i = 0; i < 3000; ++i) {
				noise = noise * 1103515245u + 12345u;
				file.put(static_cast<char>(noise >> 24));
			}
		}
	}
	// The block above has closed its stream by now, so all the noise is in the file before the
	// source opens it.
	TComPtr<IStreamSource> source = open(path);
	ASSERT_TRUE(source);
	ASSERT_TRUE(source->setSpeed(16));
	ASSERT_TRUE(source->start(m_frames.proc()));
	// Until nothing more comes for a while.
	size_t seen = 0;
	// Three steps in a row without a new frame count as the end. One step is 1 s of the clock, at
	// speed 16 more than the whole recording. The limit of 1000 ends the loop in any case.
	for (int quiet = 0, i = 0; quiet < 3 && i < 1000; ++i) {
		m_clock.waitForPendingWaits(1, 200);
		m_clock.advance(1000);
		quiet = m_frames.count() == seen ? quiet + 1 : 0;
		seen = m_frames.count();
	}
	source->stop(m_frames.proc());
	std::vector<ReceivedFrame> frames = m_frames.frames();
	ASSERT_GT(frames.size(), 20u);
	// The last frame is left out, since a damaged file may end in an invalid one.
	for (size_t i = 0; i + 1 < frames.size(); ++i)
		EXPECT_TRUE(frames[i].valid) << "frame " << i;
}

std::string writeFile(const std::string& name, const std::string& content)
{
	// An existing file of that name is overwritten. The stream below is a temporary, so it is
	// closed, and the content written, before the path is returned.
	std::string path = CTestMedia::directory() + "/" + name;
	std::ofstream(path, std::ios::binary) << content;
	return path;
}

TEST_F(FileStreamSourceTest, NamesThatAreNoPlayableFileGiveNoSource)
{
	std::string clip = steadyFile();
	ASSERT_FALSE(clip.empty());
	std::string fifo = CTestMedia::directory() + "/pipe";
	// Removes a pipe left by an earlier run, as mkfifo() fails on a name that exists. Opening a
	// pipe that nobody writes to would block, so the source has to refuse it without hanging.
	unlink(fifo.c_str());
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	const std::string names[] = {
		"",
		CTestMedia::directory() + "/missing.mkv",
		CTestMedia::directory(),
		writeFile("empty.mkv", ""),
		writeFile("text.mkv", "not a recording, only some text\n"),
		writeFile("noise.ts", std::string(100000, '\x47')),
		"/dev/null",
		"/dev/zero",
		fifo,
		// Other protocols are never reached: these are names of missing files.
		"concat:" + clip + "|" + clip,
		"subfile,,start,0,end,0,,:" + clip,
		"http://127.0.0.1:9/clip.mkv",
		"pipe:0",
		// Playlists that would make FFmpeg read other files.
		writeFile("list.ffconcat", "ffconcat version 1.0\nfile '" + clip + "'\n"),
		writeFile("list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + clip + "\n#EXT-X-ENDLIST\n"),
	};
	for (const std::string& name : names) {
		SCOPED_TRACE("name: " + name);
		// A new capture for each name, so a line logged for one cannot count for the next.
		Infra::CLogCaptureForTesting log;
		TComPtr<IStreamSource> source = open(name);
		EXPECT_FALSE(source);
		bool logged = false;
		for (const Infra::LogLine& line : log.lines())
			logged |=
			    line.level == Infra::logLevelError && line.text.find("Sources/MediaFileReader") != std::string::npos;
		EXPECT_TRUE(logged) << log.all();
	}
}

TEST_F(FileStreamSourceTest, NamesWithOddCharactersOpenTheFilesTheyName)
{
	std::string clip = steadyFile();
	ASSERT_FALSE(clip.empty());
	// Characters that mean something in a URL, a shell or a filter string, and two names that look
	// like protocols. With the directory in front, the path still begins with a slash; the
	// relative name below really begins with "concat:".
	const std::string names[] = {
		"with space.mkv", "concat:clip.mkv", "http:clip.mkv", "quote'and\"dquote.mkv", "hash#question?.mkv",
		"percent%20.mkv", "semi;colon|bar.mkv",
	};
	for (const std::string& name : names) {
		SCOPED_TRACE("name: " + name);
		std::string path = CTestMedia::directory() + "/" + name;
		std::filesystem::copy_file(clip, path, std::filesystem::copy_options::overwrite_existing);
		TComPtr<IStreamSource> source = open(path);
		ASSERT_TRUE(source);
		CFrameCollector frames;
		ASSERT_TRUE(source->start(frames.proc()));
		EXPECT_TRUE(frames.waitForCount(1));
		source->stop(frames.proc());
	}
	// A relative name is a path too.
	char previous[4096];
	ASSERT_TRUE(getcwd(previous, sizeof(previous)));
	ASSERT_EQ(chdir(CTestMedia::directory().c_str()), 0);
	TComPtr<IStreamSource> relative = open("concat:clip.mkv");
	// Expected and not asserted: a failed assertion would leave the test before the working
	// directory, which belongs to the whole process, is set back.
	EXPECT_TRUE(relative);
	ASSERT_EQ(chdir(previous), 0);
}

TEST_F(FileStreamSourceTest, AnUnreadableFileGivesNoSource)
{
	// File permissions do not hold root back, so the open would succeed there.
	if (geteuid() == 0)
		GTEST_SKIP() << "root reads every file";
	std::string path = CTestMedia::directory() + "/locked.mkv";
	std::filesystem::copy_file(steadyFile(), path, std::filesystem::copy_options::overwrite_existing);
	ASSERT_EQ(chmod(path.c_str(), 0), 0);
	EXPECT_FALSE(open(path));
}

// ---- Calendar time -----------------------------------------------------------

TEST(FrameUtcTest, EveryMillisecondIsStoredAsItself)
{
	// The header keeps whole seconds and a truncated millisecond part, read
	// here straight from its bytes.
	for (int64_t base : {int64_t(0), int64_t(1767323045000), int64_t(4102444799000)}) {
		// Two seconds' worth, to cross from one second into the next: 1999 ms after a base must
		// give one second more and 999. Each value is tried because a time held as a fraction can
		// lie just under its millisecond, and truncation would then store one less.
		for (int64_t ms = 0; ms < 2000; ++ms) {
			Stream::CMediaFrame frame(1);
			Sources::setUtcMilliSeconds(frame, base + ms);
			uint32_t seconds = 0;
			uint16_t milliseconds = 0;
			std::memcpy(&seconds, frame.getExtraData() + 28, sizeof seconds);
			std::memcpy(&milliseconds, frame.getExtraData() + 76, sizeof milliseconds);
			ASSERT_EQ(seconds, (base + ms) / 1000) << base + ms;
			ASSERT_EQ(milliseconds, (base + ms) % 1000) << base + ms;
		}
	}
}

TEST_F(FileStreamSourceTest, CalendarTimeComesFromTheCreationTime)
{
	TComPtr<IStreamSource> source = open(steadyFile());
	ASSERT_TRUE(source);
	Infra::CTime time;
	ASSERT_TRUE(source->getTime(time));
	EXPECT_EQ(time.makeTime(), kCreatedSeconds);
}

// With no creation time in the file, the start is worked back from the end: modification time
// minus duration. For 4 s ending at 1700000000 that is about 1699999996.
TEST_F(FileStreamSourceTest, WithoutACreationTimeTheFileEndsAtItsModificationTime)
{
	std::string path = CTestMedia::make("undated.ts", "-f lavfi -i testsrc=size=160x120:rate=25 -t 4 -pix_fmt yuv420p "
	                                                  "-c:v libx264 -preset veryfast -g 25");
	ASSERT_FALSE(path.empty());
	const time_t modified = 1700000000;
	struct utimbuf times = {modified, modified};
	ASSERT_EQ(utime(path.c_str(), &times), 0);

	std::unique_ptr<Sources::CMediaFileReader> reader = Sources::CMediaFileReader::open(path);
	ASSERT_TRUE(reader);
	// Makes sure a real duration was found, or the subtraction below would prove nothing.
	ASSERT_GT(reader->durationMs(), 3000);
	EXPECT_EQ(reader->startUtcMs(), modified * 1000LL - reader->durationMs());

	TComPtr<IStreamSource> source = open(path);
	ASSERT_TRUE(source);
	ASSERT_TRUE(source->start(m_frames.proc()));
	ASSERT_TRUE(m_frames.waitForCount(1));
	source->stop(m_frames.proc());
	ReceivedFrame first = m_frames.frames()[0];
	// The first timestamp is added because it need not be 0 in MPEG-TS.
	EXPECT_NEAR(first.utc, (modified * 1000.0 - reader->durationMs() + first.ptsMs) / 1000.0, 0.0015);
}

TEST_F(FileStreamSourceTest, RawStreamsPlay)
{
	std::string path = rawFile();
	ASSERT_FALSE(path.empty());
	TComPtr<IStreamSource> source = open(path);
	ASSERT_TRUE(source);
	ASSERT_TRUE(source->setSpeed(16));
	ASSERT_TRUE(source->start(m_frames.proc()));
	// All 50 frames of the 2 s.
	ASSERT_TRUE(playUntil(50));
	source->stop(m_frames.proc());
	std::vector<ReceivedFrame> frames = m_frames.frames();
	EXPECT_EQ(frames[0].type, 'I');
	// The second keyframe, 25 frames after the first. A keyframe begins a new group here, so it
	// keeps this index in file order too.
	EXPECT_EQ(frames[25].type, 'I');
}


TEST_F(FileStreamSourceTest, FfmpegsLineSaidAgainAndAgainIsLoggedOnceWithItsCount)
{
	// Matroska retrying a read that an interrupt cut short says the same
	// error hundreds of times in a few milliseconds, while its thread holds
	// the file's reader: a slow log must not hold the reader that long.
	Infra::CLogCaptureForTesting log;
	// The first of the 500 lines is logged at once, and the other 499 are only counted.
	for (int i = 0; i < 500; ++i)
		av_log(nullptr, AV_LOG_ERROR, "Read error at pos. 577 (0x241)\n");
	av_log(nullptr, AV_LOG_ERROR, "another line\n");
	// The different line above ended the repetition and brought out the count, so the log holds
	// three entries instead of 501.
	EXPECT_EQ(log.count("Read error at pos. 577"), 1u) << log.all();
	EXPECT_EQ(log.count("FFmpeg: last message repeated 499 times"), 1u) << log.all();
	EXPECT_EQ(log.count("another line"), 1u) << log.all();
}

} // namespace
} // namespace SourcesTest
} // namespace Mirox
