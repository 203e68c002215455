#include "CreateStream.h"

#include <cstring>

#include "Component/ClassID.h"
#include "Component/Factory.h"
#include "CreateStreamInternal.h"
#include "EncryptParameters.h"
#include "Infra/Log.h"

// Configurations come from clients and files: every value is type-checked
// before it is converted, because jsoncpp throws on a conversion or a member
// lookup that does not fit the value's type.

namespace Mirox {
namespace Stream {
namespace Helper {

namespace {

const char* const kFile = "Src/CreateStream";

StreamType streamTypeOf(const std::string& name)
{
	if (name == "Main")
		return streamTypeMain;
	if (name == "Extra1")
		return streamTypeExtra1;
	if (name == "Extra2")
		return streamTypeExtra2;
	if (name == "Extra3")
		return streamTypeExtra3;
	if (name == "Snapshot")
		return streamTypeSnapshot;
	if (name == "Talkback")
		return streamTypeTalkback;
	Infra::logError("%s:%d: unknown stream type!\n", kFile, __LINE__);
	return streamTypeMain;
}

/// 0 TCP, 1 UDP, 2 multicast; -1 leaves the choice to the source.
int connectModeOf(const Json::Value& serviceType)
{
	if (serviceType.isString()) {
		const std::string mode = serviceType.asString();
		if (mode == "TCP")
			return 0;
		if (mode == "UDP")
			return 1;
		if (mode == "MCAST")
			return 2;
	}
	Infra::logError("%s:%d: unknown connect  mode !\n", kFile, __LINE__);
	return -1;
}

/// The video input member that holds the URL of a stream type. Snapshot and
/// talkback have no URL of their own: the empty key.
const char* urlKeyOf(StreamType type)
{
	switch (type) {
	case streamTypeMain: return "MainStreamUrl";
	case streamTypeExtra1:
	case streamTypeExtra2:
	case streamTypeExtra3: return "ExtraStreamUrl";
	default: return "";
	}
}

/// Every generation of the maker's own protocol is served by one family.
std::string familyOf(const std::string& protocol)
{
	return protocol.compare(0, 5, "Mirox") == 0 ? std::string("Mirox") : protocol;
}

/// The "ProtocolType" of a device description; a missing one is empty text.
/// False (logged) when it is there but not a text: the device cannot be chosen for.
bool readProtocol(const Json::Value& device, std::string& protocol)
{
	protocol.clear();
	if (!device.isObject())
		return true;
	const Json::Value& value = device["ProtocolType"];
	if (value.isNull())
		return true;
	if (!value.isString()) {
		Infra::logError("%s:%d: ProtocolType is not a text!\n", kFile, __LINE__);
		return false;
	}
	protocol = value.asString();
	return true;
}

const char* textMember(const Json::Value& device, const char* key)
{
	const Json::Value& value = device[key];
	if (value.isString())
		return value.asCString();
	if (!value.isNull())
		Infra::logError("%s:%d: DeviceInfo member %s is not a text!\n", kFile, __LINE__, key);
	return nullptr;
}

uint32_t portMember(const Json::Value& device, const char* key)
{
	const Json::Value& value = device[key];
	if (value.isUInt())
		return value.asUInt();
	if (!value.isNull())
		Infra::logError("%s:%d: DeviceInfo member %s is not a port number!\n", kFile, __LINE__, key);
	return 0;
}

/// The generic path: the registered "General" class, fed the URL of the
/// configured video input and, after creation, a parameter object.
Component::TComPtr<IStreamSource> createGeneralStream(const Json::Value& config, const Json::Value& device,
                                                      StreamType type, const std::string& className,
                                                      Component::ServerInfo& server)
{
	// "Channel" indexes the device's inputs; "VideoChannel" is our own channel number.
	int index = 0;
	const Json::Value& indexValue = config["Channel"];
	if (!indexValue.isNull()) {
		if (!indexValue.isInt()) {
			Infra::logError("%s:%d: Channel is not an input index!\n", kFile, __LINE__);
			return Component::TComPtr<IStreamSource>();
		}
		index = indexValue.asInt();
	}
	const Json::Value& inputs = device["VideoInputs"];
	if (!inputs.isNull() && !inputs.isArray()) {
		Infra::logError("%s:%d: VideoInputs is not an array!\n", kFile, __LINE__);
		return Component::TComPtr<IStreamSource>();
	}
	// An index outside the inputs finds no input, hence no URL.
	Json::Value input;
	if (inputs.isArray() && index >= 0 && Json::ArrayIndex(index) < inputs.size())
		input = inputs[Json::ArrayIndex(index)];
	if (!input.isNull() && !input.isObject()) {
		Infra::logError("%s:%d: video input %d is not an object!\n", kFile, __LINE__, index);
		return Component::TComPtr<IStreamSource>();
	}

	const int mode = connectModeOf(input["ServiceType"]);
	const char* key = urlKeyOf(type);
	if (input.isMember(key) && !input[key].empty()) {
		const Json::Value& url = input[key];
		if (!url.isString()) {
			Infra::logError("%s:%d: stream url is not a text!\n", kFile, __LINE__);
			return Component::TComPtr<IStreamSource>();
		}
		server.url = url.asCString();
	}
	if (!server.url)
		return Component::TComPtr<IStreamSource>();

	Component::TComPtr<IStreamSource> source = Component::getComponentInstance<IStreamSource, char const*, int>(
	    server.url, mode, Component::ClassID(className), server);
	if (source) {
		Json::Value parameters(Json::objectValue);
		if (mode == -1) {
			// The source picks the transport itself and needs the URL to do so.
			parameters["MainUrl"] = server.url;
			parameters["protocol"] = -1;
		}
		if (config.isMember("Encrypt")) {
			Json::Value encrypt(Json::objectValue);
			buildEncryptParameters(config, encrypt);
			parameters["EncryptParameters"] = encrypt;
		}
		source->config(parameters);
	}
	return source;
}

} // namespace

void parseDeviceInfo(const Json::Value& device, Component::ServerInfo& server)
{
	static const Json::Value noKeys(Json::objectValue);
	if (!device.isObject() && !device.isNull())
		Infra::logError("%s:%d: DeviceInfo is not an object!\n", kFile, __LINE__);
	const Json::Value& keys = device.isObject() ? device : noKeys;

	server.address = textMember(keys, "Address");
	server.port = portMember(keys, "Port");
	server.userName = textMember(keys, "UserName");
	server.password = textMember(keys, "Password");
	server.flag1 = 0;
	server.flag2 = 1;
	const Json::Value& protocolValue = keys["ProtocolType"];
	const std::string protocol = protocolValue.isString() ? protocolValue.asString() : std::string();
	if (protocol == "Mirox2")
		server.protocol = "Mirox2.0-DVRIP";
	else if (protocol == "Mirox3")
		server.protocol = "Mirox3.0-RPC";
	if (protocol == "Onvif")
		server.port = portMember(keys, "HttpPort");
	server.url = nullptr;
}

bool isStreamSourceClass(const std::string& className)
{
	Component::ClassIDList classes(IStreamSource::interfaceName());
	for (size_t i = 0; i < classes.count(); ++i)
		if (className == classes[i])
			return true;
	return false;
}

Component::TComPtr<IStreamSource> getRealStream(const Json::Value& config)
{
	if (config.empty())
		return Component::TComPtr<IStreamSource>();
	if (!config.isObject()) {
		Infra::logError("%s:%d: stream configuration is not an object!\n", kFile, __LINE__);
		return Component::TComPtr<IStreamSource>();
	}
	// A signed integer exactly, and one that fits an int.
	const Json::Value& channelValue = config["VideoChannel"];
	if (channelValue.type() != Json::intValue || !channelValue.isInt())
		return Component::TComPtr<IStreamSource>();
	const Json::Value& streamName = config["VideoStream"];
	if (!streamName.isString())
		return Component::TComPtr<IStreamSource>();
	const int channel = channelValue.asInt();
	const StreamType type = streamTypeOf(streamName.asString());

	const Json::Value& device = config["DeviceInfo"];
	if (device.empty()) {
		// The local encoder: nothing else of the configuration matters.
		return Component::getComponentInstance<IStreamSource, int, StreamType>(
		    channel, type, Component::ClassID("Local.MediaRealStream"), Component::ServerInfo::none);
	}
	if (!device.isObject()) {
		Infra::logError("%s:%d: DeviceInfo is not an object!\n", kFile, __LINE__);
		return Component::TComPtr<IStreamSource>();
	}
	std::string protocol;
	if (!readProtocol(device, protocol))
		return Component::TComPtr<IStreamSource>();

	Component::ServerInfo server = {};
	parseDeviceInfo(device, server);
	const std::string family = familyOf(protocol);
	const std::string className = family + ".MediaRealStream";

	if (protocol == "Mirox3" || !isStreamSourceClass(className)) {
		// Talkback goes to the device over RTP and is addressed by the family alone.
		const bool talkback = type == streamTypeTalkback;
		return Component::getComponentInstance<IStreamSource, int, StreamType, std::string>(
		    channel, type, family, Component::ClassID(talkback ? "Rtp.MediaRealStream" : "Rtsp.MediaRealStream"),
		    talkback ? Component::ServerInfo::none : server);
	}
	// A registered class of its own is used only for "General"; for any other protocol it means no source.
	if (protocol != "General")
		return Component::TComPtr<IStreamSource>();
	return createGeneralStream(config, device, type, className, server);
}

Component::TComPtr<IStreamSource> createFileStream(const std::string& fileName, const Json::Value& config)
{
	if (!config.isNull() && !config.isObject()) {
		Infra::logError("%s:%d: device description is not an object!\n", kFile, __LINE__);
		return Component::TComPtr<IStreamSource>();
	}
	std::string protocol;
	if (!readProtocol(config, protocol))
		return Component::TComPtr<IStreamSource>();
	Component::ServerInfo server = {};
	parseDeviceInfo(config, server);

	const std::string className = protocol + ".MediaFileStream";
	if (protocol != "Mirox3" && isStreamSourceClass(className)) {
		return Component::createComponentObject<IStreamSource, std::string, char[1]>(
		    fileName, "", Component::ClassID(className), server);
	}
	return Component::createComponentObject<IStreamSource, std::string, std::string>(
	    fileName, familyOf(protocol), Component::ClassID("Rtsp.MediaFileStream"), server);
}

void reportMissingRealStreamSource(const Json::Value& config)
{
	// The class getRealStream asks for; a configuration it rejects, or the
	// generic path (whose class is registered), asks for none that is missing.
	if (!config.isObject() || config["VideoChannel"].type() != Json::intValue || !config["VideoStream"].isString())
		return;
	const Json::Value& device = config["DeviceInfo"];
	std::string className = "Local.MediaRealStream";
	if (!device.empty()) {
		std::string protocol;
		if (!device.isObject() || !readProtocol(device, protocol))
			return;
		if (protocol != "Mirox3" && isStreamSourceClass(familyOf(protocol) + ".MediaRealStream"))
			return;
		className = config["VideoStream"].asString() == "Talkback" ? "Rtp.MediaRealStream" : "Rtsp.MediaRealStream";
	}
	if (Component::getComponentFactory(IStreamSource::interfaceName(), Component::ClassID(className)))
		return;
	if (className == "Rtp.MediaRealStream") {
		Infra::logError("%s:%d: no stream source component is registered for class ID \"%s\": streamhost serve "
		                "provides it with --talkback (the audio its clients send through the ONVIF back channel)\n",
		                kFile, __LINE__, className.c_str());
		return;
	}
	Infra::logError("%s:%d: no stream source component is registered for class ID \"%s\": libMiroxMediaSources "
	                "provides it once the host calls initMiroxMediaSources() (MediaSources.h)\n", kFile, __LINE__,
	                className.c_str());
}

} // namespace Helper
} // namespace Stream
} // namespace Mirox
