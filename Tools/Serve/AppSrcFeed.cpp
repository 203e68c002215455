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
	if (m_keeping) {
		keepLocked(frame);
		return;
	}
	acceptLocked(frame);
}

void CAppSrcFeed::keepLocked(const Stream::CMediaFrame& frame)
{
	const bool key = frame.getType() == 'I';
	const int64_t time = key ? timeOfLocked(frame) : -1;
	const bool landing = key && time >= m_notBeforeMs && (m_notAfterMs < 0 || time <= m_notAfterMs);
	if (m_landed.empty() && !landing)
		return;
	// A later keyframe where the seek lands means the ones kept before it
	// were of the old position (the helper delivers as it seeks): forward,
	// any; backward, one not before the last kept in time (the new run
	// starts higher up, or again where the turn began).
	if (landing && m_notAfterMs >= 0 && !m_landed.empty() &&
	    (!m_backward || time >= timeOfLocked(m_landed.back())))
		m_landed.clear();
	if (m_asked) {
		// The pipeline waits for data already: the stream goes on from here.
		m_keeping = false;
		m_asked = false;
		acceptLocked(frame);
		return;
	}
	if (m_landed.size() >= kMaxWaitingFrames) {
		m_landed.clear();
		m_dropped += kMaxWaitingFrames;
		if (!landing)
			return;
	}
	m_landed.push_back(frame);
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

bool CAppSrcFeed::acceptLocked(const Stream::CMediaFrame& frame)
{
	const bool key = frame.getType() == 'I';
	if (m_codec == VideoCodec::unknown) {
		if (!key)
			return true;
		m_codec = detectCodec(frame.getBuffer(), frame.getSize());
		if (m_codec == VideoCodec::unknown)
			return true;
		m_codecKnown.notify_all();
	}
	if (!m_source) {
		if (m_waiting.empty() && !key)
			return true;
		if (m_waiting.size() >= kMaxWaitingFrames) {
			// The pipeline is late: start again at the next keyframe.
			m_waiting.clear();
			m_dropped += kMaxWaitingFrames;
			if (!key)
				return true;
		}
		m_waiting.push_back(frame);
		return true;
	}
	return pushLocked(frame);
}

bool CAppSrcFeed::pushLocked(const Stream::CMediaFrame& frame)
{
	const bool key = frame.getType() == 'I';
	if (m_ended)
		return true;
	const int64_t utcMs = static_cast<int64_t>(std::llround(frame.getUtc() * 1000.0));
	if (m_byUtc && m_endUtcMs > 0 && utcMs >= m_endUtcMs) {
		endLocked();
		return true;
	}
	if (m_waitForKey && !key) {
		++m_dropped;
		return true;
	}
	// The same keyframe twice in a run is one picture: a helper that turns
	// and seeks at once may give the keyframe it stands on twice, and a
	// file list the first keyframe of the file it changes to.
	if (key && m_haveLastKey && timeOfLocked(frame) == m_lastKeyMs)
		return true;
	const guint64 level = gst_app_src_get_current_level_bytes(m_source);
	if (level + frame.getSize() > m_maxQueuedBytes || (m_waitForKey && level > m_maxQueuedBytes / 2)) {
		++m_dropped;
		m_waitForKey = true;
		return true;
	}
	m_waitForKey = false;
	const int64_t presentationMs = static_cast<int64_t>(frame.getPts(Stream::CMediaFrame::ptsPresentation));
	GstBuffer* buffer = gst_buffer_new_allocate(nullptr, frame.getSize(), nullptr);
	if (!buffer)
		return true;
	gst_buffer_fill(buffer, 0, frame.getBuffer(), frame.getSize());
	GST_BUFFER_PTS(buffer) = timestampLocked(m_byUtc ? utcMs : presentationMs);
	GST_BUFFER_DTS(buffer) = GST_BUFFER_PTS(buffer);
	if (!key)
		GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
	// Takes the buffer; with "block" off it never waits.
	if (gst_app_src_push_buffer(m_source, buffer) == GST_FLOW_OK) {
		++m_pushed;
		if (key) {
			m_haveLastKey = true;
			m_lastKeyMs = m_byUtc ? utcMs : presentationMs;
		}
		m_lastPresentationMs = presentationMs;
		m_lastPushMs = g_get_monotonic_time() / 1000;
		return true;
	}
	// Flushing (a seek or a start under way) or at the end: what follows
	// must start at a keyframe again. A pipeline that asks for data keeps
	// the frames from here for its next request.
	m_waitForKey = true;
	if (m_onRequest && !m_keeping) {
		keepFromLocked(-1, -1);
		keepLocked(frame);
	}
	return false;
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
	if (m_scale != 1.0 || m_backward) {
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

void CAppSrcFeed::bind(GstAppSrc* source, bool onRequest)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	if (m_closed || m_source)
		return;
	m_source = GST_APP_SRC(gst_object_ref(source));
	m_waitForKey = true;
	m_onRequest = onRequest;
	if (onRequest) {
		// The pipeline is not running yet: what waited goes in at its first request.
		keepFromLocked(-1, -1);
		m_landed.swap(m_waiting);
		m_waiting.clear();
		return;
	}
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
	m_backward = scale < 0;
}

void CAppSrcFeed::keepFromLocked(int64_t notBeforeMs, int64_t notAfterMs)
{
	m_keeping = true;
	m_asked = false;
	m_notBeforeMs = notBeforeMs;
	m_notAfterMs = notAfterMs;
	m_landed.clear();
}

void CAppSrcFeed::beginSeek(uint64_t originNs, int64_t notBeforeMs, int64_t notAfterMs)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	keepFromLocked(notBeforeMs, notAfterMs);
	m_haveLastKey = false;
	m_originNs = originNs;
	m_haveBase = false;
	m_waitForKey = true;
	m_ended = false;
	m_lastPushMs = g_get_monotonic_time() / 1000;
}


int64_t CAppSrcFeed::timeOfLocked(const Stream::CMediaFrame& frame) const
{
	return m_byUtc ? static_cast<int64_t>(std::llround(frame.getUtc() * 1000.0))
	               : static_cast<int64_t>(frame.getPts(Stream::CMediaFrame::ptsPresentation));
}

void CAppSrcFeed::release()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	if (!m_keeping)
		return;
	m_lastPushMs = g_get_monotonic_time() / 1000;
	if (m_landed.empty()) {
		// Nothing landed yet: the first frame that does goes in at once.
		m_asked = true;
		return;
	}
	std::deque<Stream::CMediaFrame> frames;
	frames.swap(m_landed);
	m_keeping = false;
	while (!frames.empty()) {
		const Stream::CMediaFrame frame = frames.front();
		frames.pop_front();
		if (!acceptLocked(frame)) {
			// Still flushing: the frame and those after it are kept again
			// for the pipeline's next request.
			if (m_keeping)
				for (const Stream::CMediaFrame& later : frames)
					keepLocked(later);
			return;
		}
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
	// While a seek is under way and the pipeline has not asked for data yet,
	// an end would be emptied from appsrc's queue with the old position and
	// yet leave the feed ended: the frames the seek lands on would be thrown
	// away, and the pipeline would wait for them without end. A helper's
	// seek may well take longer than the idle time (a busy reader).
	if (m_keeping && !m_asked)
		return false;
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
