#ifndef MIROX_SOURCES_NETWORK_URL_H
#define MIROX_SOURCES_NETWORK_URL_H

#include <cstdint>
#include <string>

#include "StreamType.h"

namespace Mirox {
namespace Sources {

// URLs of the network sources: built from templates and server records,
// checked before FFmpeg sees them, and shown in log lines only through
// redactUrl. A URL may carry the user name and password of a device in its
// authority; nothing else in the sources holds them.

/// Longest URL handed to FFmpeg: its RTSP client keeps the path of a URL in
/// a buffer of 1024 bytes and would cut a longer one silently.
const size_t kMaxUrlLength = 1024;
/// Longest user name and password together, percent-encoded with their ':'
/// (FFmpeg keeps them in a buffer of 128 bytes).
const size_t kMaxUserInfoLength = 127;
/// Longest URL text in a log line; the rest is cut.
const size_t kMaxLoggedUrlLength = 256;

/// The text of `url` fit for a log line, by the rule of every log line and
/// output (Redaction::redactForLog): user information and secret query
/// values hidden by "***" wherever they could stand, non-ASCII bytes shown as
/// \xNN, nothing shown after the first control character, and cut to
/// kMaxLoggedUrlLength. Every log line of the sources that shows a URL shows
/// this.
std::string redactUrl(const std::string& url);

/// Percent-encodes every byte but the unreserved ones (letters, digits,
/// '-', '.', '_', '~'): fit for user information and for one path segment
/// ('/' is encoded too, so a file name never climbs out of its directory).
std::string percentEncode(const std::string& text);

/// True when `url` may be handed to FFmpeg: not empty, at most
/// kMaxUrlLength bytes, printable ASCII without blanks (a CR or LF would
/// end the RTSP request line and start a header of the caller's choice),
/// and, as FFmpeg's av_url_split reads it, a scheme of rtsp, rtsps, rtp,
/// srtp, udp, tcp or tls followed by "://", no '@' after the host (a raw
/// '/', '?' or '#' in a password would send its tail as host, port and path:
/// the reason says that user information must be percent-encoded), and user
/// information of at most kMaxUserInfoLength bytes. Otherwise false with a
/// short reason that holds nothing of the URL, and nothing the redaction
/// rule would hide when a line quotes it with the redacted URL.
bool checkStreamUrl(const std::string& url, std::string& reason);

/// True when `url` may hold user information ("user@", "user:password@"):
/// it has an '@' anywhere (written as %40 it does not), so that a password
/// with a raw '/', '?' or '#' is kept as the URL's own and nothing goes in
/// front of it.
bool hasUserInfo(const std::string& url);

/// `url` with "user:password@" (percent-encoded) put in front of its host,
/// unless it has user information already or both are empty (null counts as
/// empty). They go right after the scheme as av_url_split reads it (up to
/// the first ':'). False, with a reason free of secrets, when that scheme is
/// not followed by "://" or the encoded credentials exceed
/// kMaxUserInfoLength.
bool addCredentials(const std::string& url, const char* userName, const char* password, std::string& result,
                    std::string& reason);

/// The host part of a URL for `address`: a host name or IPv4 address as it
/// is, an IPv6 address in brackets. False for an empty address or one with
/// characters that do not belong in a host (it would change the URL).
bool formatHost(const char* address, std::string& host);

/// The URL path name of a stream type: main, extra1, extra2, extra3,
/// snapshot, talkback; null for any other value.
const char* streamPathName(Stream::StreamType type);

/// Fields of a URL template (see NetworkSettings).
struct UrlFields
{
	std::string host;    ///< from formatHost
	uint32_t port = 0;   ///< 0: the scheme's default (554 rtsp, 322 rtsps)
	int channel = 0;
	std::string stream;  ///< streamPathName
	std::string file;    ///< the file name, not encoded
};

/// Replaces the placeholders of `urlTemplate` with `fields` ({file}
/// percent-encoded). False for a port above 65535.
bool expandUrlTemplate(const std::string& urlTemplate, const UrlFields& fields, std::string& url);

} // namespace Sources
} // namespace Mirox

#endif
