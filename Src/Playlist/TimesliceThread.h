#ifndef MIROX_STREAM_PLAYLIST_TIMESLICE_THREAD_H
#define MIROX_STREAM_PLAYLIST_TIMESLICE_THREAD_H

#include "Infra/Function.h"
#include "Infra/Mutex.h"
#include "Infra/Signal.h"
#include "Infra/Thread.h"
#include "Infra/ThreadAnnotations.h"

namespace Mirox {
namespace Stream {

/// A thread that calls its attached time-slice callbacks in passes: every
/// callback once, in slot order, then a pause of the period (a pause after
/// each pass, not a fixed rate: a long pass delays the next one).
///
/// States: idle (no thread) until the first callback is attached; running
/// while at least one is attached; the detach that leaves none stops the
/// thread, and a later attach starts a new one.
///
/// Threads: attach and detach may be called from any thread, also from a
/// callback on this thread. Callbacks run on this thread, with no lock of
/// this object held. After detach(proc, true) returns, proc is not running
/// on another thread and is not called again; called from inside proc it
/// does not wait for that call. A callback that detaches the last callback
/// from inside its own call only asks the thread to end.
///
/// A detach from another thread that removes the last callback joins the
/// thread. So a callback removed without waiting must not attach or detach
/// from the part of its call that is still running then: that call would
/// wait for the join, and the join for the call. A detach with waiting (as
/// the sync groups make) rules this out.
///
/// One shared instance, "cmdRefreshTimer" (16 callbacks, 100 ms), drives
/// the sync groups; when it is full, attachShared puts further groups on
/// further threads of the same kind ("cmdRefreshTimer2", ...), so that any
/// number of file lists play, and groups on different threads do not wait
/// for each other's passes.
class CTimesliceThread : public Infra::CThread
{
public:
	typedef Infra::TFunction0<void> Proc;

	static const int kSharedMaxCount = 16;
	static const int kSharedPeriodMs = 100;

	/// The shared instance, built on first use, destroyed at exit.
	static CTimesliceThread& instance();
	/// Attaches `proc` to the shared instance or, when that is full, to the
	/// first further shared thread with a free slot (made when none has).
	/// The thread it went to, or null when refused (an empty or wildcard
	/// delegate, or one attached already). The further threads live, idle
	/// when empty, until exit. Any thread may call it.
	static CTimesliceThread* attachShared(Proc proc);
	/// Shared threads made so far, the first instance included.
	static size_t sharedThreadCountForTesting();

	/// Up to `maxCount` callbacks, a pause of `periodMs` after each pass. The
	/// thread is not started.
	CTimesliceThread(const char* name, int maxCount, int periodMs);
	/// Stops the thread (waiting for it), so that no pass runs on a
	/// destroyed object; callbacks still attached are simply dropped.
	~CTimesliceThread() override;

	/// Adds `proc` (borrowed delegate) at the first free slot and starts the
	/// thread if it was idle. False when full, when `proc` is attached
	/// already, or for an empty or wildcard delegate.
	bool attach(Proc proc) MIROX_EXCLUDES(m_mutex, m_threadMutex);
	/// Removes `proc`; the last one stops the thread. False when nothing is
	/// attached or `proc` is not.
	bool detach(Proc proc, bool wait) MIROX_EXCLUDES(m_mutex, m_threadMutex);

	/// Attached callbacks.
	int countForTesting() MIROX_EXCLUDES(m_mutex);
	/// No slot is free.
	bool full() MIROX_EXCLUDES(m_mutex);

protected:
	void threadProc() override;

private:
	/// Starts the thread when callbacks are attached and it is idle, stops it
	/// when none is attached and it runs.
	void reconcileThread() MIROX_EXCLUDES(m_mutex, m_threadMutex);

	Infra::TSignal0 m_signal;
	Infra::CMutex m_mutex;
	const int m_maxCount;
	/// Attached callbacks: counted up and down by each successful attach and
	/// detach, so that it is right once every call has finished, whatever
	/// order their signal calls and their updates of the count took.
	int m_count MIROX_GUARDED_BY(m_mutex);
	const int m_periodMs;
	/// Serialises the decisions to start or stop the thread: the last attach
	/// or detach to decide sees the final count, so an attach that overlaps
	/// the detach of the last callback never finds the thread stopped under
	/// it. Held across createThread and destroyThread, the join included;
	/// taken before m_mutex, never while the signal is called.
	Infra::CMutex m_threadMutex;
};

} // namespace Stream
} // namespace Mirox

#endif
