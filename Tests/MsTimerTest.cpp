#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "Infra/ManualClock.h"
#include "Playlist/MsTimer.h"

using Mirox::Infra::CManualClockForTesting;
using Mirox::Stream::CMsTimer;

namespace {

// The clock is created before the play clock and outlives it, so every
// reading of the wall clock is the manual time.
class MsTimerTest : public ::testing::Test
{
protected:
	CManualClockForTesting m_clock;
};

TEST_F(MsTimerTest, NewClockStandsAtZeroUntilStarted)
{
	CMsTimer timer;
	m_clock.advance(60000);
	EXPECT_EQ(0u, timer.elapsed());
	EXPECT_TRUE(timer.paused());
	EXPECT_EQ(1.0, timer.speed());

	timer.start();
	m_clock.advance(250);
	EXPECT_EQ(250u, timer.elapsed());
}

TEST_F(MsTimerTest, AFrozenReadingGivesClocksChangedInOneScopeTheSameState)
{
	CMsTimer first, second;
	second.speed(2.0);
	{
		CMsTimer::CFrozenNow pass(m_clock.nowMs());
		first.reset(5000, true);
		m_clock.advance(35); // a slow open between the two
		second.reset(5000, true);
		second.speed(1.0);
		EXPECT_EQ(first.state(), second.state());
		EXPECT_EQ(5000u, second.elapsed()) << "no time passes inside the scope";
	}
	EXPECT_EQ(5035u, first.elapsed()) << "the wall clock again once it ends";

	// A state taken over gives the same position at every moment.
	CMsTimer copy;
	copy.setState(first.state());
	m_clock.advance(1000);
	EXPECT_EQ(first.elapsed(), copy.elapsed());
	EXPECT_EQ(first.elapsed(), first.state().positionAt(m_clock.nowMs()));
	first.pause();
	EXPECT_EQ(first.elapsed(), first.state().positionAt(m_clock.nowMs() + 5000)) << "paused";
}

struct ArithmeticCase
{
	const char* name;
	unsigned long long base;
	double speed;
	unsigned long long wallMs;
	unsigned long long expected;
};

void PrintTo(const ArithmeticCase& c, std::ostream* os)
{
	*os << c.name;
}

class MsTimerArithmetic : public MsTimerTest, public ::testing::WithParamInterface<ArithmeticCase>
{
};

TEST_P(MsTimerArithmetic, PositionAfterWallTime)
{
	const ArithmeticCase& c = GetParam();
	CMsTimer timer;
	timer.speed(c.speed);
	timer.reset(c.base, true);
	m_clock.advance(c.wallMs);
	EXPECT_EQ(c.expected, timer.elapsed());
}

const unsigned long long kMaxPosition = std::numeric_limits<unsigned long long>::max();
const unsigned long long kMaxStep = std::numeric_limits<long long>::max();

INSTANTIATE_TEST_SUITE_P(
        Cases, MsTimerArithmetic,
        ::testing::Values(ArithmeticCase{"Normal", 5000, 1.0, 1000, 6000},
                          ArithmeticCase{"Double", 5000, 2.0, 1000, 7000},
                          ArithmeticCase{"Half", 5000, 0.5, 1000, 5500},
                          ArithmeticCase{"FractionTruncatedForward", 5000, 0.5, 3, 5001},
                          ArithmeticCase{"FractionTruncatedBackward", 5000, -0.5, 3, 4999},
                          ArithmeticCase{"ReverseStopsAtZero", 300, -1.0, 1000, 0},
                          ArithmeticCase{"ReverseExactlyToZero", 1000, -1.0, 1000, 0},
                          ArithmeticCase{"ReverseOneAboveZero", 1001, -1.0, 1000, 1},
                          ArithmeticCase{"ReverseDouble", 10000, -2.0, 1000, 8000},
                          ArithmeticCase{"ZeroSpeedStandsStill", 5000, 0.0, 1000, 5000},
                          ArithmeticCase{"NoWallTime", 5000, 3.0, 0, 5000},
                          // Products beyond 64 bits saturate, and so do sums, instead of wrapping.
                          ArithmeticCase{"HugeSpeedSaturates", 5, 1e300, 1000, 5 + kMaxStep},
                          ArithmeticCase{"HugeReverseSpeedStopsAtZero", 5, -1e300, 1000, 0},
                          ArithmeticCase{"NotANumberStandsStill", 5000, std::nan(""), 1000, 5000},
                          ArithmeticCase{"SumPastTheRangeSaturates", kMaxPosition - 10, 1.0, 1000, kMaxPosition}),
        [](const ::testing::TestParamInfo<ArithmeticCase>& info) { return std::string(info.param.name); });

TEST_F(MsTimerTest, SpeedChangeKeepsThePositionReached)
{
	CMsTimer timer;
	timer.start();
	m_clock.advance(1000);
	timer.speed(2.0);
	EXPECT_EQ(1000u, timer.elapsed());
	m_clock.advance(500);
	EXPECT_EQ(2000u, timer.elapsed());
	timer.speed(-1.0);
	m_clock.advance(1500);
	EXPECT_EQ(500u, timer.elapsed());
}

TEST_F(MsTimerTest, PausedTimeIsNeverCounted)
{
	CMsTimer timer;
	timer.reset(7000, true);
	m_clock.advance(300);
	timer.pause();
	EXPECT_TRUE(timer.paused());
	m_clock.advance(10000);
	EXPECT_EQ(7300u, timer.elapsed());
	// A speed change while paused neither moves the position nor counts the pause later.
	timer.speed(2.0);
	m_clock.advance(10000);
	timer.start();
	EXPECT_EQ(7300u, timer.elapsed());
	m_clock.advance(100);
	EXPECT_EQ(7500u, timer.elapsed());
}

TEST_F(MsTimerTest, RepeatedStartOrPauseChangesNothing)
{
	CMsTimer timer;
	timer.start();
	m_clock.advance(400);
	timer.start();
	m_clock.advance(100);
	EXPECT_EQ(500u, timer.elapsed());
	timer.pause();
	m_clock.advance(100);
	timer.pause();
	m_clock.advance(100);
	EXPECT_EQ(500u, timer.elapsed());
}

TEST_F(MsTimerTest, ResetSetsPositionAndStateButKeepsSpeed)
{
	CMsTimer timer;
	timer.speed(0.5);
	timer.reset(2000, false);
	m_clock.advance(1000);
	EXPECT_EQ(2000u, timer.elapsed());
	EXPECT_TRUE(timer.paused());
	EXPECT_EQ(0.5, timer.speed());

	timer.reset(4000, true);
	EXPECT_FALSE(timer.paused());
	m_clock.advance(1000);
	EXPECT_EQ(4500u, timer.elapsed());
}

} // namespace
