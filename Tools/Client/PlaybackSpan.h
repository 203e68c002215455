#ifndef MIROX_STREAMHOST_PLAYBACK_SPAN_H
#define MIROX_STREAMHOST_PLAYBACK_SPAN_H

#include <cstdint>
#include <functional>
#include <string>

#include "SpanWatch.h"

namespace Mirox {
namespace StreamHost {

class CPlaybackGroup;

/// How a playback of a span ended.
enum class PlaybackEnd
{
	reached,     ///< the span was played to its end
	interrupted, ///< Ctrl-C
	stalled,     ///< no frame for a long while although the group plays
	timedOut,    ///< far longer than the span takes at its speed
};

const char* playbackEndName(PlaybackEnd end);

/// Plays [fromUtcMs, toUtcMs) of a group at `speed` (above 0 forward from
/// `from`, below 0 backward from `to`) and returns when it is over: every
/// channel has played its part of the span (CSpanWatch; later frames and
/// notices of a channel that has ended are left out), or the play clock went
/// 2 s past the span. `tick` runs every 200 ms on the calling thread (status,
/// progress).
PlaybackEnd playSpan(CPlaybackGroup& group, int64_t fromUtcMs, int64_t toUtcMs, float speed,
                     const std::function<void()>& tick);

} // namespace StreamHost
} // namespace Mirox

#endif
