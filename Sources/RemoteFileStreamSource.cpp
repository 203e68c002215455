/*
 * Adapts the stream source interface to a CRtspReceiver in playback mode. Nearly every operation
 * is handed straight on; what is added here is the conversion of seconds to milliseconds, the
 * three origins of a seek, and the handling of the configuration. The receiver does its own
 * locking, so no lock is taken here.
 */
#include "RemoteFileStreamSource.h"

#include "Infra/Log.h"
#include "NetworkSettings.h"
#include "StreamParameters.h"

namespace Mirox {
namespace Sources {

CRemoteFileStreamSource* CRemoteFileStreamSource::create(const std::string& url)
{
	CRtspReceiver::Options options;
	options.url = url;
	options.transport = CRtspSession::transportTcp;
	options.playback = true;
	const NetworkSettings settings = networkSettings();
	options.stallTimeoutMs = settings.stallTimeoutMs;
	options.connectTimeoutMs = settings.connectTimeoutMs;
	options.senderClockBoundMs = static_cast<int64_t>(settings.senderClockBoundMs);
	return new CRemoteFileStreamSource(CRtspReceiver::create(options));
}

CRemoteFileStreamSource::CRemoteFileStreamSource(std::shared_ptr<CRtspReceiver> receiver)
	: m_receiver(std::move(receiver))
{
}

CRemoteFileStreamSource::~CRemoteFileStreamSource()
{
	// The delivery thread holds its own reference to the receiver, so dropping m_receiver alone
	// would leave the stream running and proc being called.
	m_receiver->shutdown();
}

void CRemoteFileStreamSource::destroy()
{
	delete this;
}

Infra::CVersion CRemoteFileStreamSource::getVersion()
{
	return Infra::CVersion("Rtsp.MediaFileStream", 1, 0, 0, "", __DATE__);
}

bool CRemoteFileStreamSource::start(Infra::TFunction1<void, const Stream::CMediaFrame&> proc)
{
	return m_receiver->start(proc);
}

bool CRemoteFileStreamSource::stop(Infra::TFunction1<void, const Stream::CMediaFrame&> proc)
{
	return m_receiver->stop(proc);
}

bool CRemoteFileStreamSource::pause()
{
	return m_receiver->pause();
}

bool CRemoteFileStreamSource::resume()
{
	return m_receiver->resume();
}

bool CRemoteFileStreamSource::setSpeed(float speed)
{
	return m_receiver->setSpeed(speed);
}

bool CRemoteFileStreamSource::seek(int offset, Infra::CFile::SeekPosition position)
{
	// Widened before multiplying: 2,200,000 seconds in milliseconds no longer fits 32 bits. A
	// target before the start is raised to 0 by the receiver.
	const int64_t offsetMs = static_cast<int64_t>(offset) * 1000;
	switch (position) {
	case Infra::CFile::begin:
		return m_receiver->seekToPosition(offsetMs);
	case Infra::CFile::current:
		return m_receiver->seekToPosition(m_receiver->positionMs() + offsetMs);
	case Infra::CFile::end: {
		// A negative length means it is not known, and the seek fails. With 60000 ms, an offset of
		// -10 goes to 50000 ms.
		const int64_t durationMs = m_receiver->durationMs();
		return durationMs >= 0 && m_receiver->seekToPosition(durationMs + offsetMs);
	}
	default:
		return false;
	}
}

bool CRemoteFileStreamSource::seekByTime(const Infra::CTime& time)
{
	const uint64_t seconds = time.makeTime();
	// Beyond any calendar time a recording can have; also keeps the product in range.
	if (seconds > static_cast<uint64_t>(INT32_MAX) * 4)
		return false;
	return m_receiver->seekToUtc(static_cast<int64_t>(seconds) * 1000);
}

bool CRemoteFileStreamSource::stepFrame(int count, bool longStep)
{
	return false;
}

bool CRemoteFileStreamSource::getTime(Infra::CTime& time)
{
	const int64_t utcMs = m_receiver->timeUtcMs();
	// Cast to unsigned, a negative time would become a huge one, so it reads 0. Milliseconds are
	// cut off: 1999 gives 1.
	time = Infra::CTime(static_cast<uint64_t>(utcMs > 0 ? utcMs / 1000 : 0));
	return true;
}

bool CRemoteFileStreamSource::getSpeed(float& speed)
{
	speed = m_receiver->speed();
	return true;
}

bool CRemoteFileStreamSource::getError(int& error)
{
	error = m_receiver->error();
	return true;
}

bool CRemoteFileStreamSource::config(const Json::Value& parameters)
{
	StreamParameters parsed;
	if (!parseStreamParameters(parameters, parsed))
		return false;
	// The receiver reads the transport when it connects, so a running connection keeps the one it
	// has.
	if (parsed.hasTransport)
		m_receiver->setTransport(parsed.transport);
	// The exchange lets one of several concurrent calls log the line.
	if (parsed.encrypted && !m_encryptionLogged.exchange(true))
		Infra::logWarn("Sources/RemoteFileStreamSource:%d: EncryptParameters: stream decryption is not supported; "
		               "frames are delivered as received\n",
		               __LINE__);
	return true;
}

} // namespace Sources
} // namespace Mirox
