/*
 * Checks when CTimer runs its callback and how starting, stopping and destroying behave, also from
 * inside the callback or while it runs on another thread. In the fixture tests advance() on the
 * manual clock takes the timer through its deadlines, and CallbackRecorder notes time and
 * parameter of a call before running the test's own action. Gate holds a callback in the middle so
 * that a test can act meanwhile. The last two tests use the real clock and therefore check counts
 * and overlap instead of exact times.
 */
#include "Infra/ManualClock.h"
#include "Infra/Thread.h"
#include "Infra/Time.h"
#include "Infra/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using Mirox::Infra::CManualClockForTesting;
using Mirox::Infra::CThread;
using Mirox::Infra::CTime;
using Mirox::Infra::CTimer;
using Mirox::Infra::TFunction1;

namespace {

// Bounds waits in real time so that a failure ends the test instead of hanging it.
const int kRealTimeoutMs = 10000;
const uint64_t kStartMs = 1000000; // the manual clock's default start

// Records the manual times at which a timer's callback ran and lets a test
// run extra code inside the callback.
class CallbackRecorder
{
public:
	// The delegate is bound to this object, so a recorder has to outlive the timers that use it.
	TFunction1<void, unsigned long> delegate() { return TFunction1<void, unsigned long>(&CallbackRecorder::onTimer, this); }

	void onTimer(unsigned long parameter)
	{
		// The action is copied under the lock but called after its release. It may block on a gate
		// or use the recorder, and the test must still be able to read the records in that time.
		std::function<void(int)> action;
		int call = 0;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			// Stored relative to the start, so the expected values read as milliseconds since the
			// test began. On the real clock the difference has no such meaning and is not checked.
			m_times.push_back(CTime::getCurrentMilliSecond() - kStartMs);
			m_parameters.push_back(parameter);
			// Taken after the push, so the first call gets number 1.
			call = static_cast<int>(m_times.size());
			action = m_action;
		}
		m_changed.notify_all();
		if (action)
			action(call);
	}

	// Runs inside the callback, with the number of this call (1 for the first).
	void setAction(std::function<void(int)> action)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_action = std::move(action);
	}

	std::vector<uint64_t> times() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_times;
	}

	std::vector<unsigned long> parameters() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_parameters;
	}

	// Goes through times(), which takes the lock.
	size_t calls() const { return times().size(); }

	bool waitForCalls(size_t count)
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		return m_changed.wait_for(lock, std::chrono::milliseconds(kRealTimeoutMs),
		                          [&] { return m_times.size() >= count; });
	}

private:
	mutable std::mutex m_mutex;
	std::condition_variable m_changed;
	std::vector<uint64_t> m_times;
	std::vector<unsigned long> m_parameters;
	std::function<void(int)> m_action;
};

// A one-way gate: the callback blocks on it until the test opens it.
class Gate
{
public:
	void enter()
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		// Counted and announced before the wait, so waitForInside() can tell that the callback has
		// arrived.
		++m_inside;
		m_changed.notify_all();
		// The gate stays open once opened, so a callback that comes later passes straight through.
		m_changed.wait(lock, [&] { return m_open; });
	}
	bool waitForInside(int count)
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		return m_changed.wait_for(lock, std::chrono::milliseconds(kRealTimeoutMs), [&] { return m_inside >= count; });
	}
	void open()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_open = true;
		m_changed.notify_all();
	}

private:
	std::mutex m_mutex;
	std::condition_variable m_changed;
	int m_inside = 0;
	bool m_open = false;
};

class InfraTimerTest : public ::testing::Test
{
protected:
	CManualClockForTesting m_clock; // outlives every timer of a test
	// Timers are locals of the test bodies and are destroyed before this member, so no callback
	// can reach a dead recorder.
	CallbackRecorder m_recorder;
};

