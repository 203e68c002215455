#include "AppSrcFeed.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Mirox {
namespace StreamHost {

namespace {

// Frames a client may have waiting before its pipeline is there: a few
// seconds of video, so that a slow start cannot hold a channel's memory.
const size_t kMaxWaitingFrames = 500;
const int64_t kFrameMs = 40;
const int64_t kMaxJumpMs = 5000;
const uint64_t kNsPerMs = 1000000;

bool isVideo(const Stream::CMediaFrame& frame)
{
	const int type = frame.getType();
	return type == 'I' || type == 'P' || type == 'B';
}

} // namespace

CAppSrcFeed::CAppSrcFeed(size_t maxQueuedBytes) : m_maxQueuedBytes(maxQueuedBytes) {}

CAppSrcFeed::~CAppSrcFeed()
{
	close();
}

void CAppSrcFeed::receive(const Stream::CMediaFrame& frame)
{
	if (!frame.valid() || !isVideo(frame))
		return;
	std::lock_guard<std::mutex> lock(m_mutex);
	if (m_closed)
		return;
	if (m_holding) {
		if (m_held.size() >= kMaxWaitingFrames)
			m_held.pop_front();
		m_held.push_back(frame);
		return;
	}
	switch (m_seek) {
	case Seek::moving:
		return;
	case Seek::landed:
		if (m_landed.empty() && (frame.getType() != 'I' || timeOfLocked(frame) < m_notBeforeMs))
			return;
		if (m_landed.size() >= kMaxWaitingFrames) {
			m_landed.clear();
			m_dropped += kMaxWaitingFrames;
			if (frame.getType() != 'I')
				return;
		}
		m_landed.push_back(frame);
		return;
	case Seek::none:
		break;
	}
	acceptLocked(frame);
}

void CAppSrcFeed::hold()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	m_holding = true;
}

void CAppSrcFeed::prime(const std::vector<Stream::CMediaFrame>& queued)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	m_holding = false;
	if (m_closed)
		return;
	bool haveLast = false;
	int lastSequence = 0;
	for (const Stream::CMediaFrame& frame : queued) {
		if (!frame.valid() || !isVideo(frame))
			continue;
		acceptLocked(frame);
		lastSequence = frame.getSequence();
		haveLast = true;
	}
	for (const Stream::CMediaFrame& frame : m_held)
		if (!haveLast || frame.getSequence() > lastSequence || frame.getSequence() < lastSequence - 100000)
			acceptLocked(frame);
	m_held.clear();
}

void CAppSrcFeed::acceptLocked(const Stream::CMediaFrame& frame)
{
	const bool key = frame.getType() == 'I';
	if (m_codec == VideoCodec::unknown) {
		if (!key)
			return;
		m_codec = detectCodec(frame.getBuffer(), frame.getSize());
		if (m_codec == VideoCodec::unknown)
			return;
		m_codecKnown.notify_all();
	}
	if (!m_source) {
		if (m_waiting.empty() && !key)
			return;
		if (m_waiting.size() >= kMaxWaitingFrames) {
			// The pipeline is late: start again at the next keyframe.
			m_waiting.clear();
			m_dropped += kMaxWaitingFrames;
			if (!key)
				return;
		}
		m_waiting.push_back(frame);
		return;
	}
	pushLocked(frame);
}

void CAppSrcFeed::pushLocked(const Stream::CMediaFrame& frame)
{
	const bool key = frame.getType() == 'I';
	if (m_ended)
		return;
	const int64_t utcMs = static_cast<int64_t>(std::llround(frame.getUtc() * 1000.0));
	if (m_byUtc && m_endUtcMs > 0 && utcMs >= m_endUtcMs) {
		endLocked();
		return;
	}
	if (m_waitForKey && !key) {
		++m_dropped;
		return;
	}
	const guint64 level = gst_app_src_get_current_level_bytes(m_source);
	if (level + frame.getSize() > m_maxQueuedBytes || (m_waitForKey && level > m_maxQueuedBytes / 2)) {
		++m_dropped;
		m_waitForKey = true;
		return;
	}
	m_waitForKey = false;
	const int64_t presentationMs = static_cast<int64_t>(frame.getPts(Stream::CMediaFrame::ptsPresentation));
	GstBuffer* buffer = gst_buffer_new_allocate(nullptr, frame.getSize(), nullptr);
	if (!buffer)
		return;
	gst_buffer_fill(buffer, 0, frame.getBuffer(), frame.getSize());
	GST_BUFFER_PTS(buffer) = timestampLocked(m_byUtc ? utcMs : presentationMs);
	GST_BUFFER_DTS(buffer) = GST_BUFFER_PTS(buffer);
	if (!key)
		GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
	// Takes the buffer; with "block" off it never waits.
	if (gst_app_src_push_buffer(m_source, buffer) == GST_FLOW_OK) {
		++m_pushed;
		m_lastPresentationMs = presentationMs;
		m_lastPushMs = g_get_monotonic_time() / 1000;
	} else {
		// Flushing: what follows must start at a keyframe again.
		m_waitForKey = true;
	}
}

