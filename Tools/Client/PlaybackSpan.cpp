/*
 * Drives one playback of a span from the calling thread. It sets the span's end on the group
 * before starting the clock, then polls once a tick until one of its endings applies. Frame
 * arrival and elapsed time are watched as well as the group's own report, so a silent or very slow
 * group can't hold the loop forever.
 */
#include "PlaybackSpan.h"

#include <algorithm>
#include <cmath>

#include "ChannelStats.h"
#include "PlaybackGroup.h"
#include "ShutdownSignal.h"

namespace Mirox {
namespace StreamHost {

namespace {

const int kTickMs = 200;
const int64_t kClockOverrunMs = 2000;
const int64_t kStallMs = 10000;
const int64_t kSpareMs = 20000;

} // namespace

const char* playbackEndName(PlaybackEnd end)
{
	switch (end) {
	case PlaybackEnd::reached:
		return "reached the end";
	case PlaybackEnd::interrupted:
		return "interrupted";
	case PlaybackEnd::stalled:
		return "stalled";
	case PlaybackEnd::timedOut:
		return "timed out";
	}
	return "ended";
}

PlaybackEnd playSpan(CPlaybackGroup& group, int64_t fromUtcMs, int64_t toUtcMs, float speed,
                     const std::function<void()>& tick)
{
	const bool forward = speed > 0;
	const double rate = std::fabs(speed) > 0 ? std::fabs(speed) : 1.0;
	group.endAtSpan(fromUtcMs, toUtcMs, forward);
	if (speed != 1.0f)
		group.setSpeed(speed);
	group.playTime(forward ? fromUtcMs : toUtcMs - 1000);
	const int64_t startMs = CChannelStats::nowMs();
	// 60 s of media at speed 2 or -2 may take 30 s plus the 20 s spare.
	const int64_t limitMs = static_cast<int64_t>(static_cast<double>(toUtcMs - fromUtcMs) / rate) + kSpareMs;
	uint64_t lastFrames = 0;
	int64_t lastProgressMs = startMs;
	for (;;) {
		if (group.spanPlayed())
			return PlaybackEnd::reached;
		if (CShutdownSignal::waitFor(kTickMs))
			return PlaybackEnd::interrupted;
		if (tick)
			tick();
		// Asked again because the span may have ended during the wait or the tick; it then counts
		// as reached, not as stalled.
		if (group.spanPlayed())
			return PlaybackEnd::reached;
		const int64_t now = CChannelStats::nowMs();
		// Past the recordings the clock runs on without frames.
		const int64_t clock = group.positionUtcMs();
		if (clock > 0 && ((forward && clock >= toUtcMs + kClockOverrunMs) ||
		                  (!forward && clock + kClockOverrunMs <= fromUtcMs)))
			return PlaybackEnd::reached;
		const uint64_t frames = group.framesArrived();
		// Any change of the counter restarts the stall time.
		if (frames != lastFrames) {
			lastFrames = frames;
			lastProgressMs = now;
		} else if (now - lastProgressMs > kStallMs) {
			return PlaybackEnd::stalled;
		}
		if (now - startMs > limitMs)
			return PlaybackEnd::timedOut;
	}
}

} // namespace StreamHost
} // namespace Mirox
