#ifndef MIROX_STREAM_CREATE_STREAM_INTERNAL_H
#define MIROX_STREAM_CREATE_STREAM_INTERNAL_H

// Pieces of stream source creation that the tests reach directly.

#include <string>

#include <json/value.h>

#include "Component/ServerInfo.h"

namespace Mirox {
namespace Stream {
namespace Helper {

/// Fills `server` (zeroed by the caller) from a device description: address,
/// port, user name, password, the two flags, and the protocol text of
/// "Mirox2"/"Mirox3"; "HttpPort" replaces the port for "Onvif". The record's
/// texts point into `device` (borrowed): the record is valid only while
/// `device` lives unchanged. Keys of a wrong type are left unset with a log
/// line naming the key (never its value); a `device` that is not an object
/// holds no keys.
void parseDeviceInfo(const Json::Value& device, Component::ServerInfo& server);

/// True when `className` is registered for the interface "StreamSource".
bool isStreamSourceClass(const std::string& className);

/// When getRealStream(config) gave no source because no component is
/// registered for the class it asked for, logs that class ID and what
/// provides it; says nothing otherwise. Never throws.
void reportMissingRealStreamSource(const Json::Value& config);

} // namespace Helper
} // namespace Stream
} // namespace Mirox

#endif
