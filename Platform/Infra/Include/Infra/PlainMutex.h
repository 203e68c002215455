#ifndef MIROX_INFRA_PLAIN_MUTEX_H
#define MIROX_INFRA_PLAIN_MUTEX_H

#include <mutex>

#include "Infra/ThreadAnnotations.h"

namespace Mirox {
namespace Infra {

/// A std::mutex that clang's thread-safety analysis knows as a capability,
/// so that the fields it guards can say MIROX_GUARDED_BY (a bare std::mutex
/// of libstdc++ carries no annotation and the analysis rejects it).
///
/// For code that waits on a std::condition_variable, waitUntilMilliSecond
/// included: lock it with CPlainLock and hand native() to the wait. Not
/// recursive; everything that needs no such wait takes CMutex. Any thread
/// may lock; the thread that locked must unlock.
class MIROX_CAPABILITY("mutex") CPlainMutex
{
public:
	CPlainMutex() = default;
	CPlainMutex(const CPlainMutex&) = delete;
	CPlainMutex& operator=(const CPlainMutex&) = delete;

	void lock() MIROX_ACQUIRE() { m_mutex.lock(); }
	void unlock() MIROX_RELEASE() { m_mutex.unlock(); }

private:
	friend class CPlainGuard;
	friend class CPlainLock;
	std::mutex m_mutex;
};

/// Holds a CPlainMutex for the lifetime of the guard.
class MIROX_SCOPED_CAPABILITY CPlainGuard
{
public:
	explicit CPlainGuard(CPlainMutex& mutex) MIROX_ACQUIRE(mutex) : m_guard(mutex.m_mutex) {}
	~CPlainGuard() MIROX_RELEASE() {}
	CPlainGuard(const CPlainGuard&) = delete;
	CPlainGuard& operator=(const CPlainGuard&) = delete;

private:
	std::lock_guard<std::mutex> m_guard;
};

/// Holds a CPlainMutex from construction to destruction unless unlocked in
/// between. native() is the std::unique_lock that a condition variable or
/// waitUntilMilliSecond waits with: a wait gives the mutex up and has it back
/// before it returns, so to the analysis it stays held across the wait.
class MIROX_SCOPED_CAPABILITY CPlainLock
{
public:
	explicit CPlainLock(CPlainMutex& mutex) MIROX_ACQUIRE(mutex) : m_lock(mutex.m_mutex) {}
	~CPlainLock() MIROX_RELEASE() {}
	CPlainLock(const CPlainLock&) = delete;
	CPlainLock& operator=(const CPlainLock&) = delete;

	void lock() MIROX_ACQUIRE() { m_lock.lock(); }
	void unlock() MIROX_RELEASE() { m_lock.unlock(); }
	std::unique_lock<std::mutex>& native() { return m_lock; }

private:
	std::unique_lock<std::mutex> m_lock;
};

/// Gives a CPlainLock's mutex up for its own lifetime and takes it back when
/// it ends, so that code may call out (a procedure, a join, a read) without
/// the lock while the analysis knows that it is not held meanwhile:
///
///     {
///         Infra::CPlainUnlock unlocked(lock, m_mutex);
///         proc(frame); // nothing m_mutex guards is touched here
///     }
///
/// `mutex` is the one `lock` holds.
class MIROX_SCOPED_CAPABILITY CPlainUnlock
{
public:
	CPlainUnlock(CPlainLock& lock, [[maybe_unused]] CPlainMutex& mutex) MIROX_RELEASE(mutex) : m_lock(lock.native())
	{
		m_lock.unlock();
	}
	/// Takes the mutex back, unless abandon() was called.
	~CPlainUnlock() MIROX_RELEASE()
	{
		if (m_lock.mutex())
			m_lock.lock();
	}
	CPlainUnlock(const CPlainUnlock&) = delete;
	CPlainUnlock& operator=(const CPlainUnlock&) = delete;

	/// The object that owns the mutex is gone (freed while the lock was given
	/// up): neither this nor the CPlainLock touch the mutex again.
	void abandon() { m_lock.release(); }

private:
	std::unique_lock<std::mutex>& m_lock;
};

} // namespace Infra
} // namespace Mirox

#endif
