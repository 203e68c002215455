/*
 * Turns the command line into a ServerOptions, or into a reason for refusing it.
 * parseServerOptions checks each value as it meets it, and leaves the rules that span several
 * options until the loop is over, so the order of the arguments does not matter to them. The
 * password is fetched last, once everything else has been accepted. The list in isKnownQuirk
 * decides which quirks pass; the usage text and the error message repeat it by hand.
 */
#include "ServerOptions.h"

#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

namespace Mirox {
namespace Testing {

namespace {

bool parsePort(const char* text, uint16_t& port)
{
	// Null when --port is the last argument. Five characters at most keep the value at 99999 or
	// less, so the sum below cannot overflow: "00080" is port 80, "000080" is refused.
	if (text == nullptr || *text == '\0' || std::strlen(text) > 5)
		return false;
	unsigned long value = 0;
	for (const char* c = text; *c != '\0'; ++c) {
		// Digits only: unlike strtoul, this takes no sign and no leading blanks.
		if (*c < '0' || *c > '9')
			return false;
		value = value * 10 + static_cast<unsigned long>(*c - '0');
	}
	if (value > 65535)
		return false;
	port = static_cast<uint16_t>(value);
	return true;
}

bool isDirectory(const std::string& path)
{
	struct stat info {};
	return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

const char* serverUsage()
{
	return "usage: rtsp-test-server --port PORT [--recordings DIR] [--user NAME] [--quirk MODE] [--exit-on-stdin-eof]\n"
	       "  Serves RTSP on 127.0.0.1:PORT (0: any free port) and prints \"ready PORT\" once it listens.\n"
	       "  /live/ch{N}/{main|extra1|extra2|extra3|snapshot|talkback}  H.264 test pattern, 25 fps\n"
	       "  /playback/{name}      a .mkv/.webm/.mp4/.mov/.m4v file (H.264) of DIR, seekable\n"
	       "  --user NAME           basic authentication (digest with --quirk digest); the password\n"
	       "                        is read from the environment variable RTSP_TEST_SERVER_PASSWORD\n"
	       "  --quirk MODE          a camera quirk of the live paths (their clients then share one\n"
	       "                        pipeline): shared (no quirk), sdp-parameter-sets, sliced,\n"
	       "                        wrap, udp-only, h265, pcma, pcmu, aac, clock-behind,\n"
	       "                        unix-clock, running-clock, no-rtcp, 1fps, slow-answer, digest\n"
	       "  --exit-on-stdin-eof   also end when standard input closes\n"
	       "  Ends cleanly on SIGTERM or SIGINT.\n";
}

bool isKnownQuirk(const std::string& quirk)
{
	// Matched exactly, case included. A new quirk needs its name here, in serverUsage and in the
	// --quirk error message, besides the code that acts on it. "shared" has no branch of its own:
	// being non-empty is what makes CMediaFactories share the pipeline.
	for (const char* known : {"shared", "sdp-parameter-sets", "sliced", "wrap", "udp-only", "h265", "pcma", "pcmu", "aac",
	                          "clock-behind", "unix-clock", "running-clock", "no-rtcp", "1fps", "slow-answer",
	                          "digest"})
		if (quirk == known)
			return true;
	return false;
}

// Fills `options` as it goes, so after a failure it may hold the values read so far. An option
// given twice keeps its last value.
bool parseServerOptions(int argc, char** argv, ServerOptions& options, std::string& error)
{
	bool havePort = false;
	for (int i = 1; i < argc; ++i) {
		const std::string arg = argv[i] != nullptr ? argv[i] : "";
		// Null at the end of the line; each option that takes a value tests for that before using
		// it. The extra ++i in those branches steps over the value.
		const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
		if (arg == "--port") {
			if (!parsePort(value, options.port)) {
				error = "--port needs a number from 0 to 65535";
				return false;
			}
			havePort = true;
			++i;
		} else if (arg == "--recordings") {
			if (value == nullptr || !isDirectory(value)) {
				error = "--recordings needs an existing directory";
				return false;
			}
			options.recordingsDirectory = value;
			++i;
		} else if (arg == "--user") {
			// A colon cannot be part of a basic-authentication user name.
			if (value == nullptr || *value == '\0' || std::strchr(value, ':') != nullptr) {
				error = "--user needs a non-empty name without ':'";
				return false;
			}
			options.user = value;
			++i;
		} else if (arg == "--quirk") {
			if (value == nullptr || !isKnownQuirk(value)) {
				error = "--quirk needs one of shared, sdp-parameter-sets, sliced, wrap, udp-only, h265, pcma, pcmu, aac, "
				        "clock-behind, unix-clock, running-clock, no-rtcp, 1fps, slow-answer, digest";
				return false;
			}
			options.quirk = value;
			++i;
		} else if (arg == "--exit-on-stdin-eof") {
			options.exitOnStdinEof = true;
		} else if (arg == "--help" || arg == "-h") {
			// Not a real failure: main compares the reason with this exact word, prints the usage
			// to stdout and exits with 0. An invalid argument before --help is reported instead.
			error = "help";
			return false;
		} else {
			error = "unknown argument: " + arg;
			return false;
		}
	}
	if (!havePort) {
		error = "--port is required";
		return false;
	}
	// Waits for the end of the loop because --user may follow --quirk. Without a user the server
	// sets up no authentication, so there would be no digest to offer.
	if (options.quirk == "digest" && !options.authenticationEnabled()) {
		error = "--quirk digest needs --user";
		return false;
	}
	if (options.authenticationEnabled()) {
		const char* password = std::getenv(kRtspServerPasswordVariable);
		if (password == nullptr) {
			error = std::string("--user needs the password in the environment variable ") +
			        kRtspServerPasswordVariable;
			return false;
		}
		// Copied before the variable is cleared, since the pointer from getenv need not stay valid
		// after that.
		options.password = password;
		::unsetenv(kRtspServerPasswordVariable);
	}
	return true;
}

} // namespace Testing
} // namespace Mirox
