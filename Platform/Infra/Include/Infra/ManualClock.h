#ifndef MIROX_INFRA_MANUAL_CLOCK_H
#define MIROX_INFRA_MANUAL_CLOCK_H

#include <cstddef>
#include <cstdint>

namespace Mirox {
namespace Infra {

/// Test hook: while an instance lives, the process's clocks stand still
/// unless the test advances them. CTime's clocks read the manual time, and
/// every wait for time (CTimer deadlines, CThread::sleep) waits for the
/// manual time to reach its deadline. Timers still fire on their own
/// threads; the test decides when.
///
/// The handshake that keeps tests of real timer threads deterministic:
///   clock.waitForPendingWaits(1);  // the code under test is waiting now
///   clock.advance(2000);           // its deadline passes, its callback runs
///   ...assert...
/// advance() returns only after every thread it woke has either started a
/// new wait or gone idle (a timer whose callback returned, a finished
/// thread), so what the callbacks did is visible when it returns.
///
/// "Gone idle" also covers a thread that ends, and a timer thread that was
/// just given new work by CTimer::start or stop from any thread: advance()
/// first lets such a thread register its new deadline, so a test may call
/// advance() right after starting a timer, and a timer started from another
/// timer's callback fires within the same advance(). A thread that stays busy
/// past the settle timeout (blocked on something other than the clock) is
/// reported with a warning and no longer waited for.
///
/// A wait already under way on the real clock when the instance is created
/// stays on the real clock. When the instance goes, waits still pending go on
/// in real time for whatever manual time they had left.
///
/// Code that polls with CThread::sleep under a manual clock only moves on
/// when the test advances time.
///
/// One instance at a time (a second one is reported through the assertion
/// hook and changes nothing). Create it before the objects under test and
/// destroy it after them. Any thread may call its members.
class CManualClockForTesting
{
public:
	/// Monotonic time starts at `startMs`; calendar time at `calendarSeconds`
	/// (2026-01-01 00:00:00 UTC by default).
	explicit CManualClockForTesting(uint64_t startMs = 1000000, uint64_t calendarSeconds = 1767225600);
	~CManualClockForTesting();
	CManualClockForTesting(const CManualClockForTesting&) = delete;
	CManualClockForTesting& operator=(const CManualClockForTesting&) = delete;

	uint64_t nowMs() const;

	/// Moves time forward by `ms`, stopping at every pending deadline inside
	/// the span in order: the clock is set to that deadline, its waiters are
	/// woken, and advance waits (up to `settleTimeoutMs` of real time per
	/// step) for them to wait again or go idle before it moves on.
	void advance(uint64_t ms, int settleTimeoutMs = 10000);

	/// Blocks until at least `count` timed waits are pending, or until
	/// `realTimeoutMs` of real time has passed; true if they are.
	bool waitForPendingWaits(size_t count, int realTimeoutMs = 10000) const;

	/// Timed waits pending now.
	size_t pendingWaits() const;
	/// The earliest pending deadline, or UINT64_MAX when none is pending.
	uint64_t nextDeadlineMs() const;

private:
	bool m_owner = false; // false for a second instance, which changes nothing
};

} // namespace Infra
} // namespace Mirox

#endif
