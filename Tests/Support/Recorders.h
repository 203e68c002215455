#ifndef MIROX_TESTS_SUPPORT_RECORDERS_H
#define MIROX_TESTS_SUPPORT_RECORDERS_H

// Receivers for the helpers' signals that record what they are given and
// let a test wait for it (real-time timeouts, no sleeps).
//
//   TRecorder<IRealStreamHelper::State> states;
//   helper->attachState(states.proc());
//   ASSERT_TRUE(states.waitFor(1));
//   EXPECT_EQ(states.values(), (std::vector<State>{State::stateOnline}));

#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>
#include <type_traits>
#include <vector>

#include "Infra/Function.h"
#include "Infra/ManualClock.h"
#include "Infra/PlainMutex.h"
#include "Infra/ThreadAnnotations.h"
#include "MediaFrame.h"

namespace Mirox {
namespace Stream {
namespace Testing {

/// Records every value it is called with. Thread-safe. `T` may be a const
/// reference (the delegate's argument); the recorder keeps copies.
template <class T>
class TRecorder
{
public:
	typedef Infra::TFunction1<void, T> Proc;
	typedef std::decay_t<T> Value;

	Proc proc() const { return Proc(&TRecorder::receive, this); }

	std::vector<Value> values() const
	{
		Infra::CPlainGuard lock(m_mutex);
		return m_values;
	}
	size_t count() const
	{
		Infra::CPlainGuard lock(m_mutex);
		return m_values.size();
	}
	/// Blocks until at least `count` values have arrived or `timeoutMs` of
	/// real time has passed; true if they have.
	bool waitFor(size_t count, int timeoutMs = 10000) const
	{
		Infra::CPlainLock lock(m_mutex);
		return m_changed.wait_for(lock.native(), std::chrono::milliseconds(timeoutMs),
		                          [&]() MIROX_REQUIRES(m_mutex) { return m_values.size() >= count; });
	}
	void clear()
	{
		Infra::CPlainGuard lock(m_mutex);
		m_values.clear();
	}
	/// Runs inside every call, after the value is recorded (e.g. to block).
	void onCall(std::function<void(const Value&)> hook)
	{
		Infra::CPlainGuard lock(m_mutex);
		m_hook = std::move(hook);
	}

private:
	void receive(T value)
	{
		std::function<void(const Value&)> hook;
		{
			Infra::CPlainGuard lock(m_mutex);
			m_values.push_back(value);
			hook = m_hook;
		}
		m_changed.notify_all();
		if (hook)
			hook(value);
	}

	mutable Infra::CPlainMutex m_mutex;
	mutable std::condition_variable m_changed;
	std::vector<Value> m_values MIROX_GUARDED_BY(m_mutex);
	std::function<void(const Value&)> m_hook MIROX_GUARDED_BY(m_mutex);
};

/// Records frames (shared, not copied) and keeps them.
class CFrameRecorder : public TRecorder<const CMediaFrame&>
{
public:
	std::vector<CMediaFrame> frames() const { return values(); }
	/// The sequence numbers (getSequence) of the frames, in arrival order.
	std::vector<int> sequences() const
	{
		std::vector<int> numbers;
		for (const CMediaFrame& frame : values())
			numbers.push_back(frame.getSequence());
		return numbers;
	}
};

/// Blocks until no timed wait is pending on the manual clock (a timer that
/// was just stopped leaves its wait a moment later), or until `timeoutMs` of
/// real time has passed; true if none is pending.
inline bool waitForNoTimedWaits(const Infra::CManualClockForTesting& clock, int timeoutMs = 10000)
{
	const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	while (clock.nextDeadlineMs() != UINT64_MAX) {
		if (std::chrono::steady_clock::now() > end)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return true;
}

/// A small video frame with sequence number `sequence` and slot-0 time `ptsMs`.
inline CMediaFrame makeVideoFrame(int sequence, unsigned long long ptsMs = 0, int type = 'P')
{
	CMediaFrame frame(16);
	frame.setType(type);
	frame.setSequence(sequence);
	frame.setPts(ptsMs, CMediaFrame::ptsPresentation);
	return frame;
}

} // namespace Testing
} // namespace Stream
} // namespace Mirox

#endif
