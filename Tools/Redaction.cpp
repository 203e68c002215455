#include "Redaction.h"

#include <algorithm>
#include <cctype>

namespace Mirox {
namespace StreamHost {

namespace {

const char kMask[] = "***";

std::string lowered(const std::string& text)
{
	std::string result = text;
	std::transform(result.begin(), result.end(), result.begin(),
	               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
	return result;
}

bool isSecretParameter(const std::string& name)
{
	static const char* const kNames[] = {"password", "passwd", "pwd", "pass", "psk",
	                                     "key",      "token",  "secret", "auth"};
	const std::string lower = lowered(name);
	for (const char* secret : kNames)
		if (lower == secret)
			return true;
	return isSecretKey(name);
}

std::string redactQuery(const std::string& query)
{
	std::string result;
	size_t pos = 0;
	while (pos <= query.size()) {
		size_t end = query.find_first_of("&;", pos);
		if (end == std::string::npos)
			end = query.size();
		const std::string pair = query.substr(pos, end - pos);
		const size_t equals = pair.find('=');
		if (equals != std::string::npos && isSecretParameter(pair.substr(0, equals)))
			result += pair.substr(0, equals + 1) + kMask;
		else
			result += pair;
		if (end < query.size())
			result += query[end];
		pos = end + 1;
	}
	return result;
}

bool looksLikeUrl(const std::string& text)
{
	const size_t scheme = text.find("://");
	return scheme != std::string::npos && scheme > 0;
}

} // namespace

bool isSecretKey(const std::string& name)
{
	const std::string lower = lowered(name);
	for (const char* part : {"password", "passwd", "secret", "token", "psk"})
		if (lower.find(part) != std::string::npos)
			return true;
	return false;
}

std::string redactUrl(const std::string& url)
{
	std::string result = url;
	const size_t scheme = result.find("://");
	if (scheme != std::string::npos) {
		const size_t authority = scheme + 3;
		// The last '@' of the whole text ends what is masked: a password with
		// a raw '@', '/', '?' or '#' in it cannot let its tail escape, and a
		// message naming several URLs loses all their user information. An
		// '@' in a path or query only costs the reader a host name.
		const size_t at = result.rfind('@');
		if (at != std::string::npos && at >= authority)
			result = result.substr(0, authority) + kMask + result.substr(at);
	}
	const size_t question = result.find('?');
	if (question != std::string::npos) {
		const size_t hash = result.find('#', question);
		const std::string query = result.substr(question + 1, hash == std::string::npos ? std::string::npos
		                                                                                : hash - question - 1);
		result = result.substr(0, question + 1) + redactQuery(query) +
		         (hash == std::string::npos ? std::string() : result.substr(hash));
	}
	return result;
}

Json::Value redactJson(const Json::Value& value)
{
	if (value.isObject()) {
		Json::Value result(Json::objectValue);
		for (const std::string& name : value.getMemberNames())
			result[name] = isSecretKey(name) ? Json::Value(kMask) : redactJson(value[name]);
		return result;
	}
	if (value.isArray()) {
		Json::Value result(Json::arrayValue);
		for (Json::ArrayIndex i = 0; i < value.size(); ++i)
			result.append(redactJson(value[i]));
		return result;
	}
	if (value.isString() && looksLikeUrl(value.asString()))
		return Json::Value(redactUrl(value.asString()));
	return value;
}

} // namespace StreamHost
} // namespace Mirox
