#ifndef MIROX_TESTS_SUPPORT_TIMESLICE_PASSES_H
#define MIROX_TESTS_SUPPORT_TIMESLICE_PASSES_H

// Driving the shared timeslice thread ("cmdRefreshTimer") on the manual clock.
// The thread sleeps a period of the clock after each pass, so a test runs one
// pass by waiting until the thread sleeps and then moving the clock a period
// on:
//
//   group->insertCmd(cmd);
//   ASSERT_TRUE(Testing::runPass(m_clock)); // every member has run cmd
//
// Tests whose worker threads queue commands run the passes on the test thread
// (runPassesUntil) while each worker waits for a pass after what it queued
// (waitForAPass).
//
// A sync group's pass runs on the group's own thread; the timeslice thread
// waits for it only up to its first file opening. So after advancing the
// clock the helpers below also wait, in real time, for the passes it started
// to end (waitForPasses), while the clock stands.

#include <chrono>
#include <cstdint>
#include <thread>

#include "Infra/ManualClock.h"
#include "Playlist/SyncGroup.h"

namespace Mirox {
namespace Stream {
namespace Testing {

/// The shared thread's pause after each pass.
const uint64_t kPassPeriodMs = 100;

/// Polls `done` every millisecond until it holds or `timeoutMs` of real time
/// has passed: for states that no test hook signals (a call being recorded
/// on another thread). True if `done` held.
template <class Condition>
bool eventually(Condition done, int timeoutMs = 10000)
{
	const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	while (!done()) {
		if (std::chrono::steady_clock::now() > end)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return true;
}

/// Returns once no pass of any sync group runs (the passes the last advance
/// started have ended). False on the real-time timeout.
inline bool waitForPasses(int timeoutMs = 10000)
{
	return eventually([] { return CSyncGroup::passesInProgressForTesting() == 0; }, timeoutMs);
}

/// Runs the next pass: waits until the thread sleeps, then moves the clock a
/// period on (advance returns once the thread it woke has slept again or
/// ended) and waits for the passes it started. False if nothing sleeps on the
/// clock, or a pass does not end, within the real-time timeout.
inline bool runPass(Infra::CManualClockForTesting& clock)
{
	if (!clock.waitForPendingWaits(1))
		return false;
	clock.advance(kPassPeriodMs);
	return waitForPasses();
}

/// For a worker thread while the test thread runs passes (runPassesUntil):
/// returns once the clock has moved a period on from now, so that a pass had
/// its turn at what the worker queued before. False on the real-time timeout.
inline bool waitForAPass(const Infra::CManualClockForTesting& clock)
{
	const uint64_t from = clock.nowMs();
	return eventually([&] { return clock.nowMs() >= from + kPassPeriodMs; });
}

/// Runs passes until `done` holds. The thread may be stopped for a while (no
/// group left at that moment): then the wait for it to sleep times out after
/// `sleepTimeoutMs` of real time and `done` is asked again.
template <class Done>
void runPassesUntil(Infra::CManualClockForTesting& clock, Done done, int sleepTimeoutMs = 1000)
{
	while (!done()) {
		if (clock.waitForPendingWaits(1, sleepTimeoutMs)) {
			clock.advance(kPassPeriodMs);
			waitForPasses();
		}
	}
}

} // namespace Testing
} // namespace Stream
} // namespace Mirox

#endif
