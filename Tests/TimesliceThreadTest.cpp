/*
 * Drives CTimesliceThread, which calls its attached callbacks one after another in passes, on a
 * manual clock, so that time moves only when a test says so. Slice is the callback used
 * throughout: it records the time and thread of each call and can run a hook inside it. The timing
 * tests attach, wait until the worker sleeps on the clock, advance the clock and then read the
 * recorded calls. The thread lives only while something is attached, and the tests follow it
 * through starts, stops and restarts, also from inside a callback and from several threads at
 * once.
 */
#include "Playlist/TimesliceThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Infra/ManualClock.h"
#include "Infra/Time.h"
#include "Support/Recorders.h"

namespace Mirox {
namespace Stream {
namespace {

using Infra::CManualClockForTesting;
using Infra::CThread;
using Infra::CTime;
typedef CTimesliceThread::Proc Proc;

// Bounds the waits for another thread in real time, since the manual clock stands still unless a
// test advances it.
const auto kRealTimeout = std::chrono::seconds(10);

// A time-slice callback that counts its calls and notes when and where they ran.
class Slice
{
public:
	// Delegates from separate calls on one Slice count as the same callback: a second attach is
	// refused, and detach finds the one attached earlier.
	Proc proc() const { return Proc(&Slice::run, this); }

	int calls() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return static_cast<int>(m_times.size());
	}
	std::vector<uint64_t> times() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_times;
	}
	intptr_t thread() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_thread;
	}
	bool waitForCalls(int count) const
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		return m_changed.wait_for(lock, kRealTimeout, [&] { return static_cast<int>(m_times.size()) >= count; });
	}
	/// Runs inside every call, after it is counted.
	void onCall(std::function<void()> hook)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_hook = std::move(hook);
	}

private:
	// The call is recorded and announced before the hook runs, so a test can see that a pass has
	// arrived while the hook still holds it up. The hook is copied and run without the mutex,
	// because it may sleep, and calls() or waitForCalls() would then block until it returned.
	void run()
	{
		std::function<void()> hook;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_times.push_back(CTime::getCurrentMilliSecond());
			m_thread = CThread::getCurrentThreadID();
			hook = m_hook;
		}
		m_changed.notify_all();
		if (hook)
			hook();
	}

	mutable std::mutex m_mutex;
	mutable std::condition_variable m_changed;
	std::vector<uint64_t> m_times;
	intptr_t m_thread = -1;
	std::function<void()> m_hook;
};

class TimesliceThreadTest : public ::testing::Test
{
protected:
	static const int kPeriodMs = 100;

	// The clock first: the thread's sleeps must wait for the test's time.
	CManualClockForTesting m_clock;
	// Three slots are available. Being declared last, the thread is destroyed first, while the
	// clock still exists.
	CTimesliceThread m_thread{"sliceTest", 3, kPeriodMs};
};

TEST_F(TimesliceThreadTest, FirstCallbackStartsTheThreadAndPassesPauseAPeriodAfterEachOther)
{
	EXPECT_TRUE(m_thread.isThreadOver()) << "not started by construction";
	Slice slice;
	ASSERT_TRUE(m_thread.attach(slice.proc()));
	EXPECT_FALSE(m_thread.isThreadOver());
	ASSERT_TRUE(slice.waitForCalls(1)) << "the first pass runs at once";
	EXPECT_NE(CThread::getCurrentThreadID(), slice.thread());

	// The wait comes first because time advanced before the worker sleeps would not count towards
	// its pause. Then 99 ms must bring nothing and one more must bring the pass. The count is read
	// straight after advance(), so the test relies on the woken pass having recorded its call by
	// then.
	for (int pass = 2; pass <= 4; ++pass) {
		ASSERT_TRUE(m_clock.waitForPendingWaits(1));
		m_clock.advance(kPeriodMs - 1);
		EXPECT_EQ(pass - 1, slice.calls()) << "one millisecond early";
		m_clock.advance(1);
		EXPECT_EQ(pass, slice.calls()) << "on time";
	}
	const std::vector<uint64_t> times = slice.times();
	for (size_t i = 1; i < times.size(); ++i)
		EXPECT_EQ(static_cast<uint64_t>(kPeriodMs), times[i] - times[i - 1]);
}

