/*
 * Adapts one CRtspReceiver to the stream source interface. create() copies the network settings in
 * force into the receiver's options; start, stop, the time and the error then go straight to the
 * receiver. config() may later hand the receiver another URL or transport, using the credentials
 * stored at creation. What a live stream cannot do is answered with false and touches no state.
 */
#include "NetworkStreamSource.h"

#include "Infra/Log.h"
#include "NetworkSettings.h"
#include "NetworkUrl.h"
#include "StreamParameters.h"

namespace Mirox {
namespace Sources {

CNetworkStreamSource* CNetworkStreamSource::create(const char* classID, const std::string& url, int transport,
                                                   int channel, Stream::StreamType type,
                                                   const Credentials& credentials)
{
	CRtspReceiver::Options options;
	options.url = url;
	options.transport = transport;
	options.channel = channel;
	options.streamType = type;
	options.playback = false;
	// One copy, so the three limits below belong to the same settings even when another thread
	// replaces them meanwhile.
	const NetworkSettings settings = networkSettings();
	options.stallTimeoutMs = settings.stallTimeoutMs;
	options.connectTimeoutMs = settings.connectTimeoutMs;
	options.senderClockBoundMs = static_cast<int64_t>(settings.senderClockBoundMs);
	return new CNetworkStreamSource(classID, CRtspReceiver::create(options), credentials);
}

CNetworkStreamSource::CNetworkStreamSource(const char* classID, std::shared_ptr<CRtspReceiver> receiver,
                                           const Credentials& credentials)
	: m_classID(classID), m_receiver(std::move(receiver)), m_credentials(credentials)
{
}

CNetworkStreamSource::~CNetworkStreamSource()
{
	// The receiver is shared, so releasing this pointer alone need not end it; it is told to shut
	// down explicitly.
	m_receiver->shutdown();
}

void CNetworkStreamSource::destroy()
{
	// Matches the plain new in create(). The holder's pointer is dangling afterwards.
	delete this;
}

Infra::CVersion CNetworkStreamSource::getVersion()
{
	return Infra::CVersion(m_classID.c_str(), 1, 0, 0, "", __DATE__);
}

bool CNetworkStreamSource::start(Infra::TFunction1<void, const Stream::CMediaFrame&> proc)
{
	return m_receiver->start(proc);
}

bool CNetworkStreamSource::stop(Infra::TFunction1<void, const Stream::CMediaFrame&> proc)
{
	return m_receiver->stop(proc);
}

bool CNetworkStreamSource::pause()
{
	return false;
}

bool CNetworkStreamSource::resume()
{
	return false;
}

bool CNetworkStreamSource::setSpeed(float speed)
{
	return false;
}

bool CNetworkStreamSource::seek(int offset, Infra::CFile::SeekPosition position)
{
	return false;
}

bool CNetworkStreamSource::seekByTime(const Infra::CTime& time)
{
	return false;
}

bool CNetworkStreamSource::stepFrame(int count, bool longStep)
{
	return false;
}

bool CNetworkStreamSource::getTime(Infra::CTime& time)
{
	const int64_t utcMs = m_receiver->timeUtcMs();
	// Cut to whole seconds: 1999 ms gives 1. A negative time would become a huge number in the
	// unsigned cast, so it gives 0.
	time = Infra::CTime(static_cast<uint64_t>(utcMs > 0 ? utcMs / 1000 : 0));
	return true;
}

bool CNetworkStreamSource::getSpeed(float& speed)
{
	speed = 1.0f;
	return true;
}

bool CNetworkStreamSource::getError(int& error)
{
	error = m_receiver->error();
	return true;
}

bool CNetworkStreamSource::config(const Json::Value& parameters)
{
	StreamParameters parsed;
	if (!parseStreamParameters(parameters, parsed))
		return false;
	if (parsed.hasUrl) {
		std::string url;
		std::string reason;
		// Credentials go in before the check, so its limits apply to the URL really used. A
		// refused URL is logged and the receiver keeps its earlier one; the transport below is
		// still applied and the result is still true.
		if (!addCredentials(parsed.url, m_credentials.userName.c_str(), m_credentials.password.c_str(), url,
		                    reason)) {
			Infra::logError("Sources/NetworkStreamSource:%d: MainUrl ignored: %s\n", __LINE__, reason.c_str());
		} else if (!checkStreamUrl(url, reason)) {
			Infra::logError("Sources/NetworkStreamSource:%d: MainUrl ignored: %s\n", __LINE__, reason.c_str());
		} else {
			m_receiver->setUrl(url);
		}
	}
	if (parsed.hasTransport)
		m_receiver->setTransport(parsed.transport);
	// exchange() returns the old flag, so of several threads just one logs.
	if (parsed.encrypted && !m_encryptionLogged.exchange(true))
		Infra::logWarn("Sources/NetworkStreamSource:%d: EncryptParameters: stream decryption is not supported; "
		               "frames are delivered as received\n",
		               __LINE__);
	return true;
}

} // namespace Sources
} // namespace Mirox
