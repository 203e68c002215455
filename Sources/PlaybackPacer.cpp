/*
 * Computes due times by scaling the media time since an anchor, and takes a new anchor whenever
 * the old one no longer fits.
 */
#include "PlaybackPacer.h"

#include <cmath>

namespace Mirox {
namespace Sources {

uint64_t CPlaybackPacer::dueMs(uint64_t nowMs, int64_t mediaMs, double rate)
{
	if (m_anchored && m_hasLast) {
		const int64_t step = mediaMs - m_lastMs;
		if (step > kMaxGapMs || step < -kMaxStepBackMs)
			m_anchored = false;
	}
	if (m_anchored) {
		// Anchor 1000 at media 5000: media 5400 at rate 2 is due at 1200.
		const double offset = static_cast<double>(mediaMs - m_anchorMediaMs) / rate;
		const uint64_t due = m_anchorClockMs + static_cast<uint64_t>(offset > 0 ? std::llround(offset) : 0);
		if (nowMs <= due + kMaxLagMs)
			return due;
	}
	m_anchored = true;
	m_anchorClockMs = nowMs;
	m_anchorMediaMs = mediaMs;
	return nowMs;
}

} // namespace Sources
} // namespace Mirox
