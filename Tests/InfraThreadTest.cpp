/*
 * Checks how a CThread is created, ended, restarted and destroyed, also from its own thread, and
 * how its sleep follows the real or a manual clock. Most tests drive a LoopThread, whose loop
 * counts a pass, wakes waiters, runs an optional hook and sleeps until looping() turns false.
 * Tests wait for pass and exit counts instead of guessing delays. Under CManualClockForTesting
 * time moves by advance(), so pass times can be compared exactly.
 */
#include "Infra/ManualClock.h"
#include "Infra/Thread.h"
#include "Infra/Time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using Mirox::Infra::CManualClockForTesting;
using Mirox::Infra::CThread;
using Mirox::Infra::CTime;

namespace {

// An upper bound on real time for waits that normally end much sooner; it keeps a broken test from
// hanging.
const auto kRealTimeout = std::chrono::seconds(10);

// Counts passes of its loop; each pass runs `m_pass` (if set) and then sleeps
// `m_sleepMs` on the process's clock, as the timeslice thread does.
class LoopThread : public CThread
{
public:
	explicit LoopThread(int sleepMs, std::function<void(LoopThread&)> pass = nullptr)
		: CThread("loopThread"), m_sleepMs(sleepMs), m_pass(std::move(pass))
	{
	}
	// The thread uses the mutex, the counters and the override of this class, so it must be ended
	// here, before those members are destroyed and the base destructor runs.
	~LoopThread() override { destroyThread(); }

	// Returns false on timeout. The counts are not reset by a restart, so after a second
	// createThread the caller has to ask for the total over both runs.
	bool waitForPasses(int count)
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		return m_changed.wait_for(lock, kRealTimeout, [&] { return m_passes >= count; });
	}
	bool waitForExits(int count)
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		return m_changed.wait_for(lock, kRealTimeout, [&] { return m_exits >= count; });
	}
	int passes()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_passes;
	}
	std::vector<uint64_t> passTimes()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_times;
	}
	intptr_t threadId() const { return m_threadId; }

protected:
	void threadProc() override
	{
		// Stored before the first pass is counted, so a test that has waited for one pass reads a
		// valid id.
		m_threadId = getCurrentThreadID();
		while (looping()) {
			{
				// Count and time change under one lock, which is released before the hook and the
				// sleep so that tests can read both meanwhile.
				std::lock_guard<std::mutex> lock(m_mutex);
				++m_passes;
				m_times.push_back(CTime::getCurrentMilliSecond());
			}
			m_changed.notify_all();
			if (m_pass)
				m_pass(*this);
			if (m_sleepMs >= 0)
				sleep(m_sleepMs);
		}
		// Notifying with the lock held means a waiter cannot return, and perhaps destroy this
		// object, before notify_all is done.
		std::lock_guard<std::mutex> lock(m_mutex);
		++m_exits;
		m_changed.notify_all();
	}

private:
	// A negative value leaves out the sleep altogether, while 0 still calls sleep.
	const int m_sleepMs;
	const std::function<void(LoopThread&)> m_pass;
	std::mutex m_mutex;
	std::condition_variable m_changed;
	int m_passes = 0;
	int m_exits = 0;
	std::vector<uint64_t> m_times;
	// Atomic because threadId() reads it without the mutex.
	std::atomic<intptr_t> m_threadId{0};
};

TEST(InfraThreadTest, CreateDestroyAndRecreate)
{
	LoopThread thread(1);
	EXPECT_TRUE(thread.isThreadOver()) << "never started";
	EXPECT_FALSE(thread.looping());
	EXPECT_FALSE(thread.destroyThread()) << "nothing to end";

	ASSERT_TRUE(thread.createThread());
	EXPECT_FALSE(thread.createThread()) << "already running";
	EXPECT_FALSE(thread.isThreadOver());
	ASSERT_TRUE(thread.waitForPasses(2));
	EXPECT_TRUE(thread.destroyThread());
	EXPECT_TRUE(thread.isThreadOver());
	EXPECT_FALSE(thread.looping());
	// The counter carries on into the next run, so the restart is proven by two passes beyond this
	// value.
	const int passes = thread.passes();

	ASSERT_TRUE(thread.createThread());
	ASSERT_TRUE(thread.waitForPasses(passes + 2));
	EXPECT_TRUE(thread.destroyThread());
	EXPECT_TRUE(thread.waitForExits(2));
	EXPECT_EQ(thread.name(), "loopThread");
}

