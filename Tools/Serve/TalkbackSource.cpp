/*
 * Passes one channel's audio frames to the started procedures on the thread that calls deliver().
 * makeFrame() packs a payload and its session data into such a frame, while start() and stop()
 * edit the procedure list under m_mutex. deliver() works from a copy of that list and calls the
 * procedures with m_mutex free, so that a procedure may itself call start() or stop().
 * m_delivering names the thread at work, and stop() waits on it.
 */
#include "TalkbackSource.h"

#include <algorithm>
#include <cstring>

#include "Infra/Log.h"
#include "Infra/Time.h"

namespace Mirox {
namespace StreamHost {

CTalkbackSource* CTalkbackSource::create(const TalkbackKey& key)
{
	if (key.channel < 0) {
		Infra::logError("Tools/Serve/TalkbackSource:%d: no talkback for channel %d\n", __LINE__, key.channel);
		return nullptr;
	}
	return new CTalkbackSource(key);
}

Stream::CMediaFrame CTalkbackSource::makeFrame(int channel, const uint8_t* payload, size_t size, uint64_t sessionMs,
                                               uint64_t session, int payloadType, int64_t utcMs, int sequence)
{
	// A size beyond 32 bits is refused because the cast below would cut it, while the copy would
	// still use the full size.
	if (!payload || size == 0 || size > UINT32_MAX)
		return Stream::CMediaFrame();
	Stream::CMediaFrame frame(static_cast<unsigned int>(size));
	if (!frame.valid())
		return frame;
	std::memcpy(frame.getBuffer(), payload, size);
	frame.setType('A');
	frame.setStreamType(Stream::streamTypeTalkback);
	frame.setChannel(channel);
	frame.setSequence(sequence);
	frame.setPts(sessionMs, Stream::CMediaFrame::ptsPresentation);
	frame.setPts(session, Stream::CMediaFrame::ptsSlot2);
	frame.setPts(static_cast<unsigned long long>(payloadType), Stream::CMediaFrame::ptsSlot3);
	// Half a millisecond more lands the time on its own millisecond.
	frame.setUtc((static_cast<double>(utcMs) + 0.5) / 1000.0);
	return frame;
}

bool CTalkbackSource::started(const Infra::TFunction1<void, const Stream::CMediaFrame&>& proc)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return std::find(m_procs.begin(), m_procs.end(), proc) != m_procs.end();
}

bool CTalkbackSource::deliver(const Stream::CMediaFrame& frame)
{
	// Held through all the calls, so a procedure must not call deliver() on the same source.
	std::lock_guard<std::mutex> one(m_deliveries);
	std::vector<Infra::TFunction1<void, const Stream::CMediaFrame&>> procs;
	{
		// The copy and the mark share one lock: an earlier stop() has left the list already, a
		// later one sees the delivery and waits.
		std::lock_guard<std::mutex> lock(m_mutex);
		procs = m_procs;
		m_delivering = std::this_thread::get_id();
	}
	for (const auto& proc : procs) {
		// A procedure may stop another one meanwhile.
		if (started(proc))
			proc(frame);
	}
	{
		// Cleared under m_mutex, so that a stop() about to sleep cannot miss the change.
		std::lock_guard<std::mutex> lock(m_mutex);
		m_delivering = std::thread::id();
	}
	m_delivered.notify_all();
	// Tells whether a procedure was started when the copy was made, even if it was stopped before
	// its turn.
	return !procs.empty();
}

void CTalkbackSource::destroy()
{
	delete this;
}

Infra::CVersion CTalkbackSource::getVersion()
{
	return Infra::CVersion("Rtp.MediaRealStream", 1, 0, 0, "", __DATE__);
}

bool CTalkbackSource::start(Infra::TFunction1<void, const Stream::CMediaFrame&> proc)
{
	if (proc.empty())
		return false;
	std::lock_guard<std::mutex> lock(m_mutex);
	// A second start() of the same procedure succeeds but adds nothing, so one stop() removes it.
	if (std::find(m_procs.begin(), m_procs.end(), proc) == m_procs.end())
		m_procs.push_back(proc);
	return true;
}

bool CTalkbackSource::stop(Infra::TFunction1<void, const Stream::CMediaFrame&> proc)
{
	std::unique_lock<std::mutex> lock(m_mutex);
	auto found = std::find(m_procs.begin(), m_procs.end(), proc);
	if (found == m_procs.end())
		return false;
	m_procs.erase(found);
	// The frame being delivered on another thread may be inside proc.
	const std::thread::id self = std::this_thread::get_id();
	// Waiting frees m_mutex, which deliver() needs to finish. Without the test for self, a
	// procedure that calls stop() would wait for its own return.
	m_delivered.wait(lock, [&] { return m_delivering == std::thread::id() || m_delivering == self; });
	return true;
}

size_t CTalkbackSource::procCountForTesting()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_procs.size();
}

bool CTalkbackSource::pause()
{
	return false;
}

bool CTalkbackSource::resume()
{
	return false;
}

bool CTalkbackSource::setSpeed(float)
{
	return false;
}

bool CTalkbackSource::seek(int, Infra::CFile::SeekPosition)
{
	return false;
}

bool CTalkbackSource::seekByTime(const Infra::CTime&)
{
	return false;
}

bool CTalkbackSource::stepFrame(int, bool)
{
	return false;
}

bool CTalkbackSource::getTime(Infra::CTime& time)
{
	time = Infra::CTime::getCurrentTime();
	return true;
}

bool CTalkbackSource::getSpeed(float& speed)
{
	speed = 1.0f;
	return true;
}

bool CTalkbackSource::getError(int& error)
{
	error = 0;
	return true;
}

bool CTalkbackSource::config(const Json::Value&)
{
	return true;
}

} // namespace StreamHost
} // namespace Mirox
