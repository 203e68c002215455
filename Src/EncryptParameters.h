#ifndef MIROX_STREAM_ENCRYPT_PARAMETERS_H
#define MIROX_STREAM_ENCRYPT_PARAMETERS_H

#include <string>

#include <json/value.h>

namespace Mirox {
namespace Stream {
namespace Helper {

/// Fills `parameters` with the integer codes of `config["Encrypt"]` that a
/// stream source's config operation takes ("Level", "Algorithm", "KeyPsk",
/// "KeyPskLen", "KeyExchangeType", "Unvarnished"). Call it only when
/// `config` is an object with a member "Encrypt". Unknown texts become 0; an
/// unknown "Level" is logged with the configuration, its secrets masked. An
/// "Encrypt" that is not an object counts as an empty one (logged). Keeps no
/// state; never throws.
void buildEncryptParameters(const Json::Value& config, Json::Value& parameters);

/// What stands in the log for the value of a secret member.
extern const char* const kSecretMask;

/// A copy of `value` fit for a log line, by the rule of every log line and
/// output (Redaction::redactJson): at any depth the value of every member
/// whose name suggests a secret ("PSK", "password", "DevicePassword",
/// "apiToken", in any letter case) is kSecretMask, and every text loses its
/// URL user information and secret query values ("rtsp://admin:secret@host/main"
/// gives "rtsp://***@host/main"). Everything else is left as it is.
Json::Value maskSecrets(const Json::Value& value);

} // namespace Helper
} // namespace Stream
} // namespace Mirox

#endif
