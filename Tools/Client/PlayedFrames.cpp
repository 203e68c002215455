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
	if (utcMs < m_from || utcMs >= m_to)
		return;
	Infra::CPlainGuard lock(m_mutex);
	m_times.insert(utcMs);
}

uint64_t CPlayedFrames::count() const
{
	Infra::CPlainGuard lock(m_mutex);
	return m_times.size();
}

} // namespace StreamHost
} // namespace Mirox
