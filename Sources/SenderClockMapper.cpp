/*
 * Turns stream positions into UTC times by adding an offset. map() first takes the absorbed jumps
 * off the position, then anchors the offset to the first arrival, judges the sender's clock once,
 * and last adds the offset that offsetAt() picks. The steps share state that each frame updates,
 * so frames must be mapped one by one in the order they are read.
 */
#include "SenderClockMapper.h"

#include <algorithm>
#include <cstdlib>

namespace Mirox {
namespace Sources {

void CSenderClockMapper::setSenderOrigin(int64_t originUtcMs)
{
	if (m_senderKnown)
		return;
	m_senderKnown = true;
	m_senderOriginMs = originUtcMs;
}

void CSenderClockMapper::reset()
{
	// The assignment below overwrites every member, so the settings that outlive a run are saved
	// first.
	const int64_t bound = m_trustBoundMs;
	const bool rebased = m_rebasedByReports;
	*this = CSenderClockMapper(bound);
	m_rebasedByReports = rebased;
}

int64_t CSenderClockMapper::jumpAt(int64_t positionMs, int64_t arrivalUtcMs)
{
	if (!m_hasPrevious) {
		m_hasPrevious = true;
		m_previousPositionMs = positionMs;
		m_previousArrivalMs = arrivalUtcMs;
		return 0;
	}
	const int64_t step = positionMs - m_previousPositionMs;
	const int64_t arrivalStep = arrivalUtcMs - m_previousArrivalMs;
	m_previousPositionMs = positionMs;
	m_previousArrivalMs = arrivalUtcMs;
	// RTP timestamps in ms: neighbours of a regular stream differ by a
	// millisecond of rounding (30 pictures a second: 33 and 34 ms).
	const int64_t kRoundingMs = 2;
	const bool repeated = step > 0 && m_previousStepMs > 0 && std::abs(step - m_previousStepMs) <= kRoundingMs;
	m_previousStepMs = step;
	if (repeated) {
		m_regularStepMs = step;
		return 0;
	}
	const int64_t regular = m_regularStepMs;
	if (!m_rebasedByReports || !m_senderKnown || regular <= 0)
		return 0;
	const int64_t deviation = step - regular;
	const int64_t half = regular / 2;
	if (deviation > m_trustBoundMs || deviation < -m_trustBoundMs)
		return 0;
	if (step <= 0 || deviation < -half)
		return deviation;
	if (deviation <= half)
		return 0;
	// With a regular step of 40, a step of 120 is 3 whole steps and passes as lost frames. A step
	// of 70 rounds to 2 steps with a rest of -10, beyond the tolerance of 5, so its 30 extra are
	// absorbed unless at least 50 ms lie between the arrivals.
	const int64_t steps = (step + half) / regular;
	const int64_t rest = step - steps * regular;
	const bool wholeSteps = std::abs(rest) <= std::max<int64_t>(kRoundingMs, regular / 8);
	const bool timePassed = arrivalStep >= step - half;
	return wholeSteps || timePassed ? 0 : deviation;
}

int64_t CSenderClockMapper::offsetAt(int64_t positionMs) const
{
	if (!m_trusted || positionMs <= m_switchPositionMs)
		return m_offsetMs;
	return std::max(m_senderOriginMs, m_offsetMs);
}

int64_t CSenderClockMapper::map(int64_t positionMs, int64_t arrivalUtcMs)
{
	m_absorbedMs += jumpAt(positionMs, arrivalUtcMs);
	positionMs -= m_absorbedMs;
	if (!m_started) {
		m_started = true;
		m_offsetMs = arrivalUtcMs - positionMs;
		m_maxPositionMs = positionMs;
		m_lastUtcMs = arrivalUtcMs;
	}
	if (m_senderKnown && !m_judged) {
		m_judged = true;
		m_senderOffsetMs = m_senderOriginMs - m_offsetMs;
		m_trusted = m_senderOffsetMs <= m_trustBoundMs && m_senderOffsetMs >= -m_trustBoundMs;
		// If the origin was set before the first map(), this is the first frame's own position, so
		// that frame still keeps its arrival-based time.
		m_switchPositionMs = m_maxPositionMs;
	}
	if (!m_trusted) {
		// Arrival-based times: a jump of the stream's timestamps away from
		// our clock starts the times afresh, after what was handed out.
		const int64_t utcMs = positionMs + m_offsetMs;
		const int64_t drift = utcMs - arrivalUtcMs;
		if (drift > m_trustBoundMs || drift < -m_trustBoundMs) {
			m_offsetMs = std::max(arrivalUtcMs, m_lastUtcMs + 1) - positionMs;
			// Starts again from the new position: an older, higher maximum would delay a later
			// switch to the sender's clock.
			m_maxPositionMs = positionMs;
		}
	}
	const int64_t utcMs = positionMs + offsetAt(positionMs);
	m_maxPositionMs = std::max(m_maxPositionMs, positionMs);
	m_lastUtcMs = std::max(m_lastUtcMs, utcMs);
	return utcMs;
}

} // namespace Sources
} // namespace Mirox
