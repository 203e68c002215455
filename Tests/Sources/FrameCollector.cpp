#include "FrameCollector.h"

#include <chrono>

#include "Infra/Time.h"
#include "SourceTestMedia.h"

namespace Mirox {
namespace SourcesTest {

void CFrameCollector::setHook(std::function<void(const Stream::CMediaFrame&)> hook)
{
	std::lock_guard<std::mutex> guard(m_mutex);
	m_hook = std::move(hook);
}

void CFrameCollector::onFrame(const Stream::CMediaFrame& frame)
{
	ReceivedFrame received = {};
	received.valid = frame.valid();
	received.clockMs = Infra::CTime::getCurrentMilliSecond();
	if (received.valid) {
		received.type = frame.getType();
		received.ptsMs = frame.getPts(Stream::CMediaFrame::ptsPresentation);
		received.utc = frame.getUtc();
		received.channel = frame.getChannel();
		received.streamType = static_cast<int>(frame.getStreamType());
		received.sequence = frame.getSequence();
		received.md5 = md5Of(frame.getBuffer(), frame.getSize());
		if (m_keepPayload)
			received.payload.assign(frame.getBuffer(), frame.getBuffer() + frame.getSize());
	}
	std::function<void(const Stream::CMediaFrame&)> hook;
	{
		std::lock_guard<std::mutex> guard(m_mutex);
		m_frames.push_back(std::move(received));
		hook = m_hook;
	}
	m_arrived.notify_all();
	if (hook)
		hook(frame);
}

bool CFrameCollector::waitForCount(size_t count, int timeoutMs) const
{
	std::unique_lock<std::mutex> lock(m_mutex);
	return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_frames.size() >= count; });
}

size_t CFrameCollector::count() const
{
	std::lock_guard<std::mutex> guard(m_mutex);
	return m_frames.size();
}

std::vector<ReceivedFrame> CFrameCollector::frames() const
{
	std::lock_guard<std::mutex> guard(m_mutex);
	return m_frames;
}

void CFrameCollector::clear()
{
	std::lock_guard<std::mutex> guard(m_mutex);
	m_frames.clear();
}

} // namespace SourcesTest
} // namespace Mirox