TEST_F(InfraTimerTest, PeriodicTimerRunsTenTicksOnTheManualClockInWellUnderASecond)
{
	const auto realStart = std::chrono::steady_clock::now();
	CTimer timer("periodic");
	// The first delay is 2000 ms, the period 2000 ms, and 7 is the parameter handed to the
	// callback.
	ASSERT_TRUE(timer.start(m_recorder.delegate(), 2000, 2000, 7, 60000));
	EXPECT_TRUE(timer.isStarted());

	m_clock.advance(1999);
	EXPECT_EQ(m_recorder.calls(), 0u) << "one millisecond before the first deadline";
	m_clock.advance(1);
	EXPECT_EQ(m_recorder.times(), std::vector<uint64_t>({2000}));
	// Goes from 2000 to 20000 in one step and crosses nine more deadlines, each of which must be
	// seen at its own time.
	m_clock.advance(18000);

	EXPECT_EQ(m_recorder.times(),
	          std::vector<uint64_t>({2000, 4000, 6000, 8000, 10000, 12000, 14000, 16000, 18000, 20000}));
	EXPECT_EQ(m_recorder.parameters(), std::vector<unsigned long>(10, 7));
	EXPECT_TRUE(timer.isStarted());
	// The tenth call at 20000 has already armed the next one, 2000 ms later.
	EXPECT_EQ(m_clock.nextDeadlineMs(), kStartMs + 22000);
	timer.stopAndWait();
	EXPECT_FALSE(timer.isStarted());
	const auto realSpent = std::chrono::steady_clock::now() - realStart;
	EXPECT_LT(realSpent, std::chrono::seconds(1));
}

TEST_F(InfraTimerTest, OneShotRunsOnceAndDisarmsWhenItStarts)
{
	CTimer timer("oneShot");
	// A period of 0 makes the timer run once.
	ASSERT_TRUE(timer.start(m_recorder.delegate(), 500, 0));
	// Starts as true, so the false checked below must come from the callback.
	bool armedInside = true;
	m_recorder.setAction([&](int) { armedInside = timer.isStarted(); });

	m_clock.advance(10000);

	EXPECT_EQ(m_recorder.times(), std::vector<uint64_t>({500}));
	EXPECT_FALSE(armedInside);
	EXPECT_FALSE(timer.isStarted());
	EXPECT_EQ(m_clock.pendingWaits(), 0u) << "the timer thread settles in an untimed wait";
}

TEST_F(InfraTimerTest, ZeroDelayRunsAtOnceWhenTimeIsAdvancedByNothing)
{
	CTimer timer("zeroDelay");
	ASSERT_TRUE(timer.start(m_recorder.delegate(), 0, 0));
	// The deadline equals the present time; advancing by 0 lets the timer thread handle what is
	// due without moving the clock.
	m_clock.advance(0);
	EXPECT_EQ(m_recorder.times(), std::vector<uint64_t>({0}));
}

TEST_F(InfraTimerTest, EmptyCallbackIsRefused)
{
	CTimer timer("empty");
	EXPECT_FALSE(timer.start(TFunction1<void, unsigned long>(), 10, 10));
	EXPECT_FALSE(timer.isStarted());
}

TEST_F(InfraTimerTest, StartWhileArmedReplacesTheSchedule)
{
	CTimer timer("rearm");
	ASSERT_TRUE(timer.start(m_recorder.delegate(), 1000, 0, 1));
	m_clock.advance(600);
	// The new delay counts from the restart: 600 plus 1000 gives 1600, and the old deadline at
	// 1000 passes without a call.
	ASSERT_TRUE(timer.start(m_recorder.delegate(), 1000, 0, 2));
	m_clock.advance(1000);
	EXPECT_EQ(m_recorder.times(), std::vector<uint64_t>({1600}));
	EXPECT_EQ(m_recorder.parameters(), std::vector<unsigned long>({2}));
}

TEST_F(InfraTimerTest, StopBeforeTheDeadlineCancels)
{
	CTimer timer("cancel");
	ASSERT_TRUE(timer.start(m_recorder.delegate(), 1000, 1000));
	// Stops one millisecond before the first deadline.
	m_clock.advance(999);
	EXPECT_TRUE(timer.stop(false));
	m_clock.advance(5000);
	EXPECT_EQ(m_recorder.calls(), 0u);
	EXPECT_FALSE(timer.isStarted());
}

TEST_F(InfraTimerTest, StartFromTheCallbackReArmsAOneShot)
{
	CTimer timer("selfRearm");
	// Calls 1 and 2 start the timer again with their own number as parameter and call 3 does not.
	// Each delay counts from the callback's time: 100, then 400, then 700.
	m_recorder.setAction([&](int call) {
		if (call < 3)
			timer.start(m_recorder.delegate(), 300, 0, static_cast<unsigned long>(call));
	});
	ASSERT_TRUE(timer.start(m_recorder.delegate(), 100, 0, 0));

	m_clock.advance(5000);

	EXPECT_EQ(m_recorder.times(), std::vector<uint64_t>({100, 400, 700}));
	EXPECT_EQ(m_recorder.parameters(), std::vector<unsigned long>({0, 1, 2}));
	EXPECT_FALSE(timer.isStarted());
}

