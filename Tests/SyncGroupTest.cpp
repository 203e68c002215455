#include "Playlist/SyncGroup.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Infra/FlexString.h"
#include "Infra/Log.h"
#include "Infra/ManualClock.h"
#include "Playlist/TimesliceThread.h"
#include "Support/FakeFileStreamHelper.h"
#include "Support/Recorders.h"
#include "Support/TimeslicePasses.h"

namespace Mirox {
namespace Stream {
namespace {

using Infra::CTime;
using Testing::CFakeFileStreamHelperFactory;
using Testing::FakeFileCall;
using Testing::eventually;
typedef CPlaylistStream::Command Command;
typedef std::vector<FakeFileCall::Kind> Kinds;

const auto kRealTimeout = std::chrono::seconds(10);
// Calendar seconds of the first recorded moment in these tests.
const uint64_t kT0 = CTime(2026, 3, 1, 10, 0, 0).makeTime();

IFileListStreamHelper::MediaFileInfo file(const char* name, uint64_t begin, uint64_t end)
{
	IFileListStreamHelper::MediaFileInfo info = {name, CTime(begin), CTime(end), {0, 0, 0}};
	return info;
}

class SyncGroupTest : public ::testing::Test
{
protected:
	void SetUp() override { ASSERT_TRUE(m_files.registered()); }

	/// Two files of 10 s from kT0, named `first` and `second`, `gap` seconds apart.
	CPlaylistStream* newStream(const char* first, const char* second, uint64_t gap = 0)
	{
		const IFileListStreamHelper::MediaFileInfo files[] = {
		        file(first, kT0, kT0 + 10),
		        file(second, kT0 + 10 + gap, kT0 + 20 + gap),
		};
		return CPlaylistStream::create(files, 2, Json::Value());
	}

	/// A new group, once the pass its creation may have started has ended:
	/// from then on passes run only when the test advances the clock.
	CSyncGroup* newGroup()
	{
		CSyncGroup* group = CSyncGroup::create();
		EXPECT_TRUE(m_clock.waitForPendingWaits(1));
		return group;
	}

	/// A new group (as newGroup) with `members` joined in this order.
	CSyncGroup* newGroupOf(const std::vector<CPlaylistStream*>& members)
	{
		CSyncGroup* group = newGroup();
		for (CPlaylistStream* member : members)
			group->insertAndAddRef(member);
		return group;
	}

	void pass() { ASSERT_TRUE(Testing::runPass(m_clock)); }

	/// Plays `group` from `first` (both members open their files in the first
	/// pass and get the clock in the second); `positionMs` is then the group's
	/// position now.
	void startPlaying(CSyncGroup* group, CPlaylistStream* first, uint64_t& positionMs)
	{
		group->insertCmd(Command::make(Command::cmdPlay, first));
		pass();
		ASSERT_EQ(2u, m_files.helperCount());
		pass();
		CMsTimer::State common;
		ASSERT_TRUE(group->clockForTesting(common));
		positionMs = common.positionAt(m_clock.nowMs());
	}

	/// A picture of a file with B pictures, by its times in the file.
	struct Picture
	{
		int type;
		uint64_t presentationMs;
		uint64_t decodingMs;
	};

	/// Hands `pictures` out from the first member's file, in this order, each
	/// due at the group's clock base plus its presentation time (half a
	/// millisecond on: the header keeps whole milliseconds).
	void deliverPictures(const CMsTimer::State& common, const std::vector<Picture>& pictures)
	{
		for (size_t i = 0; i < pictures.size(); ++i) {
			CMediaFrame frame =
			        Testing::makeVideoFrame(static_cast<int>(i), pictures[i].presentationMs, pictures[i].type);
			frame.setPts(pictures[i].decodingMs, CMediaFrame::ptsDecode);
			frame.setUtc((static_cast<double>(common.base + pictures[i].presentationMs) + 0.5) / 1000.0);
			m_files.helper(0)->deliver(frame);
		}
	}

	/// Erases every member (the last erase frees the group), then frees them.
	static void dissolve(CSyncGroup* group, const std::vector<CPlaylistStream*>& members)
	{
		for (CPlaylistStream* member : members)
			group->eraseAndRelease(member);
		for (CPlaylistStream* member : members)
			CPlaylistStream::destroy(member);
	}

	std::vector<FakeFileCall> callsOf(int helper, FakeFileCall::Kind kind) const
	{
		std::vector<FakeFileCall> found;
		for (const FakeFileCall& call : m_files.log().callsOf(helper)) {
			if (call.kind == kind)
				found.push_back(call);
		}
		return found;
	}

	std::string fileOf(size_t helper) const
	{
		Component::TComPtr<Testing::CFakeFileStreamHelper> made = m_files.helper(helper);
		return made ? made->fileName() : std::string("(none)");
	}

