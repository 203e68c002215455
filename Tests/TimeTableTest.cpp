/*
 * Checks TimeTable, a sorted set of half-open time ranges, in two ways. Hand-written rows build a
 * table, make one edit or one union and compare every range left in it. A long random run then
 * makes the same edits on the table and on a plain bitset, and compares ranges, emptiness and
 * lookups after each step. Both ways read the table back through count() and get(). The edit and
 * model tests also watch the assertion counter, which these edits must leave alone.
 */
#include <bitset>
#include <random>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Infra/Assert.h"
#include "Infra/Log.h"
#include "Playlist/TimeTable.h"

using Mirox::Stream::TimeTable;

namespace {

typedef std::vector<TimeTable::Range> Ranges;

// Inserts in the given order, so overlapping or touching input comes out merged: {0,10} and
// {10,20} give the single range {0,20}.
TimeTable tableOf(const Ranges& ranges)
{
	TimeTable table;
	for (const TimeTable::Range& range : ranges)
		table.insert(range);
	return table;
}

Ranges rangesOf(const TimeTable& table)
{
	Ranges ranges;
	for (size_t i = 0; i < table.count(); ++i)
		ranges.push_back(table.get(i));
	return ranges;
}

// Gives text such as "{ [0,5) [20,30) }", and "{ }" for no ranges. Comparing these strings instead
// of the vectors makes a failure print both tables legibly.
std::string describe(const Ranges& ranges)
{
	std::string text = "{";
	for (const TimeTable::Range& range : ranges)
		text += " [" + std::to_string(range.first) + "," + std::to_string(range.second) + ")";
	return text + " }";
}

// Even size, ascending, non-empty ranges, gaps between neighbours.
::testing::AssertionResult keepsInvariants(const TimeTable& table)
{
	const Ranges ranges = rangesOf(table);
	for (size_t i = 0; i < ranges.size(); ++i) {
		if (ranges[i].first >= ranges[i].second)
			return ::testing::AssertionFailure() << "empty range " << i << " in " << describe(ranges);
		// Equality fails too: [0,10) followed by [10,20) is one unbroken span and has to be stored
		// as [0,20).
		if (i > 0 && ranges[i - 1].second >= ranges[i].first)
			return ::testing::AssertionFailure() << "ranges " << i - 1 << " and " << i << " touch in "
			                                     << describe(ranges);
	}
	return ::testing::AssertionSuccess();
}

struct EditCase
{
	const char* name;
	Ranges before;
	bool insert;
	TimeTable::Range range;
	Ranges after;
};

// GoogleTest finds this function by argument type and prints the case name on failure. Without it
// the struct would be dumped as raw bytes.
void PrintTo(const EditCase& c, std::ostream* os)
{
	*os << c.name;
}

class TimeTableEdit : public ::testing::TestWithParam<EditCase>
{
};

TEST_P(TimeTableEdit, GivesTheExpectedRanges)
{
	const EditCase& c = GetParam();
	TimeTable table = tableOf(c.before);
	// If ranges merged or got lost while the table was built, the row would test another edit than
	// the one it names, so the test stops here.
	ASSERT_EQ(c.before, rangesOf(table)) << "the starting table is itself a valid table";
	// Compared as a difference, so that assertions raised by other tests, such as those
	// TimeTableGet provokes, do not matter.
	const unsigned long assertionsBefore = Mirox::Infra::Detail::assertionCountForTesting();
	if (c.insert)
		table.insert(c.range);
	else
		table.erase(c.range);
	EXPECT_EQ(describe(c.after), describe(rangesOf(table)));
	EXPECT_TRUE(keepsInvariants(table));
	EXPECT_EQ(assertionsBefore, Mirox::Infra::Detail::assertionCountForTesting());
}

// Ranges of ten with gaps of ten. Inserting [5,40) starts inside the first range and ends where
// the third begins; touching counts as joined, so the result is [0,50). Erasing [5,45) cuts into
// both outer ranges and leaves [0,5) and [45,50).
const Ranges kThree = {{0, 10}, {20, 30}, {40, 50}};

// Rows are grouped by the branch of the edit they take: no key inside the
// span (covered/gap, touching the next key, a new pair), then keys inside it
// with each parity of both ends.
INSTANTIATE_TEST_SUITE_P(
        Cases, TimeTableEdit,
        ::testing::Values(
                EditCase{"InsertEmptyRange", {{10, 20}}, true, {5, 5}, {{10, 20}}},
                EditCase{"InsertReversedRange", {{10, 20}}, true, {30, 25}, {{10, 20}}},
                EditCase{"EraseEmptyRange", {{10, 20}}, false, {15, 15}, {{10, 20}}},
                EditCase{"EraseReversedRange", {{10, 20}}, false, {18, 12}, {{10, 20}}},
                // No key in [first, second): nothing to do.
                EditCase{"InsertAlreadyCovered", {{10, 20}}, true, {12, 15}, {{10, 20}}},
                EditCase{"EraseFromGap", {{0, 10}, {20, 30}}, false, {12, 15}, {{0, 10}, {20, 30}}},
                EditCase{"EraseFromEmpty", {}, false, {0, 100}, {}},
                EditCase{"EraseTouchingEndIsNoOverlap", {{0, 10}}, false, {10, 20}, {{0, 10}}},
                EditCase{"EraseTouchingBeginIsNoOverlap", {{5, 10}}, false, {0, 5}, {{5, 10}}},
                // No key in the span, second equals the next key.
                EditCase{"InsertExtendsFollowingDown", {{10, 20}}, true, {5, 10}, {{5, 20}}},
                EditCase{"EraseShortensToFirst", {{0, 20}}, false, {10, 20}, {{0, 10}}},
                // No key in the span: a new pair.
                EditCase{"InsertIntoEmpty", {}, true, {3, 7}, {{3, 7}}},
                EditCase{"InsertBeforeWithGap", {{10, 20}}, true, {0, 5}, {{0, 5}, {10, 20}}},
                EditCase{"InsertAfterLast", {{10, 20}}, true, {30, 40}, {{10, 20}, {30, 40}}},
                EditCase{"InsertBetween", {{0, 10}, {40, 50}}, true, {20, 30}, {{0, 10}, {20, 30}, {40, 50}}},
                EditCase{"EraseSplits", {{0, 20}}, false, {5, 10}, {{0, 5}, {10, 20}}},
                // Keys inside the span.
                EditCase{"InsertTouchingPrevious", {{0, 10}}, true, {10, 20}, {{0, 20}}},
                EditCase{"InsertBridgesTouchingBoth", {{0, 10}, {20, 30}}, true, {10, 20}, {{0, 30}}},
                EditCase{"InsertOverlapsBeginOfRange", {{10, 20}}, true, {5, 15}, {{5, 20}}},
                EditCase{"InsertOverlapsEndOfRange", {{10, 20}}, true, {15, 25}, {{10, 25}}},
                EditCase{"InsertCoversRange", {{10, 20}}, true, {5, 25}, {{5, 25}}},
                EditCase{"InsertMergesIntoLast", kThree, true, {5, 35}, {{0, 35}, {40, 50}}},
                EditCase{"InsertMergesAll", kThree, true, {5, 40}, {{0, 50}}},
                EditCase{"InsertFromGapToTouchingBegin", {{10, 20}, {30, 40}}, true, {5, 30}, {{5, 40}}},
                EditCase{"InsertFromRangeToRange", {{0, 10}, {20, 30}}, true, {5, 25}, {{0, 30}}},
                EditCase{"InsertSwallowsAll", kThree, true, {0, 100}, {{0, 100}}},
                EditCase{"EraseFromBegin", {{0, 20}}, false, {0, 10}, {{10, 20}}},
                EditCase{"EraseWhole", {{0, 20}}, false, {0, 20}, {}},
                EditCase{"EraseMiddleRangeExactly", kThree, false, {20, 30}, {{0, 10}, {40, 50}}},
                EditCase{"EraseAcrossKeepsOuterParts", kThree, false, {5, 45}, {{0, 5}, {45, 50}}},
                EditCase{"EraseIntoGap", {{0, 10}, {20, 30}}, false, {5, 15}, {{0, 5}, {20, 30}}},
                EditCase{"EraseToEndOfNext", {{0, 10}, {20, 30}}, false, {5, 30}, {{0, 5}}},
                EditCase{"EraseLeadingRangeAndGap", {{0, 10}, {20, 30}}, false, {0, 15}, {{20, 30}}},
                EditCase{"EraseEverything", kThree, false, {0, 100}, {}},
                EditCase{"EraseAtTopOfRange", {{0, 18446744073709551615ull}}, false,
                         {100, 18446744073709551615ull}, {{0, 100}}}),
        [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

// find() gives the index of the first range whose end is not before the time, so an end still
// belongs to its range although the range is half-open. Here 20 gives 0 and 25 gives 1, while 41
// lies past both ranges and gives 2, the same as count().
TEST(TimeTableFind, ReturnsContainingOrFollowingRange)
{
	const TimeTable table = tableOf({{10, 20}, {30, 40}});
	const std::pair<unsigned long long, size_t> cases[] = {{0, 0},  {5, 0},  {10, 0}, {15, 0}, {20, 0},
	                                                       {25, 1}, {30, 1}, {40, 1}, {41, 2}, {45, 2}};
	for (const auto& c : cases)
		EXPECT_EQ(c.second, table.find(c.first)) << "t = " << c.first;

	const TimeTable empty;
	EXPECT_EQ(0u, empty.count());
	EXPECT_TRUE(empty.empty());
	EXPECT_EQ(0u, empty.find(0));
	EXPECT_EQ(0u, empty.find(12345));
}

TEST(TimeTableGet, OutOfRangeIndexIsReportedNotRead)
{
	const TimeTable table = tableOf({{10, 20}});
	EXPECT_EQ(TimeTable::Range(10, 20), table.get(0));

	Mirox::Infra::CLogCaptureForTesting log;
	const unsigned long assertionsBefore = Mirox::Infra::Detail::assertionCountForTesting();
	EXPECT_EQ(TimeTable::Range(0, 0), table.get(1));
	EXPECT_EQ(TimeTable::Range(0, 0), TimeTable().get(0));
	EXPECT_EQ(assertionsBefore + 2, Mirox::Infra::Detail::assertionCountForTesting());
	// The logged text is the condition that failed. One range means two keys, so index 1 gives 3 <
	// 2, and index 0 in the empty table gives 1 < 0.
	EXPECT_EQ(2u, log.count("index * 2 + 1 < m_keys.size()"));
}

struct UnionCase
{
	const char* name;
	Ranges mine;
	Ranges other;
	Ranges result;
};

void PrintTo(const UnionCase& c, std::ostream* os)
{
	*os << c.name;
}

class TimeTableUnion : public ::testing::TestWithParam<UnionCase>
{
};

TEST_P(TimeTableUnion, MergesBothTables)
{
	const UnionCase& c = GetParam();
	TimeTable table = tableOf(c.mine);
	const TimeTable other = tableOf(c.other);
	TimeTable& returned = (table += other);
	EXPECT_EQ(&table, &returned);
	EXPECT_EQ(describe(c.result), describe(rangesOf(table)));
	EXPECT_TRUE(keepsInvariants(table));
	EXPECT_EQ(describe(c.other), describe(rangesOf(other)));
}

// The rows cover empty sides, equal begins with either end larger, and ranges that lie inside,
// between or across those of the other side. In OneBridgesMany [5,20) touches [0,5) and [20,25)
// and swallows [10,15), which leaves [0,25).
INSTANTIATE_TEST_SUITE_P(
        Cases, TimeTableUnion,
        ::testing::Values(
                UnionCase{"Overlapping", {{0, 10}, {30, 40}}, {{10, 20}, {35, 50}}, {{0, 20}, {30, 50}}},
                UnionCase{"OtherEmpty", {{0, 10}}, {}, {{0, 10}}},
                UnionCase{"ThisEmptyCopies", {}, {{0, 10}, {20, 30}}, {{0, 10}, {20, 30}}},
                UnionCase{"BothEmpty", {}, {}, {}},
                UnionCase{"EqualBegins", {{0, 10}}, {{0, 20}}, {{0, 20}}},
                UnionCase{"EqualBeginsShorterOther", {{0, 20}}, {{0, 10}}, {{0, 20}}},
                UnionCase{"Contained", {{0, 50}}, {{10, 20}, {30, 40}}, {{0, 50}}},
                UnionCase{"Interleaved", {{0, 5}, {20, 25}}, {{10, 15}, {30, 35}},
                          {{0, 5}, {10, 15}, {20, 25}, {30, 35}}},
                UnionCase{"OneBridgesMany", {{0, 5}, {10, 15}, {20, 25}}, {{5, 20}}, {{0, 25}}},
                UnionCase{"OtherBeforeAll", {{50, 60}}, {{0, 10}}, {{0, 10}, {50, 60}}}),
        [](const ::testing::TestParamInfo<UnionCase>& info) { return std::string(info.param.name); });

// The operand is also the target here, so the union reads from the very table it may be changing.
TEST(TimeTableUnion, WithItselfChangesNothing)
{
	TimeTable table = tableOf({{0, 10}, {20, 30}});
	table += table;
	EXPECT_EQ(describe({{0, 10}, {20, 30}}), describe(rangesOf(table)));
}

TEST(TimeTableCopy, CopiesAreIndependent)
{
	TimeTable table = tableOf({{0, 10}});
	TimeTable copy(table);
	TimeTable assigned;
	assigned = table;
	// Growing and then emptying the source would show through in both copies if they shared its
	// storage.
	table.insert({20, 30});
	table.clear();
	EXPECT_TRUE(table.empty());
	EXPECT_EQ(describe({{0, 10}}), describe(rangesOf(copy)));
	EXPECT_EQ(describe({{0, 10}}), describe(rangesOf(assigned)));
}

// The model: the set of covered seconds in a small domain, edited one second
// at a time. Its maximal runs are the ranges the table must hold.
const unsigned kDomain = 48;
// Bit s stands for the span [s, s + 1), so the 48 bits cover the times from 0 up to, but not
// including, 48.
typedef std::bitset<kDomain> Model;

// Each run of set bits becomes one range, so neighbouring seconds merge by themselves. Bits 3, 4,
// 5 and 9 give [3,6) and [9,10).
Ranges rangesOfModel(const Model& model)
{
	Ranges ranges;
	for (unsigned s = 0; s < kDomain;) {
		if (!model[s]) {
			++s;
			continue;
		}
		unsigned e = s;
		// The bound is tested first, because indexing a bitset at its size is undefined.
		while (e < kDomain && model[e])
			++e;
		ranges.push_back({s, e});
		s = e;
	}
	return ranges;
}

// The containing range, ends included, or else the next one.
size_t findInModel(const Ranges& ranges, unsigned long long t)
{
	// The comparison is strict, so with [10,20) first, t = 20 stays at index 0 and t = 21 moves
	// on. Past the last end the result is the number of ranges.
	size_t i = 0;
	while (i < ranges.size() && ranges[i].second < t)
		++i;
	return i;
}

void applyToModel(Model& model, const TimeTable::Range& range, bool insert)
{
	// An empty or reversed range never enters the loop, which matches a table that ignores such
	// edits. An end of 48 is fine, because the bit at the end itself is not touched.
	for (unsigned long long s = range.first; s < range.second; ++s)
		model[s] = insert;
}

TEST(TimeTableModel, RandomEditsMatchSetOfSeconds)
{
	// Fixed, so one build repeats the same edits on every run and the step named in a failure
	// message can be reached again.
	const unsigned seed = 20260101;
	std::mt19937 random(seed);
	// Both bounds are inclusive, so 48 can be drawn and, as an end, covers the last bit.
	std::uniform_int_distribution<unsigned> point(0, kDomain);
	// Ten equally likely values: 0 to 3 insert, 4 to 7 erase, 8 unites with another table and 9
	// clears.
	std::uniform_int_distribution<unsigned> action(0, 9);
	const unsigned long assertionsBefore = Mirox::Infra::Detail::assertionCountForTesting();

	TimeTable table;
	Model model;
	for (int step = 0; step < 20000; ++step) {
		const unsigned kind = action(random);
		std::string what;
		if (kind < 8) {
			// Edits, including empty and reversed spans.
			const TimeTable::Range range(point(random), point(random));
			const bool insert = kind < 4;
			what = std::string(insert ? "insert" : "erase") + describe({range});
			if (insert)
				table.insert(range);
			else
				table.erase(range);
			applyToModel(model, range, insert);
		} else if (kind == 8) {
			TimeTable other;
			Model otherModel;
			for (unsigned n = point(random) % 5; n > 0; --n) {
				const TimeTable::Range range(point(random), point(random));
				other.insert(range);
				applyToModel(otherModel, range, true);
			}
			what = "+= " + describe(rangesOf(other));
			table += other;
			model |= otherModel;
		} else {
			// Now and then start again from nothing, so sparse tables come up too.
			what = "clear";
			table.clear();
			model.reset();
		}

		const Ranges expected = rangesOfModel(model);
		ASSERT_EQ(describe(expected), describe(rangesOf(table))) << "seed " << seed << ", step " << step << ": "
		                                                         << what;
		ASSERT_TRUE(keepsInvariants(table)) << "step " << step;
		ASSERT_EQ(expected.empty(), table.empty());
		// 48 can be the end of the last range and 49 lies past any range, so lookups on both sides
		// of the final end are compared.
		for (unsigned long long t = 0; t <= kDomain + 1; ++t)
			ASSERT_EQ(findInModel(expected, t), table.find(t)) << "step " << step << ", t = " << t;
	}
	EXPECT_EQ(assertionsBefore, Mirox::Infra::Detail::assertionCountForTesting());
}

} // namespace
