/*
 * Turns a live stream request into a JSON configuration that has been checked, or into one line of
 * text for the operator. Loading parses a file strictly and passes the result to the checker,
 * which walks the top level first and goes into the device and encryption objects only while no
 * error stands. One checker object collects the first error and the warnings for the whole walk,
 * so later checks may rely on what earlier ones established. Two builders make configurations in
 * code without running the checks, and the describing functions pass the texts they quote through
 * the redaction.
 */
#include "LiveConfig.h"

#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include <json/reader.h>

#include "Redaction.h"

namespace Mirox {
namespace StreamHost {

namespace {

// Bounds "VideoChannel", and "Channel" when there is no "DeviceInfo"; with a "General" device the
// number of video inputs bounds "Channel" instead.
const int kMaxChannel = 1023;
const int kMaxPort = 65535;

/// Walks a configuration, remembering the first error and every unknown key.
class CChecker
{
public:
	// An empty error text is the success state. That works because fail() builds a message that
	// starts with a quoted path and so is never empty.
	bool failed() const { return !m_error.empty(); }
	const std::string& error() const { return m_error; }
	const std::string& warnings() const { return m_warnings; }

	// Only the first problem is kept, so a caller may run several checks in a row and look at
	// failed() once at the end; what follows the first error cannot replace it.
	void fail(const std::string& path, const std::string& problem)
	{
		if (m_error.empty())
			m_error = "\"" + path + "\": " + problem;
	}

	// `object` must be a JSON object or null, since jsoncpp refuses to list the members of
	// anything else. `prefix` brings its own dot: "DeviceInfo." and the key "Foo" give the line:
	// unknown key "DeviceInfo.Foo" is ignored.
	void warnUnknown(const Json::Value& object, const std::string& prefix, const std::set<std::string>& known)
	{
		for (const std::string& name : object.getMemberNames())
			if (!known.count(name))
				m_warnings += "unknown key \"" + prefix + name + "\" is ignored\n";
	}

	/// What a value is, for messages; a secret's value is never shown.
	static std::string describe(const Json::Value& value)
	{
		switch (value.type()) {
		case Json::nullValue:
			return "null";
		case Json::intValue:
		case Json::uintValue:
			return "the number " + value.asString();
		case Json::realValue:
			return "the number " + value.asString();
		case Json::stringValue:
			// A camera URL put under the wrong key is quoted without its credentials.
			return "the text \"" + Redaction::redactText(value.asString()) + "\"";
		case Json::booleanValue:
			return value.asBool() ? "true" : "false";
		case Json::arrayValue:
			return "an array";
		case Json::objectValue:
			return "an object";
		}
		// Reached only for a type outside the cases above; it keeps a return on that path too.
		return "a value";
	}

	// True only when the key is present and in range. An optional key that is absent gives false
	// without an error, so false alone does not mean failure: ask failed(). A "Port" of 70000 is
	// reported as: expected a whole number from 1 to 65535, found the number 70000.
	bool wholeNumber(const Json::Value& parent, const std::string& key, const std::string& path, int minimum,
	                 int maximum, bool required)
	{
		if (!parent.isMember(key)) {
			if (required)
				fail(path, "missing; expected a whole number from " + std::to_string(minimum) + " to " +
				               std::to_string(maximum));
			return false;
		}
		const Json::Value& value = parent[key];
		// The stored type is tested because jsoncpp's isInt() also accepts a real such as 5.0,
		// which is refused here.
		const bool integral = value.type() == Json::intValue || value.type() == Json::uintValue;
		// isInt() has to come before asInt(): a number like 3000000000 does not fit an int and
		// asInt() would throw.
		if (!integral || !value.isInt() || value.asInt() < minimum || value.asInt() > maximum) {
			fail(path, "expected a whole number from " + std::to_string(minimum) + " to " + std::to_string(maximum) +
			               ", found " + describe(value));
			return false;
		}
		return true;
	}

	// `secret` keeps a value of the wrong type out of the message: a password written as the
	// number 1234 is reported as "another type", not as the number.
	bool text(const Json::Value& parent, const std::string& key, const std::string& path, bool required,
	          bool secret = false)
	{
		if (!parent.isMember(key)) {
			if (required)
				fail(path, "missing; expected a text");
			return false;
		}
		const Json::Value& value = parent[key];
		if (!value.isString()) {
			fail(path, "expected a text, found " + (secret ? std::string("another type") : describe(value)));
			return false;
		}
		return true;
	}

