#ifndef MIROX_STREAMHOST_REDACTION_H
#define MIROX_STREAMHOST_REDACTION_H

#include <string>

#include <json/value.h>

namespace Mirox {
namespace StreamHost {

/// Everything streamhost prints about a configuration or a URL goes through
/// these, so that no password, pre-shared key or URL credential reaches the
/// terminal or a log. Pure functions: any thread.

/// "rtsp://user:secret@host/x?password=y" gives "rtsp://***@host/x?password=***":
/// everything from the first "://" up to the last '@' of the text is masked
/// (the user information whatever raw characters it holds, and that of every
/// URL in a message), and so are the
/// values of query parameters named like secrets (password, passwd, pwd,
/// pass, psk, key, token, secret, auth).
std::string redactUrl(const std::string& url);

/// True for member names that hold secrets: "Password", "PSK", and any name
/// containing "password", "passwd", "secret", "token" or "psk" in any case.
bool isSecretKey(const std::string& name);

/// A copy of `value` in which every member named like a secret is replaced
/// by "***" and every string that looks like a URL is passed through
/// redactUrl, at any depth.
Json::Value redactJson(const Json::Value& value);

} // namespace StreamHost
} // namespace Mirox

#endif
