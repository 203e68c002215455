#ifndef MIROX_INFRA_MUTEX_H
#define MIROX_INFRA_MUTEX_H

#include "Infra/ThreadAnnotations.h"

#include <mutex>

namespace Mirox {
namespace Infra {

/// A recursive mutex. Recursive because the platform's mutex is: a thread
/// that already holds it may take it again (the helpers' callbacks rely on
/// never deadlocking against themselves). Any thread may lock; the thread
/// that locked must unlock.
class MIROX_CAPABILITY("mutex") CMutex
{
public:
	CMutex() = default;
	CMutex(const CMutex&) = delete;
	CMutex& operator=(const CMutex&) = delete;

	bool enter() MIROX_ACQUIRE() { m_mutex.lock(); return true; }
	bool leave() MIROX_RELEASE() { m_mutex.unlock(); return true; }
	bool tryEnter() MIROX_TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

	/// Lockable names, so that std::unique_lock and condition_variable_any work.
	void lock() MIROX_ACQUIRE() { m_mutex.lock(); }
	void unlock() MIROX_RELEASE() { m_mutex.unlock(); }

private:
	std::recursive_mutex m_mutex;
};

/// Holds a CMutex for the lifetime of the guard.
class MIROX_SCOPED_CAPABILITY CGuard
{
public:
	explicit CGuard(CMutex& mutex) MIROX_ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.enter(); }
	~CGuard() MIROX_RELEASE() { m_mutex.leave(); }
	CGuard(const CGuard&) = delete;
	CGuard& operator=(const CGuard&) = delete;

private:
	CMutex& m_mutex;
};

} // namespace Infra
} // namespace Mirox

#endif
