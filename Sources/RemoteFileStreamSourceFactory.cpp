/*
 * Builds the URL of a recording in steps: the device's address, port and file name fill the
 * playback template, the credentials are added, and the result is checked before a source is made
 * from it. A step that fails yields null and a log line. The finished URL holds the password, so
 * it is logged only after redactUrl.
 */
#include "RemoteFileStreamSourceFactory.h"

#include "Component/Factory.h"
#include "Infra/Log.h"
#include "NetworkSettings.h"
#include "NetworkUrl.h"
#include "RemoteFileStreamSource.h"

namespace Mirox {
namespace Sources {

Stream::IStreamSource* CRemoteFileStreamSourceFactory::create(const std::string& name, const std::string& family)
{
	if (name.empty()) {
		Infra::logError("Sources/RemoteFileStreamSourceFactory:%d: no recording named\n", __LINE__);
		return nullptr;
	}
	const Component::ServerInfo& server = Component::getCurrentServerInfo();
	UrlFields fields;
	// The address is not shown: it may hold anything.
	if (!formatHost(server.address, fields.host)) {
		Infra::logError("Sources/RemoteFileStreamSourceFactory:%d: the device has no usable address\n", __LINE__);
		return nullptr;
	}
	fields.port = server.port;
	fields.file = name;
	std::string url;
	std::string withCredentials;
	// This text is logged when expandUrlTemplate fails, as that call is given no reason to fill
	// in; the two later steps can replace it. The first failure skips the steps after it.
	std::string reason = "the port is above 65535";
	if (!expandUrlTemplate(networkSettings().playbackUrlTemplate, fields, url) ||
	    !addCredentials(url, server.userName, server.password, withCredentials, reason) ||
	    !checkStreamUrl(withCredentials, reason)) {
		Infra::logError("Sources/RemoteFileStreamSourceFactory:%d: recording refused: %s\n", __LINE__,
		                reason.c_str());
		return nullptr;
	}
	Infra::logInfo("Sources/RemoteFileStreamSourceFactory:%d: recording at %s\n", __LINE__,
	               redactUrl(withCredentials).c_str());
	return CRemoteFileStreamSource::create(withCredentials);
}

Stream::IStreamSource* CRemoteFileStreamSourceFactory::instance(int channel, Stream::StreamType type,
                                                                const std::string& family)
{
	return nullptr;
}

Stream::IStreamSource* CRemoteFileStreamSourceFactory::instance(const char* url, int mode)
{
	return nullptr;
}

} // namespace Sources
} // namespace Mirox
