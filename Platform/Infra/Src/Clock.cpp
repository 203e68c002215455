#include "Infra/Clock.h"

#include "ClockState.h"
#include "Infra/Time.h"

#include <algorithm>
#include <chrono>
#include <climits>

#ifdef __linux__
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#endif

namespace Mirox {
namespace Infra {

namespace {

using Detail::ClockState;
using Detail::ManualWait;

const uint64_t kNoDeadline = UINT64_MAX;
// A manual wait re-checks the clock this often: the clock notifies the
// caller's condition variable without the caller's mutex, so a notify may
// fall between a check and the wait and only a timeout catches it.
const auto kManualPollPeriod = std::chrono::milliseconds(1);
// Real waits sleep in chunks, so that a far deadline never overflows the
// condition variable's time arithmetic.
const uint64_t kMaxRealChunkMs = 3600u * 1000u;

bool realWait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, uint64_t deadlineMs,
              const std::function<bool()>& done)
{
	if (deadlineMs == kNoDeadline) {
		wake.wait(lock, done);
		return true;
	}
	for (;;) {
		if (done())
			return true;
		const uint64_t now = Detail::realMilliSecond();
		if (now >= deadlineMs)
			return false;
		const uint64_t chunk = std::min(deadlineMs - now, kMaxRealChunkMs);
		wake.wait_for(lock, std::chrono::milliseconds(chunk));
	}
}

// A thread that ends waits for nothing more: its exit settles it, so that a
// plain std::thread that waited once does not hold up advance().
struct SettleOnThreadExit
{
	~SettleOnThreadExit() { clockThreadIdle(); }
};

void settleOnThreadExit()
{
	thread_local SettleOnThreadExit settle;
	(void)settle;
}

enum class ManualOutcome
{
	done,         // done() turned true
	deadline,     // the manual time reached the deadline
	clockChanged, // the manual clock went away (or was never there); wait again on whatever runs now
};

ManualOutcome manualWait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, uint64_t deadlineMs,
                         const std::function<bool()>& done, uint64_t& lastNowMs)
{
	ClockState& clock = Detail::clockState();
	settleOnThreadExit();
	ManualWait wait{deadlineMs, std::this_thread::get_id(), &wake, false};
	uint64_t epoch = 0;
	{
		CPlainGuard guard(clock.mutex);
		lastNowMs = clock.nowMs.load(std::memory_order_relaxed); // the last manual time, if it just went
		if (!clock.manual.load(std::memory_order_relaxed))
			return ManualOutcome::clockChanged;
		epoch = clock.epoch.load(std::memory_order_relaxed);
		if (deadlineMs != kNoDeadline && lastNowMs >= deadlineMs) {
			// Already due: the thread runs on, and an advance in progress must
			// let it finish before it moves time again.
			if (clock.advancing && wait.thread != clock.advancer)
				clock.busy.insert(wait.thread);
			return ManualOutcome::deadline;
		}
		clock.busy.erase(wait.thread);
		clock.waits.insert(&wait);
		clock.changed.notify_all();
	}
	for (;;) {
		wake.wait_for(lock, kManualPollPeriod);
		const bool isDone = done();
		CPlainGuard guard(clock.mutex);
		if (clock.epoch.load(std::memory_order_relaxed) != epoch) {
			// The clock that knew this wait is gone and took the registration with it.
			return isDone ? ManualOutcome::done : ManualOutcome::clockChanged;
		}
		lastNowMs = clock.nowMs.load(std::memory_order_relaxed);
		if (isDone || wait.fired) {
			clock.waits.erase(&wait);
			clock.changed.notify_all();
			return isDone ? ManualOutcome::done : ManualOutcome::deadline;
		}
	}
}

} // namespace

bool waitUntilMilliSecond(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, uint64_t deadlineMs,
                          const std::function<bool()>& done)
{
	if (!done) {
		// No condition: a plain wait for the deadline.
		static const std::function<bool()> never = [] { return false; };
		return waitUntilMilliSecond(lock, wake, deadlineMs, never);
	}
	ClockState& clock = Detail::clockState();
	for (;;) {
		if (done())
			return true;
		if (!clock.manual.load(std::memory_order_acquire))
			return realWait(lock, wake, deadlineMs, done);
		uint64_t lastNowMs = 0;
		switch (manualWait(lock, wake, deadlineMs, done, lastNowMs)) {
		case ManualOutcome::done:
			return true;
		case ManualOutcome::deadline:
			return false;
		case ManualOutcome::clockChanged:
			// Keep the time still to wait, measured on the clock that runs now,
			// so that tearing a manual clock down neither fires early nor hangs.
			if (deadlineMs != kNoDeadline) {
				const uint64_t remaining = deadlineMs > lastNowMs ? deadlineMs - lastNowMs : 0;
				const uint64_t now = CTime::getCurrentMilliSecond();
				deadlineMs = remaining > kNoDeadline - 1 - now ? kNoDeadline - 1 : now + remaining;
			}
			break;
		}
	}
}

