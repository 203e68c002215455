#ifndef MIROX_SOURCES_NETWORK_SETTINGS_H
#define MIROX_SOURCES_NETWORK_SETTINGS_H

#include <cstdint>
#include <string>

namespace Mirox {
namespace Sources {

/// Settings of the network sources ("Rtsp.MediaRealStream",
/// "General.MediaRealStream", "Rtsp.MediaFileStream"). They come from the
/// environment of the process, read once on first use:
///   MIROX_RTSP_STALL_TIMEOUT_MS      stallTimeoutMs, 500 to 600000
///   MIROX_RTSP_CONNECT_TIMEOUT_MS    connectTimeoutMs, 500 to 600000
///   MIROX_RTSP_SENDER_CLOCK_BOUND_MS senderClockBoundMs, 500 to 600000
///   MIROX_RTSP_URL_TEMPLATE          liveUrlTemplate
///   MIROX_RTSP_PLAYBACK_URL_TEMPLATE playbackUrlTemplate
/// A value that does not fit is logged and the default kept.
///
/// Templates: a URL of scheme rtsp or rtsps whose placeholders are replaced
/// when a source is made: {address} (IPv6 in brackets), {port}, and for live
/// streams {channel} and {stream} (main, extra1, extra2, extra3, snapshot,
/// talkback), for recordings {file} (the file name, percent-encoded as one
/// path segment). A template must hold {address}. Credentials never appear
/// in a template: a source puts them into the URL's authority itself.
struct NetworkSettings
{
	static constexpr uint64_t kDefaultStallTimeoutMs = 5000;
	static constexpr uint64_t kMinStallTimeoutMs = 500;
	static constexpr uint64_t kMaxStallTimeoutMs = 600000;

	/// Connected, or connecting, with no frame for this long: the stream is
	/// broken. Liveness is judged by frames, not by the socket.
	uint64_t stallTimeoutMs = kDefaultStallTimeoutMs;
	/// Connecting (RTSP: DESCRIBE, SETUP and PLAY) may take this long: a slow
	/// camera, or one that first encodes a large keyframe, answers late.
	static constexpr uint64_t kDefaultConnectTimeoutMs = 15000;
	uint64_t connectTimeoutMs = kDefaultConnectTimeoutMs;
	/// A sender's clock (RTCP sender reports) further than this from ours
	/// is not trusted for the frames' UTC times.
	static constexpr uint64_t kDefaultSenderClockBoundMs = 10000;
	uint64_t senderClockBoundMs = kDefaultSenderClockBoundMs;
	std::string liveUrlTemplate = "rtsp://{address}:{port}/live/ch{channel}/{stream}";
	std::string playbackUrlTemplate = "rtsp://{address}:{port}/playback/{file}";
};

/// The settings now in force. Thread-safe; a source takes a copy when it is
/// made.
NetworkSettings networkSettings();

/// Test hook: replaces the settings (null: back to those of the
/// environment). Sources made afterwards use them. Thread-safe.
void setNetworkSettingsForTesting(const NetworkSettings* settings);

/// True when `urlTemplate` is usable: scheme rtsp:// or rtsps://, holds
/// {address}, no other brace than those of known placeholders, and no
/// control character or blank. `live` chooses the placeholder set.
bool isValidUrlTemplate(const std::string& urlTemplate, bool live);

} // namespace Sources
} // namespace Mirox

#endif
