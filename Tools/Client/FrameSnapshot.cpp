#include "FrameSnapshot.h"

namespace Mirox {
namespace StreamHost {

const size_t CFrameSnapshot::kMaxFrames;

void CFrameSnapshot::add(const Stream::CMediaFrame& frame)
{
	const int type = frame.valid() ? frame.getType() : 0;
	if (type != 'I' && type != 'P' && type != 'B')
		return;
	// The old run's packets are released outside the lock.
	std::vector<Stream::CMediaFrame> old;
	Infra::CPlainGuard lock(m_mutex);
	if (type == 'I') {
		old.swap(m_frames);
		m_frames.reserve(64);
		m_frames.push_back(frame);
	} else if (!m_frames.empty() && m_frames.size() < kMaxFrames) {
		m_frames.push_back(frame);
	}
}

std::vector<Stream::CMediaFrame> CFrameSnapshot::take() const
{
	Infra::CPlainGuard lock(m_mutex);
	return m_frames;
}

void CFrameSnapshot::clear()
{
	std::vector<Stream::CMediaFrame> old;
	Infra::CPlainGuard lock(m_mutex);
	old.swap(m_frames);
}

} // namespace StreamHost
} // namespace Mirox
