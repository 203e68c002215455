#include "Infra/Assert.h"
#include "Infra/Clock.h"
#include "Infra/Log.h"
#include "Infra/ManualClock.h"
#include "Infra/Time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using Mirox::Infra::CLogCaptureForTesting;
using Mirox::Infra::CManualClockForTesting;
using Mirox::Infra::CTime;
using Mirox::Infra::CWakeCounter;
using Mirox::Infra::clockThreadIdle;
using Mirox::Infra::waitUntilMilliSecond;

namespace {

const int kRealTimeoutMs = 10000;

// One thread that waits through the clock, as the timers and sleeps do, and
// reports what it saw.
class Waiter
{
public:
	// Waits until `deadlineMs` (absolute) or until release(); then runs `after`.
	explicit Waiter(uint64_t deadlineMs, std::function<void()> after = nullptr)
		: m_thread([this, deadlineMs, after] {
			  std::unique_lock<std::mutex> lock(m_mutex);
			  m_result = waitUntilMilliSecond(lock, m_wake, deadlineMs, [this] { return m_released; });
			  m_wokeAtMs = CTime::getCurrentMilliSecond();
			  lock.unlock();
			  if (after)
				  after();
			  lock.lock();
			  m_finished = true;
			  m_changed.notify_all();
		  })
	{
	}
	~Waiter()
	{
		release();
		m_thread.join();
	}

	void release()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_released = true;
		m_wake.notify_all();
	}
	bool waitFinished(int timeoutMs = kRealTimeoutMs)
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_finished; });
	}
	bool finished()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_finished;
	}
	bool result()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_result;
	}
	uint64_t wokeAtMs()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_wokeAtMs;
	}

private:
	std::mutex m_mutex;
	std::condition_variable m_wake;
	std::condition_variable m_changed;
	bool m_released = false;
	bool m_finished = false;
	bool m_result = false;
	uint64_t m_wokeAtMs = 0;
	std::thread m_thread; // last: starts once the fields above exist
};

TEST(InfraManualClockTest, ClocksReadManualTime)
{
	CManualClockForTesting clock(5000, 1767225600);
	EXPECT_EQ(CTime::getCurrentMilliSecond(), 5000u);
	EXPECT_EQ(CTime::getCurrentMicroSecond(), 5000000u);
	EXPECT_EQ(CTime::getCurrentTime(), CTime(2026, 1, 1, 0, 0, 0));
	clock.advance(61500);
	EXPECT_EQ(clock.nowMs(), 66500u);
	EXPECT_EQ(CTime::getCurrentMilliSecond(), 66500u);
	EXPECT_EQ(CTime::getCurrentTime(), CTime(2026, 1, 1, 0, 1, 1));
	EXPECT_EQ(CTime::getCurrentUtcMicroSecond(), 1767225600ull * 1000000 + 61500000);
}

TEST(InfraManualClockTest, ClocksReturnToRealTimeWhenTheClockGoes)
{
	const uint64_t realBefore = CTime::getCurrentMilliSecond();
	{
		CManualClockForTesting clock(1, 0);
		EXPECT_EQ(CTime::getCurrentMilliSecond(), 1u);
	}
	EXPECT_GE(CTime::getCurrentMilliSecond(), realBefore);
	EXPECT_GT(CTime::getCurrentTime(), CTime(2020, 1, 1, 0, 0, 0));
}

TEST(InfraManualClockTest, WaitReturnsAtTheDeadlineNotBefore)
{
	CManualClockForTesting clock;
	Waiter waiter(clock.nowMs() + 1000);
	ASSERT_TRUE(clock.waitForPendingWaits(1));
	EXPECT_EQ(clock.nextDeadlineMs(), clock.nowMs() + 1000);

	clock.advance(999);
	EXPECT_FALSE(waiter.finished());
	clock.advance(1);
	EXPECT_TRUE(waiter.finished()) << "advance returns after the woken thread went on";
	EXPECT_FALSE(waiter.result());
	EXPECT_EQ(waiter.wokeAtMs(), 1001000u);
	EXPECT_EQ(clock.pendingWaits(), 0u);
	EXPECT_EQ(clock.nextDeadlineMs(), UINT64_MAX);
}

