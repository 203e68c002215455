#include "FileStreamSource.h"

#include <cmath>

#include "Infra/Clock.h"
#include "Infra/Log.h"
#include "Infra/Time.h"

namespace Mirox {
namespace Sources {

namespace {

// A video frame without any timestamp is taken to follow its predecessor
// after one frame of 25 frames a second.
const int64_t kDefaultFrameMs = 40;

/// Holds the reader, cutting a read of the delivery thread short while it
/// waits for it.
class MIROX_SCOPED_CAPABILITY CReaderLock
{
public:
	CReaderLock(Infra::CPlainMutex& mutex, std::atomic<int>& aborts) MIROX_ACQUIRE(mutex) : m_mutex(mutex)
	{
		++aborts;
		m_mutex.lock();
		--aborts;
	}
	~CReaderLock() MIROX_RELEASE() { m_mutex.unlock(); }
	CReaderLock(const CReaderLock&) = delete;
	CReaderLock& operator=(const CReaderLock&) = delete;

private:
	Infra::CPlainMutex& m_mutex;
};

} // namespace

CFileStreamSource* CFileStreamSource::create(const std::string& path)
{
	std::unique_ptr<CMediaFileReader> reader = CMediaFileReader::open(path);
	if (!reader)
		return nullptr;
	return new CFileStreamSource(std::move(reader));
}

CFileStreamSource::CFileStreamSource(std::unique_ptr<CMediaFileReader> reader)
    : m_startUtcMs(reader->startUtcMs()), m_durationMs(reader->durationMs()), m_reader(std::move(reader)),
      m_delivery("FileStreamSrc", Infra::TFunction0<void>(&CFileStreamSource::deliveryLoop, this),
                 Infra::TFunction0<void>(&CFileStreamSource::wake, this))
{
	// Only the delivery thread's reads give up; a seek's own reads go on.
	m_reader->setInterrupt([this] { return m_delivery.onThread() && m_readAborts.load() > 0; });
	Infra::CPlainGuard guard(m_mutex);
	m_timeUtcMs = m_startUtcMs;
}

CFileStreamSource::~CFileStreamSource()
{
	// Released from inside proc, the delivery thread ends on its own as soon
	// as proc returns, without touching the object (see CDeliveryThread).
	if (!m_delivery.onThread())
		stopDelivery();
}

void CFileStreamSource::destroy()
{
	delete this;
}

Infra::CVersion CFileStreamSource::getVersion()
{
	return Infra::CVersion("Local.MediaFileStream", 1, 0, 0, "", __DATE__);
}

void CFileStreamSource::stopDelivery()
{
	// The delivery thread's read gives up, so that the join does not wait for the disk.
	++m_readAborts;
	m_delivery.stop();
	--m_readAborts;
}

void CFileStreamSource::wake()
{
	Infra::CPlainGuard guard(m_mutex);
	wakeLocked();
}

bool CFileStreamSource::start(Infra::TFunction1<void, const Stream::CMediaFrame&> proc)
{
	if (proc.empty())
		return false;
	CDeliveryThread::CControl control(m_delivery);
	{
		Infra::CPlainGuard guard(m_mutex);
		if (!m_proc.empty()) {
			if (proc != m_proc)
				Infra::logError("Sources/FileStreamSource:%d: already started for another receiver\n", __LINE__);
			return proc == m_proc;
		}
		m_proc = proc;
		m_pacer.restart();
		// A file that broke is read again: it may have grown, or the error passed.
		if (m_error != 0) {
			m_error = 0;
			m_atEnd = false;
		}
	}
	return m_delivery.start();
}

bool CFileStreamSource::stop(Infra::TFunction1<void, const Stream::CMediaFrame&> proc)
{
	CDeliveryThread::CControl control(m_delivery);
	bool wasStarted = false;
	{
		Infra::CPlainGuard guard(m_mutex);
		if (!m_proc.empty() && proc != m_proc)
			return false;
		wasStarted = !m_proc.empty();
		m_proc = Infra::TFunction1<void, const Stream::CMediaFrame&>();
	}
	if (m_delivery.onThread())
		m_delivery.stop();
	else
		stopDelivery();
	return wasStarted;
}

bool CFileStreamSource::pause()
{
	Infra::CPlainGuard guard(m_mutex);
	m_paused = true;
	wakeLocked();
	return true;
}

bool CFileStreamSource::resume()
{
	Infra::CPlainGuard guard(m_mutex);
	if (m_paused) {
		m_paused = false;
		m_pacer.restart();
		wakeLocked();
	}
	return true;
}

bool CFileStreamSource::setSpeed(float speed)
{
	if (!std::isfinite(speed))
		return false;
	Infra::CPlainGuard guard(m_mutex);
	bool wasForward = forwardLocked();
	m_speed = speed;
	if (wasForward != forwardLocked())
		changeDirectionLocked();
	m_pacer.restart();
	wakeLocked();
	return true;
}

bool CFileStreamSource::getSpeed(float& speed)
{
	Infra::CPlainGuard guard(m_mutex);
	speed = m_speed;
	return true;
}

void CFileStreamSource::changeDirectionLocked()
{
	++m_directionGeneration;
	// A keyframe a seek landed on is still the next frame; frames read ahead
	// in the old direction are not, and forward play finds its place again.
	if (m_landed && !m_ready.empty()) {
		Pending landing = m_ready.front();
		m_ready.clear();
		m_ready.push_back(landing);
	} else {
		m_ready.clear();
		m_repositionForward = true;
	}
	m_atEnd = false;
	m_pacer.forgetLast();
}

bool CFileStreamSource::seek(int offset, Infra::CFile::SeekPosition position)
{
	CReaderLock reader(m_readerMutex, m_readAborts);
	int64_t baseMs = 0;
	switch (position) {
	case Infra::CFile::begin:
		break;
	case Infra::CFile::current: {
		Infra::CPlainGuard guard(m_mutex);
		baseMs = m_timeUtcMs - m_startUtcMs;
		break;
	}
	case Infra::CFile::end:
		if (m_durationMs < 0)
			return false;
		baseMs = m_durationMs;
		break;
	default:
		return false;
	}
	return landReaderLocked(baseMs + static_cast<int64_t>(offset) * 1000);
}

bool CFileStreamSource::seekByTime(const Infra::CTime& time)
{
	CReaderLock reader(m_readerMutex, m_readAborts);
	return landReaderLocked(static_cast<int64_t>(time.makeTime()) * 1000 - m_startUtcMs);
}

bool CFileStreamSource::landReaderLocked(int64_t targetMs)
{
	if (targetMs < 0)
		targetMs = 0;
	int64_t keyMs = 0;
	Fetch fetch;
	bool landed = m_reader->seekToKey(targetMs, keyMs);
	if (landed) {
		AvPacketPtr packet;
		landed = m_reader->read(packet) == CMediaFileReader::readPacket;
		if (landed)
			appendReaderLocked(*packet, fetch);
		landed = landed && !fetch.frames.empty();
	}

	Infra::CPlainGuard guard(m_mutex);
	m_ready.clear();
	m_atEnd = false;
	m_pacer.forgetLast();
	m_pacer.restart();
	wakeLocked();
	if (!landed) {
		Infra::logError("Sources/FileStreamSource:%d: cannot seek to %lld ms\n", __LINE__,
		                static_cast<long long>(targetMs));
		// Where the file stands now is unknown: find the place again.
		m_landed = false;
		m_repositionForward = true;
		return false;
	}
	const Pending& landing = fetch.frames.front();
	m_landed = true;
	m_repositionForward = false;
	m_hasPosition = true;
	m_position = landing.position;
	m_timeUtcMs = landing.utcMs;
	m_lastFetchMs = fetch.lastMs;
	for (Pending& pending : fetch.frames)
		m_ready.push_back(std::move(pending));
	return true;
}

bool CFileStreamSource::stepFrame(int count, bool longStep)
{
	if (count <= 0)
		return false;
	Infra::CPlainGuard guard(m_mutex);
	if (!m_paused || m_proc.empty())
		return false;
	m_stepCount += count;
	m_stepLong = longStep;
	wakeLocked();
	return true;
}

bool CFileStreamSource::getTime(Infra::CTime& time)
{
	Infra::CPlainGuard guard(m_mutex);
	time = Infra::CTime(static_cast<uint64_t>(m_timeUtcMs > 0 ? m_timeUtcMs / 1000 : 0));
	return true;
}

bool CFileStreamSource::getError(int& error)
{
	Infra::CPlainGuard guard(m_mutex);
	error = m_error;
	return true;
}

bool CFileStreamSource::config(const Json::Value& parameters)
{
	// A local file needs no parameters.
	return true;
}

void CFileStreamSource::wakeLocked()
{
	++m_generation;
	m_wake.wakeAll();
}

void CFileStreamSource::waitLocked(Infra::CPlainLock& lock, uint64_t deadlineMs)
{
	uint64_t generation = m_generation;
	Infra::waitUntilMilliSecond(lock.native(), m_wake, deadlineMs, [this, generation]() MIROX_REQUIRES(m_mutex) {
		return m_generation != generation || !runningLocked();
	});
}

void CFileStreamSource::deliveryLoop()
{
	// Not alive: the object is gone (see deliverFrontLocked), and the lock
	// was given up for good, so its end leaves the gone mutex alone.
	Infra::CPlainLock lock(m_mutex);
	bool alive = true;
	while (alive && runningLocked()) {
		if (m_stepCount > 0) {
			alive = runStepsLocked(lock);
			continue;
		}
		if (m_paused || (m_atEnd && m_ready.empty())) {
			waitLocked(lock, UINT64_MAX);
			continue;
		}
		if (m_ready.empty()) {
			fetchLocked(lock);
			continue;
		}
		uint64_t due = dueTimeLocked(m_ready.front());
		if (Infra::CTime::getCurrentMilliSecond() < due) {
			waitLocked(lock, due);
			continue;
		}
		alive = deliverFrontLocked(lock);
	}
}

bool CFileStreamSource::deliverFrontLocked(Infra::CPlainLock& lock)
{
	if (m_ready.empty() || m_proc.empty())
		return true;
	const Infra::TFunction1<void, const Stream::CMediaFrame&> proc = m_proc;
	// The frame leaves the queue and moves the position only when it is delivered.
	if (!m_delivery.claim(proc))
		return true;
	Pending next = std::move(m_ready.front());
	m_ready.pop_front();
	if (next.reference) {
		m_hasPosition = true;
		m_position = next.position;
		m_timeUtcMs = next.utcMs;
		m_landed = false;
	}
	if (!next.immediate)
		m_pacer.delivered(pacingMsLocked(next));
	return m_delivery.callClaimed(lock, m_mutex, proc, next.frame) != CDeliveryThread::gone;
}

int64_t CFileStreamSource::pacingMsLocked(const Pending& pending) const
{
	// Backward, presentation times fall: negated, they grow as the pacer
	// wants them to.
	return forwardLocked() ? pending.decodingMs : -pending.presentationMs;
}

uint64_t CFileStreamSource::dueTimeLocked(const Pending& next)
{
	if (next.immediate)
		return 0;
	double rate = std::fabs(m_speed);
	if (rate <= 0)
		rate = 1.0;
	return m_pacer.dueMs(Infra::CTime::getCurrentMilliSecond(), pacingMsLocked(next), rate);
}

void CFileStreamSource::fetchLocked(Infra::CPlainLock& lock)
{
	// The reader first (lock order), then the state to read from: a seek
	// may have landed meanwhile.
	Infra::CPlainUnlock unlocked(lock, m_mutex);
	Infra::CPlainGuard readerLock(m_readerMutex);
	Infra::CPlainLock relocked(m_mutex);
	if (!m_ready.empty() || m_atEnd || !runningLocked())
		return;
	Fetch& fetch = m_fetch;
	fetch.reset();
	fetch.forward = forwardLocked();
	fetch.reposition = m_repositionForward;
	fetch.hasPosition = m_hasPosition;
	fetch.position = m_position;
	fetch.lastMs = m_lastFetchMs;
	uint64_t direction = m_directionGeneration;
	if (fetch.forward)
		m_repositionForward = false;
	{
		Infra::CPlainUnlock reading(relocked, m_mutex);
		if (fetch.forward)
			readForwardReaderLocked(fetch);
		else
			readBackwardReaderLocked(fetch);
	}
	if (direction != m_directionGeneration) {
		// Turned meanwhile: these frames belong to the other direction.
		m_repositionForward = true;
		return;
	}
	applyLocked(fetch);
}

void CFileStreamSource::applyLocked(Fetch& fetch)
{
	if (fetch.interrupted) {
		// Cut short by a seek or a stop: the file's place is unknown.
		m_repositionForward = true;
		return;
	}
	m_lastFetchMs = fetch.lastMs;
	for (Pending& pending : fetch.frames)
		m_ready.push_back(std::move(pending));
	if (!fetch.forward)
		m_repositionForward = true;
	if (fetch.broken) {
		m_error = fetch.error != 0 ? fetch.error : AVERROR_INVALIDDATA;
		Pending broken;
		broken.immediate = true;
		m_ready.push_back(broken);
	}
	if (fetch.atEnd || fetch.broken)
		m_atEnd = true;
}

void CFileStreamSource::readForwardReaderLocked(Fetch& fetch)
{
	if (fetch.reposition) {
		repositionReaderLocked(fetch);
		if (!fetch.frames.empty() || fetch.interrupted)
			return;
	}
	// One packet at a time: a frame read is delivered before the next read,
	// which may take long (a slow disk, a stretch of garbage), starts.
	AvPacketPtr& packet = m_packet;
	switch (m_reader->read(packet)) {
	case CMediaFileReader::readPacket:
		appendReaderLocked(*packet, fetch);
		// The frames hold copies: the file's buffer goes back now.
		av_packet_unref(packet.get());
		break;
	case CMediaFileReader::readEnd:
		fetch.atEnd = true;
		break;
	case CMediaFileReader::readBroken:
		fetch.broken = true;
		fetch.error = m_reader->lastError();
		break;
	case CMediaFileReader::readInterrupted:
		fetch.interrupted = true;
		break;
	}
}

void CFileStreamSource::repositionReaderLocked(Fetch& fetch)
{
	if (!fetch.hasPosition) {
		m_reader->rewind();
		return;
	}
	int64_t keyMs = 0;
	if (!m_reader->seekToKey(m_reader->referenceMs(fetch.position), keyMs)) {
		fetch.interrupted = m_reader->interrupted();
		return;
	}
	// Up to the frame at the position everything was delivered already.
	AvPacketPtr packet;
	CMediaFileReader::ReadResult result;
	while ((result = m_reader->read(packet)) == CMediaFileReader::readPacket) {
		if (!m_reader->isReference(*packet))
			continue;
		if (packet->pts == fetch.position)
			return;
		int64_t decoding = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
		if (decoding != AV_NOPTS_VALUE && decoding > fetch.position) {
			appendReaderLocked(*packet, fetch);
			return;
		}
	}
	fetch.interrupted = result == CMediaFileReader::readInterrupted;
}

void CFileStreamSource::readBackwardReaderLocked(Fetch& fetch)
{
	AvPacketPtr key;
	int64_t limit = fetch.hasPosition ? fetch.position : INT64_MAX;
	if (!m_reader->findKeyBefore(limit, key)) {
		fetch.interrupted = m_reader->interrupted();
		int error = m_reader->lastError();
		if (!fetch.interrupted && error != 0 && error != AVERROR_EOF) {
			fetch.broken = true;
			fetch.error = error;
		} else {
			fetch.atEnd = !fetch.interrupted;
		}
		return;
	}
	appendReaderLocked(*key, fetch);
	if (fetch.frames.empty())
		fetch.atEnd = true;
}

void CFileStreamSource::appendReaderLocked(const AVPacket& packet, Fetch& fetch)
{
	m_reader->convert(packet, m_converted);
	int64_t fallbackMs = fetch.lastMs + (m_reader->isVideo(packet) ? kDefaultFrameMs : 0);
	Pending pending;
	pending.reference = m_reader->isReference(packet);
	pending.key = CMediaFileReader::isKey(packet);
	pending.presentationMs = m_reader->presentationMs(packet, fallbackMs);
	pending.decodingMs = m_reader->decodingMs(packet, fallbackMs);
	pending.position = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
	pending.utcMs = m_reader->toUtcMs(pending.presentationMs);
	fetch.lastMs = pending.decodingMs;
	for (Stream::CMediaFrame& frame : m_converted) {
		// When the frame must leave, for a receiver that paces by decoding order.
		if (pending.decodingMs >= 0 && pending.decodingMs <= pending.presentationMs)
			frame.setPts(static_cast<unsigned long long>(pending.decodingMs), Stream::CMediaFrame::ptsDecode);
		pending.frame = frame;
		fetch.frames.push_back(pending);
	}
	m_converted.clear();
}

bool CFileStreamSource::runStepsLocked(Infra::CPlainLock& lock)
{
	int remaining = m_stepCount;
	bool longStep = m_stepLong;
	m_stepCount = 0;
	while (remaining > 0 && runningLocked()) {
		if (m_ready.empty()) {
			if (m_atEnd)
				break;
			fetchLocked(lock);
			continue;
		}
		const Pending& next = m_ready.front();
		bool wanted = next.immediate || !forwardLocked() || next.reference;
		if (wanted && longStep && !next.immediate && !next.key)
			wanted = false;
		if (!wanted) {
			m_ready.pop_front();
			continue;
		}
		bool broken = next.immediate;
		if (!deliverFrontLocked(lock))
			return false;
		--remaining;
		if (broken)
			break;
	}
	m_pacer.restart();
	return true;
}

} // namespace Sources
} // namespace Mirox
