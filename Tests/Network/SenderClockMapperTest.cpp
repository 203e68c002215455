#include "SenderClockMapper.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace Mirox {
namespace Sources {
namespace {

const int64_t kNowMs = 1767323045000LL;

struct ClockCase
{
	const char* name;
	int64_t senderOffsetMs; ///< the sender's clock minus ours
	bool trusted;
	bool bPictures;
	int64_t firstPositionMs; ///< e.g. a stream that starts near a wrap of its timestamps
};

class SenderClockMapperTest : public ::testing::TestWithParam<ClockCase>
{
};

// 25 pictures a second, 100 ms of latency, the sender's report after 2 s:
// times stay distinct and increase in presentation order across the switch,
// never closer than their RTP spacing, and the sender's clock is judged by
// the bound.
TEST_P(SenderClockMapperTest, TimesStayDistinctAndIncreasingAcrossTheSwitch)
{
	const ClockCase& c = GetParam();
	CSenderClockMapper mapper(5000);
	const int64_t latencyMs = 100;
	// Position p was captured at kNowMs + p (our clock) and arrives latencyMs later.
	struct Mapped
	{
		int64_t position;
		int64_t utc;
	};
	std::vector<Mapped> mapped;
	for (int i = 0; i < 500; ++i) {
		// Decoding order with B pictures: I0 P3 B1 B2 P6 B4 B5 ...
		int picture = i;
		if (c.bPictures && i > 0)
			picture = (i % 3 == 1) ? i + 2 : i - 1;
		const int64_t position = c.firstPositionMs + picture * 40;
		const int64_t arrival = kNowMs + i * 40 + latencyMs + (i % 7) * 3;
		if (i == 50)
			mapper.setSenderOrigin(kNowMs - c.firstPositionMs + c.senderOffsetMs);
		mapped.push_back({position, mapper.map(position, arrival)});
	}
	ASSERT_TRUE(mapper.senderClockJudged());
	EXPECT_EQ(mapper.senderClockTrusted(), c.trusted);
	EXPECT_NEAR(static_cast<double>(mapper.senderOffsetMs()), static_cast<double>(c.senderOffsetMs - latencyMs), 1.0);

	std::sort(mapped.begin(), mapped.end(), [](const Mapped& a, const Mapped& b) { return a.position < b.position; });
	for (size_t i = 1; i < mapped.size(); ++i)
		ASSERT_GT(mapped[i].utc, mapped[i - 1].utc) << "picture " << i;
	const Mapped& last = mapped.back();
	const int64_t capture = kNowMs + (last.position - c.firstPositionMs);
	// Ahead of ours, the sender's clock is followed; behind it (the latency),
	// the times keep their spacing and stay where they were.
	if (c.trusted && c.senderOffsetMs > latencyMs)
		EXPECT_EQ(last.utc, capture + c.senderOffsetMs);
	else
		EXPECT_EQ(last.utc, capture + latencyMs);
	// Pictures one RTP step apart are one step apart in time, but at the
	// switch forward.
	size_t squeezed = 0;
	for (size_t i = 1; i < mapped.size(); ++i)
		squeezed += mapped[i].utc - mapped[i - 1].utc < 40 ? 1 : 0;
	EXPECT_EQ(squeezed, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, SenderClockMapperTest,
    ::testing::Values(ClockCase{"SenderBehindByTheLatency", 0, true, false, 0},
                      ClockCase{"SenderBehindWithBPictures", 0, true, true, 0},
                      ClockCase{"SenderAhead", 2000, true, true, 0},
                      ClockCase{"SenderBehindBySeconds", -1500, true, false, 0},
                      ClockCase{"SenderInUnixTimeOfAnotherYear", -86400000LL * 365, false, true, 0},
                      ClockCase{"SenderSeventyYearsAhead", 2208988800000LL, false, false, 0},
                      ClockCase{"TimestampsAfterAWrap", 0, true, false, 47721858LL}),
    [](const ::testing::TestParamInfo<ClockCase>& info) { return info.param.name; });

TEST(SenderClockMapperJumpTest, AJumpOfTheTimestampsBeforeTheReportKeepsTimesIncreasing)
{
	CSenderClockMapper mapper(5000);
	int64_t last = 0;
	for (int i = 0; i < 100; ++i) {
		// Halfway the stream's timestamps jump back by an hour.
		const int64_t position = i < 50 ? 3600000 + i * 40 : i * 40;
		const int64_t utc = mapper.map(position, kNowMs + i * 40);
		ASSERT_GT(utc, last) << "frame " << i;
		EXPECT_NEAR(static_cast<double>(utc), static_cast<double>(kNowMs + i * 40), 100.0) << "frame " << i;
		last = utc;
	}
}

} // namespace
} // namespace Sources
} // namespace Mirox
