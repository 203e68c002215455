/*
 * Builds and checks the URLs that are given to FFmpeg. For a channel, formatHost and
 * streamPathName supply fields, expandUrlTemplate puts them into a template, addCredentials
 * inserts the encoded user information and checkStreamUrl judges the result. Splitting is left to
 * FFmpeg's own av_url_split, so that a check sees the same parts as the later connection. The
 * functions keep no state between calls and report failure by their return value.
 */
#include "NetworkUrl.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

#include "Redaction.h"

namespace Mirox {
namespace Sources {

namespace {

const char* const kSchemes[] = {"rtsp", "rtsps", "rtp", "srtp", "udp", "tcp", "tls"};
const uint32_t kRtspDefaultPort = 554;
const uint32_t kRtspsDefaultPort = 322;
// The longest host name DNS allows in text form.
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

bool isIpv6Text(const std::string& text)
{
	in6_addr address;
	// inet_pton gives 1 for a valid address alone; text with a zone suffix such as %eth0 is
	// refused.
	return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

/// The length of the scheme as FFmpeg's av_url_split reads it (up to the
/// first ':'), when "://" follows it; else 0.
size_t schemeLengthOf(const std::string& url)
{
	// A scheme of more than 31 characters is cut to fit, and then "://" does not follow at the
	// cut, so the result is 0.
	char scheme[32];
	av_url_split(scheme, sizeof(scheme), nullptr, 0, nullptr, 0, nullptr, nullptr, 0, url.c_str());
	const size_t length = std::strlen(scheme);
	return length > 0 && url.compare(length, 3, "://") == 0 ? length : 0;
}

// Reasons are shown inside longer lines that go through the redaction rule
// once more (streamhost quotes the sources' log line): they hold no '@',
// '?', '#' and no "://", so that the rule leaves them as they are.
const char* const kNoSchemeReason = "the URL does not begin with a scheme followed by a colon and two slashes";

} // namespace

std::string redactUrl(const std::string& url)
{
	return Redaction::redactForLog(url, kMaxLoggedUrlLength);
}

std::string percentEncode(const std::string& text)
{
	static const char kHex[] = "0123456789ABCDEF";
	std::string encoded;
	// Worst case: each byte becomes three characters.
	encoded.reserve(text.size() * 3);
	for (unsigned char c : text) {
		if (isUnreserved(c)) {
			encoded += static_cast<char>(c);
		} else {
			encoded += '%';
			// High half first, then low half: a slash, byte 0x2F, becomes %2F. Text in UTF-8 is
			// encoded byte by byte.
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
	// The parts as FFmpeg will read them when it connects.
	char scheme[32];
	// Each buffer can hold the longest URL accepted above, so no part is cut. The length of path
	// is used below to find where the authority ends, which a cut path would falsify.
	char userInfo[kMaxUrlLength + 1];
	char host[kMaxUrlLength + 1];
	char path[kMaxUrlLength + 1];
	int port = -1;
	av_url_split(scheme, sizeof(scheme), userInfo, sizeof(userInfo), host, sizeof(host), &port, path,
	             sizeof(path), url.c_str());
	const size_t schemeLength = std::strlen(scheme);
	if (schemeLength == 0 || url.compare(schemeLength, 3, "://") != 0) {
		reason = kNoSchemeReason;
		return false;
	}
	bool known = false;
	// Compared in lower case, so RTSP passes as rtsp does.
	for (const char* allowed : kSchemes)
		known = known || lower(scheme) == allowed;
	if (!known) {
		reason = "the URL's scheme is not one of rtsp, rtsps, rtp, srtp, udp, tcp, tls";
		return false;
	}
	// FFmpeg ends the host at the first '/', '?' or '#': an '@' after it is
	// the tail of a password it would send as a host, port and path.
	const size_t authorityEnd = url.size() - std::strlen(path);
	// The path is the tail of the URL, so its length gives the end of the authority. With user
	// information u:a/b before the host cam, FFmpeg takes /b@cam as the path, and the at sign is
	// found there.
	if (url.find('@', authorityEnd) != std::string::npos) {
		reason = "the URL has an at sign after its host: user information must be percent-encoded (a slash, "
		         "question mark, number sign or at sign in a user name or password as %2F, %3F, %23, %40), and so "
		         "must an at sign in a path or query";
		return false;
	}
	if (std::strlen(userInfo) > kMaxUserInfoLength) {
		reason = "the URL's user name and password are longer than " + std::to_string(kMaxUserInfoLength) +
		         " bytes";
		return false;
	}
	return true;
}

bool hasUserInfo(const std::string& url)
{
	// Any '@' counts, so that a password with raw characters stays the
	// URL's own and nothing goes in front of it.
	return url.find('@') != std::string::npos;
}

bool addCredentials(const std::string& url, const char* userName, const char* password, std::string& result,
                    std::string& reason)
{
	const std::string user = userName ? userName : "";
	const std::string secret = password ? password : "";
	// One of the two is enough to go on: a password without a user name still gives ":password@".
	if ((user.empty() && secret.empty()) || hasUserInfo(url)) {
		result = url;
		return true;
	}
	// Right after the scheme FFmpeg reads, in front of what it takes for the
	// host.
	const size_t schemeEnd = schemeLengthOf(url);
	if (schemeEnd == 0) {
		reason = kNoSchemeReason;
		return false;
	}
	std::string userInfo = percentEncode(user);
	// Without a password there is no colon either, just "user@". The separating colon stays raw,
	// while one inside the name or password is encoded as %3A.
	if (!secret.empty())
		userInfo += ":" + percentEncode(secret);
	// Measured after encoding, which can triple the length: a password of 43 at signs takes 129
	// bytes and is refused.
	if (userInfo.size() > kMaxUserInfoLength) {
		reason = "the user name and password are longer than " + std::to_string(kMaxUserInfoLength) +
		         " bytes when encoded";
		return false;
	}
	// The 3 skips "://", so the user information lands directly before the host.
	result = url.substr(0, schemeEnd + 3) + userInfo + "@" + url.substr(schemeEnd + 3);
	return true;
}

bool formatHost(const char* address, std::string& host)
{
	if (!address)
		return false;
	std::string text = address;
	// Two extra bytes leave room for brackets; a plain name is held to the exact limit further
	// down.
	if (text.empty() || text.size() > kMaxHostLength + 2)
		return false;
	// Brackets are accepted around a valid IPv6 address and kept, so they are not added twice. The
	// size test rules out "[]".
	if (text.front() == '[' && text.back() == ']' && text.size() > 2) {
		if (!isIpv6Text(text.substr(1, text.size() - 2)))
			return false;
		host = text;
		return true;
	}
	// A colon is taken to mean IPv6. A host with a port, such as cam:554, is therefore refused;
	// the port has a field of its own.
	if (text.find(':') != std::string::npos) {
		if (!isIpv6Text(text))
			return false;
		host = "[" + text + "]";
		return true;
	}
	if (text.size() > kMaxHostLength)
		return false;
	// Characters such as '@', '/' or '%' would move the borders between the URL's parts.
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
	// Callers must test for null before making a string of it.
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
	// Just the file name is encoded here. The host and stream go in unchanged, so they must
	// already be fit for a URL, as formatHost and streamPathName make them.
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
	// Comes after the port test, so a refused port leaves the caller's string as it was.
	url.clear();
	// One pass over the template: inserted values are not scanned again, so a brace inside a value
	// is never expanded. The index moves by a whole placeholder or by one character, which
	// guarantees an end.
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
		// A brace that begins no known placeholder is copied like any other character.
		if (!replaced)
			url += urlTemplate[i++];
	}
	return true;
}

} // namespace Sources
} // namespace Mirox
