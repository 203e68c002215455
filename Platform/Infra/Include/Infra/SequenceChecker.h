#ifndef MIROX_INFRA_SEQUENCE_CHECKER_H
#define MIROX_INFRA_SEQUENCE_CHECKER_H

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "Infra/Assert.h"
#include "Infra/Thread.h"

/// Sequence checks run in debug builds and in sanitizer builds; elsewhere
/// they compile to nothing.
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MIROX_SEQUENCE_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MIROX_SEQUENCE_CHECKS 1
#endif
#endif

namespace Mirox {
namespace Infra {

/// Checks a unit's contract that one sequence calls it: its calls never
/// overlap on two threads. They may come from any thread, one after the
/// other, and nest on one thread (a receiver that calls back from inside).
/// A call that overlaps one in progress on another thread is reported as an
/// assertion and ends the process: two threads are inside a unit written
/// for one.
///
/// Use MIROX_CHECK_SEQUENCE(checker) at the top of each operation the
/// contract covers; it checks until the end of the operation.
class CSequenceChecker
{
public:
	CSequenceChecker() = default;
	CSequenceChecker(const CSequenceChecker&) = delete;
	CSequenceChecker& operator=(const CSequenceChecker&) = delete;

	/// Marks one call in progress on the calling thread until it ends.
	class CScope
	{
	public:
		explicit CScope(CSequenceChecker& checker) : m_checker(checker) { m_checker.enter(); }
		~CScope() { m_checker.leave(); }
		CScope(const CScope&) = delete;
		CScope& operator=(const CScope&) = delete;

	private:
		CSequenceChecker& m_checker;
	};

	void enter()
	{
		const intptr_t self = CThread::getCurrentThreadID();
		intptr_t owner = 0;
		if (!m_owner.compare_exchange_strong(owner, self) && owner != self) {
			Detail::reportAssertion("calls of a one-sequence unit overlap on two threads", __FILE__, __LINE__);
			std::abort();
		}
		++m_depth; // only the owner touches it
	}

	void leave()
	{
		if (--m_depth == 0)
			m_owner.store(0);
	}

private:
	std::atomic<intptr_t> m_owner{0}; ///< the thread inside a call; 0 when none
	int m_depth = 0;                  ///< nested calls of the owner
};

} // namespace Infra
} // namespace Mirox

#if defined(MIROX_SEQUENCE_CHECKS)
#define MIROX_SEQUENCE_CONCAT2(a, b) a##b
#define MIROX_SEQUENCE_CONCAT(a, b) MIROX_SEQUENCE_CONCAT2(a, b)
#define MIROX_CHECK_SEQUENCE(checker) \
	::Mirox::Infra::CSequenceChecker::CScope MIROX_SEQUENCE_CONCAT(sequenceScope, __LINE__)(checker)
#else
#define MIROX_CHECK_SEQUENCE(checker) ((void)(checker))
#endif

#endif
