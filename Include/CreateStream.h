#ifndef MIROX_STREAM_CREATE_STREAM_H
#define MIROX_STREAM_CREATE_STREAM_H

#include <string>

#include <json/value.h>

#include "Component/ComPtr.h"
#include "IStreamSource.h"
#include "StreamHelperExport.h"

namespace Mirox {
namespace Stream {
namespace Helper {

/// The stream source of a live channel, chosen from a helper configuration
/// ("VideoChannel", "VideoStream", optional "DeviceInfo", "Channel",
/// "Encrypt"): the local encoder without a device description, otherwise
/// the RTSP/RTP source of the device's protocol family, or the registered
/// "General" class fed a URL and a parameter object. Null when the
/// configuration names no source or the framework has none.
///
/// Keeps no state: every call composes and creates afresh, so callers
/// simply call again to retry. Re-entrant; reads `config` only (borrowed).
/// Never throws, whatever the shape of `config`; secrets are never logged.
STREAMHELPER_API Component::TComPtr<IStreamSource> getRealStream(const Json::Value& config);

/// The stream source that plays one recorded file of the device that
/// `config` describes (a device description: "Address", "Port",
/// "ProtocolType", ...). Null when the framework has no factory for the
/// chosen class, the factory returned nothing, or `config` cannot be a
/// device description. Re-entrant, never throws, as getRealStream.
STREAMHELPER_API Component::TComPtr<IStreamSource> createFileStream(const std::string& fileName,
                                                                   const Json::Value& config);

} // namespace Helper
} // namespace Stream
} // namespace Mirox

#endif