void CWakeCounter::wakeAll()
{
	m_count.fetch_add(1, std::memory_order_release);
#ifdef __linux__
	syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_count), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
#endif
	// Manual waits, and those of a manual clock that went meanwhile.
	m_condition.notify_all();
}

bool waitUntilMilliSecond(std::unique_lock<std::mutex>& lock, CWakeCounter& wake, uint64_t deadlineMs,
                          const std::function<bool()>& done)
{
	if (!done) {
		static const std::function<bool()> never = [] { return false; };
		return waitUntilMilliSecond(lock, wake, deadlineMs, never);
	}
#ifdef __linux__
	static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex is a 32-bit word");
	ClockState& clock = Detail::clockState();
	for (;;) {
		if (done())
			return true;
		if (clock.manual.load(std::memory_order_acquire))
			return waitUntilMilliSecond(lock, wake.m_condition, deadlineMs, done);
		// Read with the mutex held: a wakeAll after it changes the count, and
		// the futex then returns at once.
		const uint32_t seen = wake.m_count.load(std::memory_order_acquire);
		timespec until = {};
		timespec* timeout = nullptr;
		if (deadlineMs != kNoDeadline) {
			const uint64_t now = Detail::realMilliSecond();
			if (now >= deadlineMs)
				return false;
			// The steady clock is the monotonic one, in milliseconds.
			const uint64_t untilMs = std::min(deadlineMs, now + kMaxRealChunkMs);
			until.tv_sec = static_cast<time_t>(untilMs / 1000);
			until.tv_nsec = static_cast<long>(untilMs % 1000) * 1000000L;
			timeout = &until;
		}
		lock.unlock();
		// Ends at the deadline, on a wakeAll, or on a signal: the loop looks again.
		syscall(SYS_futex, reinterpret_cast<uint32_t*>(&wake.m_count), FUTEX_WAIT_BITSET_PRIVATE, seen, timeout,
		        nullptr, FUTEX_BITSET_MATCH_ANY);
		lock.lock();
	}
#else
	return waitUntilMilliSecond(lock, wake.m_condition, deadlineMs, done);
#endif
}

bool waitUntilMicroSecond(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, uint64_t deadlineUs,
                          const std::function<bool()>& done)
{
	static const std::function<bool()> never = [] { return false; };
	const std::function<bool()>& check = done ? done : never;
	ClockState& clock = Detail::clockState();
	for (;;) {
		if (check())
			return true;
		if (deadlineUs == kNoDeadline || clock.manual.load(std::memory_order_acquire)) {
			const uint64_t deadlineMs =
			        deadlineUs == kNoDeadline ? kNoDeadline : deadlineUs / 1000 + (deadlineUs % 1000 != 0 ? 1 : 0);
			return waitUntilMilliSecond(lock, wake, deadlineMs, check);
		}
		// The steady clock in microseconds, as CTime::getCurrentMicroSecond reads it.
		const uint64_t nowUs = CTime::getCurrentMicroSecond();
		if (nowUs >= deadlineUs)
			return false;
		const uint64_t untilUs = nowUs + std::min(deadlineUs - nowUs, kMaxRealChunkMs * 1000);
		wake.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::microseconds(untilUs)));
	}
}

void clockThreadIdle()
{
	ClockState& clock = Detail::clockState();
	if (!clock.manual.load(std::memory_order_acquire))
		return;
	CPlainGuard guard(clock.mutex);
	if (clock.busy.erase(std::this_thread::get_id()) > 0)
		clock.changed.notify_all();
}

namespace Detail {

void clockExpectWait(std::thread::id thread)
{
	ClockState& clock = clockState();
	if (!clock.manual.load(std::memory_order_acquire) || thread == std::thread::id())
		return;
	CPlainGuard guard(clock.mutex);
	if (thread != clock.advancer || !clock.advancing)
		clock.busy.insert(thread);
}

} // namespace Detail
} // namespace Infra
} // namespace Mirox
