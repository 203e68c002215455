#include "SenderClockMapper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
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

/// A session of video (25 pictures a second) and audio (128 ms packets),
/// with positions as FFmpeg's RTP client gives them: each stream counts
/// from its own first timestamp until its own first report, then on the
/// session's common line, or jumps at a later report that disagrees with
/// the first.
struct ReportCase
{
	const char* name;
	int reportMs;          ///< the session's first report (the sender's clock known)
	int videoJumpAtMs;     ///< the video's positions jump here
	int64_t videoJumpMs;   ///< by this much
	int audioJumpAtMs;
	int64_t audioJumpMs;
	int burst;             ///< frames read at once (a loaded reader)
	int64_t senderAheadMs; ///< the sender's clock minus the capture times
	int lostPictureMs;     ///< two pictures lost here (0: none)
};

void PrintTo(const ReportCase& c, std::ostream* out)
{
	*out << c.name;
}

class SenderReportJumpTest : public ::testing::TestWithParam<ReportCase>
{
};

// Every picture stays one step (40 ms) after the one before and every audio
// packet one packet (128 ms) after the one before, whatever jump the reports
// make, but where the sender's clock ahead of ours moves every time forward
// once, and where pictures were lost: their time passed, so it stays.
TEST_P(SenderReportJumpTest, TimesKeepTheirStepsAcrossTheJumps)
{
	const ReportCase& c = GetParam();
	const int64_t latencyMs = 60;
	CSenderClockMapper video;
	CSenderClockMapper audio;
	video.setRebasedByReports(true);
	audio.setRebasedByReports(true);
	std::vector<int64_t> videoTimes;
	std::vector<int64_t> audioTimes;
	bool reported = false;
	int switchPicture = -1;
	// Frames in order of capture; position = capture time on the stream's
	// line. The reader takes `burst` frames at once, at the last one's arrival.
	for (int tick = 0; tick < 6000; tick += 8) {
		if (!reported && tick >= c.reportMs) {
			reported = true;
			video.setSenderOrigin(kNowMs + c.senderAheadMs);
			audio.setSenderOrigin(kNowMs + c.senderAheadMs);
			switchPicture = static_cast<int>(videoTimes.size());
		}
		const int64_t burstMs = static_cast<int64_t>(c.burst) * 40;
		const int64_t arrival = kNowMs + ((tick + burstMs - 1) / burstMs) * burstMs + latencyMs + (tick % 24) / 8;
		if (tick % 40 == 0 && !(c.lostPictureMs > 0 && tick >= c.lostPictureMs && tick < c.lostPictureMs + 80)) {
			const int64_t position = tick + (tick >= c.videoJumpAtMs ? c.videoJumpMs : 0);
			videoTimes.push_back(video.map(position, arrival));
		}
		if (tick % 128 == 0) {
			const int64_t position = tick + (tick >= c.audioJumpAtMs ? c.audioJumpMs : 0);
			audioTimes.push_back(audio.map(position, arrival + 20));
		}
	}
	const int64_t switchStepMs = c.senderAheadMs > latencyMs ? c.senderAheadMs - latencyMs : 0;
	for (size_t i = 1; i < videoTimes.size(); ++i) {
		int64_t expected = 40;
		if (static_cast<int>(i) == switchPicture)
			expected += switchStepMs;
		if (c.lostPictureMs > 0 && static_cast<int64_t>(i) == c.lostPictureMs / 40)
			expected += 80;
		EXPECT_EQ(videoTimes[i] - videoTimes[i - 1], expected) << "picture " << i;
	}
	// Audio's own first report may come at its second packet, before its
	// spacing is known: that jump is taken as it comes (a few audio steps
	// from the start).
	for (size_t i = 3; i < audioTimes.size(); ++i)
		EXPECT_LE(std::abs(audioTimes[i] - audioTimes[i - 1] - 128), switchStepMs) << "audio packet " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Reports, SenderReportJumpTest,
    ::testing::Values(
        // The audio's report first; the video joins the common line at its own.
        ReportCase{"VideoJumpsForwardAtItsOwnReport", 1300, 3100, 88, 6000, 0, 1, 0, 0},
        ReportCase{"VideoJumpsBackAtItsOwnReport", 1300, 3100, -88, 6000, 0, 1, 0, 0},
        ReportCase{"VideoJumpsWhileReadInBursts", 1300, 3100, 88, 6000, 0, 4, 0, 0},
        ReportCase{"VideoJumpsBackByMoreThanAPicture", 1300, 3100, -130, 6000, 0, 1, 0, 0},
        // The video's report first; the audio jumps at its own.
        ReportCase{"AudioJumpsAtItsOwnReport", 900, 6000, 0, 2560, 88, 1, 0, 0},
        // Reports before the first frame; the video's second report
        // disagrees with its first.
        ReportCase{"ReportBeforeTheFirstFrame", 0, 4200, 88, 128, 88, 1, 0, 0},
        ReportCase{"SenderAheadThenVideoJumps", 1300, 3100, 88, 2560, -88, 1, 2000, 0},
        // Guards: lost pictures keep their time; a jump before the report is
        // no report's.
        ReportCase{"LostPicturesKeepTheirGap", 1300, 6000, 0, 6000, 0, 1, 0, 3200},
        ReportCase{"LostPicturesWhileJumping", 1300, 3100, 88, 6000, 0, 1, 0, 2000}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return info.param.name; });

// Before the sender's clock is known, or in a stream whose positions no
// report moves, a step of the positions is a step of the times.
TEST(SenderReportGuardTest, PositionsNoReportMovesAreFollowed)
{
	for (const bool rebased : {false, true}) {
		CSenderClockMapper mapper;
		mapper.setRebasedByReports(rebased);
		int64_t previous = 0;
		for (int i = 0; i < 100; ++i) {
			const int64_t position = i * 40 + (i >= 50 ? 88 : 0);
			const int64_t utc = mapper.map(position, kNowMs + i * 40);
			if (i > 0) {
				EXPECT_EQ(utc - previous, i == 50 ? 128 : 40) << "frame " << i << (rebased ? " (re-based)" : "");
			}
			previous = utc;
		}
		EXPECT_EQ(mapper.absorbedMs(), 0);
	}
}

} // namespace
} // namespace Sources
} // namespace Mirox