TEST(InfraThreadTest, DestroyFromItselfOnlyAsksAndTheNextCreateJoins)
{
	std::atomic<bool> destroyResult{false};
	std::atomic<bool> overInside{false};
	// The hook runs on the thread itself, where waiting for the thread's end would never finish;
	// destroyThread therefore just clears the way for the loop to stop after this pass.
	LoopThread thread(-1, [&](LoopThread& self) {
		destroyResult = self.destroyThread();
		overInside = self.isThreadOver();
	});
	ASSERT_TRUE(thread.createThread());
	ASSERT_TRUE(thread.waitForExits(1));
	EXPECT_TRUE(destroyResult);
	EXPECT_TRUE(overInside) << "asked to end from itself counts as over";
	EXPECT_EQ(thread.passes(), 1);

	ASSERT_TRUE(thread.createThread()) << "joins the ended thread and starts a new one";
	ASSERT_TRUE(thread.waitForExits(2));
	EXPECT_EQ(thread.passes(), 2);
}

TEST(InfraThreadTest, CreateFromItselfTakesBackItsOwnEndRequest)
{
	std::atomic<int> pass{0};
	LoopThread thread(-1, [&](LoopThread& self) {
		// Pass 1 asks for the end and takes it back, pass 2 does nothing and pass 3 asks for good.
		// Three passes by the first exit show that the same loop went on.
		const int n = ++pass;
		if (n == 1) {
			self.destroyThread();
			EXPECT_TRUE(self.createThread()); // revived: the loop goes on
			EXPECT_TRUE(self.looping());
		} else if (n == 3) {
			self.destroyThread();
		}
	});
	ASSERT_TRUE(thread.createThread());
	ASSERT_TRUE(thread.waitForExits(1));
	EXPECT_EQ(thread.passes(), 3);
}

TEST(InfraThreadTest, ThreadIdsAreDistinctAndNeverMinusOne)
{
	const intptr_t mine = CThread::getCurrentThreadID();
	EXPECT_NE(mine, -1);
	EXPECT_EQ(mine, CThread::getCurrentThreadID());
	std::set<intptr_t> ids{mine};
	std::mutex mutex;
	std::vector<std::thread> threads;
	for (int i = 0; i < 8; ++i)
		threads.emplace_back([&] {
			const intptr_t id = CThread::getCurrentThreadID();
			std::lock_guard<std::mutex> lock(mutex);
			ids.insert(id);
		});
	for (std::thread& t : threads)
		t.join();
	// One id from the main thread and one from each of the eight others.
	EXPECT_EQ(ids.size(), 9u);
	EXPECT_EQ(ids.count(-1), 0u);

	LoopThread thread(1);
	ASSERT_TRUE(thread.createThread());
	ASSERT_TRUE(thread.waitForPasses(1));
	EXPECT_NE(thread.threadId(), mine);
}

