#include "EncryptParameters.h"

#include "Infra/Log.h"
#include "Redaction.h"

namespace Mirox {
namespace Stream {
namespace Helper {

const char* const kSecretMask = Redaction::kMask;

namespace {

// Log lines of stream source creation carry its file name.
const char* const kFile = "Src/CreateStream";

int levelCodeOf(const std::string& level, bool& known)
{
	known = true;
	if (level == "IFrame256")
		return 1;
	if (level == "IFrameWhole")
		return 2;
	known = false;
	return 0;
}

int algorithmCodeOf(const Json::Value& algorithm)
{
	const std::string name = algorithm.isString() ? algorithm.asString() : std::string();
	if (name == "DES")
		return 1;
	if (name == "3DES")
		return 2;
	return 0; // "AES", and whatever is not known
}

int exchangeCodeOf(const Json::Value& exchange)
{
	const std::string name = exchange.isString() ? exchange.asString() : std::string();
	if (name == "PK")
		return 1;
	if (name == "DH")
		return 2;
	if (name == "Mikey")
		return 3;
	return 0; // "PSK", and whatever is not known
}

/// asBool where jsoncpp defines it (null, bool, numbers); false for texts,
/// arrays and objects, on which it would throw.
bool flagOf(const Json::Value& value)
{
	if (value.isNull() || value.isBool() || value.isNumeric())
		return value.asBool();
	return false;
}

} // namespace

Json::Value maskSecrets(const Json::Value& value)
{
	return Redaction::redactJson(value);
}

void buildEncryptParameters(const Json::Value& config, Json::Value& parameters)
{
	if (!parameters.isObject())
		parameters = Json::Value(Json::objectValue);
	Json::Value encrypt(Json::objectValue);
	if (config.isObject() && config.isMember("Encrypt")) {
		const Json::Value& given = config["Encrypt"];
		if (given.isObject())
			encrypt = given;
		else if (!given.isNull())
			Infra::logError("%s:%d: Encrypt is not an object!\n", kFile, __LINE__);
	}

	int level = 0;
	const Json::Value& levelValue = encrypt["Level"];
	if (!levelValue.isNull()) {
		bool known = false;
		if (levelValue.isString())
			level = levelCodeOf(levelValue.asString(), known);
		if (!known) {
			// The configuration helps find the faulty entry; its keys and passwords must not leak with it.
			Infra::logError("---------%s:%d  %s!\n", kFile, __LINE__, maskSecrets(config).toStyledString().c_str());
		}
	}
	parameters["Level"] = level;
	parameters["Algorithm"] = algorithmCodeOf(encrypt["Algorithm"]);

	if (encrypt.isMember("PSK")) {
		const Json::Value& psk = encrypt["PSK"];
		parameters["KeyPsk"] = psk;
		int length = 0;
		if (psk.isArray() || psk.isObject())
			Infra::logError("%s:%d: PSK is not a text!\n", kFile, __LINE__);
		else
			length = static_cast<int>(psk.asString().size());
		parameters["KeyPskLen"] = length;
	}
	if (encrypt.isMember("Exchange"))
		parameters["KeyExchangeType"] = exchangeCodeOf(encrypt["Exchange"]);
	if (encrypt.isMember("Unvarnished"))
		parameters["Unvarnished"] = flagOf(encrypt["Unvarnished"]) ? 1 : 0;
}

} // namespace Helper
} // namespace Stream
} // namespace Mirox
