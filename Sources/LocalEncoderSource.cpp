#include "LocalEncoderSource.h"

#include <algorithm>
#include <memory>

#include "Infra/Clock.h"
#include "Infra/Log.h"
#include "Infra/Time.h"
#include "LocalStreamEncoder.h"

namespace Mirox {
namespace Sources {

namespace {

// When the encoder falls further behind its frame times than this (a slow
// machine, a slow receiver), it skips the frames it missed.
const uint64_t kMaxLagMs = 1000;

const CLocalEncoderSource::Profile kProfiles[6] = {
	{1280, 720, 40, 2000000}, // main
	{640, 360, 40, 768000},   // extra 1
	{480, 270, 40, 512000},   // extra 2
	{320, 180, 40, 256000},   // extra 3
	{1280, 720, 1000, 0},     // snapshot
	{0, 0, 40, 0},            // talkback
};

} // namespace

CLocalEncoderSource::Profile CLocalEncoderSource::profileOf(Stream::StreamType type)
{
	int index = static_cast<int>(type);
	return index >= 0 && index < 6 ? kProfiles[index] : kProfiles[0];
}

CLocalEncoderSource* CLocalEncoderSource::create(const LocalEncoderKey& key)
{
	int type = static_cast<int>(key.type);
	if (key.channel < 0 || type < Stream::streamTypeMain || type > Stream::streamTypeTalkback) {
		Infra::logError("Sources/LocalEncoderSource:%d: no local stream for channel %d, stream type %d\n", __LINE__,
		                key.channel, type);
		return nullptr;
	}
	return new CLocalEncoderSource(key);
}

CLocalEncoderSource::CLocalEncoderSource(const LocalEncoderKey& key)
	: m_key(key), m_delivery("LocalEncoder", Infra::TFunction0<void>(&CLocalEncoderSource::encodeLoop, this),
	                         Infra::TFunction0<void>(&CLocalEncoderSource::wake, this))
{
}

CLocalEncoderSource::~CLocalEncoderSource()
{
	// Released from inside a procedure, the thread ends on its own when the
	// procedure returns, without touching the object (see CDeliveryThread).
	if (!m_delivery.onThread())
		m_delivery.stop();
}

void CLocalEncoderSource::destroy()
{
	delete this;
}

Infra::CVersion CLocalEncoderSource::getVersion()
{
	return Infra::CVersion("Local.MediaRealStream", 1, 0, 0, "", __DATE__);
}

void CLocalEncoderSource::wake()
{
	Infra::CPlainGuard guard(m_mutex);
	m_wake.notify_all();
}

bool CLocalEncoderSource::start(Infra::TFunction1<void, const Stream::CMediaFrame&> proc)
{
	if (proc.empty())
		return false;
	CDeliveryThread::CControl control(m_delivery);
	{
		Infra::CPlainGuard guard(m_mutex);
		if (std::find(m_procs.begin(), m_procs.end(), proc) != m_procs.end())
			return true;
		m_procs.push_back(proc);
		if (m_procs.size() > 1)
			return true;
	}
	return m_delivery.start();
}

bool CLocalEncoderSource::stop(Infra::TFunction1<void, const Stream::CMediaFrame&> proc)
{
	CDeliveryThread::CControl control(m_delivery);
	bool last = false;
	{
		Infra::CPlainGuard guard(m_mutex);
		auto found = std::find(m_procs.begin(), m_procs.end(), proc);
		if (found == m_procs.end())
			return false;
		m_procs.erase(found);
		last = m_procs.empty();
	}
	if (last)
		m_delivery.stop();
	else
		m_delivery.waitForCallsOf(proc);
	return true;
}

size_t CLocalEncoderSource::procCountForTesting()
{
	Infra::CPlainGuard guard(m_mutex);
	return m_procs.size();
}

bool CLocalEncoderSource::pause()
{
	return false;
}

bool CLocalEncoderSource::resume()
{
	return false;
}

bool CLocalEncoderSource::setSpeed(float speed)
{
	return false;
}

bool CLocalEncoderSource::seek(int offset, Infra::CFile::SeekPosition position)
{
	return false;
}

bool CLocalEncoderSource::seekByTime(const Infra::CTime& time)
{
	return false;
}

bool CLocalEncoderSource::stepFrame(int count, bool longStep)
{
	return false;
}

bool CLocalEncoderSource::getTime(Infra::CTime& time)
{
	time = Infra::CTime::getCurrentTime();
	return true;
}

bool CLocalEncoderSource::getSpeed(float& speed)
{
	speed = 1.0f;
	return true;
}

bool CLocalEncoderSource::getError(int& error)
{
	Infra::CPlainGuard guard(m_mutex);
	error = m_error;
	return true;
}

bool CLocalEncoderSource::config(const Json::Value& parameters)
{
	// The local encoder takes no parameters.
	return true;
}

void CLocalEncoderSource::encodeLoop()
{
	uint64_t originMs = Infra::CTime::getCurrentMilliSecond();
	int64_t utcOriginMs = static_cast<int64_t>(Infra::CTime::getCurrentUtcMicroSecond() / 1000);
	std::unique_ptr<CLocalStreamEncoder> encoder = CLocalStreamEncoder::create(m_key, originMs, utcOriginMs);
	uint64_t periodMs = static_cast<uint64_t>(profileOf(m_key.type).periodMs);

	std::vector<Stream::CMediaFrame> frames;
	std::vector<Infra::TFunction1<void, const Stream::CMediaFrame&>> procs;
	{
		// When the object is destroyed inside a procedure, deliverLocked has
		// given the lock up already: the lock's end then leaves the gone
		// mutex alone.
		Infra::CPlainLock lock(m_mutex);
		int64_t index = 0;
		bool alive = true;
		if (!encoder) {
			// A stream that cannot start is a broken stream to its receivers.
			m_error = -1;
			Infra::logError("Sources/LocalEncoderSource:%d: channel %d stream %d: no encoder\n", __LINE__,
			                m_key.channel, static_cast<int>(m_key.type));
			alive = deliverLocked(lock, Stream::CMediaFrame(), procs);
		}
		while (alive && m_delivery.running()) {
			uint64_t now = Infra::CTime::getCurrentMilliSecond();
			uint64_t due = originMs + static_cast<uint64_t>(index) * periodMs;
			if (!encoder || now < due) {
				Infra::waitUntilMilliSecond(lock.native(), m_wake, encoder ? due : UINT64_MAX,
				                            [this]() MIROX_REQUIRES(m_mutex) { return !m_delivery.running(); });
				continue;
			}
			if (now > due + kMaxLagMs) {
				index = static_cast<int64_t>((now - originMs) / periodMs);
				due = originMs + static_cast<uint64_t>(index) * periodMs;
			}
			lock.unlock();
			frames.clear();
			bool made = encoder->produce(index, due, frames);
			lock.lock();
			if (!made)
				m_error = -1;
			for (const Stream::CMediaFrame& frame : frames) {
				alive = deliverLocked(lock, frame, procs);
				if (!alive)
					break;
			}
			++index;
		}
	}
	frames.clear();
	encoder.reset();
}

bool CLocalEncoderSource::deliverLocked(Infra::CPlainLock& lock, const Stream::CMediaFrame& frame,
                                        std::vector<Infra::TFunction1<void, const Stream::CMediaFrame&>>& procs)
{
	// A copy: procedures may start and stop others while they are called.
	procs = m_procs;
	for (const Infra::TFunction1<void, const Stream::CMediaFrame&>& proc : procs) {
		// Still started: a stop takes it off the list under the lock, before it waits for its calls.
		if (std::find(m_procs.begin(), m_procs.end(), proc) == m_procs.end())
			continue;
		const CDeliveryThread::Delivery delivery = m_delivery.deliver(lock, m_mutex, proc, frame);
		if (delivery == CDeliveryThread::gone)
			return false;
		if (delivery == CDeliveryThread::ended)
			return true;
	}
	return true;
}

} // namespace Sources
} // namespace Mirox
