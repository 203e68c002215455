#ifndef MIROX_STREAMHOST_LIVE_CONFIG_H
#define MIROX_STREAMHOST_LIVE_CONFIG_H

#include <string>

#include <json/value.h>

namespace Mirox {
namespace StreamHost {

/// Configurations of the real stream helper, as `streamhost live` and
/// `probe` take them: read from a JSON file, checked key by key, or made for
/// the local encoder and for a stream URL (the generic path).
///
/// The checks are those the helper's stream source creation relies on, so
/// that a wrong type or value is reported by its key instead of failing as
/// "no stream": "VideoChannel" a whole number 0 to 1023; "VideoStream" one of
/// Main, Extra1, Extra2, Extra3, Snapshot, Talkback; an optional
/// "DeviceInfo" object with a "ProtocolType" text and, as present, "Address"
/// (text), "Port" and "HttpPort" (1 to 65535), "UserName" and "Password"
/// (text), "VideoInputs" (an array of objects with text "MainStreamUrl",
/// "ExtraStreamUrl" and "ServiceType" TCP, UDP or MCAST); "Channel" (an index
/// into "VideoInputs", needed for ProtocolType "General"); an optional
/// "Encrypt" object ("Level" IFrame256 or IFrameWhole, "Algorithm" AES, DES
/// or 3DES, "PSK" text, "Exchange" PSK, PK, DH or Mikey, "Unvarnished" true
/// or false). Unknown keys are allowed and listed as warnings.
///
/// Error texts name the offending key by its path ("DeviceInfo.Port",
/// "DeviceInfo.VideoInputs[0].ServiceType") and never quote a secret value.
/// Pure functions: any thread.

/// Reads `path` and checks it. False with one line in `error` (naming the
/// file and the key, or the JSON syntax error with its line) on failure.
/// `warnings` gets one line per unknown key.
bool loadLiveConfig(const std::string& path, Json::Value& config, std::string& error, std::string& warnings);

/// Checks a parsed configuration; as loadLiveConfig without the file.
bool checkLiveConfig(const Json::Value& config, std::string& error, std::string& warnings);

/// {"VideoChannel": channel, "VideoStream": stream}: the local encoder.
Json::Value localLiveConfig(int channel, const std::string& stream = "Main");

/// The generic path for a stream URL: a "General" device whose one video
/// input carries the URL, connecting over TCP.
Json::Value urlLiveConfig(const std::string& url, int channel = 0);

/// One line for the operator: "channel 0 Main, local encoder" or
/// "channel 0 Main, General device, rtsp://***@host/x". No secret.
std::string describeLiveConfig(const Json::Value& config);

/// What `live URL` and `probe URL` play: "stream URL rtsp://***@cam/ch1/main
/// (generic path)". The configuration made for it (urlLiveConfig) numbers
/// its one channel 0, which says nothing of the stream.
std::string describeLiveUrl(const std::string& url);

} // namespace StreamHost
} // namespace Mirox

#endif
