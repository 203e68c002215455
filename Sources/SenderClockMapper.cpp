#include "SenderClockMapper.h"

#include <algorithm>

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
	const int64_t bound = m_trustBoundMs;
	*this = CSenderClockMapper(bound);
}

int64_t CSenderClockMapper::offsetAt(int64_t positionMs) const
{
	if (!m_trusted || positionMs <= m_switchPositionMs)
		return m_offsetMs;
	return std::max(m_senderOriginMs, m_offsetMs);
}

int64_t CSenderClockMapper::map(int64_t positionMs, int64_t arrivalUtcMs)
{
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
		m_switchPositionMs = m_maxPositionMs;
	}
	if (!m_trusted) {
		// Arrival-based times: a jump of the stream's timestamps away from
		// our clock starts the times afresh, after what was handed out.
		const int64_t utcMs = positionMs + m_offsetMs;
		const int64_t drift = utcMs - arrivalUtcMs;
		if (drift > m_trustBoundMs || drift < -m_trustBoundMs) {
			m_offsetMs = std::max(arrivalUtcMs, m_lastUtcMs + 1) - positionMs;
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
