#include "IsoTime.h"

#include <gtest/gtest.h>

namespace Mirox {
namespace StreamHost {
namespace {

// 2026-01-02T03:04:05Z
const int64_t kBase = 1767323045000LL;

struct ParseCase
{
	const char* text;
	int64_t expected;
};

TEST(IsoTimeTest, AcceptsTheFormsOperatorsWrite)
{
	const ParseCase cases[] = {
	    {"2026-01-02T03:04:05Z", kBase},
	    {"2026-01-02T03:04:05.123Z", kBase + 123},
	    {"2026-01-02T03:04:05.1234567Z", kBase + 123},
	    {"2026-01-02T03:04:05,5Z", kBase + 500},
	    {"2026-01-02 03:04:05Z", kBase},
	    {"2026-01-02T03:04:05", kBase},
	    {"2026-01-02T03:04:05+00:00", kBase},
	    {"2026-01-02T05:04:05+02:00", kBase},
	    {"2026-01-01T22:04:05-0500", kBase},
	    {"20260102T030405Z", kBase},
	    {"20260102T030405.250Z", kBase + 250},
	    {"2026-01-02", kBase - (3 * 3600 + 4 * 60 + 5) * 1000},
	    {"1970-01-01T00:00:00Z", 0},
	    {"2024-02-29T00:00:00Z", 1709164800000LL},
	};
	for (const ParseCase& c : cases) {
		int64_t value = -1;
		EXPECT_TRUE(parseIsoTime(c.text, value)) << c.text;
		EXPECT_EQ(value, c.expected) << c.text;
	}
}

TEST(IsoTimeTest, RefusesWhatIsNotAValidTime)
{
	const char* const bad[] = {"",
	                           "yesterday",
	                           "2026-13-01T00:00:00Z",
	                           "2026-02-29T00:00:00Z",
	                           "2026-01-02T24:00:00Z",
	                           "2026-01-02T03:60:00Z",
	                           "2026-01-02T03:04:05Q",
	                           "2026-01-02T03:04:05.Z",
	                           "2026-01-02T03:04",
	                           "2026-01-02T03:04:05Z trailing",
	                           "2026-1-2T03:04:05Z"};
	for (const char* text : bad) {
		int64_t value = 42;
		EXPECT_FALSE(parseIsoTime(text, value)) << text;
		EXPECT_EQ(value, 42) << text;
	}
}

TEST(IsoTimeTest, FormatsRoundTripThroughTheParser)
{
	for (int64_t value : {int64_t(0), kBase, kBase + 7, int64_t(951782400999LL)}) {
		int64_t back = -1;
		ASSERT_TRUE(parseIsoTime(formatIsoTime(value), back));
		EXPECT_EQ(back, value);
		ASSERT_TRUE(parseIsoTime(formatCompactTime(value), back));
		EXPECT_EQ(back, value);
	}
	EXPECT_EQ(formatIsoTime(kBase + 123), "2026-01-02T03:04:05.123Z");
	EXPECT_EQ(formatIsoTime(kBase + 123, false), "2026-01-02T03:04:05Z");
	EXPECT_EQ(formatCompactTime(kBase + 4), "20260102T030405.004Z");
}

} // namespace
} // namespace StreamHost
} // namespace Mirox
