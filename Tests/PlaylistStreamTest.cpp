/*
 * Drives a playlist stream through its public calls and compares what it reports, what it sends to
 * its receivers and what it asks of the helpers that read the files. In most tests the helpers are
 * fakes that log their calls, and time moves by hand: a test advances the clock, calls inspect(),
 * and the stream then decides whether to stay, switch to the neighbouring file or jump by its time
 * table. Notices are recorded together with the state and file name seen at that moment, so the
 * order of changes inside the stream is checked too. The later tests run calls from inside notices
 * and from several threads, looking for deadlocks and late frames. The last two run real helpers
 * over fake sources.
 */
#include "Playlist/PlaylistStream.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Factories.h"
#include "Infra/Log.h"
#include "Infra/ManualClock.h"
#include "Support/FakeFileStreamHelper.h"
#include "Support/FakeStreamSource.h"
#include "Support/Recorders.h"

namespace Mirox {
namespace Stream {
namespace {

using Infra::CTime;
using Testing::CFakeFileStreamHelper;
using Testing::CFakeFileStreamHelperFactory;
using Testing::CFakeStreamSourceFactory;
using Testing::CFrameRecorder;
using Testing::FakeCall;
using Testing::FakeFileCall;
using Testing::makeVideoFrame;
typedef IFileListStreamHelper::MediaFileInfo FileInfo;
typedef IFileListStreamHelper::State State;
typedef IFileListStreamHelper::Notice Notice;
typedef CPlaylistStream::Command Command;
typedef std::vector<FakeFileCall::Kind> Kinds;

const State stopped = IFileListStreamHelper::stateStopped;
const State playing = IFileListStreamHelper::statePlaying;
const State paused = IFileListStreamHelper::statePaused;
const Notice stateChanged = IFileListStreamHelper::noticeStateChanged;
const Notice fileChanged = IFileListStreamHelper::noticeFileChanged;

// Log texts are compared literally, line end included. A jump by the time table writes this one
// once, so counting it tells a jump from a plain switch between adjoining files.
const char* const kNotInTable = "not in timetable!!!\n";
const char* const kAlreadyOpen = "this file is opened!!!!\n";
// The source line number follows this prefix in a trace line; the dispatch test cuts the prefix
// off and reads the number.
const char* const kTracePrefix = "tracepoint: Src/Playlist/PlaylistStream, ";

/// Calendar seconds of 2026-03-17 10:00:00; the files' times count from it.
uint64_t base()
{
	return CTime(2026, 3, 17, 10, 0, 0).makeTime();
}

CTime at(int second)
{
	// Whole seconds after 10:00:00, so at(12) is 10:00:12 and lies inside b.mkv of the usual list.
	return CTime(base() + second);
}

unsigned long long msAt(int second)
{
	return (base() + second) * 1000ull;
}

FileInfo file(const char* name, int start, int end)
{
	// Value-initialised, so fields that the tests don't set start from zero instead of from stack
	// contents.
	FileInfo info = {};
	info.fileName = name;
	info.startTime = at(start);
	info.endTime = at(end);
	return info;
}

/// a and b back to back, a gap, then c: the time table is {[0,20), [30,40)}.
std::vector<FileInfo> threeFiles()
{
	// a ends at the second where b starts, so the two merge into one range of the table; the gap
	// from 20 to 30 keeps c apart. Tests that count ranges expect 2 for these three files.
	return {file("a.mkv", 0, 10), file("b.mkv", 10, 20), file("c.mkv", 30, 40)};
}

/// A notice together with what the stream said at that moment.
struct NoticeEntry
{
	Notice notice;
	State state;
	std::string file;

	// Needed for comparing whole vectors of entries: a notice counts as right only if it came at
	// the right place in the order and with the right state and file name.
	bool operator==(const NoticeEntry& o) const { return notice == o.notice && state == o.state && file == o.file; }
};

// Lets a failed comparison print readable entries instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const NoticeEntry& e)
{
	return out << (e.notice == stateChanged ? "stateChanged" : e.notice == fileChanged ? "fileChanged" : "other")
	           << "/state " << static_cast<int>(e.state) << "/" << e.file;
}

/// Records notices, and at each one reads the stream's getters as a client
/// would (they must work inside a notice, also during destruction).
class NoticeLog
{
public:
	// Built anew at each call from the same method and object. Attaching and detaching with
	// separately built procs still match, because they compare by what they point to.
	CPlaylistStream::NoticeProc proc() const { return CPlaylistStream::NoticeProc(&NoticeLog::receive, this); }
	// Must come before the log is attached to the stream, since receive() uses the pointer without
	// a check.
	void watch(CPlaylistStream* stream) { m_stream = stream; }

	std::vector<NoticeEntry> entries() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_entries;
	}
	// Called between the preparation of a test and the step under test, so that the expected list
	// holds the notices of that step alone.
	void clear()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_entries.clear();
	}

private:
	void receive(Notice notice)
	{
		// The state and the name are read through the getters during the notice, not afterwards.
		// This is how the tests see, for example, that b.mkv is already the current file when the
		// closing of a.mkv is announced.
		NoticeEntry entry = {notice, stopped, ""};
		m_stream->getState(entry.state);
		Infra::flex_string name;
		m_stream->getPlayFileName(name);
		entry.file = name.str();
		// The results of these two calls are dropped: what matters is that they return while the
		// stream is in the middle of a notice.
		m_stream->getFileIndex();
		m_stream->getMediaInfo(entry.file.c_str());
		// Locked after the getters have returned, so the log's mutex is not held while calling
		// into the stream and can't take part in a deadlock with it.
		std::lock_guard<std::mutex> lock(m_mutex);
		m_entries.push_back(entry);
	}

	CPlaylistStream* m_stream = nullptr;
	mutable std::mutex m_mutex;
	std::vector<NoticeEntry> m_entries;
};

// Common ground of the tests over fake helpers: a hand-moved clock, a captured log, the fake
// helper factory, and the two recorders attached to the stream. The stream is made by build(), not
// in SetUp(), so that a test can first choose its files or make an opening fail.
class PlaylistStreamTest : public ::testing::Test
{
protected:
	// The body runs before the members are destroyed. Closing an open file sends a notice and
	// detaches from its helper, so the recorders and the factory must still be alive here. A test
	// that made no stream, or gave it up, leaves a null pointer, which destroy() accepts.
	~PlaylistStreamTest() override { CPlaylistStream::destroy(m_stream); }

	void SetUp() override { ASSERT_TRUE(m_files.registered()); }

	void build(const std::vector<FileInfo>& infos = threeFiles())
	{
		// An arbitrary entry; the test of adjoining files looks for it in the first helper's
		// creation, which shows that the configuration is passed on.
		m_config["device"] = "test";
		m_stream = CPlaylistStream::create(infos.data(), static_cast<int>(infos.size()), m_config);
		// Watched before attached: from the next line on a notice may arrive, and the log reads
		// the stream in it. A test that builds twice must destroy the first stream itself, as the
		// pointer is simply overwritten.
		m_notices.watch(m_stream);
		ASSERT_TRUE(m_stream->attachNotice(m_notices.proc()));
		ASSERT_TRUE(m_stream->attach(m_frames.proc()));
	}

	/// Moves time on and lets the stream inspect, as a pass of its group does.
	void inspectAfter(uint64_t ms)
	{
		// The order matters: inspect() judges the position as it stands, so time has to move
		// first.
		m_clock.advance(ms);
		m_stream->inspect();
	}

	/// The play position in seconds from 10:00:00.
	long long second()
	{
		CTime t;
		EXPECT_TRUE(m_stream->getTime(t));
		// Both sides are made signed before the subtraction; a position before 10:00:00 would
		// otherwise wrap to a huge number.
		return static_cast<long long>(t.makeTime()) - static_cast<long long>(base());
	}

	// Finer than second(), for steps of 40 ms and for speeds. The unsigned difference is cast to
	// signed, so a position before 10:00:00 comes out negative.
	long long positionMs() { return static_cast<long long>(m_stream->clockPositionMsForTesting() - msAt(0)); }

