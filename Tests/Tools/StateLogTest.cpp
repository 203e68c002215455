#include "StateLog.h"

#include <thread>

#include <gtest/gtest.h>

namespace Mirox {
namespace StreamHost {
namespace {

typedef Stream::IRealStreamHelper IReal;

TEST(StateLogTest, ChangesFromTheHelpersThreadArriveInOrderAndAreTakenOnce)
{
	CStateLog log;
	EXPECT_EQ(log.state(), IReal::stateIdle);
	EXPECT_FALSE(log.everOnline());
	const IReal::StateProc proc = log.proc();
	std::thread helper([&] {
		proc(IReal::stateOnline);
		proc(IReal::stateError);
	});
	helper.join();
	const std::vector<CStateLog::Change> changes = log.take();
	ASSERT_EQ(changes.size(), 2u);
	EXPECT_EQ(changes[0].state, IReal::stateOnline);
	EXPECT_EQ(changes[1].state, IReal::stateError);
	EXPECT_GT(changes[0].utcMs, 0);
	EXPECT_LE(changes[0].utcMs, changes[1].utcMs);
	EXPECT_TRUE(log.take().empty());
	// The latest state stays the error; having been online is remembered.
	EXPECT_EQ(log.state(), IReal::stateError);
	EXPECT_TRUE(log.everOnline());
}

} // namespace
} // namespace StreamHost
} // namespace Mirox
