#ifndef MIROX_STREAMHOST_PLAY_REQUEST_H
#define MIROX_STREAMHOST_PLAY_REQUEST_H

#include <cstdint>

#include <gst/rtsp-server/rtsp-server.h>

namespace Mirox {
namespace StreamHost {

/// What a PLAY asks of a playback client (CPlaybackClient), before the
/// server seeks its pipeline. Live media are left as they are.
///   Range: clock=  (absolute UTC) becomes the npt position from the start
///                  of the recording or timeline; a time before the start is
///                  its start. 457 Invalid Range when the start is unknown.
///   Scale:         becomes the helper's speed (below 0 backward, keyframes
///                  only); the pipeline itself plays on at rate 1, its times
///                  going at the pace the helper plays. 400 when the helper
///                  refuses the speed.
/// On a server client thread, with the media locked.
GstRTSPStatusCode adjustPlayRequest(GstRTSPContext* ctx, GstRTSPTimeRange** range, GstSeekFlags* flags,
                                    gdouble* rate);
/// The response's Scale: is the scale the helper plays at.
void adjustPlayResponse(GstRTSPContext* ctx);

/// The UTC time (ms) of a clock= range end; false when it is not one.
bool clockRangeUtcMs(const GstRTSPTime& time, const GstRTSPTime2& date, int64_t& utcMs);

} // namespace StreamHost
} // namespace Mirox

#endif
