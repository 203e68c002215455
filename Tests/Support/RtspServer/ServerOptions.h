#ifndef MIROX_TESTING_RTSP_SERVER_OPTIONS_H
#define MIROX_TESTING_RTSP_SERVER_OPTIONS_H

#include <cstdint>
#include <string>

namespace Mirox {
namespace Testing {

/// The password for basic authentication comes from this environment
/// variable, never from the command line, so that it does not show in ps.
constexpr const char* kRtspServerPasswordVariable = "RTSP_TEST_SERVER_PASSWORD";

/// What rtsp-test-server was asked to do.
struct ServerOptions
{
	/// 0: the system picks a free port; the "ready" line tells which.
	uint16_t port = 0;
	/// Recordings served at /playback/{name}; empty: nothing is served there.
	std::string recordingsDirectory;
	/// Authentication (basic; digest with the "digest" quirk) is on when
	/// `user` is not empty.
	std::string user;
	std::string password;
	/// End when standard input reaches its end: the parent that holds the
	/// other end of the pipe is gone, so no orphan server outlives a test.
	bool exitOnStdinEof = false;
	/// A camera quirk of the live paths (see isKnownQuirk); empty: none.
	std::string quirk;

	bool authenticationEnabled() const { return !user.empty(); }
};

/// Parses the command line (and the password variable when --user is
/// given). On failure returns false with a reason in `error` that never
/// contains the password. Reads and then clears the password variable, so
/// that helper processes the server starts do not inherit it.
bool parseServerOptions(int argc, char** argv, ServerOptions& options, std::string& error);

/// The quirks --quirk takes (the clients of a live path then share one
/// pipeline): "shared" (no quirk but that), "sdp-parameter-sets" (SPS and PPS only in the
/// SDP), "sliced" (four slices a picture), "wrap" (RTP timestamps wrap past
/// 2^32 after 3 s), "udp-only" (TCP refused with 461), "h265", "pcma",
/// "pcmu" and "aac" (H.264 with that audio), "clock-behind" (sender reports
/// 3 s behind the wall clock), "unix-clock" (Unix time in their NTP field),
/// "running-clock" (the pipeline's running time there), "no-rtcp" (no RTCP
/// at all), "1fps" (a picture a second, a keyframe every other),
/// "slow-answer" (DESCRIBE answered after 6 s), "digest" (digest instead of
/// basic authentication; needs --user).
bool isKnownQuirk(const std::string& quirk);

/// Usage text for --help and command line errors.
const char* serverUsage();

} // namespace Testing
} // namespace Mirox

#endif