TEST(InfraManualClockTest, DeadlineAlreadyReachedReturnsAtOnce)
{
	CManualClockForTesting clock;
	std::mutex mutex;
	std::condition_variable wake;
	std::unique_lock<std::mutex> lock(mutex);
	EXPECT_FALSE(waitUntilMilliSecond(lock, wake, clock.nowMs(), [] { return false; }));
	EXPECT_FALSE(waitUntilMilliSecond(lock, wake, 0, [] { return false; }));
	EXPECT_TRUE(waitUntilMilliSecond(lock, wake, clock.nowMs() + 10, [] { return true; }));
	EXPECT_EQ(clock.pendingWaits(), 0u);
}

TEST(InfraManualClockTest, DoneEndsTheWaitWithoutTimePassing)
{
	CManualClockForTesting clock;
	Waiter waiter(clock.nowMs() + 1000);
	ASSERT_TRUE(clock.waitForPendingWaits(1));
	waiter.release();
	ASSERT_TRUE(waiter.waitFinished());
	EXPECT_TRUE(waiter.result());
	EXPECT_EQ(waiter.wokeAtMs(), clock.nowMs());
	EXPECT_EQ(clock.pendingWaits(), 0u);
}

TEST(InfraManualClockTest, AdvanceStopsAtEveryDeadlineInOrder)
{
	CManualClockForTesting clock;
	const uint64_t start = clock.nowMs();
	std::mutex mutex;
	std::vector<uint64_t> seen;
	auto record = [&] {
		std::lock_guard<std::mutex> lock(mutex);
		seen.push_back(CTime::getCurrentMilliSecond() - start);
	};
	Waiter late(start + 300, record);
	Waiter early(start + 100, record);
	Waiter beyond(start + 900, record);
	ASSERT_TRUE(clock.waitForPendingWaits(3));

	clock.advance(500);

	EXPECT_EQ(seen, std::vector<uint64_t>({100, 300}));
	EXPECT_EQ(early.wokeAtMs(), start + 100);
	EXPECT_EQ(late.wokeAtMs(), start + 300);
	EXPECT_EQ(clock.nowMs(), start + 500);
	EXPECT_FALSE(beyond.finished());
	EXPECT_EQ(clock.pendingWaits(), 1u);
}

TEST(InfraManualClockTest, UntimedWaitsAreNotPending)
{
	CManualClockForTesting clock;
	Waiter untimed(UINT64_MAX);
	Waiter timed(clock.nowMs() + 50);
	ASSERT_TRUE(clock.waitForPendingWaits(1));
	EXPECT_FALSE(clock.waitForPendingWaits(2, 50));
	EXPECT_EQ(clock.pendingWaits(), 1u);
	clock.advance(1000000);
	EXPECT_TRUE(timed.finished());
	EXPECT_FALSE(untimed.finished());
	untimed.release();
	EXPECT_TRUE(untimed.waitFinished());
	EXPECT_TRUE(untimed.result());
}

TEST(InfraManualClockTest, AdvanceWaitsForTheWokenThreadToWaitAgain)
{
	CManualClockForTesting clock;
	const uint64_t start = clock.nowMs();
	std::atomic<int> passes{0};
	std::atomic<bool> stop{false};
	// Works for a while in real time after each deadline, then waits again:
	// advance must not move on before that work is done.
	std::thread worker([&] {
		std::mutex mutex;
		std::condition_variable wake;
		std::unique_lock<std::mutex> lock(mutex);
		uint64_t deadline = start + 100;
		while (!stop) {
			waitUntilMilliSecond(lock, wake, deadline, [&] { return stop.load(); });
			std::this_thread::sleep_for(std::chrono::milliseconds(5)); // work that costs real time
			++passes;
			deadline += 100;
		}
	});
	ASSERT_TRUE(clock.waitForPendingWaits(1));
	clock.advance(100);
	EXPECT_EQ(passes.load(), 1);
	clock.advance(350);
	EXPECT_EQ(passes.load(), 4);
	stop = true;
	clock.advance(100); // wakes the last wait
	worker.join();
}

