#include "ChannelRecorder.h"

#include <algorithm>

#include "Infra/Log.h"
#include "RecordingFile.h"

namespace Mirox {
namespace StreamHost {

namespace {

// Names tried for one segment before the recorder gives up.
const int kMaxNameTries = 100;

const char* extensionOf(CMediaRecorder::Container container)
{
	return container == CMediaRecorder::Container::mp4 ? "mp4" : "mkv";
}

bool isVideo(int type)
{
	return type == 'I' || type == 'P' || type == 'B';
}

} // namespace

CChannelRecorder::CChannelRecorder(const Options& options, Component::TComPtr<Stream::IRealStreamHelper> helper)
    : m_options(options), m_helper(std::move(helper))
{
	m_receiver.reset(new CAsyncFrameReceiver(
	    "rec" + std::to_string(options.channel), [this](const Stream::CMediaFrame& frame) { consume(frame); },
	    options.limits));
}

CChannelRecorder::~CChannelRecorder()
{
	stop();
}

void CChannelRecorder::start(int preSeconds)
{
	m_receiver->post([this, preSeconds] { beginRecording(preSeconds); });
}

void CChannelRecorder::pause()
{
	m_receiver->post([this] {
		m_active = false;
		m_failedWhileRecording = false;
		endFile();
		Infra::CPlainGuard lock(m_mutex);
		m_recording = false;
	});
}

void CChannelRecorder::stop()
{
	m_receiver->stop(true);
	// The receiver's thread has ended: its state is ours now.
	m_active = false;
	endFile();
	Infra::CPlainGuard lock(m_mutex);
	m_recording = false;
}

void CChannelRecorder::beginRecording(int preSeconds)
{
	{
		Infra::CPlainGuard lock(m_mutex);
		if (!m_error.empty())
			return;
		m_recording = true;
	}
	m_active = true;
	m_preRecordEnd.reset();
	m_preRecordEndUtcMs = INT64_MIN;
	if (preSeconds <= 0 || !m_helper)
		return;
	long long seq = 0;
	m_helper->getPreFrameSn(preSeconds, seq);
	std::vector<Stream::CMediaFrame> pre;
	uint64_t lost = 0;
	for (;;) {
		long long missed = 0;
		Stream::CMediaFrame frame;
		if (!m_helper->getFrame(seq, missed, frame) || !frame.valid())
			break;
		lost += static_cast<uint64_t>(missed > 0 ? missed : 0);
		pre.push_back(frame);
	}
	{
		Infra::CPlainGuard lock(m_mutex);
		m_queueLost += lost;
	}
	// The helper queues a frame before it delivers it, so the live stream
	// goes on after the last frame this receiver was given with what the
	// pre-record holds beyond it (and, before those, frames older than the
	// pre-record). A frame is known again by its header, which the queue's
	// copy shares; times cannot tell, as B pictures go back in time.
	size_t delivered = 0;
	for (size_t i = pre.size(); i > 0; --i) {
		if (pre[i - 1].getExtraData() == m_lastDelivered.getExtraData()) {
			delivered = i;
			break;
		}
	}
	if (delivered < pre.size()) {
		m_preRecordEnd = pre.back();
		for (size_t i = delivered; i < pre.size(); ++i)
			m_preRecordEndUtcMs = std::max(m_preRecordEndUtcMs, frameUtcMs(pre[i]));
	}
	size_t first = 0;
	while (first < pre.size() && pre[first].getType() != 'I')
		++first;
	for (size_t i = first; i < pre.size() && m_active; ++i)
		writeFrame(pre[i]);
}

void CChannelRecorder::consume(const Stream::CMediaFrame& frame)
{
	m_lastDelivered = frame;
	if (!m_active) {
		// Recording was asked for, but a write error ended it.
		if (m_failedWhileRecording && isVideo(frame.getType())) {
			Infra::CPlainGuard lock(m_mutex);
			++m_framesUnwritten;
		}
		return;
	}
	if (m_preRecordEnd.valid()) {
		// Up to the newest frame of the pre-record, the live stream repeats
		// it. Should our queue have dropped that very frame, the first frame
		// later than all of the pre-record ends the wait.
		const bool last = frame.getExtraData() == m_preRecordEnd.getExtraData();
		if (last || frameUtcMs(frame) <= m_preRecordEndUtcMs) {
			if (last)
				m_preRecordEnd.reset();
			return;
		}
		m_preRecordEnd.reset();
	}
	writeFrame(frame);
}

void CChannelRecorder::writeFrame(const Stream::CMediaFrame& frame)
{
	const int type = frame.getType();
	if (!isVideo(type))
		return;
	const int64_t utcMs = frameUtcMs(frame);
	if (m_file && type == 'I' && m_options.segmentSeconds > 0 && m_file->started() &&
	    utcMs - m_file->firstUtcMs() >= static_cast<int64_t>(m_options.segmentSeconds) * 1000)
		endFile();
	if (!m_active)
		return;
	if (!m_file) {
		if (type != 'I')
			return;
		m_file = createFile(utcMs);
		if (!m_file)
			return;
		Infra::CPlainGuard lock(m_mutex);
		m_currentFile = m_file->path();
	}
	const uint64_t before = m_file->framesWritten();
	if (!m_file->write(frame)) {
		// endFile() counts the frames of the cut picture group; this one
		// is lost too.
		endFile();
		Infra::CPlainGuard lock(m_mutex);
		++m_framesUnwritten;
		return;
	}
	if (m_file->framesWritten() == before)
		return;
	Infra::CPlainGuard lock(m_mutex);
	++m_framesRecorded;
}

std::unique_ptr<CMediaRecorder> CChannelRecorder::createFile(int64_t utcMs)
{
	CMediaRecorder::Options options;
	options.container = m_options.container;
	options.fragmented = true;
	options.title = "streamhost channel " + std::to_string(m_options.channel);
	options.createNew = m_options.fixedPath.empty() || !m_options.overwrite;
	// A segment's name may also be taken by another writer before its file
	// gets the name; a path the operator gave is never changed.
	options.nameTries = m_options.fixedPath.empty() ? kMaxNameTries : 1;
	const std::string extension = extensionOf(m_options.container);
	const std::string first = m_options.fixedPath.empty()
	                              ? recordingFileName(m_options.directory, m_options.channel, utcMs, extension)
	                              : m_options.fixedPath;
	for (int attempt = 1; attempt <= kMaxNameTries; ++attempt) {
		// A segment whose name is taken (a second recording of the same
		// millisecond, or a file left from before) gets a number.
		options.path = numberedPath(first, attempt);
		std::unique_ptr<CMediaRecorder> file(new CMediaRecorder(options));
		if (file->prepare())
			return file;
		if (!file->alreadyExists() || !m_options.fixedPath.empty() || attempt == kMaxNameTries) {
			Infra::CPlainGuard lock(m_mutex);
			failLocked(file->error(), 1);
			return nullptr;
		}
	}
	return nullptr;
}

void CChannelRecorder::failLocked(const std::string& problem, uint64_t unwritten)
{
	Infra::logError("Tools/ChannelRecorder:%d: channel %d: %s\n", __LINE__, m_options.channel, problem.c_str());
	m_active = false;
	m_failedWhileRecording = m_recording;
	m_recording = false;
	if (m_error.empty())
		m_error = problem;
	m_framesUnwritten += unwritten;
}

void CChannelRecorder::endFile()
{
	if (!m_file)
		return;
	const bool complete = m_file->finish();
	RecordingInfo info;
	info.path = m_file->path();
	info.channel = m_options.channel;
	info.startUtcMs = m_file->firstUtcMs();
	info.endUtcMs = m_file->endUtcMs();
	info.frames = m_file->framesOnDisk();
	const std::string problem = complete ? std::string() : m_file->error();
	// Frames written into the muxer whose picture group never reached the disk.
	const uint64_t cut = m_file->framesWritten() - info.frames;
	m_file.reset();
	Infra::CPlainGuard lock(m_mutex);
	m_currentFile.clear();
	if (info.frames > 0)
		m_recordings.push_back(info);
	if (!problem.empty()) {
		m_framesRecorded -= std::min(m_framesRecorded, cut);
		failLocked(problem, cut);
	}
}

bool CChannelRecorder::recording() const
{
	Infra::CPlainGuard lock(m_mutex);
	return m_recording;
}

std::vector<RecordingInfo> CChannelRecorder::recordings() const
{
	Infra::CPlainGuard lock(m_mutex);
	return m_recordings;
}

std::string CChannelRecorder::currentFile() const
{
	Infra::CPlainGuard lock(m_mutex);
	return m_currentFile;
}

uint64_t CChannelRecorder::framesRecorded() const
{
	Infra::CPlainGuard lock(m_mutex);
	return m_framesRecorded;
}

uint64_t CChannelRecorder::framesLost() const
{
	const uint64_t dropped = m_receiver->dropped();
	Infra::CPlainGuard lock(m_mutex);
	return m_queueLost + dropped;
}

uint64_t CChannelRecorder::framesUnwritten() const
{
	Infra::CPlainGuard lock(m_mutex);
	return m_framesUnwritten;
}

std::string CChannelRecorder::error() const
{
	Infra::CPlainGuard lock(m_mutex);
	return m_error;
}

} // namespace StreamHost
} // namespace Mirox