TEST_F(InfraTimerTest, StopFromTheCallbackEndsAPeriodicRunAfterThisCall)
{
	CTimer timer("selfStop");
	// The advance covers ten deadlines, but the stop inside the third call drops the rest.
	m_recorder.setAction([&](int call) {
		if (call == 3)
			timer.stop(false);
	});
	ASSERT_TRUE(timer.start(m_recorder.delegate(), 100, 100));
	m_clock.advance(1000);
	EXPECT_EQ(m_recorder.times(), std::vector<uint64_t>({100, 200, 300}));
	EXPECT_FALSE(timer.isStarted());
}

TEST_F(InfraTimerTest, StopAndWaitFromTheCallbackDoesNotWaitForItself)
{
	CTimer timer("selfStopAndWait");
	bool runningInside = false;
	m_recorder.setAction([&](int) {
		runningInside = timer.isRunning();
		// stopAndWait() waits for a running callback, which here is the caller itself, so it must
		// notice this and return at once.
		timer.stopAndWait();
	});
	ASSERT_TRUE(timer.start(m_recorder.delegate(), 100, 100));
	m_clock.advance(1000); // a deadlock here would stall the settle and leave calls at 0
	EXPECT_EQ(m_recorder.times(), std::vector<uint64_t>({100}));
	EXPECT_TRUE(runningInside);
	EXPECT_FALSE(timer.isRunning());
}

TEST_F(InfraTimerTest, StopAndWaitFromAnotherThreadReturnsOnlyAfterTheCallback)
{
	CTimer timer("stopWhileRunning");
	Gate gate;
	std::atomic<bool> callbackReturned{false};
	m_recorder.setAction([&](int) {
		gate.enter();
		callbackReturned = true;
	});
	ASSERT_TRUE(timer.start(m_recorder.delegate(), 100, 100));
	// advance() does not return while the callback is held at the gate, so it needs a thread of
	// its own.
	std::thread advancer([&] { m_clock.advance(100); });
	ASSERT_TRUE(gate.waitForInside(1));
	EXPECT_TRUE(timer.isRunning());

	std::atomic<bool> stopReturned{false};
	std::thread stopper([&] {
		timer.stopAndWait();
		stopReturned = true;
		// Evaluated right after stopAndWait() returned, when the callback must have finished.
		EXPECT_TRUE(callbackReturned);
		EXPECT_FALSE(timer.isRunning());
	});
	// stopAndWait disarms at once; it must then still be waiting.
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRealTimeoutMs);
	// isStarted() turning false is the sign that the other thread has got into stopAndWait(); the
	// deadline only limits the wait.
	while (timer.isStarted() && std::chrono::steady_clock::now() < deadline)
		std::this_thread::yield();
	EXPECT_FALSE(timer.isStarted());
	// The gate is still closed, so the callback cannot have returned and neither may the stop.
	EXPECT_FALSE(stopReturned);

	gate.open();
	stopper.join();
	advancer.join();
	EXPECT_TRUE(stopReturned);
	// Ten more periods pass without a call, so the stop also cancelled the periodic run.
	m_clock.advance(1000);
	EXPECT_EQ(m_recorder.calls(), 1u);
}

TEST_F(InfraTimerTest, DestructorWaitsForARunningCallback)
{
	auto timer = std::make_unique<CTimer>("destroyWhileRunning");
	Gate gate;
	std::atomic<bool> callbackReturned{false};
	m_recorder.setAction([&](int) {
		gate.enter();
		callbackReturned = true;
	});
	ASSERT_TRUE(timer->start(m_recorder.delegate(), 100, 100));
	std::thread advancer([&] { m_clock.advance(100); });
	ASSERT_TRUE(gate.waitForInside(1));

	std::atomic<bool> destroyed{false};
	// Runs on a second thread because the destructor blocks while the callback is held at the gate
	// that this thread opens.
	std::thread destroyer([&] {
		timer.reset();
		destroyed = true;
	});
	gate.open();
	destroyer.join();
	advancer.join();
	EXPECT_TRUE(destroyed);
	EXPECT_TRUE(callbackReturned);
	EXPECT_EQ(m_recorder.calls(), 1u);
}