TEST(InfraManualClockTest, ThreadIdleCountsAsSettled)
{
	CManualClockForTesting clock;
	std::atomic<bool> idleCalled{false};
	std::mutex blockMutex;
	std::condition_variable blockWake;
	bool unblock = false;
	Waiter waiter(clock.nowMs() + 10, [&] {
		idleCalled = true;
		clockThreadIdle();
		// Blocks outside the clock: without the idle call advance would wait for it.
		std::unique_lock<std::mutex> lock(blockMutex);
		blockWake.wait(lock, [&] { return unblock; });
	});
	ASSERT_TRUE(clock.waitForPendingWaits(1));
	const auto realStart = std::chrono::steady_clock::now();
	clock.advance(10, 5000);
	EXPECT_TRUE(idleCalled);
	EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::milliseconds(4000));
	{
		std::lock_guard<std::mutex> lock(blockMutex);
		unblock = true;
	}
	blockWake.notify_all();
	EXPECT_TRUE(waiter.waitFinished());
}

TEST(InfraManualClockTest, ThreadThatNeverSettlesCostsOneTimeoutAndAWarning)
{
	CManualClockForTesting clock;
	CLogCaptureForTesting capture;
	std::mutex blockMutex;
	std::condition_variable blockWake;
	bool unblock = false;
	Waiter stuck(clock.nowMs() + 10, [&] {
		std::unique_lock<std::mutex> lock(blockMutex);
		blockWake.wait(lock, [&] { return unblock; });
	});
	ASSERT_TRUE(clock.waitForPendingWaits(1));
	clock.advance(10, 50);
	EXPECT_TRUE(capture.contains("still busy"));
	const auto realStart = std::chrono::steady_clock::now();
	clock.advance(1000, 5000);
	EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::milliseconds(4000))
	    << "the stuck thread is no longer waited for";
	{
		std::lock_guard<std::mutex> lock(blockMutex);
		unblock = true;
	}
	blockWake.notify_all();
	EXPECT_TRUE(stuck.waitFinished());
}

TEST(InfraManualClockTest, DestroyingTheClockLetsWaitsFinishInRealTime)
{
	auto clock = std::make_unique<CManualClockForTesting>();
	Waiter shortWait(clock->nowMs() + 20);  // 20 ms of real time remain once the clock goes
	Waiter longWait(clock->nowMs() + 3600000); // an hour remains: must still be waiting
	ASSERT_TRUE(clock->waitForPendingWaits(2));
	clock->advance(5);
	clock.reset();

	ASSERT_TRUE(shortWait.waitFinished());
	EXPECT_FALSE(shortWait.result());
	EXPECT_FALSE(longWait.finished());
	longWait.release();
	ASSERT_TRUE(longWait.waitFinished());
	EXPECT_TRUE(longWait.result());
}

TEST(InfraManualClockTest, SecondClockIsReportedAndChangesNothing)
{
	CManualClockForTesting clock(7000);
	const unsigned long assertions = Mirox::Infra::Detail::assertionCountForTesting();
	{
		CLogCaptureForTesting capture;
		CManualClockForTesting second(1);
		EXPECT_TRUE(capture.contains("one CManualClockForTesting"));
		second.advance(100);
	}
	EXPECT_EQ(Mirox::Infra::Detail::assertionCountForTesting(), assertions + 1);
	EXPECT_EQ(CTime::getCurrentMilliSecond(), 7000u);
}

TEST(InfraManualClockTest, AdvanceFromSeveralThreadsIsSerialised)
{
	CManualClockForTesting clock;
	const uint64_t start = clock.nowMs();
	std::vector<std::thread> threads;
	for (int i = 0; i < 4; ++i)
		threads.emplace_back([&] {
			for (int j = 0; j < 25; ++j)
				clock.advance(10);
		});
	for (std::thread& thread : threads)
		thread.join();
	EXPECT_EQ(clock.nowMs(), start + 1000);
}