// With T as the first start, slow runs at T and sleeps 30 ms, other runs at T + 30, and the pause
// of 100 ms begins there. So slow comes again at T + 130 and other at T + 160.
TEST_F(TimesliceThreadTest, TheNextPassComesAPeriodAfterTheEndOfALongPass)
{
	const int kPassMs = 30;
	Slice slow;
	slow.onCall([] { CThread::sleep(kPassMs); });
	Slice other;
	ASSERT_TRUE(m_thread.attach(slow.proc()));
	ASSERT_TRUE(m_thread.attach(other.proc()));
	// The first pass is held in `slow` until the clock moves, so it reaches `other` too.
	ASSERT_TRUE(slow.waitForCalls(1));
	ASSERT_TRUE(m_clock.waitForPendingWaits(1));
	m_clock.advance(kPassMs);
	ASSERT_TRUE(m_clock.waitForPendingWaits(1));
	m_clock.advance(kPeriodMs);
	ASSERT_TRUE(m_clock.waitForPendingWaits(1));
	m_clock.advance(kPassMs);
	const std::vector<uint64_t> slowTimes = slow.times();
	ASSERT_EQ(2u, slowTimes.size());
	EXPECT_EQ(static_cast<uint64_t>(kPassMs + kPeriodMs), slowTimes[1] - slowTimes[0]);
	const std::vector<uint64_t> otherTimes = other.times();
	ASSERT_FALSE(otherTimes.empty());
	EXPECT_EQ(slowTimes.back() + kPassMs, otherTimes.back()) << "callbacks of a pass run one after another";
}

TEST_F(TimesliceThreadTest, AttachRefusesDuplicatesEmptyDelegatesAndAFullThread)
{
	Slice a, b, c, d;
	EXPECT_FALSE(m_thread.attach(Proc())) << "empty delegate";
	// A refused attach must not start the thread either.
	EXPECT_TRUE(m_thread.isThreadOver());
	EXPECT_TRUE(m_thread.attach(a.proc()));
	EXPECT_FALSE(m_thread.attach(a.proc())) << "already attached";
	EXPECT_EQ(1, m_thread.countForTesting());
	EXPECT_TRUE(m_thread.attach(b.proc()));
	EXPECT_TRUE(m_thread.attach(c.proc()));
	EXPECT_FALSE(m_thread.attach(d.proc())) << "three slots";
	EXPECT_EQ(3, m_thread.countForTesting());
	EXPECT_TRUE(m_thread.detach(b.proc(), true));
	EXPECT_TRUE(m_thread.attach(d.proc())) << "a freed slot takes a new callback";
	EXPECT_EQ(3, m_thread.countForTesting());
	for (Slice* slice : {&a, &c, &d})
		EXPECT_TRUE(m_thread.detach(slice->proc(), true));
}

TEST_F(TimesliceThreadTest, DetachRefusesWhatIsNotAttached)
{
	Slice a, b;
	EXPECT_FALSE(m_thread.detach(a.proc(), true)) << "nothing attached";
	ASSERT_TRUE(m_thread.attach(a.proc()));
	// A failed detach changes nothing: the attached callback keeps its slot and the thread keeps
	// running.
	EXPECT_FALSE(m_thread.detach(b.proc(), true)) << "not attached";
	EXPECT_FALSE(m_thread.detach(Proc(), true)) << "empty delegate";
	EXPECT_EQ(1, m_thread.countForTesting());
	EXPECT_FALSE(m_thread.isThreadOver());
	EXPECT_TRUE(m_thread.detach(a.proc(), false));
	EXPECT_FALSE(m_thread.detach(a.proc(), false)) << "detached already";
}

TEST_F(TimesliceThreadTest, LastDetachStopsTheThreadAndTheNextAttachStartsANewOne)
{
	Slice a, b;
	ASSERT_TRUE(m_thread.attach(a.proc()));
	ASSERT_TRUE(m_thread.attach(b.proc()));
	ASSERT_TRUE(m_thread.detach(a.proc(), true));
	EXPECT_FALSE(m_thread.isThreadOver()) << "one callback is left";
	ASSERT_TRUE(m_thread.detach(b.proc(), true));
	EXPECT_TRUE(m_thread.isThreadOver());
	EXPECT_TRUE(Testing::waitForNoTimedWaits(m_clock)) << "the thread's sleep has ended with it";
	// Read only after the stop, when no further pass can raise it. The ten periods that follow
	// must leave it as it is.
	const int callsWhenStopped = a.calls();
	m_clock.advance(10 * kPeriodMs);
	EXPECT_EQ(callsWhenStopped, a.calls());

	ASSERT_TRUE(m_thread.attach(a.proc()));
	EXPECT_FALSE(m_thread.isThreadOver());
	EXPECT_TRUE(a.waitForCalls(callsWhenStopped + 1));
	ASSERT_TRUE(m_clock.waitForPendingWaits(1));
	m_clock.advance(kPeriodMs);
	EXPECT_EQ(callsWhenStopped + 2, a.calls());
}

