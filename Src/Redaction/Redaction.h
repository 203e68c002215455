#ifndef MIROX_REDACTION_REDACTION_H
#define MIROX_REDACTION_REDACTION_H

#include <cstddef>
#include <string>

#include <json/value.h>

namespace Mirox {
namespace Redaction {

// The one rule by which the library, the stream sources and streamhost hide
// secrets from log lines and output. Every text that may hold a URL, a
// configuration or a message built from them goes through it before anyone
// sees it. Where a text can be read more than one way, every reading's
// secret is hidden: a mask too wide costs the reader a host name, a mask too
// narrow costs a password. Pure functions: any thread, never throw.

/// What stands in a shown text for a hidden part.
inline constexpr const char* kMask = "***";

/// True for names of query parameters and JSON members that hold secrets:
/// the name, percent-decoded and in any letter case, contains "pass", "pwd",
/// "psk", "secret", "token", "key", "cred", "auth" or "sig" ("Password",
/// "apiToken", "p%61ss", "X-Auth").
bool isSecretName(const std::string& name);

/// `text` with every secret replaced by kMask; every other byte as it was.
/// Hidden are:
/// - user information wherever an '@' could end it: from the first "://" up
///   to the last '@' after it (so a raw '/', '?', '#' or '@' in a password
///   and every URL of a message are covered); the user information as
///   FFmpeg's URL splitter reads it (after the first ':' and at most two
///   '/', so "rtsp:/user:pw@host" too); and, in the word (text between
///   blanks) before each '@' that holds a ':', everything after its "://",
///   after a leading "scheme:/", or else the whole word;
/// - values of secret parameters (isSecretName) up to the next '&', and
///   parameters without a name, in the query read as beginning at the first
///   '?', at the first '?' after the last '@' and at the first '?' after the
///   authority FFmpeg's splitter finds, up to its '#' (pairs are separated
///   by '&' or ';');
/// - the value of every "name=value" with a secret name anywhere in the
///   text, up to the next '&', '#' or blank.
/// - the value of every "Authorization:" header (any letter case, also
///   "Proxy-Authorization:") up to the end of its line, so that a request
///   shown whole reads "Authorization: ***".
std::string redactText(const std::string& text);

/// redactText fit for one log line: non-ASCII bytes shown as \xNN, nothing
/// shown after the first control character (shown as \xNN...: what follows
/// may be an injected header), and cut to about `maxLength` bytes ("..."
/// marks the cut).
std::string redactForLog(const std::string& text, size_t maxLength);

/// A copy of `value` fit for output: at any depth, the value of every member
/// with a secret name is kMask (a member named only like "auth" or "sig"
/// that holds an object or array keeps its structure, with its own members
/// judged by name), and every text, member names included, goes through
/// redactText.
Json::Value redactJson(const Json::Value& value);

} // namespace Redaction
} // namespace Mirox

#endif