// A wait on a wake counter, on its own thread: ends at its deadline or when
// released (done() turns true and the counter wakes it).
class CounterWaiter
{
public:
	explicit CounterWaiter(uint64_t deadlineMs)
		: m_thread([this, deadlineMs] {
			  std::unique_lock<std::mutex> lock(m_mutex);
			  m_result = waitUntilMilliSecond(lock, m_wake, deadlineMs, [this] { return m_released; });
			  m_wokeAtMs = CTime::getCurrentMilliSecond();
			  m_finished = true;
		  })
	{
	}
	~CounterWaiter()
	{
		release();
		if (m_thread.joinable())
			m_thread.join();
	}
	void release()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_released = true;
		m_wake.wakeAll();
	}
	bool finished()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_finished;
	}
	// Joins the thread: the wait must end by itself (or by release()).
	void join() { m_thread.join(); }
	bool result() const { return m_result; }
	uint64_t wokeAtMs() const { return m_wokeAtMs; }

private:
	std::mutex m_mutex;
	CWakeCounter m_wake;
	bool m_released = false;
	bool m_finished = false;
	bool m_result = false;
	uint64_t m_wokeAtMs = 0;
	std::thread m_thread; // last: starts once the fields above exist
};

TEST(InfraManualClockTest, WakeCounterWaitsFollowTheManualClock)
{
	CManualClockForTesting clock;
	{
		CounterWaiter waiter(clock.nowMs() + 1000);
		ASSERT_TRUE(clock.waitForPendingWaits(1));
		clock.advance(999);
		EXPECT_FALSE(waiter.finished());
		clock.advance(1);
		EXPECT_TRUE(waiter.finished());
		EXPECT_FALSE(waiter.result());
		EXPECT_EQ(waiter.wokeAtMs(), clock.nowMs());
	}
	CounterWaiter released(clock.nowMs() + 1000);
	ASSERT_TRUE(clock.waitForPendingWaits(1));
	released.release();
	released.join();
	EXPECT_TRUE(released.result());
	EXPECT_EQ(clock.pendingWaits(), 0u);
}

TEST(InfraManualClockRealTest, WakeCounterRealWaitHonoursDeadlineAndWakeups)
{
	std::mutex mutex;
	CWakeCounter wake;
	{
		std::unique_lock<std::mutex> lock(mutex);
		const uint64_t before = CTime::getCurrentMilliSecond();
		EXPECT_FALSE(waitUntilMilliSecond(lock, wake, before + 5, [] { return false; }));
		EXPECT_GE(CTime::getCurrentMilliSecond(), before + 5);
		EXPECT_TRUE(waitUntilMilliSecond(lock, wake, UINT64_MAX - 1, [] { return true; }));
		const uint64_t beforeEmpty = CTime::getCurrentMilliSecond();
		EXPECT_FALSE(waitUntilMilliSecond(lock, wake, beforeEmpty + 3, nullptr)) << "no condition: waits for the deadline";
		EXPECT_GE(CTime::getCurrentMilliSecond(), beforeEmpty + 3);
		EXPECT_FALSE(waitUntilMilliSecond(lock, wake, 0, [] { return false; }));
	}
	// Untimed and timed waits end on a wakeup, however it falls against the
	// waiter's check of done().
	for (const uint64_t deadline : {UINT64_MAX, CTime::getCurrentMilliSecond() + kRealTimeoutMs}) {
		for (int round = 0; round < 200; ++round) {
			CounterWaiter waiter(deadline);
			if (round % 2 == 0)
				std::this_thread::yield();
			waiter.release();
			waiter.join();
			EXPECT_TRUE(waiter.result());
		}
	}
}

TEST(InfraManualClockRealTest, RealWaitHonoursDeadlineAndDone)
{
	std::mutex mutex;
	std::condition_variable wake;
	std::unique_lock<std::mutex> lock(mutex);
	const uint64_t before = CTime::getCurrentMilliSecond();
	EXPECT_FALSE(waitUntilMilliSecond(lock, wake, before + 5, [] { return false; }));
	EXPECT_GE(CTime::getCurrentMilliSecond(), before + 5);
	EXPECT_TRUE(waitUntilMilliSecond(lock, wake, UINT64_MAX - 1, [] { return true; }));
	const uint64_t beforeEmpty = CTime::getCurrentMilliSecond();
	EXPECT_FALSE(waitUntilMilliSecond(lock, wake, beforeEmpty + 3, nullptr)) << "no condition: waits for the deadline";
	EXPECT_GE(CTime::getCurrentMilliSecond(), beforeEmpty + 3);
	EXPECT_FALSE(waitUntilMilliSecond(lock, wake, 0, [] { return false; }));
}

} // namespace
