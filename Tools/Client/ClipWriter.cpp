#include "ClipWriter.h"

namespace Mirox {
namespace StreamHost {

namespace {

CMediaRecorder::Options recorderOptions(const std::string& path, CMediaRecorder::Container container,
                                        const std::string& title, bool replace)
{
	CMediaRecorder::Options options;
	options.path = path;
	options.container = container;
	options.title = title;
	options.createNew = !replace;
	return options;
}

} // namespace

CClipWriter::CClipWriter(const std::string& path, CMediaRecorder::Container container, const std::string& title,
                         bool replace)
    : m_path(path), m_recorder(recorderOptions(path, container, title, replace))
{
	m_receiver.reset(
	    new CAsyncFrameReceiver("clip", [this](const Stream::CMediaFrame& frame) { consume(frame); }));
}

CClipWriter::~CClipWriter()
{
	finish();
}

bool CClipWriter::prepare()
{
	// Before the receiver's thread gets a frame: the recorder is ours here.
	if (m_recorder.prepare())
		return true;
	Infra::CPlainGuard lock(m_mutex);
	if (m_error.empty())
		m_error = m_recorder.error();
	return false;
}

void CClipWriter::arm(int64_t fromUtcMs, int64_t toUtcMs)
{
	Infra::CPlainGuard lock(m_mutex);
	m_armed = true;
	m_from = fromUtcMs;
	m_to = toUtcMs;
}

void CClipWriter::disarm()
{
	Infra::CPlainGuard lock(m_mutex);
	m_armed = false;
}

void CClipWriter::consume(const Stream::CMediaFrame& frame)
{
	const int64_t utcMs = frameUtcMs(frame);
	{
		Infra::CPlainGuard lock(m_mutex);
		if (!m_armed || utcMs < m_from)
			return;
		if (utcMs >= m_to) {
			// Frames past the span before the clip began are from before a
			// seek into it, not its end.
			if (m_frames > 0)
				m_reachedEnd.store(true);
			return;
		}
	}
	const uint64_t before = m_recorder.framesWritten();
	const bool ok = m_recorder.write(frame);
	Infra::CPlainGuard lock(m_mutex);
	if (!ok) {
		if (m_error.empty())
			m_error = m_recorder.error();
		m_reachedEnd.store(true);
		return;
	}
	if (m_recorder.framesWritten() > before) {
		if (m_frames == 0)
			m_firstUtcMs = utcMs;
		m_lastUtcMs = utcMs;
		++m_frames;
	}
}

bool CClipWriter::finish()
{
	if (m_finished)
		return error().empty();
	m_receiver->stop(true);
	m_finished = true;
	const bool ok = m_recorder.finish();
	Infra::CPlainGuard lock(m_mutex);
	if (!ok && m_error.empty())
		m_error = m_recorder.error();
	return m_error.empty();
}

uint64_t CClipWriter::framesWritten() const
{
	Infra::CPlainGuard lock(m_mutex);
	return m_frames;
}

int64_t CClipWriter::firstUtcMs() const
{
	Infra::CPlainGuard lock(m_mutex);
	return m_firstUtcMs;
}

int64_t CClipWriter::lastUtcMs() const
{
	Infra::CPlainGuard lock(m_mutex);
	return m_lastUtcMs;
}

std::string CClipWriter::error() const
{
	Infra::CPlainGuard lock(m_mutex);
	return m_error;
}

} // namespace StreamHost
} // namespace Mirox
