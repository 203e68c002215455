#ifndef MIROX_INFRA_CLOCK_STATE_H
#define MIROX_INFRA_CLOCK_STATE_H

// The process-wide clock shared by CTime, waitUntilMilliSecond and
// CManualClockForTesting. Private to the library.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <set>
#include <thread>
#include <unordered_set>

#include "Infra/PlainMutex.h"
#include "Infra/ThreadAnnotations.h"

namespace Mirox {
namespace Infra {
namespace Detail {

/// One thread inside waitUntilMilliSecond while the manual clock runs. Lives
/// on that thread's stack; the clock only touches it under ClockState::mutex.
struct ManualWait
{
	uint64_t deadlineMs;             // UINT64_MAX: untimed
	std::thread::id thread;          // the waiting thread
	std::condition_variable* wake;   // the caller's; notified when the deadline is reached
	bool fired;                      // the clock reached the deadline and woke it
};

struct ClockState
{
	CPlainMutex mutex;
	/// Notified whenever waits are registered or end, a thread settles, or the time moves.
	std::condition_variable changed;

	/// Read without the mutex by CTime's clocks.
	std::atomic<bool> manual{false};
	std::atomic<uint64_t> nowMs{0};
	/// Bumped by every creation and destruction of a manual clock, so that a
	/// waiter sees that the clock it registered with is gone.
	std::atomic<uint64_t> epoch{0};

	uint64_t startMs MIROX_GUARDED_BY(mutex) = 0;
	/// Calendar microseconds at manual time 0 (modulo 2^64), so that the
	/// calendar reads calendarBaseUs + nowMs * 1000.
	std::atomic<uint64_t> calendarBaseUs{0};
	std::set<ManualWait*> waits MIROX_GUARDED_BY(mutex);
	/// Threads woken by a deadline, or handed new work while the clock runs,
	/// that have not yet waited again or gone idle.
	std::unordered_set<std::thread::id> busy MIROX_GUARDED_BY(mutex);
	/// An advance() is moving time; its thread never counts as busy.
	bool advancing MIROX_GUARDED_BY(mutex) = false;
	std::thread::id advancer MIROX_GUARDED_BY(mutex);
};

/// The one clock of the process. Never destroyed, so that threads still
/// running at exit can read it.
ClockState& clockState();

/// Monotonic milliseconds of the steady clock.
uint64_t realMilliSecond();

/// Tells the manual clock (if one runs) that `thread` has been given work and
/// will wait again soon: advance() lets it reach that wait before it moves
/// time on. Used by CTimer::start and stop for the timer's thread.
void clockExpectWait(std::thread::id thread);

} // namespace Detail
} // namespace Infra
} // namespace Mirox

#endif
