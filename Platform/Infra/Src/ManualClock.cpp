#include "Infra/ManualClock.h"

#include "ClockState.h"
#include "Infra/Assert.h"
#include "Infra/Log.h"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace Mirox {
namespace Infra {

namespace Detail {

ClockState& clockState()
{
	static ClockState* state = new ClockState; // never destroyed: threads may read it during exit
	return *state;
}

} // namespace Detail

namespace {

using Detail::ClockState;
using Detail::ManualWait;

// Serialises advance() calls from several threads.
std::mutex& advanceMutex()
{
	static std::mutex* mutex = new std::mutex;
	return *mutex;
}

uint64_t earliestPendingDeadline(ClockState& clock) MIROX_REQUIRES(clock.mutex)
{
	uint64_t earliest = UINT64_MAX;
	for (const ManualWait* wait : clock.waits)
		if (!wait->fired && wait->deadlineMs < earliest)
			earliest = wait->deadlineMs;
	return earliest;
}

size_t countPendingWaits(ClockState& clock) MIROX_REQUIRES(clock.mutex)
{
	size_t count = 0;
	for (const ManualWait* wait : clock.waits)
		if (!wait->fired && wait->deadlineMs != UINT64_MAX)
			++count;
	return count;
}

// Waits until no thread but the advancing one is busy. A thread that stays
// busy past the timeout is reported and no longer waited for, so one stuck
// thread costs one timeout, not one per step.
void settle(ClockState& clock, CPlainLock& lock, int settleTimeoutMs) MIROX_REQUIRES(clock.mutex)
{
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(settleTimeoutMs, 0));
	const std::thread::id self = std::this_thread::get_id();
	auto settled = [&]() MIROX_REQUIRES(clock.mutex) {
		return clock.busy.empty() || (clock.busy.size() == 1 && clock.busy.count(self) == 1);
	};
	if (clock.changed.wait_until(lock.native(), deadline, settled))
		return;
	logWarn("manual clock: %zu thread(s) still busy after %d ms at %llu ms; moving on without them\n",
	        clock.busy.size() - clock.busy.count(self), settleTimeoutMs,
	        static_cast<unsigned long long>(clock.nowMs.load(std::memory_order_relaxed)));
	clock.busy.clear();
}

} // namespace

CManualClockForTesting::CManualClockForTesting(uint64_t startMs, uint64_t calendarSeconds)
{
	ClockState& clock = Detail::clockState();
	CPlainGuard guard(clock.mutex);
	if (clock.manual.load(std::memory_order_relaxed)) {
		MIROX_ASSERT_TEXT(false, "only one CManualClockForTesting at a time");
		return;
	}
	m_owner = true;
	clock.startMs = startMs;
	clock.nowMs.store(startMs, std::memory_order_relaxed);
	clock.calendarBaseUs.store(calendarSeconds * 1000000u - startMs * 1000u, std::memory_order_relaxed);
	clock.waits.clear();
	clock.busy.clear();
	clock.advancing = false;
	clock.epoch.fetch_add(1, std::memory_order_relaxed);
	clock.manual.store(true, std::memory_order_release);
	clock.changed.notify_all();
}

CManualClockForTesting::~CManualClockForTesting()
{
	if (!m_owner)
		return;
	std::lock_guard<std::mutex> advancing(advanceMutex());
	ClockState& clock = Detail::clockState();
	CPlainGuard guard(clock.mutex);
	// Waiters see the new epoch and go on waiting in real time for what was
	// left of their wait; nowMs keeps the last manual time for that reckoning.
	clock.manual.store(false, std::memory_order_release);
	clock.epoch.fetch_add(1, std::memory_order_relaxed);
	for (ManualWait* wait : clock.waits)
		wait->wake->notify_all();
	clock.waits.clear();
	clock.busy.clear();
	clock.changed.notify_all();
}

uint64_t CManualClockForTesting::nowMs() const
{
	return Detail::clockState().nowMs.load(std::memory_order_acquire);
}

void CManualClockForTesting::advance(uint64_t ms, int settleTimeoutMs)
{
	if (!m_owner)
		return;
	std::lock_guard<std::mutex> advancing(advanceMutex());
	ClockState& clock = Detail::clockState();
	CPlainLock lock(clock.mutex);
	const std::thread::id self = std::this_thread::get_id();
	const uint64_t start = clock.nowMs.load(std::memory_order_relaxed);
	const uint64_t target = ms > UINT64_MAX - 1 - start ? UINT64_MAX - 1 : start + ms;
	clock.advancing = true;
	clock.advancer = self;
	for (;;) {
		// Whatever the last step (or the test, before this call) set going
		// gets to wait again first: a timer started from a callback must
		// register its deadline before time can pass it.
		settle(clock, lock, settleTimeoutMs);
		const uint64_t now = clock.nowMs.load(std::memory_order_relaxed);
		const uint64_t next = earliestPendingDeadline(clock);
		if (next <= target) {
			const uint64_t stepTo = std::max(now, next);
			clock.nowMs.store(stepTo, std::memory_order_release);
			for (ManualWait* wait : clock.waits) {
				if (wait->fired || wait->deadlineMs > stepTo)
					continue;
				wait->fired = true;
				if (wait->thread != self)
					clock.busy.insert(wait->thread);
				wait->wake->notify_all();
			}
			clock.changed.notify_all();
			continue;
		}
		if (now < target) {
			// No deadline left inside the span; one more settle catches waits
			// that turn due at the end of it.
			clock.nowMs.store(target, std::memory_order_release);
			clock.changed.notify_all();
			continue;
		}
		break;
	}
	clock.advancing = false;
	clock.advancer = std::thread::id();
}

bool CManualClockForTesting::waitForPendingWaits(size_t count, int realTimeoutMs) const
{
	ClockState& clock = Detail::clockState();
	CPlainLock lock(clock.mutex);
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(realTimeoutMs, 0));
	return clock.changed.wait_until(lock.native(), deadline,
	                                [&]() MIROX_REQUIRES(clock.mutex) { return countPendingWaits(clock) >= count; });
}

size_t CManualClockForTesting::pendingWaits() const
{
	ClockState& clock = Detail::clockState();
	CPlainGuard guard(clock.mutex);
	return countPendingWaits(clock);
}

uint64_t CManualClockForTesting::nextDeadlineMs() const
{
	ClockState& clock = Detail::clockState();
	CPlainGuard guard(clock.mutex);
	return earliestPendingDeadline(clock);
}

} // namespace Infra
} // namespace Mirox