TEST_F(InfraTimerTest, TimerDestroyedFromItsOwnCallbackEndsSafely)
{
	CTimer* timer = new CTimer("destroyFromCallback");
	// The action runs on the recorder's local copy, and the recorder outlives the timer, so the
	// rest of onTimer() stays valid after the delete.
	m_recorder.setAction([&](int) { delete timer; });
	ASSERT_TRUE(timer->start(m_recorder.delegate(), 100, 100));
	m_clock.advance(1000); // the address sanitizer build catches any touch of the freed timer
	// A single call although the timer was periodic: the deletion ended the schedule.
	EXPECT_EQ(m_recorder.times(), std::vector<uint64_t>({100}));
}

TEST_F(InfraTimerTest, TimerStartedFromACallbackGetsItsDeadlineWithinTheSameAdvance)
{
	// The real stream helper's delay timer starts its reconnect timer: one
	// advance over both deadlines must run both callbacks at their times.
	CallbackRecorder second;
	// Both timers are declared after the second recorder, so they are destroyed before it.
	CTimer first("first");
	CTimer next("next");
	// The delay counts from the callback's time and not from the end of the advance: 500 plus 2000
	// gives 2500.
	m_recorder.setAction([&](int) { next.start(second.delegate(), 2000, 0); });
	ASSERT_TRUE(first.start(m_recorder.delegate(), 500, 0));

	m_clock.advance(10000);

	EXPECT_EQ(m_recorder.times(), std::vector<uint64_t>({500}));
	EXPECT_EQ(second.times(), std::vector<uint64_t>({2500}));
}

TEST_F(InfraTimerTest, SeveralTimersFireInDeadlineOrder)
{
	// The two callbacks may come from different threads, so the shared list has its own mutex.
	std::mutex mutex;
	std::vector<int> order;
	CallbackRecorder a;
	CallbackRecorder b;
	a.setAction([&](int) {
		std::lock_guard<std::mutex> lock(mutex);
		order.push_back(1);
	});
	b.setAction([&](int) {
		std::lock_guard<std::mutex> lock(mutex);
		order.push_back(2);
	});
	CTimer timerA("a");
	CTimer timerB("b");
	ASSERT_TRUE(timerA.start(a.delegate(), 300, 300));
	ASSERT_TRUE(timerB.start(b.delegate(), 200, 0));
	m_clock.advance(600);
	// The timer started second is due first at 200; the other follows at 300 and 600.
	EXPECT_EQ(order, std::vector<int>({2, 1, 1}));
	EXPECT_EQ(a.times(), std::vector<uint64_t>({300, 600}));
}

TEST(InfraTimerRealTimeTest, PeriodicTimerRunsOnTheRealClock)
{
	CallbackRecorder recorder;
	CTimer timer("realPeriodic");
	ASSERT_TRUE(timer.start(recorder.delegate(), 1, 1));
	EXPECT_TRUE(recorder.waitForCalls(3));
	timer.stopAndWait();
	// Read after the stop and compared with a second reading, since the number of real-time calls
	// is not known beforehand.
	const size_t calls = recorder.calls();
	EXPECT_FALSE(timer.isRunning());
	EXPECT_EQ(recorder.calls(), calls) << "no call after stopAndWait returned";
}

TEST(InfraTimerRealTimeTest, CallbacksNeverOverlap)
{
	std::atomic<int> inside{0};
	std::atomic<int> overlaps{0};
	CallbackRecorder recorder;
	recorder.setAction([&](int) {
		// fetch_add returns the count before the addition, so anything but 0 means another call is
		// still inside.
		if (inside.fetch_add(1) != 0)
			++overlaps;
		std::this_thread::sleep_for(std::chrono::milliseconds(3)); // longer than the period
		inside.fetch_sub(1);
	});
	CTimer timer("overrun");
	ASSERT_TRUE(timer.start(recorder.delegate(), 0, 1));
	// The recorder counts a call before its action runs, so the fifth may still be sleeping here;
	// stopAndWait() lets it finish before the overlaps are read.
	EXPECT_TRUE(recorder.waitForCalls(5));
	timer.stopAndWait();
	EXPECT_EQ(overlaps.load(), 0);
}

} // namespace
