// JSON configuration text into stream source creation (with the real
// sources registered), the device info parser, the encryption parameters,
// and streamhost's check and description of a configuration. Beyond "no
// crash": no secret of the configuration in any log line, in the redacted
// configuration or in what streamhost shows, and the parsed parts as given.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <json/reader.h>

#include "Component/ServerInfo.h"
#include "CreateStream.h"
#include "CreateStreamInternal.h"
#include "EncryptParameters.h"
#include "FuzzSupport.h"
#include "Infra/Log.h"
#include "LiveConfig.h"
#include "MediaSources.h"
#include "Redaction.h"

using namespace Mirox;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	Infra::setLogLevel(Infra::logLevelNone);
	initMiroxMediaSources();
	return 0;
}

namespace {

bool parse(const std::string& text, Json::Value& config)
{
	Json::CharReaderBuilder builder;
	builder["stackLimit"] = 200;
	std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	std::string errors;
	return reader->parse(text.data(), text.data() + text.size(), &config, &errors);
}

/// Everything the library and the sources log for `text`, and the
/// configuration as it is shown redacted.
std::string shownFor(const std::string& text)
{
	Json::Value config;
	if (!parse(text, config))
		return std::string();
	Infra::CLogCaptureForTesting capture;
	static const Json::Value none;
	const Json::Value& device = config.isObject() ? config["DeviceInfo"] : none;
	{
		Component::TComPtr<Stream::IStreamSource> live = Stream::Helper::getRealStream(config);
		Component::TComPtr<Stream::IStreamSource> file = Stream::Helper::createFileStream("a.mp4", device);
	}
	Component::ServerInfo server = {};
	Stream::Helper::parseDeviceInfo(device, server);
	if (device.isObject()) {
		const Json::Value& password = device["Password"];
		if (password.isString() && (!server.password || std::strcmp(password.asCString(), server.password) != 0))
			Fuzz::fail("the device info parser lost the password", "");
		if (!password.isString() && server.password)
			Fuzz::fail("the device info parser made a password of a value that is no text", "");
	}
	if (config.isObject() && config.isMember("Encrypt")) {
		Json::Value parameters(Json::objectValue);
		Stream::Helper::buildEncryptParameters(config, parameters);
		const Json::Value& encrypt = config["Encrypt"];
		if (!parameters["Level"].isInt() || !parameters["Algorithm"].isInt())
			Fuzz::fail("the encryption parameters lack their level or algorithm", "");
		if (encrypt.isObject() && encrypt["PSK"].isString() &&
		    (parameters["KeyPsk"] != encrypt["PSK"] ||
		     parameters["KeyPskLen"].asUInt() != encrypt["PSK"].asString().size()))
			Fuzz::fail("the encryption parameters changed the key", "");
	}
	// streamhost's check of a configuration file, as its error and warning
	// lines show it, and its description of the channel.
	std::string error, warnings;
	StreamHost::checkLiveConfig(config, error, warnings);
	return capture.all() + "\n" + Redaction::redactJson(config).toStyledString() + "\n" +
	       Redaction::redactText(error) + "\n" + Redaction::redactText(warnings) + "\n" +
	       StreamHost::describeLiveConfig(config);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const std::string text(reinterpret_cast<const char*>(data), size);
	Json::Value config;
	if (!parse(text, config))
		return 0;
	Fuzz::expectNoLeak(text, Fuzz::judgedSecrets(Fuzz::scanJson(config)), shownFor,
	                   "a log line, the redacted configuration or what streamhost shows");
	return 0;
}
