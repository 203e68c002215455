#ifndef MIROX_STREAMHOST_SPAN_WATCH_H
#define MIROX_STREAMHOST_SPAN_WATCH_H

#include <cstdint>

#include "Infra/PlainMutex.h"

namespace Mirox {
namespace StreamHost {

/// Where one channel's part of a span ends, judged frame by frame as the
/// frames arrive. A file list starts over at its first file once it is past
/// its last and keeps its clock running, so the end is seen in the frames'
/// own times: forward, the first frame at the channel's end (the span's end
/// or its recordings' end, whichever comes first) is the last one played
/// (past the span's end, not even that one), but for the B pictures decoded
/// after it and shown before it that lie in the span, as many as fit at the
/// shortest frame step between the latest picture before it and it; a frame
/// whose time falls back by more than a second has wrapped around.
/// Backward, the same mirrored: a frame within a second of the start ends it
/// (reverse play goes back a group of pictures at a time), a jump forward by
/// more than two seconds has wrapped around.
///
/// Until arm() every frame is played (interactive playback has no end).
/// Frames before the span (a seek lands on a whole second) play and do not
/// count for the end. A channel whose recordings lie outside the span has
/// ended at once.
///
/// Threads: accept() on the delivering thread, the rest from any thread.
class CSpanWatch
{
public:
	/// The span [fromUtcMs, toUtcMs), and what the channel's recordings cover.
	void arm(int64_t fromUtcMs, int64_t toUtcMs, bool forward, int64_t recordingsFromUtcMs,
	         int64_t recordingsEndUtcMs);
	/// Whether a video frame of this time is played (false once the channel
	/// has ended); a frame without a time (audio) passes while it plays.
	bool accept(int64_t utcMs);
	bool passes() const;
	bool armed() const;
	bool ended() const;

private:
	mutable Infra::CPlainMutex m_mutex;
	bool m_armed MIROX_GUARDED_BY(m_mutex) = false;
	bool m_forward MIROX_GUARDED_BY(m_mutex) = true;
	bool m_ended MIROX_GUARDED_BY(m_mutex) = false;
	bool m_seen MIROX_GUARDED_BY(m_mutex) = false;
	int64_t m_from MIROX_GUARDED_BY(m_mutex) = 0;
	int64_t m_to MIROX_GUARDED_BY(m_mutex) = 0;
	int64_t m_extreme MIROX_GUARDED_BY(m_mutex) = 0; ///< the latest (forward) or earliest time seen
	int64_t m_previous MIROX_GUARDED_BY(m_mutex) = 0; ///< forward: the time of the frame before
	int64_t m_stepMs MIROX_GUARDED_BY(m_mutex) = 0;   ///< forward: the shortest step between two frames
	bool m_filling MIROX_GUARDED_BY(m_mutex) = false; ///< the end was seen, B pictures before it are due
	int64_t m_fillAbove MIROX_GUARDED_BY(m_mutex) = 0;
	int64_t m_fillBelow MIROX_GUARDED_BY(m_mutex) = 0;
	int64_t m_fillsDue MIROX_GUARDED_BY(m_mutex) = 0;

	void startFilling(int64_t endUtcMs) MIROX_REQUIRES(m_mutex);
};

} // namespace StreamHost
} // namespace Mirox

#endif
