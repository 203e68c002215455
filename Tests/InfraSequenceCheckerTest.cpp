/*
 * Checks that CSequenceChecker accepts nested scopes on one thread and successive scopes on
 * different threads, and ends the process when scopes overlap on two.
 */
#include "Infra/SequenceChecker.h"

#include <thread>

#include <gtest/gtest.h>

namespace Mirox {
namespace Infra {
namespace {

TEST(InfraSequenceCheckerTest, CallsOneAfterTheOtherFromAnyThreadAndNestedCallsPass)
{
	CSequenceChecker checker;
	{
		CSequenceChecker::CScope outer(checker);
		CSequenceChecker::CScope inner(checker); // a receiver calling back from inside
	}
	std::thread other([&] { CSequenceChecker::CScope call(checker); });
	other.join();
	CSequenceChecker::CScope again(checker);
}

TEST(InfraSequenceCheckerTest, OverlappingCallsOnTwoThreadsEndTheProcess)
{
	// This style runs the statement in a freshly executed process, which suits a test that
	// involves threads.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_DEATH(
		{
			CSequenceChecker checker;
			CSequenceChecker::CScope call(checker);
			std::thread other([&] { CSequenceChecker::CScope overlapping(checker); });
			other.join();
		},
		"calls of a one-sequence unit overlap on two threads");
}

} // namespace
} // namespace Infra
} // namespace Mirox