TEST_F(TimesliceThreadTest, CallbacksAttachAndDetachFromInsideAPass)
{
	Slice first, second;
	std::atomic<bool> attached{false};
	first.onCall([&] {
		// The hook runs on every pass and a second attach would be refused, so only the first call
		// attaches.
		if (!attached.exchange(true)) {
			EXPECT_TRUE(m_thread.attach(second.proc()));
		}
	});
	ASSERT_TRUE(m_thread.attach(first.proc()));
	// `second` lands in a slot after `first`: the pass that attached it calls it too.
	ASSERT_TRUE(second.waitForCalls(1));
	EXPECT_EQ(1, first.calls());

	// The last callback detaches itself with waiting: that must neither hang
	// nor wait for its own call, and it ends the thread.
	second.onCall([&] { EXPECT_TRUE(m_thread.detach(second.proc(), true)); });
	// This leaves second attached, so the thread goes on to call it in the same pass. Its hook
	// then removes the last callback from the very thread that has to end.
	first.onCall([&] { EXPECT_TRUE(m_thread.detach(first.proc(), true)); });
	ASSERT_TRUE(m_clock.waitForPendingWaits(1));
	m_clock.advance(kPeriodMs);
	EXPECT_EQ(2, first.calls());
	EXPECT_EQ(2, second.calls());
	EXPECT_EQ(0, m_thread.countForTesting());
	EXPECT_TRUE(m_thread.isThreadOver());

	// With the old hook in place, first would detach itself again during its next call, and the
	// detach below could be refused.
	first.onCall(nullptr);
	ASSERT_TRUE(m_thread.attach(first.proc())) << "a thread that ended itself starts again";
	EXPECT_TRUE(first.waitForCalls(3));
	EXPECT_TRUE(m_thread.detach(first.proc(), true));
}

// There is one worker per slot, so no attach may be refused for lack of room. The clock is never
// advanced, so nothing here may depend on a pause running out.
TEST_F(TimesliceThreadTest, ThreadRunsWheneverACallbackIsAttachedWhileOthersComeAndGo)
{
	// Each worker attaches and detaches a callback of its own; every attach
	// may meet another worker's detach of the last callback. While a
	// worker's callback is attached the thread must run.
	const int kWorkers = 3;
	const int kRounds = 1000;
	std::vector<std::unique_ptr<Slice>> slices;
	for (int i = 0; i < kWorkers; ++i)
		slices.emplace_back(new Slice);
	std::atomic<int> stoppedUnderAttached{0};
	std::atomic<int> failures{0};
	std::vector<std::thread> workers;
	for (int i = 0; i < kWorkers; ++i) {
		workers.emplace_back([&, i] {
			const Proc proc = slices[i]->proc();
			for (int round = 0; round < kRounds; ++round) {
				if (!m_thread.attach(proc))
					++failures;
				if (m_thread.isThreadOver())
					++stoppedUnderAttached;
				// Even rounds detach with waiting and odd ones without, so both kinds meet the
				// attaches of other workers.
				if (!m_thread.detach(proc, round % 2 == 0))
					++failures;
			}
		});
	}
	for (std::thread& worker : workers)
		worker.join();
	EXPECT_EQ(0, failures.load());
	EXPECT_EQ(0, stoppedUnderAttached.load());
	EXPECT_EQ(0, m_thread.countForTesting());
	EXPECT_TRUE(m_thread.isThreadOver());
}

TEST(TimesliceThreadSharedInstance, IsCmdRefreshTimerWithSixteenCallbacksAndAHundredMilliseconds)
{
	CManualClockForTesting clock;
	CTimesliceThread& shared = CTimesliceThread::instance();
	EXPECT_EQ(&shared, &CTimesliceThread::instance());
	EXPECT_EQ("cmdRefreshTimer", shared.name());
	ASSERT_EQ(0, shared.countForTesting()) << "no sync group in this suite";

	std::vector<std::unique_ptr<Slice>> slices;
	for (int i = 0; i < 17; ++i)
		slices.emplace_back(new Slice);
	for (int i = 0; i < 16; ++i)
		EXPECT_TRUE(shared.attach(slices[i]->proc())) << i;
	EXPECT_FALSE(shared.attach(slices[16]->proc())) << "the seventeenth is refused";

	// The first pass may or may not have reached the last callback: count from the pause after it.
	ASSERT_TRUE(clock.waitForPendingWaits(1));
	// Once the thread sleeps no pass is running, so the count stands still. The callback attached
	// last is watched: 99 ms must leave it alone, and one more must add exactly one call.
	const int before = slices[15]->calls();
	clock.advance(99);
	EXPECT_EQ(before, slices[15]->calls());
	clock.advance(1);
	EXPECT_EQ(before + 1, slices[15]->calls());

	// The shared instance lives on after this test, while the slices and the clock do not, so each
	// callback has to be detached before they go.
	for (int i = 0; i < 16; ++i)
		EXPECT_TRUE(shared.detach(slices[i]->proc(), true)) << i;
	EXPECT_TRUE(shared.isThreadOver());
}

} // namespace
} // namespace Stream
} // namespace Mirox