	std::string openFile()
	{
		// Filled beforehand, so a getter that returned true without writing the name would show up
		// as "stale".
		Infra::flex_string name("stale");
		EXPECT_TRUE(m_stream->getPlayFileName(name));
		return name.str();
	}

	State state()
	{
		State s = stopped;
		EXPECT_TRUE(m_stream->getState(s));
		return s;
	}

	/// The last helper made, which must be the one of `name`.
	Component::TComPtr<CFakeFileStreamHelper> lastHelper(const std::string& name)
	{
		Component::TComPtr<CFakeFileStreamHelper> helper = m_files.lastHelper();
		// An expectation, not an assertion: on a mismatch the test is marked failed and goes on,
		// and the helper, perhaps null, is still returned.
		EXPECT_TRUE(helper && helper->fileName() == name) << (helper ? helper->fileName() : "no helper");
		return helper;
	}

	// Time stands still except for advance(), so positions can be compared to the millisecond.
	Infra::CManualClockForTesting m_clock;
	Infra::CLogCaptureForTesting m_log;
	CFakeFileStreamHelperFactory m_files;
	NoticeLog m_notices;
	CFrameRecorder m_frames;
	Json::Value m_config;
	CPlaylistStream* m_stream = nullptr;
};

TEST_F(PlaylistStreamTest, NewStreamOpensNothingAndStandsStill)
{
	build();
	EXPECT_EQ(state(), stopped);
	EXPECT_EQ(openFile(), "a.mkv") << "the first file is the current one";
	EXPECT_EQ(m_stream->getFileIndex(), 0);
	float speed = 0;
	EXPECT_TRUE(m_stream->getSpeed(speed));
	EXPECT_EQ(speed, 1.0f);
	m_clock.advance(5000);
	// No play has set the clock yet: 5 s pass, and the position is still 0 rather than 5000 or the
	// first file's start.
	EXPECT_EQ(m_stream->clockPositionMsForTesting(), 0u);
	m_stream->inspect();
	EXPECT_EQ(m_files.helperCount(), 0u);
	EXPECT_EQ(m_stream->getTimeTable().count(), 2u);
	EXPECT_EQ(m_stream->getMediaInfo("c.mkv").startTime, at(30));
	// Index 7 in a list of three, with false as the second argument, gives the last file. A wrap
	// would have given 7 % 3 = 1, which is b.mkv.
	EXPECT_EQ(m_stream->getMediaInfo(7, false).name, "c.mkv");
	// An unknown name is answered with an entry whose name is empty.
	EXPECT_EQ(m_stream->getMediaInfo("none").name, "");
	EXPECT_TRUE(m_stream->config(Json::Value()));
}

TEST_F(PlaylistStreamTest, BackToBackFilesSwitchOneSecondAfterTheEndSecond)
{
	build();
	ASSERT_TRUE(m_stream->play());
	// On a first opening no file has to be closed, so there is no stopped notice. The file is
	// announced while the state is still stopped, and the playing state follows.
	EXPECT_EQ(m_notices.entries(),
	          (std::vector<NoticeEntry>{{fileChanged, stopped, "a.mkv"}, {stateChanged, playing, "a.mkv"}}));
	EXPECT_EQ(m_files.log().calls().front().config, m_config) << "the stream's configuration goes to the helper";
	EXPECT_EQ(m_files.kinds(0), (Kinds{FakeFileCall::attach, FakeFileCall::play}));
	m_notices.clear();

	// 10000 + 999 ms is 10.999 s: the end second still belongs to the open file, though its end is
	// exclusive in the table. The last millisecond brings 11.000 s, and the switch happens there.
	inspectAfter(10000); // second 10: a's end second, still a's
	inspectAfter(999);
	EXPECT_EQ(m_files.helperCount(), 1u);
	EXPECT_TRUE(m_notices.entries().empty());

	inspectAfter(1); // second 11
	// The current file has already moved to b when the closing of a is announced, so the first of
	// the three entries names b.mkv with the state stopped.
	EXPECT_EQ(m_notices.entries(), (std::vector<NoticeEntry>{{stateChanged, stopped, "b.mkv"},
	                                                          {fileChanged, stopped, "b.mkv"},
	                                                          {stateChanged, playing, "b.mkv"}}));
	EXPECT_EQ(openFile(), "b.mkv");
	EXPECT_EQ(second(), 10) << "the clock starts again at b's start";
	EXPECT_EQ(m_files.kinds(0), (Kinds{FakeFileCall::attach, FakeFileCall::play, FakeFileCall::detach}));
	EXPECT_TRUE(m_files.log().callsOf(0).back().wait) << "a is detached with waiting";
	EXPECT_EQ(m_files.kinds(1), (Kinds{FakeFileCall::attach, FakeFileCall::play}));
	// Second 11 lies inside the merged range from 0 to 20, so this is a plain switch and the table
	// has nothing to correct.
	EXPECT_FALSE(m_log.contains(kNotInTable));

	// Only the open file's frames come through.
	m_files.helper(0)->deliver(makeVideoFrame(1));
	m_files.helper(1)->deliver(makeVideoFrame(2));
	// Waiting until the old helper has dealt with frame 1 makes the last check mean something:
	// without it the list could hold just frame 2 because frame 1 was still on its way.
	ASSERT_TRUE(m_files.helper(0)->waitForDelivered(1));
	ASSERT_TRUE(m_frames.waitFor(1));
	EXPECT_EQ(m_frames.sequences(), std::vector<int>{2});
}

// One row per way of leaving the table: into the gap or past an end of the list, forward and in
// reverse. Each position follows from the start file, the speed and the inspections.
struct JumpCase
{
	const char* name;
	float speed;
	const char* startFile;
	std::vector<uint64_t> inspections; ///< ms of time before each inspection
	const char* landsIn;
	int landsAt;                       ///< second of the clock afterwards
	Kinds newHelper;                   ///< calls on the helper of the file landed in
};

std::ostream& operator<<(std::ostream& out, const JumpCase& c)
{
	return out << c.name;
}

// The common fixture is a gtest Test already, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class PlaylistStreamJumpTest : public PlaylistStreamTest, public ::testing::WithParamInterface<JumpCase>
{
};

// Forward play jumps to the begin of the next range (the first after the
// last); reverse play to the end of the range before (the last before the
// first). A reverse jump lands on an end, which no file covers: the file
// opens one second later, from its end.
TEST_P(PlaylistStreamJumpTest, PositionOutsideTheTableJumps)
{
	const JumpCase& c = GetParam();
	build();
	ASSERT_TRUE(m_stream->setSpeed(c.speed));
	ASSERT_TRUE(m_stream->playFile(c.startFile));
	// Counted after the start file is open, so the one helper expected on top belongs to the jump.
	const size_t before = m_files.helperCount();
	for (uint64_t ms : c.inspections)
		inspectAfter(ms);

	// Exactly one jump: in the reverse rows the second inspection finds the position inside a
	// range again and just opens the file.
	EXPECT_EQ(m_log.count(kNotInTable), 1u);
	EXPECT_EQ(openFile(), c.landsIn);
	EXPECT_EQ(second(), c.landsAt);
	EXPECT_EQ(state(), playing);
	ASSERT_EQ(m_files.helperCount(), before + 1);
	lastHelper(c.landsIn);
	EXPECT_EQ(m_files.kinds(static_cast<int>(before)), c.newHelper);
	const std::vector<FakeFileCall> calls = m_files.log().callsOf(static_cast<int>(before));
	// The list of kinds fixes which calls were made and in what order; this loop checks the values
	// they carried.
	for (const FakeFileCall& call : calls) {
		if (call.kind == FakeFileCall::seekByTime) {
			EXPECT_EQ(call.time, at(c.landsAt));
		}
		if (call.kind == FakeFileCall::setSpeed) {
			EXPECT_EQ(call.speed, c.speed);
		}
	}
}

// Opening at a given time going forward: the helper is started first, then sought, then asked
// where it landed. A jump does this even to a file's first second, unlike the plain switch between
// adjoining files, which makes no seek.
const Kinds kSeekedOpen = {FakeFileCall::attach, FakeFileCall::play, FakeFileCall::seekByTime, FakeFileCall::getTime};
// In reverse the speed and the end position are set before the helper is attached and started, so
// it begins to play with both in place.
const Kinds kReverseOpen = {FakeFileCall::setSpeed, FakeFileCall::seekByTime, FakeFileCall::attach, FakeFileCall::play};

// GapForward: b starts at 10, 11 s later it is 21, in the gap, so c opens at 30. WrapForward: 30 +
// 11 = 41, past the last range, so a opens at 0. GapBackward: c runs down from 40 to 29, the clock
// jumps to 20, and a second later 19 lies in b, which opens from 20. WrapBackward: 10 - 11 is one
// second before the first range, so the clock jumps to 40 and c opens at 39, again from its end.
INSTANTIATE_TEST_SUITE_P(Table, PlaylistStreamJumpTest,
                         ::testing::Values(JumpCase{"GapForward", 1.0f, "b.mkv", {11000}, "c.mkv", 30, kSeekedOpen},
                                           JumpCase{"WrapForward", 1.0f, "c.mkv", {11000}, "a.mkv", 0, kSeekedOpen},
                                           JumpCase{"GapBackward", -1.0f, "c.mkv", {11000, 1000}, "b.mkv", 20,
                                                    kReverseOpen},
                                           JumpCase{"WrapBackward", -1.0f, "a.mkv", {11000, 1000}, "c.mkv", 40,
                                                    kReverseOpen}),
                         [](const ::testing::TestParamInfo<JumpCase>& info) { return std::string(info.param.name); });

TEST_F(PlaylistStreamTest, TableSetFromOutsideDecidesWhatIsPlayed)
{
	build();
	// At second 6 a.mkv still has content, but the given table ends its first range at 5. The jump
	// to 15 lands in the middle of b.mkv, so the ranges need not match the files' bounds.
	TimeTable table;
	table.insert(TimeTable::Range(base() + 0, base() + 5));
	table.insert(TimeTable::Range(base() + 15, base() + 18));
	m_stream->setTimeTable(table);
	EXPECT_EQ(m_stream->getTimeTable().count(), 2u) << "getTimeTable gives the playlist's own table";
	ASSERT_TRUE(m_stream->play());
	inspectAfter(6000);
	EXPECT_EQ(m_log.count(kNotInTable), 1u);
	EXPECT_EQ(openFile(), "b.mkv");
	EXPECT_EQ(second(), 15);
}

// One step on a paused stream and the distance the clock must move for it.
struct StepCase
{
	float speed;
	int count;
	bool longStep;
	long long deltaMs;
};

std::ostream& operator<<(std::ostream& out, const StepCase& c)
{
	return out << "speed " << c.speed << " count " << c.count << (c.longStep ? " long" : "");
}

class PlaylistStreamStepTest : public PlaylistStreamTest, public ::testing::WithParamInterface<StepCase>
{
};

TEST_P(PlaylistStreamStepTest, StepsOnlyWhilePaused)
{
	const StepCase& c = GetParam();
	build();
	ASSERT_TRUE(m_stream->setSpeed(c.speed));
	ASSERT_TRUE(m_stream->playFile("b.mkv")); // from 10 forward, from 20 in reverse
	const long long start = positionMs();
	// The refusal comes before anything moves: the next line finds the position where it was.
	EXPECT_FALSE(m_stream->stepFrame(c.count, c.longStep)) << "the clock runs";
	EXPECT_EQ(positionMs(), start);

	ASSERT_TRUE(m_stream->pause());
	ASSERT_EQ(state(), paused);
	EXPECT_TRUE(m_stream->stepFrame(c.count, c.longStep));
	EXPECT_EQ(positionMs(), start + c.deltaMs);
	m_clock.advance(5000);
	EXPECT_EQ(positionMs(), start + c.deltaMs) << "the clock stays paused";

	// The helper receives the count and the long flag as given; working out the distance concerns
	// the stream's own clock.
	const FakeFileCall step = m_files.log().callsOf(0).back();
	EXPECT_EQ(step.kind, FakeFileCall::stepFrame);
	EXPECT_EQ(step.count, c.count);
	EXPECT_EQ(step.longStep, c.longStep);
	EXPECT_EQ(m_files.helperCount(), 1u);
}

// Forward, a short step is 40 ms per count and a long one 2000 ms: 3 long steps make 6000, and -2
// short ones -80. At half speed a long step is still 2000, so the speed does not scale it. In
// reverse short and long alike move 2000 ms back per count. The -2 row ends at 9.920 s, just
// before b's start, and b stays open.
INSTANTIATE_TEST_SUITE_P(Table, PlaylistStreamStepTest,
                         ::testing::Values(StepCase{1.0f, 1, false, 40}, StepCase{1.0f, 3, true, 6000},
                                           StepCase{1.0f, -2, false, -80}, StepCase{0.5f, 1, true, 2000},
                                           StepCase{-1.0f, 1, false, -2000}, StepCase{-1.0f, 2, true, -4000}));

TEST_F(PlaylistStreamTest, StepWithoutAnOpenFileMovesOnlyTheClock)
{
	build();
	EXPECT_TRUE(m_stream->playTime(at(12)));
	// The stop leaves the clock standing, which is what a step requires; a stopped stream can
	// therefore be stepped as well as a paused one.
	ASSERT_TRUE(m_stream->stop());
	const unsigned long long stoppedAt = m_stream->clockPositionMsForTesting();
	EXPECT_TRUE(m_stream->stepFrame(2, true));
	EXPECT_EQ(m_stream->clockPositionMsForTesting(), stoppedAt + 4000);
	EXPECT_EQ(m_files.log().count(FakeFileCall::stepFrame), 0u);
	EXPECT_EQ(state(), stopped);
}

TEST_F(PlaylistStreamTest, ReverseStepNeverTakesTheClockBelowZero)
{
	// With no files the clock stays at 0, so a reverse step of 3 * 2000 ms would go below zero at
	// once.
	build({});
	ASSERT_TRUE(m_stream->setSpeed(-1.0f));
	EXPECT_TRUE(m_stream->stepFrame(3, false));
	EXPECT_EQ(m_stream->clockPositionMsForTesting(), 0u) << "not wrapped to a huge time";
	// Reduced to 32 bits, INT_MAX * 2000 leaves -2000. The check covers the return value, not the
	// position.
	EXPECT_TRUE(m_stream->stepFrame(INT_MAX, true)) << "a huge count wraps in 32 bits, harmlessly";
}

// Steps on a paused stream that reach the edge of the open file, and where the stream must stand
// afterwards.
struct StepPastCase
{
	const char* name;
	float speed;
	const char* startFile;
	// Count and long flag of each call of stepFrame().
	std::vector<std::pair<int, bool>> steps;
	const char* landsIn;
	int landsAt;
	Kinds newHelper;
};

std::ostream& operator<<(std::ostream& out, const StepPastCase& c)
{
	return out << c.name;
}

class PlaylistStreamStepPastTest : public PlaylistStreamTest, public ::testing::WithParamInterface<StepPastCase>
{
};

TEST_P(PlaylistStreamStepPastTest, SteppingPastTheFileOpensTheNeighbourPaused)
{
	const StepPastCase& c = GetParam();
	build();
	ASSERT_TRUE(m_stream->setSpeed(c.speed));
	ASSERT_TRUE(m_stream->playFile(c.startFile));
	ASSERT_TRUE(m_stream->pause());
	m_notices.clear();
	for (const auto& step : c.steps)
		ASSERT_TRUE(m_stream->stepFrame(step.first, step.second));

	EXPECT_EQ(openFile(), c.landsIn);
	EXPECT_EQ(state(), paused);
	// The neighbour is opened as in normal play and then paused, so a receiver sees it playing for
	// a moment. The current file has changed before the first of these notices.
	EXPECT_EQ(m_notices.entries(), (std::vector<NoticeEntry>{{stateChanged, stopped, c.landsIn},
	                                                          {fileChanged, stopped, c.landsIn},
	                                                          {stateChanged, playing, c.landsIn},
	                                                          {stateChanged, paused, c.landsIn}}));
	ASSERT_EQ(m_files.helperCount(), 2u);
	lastHelper(c.landsIn);
	EXPECT_EQ(m_files.kinds(1), c.newHelper);
	// Three more seconds pass without effect: the pause has reached the clock and not just the new
	// helper.
	m_clock.advance(3000);
	EXPECT_EQ(second(), c.landsAt) << "paused at the neighbour's edge";
}

// Forward: a starts at 0, 3 long steps lead to 6 s and 2 more to 10 s, a's end, where b opens.
// Reverse: b starts at 20, 2 steps lead to 16 s and 3 more to 10 s; reaching b's first second is
// enough to open a from its end.
INSTANTIATE_TEST_SUITE_P(
        Table, PlaylistStreamStepPastTest,
        ::testing::Values(StepPastCase{"Forward", 1.0f, "a.mkv", {{3, true}, {2, true}}, "b.mkv", 10,
                                       {FakeFileCall::attach, FakeFileCall::play, FakeFileCall::pause}},
                          StepPastCase{"Reverse", -1.0f, "b.mkv", {{2, false}, {3, false}}, "a.mkv", 10,
                                       {FakeFileCall::setSpeed, FakeFileCall::seekByTime, FakeFileCall::attach,
                                        FakeFileCall::play, FakeFileCall::pause}}),
        [](const ::testing::TestParamInfo<StepPastCase>& info) { return std::string(info.param.name); });

struct OpenCase
{
	const char* name;
	float speed;
	Kinds calls;
	long long startMs;     ///< clock position at the opening
	long long afterSecond; ///< position one second of wall time later
};

std::ostream& operator<<(std::ostream& out, const OpenCase& c)
{
	return out << c.name;
}

class PlaylistStreamOpenTest : public PlaylistStreamTest, public ::testing::WithParamInterface<OpenCase>
{
};

// A speed set before the first play reaches the new helper, before it is
// attached; reverse play starts at the file's end and seeks the helper there.
TEST_P(PlaylistStreamOpenTest, SpeedSetBeforePlayReachesTheNewHelper)
{
	const OpenCase& c = GetParam();
	build();
	ASSERT_TRUE(m_stream->setSpeed(c.speed));
	// No helper exists yet to take the speed, so the stream has to keep it until the opening.
	EXPECT_EQ(m_files.helperCount(), 0u);
	ASSERT_TRUE(m_stream->play());
	EXPECT_EQ(m_files.kinds(0), c.calls);
	EXPECT_EQ(positionMs(), c.startMs);
	for (const FakeFileCall& call : m_files.log().callsOf(0)) {
		if (call.kind == FakeFileCall::setSpeed) {
			EXPECT_EQ(call.speed, c.speed);
		}
		if (call.kind == FakeFileCall::seekByTime) {
			EXPECT_EQ(call.time, at(10)) << "a's end second";
		}
	}
	m_clock.advance(1000);
	EXPECT_EQ(positionMs(), c.afterSecond);
}

// After one second of wall time the clock has moved by 1000 ms times the speed: 500 at half speed,
// and 10000 - 2000 = 8000 at -2. The normal speed is not sent to the helper at all, hence the
// shorter list in the first row.
INSTANTIATE_TEST_SUITE_P(
        Table, PlaylistStreamOpenTest,
        ::testing::Values(OpenCase{"NormalSpeed", 1.0f, {FakeFileCall::attach, FakeFileCall::play}, 0, 1000},
                          OpenCase{"Slow", 0.5f, {FakeFileCall::setSpeed, FakeFileCall::attach, FakeFileCall::play}, 0,
                                   500},
                          OpenCase{"FastReverse",
                                   -2.0f,
                                   {FakeFileCall::setSpeed, FakeFileCall::seekByTime, FakeFileCall::attach,
                                    FakeFileCall::play},
                                   10000,
                                   8000}),
        [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

TEST_F(PlaylistStreamTest, SetSpeedReachesTheOpenHelperAndKeepsThePosition)
{
	build();
	ASSERT_TRUE(m_stream->play());
	m_clock.advance(2000);
	ASSERT_TRUE(m_stream->setSpeed(3.0f));
	EXPECT_EQ(m_files.log().callsOf(0).back().speed, 3.0f);
	m_clock.advance(1000);
	// 2 s at speed 1 and 1 s at speed 3 make 5000 ms. The new speed counts from the moment it is
	// set; applied to the whole time it would give 9000.
	EXPECT_EQ(positionMs(), 5000);
}

TEST_F(PlaylistStreamTest, PlayOnTheOpenFileResumesOnlyWhenPaused)
{
	build();
	ASSERT_TRUE(m_stream->play());
	// A file that is open and playing makes play() fail with a log line. The same line is written
	// when a paused file resumes, so the return value tells the two apart, not the log.
	EXPECT_FALSE(m_stream->play());
	EXPECT_EQ(m_log.count(kAlreadyOpen), 1u);
	ASSERT_TRUE(m_stream->pause());
	m_clock.advance(4000);
	m_notices.clear();
	EXPECT_TRUE(m_stream->play());
	EXPECT_EQ(m_log.count(kAlreadyOpen), 2u);
	EXPECT_EQ(state(), playing);
	EXPECT_EQ(m_notices.entries(), (std::vector<NoticeEntry>{{stateChanged, playing, "a.mkv"}}));
	m_clock.advance(1000);
	EXPECT_EQ(positionMs(), 1000) << "time spent paused is not counted";
	EXPECT_EQ(m_files.helperCount(), 1u);
	// Resuming goes to the same helper as a second play call, with no new attach and no second
	// helper.
	EXPECT_EQ(m_files.kinds(0), (Kinds{FakeFileCall::attach, FakeFileCall::play, FakeFileCall::pause,
	                                   FakeFileCall::play}));
}

TEST_F(PlaylistStreamTest, RefusedPauseLeavesTheStatePlayingButTheClockPaused)
{
	build();
	EXPECT_FALSE(m_stream->pause()) << "no file open";
	ASSERT_TRUE(m_stream->play());
	// The settings are given to the helper that is already open, so play() has to come first.
	Testing::FakeFileSettings refuse;
	refuse.pauseResult = false;
	m_files.lastHelper()->setSettings(refuse);
	EXPECT_FALSE(m_stream->pause());
	EXPECT_EQ(state(), playing);
	m_clock.advance(3000);
	EXPECT_EQ(positionMs(), 0);
}

TEST_F(PlaylistStreamTest, PlayTimeOutsideEveryFileStillPlaysAndThenJumps)
{
	build();
	// Second 25 lies in the gap between b and c. No file is opened and the first one stays
	// current, yet the call succeeds: the clock runs from 25, and the next inspection, at 26,
	// makes the jump to 30.
	EXPECT_TRUE(m_stream->playTime(at(25)));
	EXPECT_EQ(m_files.helperCount(), 0u);
	EXPECT_EQ(state(), playing);
	EXPECT_EQ(second(), 25);
	EXPECT_EQ(m_notices.entries(), (std::vector<NoticeEntry>{{stateChanged, playing, "a.mkv"}}));

	inspectAfter(1000);
	EXPECT_EQ(m_log.count(kNotInTable), 1u);
	EXPECT_EQ(openFile(), "c.mkv");
	EXPECT_EQ(second(), 30);
}

TEST_F(PlaylistStreamTest, PlayTimeOpensTheCoveringFileAtTheSeekedTime)
{
	build();
	ASSERT_TRUE(m_stream->play());
	EXPECT_TRUE(m_stream->playTime(at(15)));
	EXPECT_EQ(openFile(), "b.mkv");
	// Second 15 is in the middle of b, so the new helper is sought there after its start; a plain
	// opening would have begun at 10.
	EXPECT_EQ(m_files.kinds(1), kSeekedOpen);
	EXPECT_EQ(second(), 15);
	// Within the open file the helper only seeks; where it lands is the position.
	EXPECT_TRUE(m_stream->playTime(at(17)));
	EXPECT_EQ(m_files.helperCount(), 2u);
	EXPECT_EQ(second(), 17);
	EXPECT_EQ(state(), playing);
}

// A file's end second belongs to no file (its end is exclusive), so a start
// there opens nothing at once; in reverse the next second is the file's own,
// and the file opens then, from its end. Forward, the position goes on
// outside the file and the table moves it on.
TEST_F(PlaylistStreamTest, ReverseStartAtAFilesEndSecondOpensThatFile)
{
	struct Case
	{
		std::vector<FileInfo> files;
		uint64_t start;
		const char* file;
	};
	const Case cases[] = {
	        {{file("a.mkv", 0, 10)}, 10, "a.mkv"},
	        {{file("a.mkv", 0, 10), file("b.mkv", 20, 30)}, 10, "a.mkv"},
	        {{file("a.mkv", 0, 10), file("b.mkv", 20, 30)}, 30, "b.mkv"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(std::string(c.file) + " from " + std::to_string(c.start));
		// Destroyed before build() points the notice log at the next stream: closing the open file
		// sends a last notice, in which the log reads the stream it still watches.
		CPlaylistStream::destroy(m_stream);
		m_stream = nullptr;
		// The factory keeps the helpers of earlier rows, so the counts and indices of this row are
		// taken relative to here.
		const size_t before = m_files.helperCount();
		build(c.files);
		ASSERT_TRUE(m_stream->setSpeed(-1.0f));
		EXPECT_TRUE(m_stream->playTime(at(c.start)));
		// The start second is the exclusive end of the range, so nothing covers it yet.
		EXPECT_EQ(m_files.helperCount(), before);
		inspectAfter(1000);
		ASSERT_EQ(m_files.helperCount(), before + 1) << "opened one second on";
		lastHelper(c.file);
		EXPECT_EQ(m_files.kinds(static_cast<int>(before)), kReverseOpen);
		EXPECT_EQ(state(), playing);
		// At the inspection the clock had run down one second, for example from 10 to 9, which
		// lies in a. The opening puts it back to the file's end, so that last second is played and
		// not skipped.
		EXPECT_EQ(second(), static_cast<long long>(c.start)) << "from the file's end";
		// The clock now reaches the same second again, this time with the file open; a second
		// opening here would start an endless loop of openings.
		inspectAfter(1000);
		EXPECT_EQ(m_files.helperCount(), before + 1) << "and it stays open";
	}
}

TEST_F(PlaylistStreamTest, FileThatCannotBeOpenedLeavesTheClockRunning)
{
	// Set before play(), because the failure happens when the helper is created.
	m_files.setCreateFails("a.mkv", true);
	build();
	EXPECT_FALSE(m_stream->play());
	EXPECT_TRUE(m_notices.entries().empty());
	EXPECT_EQ(state(), stopped);
	EXPECT_EQ(openFile(), "a.mkv");
	m_clock.advance(3000);
	EXPECT_EQ(second(), 3) << "the clock runs on from the file's start";

	// With a file open, a failed opening closes it: stopped, one notice.
	ASSERT_TRUE(m_stream->playFile("b.mkv"));
	m_files.setCreateFails("c.mkv", true);
	m_notices.clear();
	// The result says whether the name is in the list, not whether the file opened. The state
	// shows the failure: b has been closed and nothing took its place.
	EXPECT_TRUE(m_stream->playFile("c.mkv")) << "found; play()'s own result is not passed on";
	EXPECT_EQ(m_notices.entries(), (std::vector<NoticeEntry>{{stateChanged, stopped, "c.mkv"}}));
	EXPECT_EQ(m_files.kinds(0), (Kinds{FakeFileCall::attach, FakeFileCall::play, FakeFileCall::detach}));
	m_clock.advance(2000);
	// c starts at 30 and 2 s have passed: the clock took the new file's start although its opening
	// failed.
	EXPECT_EQ(second(), 32);
}

TEST_F(PlaylistStreamTest, StopClosesTheFileAndKeepsTheCursor)
{
	build();
	ASSERT_TRUE(m_stream->playFile("b.mkv"));
	m_notices.clear();
	EXPECT_TRUE(m_stream->stop());
	EXPECT_EQ(m_notices.entries(), (std::vector<NoticeEntry>{{stateChanged, stopped, "b.mkv"}}));
	EXPECT_TRUE(m_files.log().callsOf(0).back().wait);
	EXPECT_EQ(m_files.helper(0)->refCount(), 2) << "held only by the fake factory and this expression";
	// Index 1 is b.mkv: closing the file does not move the cursor, which is why the play() further
	// down can open the same file again.
	EXPECT_EQ(m_stream->getFileIndex(), 1);
	EXPECT_TRUE(m_stream->stop()) << "a second stop sends nothing";
	EXPECT_EQ(m_notices.entries().size(), 1u);
	inspectAfter(5000);
	EXPECT_EQ(m_files.helperCount(), 1u) << "a stopped stream does not inspect";
	EXPECT_TRUE(m_stream->play()) << "play reopens the file";
	EXPECT_EQ(m_files.helperCount(), 2u);
}

TEST_F(PlaylistStreamTest, NextAndPreviousWrapAround)
{
	build();
	// From index 0 the previous file is the last one, and from the last the next is the first.
	EXPECT_TRUE(m_stream->playPrevFile());
	EXPECT_EQ(openFile(), "c.mkv");
	EXPECT_TRUE(m_stream->playNextFile());
	EXPECT_EQ(openFile(), "a.mkv");
	EXPECT_FALSE(m_stream->playFile("missing.mkv"));
	EXPECT_FALSE(m_stream->playFile(nullptr));
	// Neither an unknown name nor a null one moves the cursor away from a.mkv.
	EXPECT_EQ(m_stream->getFileIndex(), 0);
}

// Sends one command of each kind and checks its effect right away, then counts the trace lines.
// The commands build on one another, so their order matters: the step needs the pause before it,
// and the later ones replace the open file.
TEST_F(PlaylistStreamTest, EveryCommandKindDispatchesWithItsOwnTraceLine)
{
	build();
	m_stream->action(Command::setSpeedTo(2.0f, m_stream));
	float speed = 0;
	m_stream->getSpeed(speed);
	EXPECT_EQ(speed, 2.0f);
	m_stream->action(Command::make(Command::cmdPlay, m_stream));
	EXPECT_EQ(openFile(), "a.mkv");
	m_stream->action(Command::make(Command::cmdPause, m_stream));
	EXPECT_EQ(state(), paused);
	m_stream->action(Command::stepFrame(3, true, m_stream));
	// 3 long steps of 2000 ms; the speed of 2 set above plays no part, and no time has passed on
	// the clock.
	EXPECT_EQ(positionMs(), 6000);
	m_stream->action(Command::playTime(base() + 15, m_stream));
	EXPECT_EQ(openFile(), "b.mkv");
	EXPECT_EQ(second(), 15);
	{
		// The command keeps its own copy of the name.
		std::string name = "c.mkv";
		Command cmd = Command::playFile(name.c_str(), base() + 30, m_stream);
		name = "overwritten, and longer than any small-string buffer";
		// The copy has to own its name as well: the string it came from is overwritten and the
		// command it was copied from is cleared before the copy is used.
		const Command copy = cmd;
		cmd = Command();
		m_stream->action(copy);
	}
	EXPECT_EQ(openFile(), "c.mkv");
	Command fileTime = Command::playFile("c.mkv", base() + 5, m_stream);
	// With this type the time decides and not the name: the command still says c.mkv, but second 5
	// lies in a.mkv.
	fileTime.type = Command::cmdPlayFileTime; // how the group hands it to the other members
	m_stream->action(fileTime);
	EXPECT_EQ(openFile(), "a.mkv");
	EXPECT_EQ(second(), 5);
	m_stream->action(Command::make(Command::cmdStop, m_stream));
	EXPECT_EQ(state(), stopped);

	std::set<int> lines;
	size_t traces = 0;
	for (const Infra::LogLine& line : m_log.lines()) {
		// Other log lines, such as those about the time table, are mixed in; the ones that start
		// with the prefix are counted.
		if (line.text.compare(0, std::string(kTracePrefix).size(), kTracePrefix) != 0)
			continue;
		EXPECT_EQ(line.level, Infra::logLevelDebug);
		EXPECT_EQ(line.text.back(), '\n');
		// atoi stops at the first character that is not a digit, so just the line number is kept.
		// The set drops repeats, so 8 entries mean that no two commands share a trace line.
		lines.insert(std::atoi(line.text.c_str() + std::string(kTracePrefix).size()));
		++traces;
	}
	EXPECT_EQ(traces, 8u);
	EXPECT_EQ(lines.size(), 8u) << "one line number per command kind";
}

TEST_F(PlaylistStreamTest, CommandsOfUnknownTypeDoNothing)
{
	build();
	const int32_t types[] = {8, 9, 100, -1, INT_MIN, INT_MAX};
	for (int32_t type : types) {
		// The command carries a name that exists, a time inside b and a speed, so a type wrongly
		// taken for a known one would have something to act on and would show below.
		Command cmd = Command::playFile("b.mkv", base() + 15, m_stream);
		cmd.type = type;
		cmd.speed = -3.0f;
		m_stream->action(cmd);
	}
	EXPECT_EQ(m_files.helperCount(), 0u);
	EXPECT_EQ(state(), stopped);
	EXPECT_TRUE(m_notices.entries().empty());
	EXPECT_EQ(m_stream->clockPositionMsForTesting(), 0u);
	// An unknown type leaves no trace line either, so a trace stands for a command that was
	// carried out.
	EXPECT_FALSE(m_log.contains("tracepoint"));

	// A play-file command without a name does nothing either.
	m_stream->action(Command::make(Command::cmdPlayFile, m_stream));
	m_stream->action(Command::playFile(nullptr, 0, m_stream));
	EXPECT_EQ(m_files.helperCount(), 0u);
}

// Attaching a receiver a second time succeeds but adds no second entry: one detach removes it, and
// the next one fails. An empty receiver is refused.
TEST_F(PlaylistStreamTest, ReceiversAttachOnce)
{
	build();
	EXPECT_TRUE(m_stream->attach(m_frames.proc())) << "attached already";
	EXPECT_TRUE(m_stream->attachNotice(m_notices.proc()));
	EXPECT_FALSE(m_stream->attach(CPlaylistStream::FrameProc()));
	EXPECT_TRUE(m_stream->detach(m_frames.proc(), true));
	EXPECT_FALSE(m_stream->detach(m_frames.proc(), true)) << "not attached any more";
	EXPECT_TRUE(m_stream->detachNotice(m_notices.proc(), false));
	EXPECT_FALSE(m_stream->detachNotice(m_notices.proc(), false));
}

TEST_F(PlaylistStreamTest, DestructionClosesTheFileAndStillAnswersItsReceivers)
{
	build();
	ASSERT_TRUE(m_stream->playFile("b.mkv"));
	m_notices.clear();
	CPlaylistStream::destroy(m_stream);
	// Cleared, or the fixture's destructor would destroy the stream a second time.
	m_stream = nullptr;
	// The receiver read the getters, the playlist's among them, inside this notice.
	EXPECT_EQ(m_notices.entries(), (std::vector<NoticeEntry>{{stateChanged, stopped, "b.mkv"}}));
	EXPECT_TRUE(m_files.log().callsOf(0).back().wait);
	EXPECT_EQ(m_files.helper(0)->refCount(), 2) << "held only by the fake factory and this expression";
	CPlaylistStream::destroy(nullptr);
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
	// Measured on the real steady clock, since the manual one stands still while other threads
	// work. The condition is tested before the deadline, so one that already holds succeeds
	// whatever the bound.
	const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	while (!done()) {
		if (std::chrono::steady_clock::now() > end)
			return false;
		std::this_thread::yield();
	}
	return true;
}

/// Runs each call on a thread of its own, all at once. False when one has not
/// returned within the bound: the threads are then left behind, so a
/// deadlock fails the test instead of stopping the suite.
bool returnsInTime(const std::vector<std::function<void()>>& calls)
{
	std::vector<std::future<void>> returned;
	std::vector<std::thread> workers;
	for (const std::function<void()>& call : calls) {
		// A future taken from a packaged_task doesn't wait for its thread when it is destroyed, as
		// one from std::async would. This is what allows a hung call to be left behind.
		std::packaged_task<void()> task(call);
		returned.push_back(task.get_future());
		workers.emplace_back(std::move(task));
	}
	// One deadline for the whole set of calls, so the wait is about 10 s at worst and not 10 s per
	// call.
	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	bool all = true;
	for (std::future<void>& r : returned)
		all = all && r.wait_until(end) == std::future_status::ready;
	// A thread still joinable when its object is destroyed ends the process, so each one is either
	// joined or detached. Joining is quick here, because the calls have returned by then.
	for (std::thread& worker : workers) {
		if (all)
			worker.join();
		else
			worker.detach();
	}
	return all;
}

typedef std::function<void(CPlaylistStream&)> StreamCalls;

/// On the first noticeStateChanged that finds the stream stopped, runs its
/// commands on the stream from inside the notice, as a client that restarts
/// a stopped stream would.
class CommandingReceiver
{
public:
	// The stream is not owned and must outlive the receiver's use of it; the receiver in turn must
	// be detached, or the stream destroyed, before it goes out of scope.
	CommandingReceiver(CPlaylistStream* stream, StreamCalls commands)
	        : m_stream(stream), m_commands(std::move(commands))
	{
	}
	CPlaylistStream::NoticeProc proc() const
	{
		return CPlaylistStream::NoticeProc(&CommandingReceiver::receive, this);
	}

	// Set after the commands have returned, so true means that they ran to their end and not
	// merely that they began.
	std::atomic<bool> ran{false};

private:
	void receive(Notice notice)
	{
		// Starts as playing, so a getter that wrote nothing could not set the commands off.
		State s = playing;
		m_stream->getState(s);
		// The exchange stands last, so only a notice that passes the first two tests uses up the
		// one shot. It also disarms the receiver before the commands run: they send notices of
		// their own, which come back in here and must not start the commands again.
		if (notice != stateChanged || s != stopped || !m_armed.exchange(false))
			return;
		m_commands(*m_stream);
		ran = true;
	}

	CPlaylistStream* const m_stream;
	const StreamCalls m_commands;
	std::atomic<bool> m_armed{true};
};

// A closing, the commands given from inside its notice, and the state, file and helpers that must
// be left at the end.
struct NestedCase
{
	const char* name;
	StreamCalls closing; ///< closes b.mkv, the open file
	StreamCalls inside;  ///< from inside the notice of that closing
	State endState;
	const char* endFile;
	size_t helpers;
	int openHelper; ///< the one helper still delivering to the stream; -1: none
};

std::ostream& operator<<(std::ostream& out, const NestedCase& c)
{
	return out << c.name;
}

class PlaylistStreamNestedTest : public PlaylistStreamTest, public ::testing::WithParamInterface<NestedCase>
{
};

// The file being closed belongs to the caller further up the receiver's own
// stack: a command from inside the notice must not wait for it.
TEST_P(PlaylistStreamNestedTest, NoticeReceiverMayCommandTheStreamDuringAClosing)
{
	const NestedCase& c = GetParam();
	build();
	ASSERT_TRUE(m_stream->playFile("b.mkv"));
	// Attached after b is open, so the closing below is the first change it can see.
	CommandingReceiver receiver(m_stream, c.inside);
	ASSERT_TRUE(m_stream->attachNotice(receiver.proc()));

	CPlaylistStream* const stream = m_stream;
	// The closing runs on another thread, so a command that waits for its own caller is seen as a
	// call that doesn't return in time.
	const bool returned = returnsInTime({[&] { c.closing(*stream); }});
	if (!returned)
		m_stream = nullptr; // left to its hung thread
	ASSERT_TRUE(returned) << "a command from inside the notice waited for its own caller";
	EXPECT_TRUE(receiver.ran.load());
	EXPECT_EQ(state(), c.endState);
	EXPECT_EQ(openFile(), c.endFile);
	ASSERT_EQ(m_files.helperCount(), c.helpers);
	// Equal to the receiver that the stream attaches to its helpers, so hasReceiver() can tell
	// which helpers still deliver to it.
	const CPlaylistStream::FrameProc streamProc(&CPlaylistStream::handleStreamFrame, m_stream);
	for (size_t i = 0; i < c.helpers; ++i) {
		if (static_cast<int>(i) == c.openHelper) {
			EXPECT_TRUE(m_files.helper(i)->hasReceiver(streamProc)) << "helper " << i;
			continue;
		}
		EXPECT_FALSE(m_files.helper(i)->hasReceiver(streamProc)) << "helper " << i;
		const FakeFileCall last = m_files.log().callsOf(static_cast<int>(i)).back();
		EXPECT_TRUE(last.kind == FakeFileCall::detach && last.wait) << "helper " << i << " closed with waiting";
	}
	// The receiver is a local object, while the fixture destroys the stream after this function
	// has ended; that closing must not call a receiver that is gone.
	EXPECT_TRUE(m_stream->detachNotice(receiver.proc(), true));
}

// Helper 0 is b.mkv, opened by the test itself. In the first row the play inside the notice opens
// helper 1, which outlives the outer stop. In the second the receiver closes helper 1 again, so
// none is left. In the third helper 1 is the receiver's c.mkv and helper 2 the one the outer
// switch opens in its place.
INSTANTIATE_TEST_SUITE_P(
        Table, PlaylistStreamNestedTest,
        ::testing::Values(NestedCase{"StopThenPlay",
                                     [](CPlaylistStream& s) { EXPECT_TRUE(s.stop()); },
                                     [](CPlaylistStream& s) {
	                                     EXPECT_TRUE(s.stop());
	                                     EXPECT_TRUE(s.play());
                                     },
                                     playing, "b.mkv", 2, 1},
                          NestedCase{"StopPlayStop",
                                     [](CPlaylistStream& s) { EXPECT_TRUE(s.stop()); },
                                     [](CPlaylistStream& s) {
	                                     EXPECT_TRUE(s.stop());
	                                     EXPECT_TRUE(s.play());
	                                     EXPECT_TRUE(s.stop());
                                     },
                                     stopped, "b.mkv", 2, -1},
                          // The receiver opens c itself; the switch to c then replaces that.
                          NestedCase{"NextFileStopThenPlay",
                                     [](CPlaylistStream& s) { EXPECT_TRUE(s.playNextFile()); },
                                     [](CPlaylistStream& s) {
	                                     EXPECT_TRUE(s.stop());
	                                     EXPECT_TRUE(s.play());
                                     },
                                     playing, "c.mkv", 3, 2}),
        [](const ::testing::TestParamInfo<NestedCase>& info) { return std::string(info.param.name); });

TEST_F(PlaylistStreamTest, NoticeReceiverMayStopTheStreamDuringItsDestruction)
{
	build();
	ASSERT_TRUE(m_stream->playFile("b.mkv"));
	CommandingReceiver receiver(m_stream, [](CPlaylistStream& s) { EXPECT_TRUE(s.stop()); });
	ASSERT_TRUE(m_stream->attachNotice(receiver.proc()));
	CPlaylistStream* const stream = m_stream;
	// Given up before the call: the stream is destroyed on the other thread, or left to it if it
	// hangs, and the fixture must not touch it again in either case.
	m_stream = nullptr;
	ASSERT_TRUE(returnsInTime({[stream] { CPlaylistStream::destroy(stream); }}));
	EXPECT_TRUE(receiver.ran.load());
	const FakeFileCall last = m_files.log().callsOf(0).back();
	EXPECT_TRUE(last.kind == FakeFileCall::detach && last.wait);
}

// Two streams close at once on two threads, and the receiver of each stops
// the other from inside the notice: each closing then has a receiver waiting
// on the other thread, and neither wait may be for the other's closing.
TEST_F(PlaylistStreamTest, ReceiversOfTwoClosingStreamsMayStopEachOther)
{
	build();
	const std::vector<FileInfo> infos = threeFiles();
	// Made by hand next to the fixture's stream, from the same factory. The order of the two
	// play() calls below gives helper 0 to m_stream and helper 1 to this one.
	CPlaylistStream* other = CPlaylistStream::create(infos.data(), static_cast<int>(infos.size()), m_config);
	ASSERT_TRUE(m_stream->play());
	ASSERT_TRUE(other->play());
	std::atomic<int> inside{0};
	const auto meetThenStop = [&inside](CPlaylistStream& target) {
		// A meeting point: neither receiver goes on until both closings are inside their notice.
		// Without it one stream could finish before the other began, and the crossed waits would
		// not arise.
		++inside;
		EXPECT_TRUE(waitUntil([&] { return inside.load() == 2; })) << "both closings reach their notice";
		EXPECT_TRUE(target.stop());
	};
	CommandingReceiver first(m_stream, [&](CPlaylistStream&) { meetThenStop(*other); });
	CommandingReceiver second(other, [&](CPlaylistStream&) { meetThenStop(*m_stream); });
	ASSERT_TRUE(m_stream->attachNotice(first.proc()));
	ASSERT_TRUE(other->attachNotice(second.proc()));

	CPlaylistStream* const stream = m_stream;
	const bool returned = returnsInTime({[stream] { stream->stop(); }, [other] { other->stop(); }});
	if (!returned)
		m_stream = nullptr; // both are left to their hung threads
	ASSERT_TRUE(returned) << "each stop waited for the other";
	EXPECT_TRUE(first.ran.load());
	EXPECT_TRUE(second.ran.load());
	EXPECT_EQ(state(), stopped);
	const CPlaylistStream::FrameProc otherProc(&CPlaylistStream::handleStreamFrame, other);
	EXPECT_FALSE(m_files.helper(1)->hasReceiver(otherProc));
	EXPECT_TRUE(m_stream->detachNotice(first.proc(), true));
	// The fixture knows just its own stream, so this one is destroyed here, while its receiver is
	// still in scope.
	CPlaylistStream::destroy(other);
}

TEST_F(PlaylistStreamTest, EmptyOrBrokenFileListsDoNotCrash)
{
	// The tested lists are a null list with a positive and with a negative count, a negative count
	// with a real list, and one file whose name is null. All must survive the same calls and
	// report an empty file name.
	FileInfo unnamed[] = {file(nullptr, 0, 10)};
	const struct
	{
		const FileInfo* infos;
		int count;
	} lists[] = {{nullptr, 3}, {nullptr, -1}, {unnamed, -5}, {unnamed, 1}};
	for (const auto& list : lists) {
		CPlaylistStream* stream = CPlaylistStream::create(list.infos, list.count, Json::Value());
		stream->play();
		stream->inspect();
		stream->stepFrame(1, false);
		stream->playTime(at(3));
		stream->inspect();
		stream->playNextFile();
		stream->playPrevFile();
		Infra::flex_string name;
		EXPECT_TRUE(stream->getPlayFileName(name));
		EXPECT_EQ(name.str(), "");
		CPlaylistStream::destroy(stream);
	}
}

/// Checks every frame against the oldest helper whose frames may still come,
/// and reads the stream's getters from the delivery thread as a client might.
class FrameWatcher
{
public:
	explicit FrameWatcher(CPlaylistStream* stream) : m_stream(stream) {}
	CPlaylistStream::FrameProc proc() const { return CPlaylistStream::FrameProc(&FrameWatcher::receive, this); }

	// Index of the oldest helper whose frames are still welcome. The test raises it after
	// playFile() has returned, so frames of the old file that arrive during the switch are not
	// counted as stale.
	std::atomic<int> oldestAllowed{0};
	std::atomic<size_t> stale{0};
	std::atomic<size_t> frames{0};
	std::atomic<int> lastHelper{-1};

private:
	void receive(const CMediaFrame& frame)
	{
		// Closing a file waits for a delivery in progress, and this is such a delivery. If the
		// stream held a lock that these getters need during that wait, the two would block each
		// other here.
		Infra::flex_string name;
		m_stream->getPlayFileName(name);
		CTime t;
		m_stream->getTime(t);
		// A consumer that takes a while per frame, as a decoder does: it keeps a
		// call in progress when play() switches files.
		const auto busyUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
		while (std::chrono::steady_clock::now() < busyUntil)
			std::this_thread::yield();
		// The channel is compared with helper indices, so it tells which helper a frame came from.
		lastHelper.store(frame.getChannel());
		++frames;
		// Checked as the call ends: a call of an old file still running when
		// play() returned is as wrong as one that starts later.
		if (frame.getChannel() < oldestAllowed.load())
			++stale;
	}

	CPlaylistStream* const m_stream;
};

// Frames stream without pause on the helpers' own threads while play()
// switches files; a client thread reads the getters all along, and in the
// second half another thread stops the stream again and again. After play()
// returns, no frame of an earlier file may arrive, and nothing deadlocks.
TEST_F(PlaylistStreamTest, SwitchingFilesWhileFramesFlowDeliversNoStaleFrame)
{
	// Set before a helper exists, so the frames of each file start flowing by themselves once it
	// plays.
	m_files.setStreaming(true);
	build();
	FrameWatcher watcher(m_stream);
	const CPlaylistStream::FrameProc streamProc(&CPlaylistStream::handleStreamFrame, m_stream);
	// Attached next to the frame recorder that build() has attached already; both receive the
	// frames.
	ASSERT_TRUE(m_stream->attach(watcher.proc()));

	std::atomic<bool> done{false};
	std::thread reader([&] {
		while (!done.load()) {
			Infra::flex_string name;
			m_stream->getPlayFileName(name);
			CTime t;
			m_stream->getTime(t);
			float speed = 0;
			m_stream->getSpeed(speed);
			State s = stopped;
			m_stream->getState(s);
			// Asks for the entry after the current one while the current one keeps changing on the
			// other thread.
			m_stream->getMediaInfo(m_stream->getFileIndex() + 1, true);
			std::this_thread::yield();
		}
	});

	const char* const names[] = {"a.mkv", "b.mkv", "c.mkv"};
	const int kSwitches = 60;
	for (int i = 0; i < kSwitches; ++i) {
		ASSERT_TRUE(m_stream->playFile(names[i % 3]));
		// Files are opened on this thread alone, so the count can't move between the call above
		// and this line, and the last index is the file just opened.
		const int newest = static_cast<int>(m_files.helperCount()) - 1;
		watcher.oldestAllowed.store(newest);
		// Let the new file's frames flow before the next switch.
		ASSERT_TRUE(waitUntil([&] { return watcher.lastHelper.load() == newest; })) << "switch " << i;
		// 700 ms stay well inside a file of 10 s, and the clock starts anew with each switch, so
		// this inspection runs among flowing frames without opening another file.
		m_clock.advance(700);
		m_stream->inspect();
	}

	std::atomic<int> stops{0};
	std::thread stopper([&] {
		while (!done.load()) {
			m_stream->stop();
			++stops;
			std::this_thread::yield();
		}
	});
	for (int i = 0; i < kSwitches; ++i) {
		// Taken before the switch, so a frame that arrives while playFile() is still running
		// counts as progress too.
		const size_t before = watcher.frames.load();
		ASSERT_TRUE(m_stream->playFile(names[i % 3]));
		watcher.oldestAllowed.store(static_cast<int>(m_files.helperCount()) - 1);
		m_stream->setSpeed(i % 2 ? 1.0f : 2.0f);
		// Frames flow again, unless the other thread has closed the file already.
		const Component::TComPtr<CFakeFileStreamHelper> newest = m_files.lastHelper();
		// Two ways out are needed: the stopper may close the new file before its first frame, and
		// then waiting for a frame alone could run into the time limit.
		ASSERT_TRUE(waitUntil([&] { return watcher.frames.load() > before || !newest->hasReceiver(streamProc); }))
		        << "switch " << i;
	}
	// Makes sure that the second half really had a stop in it; a thread that was never scheduled
	// would leave it untested.
	ASSERT_TRUE(waitUntil([&] { return stops.load() > 0; }));
	done.store(true);
	stopper.join();
	reader.join();

	EXPECT_EQ(watcher.stale.load(), 0u);
	// Each switch of the first half waited for a frame of its own new helper, so at least one
	// frame per switch must have come.
	EXPECT_GE(watcher.frames.load(), static_cast<size_t>(kSwitches));
	m_stream->stop();
	// Waits for a call in progress, because the watcher is a local object and goes away before the
	// fixture's stream does.
	EXPECT_TRUE(m_stream->detach(watcher.proc(), true));
	for (size_t i = 0; i < m_files.helperCount(); ++i)
		EXPECT_FALSE(m_files.helper(i)->hasReceiver(streamProc)) << "helper " << i << " still delivers to the stream";
}

// The same stream over the library's own file stream helpers, each reading
// its file through a (fake) local file source.
class PlaylistStreamRealHelperTest : public ::testing::Test
{
protected:
	~PlaylistStreamRealHelperTest() override { CPlaylistStream::destroy(m_stream); }

	void SetUp() override
	{
		ASSERT_TRUE(m_sources.registered());
		const std::vector<FileInfo> infos = threeFiles();
		m_stream = CPlaylistStream::create(infos.data(), static_cast<int>(infos.size()), Json::Value());
		ASSERT_TRUE(m_stream->attach(m_frames.proc()));
	}

	Infra::CManualClockForTesting m_clock;
	// Registered under the class name by which the real helper asks for its source, so the files
	// named in the list need not exist on disk.
	CFakeStreamSourceFactory m_sources{"Local.MediaFileStream"};
	// Takes the place that the fake helper factory has in the other fixture; the tests don't call
	// it, they see its helpers through the sources these create.
	CFileStreamHelperFactory m_helpers;
	CFrameRecorder m_frames;
	CPlaylistStream* m_stream = nullptr;
};

TEST_F(PlaylistStreamRealHelperTest, OnlyTheOpenFilesFramesComeThrough)
{
	ASSERT_TRUE(m_stream->play());
	ASSERT_EQ(m_sources.sourceCount(), 1u);
	EXPECT_EQ(m_sources.log().first(FakeCall::create).name, "a.mkv");
	ASSERT_TRUE(m_sources.source(0)->started());
	m_sources.source(0)->deliver(makeVideoFrame(1));
	ASSERT_TRUE(m_frames.waitFor(1));

	// 11 s from a's start is one second past its end second, the same moment at which the switch
	// happens over fake helpers.
	m_clock.advance(11000);
	m_stream->inspect(); // b takes over one second after a's end second
	ASSERT_EQ(m_sources.sourceCount(), 2u);
	EXPECT_EQ(m_sources.source(1)->clsid(), "Local.MediaFileStream");
	EXPECT_FALSE(m_sources.source(0)->started()) << "a's helper is gone and has stopped its source";
	ASSERT_TRUE(m_sources.source(1)->started());
	// Offered by a source that has been stopped. Frame 2 must not reach the recorder, which is why
	// the expected list goes from 1 to 3.
	m_sources.source(0)->deliver(makeVideoFrame(2));
	m_sources.source(1)->deliver(makeVideoFrame(3));
	ASSERT_TRUE(m_sources.source(1)->waitForDelivered(1));
	EXPECT_EQ(m_frames.sequences(), (std::vector<int>{1, 3}));
}

TEST_F(PlaylistStreamRealHelperTest, ReversePlayTunesTheSourceBeforeItStarts)
{
	ASSERT_TRUE(m_stream->setSpeed(-2.0f));
	ASSERT_TRUE(m_stream->playFile("b.mkv"));
	// The source is told its speed and its place, b's end at second 20, before it starts, so it
	// doesn't first produce frames forward from second 10.
	EXPECT_EQ(m_sources.log().kinds(), (std::vector<FakeCall::Kind>{FakeCall::create, FakeCall::setSpeed,
	                                                                FakeCall::seekByTime, FakeCall::start}));
	EXPECT_EQ(m_sources.log().first(FakeCall::setSpeed).speed, -2.0f);
	EXPECT_EQ(m_sources.log().first(FakeCall::seekByTime).time, at(20));

	ASSERT_TRUE(m_stream->pause());
	ASSERT_TRUE(m_stream->stepFrame(1, false));
	ASSERT_TRUE(m_stream->play()) << "the paused file resumes";
	// The paused source is resumed: there is no second create, and neither the speed nor the
	// position is sent again.
	EXPECT_EQ(m_sources.log().kinds(),
	          (std::vector<FakeCall::Kind>{FakeCall::create, FakeCall::setSpeed, FakeCall::seekByTime, FakeCall::start,
	                                       FakeCall::pause, FakeCall::stepFrame, FakeCall::resume}));
	State s = stopped;
	m_stream->getState(s);
	EXPECT_EQ(s, playing);
}

} // namespace
} // namespace Stream
} // namespace Mirox
