#ifndef MIROX_INFRA_CLOCK_H
#define MIROX_INFRA_CLOCK_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace Mirox {
namespace Infra {

/// Waits for time on the process's clock, so that a manual test clock
/// (CManualClockForTesting) drives it: everything in the system that waits
/// for a deadline goes through here.
///
/// Waits on `wake` with `lock` held until `done()` is true or the
/// millisecond clock (CTime::getCurrentMilliSecond) reaches `deadlineMs`
/// (UINT64_MAX: no deadline). Returns done()'s last answer. Whoever makes
/// done() true must notify `wake`. Under a manual clock done() is also
/// re-checked about every millisecond of real time.
bool waitUntilMilliSecond(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, uint64_t deadlineMs,
                          const std::function<bool()>& done);

/// What a thread waits on in place of a condition variable when it sleeps
/// to a deadline many times a second: a real wait sleeps on a counter until
/// the deadline (absolute, on the monotonic clock), and takes its mutex back
/// as any thread would, so that a wakeup costs one system call where a
/// condition variable costs two (its mutex, taken back as contended, is
/// handed over with a system call when next released). A manual test clock
/// drives these waits as it drives the others.
class CWakeCounter
{
public:
	/// Wakes every thread waiting on it. Call it with the waiters' mutex
	/// held, after changing what their done() reads.
	void wakeAll();

private:
	friend bool waitUntilMilliSecond(std::unique_lock<std::mutex>& lock, CWakeCounter& wake, uint64_t deadlineMs,
	                                 const std::function<bool()>& done);
	std::atomic<uint32_t> m_count{0};
	std::condition_variable m_condition;
};

/// As above, waiting on a wake counter; whoever makes done() true calls
/// wake.wakeAll().
bool waitUntilMilliSecond(std::unique_lock<std::mutex>& lock, CWakeCounter& wake, uint64_t deadlineMs,
                          const std::function<bool()>& done);

/// As waitUntilMilliSecond, with the deadline in microseconds of
/// CTime::getCurrentMicroSecond: a real wait ends at that microsecond rather
/// than at the next millisecond tick after it, so that threads waiting for
/// one deadline wake together. A manual clock waits for the millisecond that
/// completes the deadline (rounded up).
bool waitUntilMicroSecond(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, uint64_t deadlineUs,
                          const std::function<bool()>& done);

/// Tells a manual test clock that the calling thread, woken by a deadline,
/// has finished its work and waits for nothing more. Threads that next wait
/// through waitUntilMilliSecond need not call it, nor threads about to end:
/// a thread's exit counts as idle.
void clockThreadIdle();

} // namespace Infra
} // namespace Mirox

#endif
