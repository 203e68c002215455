#ifndef MIROX_SOURCES_DELIVERY_THREAD_H
#define MIROX_SOURCES_DELIVERY_THREAD_H

#include <atomic>
#include <condition_variable>

#include "MediaFrame.h"
#include "Infra/Function.h"
#include "Infra/Mutex.h"
#include "Infra/PlainMutex.h"
#include "Infra/Thread.h"
#include "Infra/ThreadAnnotations.h"

namespace Mirox {
namespace Sources {

/// The thread that delivers a stream source's frames: the one thread that
/// calls the source's frame procedures. The source only reads, converts and
/// paces; its loop runs on this thread, a platform thread (Infra::CThread).
///
/// A run lasts from start() to stop(). start() calls `loop` on a new thread;
/// `loop` works while running() is true and hands every frame to deliver().
/// Its waits must end when running() turns false: stop() calls `wake` once
/// it has turned false (`wake` takes the lock the loop waits with and
/// notifies).
///
/// What a stop guarantees:
/// - stop() from another thread returns when no procedure is called any
///   more and the thread has ended; if a procedure in progress starts again
///   from inside its call, that run goes on with the same thread and stop()
///   returns once the call is over.
/// - stop() on the thread itself (from inside a procedure) returns at once;
///   no procedure is called after the call in progress returns, and the
///   thread ends when `loop` sees running() false. start() from there takes
///   the stop back: the same thread goes on.
/// - Calls of the procedures never overlap: a start from another thread
///   while the previous run's thread still ends waits for it, so a new run
///   delivers only once the old call has returned.
/// - The owner may destroy this object from inside a procedure: deliver()
///   then returns `gone`, `loop` returns at once without touching its
///   object, and the thread ends touching nothing of either.
///
/// start, stop and waitForCallsOf may be called from any thread, the
/// delivery thread included, but not with the lock `wake` takes held.
class CDeliveryThread : private Infra::CThread
{
public:
	typedef Infra::TFunction1<void, const Stream::CMediaFrame&> FrameProc;

	/// What deliver() did.
	enum Delivery
	{
		delivered, ///< the procedure was called
		ended,     ///< the run is over: not called
		gone,      ///< this object was destroyed inside the call: touch nothing, return
	};

	/// Holds starts and stops from other threads off while a source decides
	/// whether to start or stop (its procedures under its own lock) and does
	/// so: a stop cannot slip in between a start's decision and its
	/// start(). On the delivery thread it holds nothing: a stop on another
	/// thread may be waiting for the very call it runs in.
	class CControl
	{
	public:
		explicit CControl(CDeliveryThread& thread) MIROX_NO_THREAD_SAFETY_ANALYSIS;
		~CControl() MIROX_NO_THREAD_SAFETY_ANALYSIS;
		CControl(const CControl&) = delete;
		CControl& operator=(const CControl&) = delete;

	private:
		Infra::CMutex* m_mutex;
	};

	/// `name` names the platform thread; `loop` and `wake` see above.
	CDeliveryThread(const char* name, Infra::TFunction0<void> loop, Infra::TFunction0<void> wake);
	/// Stops (see stop()).
	~CDeliveryThread() override;

	/// Begins a run; true also when one runs already.
	bool start() MIROX_EXCLUDES(m_controlMutex, m_mutex);
	/// Ends the run (see above); false if none ran.
	bool stop() MIROX_EXCLUDES(m_controlMutex, m_mutex);
	/// True while the run goes on.
	bool running() const MIROX_EXCLUDES(m_mutex);
	/// True on the delivery thread.
	bool onThread() const;
	/// Calls `proc` with `frame` on the delivery thread, unless the run is
	/// over. `lock` holds `mutex`, the source's lock: the check that the run
	/// goes on holds it, and the call gives it up, so a source that tests
	/// under `mutex` whether `proc` is still started and then delivers never
	/// calls a procedure that a stop took away meanwhile. After `gone` the
	/// lock is given up for good (the mutex is gone with its object).
	Delivery deliver(Infra::CPlainLock& lock, Infra::CPlainMutex& mutex, const FrameProc& proc,
	                 const Stream::CMediaFrame& frame) MIROX_REQUIRES(mutex) MIROX_EXCLUDES(m_mutex)
	{
		if (!claim(proc))
			return ended;
		return callClaimed(lock, mutex, proc, frame);
	}
	/// deliver() in two steps, for a source that commits to its next frame
	/// (takes it off its queue, moves its position) only once the call is
	/// certain: claim() marks a call of `proc` in progress and is false when
	/// the run is over; after a true claim the source, still holding
	/// `mutex`, commits and hands the frame to callClaimed(), which makes the
	/// call as deliver() does.
	bool claim(const FrameProc& proc) MIROX_EXCLUDES(m_mutex);
	Delivery callClaimed(Infra::CPlainLock& lock, Infra::CPlainMutex& mutex, const FrameProc& proc,
	                     const Stream::CMediaFrame& frame) MIROX_REQUIRES(mutex) MIROX_EXCLUDES(m_mutex);
	/// Returns when no call of `proc` is in progress; on the delivery thread
	/// at once. For a source with several procedures that stops one of them.
	void waitForCallsOf(const FrameProc& proc) MIROX_EXCLUDES(m_mutex);

private:
	void threadProc() override;
	bool runningLocked() const MIROX_REQUIRES(m_mutex) { return m_active && looping(); }

	const Infra::TFunction0<void> m_loop;
	const Infra::TFunction0<void> m_wake;
	// Serialises start and stop from other threads, a stop's wait included,
	// so that a start cannot slip in between a stop's wait and its join.
	Infra::CMutex m_controlMutex;
	mutable Infra::CPlainMutex m_mutex;
	std::condition_variable m_callEnded;
	// Invariants: a procedure is called only while m_active (and the thread
	// loops); m_calling is true exactly during such a call, m_callingProc
	// naming it.
	// Written with m_mutex held, so that the waits under it see each change;
	// atomic so that running(), which sources ask inside every read (FFmpeg's
	// interrupt callback), reads it without the lock.
	std::atomic<bool> m_active{false};
	bool m_calling MIROX_GUARDED_BY(m_mutex) = false;
	FrameProc m_callingProc MIROX_GUARDED_BY(m_mutex);
};

} // namespace Sources
} // namespace Mirox

#endif
