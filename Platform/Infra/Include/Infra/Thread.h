#ifndef MIROX_INFRA_THREAD_H
#define MIROX_INFRA_THREAD_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "Infra/Mutex.h"

namespace Mirox {
namespace Infra {
namespace Detail {
struct ThreadShared;
} // namespace Detail

/// A named thread that runs the virtual threadProc().
///
/// Lifetime: createThread() starts it; destroyThread() asks it to end
/// (looping() turns false) and joins it; isThreadOver() tells whether it is
/// running. destroyThread() called on the thread itself only asks it to end
/// and returns without joining; the thread is joined by the next
/// createThread() or by the destructor. A derived class must call
/// destroyThread() in its own destructor: by the time ~CThread runs the
/// derived part, and so threadProc(), is gone.
///
/// createThread() on the thread itself after it asked itself to end takes the
/// request back (looping() turns true again) instead of starting a second
/// thread.
///
/// createThread, destroyThread and isThreadOver may be called from any thread,
/// the thread itself included.
class CThread
{
public:
	/// `priority`, `policy` and `stackSize` are the platform's thread
	/// settings; this host runs every thread with the defaults.
	explicit CThread(const char* name, int priority = 64, int policy = 0, int stackSize = 0);
	virtual ~CThread();
	CThread(const CThread&) = delete;
	CThread& operator=(const CThread&) = delete;

	/// Starts the thread; false if it is already running.
	bool createThread();
	/// Asks the thread to end and, unless called on the thread itself, waits
	/// for it; false if it was not running.
	bool destroyThread();
	/// True when the thread is not running (never started, ended, or asked
	/// to end from itself and about to end).
	bool isThreadOver() const;
	/// True until the thread is asked to end; threadProc loops on it.
	bool looping() const;
	const std::string& name() const { return m_name; }

	/// Sleeps `ms` milliseconds of the process's clock (see
	/// CManualClockForTesting: under a manual clock the sleep lasts until the
	/// test advances past its deadline). On a CThread's own thread the sleep
	/// ends early once the thread is asked to end, so that destroyThread()
	/// does not wait out a long pause. `ms` of 0 or less only yields.
	static void sleep(int ms);
	/// The calling thread's identifier; never -1 (the signals' "no thread").
	static intptr_t getCurrentThreadID();

protected:
	virtual void threadProc() = 0;

private:
	static void run(CThread* self, std::shared_ptr<Detail::ThreadShared> shared);
	bool onOwnThread() const;

	std::string m_name;
	CMutex m_mutex; // serialises createThread and destroyThread from other threads
	std::thread m_thread MIROX_GUARDED_BY(m_mutex);
	// The flags the thread reads. The thread holds a reference of its own, so
	// that it may end safely after the object was destroyed from threadProc.
	const std::shared_ptr<Detail::ThreadShared> m_shared;
};

} // namespace Infra
} // namespace Mirox

#endif
