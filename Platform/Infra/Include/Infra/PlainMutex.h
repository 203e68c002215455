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

} // namespace Infra
} // namespace Mirox

#endif
