/*
 * Reads a JSON object into a plain struct, member by member. Only a value that is neither null nor
 * an object fails the call; a bad URL or transport is logged and its flag stays false, so test the
 * flag before using the value.
 */
#include "StreamParameters.h"

#include "Infra/Log.h"
#include "NetworkUrl.h"

namespace Mirox {
namespace Sources {

bool parseStreamParameters(const Json::Value& parameters, StreamParameters& result)
{
	// Starting from the defaults keeps values of an earlier call out of the result, even when this
	// one fails.
	result = StreamParameters();
	if (parameters.isNull())
		return true;
	if (!parameters.isObject()) {
		Infra::logError("Sources/StreamParameters:%d: stream parameters are not an object\n", __LINE__);
		return false;
	}
	if (parameters.isMember("MainUrl")) {
		const Json::Value& url = parameters["MainUrl"];
		std::string reason;
		if (!url.isString())
			Infra::logError("Sources/StreamParameters:%d: MainUrl is not a text; ignored\n", __LINE__);
		else if (!checkStreamUrl(url.asString(), reason))
			Infra::logError("Sources/StreamParameters:%d: MainUrl ignored: %s\n", __LINE__, reason.c_str());
		else {
			result.hasUrl = true;
			result.url = url.asString();
		}
	}
	if (parameters.isMember("protocol")) {
		const Json::Value& transport = parameters["protocol"];
		if (transport.isInt() && transport.asInt() >= -1 && transport.asInt() <= 2) {
			result.hasTransport = true;
			result.transport = transport.asInt();
		} else {
			Infra::logError("Sources/StreamParameters:%d: protocol is not a connect mode from -1 to 2; ignored\n",
			                __LINE__);
		}
	}
	// Presence alone counts, so a null member sets this too.
	result.encrypted = parameters.isMember("EncryptParameters");
	return true;
}

} // namespace Sources
} // namespace Mirox
