#include "FileStreamSource.h"

#include <pthread.h>

#include <cmath>

#include "Infra/Clock.h"
#include "Infra/Log.h"
#include "Infra/Time.h"

namespace Mirox {
namespace Sources {

namespace {

// Which source and run the calling thread delivers for, if any.
struct DeliveryThread
{
	const void* source;
	uint64_t run;
	bool destroyed; // the source was destroyed inside proc
};
thread_local DeliveryThread t_delivery = {nullptr, 0, false};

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
    : m_startUtcMs(reader->startUtcMs()), m_durationMs(reader->durationMs()), m_reader(std::move(reader))
{
	// Only the delivery thread's reads give up; a seek's own reads go on.
	m_reader->setInterrupt([this] { return t_delivery.source == this && m_readAborts.load() > 0; });
	Infra::CPlainGuard guard(m_mutex);
	m_timeUtcMs = m_startUtcMs;
}

CFileStreamSource::~CFileStreamSource()
{
	Infra::CPlainLock lock(m_mutex);
	m_run = 0;
	wakeLocked();
	if (onDeliveryThread()) {
		// Released from inside proc: the thread ends on its own as soon as
		// proc returns, without touching the object.
		t_delivery.destroyed = true;
		m_thread.detach();
		return;
	}
	endRunLocked(lock);
}

void CFileStreamSource::destroy()
{
	delete this;
}

Infra::CVersion CFileStreamSource::getVersion()
{
	return Infra::CVersion("Local.MediaFileStream", 1, 0, 0, "", __DATE__);
}

bool CFileStreamSource::onDeliveryThread() const
{
	return t_delivery.source == this;
}

void CFileStreamSource::endRunLocked(Infra::CPlainLock& lock)
{
	m_run = 0;
	wakeLocked();
	if (onDeliveryThread())
		return;
	m_wake.wait(lock.native(), [this]() MIROX_REQUIRES(m_mutex) { return m_calls == 0; });
	// A start meanwhile, from inside proc or from another thread, began a run
	// that goes on with this thread or a new one: joining it would wait for
	// as long as that run lasts.
	if (m_run != 0)
		return;
	std::thread thread = std::move(m_thread);
	Infra::CPlainUnlock unlocked(lock, m_mutex);
	if (thread.joinable()) {
		++m_readAborts;
		thread.join();
		--m_readAborts;
	}
}

bool CFileStreamSource::start(Infra::TFunction1<void, const Stream::CMediaFrame&> proc)
{
	if (proc.empty())
		return false;
	Infra::CPlainLock lock(m_mutex);
	if (m_run != 0) {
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
	if (onDeliveryThread()) {
		// stop() and start() from inside proc: this thread simply goes on.
		m_run = t_delivery.run;
		return true;
	}
	m_run = ++m_lastRun;
	std::thread previous = std::move(m_thread);
	uint64_t run = m_run;
	m_thread = std::thread([this, run] { deliveryLoop(run); });
	lock.unlock();
	// An earlier run's thread ends by itself once it sees its run is over.
	if (previous.joinable())
		previous.join();
	return true;
}

bool CFileStreamSource::stop(Infra::TFunction1<void, const Stream::CMediaFrame&> proc)
{
	Infra::CPlainLock lock(m_mutex);
	if (m_run != 0 && proc != m_proc)
		return false;
	bool wasStarted = m_run != 0;
	endRunLocked(lock);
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
	if (!m_paused || m_run == 0)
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
	m_wake.notify_all();
}

void CFileStreamSource::waitLocked(Infra::CPlainLock& lock, uint64_t run, uint64_t deadlineMs)
{
	uint64_t generation = m_generation;
	Infra::waitUntilMilliSecond(lock.native(), m_wake, deadlineMs, [this, generation, run]() MIROX_REQUIRES(m_mutex) {
		return m_generation != generation || m_run != run;
	});
}

void CFileStreamSource::deliveryLoop(uint64_t run)
{
	pthread_setname_np(pthread_self(), "FileStreamSrc");
	t_delivery.source = this;
	t_delivery.run = run;
	t_delivery.destroyed = false;
	{
		// Not alive: the object is gone (see deliverFrontLocked), which gave
		// the lock up already, so the lock's end leaves the gone mutex alone.
		Infra::CPlainLock lock(m_mutex);
		bool alive = true;
		while (alive && runningLocked(t_delivery.run)) {
			if (m_calls > 0) {
				// A start came while a stop waited for a call of the previous
				// run's thread: this run begins once that call has returned, so
				// that calls of proc never overlap.
				m_wake.wait(lock.native(), [this]() MIROX_REQUIRES(m_mutex) {
					return m_calls == 0 || !runningLocked(t_delivery.run);
				});
				continue;
			}
			if (m_stepCount > 0) {
				alive = runStepsLocked(lock, t_delivery.run);
				continue;
			}
			if (m_paused || (m_atEnd && m_ready.empty())) {
				waitLocked(lock, t_delivery.run, UINT64_MAX);
				continue;
			}
			if (m_ready.empty()) {
				fetchLocked(lock);
				continue;
			}
			uint64_t due = dueTimeLocked(m_ready.front());
			if (Infra::CTime::getCurrentMilliSecond() < due) {
				waitLocked(lock, t_delivery.run, due);
				continue;
			}
			alive = deliverFrontLocked(lock, t_delivery.run);
		}
	}
	t_delivery.source = nullptr;
	Infra::clockThreadIdle();
}

bool CFileStreamSource::deliverFrontLocked(Infra::CPlainLock& lock, uint64_t run)
{
	if (!runningLocked(run) || m_ready.empty())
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
	Infra::TFunction1<void, const Stream::CMediaFrame&> proc = m_proc;
	++m_calls;
	{
		Infra::CPlainUnlock unlocked(lock, m_mutex);
		proc(next.frame);
		if (t_delivery.destroyed) {
			unlocked.abandon();
			return false;
		}
	}
	--m_calls;
	m_wake.notify_all();
	return true;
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
	if (!m_ready.empty() || m_atEnd || !runningLocked(t_delivery.run))
		return;
	Fetch fetch;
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
	AvPacketPtr packet;
	switch (m_reader->read(packet)) {
	case CMediaFileReader::readPacket:
		appendReaderLocked(*packet, fetch);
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
		pending.frame = frame;
		fetch.frames.push_back(pending);
	}
	m_converted.clear();
}

bool CFileStreamSource::runStepsLocked(Infra::CPlainLock& lock, uint64_t run)
{
	int remaining = m_stepCount;
	bool longStep = m_stepLong;
	m_stepCount = 0;
	while (remaining > 0 && runningLocked(run)) {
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
		if (!deliverFrontLocked(lock, run))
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
