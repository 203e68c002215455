#include "NetworkUrl.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace Mirox {
namespace Sources {

namespace {

const char* const kSchemes[] = {"rtsp", "rtsps", "rtp", "srtp", "udp", "tcp", "tls"};
const char* const kSecretNameParts[] = {"pass", "pwd", "token", "secret", "key", "auth", "sig"};
const uint32_t kRtspDefaultPort = 554;
const uint32_t kRtspsDefaultPort = 322;
const size_t kMaxHostLength = 253;

bool isUnreserved(unsigned char c)
{
	return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

std::string lower(const std::string& text)
{
	std::string result = text;
	for (char& c : result)
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	return result;
}

/// Where the authority of `url` begins: after "://", or 0 without a scheme.
size_t authorityStart(const std::string& url)
{
	const size_t schemeEnd = url.find("://");
	return schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
}

/// The position of the last '@' before the query or fragment, or npos.
/// Deliberately wider than the authority: a '/' in a badly encoded password
/// must not let its tail escape redaction.
size_t userInfoEnd(const std::string& url)
{
	const size_t start = authorityStart(url);
	const size_t queryStart = url.find_first_of("?#", start);
	const size_t end = queryStart == std::string::npos ? url.size() : queryStart;
	for (size_t i = end; i > start; --i)
		if (url[i - 1] == '@')
			return i - 1;
	return std::string::npos;
}

bool isSecretName(const std::string& name)
{
	const std::string lowered = lower(name);
	for (const char* part : kSecretNameParts)
		if (lowered.find(part) != std::string::npos)
			return true;
	return false;
}

/// Masks the values of secret-looking parameters of a query ("a=1&pass=2").
std::string redactQuery(const std::string& query)
{
	std::string result;
	size_t position = 0;
	while (position <= query.size()) {
		size_t end = query.find_first_of("&;", position);
		if (end == std::string::npos)
			end = query.size();
		const std::string parameter = query.substr(position, end - position);
		const size_t equals = parameter.find('=');
		if (equals == std::string::npos)
			result += parameter.empty() ? "" : "***"; // a bare token may be a key of its own
		else if (isSecretName(parameter.substr(0, equals)))
			result += parameter.substr(0, equals + 1) + "***";
		else
			result += parameter;
		if (end < query.size())
			result += query[end];
		position = end + 1;
	}
	return result;
}

bool isIpv6Text(const std::string& text)
{
	in6_addr address;
	return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

} // namespace

std::string redactUrl(const std::string& url)
{
	std::string redacted = url;
	const size_t at = userInfoEnd(redacted);
	if (at != std::string::npos) {
		const size_t start = authorityStart(redacted);
		redacted = redacted.substr(0, start) + "***" + redacted.substr(at);
	}
	const size_t query = redacted.find('?');
	if (query != std::string::npos) {
		const size_t fragment = redacted.find('#', query);
		const std::string tail = fragment == std::string::npos ? std::string() : redacted.substr(fragment);
		redacted = redacted.substr(0, query + 1) +
		           redactQuery(redacted.substr(query + 1, fragment == std::string::npos ? std::string::npos
		                                                                                : fragment - query - 1)) +
		           tail;
	}
	std::string shown;
	for (unsigned char c : redacted) {
		if (shown.size() >= kMaxLoggedUrlLength) {
			shown += "...";
			break;
		}
		if (c < 0x20 || c == 0x7f) {
			// What follows a control character is no URL but maybe an
			// injected header with a secret in it: it is not shown.
			char escaped[5];
			std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
			shown += escaped;
			shown += "...";
			break;
		}
		if (c > 0x7f) {
			char escaped[5];
			std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
			shown += escaped;
		} else {
			shown += static_cast<char>(c);
		}
	}
	return shown;
}

std::string percentEncode(const std::string& text)
{
	static const char kHex[] = "0123456789ABCDEF";
	std::string encoded;
	encoded.reserve(text.size() * 3);
	for (unsigned char c : text) {
		if (isUnreserved(c)) {
			encoded += static_cast<char>(c);
		} else {
			encoded += '%';
			encoded += kHex[c >> 4];
			encoded += kHex[c & 0x0f];
		}
	}
	return encoded;
}

bool checkStreamUrl(const std::string& url, std::string& reason)
{
	if (url.empty()) {
		reason = "the URL is empty";
		return false;
	}
	if (url.size() > kMaxUrlLength) {
		reason = "the URL is longer than " + std::to_string(kMaxUrlLength) + " bytes";
		return false;
	}
	for (unsigned char c : url) {
		if (c <= 0x20 || c >= 0x7f) {
			reason = "the URL holds a blank, a control character or a byte that is not ASCII";
			return false;
		}
	}
	const size_t schemeEnd = url.find("://");
	if (schemeEnd == std::string::npos) {
		reason = "the URL has no scheme";
		return false;
	}
	const std::string scheme = lower(url.substr(0, schemeEnd));
	for (const char* allowed : kSchemes)
		if (scheme == allowed)
			return true;
	reason = "the URL's scheme is not one of rtsp, rtsps, rtp, srtp, udp, tcp, tls";
	return false;
}

bool hasUserInfo(const std::string& url)
{
	return userInfoEnd(url) != std::string::npos;
}

bool addCredentials(const std::string& url, const char* userName, const char* password, std::string& result,
                    std::string& reason)
{
	const std::string user = userName ? userName : "";
	const std::string secret = password ? password : "";
	if ((user.empty() && secret.empty()) || hasUserInfo(url)) {
		result = url;
		return true;
	}
	const size_t schemeEnd = url.find("://");
	if (schemeEnd == std::string::npos) {
		reason = "the URL has no scheme";
		return false;
	}
	std::string userInfo = percentEncode(user);
	if (!secret.empty())
		userInfo += ":" + percentEncode(secret);
	if (userInfo.size() > kMaxUserInfoLength) {
		reason = "the user name and password are longer than " + std::to_string(kMaxUserInfoLength) +
		         " bytes when encoded";
		return false;
	}
	result = url.substr(0, schemeEnd + 3) + userInfo + "@" + url.substr(schemeEnd + 3);
	return true;
}

bool formatHost(const char* address, std::string& host)
{
	if (!address)
		return false;
	std::string text = address;
	if (text.empty() || text.size() > kMaxHostLength + 2)
		return false;
	if (text.front() == '[' && text.back() == ']' && text.size() > 2) {
		if (!isIpv6Text(text.substr(1, text.size() - 2)))
			return false;
		host = text;
		return true;
	}
	if (text.find(':') != std::string::npos) {
		if (!isIpv6Text(text))
			return false;
		host = "[" + text + "]";
		return true;
	}
	if (text.size() > kMaxHostLength)
		return false;
	for (unsigned char c : text)
		if (!std::isalnum(c) && c != '.' && c != '-' && c != '_')
			return false;
	host = text;
	return true;
}

const char* streamPathName(Stream::StreamType type)
{
	switch (type) {
	case Stream::streamTypeMain: return "main";
	case Stream::streamTypeExtra1: return "extra1";
	case Stream::streamTypeExtra2: return "extra2";
	case Stream::streamTypeExtra3: return "extra3";
	case Stream::streamTypeSnapshot: return "snapshot";
	case Stream::streamTypeTalkback: return "talkback";
	default: return nullptr;
	}
}

bool expandUrlTemplate(const std::string& urlTemplate, const UrlFields& fields, std::string& url)
{
	if (fields.port > 65535)
		return false;
	uint32_t port = fields.port;
	if (port == 0)
		port = urlTemplate.compare(0, 8, "rtsps://") == 0 ? kRtspsDefaultPort : kRtspDefaultPort;
	const struct
	{
		const char* name;
		std::string value;
	} replacements[] = {
		{"{address}", fields.host},
		{"{port}", std::to_string(port)},
		{"{channel}", std::to_string(fields.channel)},
		{"{stream}", fields.stream},
		{"{file}", percentEncode(fields.file)},
	};
	url.clear();
	for (size_t i = 0; i < urlTemplate.size();) {
		bool replaced = false;
		if (urlTemplate[i] == '{') {
			for (const auto& replacement : replacements) {
				const size_t length = std::strlen(replacement.name);
				if (urlTemplate.compare(i, length, replacement.name) == 0) {
					url += replacement.value;
					i += length;
					replaced = true;
					break;
				}
			}
		}
		if (!replaced)
			url += urlTemplate[i++];
	}
	return true;
}

} // namespace Sources
} // namespace Mirox
