#include "Playlist/FileListStreamHelper.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Infra/ManualClock.h"
#include "Infra/Time.h"
#include "Playlist/TimesliceThread.h"
#include "Support/FakeFileStreamHelper.h"
#include "Support/Recorders.h"
#include "Support/TimeslicePasses.h"

namespace Mirox {
namespace Stream {
namespace {

using Component::TComPtr;
using Infra::CTime;
using Testing::CFakeFileStreamHelperFactory;
using Testing::CFrameRecorder;
using Testing::FakeFileCall;
using Testing::TRecorder;
typedef IFileListStreamHelper::Notice Notice;
typedef IFileListStreamHelper::State State;

const uint64_t kT0 = CTime(2026, 3, 1, 10, 0, 0).makeTime();

/// A file list helper of another kind: implements nothing.
class OtherFileListHelper : public IFileListStreamHelper
{
public:
	void destroy() override { delete this; }
	Infra::CVersion getVersion() override { return Infra::CVersion(); }
};

/// A client of one helper: records the notices and frames it is given.
struct Client
{
	explicit Client(const TComPtr<CFileListStreamHelper>& helper) : m_helper(helper)
	{
		EXPECT_TRUE(helper->attachNotice(notices.proc()));
		EXPECT_TRUE(helper->attach(frames.proc()));
	}
	~Client()
	{
		m_helper->detachNotice(notices.proc(), true);
		m_helper->detach(frames.proc(), true);
	}

	TRecorder<Notice> notices;
	CFrameRecorder frames;
	TComPtr<CFileListStreamHelper> m_helper;
};

class FileListStreamHelperTest : public ::testing::Test
{
protected:
	void SetUp() override { ASSERT_TRUE(m_files.registered()); }

	/// A helper over two files of 10 s back to back from kT0. Once it is
	/// made, the pass its group may have started has ended: from then on
	/// passes run only when the test advances the clock.
	TComPtr<CFileListStreamHelper> newHelper(const char* first, const char* second)
	{
		const IFileListStreamHelper::MediaFileInfo files[] = {
		        {first, CTime(kT0), CTime(kT0 + 10), {0, 0, 0}},
		        {second, CTime(kT0 + 10), CTime(kT0 + 20), {0, 0, 0}},
		};
		TComPtr<CFileListStreamHelper> helper =
		        TComPtr<CFileListStreamHelper>::adopt(CFileListStreamHelper::create(files, 2, Json::Value()));
		EXPECT_TRUE(m_clock.waitForPendingWaits(1));
		return helper;
	}

	void pass() { ASSERT_TRUE(Testing::runPass(m_clock)); }

	static int groupOf(const TComPtr<CFileListStreamHelper>& helper)
	{
		int id = 0;
		EXPECT_TRUE(helper->getSyncState(id));
		return id;
	}
	static State stateOf(const TComPtr<CFileListStreamHelper>& helper)
	{
		State state = IFileListStreamHelper::stateStopped;
		EXPECT_TRUE(helper->getState(state));
		return state;
	}
	static uint64_t timeOf(const TComPtr<CFileListStreamHelper>& helper)
	{
		CTime time;
		EXPECT_TRUE(helper->getTime(time));
		return time.makeTime();
	}
	static float speedOf(const TComPtr<CFileListStreamHelper>& helper)
	{
		float speed = 0;
		EXPECT_TRUE(helper->getSpeed(speed));
		return speed;
	}
	static std::string fileOf(const TComPtr<CFileListStreamHelper>& helper)
	{
		Infra::flex_string name;
		EXPECT_TRUE(helper->getPlayFileName(name));
		return name.str();
	}

	/// The names of the files opened so far, in order.
	std::vector<std::string> opened() const
	{
		std::vector<std::string> names;
		for (size_t i = 0; i < m_files.helperCount(); ++i)
			names.push_back(m_files.helper(i)->fileName());
		return names;
	}
	/// The times the file helper `index` was told to seek to.
	std::vector<uint64_t> seeksOf(int index) const
	{
		std::vector<uint64_t> seeks;
		for (const FakeFileCall& call : m_files.log().callsOf(index)) {
			if (call.kind == FakeFileCall::seekByTime)
				seeks.push_back(call.time.makeTime());
		}
		return seeks;
	}

