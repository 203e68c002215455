// The pacing of recordings shared by the file source and remote playback:
// when each frame is due, one millisecond before and after the deadlines
// that restart it.

#include <gtest/gtest.h>

#include "PlaybackPacer.h"

namespace Mirox {
namespace SourcesTest {
namespace {

using Sources::CPlaybackPacer;

const uint64_t kStartMs = 100000;

/// Delivers the anchor at media time 0 at kStartMs.
CPlaybackPacer anchoredAtZero(double rate)
{
	// The first dueMs() on a new pacer sets the anchor and returns the current time. delivered(0)
	// then records the last media time, against which the next frame's jump is measured.
	CPlaybackPacer pacer;
	EXPECT_EQ(pacer.dueMs(kStartMs, 0, rate), kStartMs);
	pacer.delivered(0);
	return pacer;
}

struct RateCase
{
	double rate;
	int64_t mediaMs;
	uint64_t dueAfterMs;
};

class PlaybackPacerRateTest : public ::testing::TestWithParam<RateCase>
{
};

TEST_P(PlaybackPacerRateTest, AFrameIsDueAtItsMediaTimeSinceTheAnchorOverTheRate)
{
	const RateCase& test = GetParam();
	CPlaybackPacer pacer = anchoredAtZero(test.rate);
	// At rate 8 a frame at 400 ms is due 50 ms after the anchor, at 100050; at rate 0.5 a frame at
	// 40 ms is due after 80.
	EXPECT_EQ(pacer.dueMs(kStartMs, test.mediaMs, test.rate), kStartMs + test.dueAfterMs);
}

// The last case fixes the rounding: 10 ms at rate 3 is 3.33 ms and must come out as 3.
INSTANTIATE_TEST_SUITE_P(Rates, PlaybackPacerRateTest,
                         ::testing::Values(RateCase{1, 40, 40}, RateCase{2, 40, 20}, RateCase{8, 400, 50},
                                           RateCase{0.5, 40, 80}, RateCase{4, 2000, 500}, RateCase{3, 10, 3}));

TEST(PlaybackPacerTest, TheFirstFrameAndTheOneAfterRestartAreDueAtOnce)
{
	CPlaybackPacer pacer = anchoredAtZero(1);
	EXPECT_EQ(pacer.dueMs(kStartMs + 5, 40, 1), kStartMs + 40);
	pacer.restart();
	// Media time 5000 becomes the new anchor at 100005, so the frame at 5040 is due 40 ms later,
	// at 100045.
	EXPECT_EQ(pacer.dueMs(kStartMs + 5, 5000, 1), kStartMs + 5);
	EXPECT_EQ(pacer.dueMs(kStartMs + 5, 5040, 1), kStartMs + 45);
}

TEST(PlaybackPacerTest, AGapForwardOrAStepBackStartsANewAnchor)
{
	struct Step
	{
		int64_t mediaMs;
		bool reanchors;
	};
	// Both limits are inclusive: a step of exactly the limit is still paced, and one millisecond
	// more starts a new anchor.
	const Step steps[] = {
	    {CPlaybackPacer::kMaxGapMs, false},
	    {CPlaybackPacer::kMaxGapMs + 1, true},
	    {-CPlaybackPacer::kMaxStepBackMs, false},
	    {-CPlaybackPacer::kMaxStepBackMs - 1, true},
	};
	for (const Step& step : steps) {
		SCOPED_TRACE("step to " + std::to_string(step.mediaMs) + " ms");
		CPlaybackPacer pacer = anchoredAtZero(1);
		// One millisecond past the anchor, so that for a step back the two outcomes differ: 100001
		// if anchored anew, 100000 if paced.
		const uint64_t nowMs = kStartMs + 1;
		const uint64_t paced = step.mediaMs > 0 ? kStartMs + static_cast<uint64_t>(step.mediaMs) : kStartMs;
		EXPECT_EQ(pacer.dueMs(nowMs, step.mediaMs, 1), step.reanchors ? nowMs : paced);
	}
}

TEST(PlaybackPacerTest, AfterForgetLastAJumpIsMeasuredFromTheAnchor)
{
	CPlaybackPacer pacer = anchoredAtZero(1);
	pacer.forgetLast();
	// Twice the permitted gap would start a new anchor if the last media time were still known.
	const int64_t farMs = CPlaybackPacer::kMaxGapMs * 2;
	EXPECT_EQ(pacer.dueMs(kStartMs, farMs, 1), kStartMs + static_cast<uint64_t>(farMs));
}

TEST(PlaybackPacerTest, FallingTooFarBehindStartsANewAnchor)
{
	const uint64_t dueMs = kStartMs + 40;
	CPlaybackPacer onTime = anchoredAtZero(1);
	EXPECT_EQ(onTime.dueMs(dueMs + CPlaybackPacer::kMaxLagMs, 40, 1), dueMs);
	CPlaybackPacer late = anchoredAtZero(1);
	const uint64_t lateMs = dueMs + CPlaybackPacer::kMaxLagMs + 1;
	EXPECT_EQ(late.dueMs(lateMs, 40, 1), lateMs);
	// The new anchor paces what follows.
	late.delivered(40);
	// Media time 40 is now tied to lateMs, so 80 is due 40 ms after it and not at kStartMs + 80.
	EXPECT_EQ(late.dueMs(lateMs, 80, 1), lateMs + 40);
}

} // namespace
} // namespace SourcesTest
} // namespace Mirox