	// The comparison is exact, so "tcp" does not match "TCP". A value that is no text skips the
	// loop and ends in the same error as an unknown word.
	bool oneOf(const Json::Value& parent, const std::string& key, const std::string& path,
	           const std::vector<std::string>& choices, bool required)
	{
		std::string list;
		for (const std::string& choice : choices)
			list += (list.empty() ? "" : ", ") + choice;
		if (!parent.isMember(key)) {
			if (required)
				fail(path, "missing; expected one of " + list);
			return false;
		}
		const Json::Value& value = parent[key];
		if (value.isString())
			for (const std::string& choice : choices)
				if (value.asString() == choice)
					return true;
		fail(path, "expected one of " + list + ", found " + describe(value));
		return false;
	}

	// The result tells the caller whether to go into the object. An absent key gives false without
	// an error, a value of another type gives false with one.
	bool object(const Json::Value& parent, const std::string& key, const std::string& path)
	{
		if (!parent.isMember(key))
			return false;
		if (!parent[key].isObject()) {
			fail(path, "expected an object, found " + describe(parent[key]));
			return false;
		}
		return true;
	}

private:
	std::string m_error;
	std::string m_warnings;
};

// Both URLs are optional at this point, because which one is needed depends on the stream asked
// for; checkDeviceInfo decides that once the types are known.
void checkVideoInput(CChecker& checker, const Json::Value& input, const std::string& path)
{
	if (!input.isObject()) {
		checker.fail(path, "expected an object, found " + CChecker::describe(input));
		return;
	}
	checker.text(input, "MainStreamUrl", path + ".MainStreamUrl", false);
	checker.text(input, "ExtraStreamUrl", path + ".ExtraStreamUrl", false);
	checker.oneOf(input, "ServiceType", path + ".ServiceType", {"TCP", "UDP", "MCAST"}, false);
	checker.warnUnknown(input, path + ".", {"MainStreamUrl", "ExtraStreamUrl", "ServiceType"});
}

// Expects "DeviceInfo" to be an object and "VideoStream" to have passed its check, as
// checkLiveConfig arranges. Types are checked first, then the rules that tie "Channel",
// "VideoStream" and the inputs together for a "General" device.
void checkDeviceInfo(CChecker& checker, const Json::Value& config)
{
	const Json::Value& device = config["DeviceInfo"];
	checker.text(device, "ProtocolType", "DeviceInfo.ProtocolType", true);
	checker.text(device, "Address", "DeviceInfo.Address", false);
	checker.wholeNumber(device, "Port", "DeviceInfo.Port", 1, kMaxPort, false);
	checker.wholeNumber(device, "HttpPort", "DeviceInfo.HttpPort", 1, kMaxPort, false);
	checker.text(device, "UserName", "DeviceInfo.UserName", false);
	checker.text(device, "Password", "DeviceInfo.Password", false, true);
	// Stays 0 when "VideoInputs" is absent, empty or no array, which the "General" rule below
	// treats as having no input.
	Json::ArrayIndex inputs = 0;
	if (device.isMember("VideoInputs")) {
		const Json::Value& list = device["VideoInputs"];
		if (!list.isArray()) {
			checker.fail("DeviceInfo.VideoInputs", "expected an array of objects, found " + CChecker::describe(list));
		} else {
			inputs = list.size();
			for (Json::ArrayIndex i = 0; i < inputs && !checker.failed(); ++i)
				checkVideoInput(checker, list[i], "DeviceInfo.VideoInputs[" + std::to_string(i) + "]");
		}
	}
	checker.warnUnknown(device, "DeviceInfo.",
	                    {"ProtocolType", "Address", "Port", "HttpPort", "UserName", "Password", "VideoInputs"});
	// The rules below convert values with asString() and index the array, which is only sound once
	// the types have been found right.
	if (checker.failed())
		return;
	const bool general = device["ProtocolType"].asString() == "General";
	if (general) {
		if (inputs == 0) {
			checker.fail("DeviceInfo.VideoInputs", "needed for ProtocolType \"General\": an array with at least "
			                                       "one video input");
			return;
		}
		// The index must fall inside the array: two inputs allow 0 and 1. The return above for no
		// inputs keeps the upper limit from becoming -1.
		if (checker.wholeNumber(config, "Channel", "Channel", 0, static_cast<int>(inputs) - 1, true)) {
			const Json::Value& input = device["VideoInputs"][config["Channel"].asInt()];
			const std::string stream = config["VideoStream"].asString();
			// Extra1, Extra2 and Extra3 share the one extra URL. Snapshot and Talkback would land
			// there too, so they are turned down before the URL is looked at.
			const char* urlKey = stream == "Main" ? "MainStreamUrl" : "ExtraStreamUrl";
			if (stream == "Snapshot" || stream == "Talkback")
				checker.fail("VideoStream", "a \"General\" device serves Main and Extra streams only");
			else if (!input.isMember(urlKey) || input[urlKey].asString().empty())
				checker.fail("DeviceInfo.VideoInputs[" + config["Channel"].asString() + "]." + urlKey,
				             "missing; the " + stream + " stream of a \"General\" device needs its URL");
		}
	}
}

// No key is required, and the values are checked one by one, not against each other. "PSK" is
// passed as secret, so a wrong type is reported without its value.
void checkEncrypt(CChecker& checker, const Json::Value& config)
{
	const Json::Value& encrypt = config["Encrypt"];
	checker.oneOf(encrypt, "Level", "Encrypt.Level", {"IFrame256", "IFrameWhole"}, false);
	checker.oneOf(encrypt, "Algorithm", "Encrypt.Algorithm", {"AES", "DES", "3DES"}, false);
	checker.text(encrypt, "PSK", "Encrypt.PSK", false, true);
	checker.oneOf(encrypt, "Exchange", "Encrypt.Exchange", {"PSK", "PK", "DH", "Mikey"}, false);
	if (encrypt.isMember("Unvarnished") && !encrypt["Unvarnished"].isBool())
		checker.fail("Encrypt.Unvarnished", "expected true or false, found " +
		                                        CChecker::describe(encrypt["Unvarnished"]));
	checker.warnUnknown(encrypt, "Encrypt.", {"Level", "Algorithm", "PSK", "Exchange", "Unvarnished"});
}

} // namespace

// `error` is written only on failure. `warnings` is replaced whenever the configuration is an
// object, also when a check fails, so both may be worth showing.
bool checkLiveConfig(const Json::Value& config, std::string& error, std::string& warnings)
{
	if (!config.isObject()) {
		error = "the configuration must be a JSON object, found " + CChecker::describe(config);
		return false;
	}
	CChecker checker;
	// The two required keys come first: the "General" rules in checkDeviceInfo read "VideoStream"
	// and count on it being one of the listed names.
	checker.wholeNumber(config, "VideoChannel", "VideoChannel", 0, kMaxChannel, true);
	checker.oneOf(config, "VideoStream", "VideoStream", {"Main", "Extra1", "Extra2", "Extra3", "Snapshot", "Talkback"},
	              true);
	// An empty device description means the local encoder, as for the helper.
	if (!checker.failed() && checker.object(config, "DeviceInfo", "DeviceInfo") && !config["DeviceInfo"].empty())
		checkDeviceInfo(checker, config);
	if (!checker.failed() && config.isMember("Channel") && !config.isMember("DeviceInfo"))
		checker.wholeNumber(config, "Channel", "Channel", 0, kMaxChannel, false);
	if (!checker.failed() && checker.object(config, "Encrypt", "Encrypt"))
		checkEncrypt(checker, config);
	checker.warnUnknown(config, "", {"VideoChannel", "VideoStream", "DeviceInfo", "Channel", "Encrypt"});
	warnings = checker.warnings();
	if (checker.failed()) {
		error = checker.error();
		return false;
	}
	return true;
}

// `config` is assigned only after parsing and checking have both succeeded, so on failure the
// caller's value is untouched.
bool loadLiveConfig(const std::string& path, Json::Value& config, std::string& error, std::string& warnings)
{
	std::ifstream file(path, std::ios::binary);
	if (!file) {
		error = path + ": cannot be opened";
		return false;
	}
	std::ostringstream content;
	content << file.rdbuf();
	Json::CharReaderBuilder builder;
	// Strict mode makes comments, repeated keys and text after the document errors instead of
	// accepting them silently.
	Json::CharReaderBuilder::strictMode(&builder.settings_);
	std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	const std::string text = content.str();
	std::string parseErrors;
	Json::Value parsed;
	bool ok = false;
	// jsoncpp reports most problems through its return value but throws for some, such as nesting
	// beyond its depth limit; both ways end in the same one-line error.
	try {
		ok = reader->parse(text.data(), text.data() + text.size(), &parsed, &parseErrors);
	} catch (const std::exception& e) {
		parseErrors = e.what();
	}
	if (!ok) {
		// jsoncpp's report starts with "* Line 3, Column 5" lines.
		std::string first = parseErrors.substr(0, parseErrors.find('\n'));
		if (first.rfind("* ", 0) == 0)
			first = first.substr(2);
		const size_t detail = parseErrors.find("\n  ");
		if (detail != std::string::npos)
			first += ": " + parseErrors.substr(detail + 3, parseErrors.find('\n', detail + 3) - detail - 3);
		error = path + ": not valid JSON (" + first + ")";
		return false;
	}
	std::string problem;
	if (!checkLiveConfig(parsed, problem, warnings)) {
		error = path + ": " + problem;
		return false;
	}
	config = parsed;
	return true;
}

// Leaving out "DeviceInfo" is what selects the local encoder. The arguments are not checked here.
Json::Value localLiveConfig(int channel, const std::string& stream)
{
	Json::Value config(Json::objectValue);
	config["VideoChannel"] = channel;
	config["VideoStream"] = stream;
	return config;
}

// `channel` becomes "VideoChannel" only. "Channel" is the index into the one-element input array
// and stays 0: with channel 3 the result has "VideoChannel" 3 and "Channel" 0. The stream is left
// at its default, Main, which is the one that reads "MainStreamUrl".
Json::Value urlLiveConfig(const std::string& url, int channel)
{
	Json::Value input(Json::objectValue);
	input["MainStreamUrl"] = url;
	input["ServiceType"] = "TCP";
	Json::Value device(Json::objectValue);
	device["ProtocolType"] = "General";
	device["VideoInputs"] = Json::Value(Json::arrayValue);
	device["VideoInputs"].append(input);
	Json::Value config = localLiveConfig(channel);
	config["DeviceInfo"] = device;
	config["Channel"] = 0;
	return config;
}

std::string describeLiveConfig(const Json::Value& config)
{
	if (!config.isObject())
		return "(no configuration)";
	// Every text of the configuration is shown by the rule, the stream's name too:
	// an unchecked configuration may hold anything there.
	std::string text = "channel " + (config["VideoChannel"].isInt() ? config["VideoChannel"].asString() : "?") + " " +
	                   (config["VideoStream"].isString() ? Redaction::redactText(config["VideoStream"].asString()) : "?");
	// A missing key reads as null through the const operator[], so no device, an empty one and one
	// of the wrong type all end as the local encoder.
	const Json::Value& device = config["DeviceInfo"];
	if (!device.isObject() || device.empty())
		return text + ", local encoder";
	const std::string protocol = device["ProtocolType"].isString() ? device["ProtocolType"].asString() : "?";
	// A URL with credentials put under the wrong key is shown without them.
	text += ", " + Redaction::redactText(protocol) + " device";
	if (device["Address"].isString()) {
		text += " " + Redaction::redactText(device["Address"].asString());
		if (device["Port"].isUInt())
			text += ":" + device["Port"].asString();
	}
	if (protocol == "General" && device["VideoInputs"].isArray() && config["Channel"].isInt()) {
		// An index past the end yields null here, so the URL is left out rather than read from a
		// wrong element.
		const Json::Value& input = device["VideoInputs"][config["Channel"].asInt()];
		const char* key = config["VideoStream"].asString() == "Main" ? "MainStreamUrl" : "ExtraStreamUrl";
		if (input.isObject() && input[key].isString())
			text += ", " + Redaction::redactText(input[key].asString());
	}
	return text;
}

std::string describeLiveUrl(const std::string& url)
{
	return "stream URL " + Redaction::redactText(url) + " (generic path)";
}

} // namespace StreamHost
} // namespace Mirox