	// The clock first and gone last: every sleep of the timeslice thread waits for it.
	Infra::CManualClockForTesting m_clock;
	CFakeFileStreamHelperFactory m_files;
};

TEST(FileListStreamHelperBasics, VersionConfigErrorAndTime)
{
	CFileListStreamHelper* helper = CFileListStreamHelper::create(nullptr, 0, Json::Value());
	const Infra::CVersion version = helper->getVersion();
	EXPECT_EQ("FileListStreamHelper", version.name());
	EXPECT_EQ(1, version.major());
	EXPECT_EQ(0, version.minor());
	EXPECT_EQ(0, version.patch());
	EXPECT_EQ("", version.revision());
	EXPECT_EQ("Mar 17 2017", version.date());
	Json::Value config;
	config["anything"] = 1;
	EXPECT_TRUE(helper->config(config));
	int error = 42;
	EXPECT_TRUE(helper->getError(error));
	EXPECT_EQ(42, error);
	EXPECT_TRUE(helper->play()) << "an empty list still takes commands";
	int group = 0;
	EXPECT_TRUE(helper->getSyncState(group));
	EXPECT_EQ(-1, group);
	EXPECT_EQ(1, helper->refCount());
	helper->release();
}

TEST(FileListStreamHelperBasics, SystimeToUint64IgnoresTheDayOfTheWeek)
{
	Infra::SystemTime time = {2026, 3, 1, 6, 10, 0, 5};
	const uint64_t seconds = systimeToUint64(time);
	EXPECT_EQ(kT0 + 5, seconds);
	time.wday = 2;
	EXPECT_EQ(seconds, systimeToUint64(time));
	Infra::SystemTime epoch = {1970, 1, 1, 4, 0, 0, 0};
	EXPECT_EQ(0u, systimeToUint64(epoch));
}

TEST_F(FileListStreamHelperTest, CommandsRunAtTheNextPassAndFramesAndNoticesReachTheClient)
{
	TComPtr<CFileListStreamHelper> helper = newHelper("a1", "a2");
	Client client(helper);
	EXPECT_TRUE(helper->play());
	EXPECT_EQ(IFileListStreamHelper::stateStopped, stateOf(helper)) << "queued, not run yet";
	pass();
	EXPECT_EQ(IFileListStreamHelper::statePlaying, stateOf(helper));
	EXPECT_EQ((std::vector<Notice>{IFileListStreamHelper::noticeFileChanged, IFileListStreamHelper::noticeStateChanged}),
	          client.notices.values());
	EXPECT_EQ("a1", fileOf(helper));
	EXPECT_EQ(kT0, timeOf(helper));

	m_files.helper(0)->deliver(Testing::makeVideoFrame(7));
	ASSERT_TRUE(client.frames.waitFor(1));
	EXPECT_EQ(std::vector<int>{7}, client.frames.sequences());

	EXPECT_TRUE(helper->setSpeed(2.0f));
	EXPECT_TRUE(helper->pause());
	EXPECT_TRUE(helper->stepFrame(3, true));
	pass();
	EXPECT_EQ(2.0f, speedOf(helper));
	pass();
	EXPECT_EQ(IFileListStreamHelper::statePaused, stateOf(helper));
	const uint64_t before = timeOf(helper);
	pass();
	EXPECT_EQ(before + 6, timeOf(helper)) << "three long steps of 2 s";

	EXPECT_TRUE(helper->playTime(CTime(kT0 + 15)));
	pass();
	EXPECT_EQ("a2", fileOf(helper));
	EXPECT_EQ(kT0 + 15, timeOf(helper));
}

TEST_F(FileListStreamHelperTest, JoiningTakesOverTheOthersGroupSpeedAndPosition)
{
	enum Target
	{
		playing,
		paused,
		stopped,
	};
	for (const Target target : {playing, paused, stopped}) {
		SCOPED_TRACE(target == playing ? "playing" : target == paused ? "paused" : "stopped");
		m_files.log().clear();
		const size_t filesBefore = m_files.helperCount();
		TComPtr<CFileListStreamHelper> other = newHelper("o1", "o2");
		TComPtr<CFileListStreamHelper> joiner = newHelper("j1", "j2");
		if (target != stopped) {
			other->setSpeed(2.0f);
			other->playTime(CTime(kT0 + 5));
			if (target == paused)
				other->pause();
			for (int i = 0; i < (target == paused ? 3 : 2); ++i)
				pass();
		}
		Client client(joiner);

		EXPECT_TRUE(joiner->syncTo(other));
		const int group = groupOf(other);
		EXPECT_GT(group, 0);
		EXPECT_EQ(group, groupOf(joiner));
		ASSERT_FALSE(client.notices.values().empty());
		EXPECT_EQ(IFileListStreamHelper::noticeSynced, client.notices.values().back());
		EXPECT_EQ(target == stopped ? 1.0f : 2.0f, speedOf(joiner));
		if (target == playing) {
			// At once, before any pass: the joiner is already where the other is.
			EXPECT_EQ(IFileListStreamHelper::statePlaying, stateOf(joiner));
			EXPECT_EQ("j1", fileOf(joiner));
			const std::vector<std::string> files = opened();
			ASSERT_EQ(filesBefore + 2, files.size());
			EXPECT_EQ("j1", files.back());
			EXPECT_EQ(std::vector<uint64_t>{kT0 + 5}, seeksOf(static_cast<int>(files.size()) - 1));
		} else {
			EXPECT_EQ(IFileListStreamHelper::stateStopped, stateOf(joiner));
			EXPECT_EQ(filesBefore + (target == paused ? 1 : 0), m_files.helperCount()) << "the joiner opened nothing";
		}
	}
}

TEST_F(FileListStreamHelperTest, LeavingMovesOnlyAHelperOfASharedGroupIntoAGroupOfItsOwn)
{
	TComPtr<CFileListStreamHelper> a = newHelper("a1", "a2");
	TComPtr<CFileListStreamHelper> b = newHelper("b1", "b2");
	TComPtr<CFileListStreamHelper> c = newHelper("c1", "c2");
	Client clientOfA(a);
	TComPtr<IFileListStreamHelper> otherKind = TComPtr<IFileListStreamHelper>::adopt(new OtherFileListHelper);

	// Alone: leaving changes nothing and tells nothing.
	EXPECT_TRUE(a->syncTo(nullptr));
	EXPECT_TRUE(a->syncTo(otherKind));
	EXPECT_EQ(-1, groupOf(a));
	EXPECT_TRUE(clientOfA.notices.values().empty());
	// Itself: refused.
	EXPECT_FALSE(a->syncTo(a));
	EXPECT_EQ(-1, groupOf(a));
	EXPECT_TRUE(clientOfA.notices.values().empty());

	ASSERT_TRUE(b->syncTo(a));
	ASSERT_TRUE(c->syncTo(a));
	const int shared = groupOf(a);
	EXPECT_FALSE(a->syncTo(a)) << "also in a shared group";
	EXPECT_EQ(shared, groupOf(a));

	EXPECT_TRUE(a->syncTo(otherKind));
	EXPECT_EQ(-1, groupOf(a));
	EXPECT_EQ(std::vector<Notice>{IFileListStreamHelper::noticeUnsynced}, clientOfA.notices.values());
	EXPECT_EQ(shared, groupOf(b)) << "the others stay together";
	EXPECT_EQ(shared, groupOf(c));
	EXPECT_NE(a->groupForTesting(), b->groupForTesting());

	// The others play together, the one who left does not.
	b->play();
	pass();
	EXPECT_EQ(IFileListStreamHelper::statePlaying, stateOf(b));
	EXPECT_EQ(IFileListStreamHelper::statePlaying, stateOf(c));
	EXPECT_EQ(IFileListStreamHelper::stateStopped, stateOf(a));

	EXPECT_TRUE(c->syncTo(nullptr));
	EXPECT_EQ(-1, groupOf(b)) << "b is alone in the old group now";
	EXPECT_EQ(-1, groupOf(c));
}

TEST_F(FileListStreamHelperTest, PlayFileStartsTheFileAtItsBeginOrInReverseAtItsEnd)
{
	for (const float speed : {1.0f, 0.0f, -1.0f}) {
		SCOPED_TRACE(speed);
		TComPtr<CFileListStreamHelper> issuer = newHelper("i1", "i2");
		TComPtr<CFileListStreamHelper> other = newHelper("o1", "o2");
		ASSERT_TRUE(other->syncTo(issuer));
		issuer->setSpeed(speed);
		pass();
		EXPECT_TRUE(issuer->playFile("i2"));
		pass();
		EXPECT_EQ("i2", fileOf(issuer)) << "the issuer plays the file by name";
		// The others go to its begin (forward) or end (reverse), whether or not a file covers it.
		EXPECT_EQ(speed > 0 ? kT0 + 10 : kT0 + 20, timeOf(other));
		EXPECT_EQ(IFileListStreamHelper::statePlaying, stateOf(other));
	}
}

TEST_F(FileListStreamHelperTest, NextAndPreviousFileWrapAround)
{
	TComPtr<CFileListStreamHelper> helper = newHelper("a1", "a2");
	helper->play();
	pass();
	ASSERT_EQ("a1", fileOf(helper));
	const std::vector<std::pair<bool, const char*>> steps = {
	        {true, "a2"}, {true, "a1"}, {false, "a2"}, {false, "a1"},
	};
	for (const auto& step : steps) {
		EXPECT_TRUE(step.first ? helper->playNextFile() : helper->playPrevFile());
		pass();
		EXPECT_EQ(step.second, fileOf(helper)) << (step.first ? "next" : "previous");
	}
}

TEST_F(FileListStreamHelperTest, DetachingAFrameReceiverStopsTheWholeGroup)
{
	TComPtr<CFileListStreamHelper> a = newHelper("a1", "a2");
	TComPtr<CFileListStreamHelper> b = newHelper("b1", "b2");
	ASSERT_TRUE(b->syncTo(a));
	CFrameRecorder frames;
	ASSERT_TRUE(a->attach(frames.proc()));
	EXPECT_TRUE(a->attach(frames.proc())) << "attached already counts as attached";
	a->play();
	pass();
	ASSERT_EQ(IFileListStreamHelper::statePlaying, stateOf(b));

	EXPECT_TRUE(a->detach(frames.proc(), true));
	EXPECT_FALSE(a->detach(frames.proc(), true)) << "not attached any more (the stop is queued all the same)";
	pass();
	EXPECT_EQ(IFileListStreamHelper::stateStopped, stateOf(a));
	EXPECT_EQ(IFileListStreamHelper::stateStopped, stateOf(b));
	TRecorder<Notice> never;
	EXPECT_FALSE(a->detachNotice(never.proc(), false)) << "a notice receiver never attached";
}

TEST_F(FileListStreamHelperTest, LimitsGoToTheGroup)
{
	TComPtr<CFileListStreamHelper> helper = newHelper("a1", "a2");
	const IFileListStreamHelper::TimeRange range = {CTime(kT0 + 100), CTime(kT0 + 110)};
	EXPECT_TRUE(helper->limitPlayTime(&range, 1));
	TimeTable expected;
	expected.insert(TimeTable::Range(kT0, kT0 + 20));
	expected.insert(TimeTable::Range(kT0 + 100, kT0 + 110));
	EXPECT_EQ(expected, helper->groupForTesting()->timeTableForTesting());
}

TEST_F(FileListStreamHelperTest, APlayFileNameOutlivesAnIssuerThatLeavesOrGoesBeforeThePass)
{
	// The command's name must not point into the issuer's playlist: the
	// sanitizers see a read of it after the issuer is gone.
	for (const bool destroyed : {false, true}) {
		SCOPED_TRACE(destroyed ? "destroyed" : "left");
		const char* const longName = "a-file-name-longer-than-any-in-object-string-buffer.mkv";
		TComPtr<CFileListStreamHelper> issuer = newHelper("a1", longName);
		TComPtr<CFileListStreamHelper> other = newHelper("o1", "o2");
		ASSERT_TRUE(other->syncTo(issuer));
		issuer->playFile(longName);
		if (destroyed)
			issuer.reset();
		else
			ASSERT_TRUE(issuer->syncTo(nullptr));
		pass();
		EXPECT_EQ("o2", fileOf(other)) << "the others move to the file's time";
		EXPECT_EQ(kT0 + 10, timeOf(other));
		if (!destroyed) {
			EXPECT_EQ(IFileListStreamHelper::stateStopped, stateOf(issuer)) << "a command of its old group";
		}
	}
}

TEST_F(FileListStreamHelperTest, HelpersJoinLeaveAndGoWhilePassesRun)
{
	TComPtr<CFileListStreamHelper> anchor = newHelper("r1", "r2");
	anchor->play();
	pass();

	const int kWorkers = 3;
	const int kRounds = 30;
	std::atomic<int> finished{0};
	std::vector<std::thread> workers;
	for (int w = 0; w < kWorkers; ++w) {
		workers.emplace_back([&] {
			TComPtr<CFileListStreamHelper> mine = newHelper("w1", "w2");
			for (int round = 0; round < kRounds; ++round) {
				switch (round % 5) {
				case 0:
					EXPECT_TRUE(mine->syncTo(anchor));
					mine->playFile("w2");
					break;
				case 1:
					mine->setSpeed(2.0f);
					mine->play();
					break;
				case 2:
					EXPECT_TRUE(mine->syncTo(nullptr));
					mine->playNextFile();
					break;
				case 3:
					mine->syncTo(anchor);
					mine->pause();
					mine.reset(); // goes with commands queued in the shared group
					mine = newHelper("w1", "w2");
					break;
				default:
					mine->stepFrame(1, false);
					break;
				}
				int group = 0;
				mine->getSyncState(group);
				// Give the passes a turn at what this round queued.
				EXPECT_TRUE(Testing::waitForAPass(m_clock));
			}
			mine.reset();
			++finished;
		});
	}
	Testing::runPassesUntil(m_clock, [&] { return finished.load() >= kWorkers; });
	for (std::thread& worker : workers)
		worker.join();
	EXPECT_EQ(-1, groupOf(anchor)) << "every other helper has gone";
}

} // namespace
} // namespace Stream
} // namespace Mirox
