#ifndef MIROX_INFRA_TIMER_H
#define MIROX_INFRA_TIMER_H

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Infra/Function.h"
#include "Infra/ThreadAnnotations.h"

namespace Mirox {
namespace Infra {

/// A named timer with a thread of its own, started by the first start().
///
/// start() arms it: the callback runs on the timer's thread `delay` ms after
/// the call, then every `period` ms (0: once). Deadlines are taken from the
/// process's clock, so a manual test clock drives them. Periodic calls keep a
/// fixed rate: the k-th call is due at start + delay + k * period whatever
/// the callbacks cost. A callback that runs longer than the period delays the
/// next call to the next free slot of that rate (missed slots are skipped,
/// never made up in a burst); calls never overlap.
///
/// Any thread may call any member, the callback included:
/// - stop(false) disarms the timer; a running callback finishes undisturbed.
///   From inside the callback it ends the periodic run after this call.
/// - stopAndWait() (stop(true)) disarms it and returns once no callback is
///   running; called from inside the callback it does not wait for itself.
/// - start() while armed re-arms with the new settings; from inside the
///   callback it arms the next run.
/// The destructor stops, waits for a running callback and joins the thread.
/// Destroyed from its own callback it cannot join itself: the thread then
/// ends by itself once the callback returns.
class CTimer
{
public:
	explicit CTimer(const char* name);
	~CTimer();
	CTimer(const CTimer&) = delete;
	CTimer& operator=(const CTimer&) = delete;

	/// `fifth` is the platform's timeout setting for the callback; this host
	/// keeps it only for inspection. Returns false for an empty callback.
	bool start(TFunction1<void, unsigned long> callback, uint32_t delay, uint32_t period, unsigned long parameter = 0,
	           uint32_t fifth = 0);
	bool stop(bool wait = false);
	bool stopAndWait();
	/// Armed: a call is scheduled (a one-shot timer stays armed until its
	/// callback has started).
	bool isStarted() const;
	/// Its callback is running right now.
	bool isRunning() const;
	const std::string& name() const { return m_name; }

private:
	struct State;
	static void threadLoop(std::shared_ptr<State> state);

	const std::string m_name;
	// Everything the timer thread touches. The thread holds a reference of its
	// own, so that a timer destroyed from its own callback ends safely.
	const std::shared_ptr<State> m_state;
};

} // namespace Infra
} // namespace Mirox

#endif