TEST(InfraThreadTest, SleepFollowsTheManualClock)
{
	CManualClockForTesting clock;
	const uint64_t start = clock.nowMs();
	LoopThread thread(100);
	ASSERT_TRUE(thread.createThread());
	// The clock may move only once the thread is asleep; an earlier advance would shift the start
	// of its sleep and with it the later times.
	ASSERT_TRUE(clock.waitForPendingWaits(1)); // first pass done, sleeping
	EXPECT_EQ(thread.passes(), 1);

	clock.advance(99);
	EXPECT_EQ(thread.passes(), 1);
	clock.advance(1);
	EXPECT_EQ(thread.passes(), 2);
	// The second pass was at 100 ms, so the ten deadlines from 200 to 1100 bring the total to 12.
	clock.advance(1000);
	EXPECT_EQ(thread.passes(), 12);
	const std::vector<uint64_t> times = thread.passTimes();
	ASSERT_EQ(times.size(), 12u);
	// Each pass sees the time of its own deadline and not the end of the large advance.
	for (size_t i = 0; i < times.size(); ++i)
		EXPECT_EQ(times[i], start + 100 * i);
}

TEST(InfraThreadTest, DestroyEndsASleepWithoutTimePassing)
{
	CManualClockForTesting clock;
	// One hour, and the manual clock is not advanced, so the sleep can end only through
	// destroyThread.
	LoopThread thread(3600000);
	ASSERT_TRUE(thread.createThread());
	ASSERT_TRUE(clock.waitForPendingWaits(1));
	const auto realStart = std::chrono::steady_clock::now();
	EXPECT_TRUE(thread.destroyThread());
	EXPECT_LT(std::chrono::steady_clock::now() - realStart, kRealTimeout);
	EXPECT_TRUE(thread.isThreadOver());
	EXPECT_EQ(clock.pendingWaits(), 0u);
}

TEST(InfraThreadTest, SleepOfAPlainThreadFollowsTheManualClock)
{
	CManualClockForTesting clock;
	std::atomic<bool> woke{false};
	std::thread sleeper([&] {
		// Called from a std::thread, so the static sleep must work without a CThread object behind
		// it.
		CThread::sleep(250);
		woke = true;
	});
	ASSERT_TRUE(clock.waitForPendingWaits(1));
	clock.advance(249);
	EXPECT_FALSE(woke);
	clock.advance(1);
	EXPECT_TRUE(woke);
	sleeper.join();
}

TEST(InfraThreadTest, RealSleepLastsAtLeastItsTime)
{
	const uint64_t before = CTime::getCurrentMilliSecond();
	CThread::sleep(5);
	EXPECT_GE(CTime::getCurrentMilliSecond(), before + 5);
	// Zero and negative times must simply return.
	CThread::sleep(0);
	CThread::sleep(-3);
}

TEST(InfraThreadTest, ThreadDestroyedFromItsOwnThreadProcEndsSafely)
{
	std::mutex mutex;
	std::condition_variable changed;
	bool done = false;
	struct SelfDeleting : CThread
	{
		std::function<void()> onEnd;
		SelfDeleting() : CThread("selfDeleting") {}
		void threadProc() override
		{
			// The callback is copied to the stack because the member is gone after the delete.
			std::function<void()> end = onEnd;
			delete this; // the address sanitizer build catches a later touch of the object
			end();
		}
	};
	auto* thread = new SelfDeleting;
	// Set before the thread starts, as threadProc reads it at once.
	thread->onEnd = [&] {
		std::lock_guard<std::mutex> lock(mutex);
		done = true;
		changed.notify_all();
	};
	// The object may be deleted at any moment from here on, so the test does not touch it again
	// and waits on its own locals.
	ASSERT_TRUE(thread->createThread());
	std::unique_lock<std::mutex> lock(mutex);
	EXPECT_TRUE(changed.wait_for(lock, kRealTimeout, [&] { return done; }));
}

TEST(InfraThreadTest, ManyCreateDestroyCyclesWhileLooping)
{
	LoopThread thread(0);
	for (int i = 0; i < 200; ++i) {
		ASSERT_TRUE(thread.createThread());
		EXPECT_TRUE(thread.destroyThread());
	}
	// Each cycle adds one exit even if the end request came before the first pass, because
	// threadProc still runs to its last lines.
	EXPECT_TRUE(thread.waitForExits(200));
}

} // namespace
