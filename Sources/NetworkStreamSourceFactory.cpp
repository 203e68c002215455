/*
 * Turns a creation request into a CNetworkStreamSource, either from a complete URL or from a
 * channel and stream type expanded through the live template. Both ways take the device's record
 * from Component::getCurrentServerInfo, add its credentials, check the finished URL and then
 * create the source. A failed step logs its reason and gives null, so no source is made for a
 * refused URL.
 */
#include "NetworkStreamSourceFactory.h"

#include "Component/Factory.h"
#include "Infra/Log.h"
#include "NetworkSettings.h"
#include "NetworkStreamSource.h"
#include "NetworkUrl.h"
#include "RtspSession.h"

namespace Mirox {
namespace Sources {

namespace {

const char* transportText(int mode)
{
	switch (mode) {
	case CRtspSession::transportTcp: return "TCP";
	case CRtspSession::transportUdp: return "UDP";
	case CRtspSession::transportMulticast: return "multicast";
	default: return "the transport FFmpeg chooses";
	}
}

CNetworkStreamSource::Credentials credentialsOf(const Component::ServerInfo& server)
{
	CNetworkStreamSource::Credentials credentials;
	// A std::string must not be built from a null pointer; a missing name or password becomes an
	// empty one.
	credentials.userName = server.userName ? server.userName : "";
	credentials.password = server.password ? server.password : "";
	return credentials;
}

} // namespace

Stream::IStreamSource* CNetworkStreamSourceFactory::create(const std::string& name, const std::string& family)
{
	return nullptr;
}

Stream::IStreamSource* CNetworkStreamSourceFactory::instance(const char* url, int mode)
{
	if (!url) {
		Infra::logError("Sources/NetworkStreamSourceFactory:%d: %s: no stream URL\n", __LINE__, m_classID);
		return nullptr;
	}
	std::string reason;
	// Checks the caller's URL as given, before any credentials are mixed in.
	if (!checkStreamUrl(url, reason)) {
		Infra::logError("Sources/NetworkStreamSourceFactory:%d: %s: %s: %s\n", __LINE__, m_classID, reason.c_str(),
		                redactUrl(url).c_str());
		return nullptr;
	}
	// The accepted modes are one contiguous range, -1 to 2. A mode of 5 is not an error: it is
	// replaced by automatic choice.
	if (mode < CRtspSession::transportAuto || mode > CRtspSession::transportMulticast) {
		Infra::logWarn("Sources/NetworkStreamSourceFactory:%d: %s: unknown connect mode %d; FFmpeg chooses\n",
		               __LINE__, m_classID, mode);
		mode = CRtspSession::transportAuto;
	}
	const Component::ServerInfo& server = Component::getCurrentServerInfo();
	std::string withCredentials;
	// The second check is needed because credentials lengthen the URL: 1020 bytes pass above, but
	// with "user:pw@" in front of the host they are 1028, over the limit of 1024.
	if (!addCredentials(url, server.userName, server.password, withCredentials, reason) ||
	    !checkStreamUrl(withCredentials, reason)) {
		// Shows the caller's URL, since withCredentials is still empty when addCredentials fails.
		Infra::logError("Sources/NetworkStreamSourceFactory:%d: %s: %s: %s\n", __LINE__, m_classID, reason.c_str(),
		                redactUrl(url).c_str());
		return nullptr;
	}
	Infra::logInfo("Sources/NetworkStreamSourceFactory:%d: %s: %s over %s\n", __LINE__, m_classID,
	               redactUrl(withCredentials).c_str(), transportText(mode));
	// A bare URL names no channel or stream type, so the source gets channel 0 and the main
	// stream.
	return CNetworkStreamSource::create(m_classID, withCredentials, mode, 0, Stream::streamTypeMain,
	                                    credentialsOf(server));
}

Stream::IStreamSource* CNetworkStreamSourceFactory::instance(int channel, Stream::StreamType type,
                                                             const std::string& family)
{
	const char* stream = streamPathName(type);
	// Must come before fields.stream is set: a null name cannot become a std::string.
	if (channel < 0 || !stream) {
		Infra::logError("Sources/NetworkStreamSourceFactory:%d: %s: no stream for channel %d, stream type %d\n",
		                __LINE__, m_classID, channel, static_cast<int>(type));
		return nullptr;
	}
	const Component::ServerInfo& server = Component::getCurrentServerInfo();
	UrlFields fields;
	// The address is not shown: it may hold anything.
	if (!formatHost(server.address, fields.host)) {
		Infra::logError("Sources/NetworkStreamSourceFactory:%d: %s: the device has no usable address\n", __LINE__,
		                m_classID);
		return nullptr;
	}
	fields.port = server.port;
	fields.channel = channel;
	fields.stream = stream;
	std::string url;
	std::string withCredentials;
	// Preset because expandUrlTemplate reports no reason and fails for nothing but the port. The
	// two later calls overwrite it when they fail.
	std::string reason = "the port is above 65535";
	// The order matters: each step works on the output of the one before, and || stops at the
	// first failure, so reason belongs to that step. With the default template, channel 2 and type
	// main give the path /live/ch2/main.
	if (!expandUrlTemplate(networkSettings().liveUrlTemplate, fields, url) ||
	    !addCredentials(url, server.userName, server.password, withCredentials, reason) ||
	    !checkStreamUrl(withCredentials, reason)) {
		Infra::logError("Sources/NetworkStreamSourceFactory:%d: %s: channel %d: %s\n", __LINE__, m_classID, channel,
		                reason.c_str());
		return nullptr;
	}
	Infra::logInfo("Sources/NetworkStreamSourceFactory:%d: %s: channel %d %s at %s\n", __LINE__, m_classID,
	               channel, stream, redactUrl(withCredentials).c_str());
	return CNetworkStreamSource::create(m_classID, withCredentials, CRtspSession::transportAuto, channel, type,
	                                    credentialsOf(server));
}

} // namespace Sources
} // namespace Mirox
