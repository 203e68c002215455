#include "NetworkUrl.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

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

/// The position of the last '@' after "://", or npos. Deliberately wider
/// than the authority: a raw '/', '?' or '#' in a badly encoded password must
/// not let its tail escape redaction, and an '@' of a path or query is
/// hidden with it rather than a secret shown.
size_t userInfoEnd(const std::string& url)
{
	const size_t start = authorityStart(url);
	const size_t at = url.rfind('@');
	return at == std::string::npos || at < start ? std::string::npos : at;
}

bool isSecretName(const std::string& name)
{
	const std::string lowered = lower(name);
	for (const char* part : kSecretNameParts)
		if (lowered.find(part) != std::string::npos)
			return true;
	return false;
}

/// Marks the values of secret-looking parameters ("a=1&pass=2") and the
/// bare tokens of the query that begins at `queryStart` (a '?'), up to its
/// fragment, as hidden.
void hideQuerySecrets(const std::string& url, size_t queryStart, std::vector<bool>& hidden)
{
	if (queryStart == std::string::npos)
		return;
	size_t queryEnd = url.find('#', queryStart);
	if (queryEnd == std::string::npos)
		queryEnd = url.size();
	size_t position = queryStart + 1;
	while (position < queryEnd) {
		size_t end = url.find_first_of("&;", position);
		if (end == std::string::npos || end > queryEnd)
			end = queryEnd;
		const size_t equals = url.find('=', position);
		size_t valueStart = end;
		if (equals >= end)
			valueStart = position; // a bare token may be a key of its own
		else if (isSecretName(url.substr(position, equals - position)))
			valueStart = equals + 1;
		std::fill(hidden.begin() + valueStart, hidden.begin() + end, true);
		position = end + 1;
	}
}

bool isIpv6Text(const std::string& text)
{
	in6_addr address;
	return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

} // namespace

std::string redactUrl(const std::string& url)
{
	std::vector<bool> hidden(url.size(), false);
	const size_t at = userInfoEnd(url);
	if (at != std::string::npos)
		std::fill(hidden.begin() + authorityStart(url), hidden.begin() + at, true);
	// With a raw '?' in a password, or an '@' in a query, the URL reads two
	// ways: the query is taken as beginning at the first '?' and at the first
	// '?' after the user information, and its secrets are hidden in both.
	hideQuerySecrets(url, url.find('?'), hidden);
	if (at != std::string::npos)
		hideQuerySecrets(url, url.find('?', at), hidden);
	std::string shown;
	for (size_t i = 0; i < url.size(); ++i) {
		if (shown.size() >= kMaxLoggedUrlLength) {
			shown += "...";
			break;
		}
		if (hidden[i]) {
			while (i + 1 < url.size() && hidden[i + 1])
				++i;
			shown += "***";
			continue;
		}
		const unsigned char c = static_cast<unsigned char>(url[i]);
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
