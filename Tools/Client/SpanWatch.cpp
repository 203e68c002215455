#include "SpanWatch.h"

#include <algorithm>

namespace Mirox {
namespace StreamHost {

namespace {

// The last frame of a span starts one frame (40 ms at 25 frames a second,
// give or take the header's millisecond rounding) before the span's end.
const int64_t kLastFrameSlackMs = 50;
// A seek lands on the whole second before the time asked for.
const int64_t kSeekSlackMs = 1000;
const int64_t kWrapDropMs = 1000;
// Backward, a group of pictures plays forward within itself.
const int64_t kReverseSlackMs = 1000;
const int64_t kReverseWrapRiseMs = 2000;

} // namespace

void CSpanWatch::arm(int64_t fromUtcMs, int64_t toUtcMs, bool forward, int64_t recordingsFromUtcMs,
                     int64_t recordingsEndUtcMs)
{
	Infra::CPlainGuard lock(m_mutex);
	m_armed = true;
	m_forward = forward;
	m_from = std::max(fromUtcMs, recordingsFromUtcMs);
	m_to = std::min(toUtcMs, recordingsEndUtcMs);
	m_ended = m_from >= m_to;
	m_seen = false;
	m_extreme = 0;
	m_previous = 0;
	m_stepMs = 0;
	m_filling = false;
	m_fillsDue = 0;
}

bool CSpanWatch::accept(int64_t utcMs)
{
	Infra::CPlainGuard lock(m_mutex);
	if (!m_armed)
		return true;
	if (m_ended)
		return false;
	if (m_forward) {
		if (utcMs < m_from - kSeekSlackMs)
			return true;
		if (m_filling) {
			// After the frame at the end: the B pictures shown before it.
			if (utcMs > m_fillAbove && utcMs < m_fillBelow) {
				m_ended = --m_fillsDue == 0;
				m_filling = !m_ended;
				return true;
			}
			m_filling = false;
			m_ended = true;
			return false;
		}
		const bool past = utcMs >= m_to;
		if ((past && !m_seen) || (m_seen && utcMs + kWrapDropMs < m_extreme)) {
			m_ended = true;
			return false;
		}
		if (m_seen && utcMs != m_previous) {
			const int64_t step = utcMs > m_previous ? utcMs - m_previous : m_previous - utcMs;
			m_stepMs = m_stepMs == 0 ? step : std::min(m_stepMs, step);
		}
		m_previous = utcMs;
		if (past || utcMs >= m_to - kLastFrameSlackMs) {
			startFilling(utcMs);
			m_ended = !m_filling;
			return !past;
		}
		m_extreme = m_seen ? std::max(m_extreme, utcMs) : utcMs;
		m_seen = true;
		return true;
	}
	if (utcMs >= m_to + kSeekSlackMs)
		return true;
	if (utcMs < m_from || (m_seen && utcMs > m_extreme + kReverseWrapRiseMs)) {
		m_ended = true;
		return false;
	}
	m_extreme = m_seen ? std::min(m_extreme, utcMs) : utcMs;
	m_seen = true;
	m_ended = utcMs <= m_from + kReverseSlackMs;
	return true;
}

void CSpanWatch::startFilling(int64_t endUtcMs)
{
	// With B pictures the frame at the end is decoded before the pictures
	// shown between it and the latest one before it: at one frame step,
	// those of them that lie in the span are still to come.
	m_fillAbove = m_extreme;
	m_fillBelow = std::min(endUtcMs, m_to);
	m_fillsDue = 0;
	if (m_seen && m_stepMs > 0) {
		const int64_t between = (endUtcMs - m_extreme + m_stepMs / 2) / m_stepMs - 1;
		for (int64_t k = 1; k <= between && m_extreme + k * m_stepMs < m_fillBelow; ++k)
			++m_fillsDue;
	}
	m_filling = m_fillsDue > 0;
}

bool CSpanWatch::passes() const
{
	Infra::CPlainGuard lock(m_mutex);
	return !m_armed || !m_ended;
}

bool CSpanWatch::armed() const
{
	Infra::CPlainGuard lock(m_mutex);
	return m_armed;
}

bool CSpanWatch::ended() const
{
	Infra::CPlainGuard lock(m_mutex);
	return m_armed && m_ended;
}

} // namespace StreamHost
} // namespace Mirox