	// The clock first and gone last: every sleep of the timeslice thread waits for it.
	Infra::CManualClockForTesting m_clock;
	CFakeFileStreamHelperFactory m_files;
};

TEST_F(SyncGroupTest, GroupIdentifiersAndMembership)
{
	CSyncGroup* first = newGroup();
	CSyncGroup* second = newGroup();
	CPlaylistStream* a = newStream("a1", "a2");
	CPlaylistStream* b = newStream("b1", "b2");
	CPlaylistStream* c = newStream("c1", "c2");
	CPlaylistStream* d = newStream("d1", "d2");

	first->insertAndAddRef(a);
	EXPECT_EQ(-1, first->getGroupID()) << "alone";
	first->insertAndAddRef(b);
	first->insertAndAddRef(a);
	EXPECT_EQ(2u, first->memberCountForTesting()) << "a member inserted twice is there once";
	const int id = first->getGroupID();
	EXPECT_GT(id, 0);

	second->insertAndAddRef(c);
	second->insertAndAddRef(d);
	EXPECT_EQ(id + 1, second->getGroupID()) << "consecutive identifiers";

	first->eraseAndRelease(b);
	EXPECT_EQ(-1, first->getGroupID()) << "one member left";
	first->insertAndAddRef(b);
	EXPECT_EQ(id, first->getGroupID()) << "a group keeps its identifier";

	dissolve(first, {a, b});
	dissolve(second, {c, d});
}

TEST_F(SyncGroupTest, QueuedCommandsReachEveryMemberOnePerPassInOrder)
{
	CPlaylistStream* a = newStream("a1", "a2");
	CPlaylistStream* b = newStream("b1", "b2");
	CSyncGroup* group = newGroupOf({a, b});

	group->insertCmd(Command::make(Command::cmdPlay, a));
	group->insertCmd(Command::setSpeedTo(2.0f, b));
	group->insertCmd(Command::make(Command::cmdPause, a));
	EXPECT_EQ(3u, group->queuedCommandsForTesting());

	// Members in order of joining: a opens the first helper, b the second.
	const std::vector<Kinds> afterPass = {
	        {FakeFileCall::attach, FakeFileCall::play},
	        {FakeFileCall::attach, FakeFileCall::play, FakeFileCall::setSpeed},
	        {FakeFileCall::attach, FakeFileCall::play, FakeFileCall::setSpeed, FakeFileCall::pause},
	        // Without a command every member inspects itself; a paused one pauses its file again.
	        {FakeFileCall::attach, FakeFileCall::play, FakeFileCall::setSpeed, FakeFileCall::pause,
	         FakeFileCall::pause},
	};
	for (size_t i = 0; i < afterPass.size(); ++i) {
		pass();
		ASSERT_EQ(2u, m_files.helperCount()) << "pass " << i + 1;
		EXPECT_EQ(afterPass[i], m_files.kinds(0)) << "pass " << i + 1;
		EXPECT_EQ(afterPass[i], m_files.kinds(1)) << "pass " << i + 1;
	}
	EXPECT_EQ("a1", fileOf(0));
	EXPECT_EQ("b1", fileOf(1));
	EXPECT_EQ(0u, group->queuedCommandsForTesting());
	for (CPlaylistStream* member : {a, b}) {
		float speed = 0;
		member->getSpeed(speed);
		EXPECT_EQ(2.0f, speed);
		IFileListStreamHelper::State state = IFileListStreamHelper::stateStopped;
		member->getState(state);
		EXPECT_EQ(IFileListStreamHelper::statePaused, state);
	}
	dissolve(group, {a, b});
}

TEST_F(SyncGroupTest, PlayFileIsPlayedByItsIssuerAndTheOthersMoveToItsTime)
{
	CPlaylistStream* a = newStream("a1", "a2");
	CPlaylistStream* b = newStream("b1", "b2");
	CSyncGroup* group = newGroupOf({a, b});

	group->insertCmd(Command::playFile("b2", kT0 + 10, b));
	pass();
	ASSERT_EQ(2u, m_files.helperCount());
	// a, first in the loop, seeks to the time: its playlist opens the file covering it.
	EXPECT_EQ("a2", fileOf(0));
	const std::vector<FakeFileCall> seeks = callsOf(0, FakeFileCall::seekByTime);
	ASSERT_EQ(1u, seeks.size());
	EXPECT_EQ(CTime(kT0 + 10), seeks[0].time);
	EXPECT_EQ("b2", fileOf(1)) << "the issuer plays the file by name";
	EXPECT_TRUE(callsOf(1, FakeFileCall::seekByTime).empty());
	dissolve(group, {a, b});
}

TEST_F(SyncGroupTest, APlayFileCommandOwnsItsNameWhateverBecomesOfTheCallersText)
{
	CPlaylistStream* a = newStream("a1", "a2");
	CSyncGroup* group = newGroupOf({a});
	{
		std::unique_ptr<std::string> name(new std::string("a2"));
		const Command cmd = Command::playFile(name->c_str(), kT0 + 10, a);
		name.reset();
		group->insertCmd(cmd);
	}
	pass();
	EXPECT_EQ("a2", fileOf(0));
	dissolve(group, {a});
}

TEST_F(SyncGroupTest, APlayFileCommandWhoseIssuerIsGoneMovesEveryMemberLeftToItsTime)
{
	// The issuer leaves and is freed before the pass; a stream made after it
	// (at the same address, as the allocator likes to) joins. Nobody plays
	// the file by name, nothing reads the freed issuer, and both members seek.
	CPlaylistStream* stay = newStream("s1", "s2");
	CPlaylistStream* issuer = newStream("i1", "i2");
	CSyncGroup* group = newGroupOf({stay, issuer});
	group->insertCmd(Command::playFile("i2", kT0 + 10, issuer));
	group->eraseAndRelease(issuer);
	CPlaylistStream::destroy(issuer);
	CPlaylistStream* later = newStream("l1", "l2");
	group->insertAndAddRef(later);

	pass();
	ASSERT_EQ(2u, m_files.helperCount());
	EXPECT_EQ("s2", fileOf(0));
	EXPECT_EQ("l2", fileOf(1));
	for (int helper : {0, 1}) {
		const std::vector<FakeFileCall> seeks = callsOf(helper, FakeFileCall::seekByTime);
		ASSERT_EQ(1u, seeks.size()) << helper;
		EXPECT_EQ(CTime(kT0 + 10), seeks[0].time);
	}
	dissolve(group, {stay, later});
}

TEST_F(SyncGroupTest, LimitsReachEveryMemberAtTheNextPassUntilTheMembersChange)
{
	// a has a gap of 10 s between its files; a position inside it makes the
	// member jump to the second file, unless the group's limits cover the gap.
	for (const bool limited : {false, true}) {
		SCOPED_TRACE(limited ? "limited" : "not limited");
		m_files.log().clear();
		CPlaylistStream* a = newStream("a1", "a2", 10);
		CPlaylistStream* b = newStream("b1", "b2", 10);
		CSyncGroup* group = newGroupOf({a, b});
		if (limited) {
			const IFileListStreamHelper::TimeRange gap = {CTime(kT0 + 10), CTime(kT0 + 20)};
			EXPECT_TRUE(group->limitPlayTime(&gap, 1));
			TimeTable expected;
			expected.insert(TimeTable::Range(kT0, kT0 + 30));
			EXPECT_EQ(expected, group->timeTableForTesting());
		}
		Infra::CLogCaptureForTesting log;
		const size_t helpersBefore = m_files.helperCount();
		group->insertCmd(Command::playTime(kT0 + 12, a));
		pass();
		pass(); // inspection
		EXPECT_EQ(limited ? 0u : 2u, log.count("not in timetable!!!")) << log.all();
		EXPECT_EQ(limited ? helpersBefore : helpersBefore + 2, m_files.helperCount())
		        << "each member jumps to its second file";
		dissolve(group, {a, b});
	}

	// A change of members rebuilds the table from the members' files alone.
	CPlaylistStream* a = newStream("a1", "a2", 10);
	CPlaylistStream* b = newStream("b1", "b2", 10);
	CSyncGroup* group = newGroupOf({a, b});
	const IFileListStreamHelper::TimeRange gap = {CTime(kT0 + 10), CTime(kT0 + 20)};
	group->limitPlayTime(&gap, 1);
	group->eraseAndRelease(b);
	EXPECT_EQ(a->getTimeTable(), group->timeTableForTesting());
	EXPECT_TRUE(group->limitPlayTime(nullptr, 3)) << "no ranges: nothing to add, and no crash";
	EXPECT_EQ(a->getTimeTable(), group->timeTableForTesting());
	CPlaylistStream::destroy(b);
	dissolve(group, {a});
}

TEST_F(SyncGroupTest, TheLastMemberLeavingFreesTheGroupAndTheLastGroupStopsTheThread)
{
	CTimesliceThread& thread = CTimesliceThread::instance();
	ASSERT_EQ(0, thread.countForTesting()) << "no group left over from another test";
	CSyncGroup* first = newGroup();
	CSyncGroup* second = newGroup();
	EXPECT_EQ(2, thread.countForTesting());
	CPlaylistStream* a = newStream("a1", "a2");
	CPlaylistStream* b = newStream("b1", "b2");
	first->insertAndAddRef(a);
	second->insertAndAddRef(b);
	second->insertCmd(Command::make(Command::cmdPlay, b)); // dropped with its group

	dissolve(first, {a});
	EXPECT_EQ(1, thread.countForTesting());
	EXPECT_FALSE(thread.isThreadOver());
	dissolve(second, {b});
	EXPECT_EQ(0, thread.countForTesting());
	EXPECT_TRUE(thread.isThreadOver());
	EXPECT_TRUE(Testing::waitForNoTimedWaits(m_clock));
	EXPECT_EQ(0u, m_files.helperCount());
}

TEST_F(SyncGroupTest, ASeventeenthGroupGetsATimeSliceOnAFurtherSharedThread)
{
	std::vector<CSyncGroup*> groups;
	for (int i = 0; i < 16; ++i)
		groups.push_back(CSyncGroup::create());
	Infra::CLogCaptureForTesting log;
	groups.push_back(CSyncGroup::create());
	EXPECT_EQ(0u, log.count("gets no time slice")) << log.all();
	EXPECT_EQ(16, CTimesliceThread::instance().countForTesting());
	EXPECT_GE(CTimesliceThread::sharedThreadCountForTesting(), 2u);
	// A group without members frees itself at any erase.
	for (CSyncGroup* group : groups)
		group->eraseAndRelease(nullptr);
	EXPECT_EQ(0, CTimesliceThread::instance().countForTesting());
}

TEST_F(SyncGroupTest, CommandsQueuedFromSeveralThreadsAreAllRunByEveryMemberInTheSamePasses)
{
	CPlaylistStream* a = newStream("a1", "a2");
	CPlaylistStream* b = newStream("b1", "b2");
	CSyncGroup* group = newGroupOf({a, b});
	group->insertCmd(Command::make(Command::cmdPlay, a));
	pass();
	ASSERT_EQ(2u, m_files.helperCount());

	const int kThreads = 4;
	const int kPerThread = 25;
	std::vector<std::thread> clients;
	for (int t = 0; t < kThreads; ++t) {
		clients.emplace_back([=] {
			for (int i = 0; i < kPerThread; ++i)
				group->insertCmd(Command::setSpeedTo(static_cast<float>(1000 * (t + 1) + i), t % 2 ? a : b));
		});
	}
	for (std::thread& client : clients)
		client.join();

	for (int i = 1; i <= kThreads * kPerThread; ++i) {
		pass();
		ASSERT_EQ(static_cast<size_t>(i), callsOf(0, FakeFileCall::setSpeed).size());
		ASSERT_EQ(static_cast<size_t>(i), callsOf(1, FakeFileCall::setSpeed).size());
	}
	std::vector<float> first, second;
	for (const FakeFileCall& call : callsOf(0, FakeFileCall::setSpeed))
		first.push_back(call.speed);
	for (const FakeFileCall& call : callsOf(1, FakeFileCall::setSpeed))
		second.push_back(call.speed);
	EXPECT_EQ(first, second);
	// Each client's commands keep their order.
	for (int t = 0; t < kThreads; ++t) {
		std::vector<float> ofClient;
		for (float speed : first) {
			if (speed >= 1000 * (t + 1) && speed < 1000 * (t + 2))
				ofClient.push_back(speed);
		}
		ASSERT_EQ(static_cast<size_t>(kPerThread), ofClient.size());
		for (int i = 0; i < kPerThread; ++i)
			EXPECT_EQ(static_cast<float>(1000 * (t + 1) + i), ofClient[i]);
	}
	dissolve(group, {a, b});
}

TEST_F(SyncGroupTest, AReceiverThatAPassWaitsForMayQueryLimitAndCommandTheGroup)
{
	// A pass that closes a file waits for the frame being delivered; the
	// frame's receiver asks the group for its identifier, limits it and
	// queues a command. None of that may wait for the pass.
	CPlaylistStream* a = newStream("a1", "a2");
	CSyncGroup* group = newGroupOf({a});
	group->insertCmd(Command::make(Command::cmdPlay, a));
	pass();
	ASSERT_EQ(1u, m_files.helperCount());

	Testing::CFrameRecorder frames;
	std::atomic<bool> inReceiver{false};
	std::atomic<bool> answered{false};
	frames.onCall([&](const CMediaFrame&) {
		if (inReceiver.exchange(true))
			return;
		// The pass is in the stop command once it detaches from the file.
		EXPECT_TRUE(eventually([&] { return !callsOf(0, FakeFileCall::detach).empty(); }));
		std::future<void> calls = std::async(std::launch::async, [&] {
			group->getGroupID();
			const IFileListStreamHelper::TimeRange range = {CTime(kT0), CTime(kT0 + 5)};
			group->limitPlayTime(&range, 1);
			group->insertCmd(Command::make(Command::cmdPause, a));
		});
		answered = calls.wait_for(kRealTimeout) == std::future_status::ready;
	});
	ASSERT_TRUE(a->attach(frames.proc()));
	group->insertCmd(Command::make(Command::cmdStop, a));
	m_files.helper(0)->deliver(Testing::makeVideoFrame(1));
	ASSERT_TRUE(eventually([&] { return inReceiver.load(); }));

	std::thread passer([&] { pass(); });
	passer.join();
	EXPECT_TRUE(answered.load()) << "the receiver waited for the pass that waited for it";
	EXPECT_EQ(1u, group->queuedCommandsForTesting());
	a->detach(frames.proc(), true);
	dissolve(group, {a});
}

TEST_F(SyncGroupTest, MembersJoinAndLeaveWhilePassesRun)
{
	// Streams are freed right after they leave: a pass that still called one
	// would be a use after free for the sanitizers to see.
	CPlaylistStream* resident = newStream("r1", "r2");
	CSyncGroup* group = newGroupOf({resident});

	const int kWorkers = 3;
	const int kRounds = 40;
	std::atomic<int> finished{0};
	std::vector<std::thread> workers;
	for (int w = 0; w < kWorkers; ++w) {
		workers.emplace_back([&, w] {
			for (int round = 0; round < kRounds; ++round) {
				CPlaylistStream* guest = newStream("g1", "g2");
				group->insertAndAddRef(guest);
				switch (round % 4) {
				case 0:
					group->insertCmd(Command::make(Command::cmdPlay, guest));
					break;
				case 1:
					group->insertCmd(Command::playFile("g2", kT0 + 10, guest));
					break;
				case 2:
					group->insertCmd(Command::setSpeedTo(static_cast<float>(w + 1), guest));
					break;
				default:
					group->insertCmd(Command::make(Command::cmdStop, guest));
					break;
				}
				group->getGroupID();
				// Leave while a pass may be handing out the command.
				EXPECT_TRUE(Testing::waitForAPass(m_clock));
				group->eraseAndRelease(guest);
				CPlaylistStream::destroy(guest);
			}
			++finished;
		});
	}
	Testing::runPassesUntil(m_clock, [&] { return finished.load() >= kWorkers; });
	for (std::thread& worker : workers)
		worker.join();
	EXPECT_EQ(1u, group->memberCountForTesting());
	dissolve(group, {resident});
}

TEST_F(SyncGroupTest, TheLastGroupGoesWhileItsPassesAreAboutToStart)
{
	// Every group here is the only one: its creation starts the timeslice
	// thread with a pass at once, and its last erase frees it and stops the
	// thread, racing with that pass and with the passes the test drives.
	std::atomic<bool> finished{false};
	std::thread worker([&] {
		for (int round = 0; round < 60; ++round) {
			CSyncGroup* group = CSyncGroup::create();
			CPlaylistStream* member = newStream("m1", "m2");
			group->insertAndAddRef(member);
			group->insertCmd(Command::setSpeedTo(2.0f, member));
			group->insertCmd(Command::make(Command::cmdPause, member));
			group->eraseAndRelease(member);
			CPlaylistStream::destroy(member);
		}
		finished = true;
	});
	Testing::runPassesUntil(m_clock, [&] { return finished.load(); }, 100);
	worker.join();
	EXPECT_EQ(0, CTimesliceThread::instance().countForTesting());
	EXPECT_TRUE(CTimesliceThread::instance().isThreadOver());
}

// ---- One play clock for the whole group --------------------------------

struct ClockStep
{
	const char* what;
	Command command;
	size_t issuer;
};

/// Each member's play clock against the group's common one.
void expectOneClock(CSyncGroup* group, const std::vector<CPlaylistStream*>& members, const char* what)
{
	CMsTimer::State common;
	ASSERT_TRUE(group->clockForTesting(common)) << what;
	for (size_t i = 0; i < members.size(); ++i) {
		const CMsTimer::State clock = members[i]->clockState();
		EXPECT_EQ(common.base, clock.base) << what << ", member " << i;
		EXPECT_EQ(common.last, clock.last) << what << ", member " << i;
		EXPECT_EQ(common.speed, clock.speed) << what << ", member " << i;
		EXPECT_EQ(common.paused, clock.paused) << what << ", member " << i;
	}
}

TEST_F(SyncGroupTest, MembersRunByOneClockAfterEveryCommandHoweverLongTheirFilesTakeToOpen)
{
	const char* const names[][2] = {{"a1", "a2"}, {"b1", "b2"}, {"c1", "c2"}, {"d1", "d2"}};
	std::vector<CPlaylistStream*> members;
	for (const auto& pair : names)
		members.push_back(newStream(pair[0], pair[1]));
	CSyncGroup* group = newGroupOf(members);
	// Opening a file takes 20 ms: four of them, 80 ms, fit into the pause of
	// the thread, whose passes run in between.
	m_files.setCreateTakes(&m_clock, 20);

	const std::vector<ClockStep> steps = {
	        {"play", Command::make(Command::cmdPlay, members[0]), 0},
	        {"speed 4", Command::setSpeedTo(4.0f, members[1]), 1},
	        {"pause", Command::make(Command::cmdPause, members[2]), 2},
	        {"step", Command::stepFrame(3, false, members[3]), 3},
	        {"resume", Command::make(Command::cmdPlay, members[0]), 0},
	        {"seek by time", Command::playTime(kT0 + 5, members[1]), 1},
	        {"play a file", Command::playFile("c2", kT0 + 10, members[2]), 2},
	        {"reverse", Command::setSpeedTo(-1.0f, members[3]), 3},
	        {"previous file", Command::playFile("a1", kT0 + 10, members[0]), 0},
	};
	for (const ClockStep& step : steps) {
		group->insertCmd(step.command);
		const uint64_t passStartMs = m_clock.nowMs();
		// The pass on this thread, so that the opens can move the clock.
		group->timeslice();
		expectOneClock(group, members, step.what);
		CMsTimer::State common;
		group->clockForTesting(common);
		if (step.issuer == 0 && std::string(step.what) == "play") {
			EXPECT_EQ(passStartMs + 80, m_clock.nowMs()) << "four opens";
			EXPECT_EQ(kT0 * 1000, common.base) << "from the file's start";
			EXPECT_EQ(m_clock.nowMs(), common.last) << "the clock starts once the last file is open";
		}
		// The thread's next pass, which leaves its next pause 100 ms ahead:
		// room for the next pass of this thread.
		ASSERT_TRUE(m_clock.waitForPendingWaits(1));
		m_clock.advance(m_clock.nextDeadlineMs() - m_clock.nowMs());
		ASSERT_TRUE(Testing::waitForPasses());
		expectOneClock(group, members, (std::string(step.what) + ", next pass").c_str());
	}
	m_files.setCreateTakes(nullptr, 0);
	dissolve(group, members);
}

TEST_F(SyncGroupTest, TheFramesOfOneTimeGoOutTogetherWhenTheClockReachesIt)
{
	CPlaylistStream* a = newStream("a1", "a2");
	CPlaylistStream* b = newStream("b1", "b2");
	CSyncGroup* group = newGroupOf({a, b});
	Testing::CFrameRecorder framesOfA, framesOfB;
	ASSERT_TRUE(a->attach(framesOfA.proc()));
	ASSERT_TRUE(b->attach(framesOfB.proc()));
	group->insertCmd(Command::make(Command::cmdPlay, a));
	pass();
	ASSERT_EQ(2u, m_files.helperCount());
	CMsTimer::State common;
	ASSERT_TRUE(group->clockForTesting(common));

	// 200 ms into the files: due 200 ms after the clock started.
	CMediaFrame frame = Testing::makeVideoFrame(7);
	frame.setUtc(static_cast<double>(common.base + 200) / 1000.0);
	m_files.helper(0)->deliver(frame);
	m_files.helper(1)->deliver(frame);
	// Both wait for their time beside the thread's pause.
	ASSERT_TRUE(m_clock.waitForPendingWaits(3));
	const uint64_t dueMs = common.last + 200;
	m_clock.advance(dueMs - 1 - m_clock.nowMs());
	EXPECT_EQ(0u, framesOfA.count());
	EXPECT_EQ(0u, framesOfB.count());
	m_clock.advance(1);
	EXPECT_TRUE(framesOfA.waitFor(1));
	EXPECT_TRUE(framesOfB.waitFor(1));

	// A frame without a calendar time is not held.
	m_files.helper(0)->deliver(Testing::makeVideoFrame(8));
	EXPECT_TRUE(framesOfA.waitFor(2));
	a->detach(framesOfA.proc(), true);
	b->detach(framesOfB.proc(), true);
	dissolve(group, {a, b});
}

TEST_F(SyncGroupTest, AMemberWhoseFramesAllComeLateIsMovedAheadOfTheClock)
{
	CPlaylistStream* a = newStream("a1", "a2");
	CPlaylistStream* b = newStream("b1", "b2");
	CSyncGroup* group = newGroupOf({a, b});
	uint64_t positionMs = 0;
	ASSERT_NO_FATAL_FAILURE(startPlaying(group, a, positionMs));

	// b's file reads 500 ms behind (a stalled read): its frames come late.
	for (int i = 0; i < 3; ++i) {
		CMediaFrame late = Testing::makeVideoFrame(i);
		late.setUtc(static_cast<double>(positionMs - 500 + 40 * i) / 1000.0);
		m_files.helper(1)->deliver(late);
	}
	ASSERT_TRUE(m_files.helper(1)->waitForDelivered(3));
	pass();
	const std::vector<FakeFileCall> seeks = callsOf(1, FakeFileCall::seekByTime);
	ASSERT_EQ(1u, seeks.size()) << "moved at the next pass";
	EXPECT_GT(seeks[0].time.makeTime() * 1000, positionMs) << "ahead of the clock, where its frames wait";
	EXPECT_TRUE(callsOf(0, FakeFileCall::seekByTime).empty()) << "a member in step stays where it is";
	dissolve(group, {a, b});
}

TEST_F(SyncGroupTest, ASeekPastTheListsEndHandsOutNoFrameOfThePlaceItLeft)
{
	CPlaylistStream* a = newStream("a1", "a2");
	CPlaylistStream* b = newStream("b1", "b2");
	CSyncGroup* group = newGroupOf({a, b});
	Testing::CFrameRecorder framesOfA, framesOfB;
	ASSERT_TRUE(a->attach(framesOfA.proc()));
	ASSERT_TRUE(b->attach(framesOfB.proc()));
	uint64_t positionMs = 0;
	ASSERT_NO_FATAL_FAILURE(startPlaying(group, a, positionMs));

	// A frame of b's file half a second on waits for its time.
	CMediaFrame old = Testing::makeVideoFrame(1);
	old.setUtc(static_cast<double>(positionMs + 500) / 1000.0);
	m_files.helper(1)->deliver(old);
	ASSERT_TRUE(m_clock.waitForPendingWaits(2));

	// Past the end of both lists (kT0 + 20): no file covers it, so the open
	// files read on where they were. Their frames, 25 s behind the clock,
	// would go out at once, each file's at its own moment, and their times
	// would come again once the group is back at the start.
	group->insertCmd(Command::playTime(kT0 + 25, a));
	pass();

	// The next pass takes both back to the start, sought there, on one clock,
	// and the frames of the start go out together; the old one never does.
	pass();
	ASSERT_TRUE(m_files.helper(1)->waitForDelivered(1));
	EXPECT_EQ(0u, framesOfB.count()) << "a frame of the place the clock left";
	for (int helper = 0; helper < 2; ++helper) {
		const std::vector<FakeFileCall> seeks = callsOf(helper, FakeFileCall::seekByTime);
		ASSERT_EQ(1u, seeks.size()) << "helper " << helper;
		EXPECT_EQ(kT0, seeks[0].time.makeTime()) << "helper " << helper;
	}
	expectOneClock(group, {a, b}, "back at the start");
	CMsTimer::State common;
	ASSERT_TRUE(group->clockForTesting(common));
	// b's file read one more picture at the old place before its seek landed:
	// held by the new clock until its time there, it would hold up the start.
	CMediaFrame readBeforeTheSeek = Testing::makeVideoFrame(2);
	readBeforeTheSeek.setUtc(static_cast<double>(positionMs + 540) / 1000.0);
	m_files.helper(1)->deliver(readBeforeTheSeek);
	ASSERT_TRUE(m_files.helper(1)->waitForDelivered(2));
	CMediaFrame start = Testing::makeVideoFrame(3, 0, 'I');
	start.setUtc(static_cast<double>(kT0 * 1000 + 200) / 1000.0);
	m_files.helper(0)->deliver(start);
	m_files.helper(1)->deliver(start);
	ASSERT_TRUE(m_clock.waitForPendingWaits(3));
	m_clock.advance(common.last + 200 - m_clock.nowMs());
	EXPECT_TRUE(framesOfA.waitFor(1));
	EXPECT_TRUE(framesOfB.waitFor(1));
	EXPECT_EQ((std::vector<int>{3}), framesOfB.sequences()) << "the start only";
	a->detach(framesOfA.proc(), true);
	b->detach(framesOfB.proc(), true);
	dissolve(group, {a, b});
}

TEST_F(SyncGroupTest, PicturesDecodedAfterALaterOneDoNotMoveTheirFileAhead)
{
	CPlaylistStream* a = newStream("a1", "a2");
	CPlaylistStream* b = newStream("b1", "b2");
	CSyncGroup* group = newGroupOf({a, b});
	uint64_t positionMs = 0;
	ASSERT_NO_FATAL_FAILURE(startPlaying(group, a, positionMs));

	// A reference picture on time, then, a pass later, the B pictures decoded
	// after it: their times are behind it, so they are late by the reordering
	// alone, and the file is where it should be.
	CMediaFrame reference = Testing::makeVideoFrame(0);
	reference.setUtc(static_cast<double>(positionMs) / 1000.0);
	m_files.helper(1)->deliver(reference);
	ASSERT_TRUE(m_files.helper(1)->waitForDelivered(1));
	pass();
	for (int i = 0; i < 3; ++i) {
		CMediaFrame reordered = Testing::makeVideoFrame(1 + i);
		reordered.setUtc(static_cast<double>(positionMs - 120 + 40 * i) / 1000.0);
		m_files.helper(1)->deliver(reordered);
	}
	ASSERT_TRUE(m_files.helper(1)->waitForDelivered(4));
	pass();
	pass();
	EXPECT_TRUE(callsOf(1, FakeFileCall::seekByTime).empty());
	dissolve(group, {a, b});
}

TEST_F(SyncGroupTest, PicturesDecodedAfterALaterOneLeaveAtTheirOwnMomentsInDecodingOrder)
{
	CPlaylistStream* a = newStream("a1", "a2");
	CPlaylistStream* b = newStream("b1", "b2");
	CSyncGroup* group = newGroupOf({a, b});
	Testing::CFrameRecorder framesOfA;
	ASSERT_TRUE(a->attach(framesOfA.proc()));
	group->insertCmd(Command::make(Command::cmdPlay, a));
	pass();
	CMsTimer::State common;
	ASSERT_TRUE(group->clockForTesting(common));

	// In decoding order, 40 ms apart: a P picture shown at 200 ms, then the
	// B pictures shown before it at 120 and 160 ms. The P picture is decoded
	// 160 ms before it is shown: it leaves at 200 ms, and each B picture
	// 160 ms after its own decoding time, not at once behind the P picture.
	deliverPictures(common, {{'P', 200, 40}, {'B', 120, 80}, {'B', 160, 120}});
	const uint64_t leave[] = {200, 240, 280};
	for (size_t i = 0; i < 3; ++i) {
		ASSERT_TRUE(m_clock.waitForPendingWaits(2)) << "picture " << i;
		m_clock.advance(common.last + leave[i] - 1 - m_clock.nowMs());
		EXPECT_EQ(i, framesOfA.count()) << "picture " << i << " a millisecond early";
		m_clock.advance(1);
		EXPECT_TRUE(framesOfA.waitFor(i + 1)) << "picture " << i;
	}
	a->detach(framesOfA.proc(), true);
	dissolve(group, {a, b});
}

TEST_F(SyncGroupTest, TheLastPicturesOfAFileLeaveByItsEndInDecodingOrder)
{
	CPlaylistStream* a = newStream("a1", "a2");
	CPlaylistStream* b = newStream("b1", "b2");
	CSyncGroup* group = newGroupOf({a, b});
	Testing::CFrameRecorder framesOfA;
	ASSERT_TRUE(a->attach(framesOfA.proc()));
	group->insertCmd(Command::make(Command::cmdPlay, a));
	pass();
	CMsTimer::State common;
	ASSERT_TRUE(group->clockForTesting(common));

	// The last pictures of the first file (it ends at 10 s), in decoding
	// order, 40 ms apart: a P picture shown at 9.96 s, decoded 120 ms
	// before, then the B pictures shown before it. By decoding order the
	// last B picture would leave at 10.04 s, past the file's end, where the
	// next file's open closes this one and drops what still waits: it
	// leaves at the end with the B picture before it.
	deliverPictures(common, {{'P', 9960, 9840}, {'B', 9880, 9880}, {'B', 9920, 9920}});
	// When (ms from the start) and how many pictures are out then.
	const struct
	{
		uint64_t leaveMs;
		size_t out;
	} steps[] = {{9960, 1}, {10000, 3}};
	size_t before = 0;
	for (const auto& step : steps) {
		ASSERT_TRUE(m_clock.waitForPendingWaits(2)) << "at " << step.leaveMs;
		m_clock.advance(common.last + step.leaveMs - 1 - m_clock.nowMs());
		EXPECT_EQ(before, framesOfA.count()) << "a millisecond before " << step.leaveMs;
		m_clock.advance(1);
		EXPECT_TRUE(framesOfA.waitFor(step.out)) << "at " << step.leaveMs;
		before = step.out;
	}
	a->detach(framesOfA.proc(), true);
	dissolve(group, {a, b});
}

TEST_F(SyncGroupTest, APauseBetweenTwoMembersFramesLeavesThemOnOneFrameAfterAStepAndTheResume)
{
	CPlaylistStream* a = newStream("a1", "a2");
	CPlaylistStream* b = newStream("b1", "b2");
	CSyncGroup* group = newGroupOf({a, b});
	Testing::CFrameRecorder framesOfA, framesOfB;
	ASSERT_TRUE(a->attach(framesOfA.proc()));
	ASSERT_TRUE(b->attach(framesOfB.proc()));
	group->insertCmd(Command::make(Command::cmdPlay, a));
	pass();
	CMsTimer::State common;
	ASSERT_TRUE(group->clockForTesting(common));
	// Frame k is shown 40 * k ms into the files.
	const uint64_t startMs = common.base;
	auto frameAt = [&](int k) {
		CMediaFrame frame = Testing::makeVideoFrame(k);
		frame.setUtc(static_cast<double>(startMs + 40 * k) / 1000.0);
		return frame;
	};
	auto expectFrames = [&](const std::vector<int>& shown, const char* when) {
		EXPECT_TRUE(framesOfA.waitFor(shown.size())) << when;
		EXPECT_TRUE(framesOfB.waitFor(shown.size())) << when;
		EXPECT_EQ(shown, framesOfA.sequences()) << when << ", a";
		EXPECT_EQ(shown, framesOfB.sequences()) << when << ", b";
	};

	// a's file reads ahead: frame 2 waits at a's gate once frame 1 is out;
	// b's file has not handed frame 2 out yet when the pause comes, half way
	// between the two.
	for (int k = 1; k <= 3; ++k)
		m_files.helper(0)->deliver(frameAt(k));
	m_files.helper(1)->deliver(frameAt(1));
	ASSERT_TRUE(m_clock.waitForPendingWaits(3));
	m_clock.advance(common.last + 40 - m_clock.nowMs());
	expectFrames({1}, "frame 1");
	ASSERT_TRUE(m_clock.waitForPendingWaits(2)) << "frame 2 waits at a's gate";
	m_clock.advance(20);
	group->insertCmd(Command::make(Command::cmdPause, b));
	group->timeslice();
	expectOneClock(group, {a, b}, "paused");
	ASSERT_TRUE(group->clockForTesting(common));
	EXPECT_EQ(startMs + 60, common.base) << "paused where the pass found the clock";
	// b's file, short of its next frame, is asked for it; a, whose next
	// frame waits, is not.
	EXPECT_EQ(1u, callsOf(1, FakeFileCall::stepFrame).size());
	EXPECT_TRUE(callsOf(0, FakeFileCall::stepFrame).empty());
	m_files.helper(1)->deliver(frameAt(2));
	// Not fatal, so that a member a frame ahead shows below.
	EXPECT_TRUE(eventually([&] { return b->framesWaitingForTesting() == 1; }, 2000)) << "frame 2 waits at b's gate";
	EXPECT_EQ(1, a->framesWaitingForTesting()) << "frame 2 waits at a's gate";
	expectFrames({1}, "paused between frames 1 and 2");

	// A step of one frame: frame 2 on both; each file then hands out its
	// next, which waits beyond the position.
	group->insertCmd(Command::stepFrame(1, false, a));
	group->timeslice();
	expectOneClock(group, {a, b}, "stepped");
	expectFrames({1, 2}, "after the step");
	m_files.helper(1)->deliver(frameAt(3));
	for (CPlaylistStream* member : {a, b})
		EXPECT_TRUE(eventually([&] { return member->framesWaitingForTesting() == 1; }, 2000)) << "frame 3 waits";
	EXPECT_EQ(2u, framesOfA.count());
	EXPECT_EQ(2u, framesOfB.count());

	// Resumed: frame 3 leaves both gates at one moment.
	group->insertCmd(Command::make(Command::cmdPlay, b));
	group->timeslice();
	expectOneClock(group, {a, b}, "resumed");
	ASSERT_TRUE(group->clockForTesting(common));
	ASSERT_EQ(startMs + 100, common.base) << "a step on from the pause";
	m_clock.advance(common.last + 20 - 1 - m_clock.nowMs());
	EXPECT_EQ(2u, framesOfA.count());
	EXPECT_EQ(2u, framesOfB.count());
	m_clock.advance(1);
	expectFrames({1, 2, 3}, "after the resume");
	a->detach(framesOfA.proc(), true);
	b->detach(framesOfB.proc(), true);
	dissolve(group, {a, b});
}

/// On the stopped notice of its stream's closing file, has that file hand
/// out a frame beyond the paused clock's position while the close is under
/// way, as a file still reading would, and waits until the frame has come
/// through or waits at the gate.
class CFrameDuringTheClose
{
public:
	CFrameDuringTheClose(CPlaylistStream* stream, Component::TComPtr<Testing::CFakeFileStreamHelper> file,
	                     CMediaFrame frame)
	        : m_stream(stream), m_file(std::move(file)), m_frame(std::move(frame))
	{
	}
	CPlaylistStream::NoticeProc proc() const
	{
		return CPlaylistStream::NoticeProc(&CFrameDuringTheClose::receive, this);
	}
	std::atomic<bool> sent{false};

private:
	void receive(IFileListStreamHelper::Notice notice)
	{
		IFileListStreamHelper::State state = IFileListStreamHelper::statePlaying;
		m_stream->getState(state);
		if (notice != IFileListStreamHelper::noticeStateChanged || state != IFileListStreamHelper::stateStopped ||
		    sent.exchange(true))
			return;
		const size_t before = m_file->delivered();
		m_file->deliver(m_frame);
		eventually([&] { return m_file->delivered() > before || m_stream->framesWaitingForTesting() > 0; });
	}

