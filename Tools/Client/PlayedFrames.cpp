/*
 * Collects the distinct times of valid I, P and B frames inside a half-open span, with one mutex
 * between the receiver and the readers.
 */
#include "PlayedFrames.h"

#include "MediaRecorder.h"

namespace Mirox {
namespace StreamHost {

void CPlayedFrames::onFrame(const Stream::CMediaFrame& frame)
{
	const int type = frame.getType();
	if (!frame.valid() || (type != 'I' && type != 'P' && type != 'B'))
		return;
	const int64_t utcMs = frameUtcMs(frame);
	Infra::CPlainGuard lock(m_mutex);
	// The set ignores a time it already holds, and its order gives firstUtcMs() and lastUtcMs()
	// directly.
	if (utcMs >= m_from && utcMs < m_to)
		m_times.insert(utcMs);
}

void CPlayedFrames::restart(int64_t fromUtcMs, int64_t toUtcMs)
{
	// One lock covers bounds and times, so no old frame survives into the new span.
	Infra::CPlainGuard lock(m_mutex);
	m_from = fromUtcMs;
	m_to = toUtcMs;
	m_times.clear();
}

uint64_t CPlayedFrames::count() const
{
	Infra::CPlainGuard lock(m_mutex);
	return m_times.size();
}

int64_t CPlayedFrames::firstUtcMs() const
{
	Infra::CPlainGuard lock(m_mutex);
	return m_times.empty() ? 0 : *m_times.begin();
}

int64_t CPlayedFrames::lastUtcMs() const
{
	Infra::CPlainGuard lock(m_mutex);
	return m_times.empty() ? 0 : *m_times.rbegin();
}

} // namespace StreamHost
} // namespace Mirox
