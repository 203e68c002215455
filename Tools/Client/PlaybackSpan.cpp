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
// The last frame of a span starts one frame (40 ms at 25 frames a second,
// give or take the header's millisecond rounding) before the span's end.
const int64_t kLastFrameSlackMs = 50;
const int64_t kClockOverrunMs = 2000;
const int64_t kWrapDropMs = 1000;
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
	if (speed != 1.0f)
		group.setSpeed(speed);
	group.playTime(forward ? fromUtcMs : toUtcMs - 1000);
	const int64_t startMs = CChannelStats::nowMs();
	const int64_t limitMs = static_cast<int64_t>(static_cast<double>(toUtcMs - fromUtcMs) / rate) + kSpareMs;
	int64_t lastFrames = -1;
	int64_t lastProgressMs = startMs;
	int64_t previousClock = 0;
	int64_t previousPosition = 0;
	for (;;) {
		if (CShutdownSignal::waitFor(kTickMs))
			return PlaybackEnd::interrupted;
		if (tick)
			tick();
		const int64_t now = CChannelStats::nowMs();
		const int64_t position = group.lastFrameUtcMs(0);
		const int64_t clock = group.positionUtcMs();
		if (forward && position >= toUtcMs - kLastFrameSlackMs)
			return PlaybackEnd::reached;
		if (!forward && position > 0 && position <= fromUtcMs + 1000)
			return PlaybackEnd::reached;
		if (clock > 0 && ((forward && clock >= toUtcMs + kClockOverrunMs) ||
		                  (!forward && clock + kClockOverrunMs <= fromUtcMs)))
			return PlaybackEnd::reached;
		// Past the last recording the playlist starts over at the first.
		const bool wrapped =
		    forward ? clock + kClockOverrunMs < previousClock : clock > previousClock + kClockOverrunMs;
		if (previousClock > 0 && clock > 0 && wrapped)
			return PlaybackEnd::reached;
		previousClock = clock;
		// The clock counts whole seconds and can miss a short list's wrap; the
		// frames' own times fall back by more than a tick's worth then.
		if (forward && previousPosition > 0 && position > 0 && position + kWrapDropMs < previousPosition)
			return PlaybackEnd::reached;
		previousPosition = position;
		const int64_t frames = static_cast<int64_t>(group.framesDelivered(0));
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
