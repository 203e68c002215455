// JSON configuration text into stream source creation (with the real
// sources registered), the device info parser and the encryption
// parameters. Beyond "no crash": no secret of the configuration in any log
// line or in the redacted configuration, and the parsed parts as given.

#include <cstdint>
#include <memory>
#include <string>

#include <json/reader.h>

#include "Component/ServerInfo.h"
#include "CreateStream.h"
#include "CreateStreamInternal.h"
#include "EncryptParameters.h"
#include "FuzzSupport.h"
#include "Infra/Log.h"
#include "MediaSources.h"
#include "Redaction.h"

using namespace Mirox;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	Infra::setLogLevel(Infra::logLevelNone);
	initMiroxMediaSources();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const char* text = reinterpret_cast<const char*>(data);
	Json::CharReaderBuilder builder;
	builder["stackLimit"] = 200;
	std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	Json::Value config;
	std::string errors;
	if (!reader->parse(text, text + size, &config, &errors))
		return 0;
	const std::vector<std::string> secrets = Fuzz::judgedSecrets(Fuzz::scanJson(config));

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
		if (password.isString() && (!server.password || password.asString() != server.password))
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
	Fuzz::expectNoSecret(secrets, capture.all(), "a log line");
	Fuzz::expectNoSecret(secrets, Redaction::redactJson(config).toStyledString(), "the redacted configuration");
	return 0;
}
