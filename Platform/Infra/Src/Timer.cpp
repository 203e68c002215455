#include "Infra/Timer.h"

#include "ClockState.h"
#include "Infra/Clock.h"
#include "Infra/Log.h"
#include "Infra/PlainMutex.h"
#include "Infra/Time.h"

#include <pthread.h>

namespace Mirox {
namespace Infra {

struct CTimer::State
{
	explicit State(const std::string& timerName) : name(timerName) {}

	const std::string name;
	CPlainMutex mutex;
	std::condition_variable wake; // the timer thread waits on it for new settings
	std::condition_variable idle; // stopAndWait waits on it for the callback to end
	TFunction1<void, unsigned long> callback MIROX_GUARDED_BY(mutex);
	unsigned long parameter MIROX_GUARDED_BY(mutex) = 0;
	uint32_t period MIROX_GUARDED_BY(mutex) = 0;
	uint32_t fifth MIROX_GUARDED_BY(mutex) = 0;
	uint64_t deadlineMs MIROX_GUARDED_BY(mutex) = 0;
	uint64_t generation MIROX_GUARDED_BY(mutex) = 0; // bumped by every start and stop
	bool armed MIROX_GUARDED_BY(mutex) = false;
	bool running MIROX_GUARDED_BY(mutex) = false;
	bool exit MIROX_GUARDED_BY(mutex) = false;
	std::thread::id callbackThread MIROX_GUARDED_BY(mutex);
	std::thread thread MIROX_GUARDED_BY(mutex);
};

namespace {

const size_t kMaxThreadNameLength = 15;
const uint64_t kLatestDeadlineMs = UINT64_MAX - 1; // UINT64_MAX means "no deadline" to the clock

uint64_t addSaturated(uint64_t base, uint64_t add)
{
	return add > kLatestDeadlineMs - base ? kLatestDeadlineMs : base + add;
}

// The next slot of a fixed-rate run that is still ahead of `now`.
uint64_t nextDeadline(uint64_t previousMs, uint32_t periodMs, uint64_t nowMs)
{
	if (previousMs > nowMs) // fired before its deadline: the clock changed under it
		return addSaturated(nowMs, periodMs);
	const uint64_t missed = (nowMs - previousMs) / periodMs;
	const uint64_t steps = missed + 1;
	if (steps > (kLatestDeadlineMs - previousMs) / periodMs)
		return kLatestDeadlineMs;
	return previousMs + steps * periodMs;
}

} // namespace

CTimer::CTimer(const char* name) : m_name(name ? name : ""), m_state(std::make_shared<State>(m_name))
{
}

CTimer::~CTimer()
{
	State& s = *m_state;
	std::thread thread;
	{
		CPlainGuard lock(s.mutex);
		s.exit = true;
		s.armed = false;
		++s.generation;
		s.wake.notify_all();
		if (s.thread.get_id() == std::this_thread::get_id()) {
			s.thread.detach();
			return;
		}
		thread = std::move(s.thread);
	}
	// The thread leaves its loop once a running callback has returned.
	if (thread.joinable())
		thread.join();
}

bool CTimer::start(TFunction1<void, unsigned long> callback, uint32_t delay, uint32_t period, unsigned long parameter,
                   uint32_t fifth)
{
	if (callback.empty()) {
		logWarn("timer %s: start without a callback\n", m_name.c_str());
		return false;
	}
	State& s = *m_state;
	CPlainGuard lock(s.mutex);
	if (s.exit)
		return false;
	if (!s.thread.joinable()) {
		try {
			s.thread = std::thread(&CTimer::threadLoop, m_state);
		} catch (...) {
			logError("timer %s: cannot start its thread\n", m_name.c_str());
			return false;
		}
	}
	s.callback = callback;
	s.parameter = parameter;
	s.period = period;
	s.fifth = fifth;
	s.deadlineMs = addSaturated(CTime::getCurrentMilliSecond(), delay);
	s.armed = true;
	++s.generation;
	// Under a manual clock the timer thread must register its new deadline
	// before time may pass it.
	Detail::clockExpectWait(s.thread.get_id());
	s.wake.notify_all();
	return true;
}

bool CTimer::stop(bool wait)
{
	State& s = *m_state;
	CPlainLock lock(s.mutex);
	if (s.armed || s.running)
		Detail::clockExpectWait(s.thread.get_id()); // it wakes, sees the change and waits anew
	s.armed = false;
	++s.generation;
	s.wake.notify_all();
	if (wait && s.running && s.callbackThread != std::this_thread::get_id())
		s.idle.wait(lock.native(), [&s]() MIROX_REQUIRES(s.mutex) { return !s.running; });
	return true;
}

bool CTimer::stopAndWait()
{
	return stop(true);
}

bool CTimer::isStarted() const
{
	CPlainGuard lock(m_state->mutex);
	return m_state->armed;
}

bool CTimer::isRunning() const
{
	CPlainGuard lock(m_state->mutex);
	return m_state->running;
}

void CTimer::threadLoop(std::shared_ptr<State> state)
{
	State& s = *state;
	pthread_setname_np(pthread_self(), s.name.substr(0, kMaxThreadNameLength).c_str());
	CPlainLock lock(s.mutex);
	while (!s.exit) {
		if (!s.armed) {
			waitUntilMilliSecond(lock.native(), s.wake, UINT64_MAX,
			                     [&s]() MIROX_REQUIRES(s.mutex) { return s.exit || s.armed; });
			continue;
		}
		const uint64_t generation = s.generation;
		const uint64_t deadline = s.deadlineMs;
		if (waitUntilMilliSecond(lock.native(), s.wake, deadline, [&s, generation]() MIROX_REQUIRES(s.mutex) {
			    return s.exit || s.generation != generation;
		    }))
			continue; // stopped, re-armed or ending

		const TFunction1<void, unsigned long> callback = s.callback;
		const unsigned long parameter = s.parameter;
		const uint32_t period = s.period;
		if (period == 0)
			s.armed = false;
		s.running = true;
		s.callbackThread = std::this_thread::get_id();
		// The lock is released while the callback runs: it may start, stop or
		// destroy this timer.
		lock.unlock();
		try {
			callback(parameter);
		} catch (...) {
			logError("timer %s: callback ended by an exception\n", s.name.c_str());
		}
		lock.lock();
		s.running = false;
		s.callbackThread = std::thread::id();
		if (period != 0 && s.armed && s.generation == generation)
			s.deadlineMs = nextDeadline(deadline, period, CTime::getCurrentMilliSecond());
		s.idle.notify_all();
	}
	lock.unlock();
	clockThreadIdle();
}

} // namespace Infra
} // namespace Mirox
