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
		if (utcMs >= m_to || (m_seen && utcMs + kWrapDropMs < m_extreme)) {
			m_ended = true;
			return false;
		}
		m_extreme = m_seen ? std::max(m_extreme, utcMs) : utcMs;
		m_seen = true;
		m_ended = utcMs >= m_to - kLastFrameSlackMs;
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