void CAppSrcFeed::endLocked()
{
	if (m_ended || !m_source)
		return;
	m_ended = true;
	gst_app_src_end_of_stream(m_source);
}

uint64_t CAppSrcFeed::timestampLocked(int64_t ms)
{
	if (!m_haveBase) {
		m_haveBase = true;
		m_lastMs = ms;
		m_lastNs = m_originNs;
		return m_lastNs;
	}
	int64_t step = ms - m_lastMs;
	m_lastMs = ms;
	if (m_scale != 1.0) {
		// Backward play steps back through the media; the stream goes on.
		step = std::llabs(step);
		step = step > kMaxJumpMs * 8 ? kFrameMs : static_cast<int64_t>(static_cast<double>(step) / m_scale);
	} else if (step > kMaxJumpMs || step < -kMaxJumpMs) {
		step = kFrameMs;
	}
	const int64_t next = static_cast<int64_t>(m_lastNs) + step * static_cast<int64_t>(kNsPerMs);
	// B pictures may go back a little; never before the origin.
	m_lastNs = next < static_cast<int64_t>(m_originNs) ? m_originNs : static_cast<uint64_t>(next);
	return m_lastNs;
}

VideoCodec CAppSrcFeed::waitForCodec(int timeoutMs)
{
	std::unique_lock<std::mutex> lock(m_mutex);
	m_codecKnown.wait_for(lock, std::chrono::milliseconds(timeoutMs),
	                      [this] { return m_codec != VideoCodec::unknown || m_closed; });
	return m_codec;
}

void CAppSrcFeed::bind(GstAppSrc* source)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	if (m_closed || m_source)
		return;
	m_source = GST_APP_SRC(gst_object_ref(source));
	m_waitForKey = true;
	while (!m_waiting.empty()) {
		pushLocked(m_waiting.front());
		m_waiting.pop_front();
	}
}

void CAppSrcFeed::timeByUtc(int64_t endUtcMs)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	m_byUtc = true;
	m_endUtcMs = endUtcMs;
}

bool CAppSrcFeed::isByUtc() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_byUtc;
}

void CAppSrcFeed::setScale(float scale)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	const double magnitude = std::fabs(static_cast<double>(scale));
	m_scale = magnitude > 0 && std::isfinite(magnitude) ? magnitude : 1.0;
}

void CAppSrcFeed::beginSeek(uint64_t originNs)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	m_seek = Seek::moving;
	m_landed.clear();
	m_originNs = originNs;
	m_haveBase = false;
	m_waitForKey = true;
	m_ended = false;
	m_lastPushMs = g_get_monotonic_time() / 1000;
}

void CAppSrcFeed::seekLanded(int64_t notBeforeMs)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	m_notBeforeMs = notBeforeMs;
	if (m_seek == Seek::moving)
		m_seek = Seek::landed;
}

int64_t CAppSrcFeed::timeOfLocked(const Stream::CMediaFrame& frame) const
{
	return m_byUtc ? static_cast<int64_t>(std::llround(frame.getUtc() * 1000.0))
	               : static_cast<int64_t>(frame.getPts(Stream::CMediaFrame::ptsPresentation));
}

void CAppSrcFeed::release()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	if (m_seek == Seek::none)
		return;
	m_seek = Seek::none;
	m_lastPushMs = g_get_monotonic_time() / 1000;
	while (!m_landed.empty()) {
		acceptLocked(m_landed.front());
		m_landed.pop_front();
	}
}

bool CAppSrcFeed::ended() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_ended;
}

bool CAppSrcFeed::endWhenIdle(int64_t idleMs, int64_t endMs)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	if (!m_source || m_ended || m_pushed == 0 || g_get_monotonic_time() / 1000 - m_lastPushMs < idleMs ||
	    (endMs > 0 && m_lastPresentationMs < endMs))
		return false;
	endLocked();
	return true;
}

uint64_t CAppSrcFeed::pushed() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_pushed;
}

uint64_t CAppSrcFeed::dropped() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_dropped;
}

int64_t CAppSrcFeed::lastPresentationMs() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_lastPresentationMs;
}

void CAppSrcFeed::close()
{
	GstAppSrc* source = nullptr;
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_closed = true;
		source = m_source;
		m_source = nullptr;
		m_waiting.clear();
		m_held.clear();
		m_landed.clear();
		m_codecKnown.notify_all();
	}
	if (source)
		gst_object_unref(source);
}

} // namespace StreamHost
} // namespace Mirox