	CPlaylistStream* const m_stream;
	const Component::TComPtr<Testing::CFakeFileStreamHelper> m_file;
	const CMediaFrame m_frame;
};

TEST_F(SyncGroupTest, AFrameThatComesWhileAPausedMembersFileClosesDoesNotHoldUpTheClose)
{
	CPlaylistStream* a = newStream("a1", "a2");
	CPlaylistStream* b = newStream("b1", "b2");
	CSyncGroup* group = newGroupOf({a, b});
	uint64_t positionMs = 0;
	ASSERT_NO_FATAL_FAILURE(startPlaying(group, a, positionMs));
	group->insertCmd(Command::make(Command::cmdPause, a));
	pass();
	CMsTimer::State common;
	ASSERT_TRUE(group->clockForTesting(common));
	ASSERT_TRUE(common.paused);

	CMediaFrame beyond = Testing::makeVideoFrame(1);
	beyond.setUtc(static_cast<double>(common.base + 500) / 1000.0);
	CFrameDuringTheClose receiver(a, m_files.helper(0), beyond);
	ASSERT_TRUE(a->attachNotice(receiver.proc()));
	// The close waits for the frame's call; the frame must not wait for the clock.
	auto stopped = std::async(std::launch::async, [a] { return a->stop(); });
	ASSERT_EQ(std::future_status::ready, stopped.wait_for(kRealTimeout)) << "the close waits for the frame for good";
	EXPECT_TRUE(receiver.sent.load());
	a->detachNotice(receiver.proc(), true);
	dissolve(group, {a, b});
}

TEST_F(SyncGroupTest, BackwardAKeyframeLeavesALittleAfterItsTimeAndByItsFilesStart)
{
	CPlaylistStream* a = newStream("a1", "a2");
	CPlaylistStream* b = newStream("b1", "b2");
	CSyncGroup* group = newGroupOf({a, b});
	Testing::CFrameRecorder framesOfA;
	ASSERT_TRUE(a->attach(framesOfA.proc()));
	group->insertCmd(Command::setSpeedTo(-4.0f, a));
	pass();
	group->insertCmd(Command::make(Command::cmdPlay, a));
	pass();
	CMsTimer::State common;
	ASSERT_TRUE(group->clockForTesting(common));
	ASSERT_EQ(-4.0, common.speed);
	const uint64_t fileStartMs = kT0 * 1000;
	ASSERT_GT(common.base, fileStartMs + 1000);

	// A keyframe 200 ms before the clock's place leaves 100 ms (400 ms of the
	// recording at 4x) after the clock passed it: the file it came from may
	// pace it from a first frame that came late. The first keyframe of the
	// file, 40 ms after its start, leaves at the start, before the clock
	// moves on into the file before.
	const struct
	{
		uint64_t utcMs;
		uint64_t leaveMs;
	} frames[] = {{common.base - 200, common.base - 600}, {fileStartMs + 40, fileStartMs}};
	for (size_t i = 0; i < 2; ++i) {
		CMediaFrame key = Testing::makeVideoFrame(static_cast<int>(i), 0, 'I');
		// Half a millisecond on: the header keeps whole milliseconds.
		key.setUtc((static_cast<double>(frames[i].utcMs) + 0.5) / 1000.0);
		m_files.helper(0)->deliver(key);
	}
	for (size_t i = 0; i < 2; ++i) {
		const uint64_t dueMs = common.last + (common.base - frames[i].leaveMs) / 4;
		while (m_clock.nowMs() + 1 < dueMs) {
			ASSERT_TRUE(m_clock.waitForPendingWaits(1)) << "frame " << i;
			m_clock.advance(std::min<uint64_t>(dueMs - 1 - m_clock.nowMs(), Testing::kPassPeriodMs));
			ASSERT_TRUE(Testing::waitForPasses());
		}
		EXPECT_EQ(i, framesOfA.count()) << "frame " << i << " a millisecond early";
		m_clock.advance(1);
		EXPECT_TRUE(framesOfA.waitFor(i + 1)) << "frame " << i;
	}
	a->detach(framesOfA.proc(), true);
	dissolve(group, {a, b});
}

TEST_F(SyncGroupTest, SixteenMembersStayOnOneClockForTenMinutesAcrossFileBoundaries)
{
	// Ten files of a minute each, back to back, on every member.
	std::vector<std::string> names;
	for (int i = 0; i < 10; ++i)
		names.push_back("part" + std::to_string(i));
	std::vector<IFileListStreamHelper::MediaFileInfo> files;
	for (int i = 0; i < 10; ++i)
		files.push_back(file(names[i].c_str(), kT0 + 60 * i, kT0 + 60 * (i + 1)));
	std::vector<CPlaylistStream*> members;
	for (int i = 0; i < 16; ++i)
		members.push_back(CPlaylistStream::create(files.data(), static_cast<int>(files.size()), Json::Value()));
	CSyncGroup* group = newGroupOf(members);
	group->insertCmd(Command::make(Command::cmdPlay, members[0]));
	pass();
	CMsTimer::State first;
	ASSERT_TRUE(group->clockForTesting(first));

	// 10 minutes of passes; every one leaves all members on the group's clock.
	const int kPasses = 10 * 60 * 10;
	int apart = 0;
	for (int i = 0; i < kPasses && apart == 0; ++i) {
		pass();
		CMsTimer::State common;
		group->clockForTesting(common);
		for (CPlaylistStream* member : members) {
			if (member->clockState() != common)
				++apart;
		}
	}
	EXPECT_EQ(0, apart);
	Infra::flex_string playing;
	members[15]->getPlayFileName(playing);
	EXPECT_EQ(std::string("part9"), playing.c_str()) << "through every boundary";
	dissolve(group, members);
}

TEST_F(SyncGroupTest, SixtyFourListsPlayWithSixteenOfThemInOneGroup)
{
	// 16 members in one group and 48 lists alone: 49 groups, more than the
	// 16 callbacks of the first shared thread.
	std::vector<CPlaylistStream*> members;
	for (int i = 0; i < 16; ++i)
		members.push_back(newStream("m1", "m2"));
	CSyncGroup* big = CSyncGroup::create();
	for (CPlaylistStream* member : members)
		big->insertAndAddRef(member);
	std::vector<std::pair<CSyncGroup*, CPlaylistStream*>> alone;
	for (int i = 0; i < 48; ++i) {
		CPlaylistStream* stream = newStream("s1", "s2");
		CSyncGroup* group = CSyncGroup::create();
		group->insertAndAddRef(stream);
		alone.emplace_back(group, stream);
	}
	EXPECT_GE(CTimesliceThread::sharedThreadCountForTesting(), 4u);

	big->insertCmd(Command::make(Command::cmdPlay, members[0]));
	for (auto& entry : alone)
		entry.first->insertCmd(Command::make(Command::cmdPlay, entry.second));
	auto playing = [](CPlaylistStream* stream) {
		IFileListStreamHelper::State state = IFileListStreamHelper::stateStopped;
		stream->getState(state);
		return state == IFileListStreamHelper::statePlaying;
	};
	Testing::runPassesUntil(m_clock, [&] {
		for (CPlaylistStream* member : members)
			if (!playing(member))
				return false;
		for (auto& entry : alone)
			if (!playing(entry.second))
				return false;
		return true;
	});
	EXPECT_EQ(64u, m_files.helperCount());
	for (CPlaylistStream* member : members)
		EXPECT_TRUE(playing(member));
	for (auto& entry : alone)
		EXPECT_TRUE(playing(entry.second));
	expectOneClock(big, members, "sixteen members");

	dissolve(big, members);
	for (auto& entry : alone)
		dissolve(entry.first, {entry.second});
}

TEST_F(SyncGroupTest, AFileThatTakesLongToOpenHoldsUpNoOtherGroupsPass)
{
	CPlaylistStream* slow = newStream("slow1", "slow2");
	CPlaylistStream* quick = newStream("quick1", "quick2");
	CSyncGroup* slowGroup = newGroupOf({slow});
	CSyncGroup* quickGroup = newGroupOf({quick});
	ASSERT_EQ(2, CTimesliceThread::instance().countForTesting()) << "one thread, the slow group's pass first";
	m_files.setCreateBlocks("slow1", true);

	slowGroup->insertCmd(Command::make(Command::cmdPlay, slow));
	quickGroup->insertCmd(Command::setSpeedTo(4.0f, quick));
	ASSERT_TRUE(m_clock.waitForPendingWaits(1));
	// Short settling: a thread held up by the open would keep the advance
	// waiting out the whole of it.
	m_clock.advance(Testing::kPassPeriodMs, 1000);
	float speed = 0;
	quick->getSpeed(speed);
	EXPECT_EQ(4.0f, speed) << "the quick group's pass ran while the slow file opens";
	EXPECT_EQ(1u, m_files.blockedCreates());
	EXPECT_EQ(1, CSyncGroup::passesInProgressForTesting());

	// The next turn passes the slow group by: its pass still opens.
	quickGroup->insertCmd(Command::setSpeedTo(2.0f, quick));
	ASSERT_TRUE(m_clock.waitForPendingWaits(1));
	m_clock.advance(Testing::kPassPeriodMs, 1000);
	quick->getSpeed(speed);
	EXPECT_EQ(2.0f, speed);
	EXPECT_EQ(1u, slowGroup->passesSkippedForTesting());
	EXPECT_EQ(0u, quickGroup->passesSkippedForTesting());

	// Once open, the slow group's pass ends by itself and its member plays.
	m_files.setCreateBlocks("slow1", false);
	ASSERT_TRUE(Testing::waitForPasses());
	IFileListStreamHelper::State state = IFileListStreamHelper::stateStopped;
	slow->getState(state);
	EXPECT_EQ(IFileListStreamHelper::statePlaying, state);
	pass();
	EXPECT_EQ(1u, slowGroup->passesSkippedForTesting()) << "no further turn lost";

	dissolve(slowGroup, {slow});
	dissolve(quickGroup, {quick});
}

} // namespace
} // namespace Stream
} // namespace Mirox
