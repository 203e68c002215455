#ifndef MIROX_SOURCES_PLAYBACK_PACER_H
#define MIROX_SOURCES_PLAYBACK_PACER_H

#include <cstdint>

namespace Mirox {
namespace Sources {

/// When the frames of a recording are due on the platform's clock: a frame
/// is due at the anchor's clock time plus its media time since the anchor,
/// divided by the rate. The anchor is the first frame asked about after
/// restart(); a new one is taken from the frame at hand after a gap (more
/// than kMaxGapMs forward or kMaxStepBackMs back from the last frame
/// delivered) and when delivery lags more than kMaxLagMs behind.
///
/// Media times must grow in the direction of play (reverse play passes them
/// negated). A value type without a lock: its owner's lock guards it.
class CPlaybackPacer
{
public:
	/// Successive frames further apart than this are a gap in the recording:
	/// the frame after it goes out at once instead of after the gap.
	static constexpr int64_t kMaxGapMs = 10000;
	/// Audio and video interleave with small steps back; a larger step back
	/// is a restart of the timestamps, which restarts the pacing too.
	static constexpr int64_t kMaxStepBackMs = 1000;
	/// When delivery falls further behind than this (a slow consumer, or a
	/// source slower than the rate), pacing restarts from the frame at hand
	/// instead of rushing to catch up.
	static constexpr uint64_t kMaxLagMs = 1000;

	/// The next frame asked about becomes the anchor (start, resume, seek, a
	/// new rate).
	void restart() { m_anchored = false; }
	/// No gap is measured from the last frame delivered (after a seek).
	void forgetLast() { m_hasLast = false; }
	/// The frame at `mediaMs` went out.
	void delivered(int64_t mediaMs)
	{
		m_hasLast = true;
		m_lastMs = mediaMs;
	}
	/// The clock time (ms) at which the frame at `mediaMs` is due, the clock
	/// standing at `nowMs`, at `rate` (above 0) times real time. A frame that
	/// becomes the anchor is due at once (`nowMs`).
	uint64_t dueMs(uint64_t nowMs, int64_t mediaMs, double rate);

private:
	bool m_anchored = false;
	uint64_t m_anchorClockMs = 0;
	int64_t m_anchorMediaMs = 0;
	bool m_hasLast = false;
	int64_t m_lastMs = 0;
};

} // namespace Sources
} // namespace Mirox

#endif
