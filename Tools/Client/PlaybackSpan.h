#ifndef MIROX_STREAMHOST_PLAYBACK_SPAN_H
#define MIROX_STREAMHOST_PLAYBACK_SPAN_H

#include <cstdint>
#include <functional>
#include <string>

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
/// `from`, below 0 backward from `to`) and returns when it is over. The
/// playlist wraps around at the end of its recordings and keeps its clock
/// running past the last frame, so the end is seen from outside: the
/// latest frame reached the span's end, or the play clock went 2 s past it
/// (the recordings end earlier), or the clock wrapped around. `tick` runs
/// every 200 ms on the calling thread (status, progress).
PlaybackEnd playSpan(CPlaybackGroup& group, int64_t fromUtcMs, int64_t toUtcMs, float speed,
                     const std::function<void()>& tick);

} // namespace StreamHost
} // namespace Mirox

#endif
