#include "SpanWatch.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace Mirox {
namespace StreamHost {
namespace {

// Frame times relative to 10 s; 25 frames a second.
const int64_t kBase = 10000;

struct WatchCase
{
	const char* name;
	bool forward;
	int64_t from, to;                 // the span
	int64_t recordingsFrom, recordingsEnd;
	std::vector<int64_t> frames;      // arriving frame times
	std::string played;               // per frame: '+' played, '-' left out
	bool ended;
};

class SpanWatchTest : public testing::TestWithParam<WatchCase>
{
};

TEST_P(SpanWatchTest, PlaysTheSpanAndNothingAfterItsEnd)
{
	const WatchCase& c = GetParam();
	CSpanWatch watch;
	watch.arm(kBase + c.from, kBase + c.to, c.forward, kBase + c.recordingsFrom, kBase + c.recordingsEnd);
	std::string played;
	for (int64_t frame : c.frames)
		played += watch.accept(kBase + frame) ? '+' : '-';
	EXPECT_EQ(played, c.played);
	EXPECT_EQ(watch.ended(), c.ended);
	EXPECT_EQ(watch.passes(), !c.ended);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, SpanWatchTest,
    testing::Values(
        // The last frame of the recordings ends it; the list's start over is left out.
        WatchCase{"lastFrame", true, 0, 3000, 0, 3000, {2880, 2920, 2960, 0, 40}, "+++--", true},
        // B pictures come after the last frame, which is shown after them.
        WatchCase{"lastFrameBeforeItsBPictures", true, 0, 3000, 0, 3000,
                  {2840, 2760, 2800, 2960, 2880, 2920, 0}, "++++++-", true},
        // A reference past the span's end: the B pictures before it that lie in the span play.
        WatchCase{"spanEndBeforeBPictures", true, 0, 2000, 0, 5000,
                  {1880, 1800, 1840, 2000, 1920, 1960, 2120}, "+++-++-", true},
        // Pictures that never come (a frame missing): the wrap ends it.
        WatchCase{"missingBPicture", true, 0, 3000, 0, 3000, {2840, 2760, 2800, 2960, 2920, 0}, "+++++-", true},
        // A list that wraps before its last frame (a short file) ends at the fall back.
        WatchCase{"wrap", true, 0, 5000, 0, 5000, {1000, 1040, 0, 40}, "++--", true},
        // The span's end within a recording; a later frame of a slower rate is left out.
        WatchCase{"spanEnd", true, 0, 2000, 0, 5000, {1900, 2100}, "+-", true},
        // Frames before the span (a seek's earlier second) play and do not end it.
        WatchCase{"beforeSpan", true, 3000, 5000, 0, 5000, {0, 40, 2000, 3000, 3040}, "+++++", false},
        // A gap within the span is a jump forward, not an end.
        WatchCase{"gap", true, 0, 8000, 0, 8000, {2960, 5000, 5040}, "+++", false},
        // A list whose recordings end before the span's end ends at its own last frame.
        WatchCase{"shortList", true, 0, 6000, 0, 3000, {2920, 2960, 0}, "++-", true},
        // Recordings outside the span: nothing to play, ended at once.
        WatchCase{"outside", true, 5000, 6000, 0, 3000, {0}, "-", true},
        // Backward: within a second of the start ends it, a jump up wraps.
        WatchCase{"backward", false, 0, 5000, 0, 5000, {4000, 3000, 2000, 1000, 4000}, "++++-", true},
        WatchCase{"backwardWrap", false, 0, 5000, 0, 5000, {4000, 2000, 4960}, "++-", true}),
    [](const testing::TestParamInfo<WatchCase>& info) { return std::string(info.param.name); });

TEST(SpanWatchTest, UnarmedPlaysEverything)
{
	// Interactive playback (the demo's) has no end.
	CSpanWatch watch;
	EXPECT_TRUE(watch.accept(kBase));
	EXPECT_TRUE(watch.accept(0));
	EXPECT_FALSE(watch.ended());
	EXPECT_FALSE(watch.armed());
}

} // namespace
} // namespace StreamHost
} // namespace Mirox
