#include "Infra/Clock.h"

#include "ClockState.h"
#include "Infra/Time.h"

#include <algorithm>
#include <chrono>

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
