/*
 * Checks CTime's conversions between calendar fields and seconds since 1970-01-01 UTC, along with
 * its comparison, formatting and clock readings. A table of known dates runs through the
 * parameterized suite in both directions, and a day-by-day walk covers a complete leap-year cycle.
 * The remaining tests look at out-of-range fields, small buffers and the real clocks, and finally
 * put a CManualClockForTesting in place of the real time.
 */
#include "Infra/ManualClock.h"
#include "Infra/Time.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

using Mirox::Infra::CManualClockForTesting;
using Mirox::Infra::CTime;
using Mirox::Infra::SystemTime;

namespace {

// One known date in its three forms: fields, seconds and text. Later tests pick rows 7 and 9 by
// index, so new rows belong at the end of the table.
struct DateRow
{
	int year, month, day, hour, minute, second;
	uint64_t seconds;
	// Counts from Sunday as 0, so the Thursday 1970-01-01 has 4.
	int wday;
	const char* text;
};

// Expected values come from an independent calendar implementation.
const DateRow kDates[] = {
	{1970, 1, 1, 0, 0, 0, 0, 4, "1970-01-01T00:00:00Z"},
	{1970, 1, 1, 0, 0, 1, 1, 4, "1970-01-01T00:00:01Z"},
	{1972, 2, 29, 0, 0, 0, 68169600, 2, "1972-02-29T00:00:00Z"},
	{1999, 12, 31, 23, 59, 59, 946684799, 5, "1999-12-31T23:59:59Z"},
	{2000, 2, 29, 12, 0, 0, 951825600, 2, "2000-02-29T12:00:00Z"}, // a century that is a leap year
	{2000, 3, 1, 0, 0, 0, 951868800, 3, "2000-03-01T00:00:00Z"},
	{2024, 2, 29, 23, 59, 59, 1709251199, 4, "2024-02-29T23:59:59Z"},
	{2026, 1, 1, 0, 0, 0, 1767225600, 4, "2026-01-01T00:00:00Z"},
	{2038, 1, 19, 3, 14, 7, 2147483647, 2, "2038-01-19T03:14:07Z"}, // the last second of 32-bit time_t
	{2038, 1, 19, 3, 14, 8, 2147483648, 2, "2038-01-19T03:14:08Z"},
	{2100, 2, 28, 23, 59, 59, 4107542399, 0, "2100-02-28T23:59:59Z"}, // 2100 is no leap year
	{2100, 3, 1, 0, 0, 0, 4107542400, 1, "2100-03-01T00:00:00Z"},
	{2106, 2, 7, 6, 28, 16, 4294967296, 0, "2106-02-07T06:28:16Z"}, // beyond 32-bit unsigned seconds
	{2400, 2, 29, 0, 0, 0, 13574563200, 2, "2400-02-29T00:00:00Z"},
	{9999, 12, 31, 23, 59, 59, 253402300799, 5, "9999-12-31T23:59:59Z"},
};

class InfraTimeDateTest : public ::testing::TestWithParam<DateRow>
{
};

TEST_P(InfraTimeDateTest, ConvertsBothWays)
{
	const DateRow& row = GetParam();
	const CTime fromFields(row.year, row.month, row.day, row.hour, row.minute, row.second);
	EXPECT_EQ(fromFields.makeTime(), row.seconds);

	const SystemTime broken = CTime(row.seconds).toSystemTime();
	EXPECT_EQ(broken.year, row.year);
	EXPECT_EQ(broken.month, row.month);
	EXPECT_EQ(broken.day, row.day);
	EXPECT_EQ(broken.hour, row.hour);
	EXPECT_EQ(broken.minute, row.minute);
	EXPECT_EQ(broken.second, row.second);
	EXPECT_EQ(broken.wday, row.wday);

	SystemTime withWrongWeekday = broken;
	// Adding 3 modulo 7 gives a weekday that differs from the right one in every case.
	withWrongWeekday.wday = (broken.wday + 3) % 7; // ignored on the way in
	EXPECT_EQ(CTime(withWrongWeekday), fromFields);

	EXPECT_EQ(fromFields.year(), row.year);
	EXPECT_EQ(fromFields.month(), row.month);
	EXPECT_EQ(fromFields.day(), row.day);
	EXPECT_EQ(fromFields.hour(), row.hour);
	EXPECT_EQ(fromFields.minute(), row.minute);
	EXPECT_EQ(fromFields.second(), row.second);

	char text[32];
	// The text has 20 characters, so the buffer has room to spare for the terminator.
	fromFields.format(text, sizeof text);
	EXPECT_STREQ(text, row.text);
}

INSTANTIATE_TEST_SUITE_P(Dates, InfraTimeDateTest, ::testing::ValuesIn(kDates));

TEST(InfraTimeTest, EveryDayOfFourCenturiesRoundTrips)
{
	// Walks day by day through a full 400-year cycle of leap rules.
	uint64_t seconds = 0;
	int previousDay = 0;
	// 400 years of 365 days plus 97 leap days are 146097 days.
	for (int i = 0; i < 146097; ++i, seconds += 86400) {
		const SystemTime t = CTime(seconds).toSystemTime();
		// The ASSERT forms stop at the first bad day instead of reporting thousands of follow-up
		// failures.
		ASSERT_EQ(CTime(t.year, t.month, t.day, 0, 0, 0).makeTime(), seconds) << t.year << "-" << t.month << "-" << t.day;
		ASSERT_TRUE(t.day == previousDay + 1 || t.day == 1);
		// Day 0 was a Thursday, so the weekday is the day number plus 4, modulo 7.
		ASSERT_EQ(t.wday, (i + 4) % 7);
		previousDay = t.day;
	}
}

TEST(InfraTimeTest, FieldsOutOfRangeCarryOver)
{
	// Month 13 becomes January of the next year, and month 0 in the line below December of the
	// year before.
	EXPECT_EQ(CTime(2025, 13, 1, 0, 0, 0), CTime(2026, 1, 1, 0, 0, 0));
	EXPECT_EQ(CTime(2026, 0, 1, 0, 0, 0), CTime(2025, 12, 1, 0, 0, 0));
	EXPECT_EQ(CTime(2026, 1, 1, 24, 0, 0), CTime(2026, 1, 2, 0, 0, 0));
	// Day 0 is the day before the 1st, here February 28 because 2026 is no leap year.
	EXPECT_EQ(CTime(2026, 3, 0, 0, 0, 0), CTime(2026, 2, 28, 0, 0, 0));
	EXPECT_EQ(CTime(2026, 1, 1, 0, 0, -1), CTime(2025, 12, 31, 23, 59, 59));
}

TEST(InfraTimeTest, DatesBefore1970ClampToTheOrigin)
{
	// One second before the origin gives 0 and not a count wrapped around to a huge value.
	EXPECT_EQ(CTime(1969, 12, 31, 23, 59, 59).makeTime(), 0u);
	EXPECT_EQ(CTime(0, 0, 0, 0, 0, 0).makeTime(), 0u);
	EXPECT_EQ(CTime(-5000, 1, 1, 0, 0, 0).makeTime(), 0u);
	EXPECT_EQ(CTime().makeTime(), 0u);
}

TEST(InfraTimeTest, ComparesAndFormatsIntoSmallBuffers)
{
	const CTime a(100);
	const CTime b(200);
	EXPECT_TRUE(a < b && a <= b && b > a && b >= a && a != b && a == CTime(100));
	EXPECT_FALSE(a > b || a >= b || b < a || b <= a);

	char small[5];
	// Filled with a letter so that the terminator found below must have been written by format().
	std::memset(small, 'x', sizeof small);
	CTime(kDates[7].seconds).format(small, sizeof small);
	// Five bytes hold four characters and the terminator; the rest of the text is cut off.
	EXPECT_STREQ(small, "2026");
	// A null buffer and a size of 0 must both be accepted without a write.
	CTime(0).format(nullptr, 10);
	CTime(0).format(small, 0);
}

TEST(InfraTimeTest, RealClocksAgreeWithTheSystem)
{
	const uint64_t ms = CTime::getCurrentMilliSecond();
	const uint64_t us = CTime::getCurrentMicroSecond();
	// The microseconds are read second, so they may only be ahead; the extra 1000 allows for one
	// millisecond of rounding.
	EXPECT_LE(ms * 1000, us + 1000);
	EXPECT_GE(CTime::getCurrentMilliSecond(), ms);
	EXPECT_GE(CTime::getCurrentMicroSecond(), us);

	const uint64_t system = static_cast<uint64_t>(std::time(nullptr));
	const uint64_t now = CTime::getCurrentTime().makeTime();
	// The values are unsigned, so the smaller one is always subtracted from the larger. Two
	// seconds of tolerance cover a tick between the two readings.
	EXPECT_LE(now > system ? now - system : system - now, 2u);
	const uint64_t utcUs = CTime::getCurrentUtcMicroSecond();
	EXPECT_LE(utcUs / 1000000 > system ? utcUs / 1000000 - system : system - utcUs / 1000000, 2u);
}

TEST(InfraTimeTest, ManualClockDrivesAllClocks)
{
	// The first argument sets the millisecond clock and the second the calendar time, here
	// 2038-01-19 03:14:08.
	CManualClockForTesting clock(42, kDates[9].seconds);
	EXPECT_EQ(CTime::getCurrentMilliSecond(), 42u);
	EXPECT_EQ(CTime::getCurrentTime().makeTime(), kDates[9].seconds);
	clock.advance(86400 * 1000);
	EXPECT_EQ(CTime::getCurrentMilliSecond(), 42u + 86400 * 1000);
	// The ull suffix keeps the product in 64 bits, as 86400042 times 1000 does not fit in 32.
	EXPECT_EQ(CTime::getCurrentMicroSecond(), (42ull + 86400 * 1000) * 1000);
	EXPECT_EQ(CTime::getCurrentTime(), CTime(2038, 1, 20, 3, 14, 8));
}

} // namespace
