/*
 * Describes the serve command's options and turns parsed arguments into the options of a media
 * server, which it then runs. Arguments are checked in steps, from listen address through
 * credentials to channels, and the first problem ends the command with the usage exit code before
 * a server exists. Channels come either from the positional configurations and URLs or, when there
 * are none, from the local encoder.
 */
#include "ServeCommand.h"

#include "CommandSupport.h"
#include "LiveConfig.h"
#include "MediaServer.h"

namespace Mirox {
namespace StreamHost {

const CommandSpec& serveCommandSpec()
{
	// Built on the first call and kept for the life of the process, so callers may hold on to the
	// reference.
	static const CommandSpec spec = [] {
		CommandSpec s;
		s.name = "serve";
		s.summary = "an RTSP server: live channels and recordings, as a device serves them";
		s.positional = "[CONFIG.json|URL...]";
		s.minPositional = 0;
		s.maxPositional = -1;
		s.options = {
		    {"listen", OptionKind::text, "ADDR:PORT", "address and port to listen on (default 127.0.0.1:8554)"},
		    {"channels", OptionKind::integer, "N",
		     "without configurations: channels 0 to N-1 of the local encoder (default 4)", 1, 64},
		    {"recordings", OptionKind::text, "DIR", "serve the recordings of DIR at /playback/..."},
		    {"max-clients", OptionKind::integer, "N", "clients streaming at once (default 64)", 1, 1024},
		    {"idle-timeout", OptionKind::integer, "SECONDS",
		     "close a connection without a session, and end a session not kept alive, after SECONDS (default 60)",
		     1, 3600},
		    {"talkback", OptionKind::text, "DIR",
		     "take talkback through the ONVIF back channel of the live URLs; each session's audio is "
		     "written to a Matroska file in DIR"},
		    {"user", OptionKind::text, "NAME", "require RTSP digest authentication as NAME"},
		    {"password-file", OptionKind::text, "FILE",
		     "the password of --user: the first line of FILE (else the environment variable "
		     "STREAMHOST_SERVE_PASSWORD)"},
		};
		s.details =
		    "URLs:\n"
		    "  rtsp://HOST:PORT/live/ch{N}/{main|extra1|extra2|extra3}   a live channel\n"
		    "  rtsp://HOST:PORT/playback/{fileName}                     a recording of --recordings DIR\n"
		    "  rtsp://HOST:PORT/playback/ch{N}?start=ISO&end=ISO         channel N's recordings of DIR as one\n"
		    "                                                           timeline, from start to end\n"
		    "Playback takes PLAY with Range: npt= or clock= (UTC), Scale: (below 0 backward, keyframes only),\n"
		    "PAUSE, and PLAY to resume.\n"
		    "With --talkback DIR a live URL takes audio from a client that asks for the ONVIF back channel\n"
		    "(Require: www.onvif.org/ver20/backchannel; G.711 A-law or mu-law, 8000 Hz): it is the talkback\n"
		    "stream of the channel, and each session's audio is written to DIR/ch{N}-{UTC}-{session}.mka.\n"
		    "Each configuration (as 'live' takes them; a URL is a camera) serves its \"VideoChannel\"; a URL\n"
		    "serves channel 0, the next URL channel 1, and so on. Every client of a channel is a receiver of\n"
		    "its one real stream helper, which takes 16. Listening on an address other than loopback needs\n"
		    "--user; the password is never taken on the command line.\n";
		return s;
	}();
	return spec;
}

int runServeCommand(const CParsedArguments& arguments)
{
	CMediaServer::Options options;
	// Loopback is the starting value, so a plain run passes the credentials check further down
	// without --user.
	options.listen.host = "127.0.0.1";
	std::string error;
	if (arguments.has("listen") && !parseListenAddress(arguments.text("listen", ""), options.listen, error)) {
		reportError("serve: --listen: " + error);
		return exitUsage;
	}
	options.recordingsDirectory = arguments.text("recordings", "");
	options.maxClients = static_cast<int>(arguments.integer("max-clients", 64));
	options.idleTimeoutSeconds = static_cast<int>(arguments.integer("idle-timeout", 60));
	options.talkbackDirectory = arguments.text("talkback", "");
	options.user = arguments.text("user", "");
	// A password file without a user would otherwise be ignored silently and leave the server
	// open, so it is an error.
	if (arguments.has("password-file") && options.user.empty()) {
		reportError("serve: --password-file needs --user");
		return exitUsage;
	}
	// The password is only looked for when a user is given. An empty path is passed on when
	// --password-file is absent.
	if (!options.user.empty() && !readServePassword(arguments.text("password-file", ""), options.password, error)) {
		reportError("serve: " + error);
		return exitUsage;
	}
	// This has to come after both the listen address and the user are known. With --user set, the
	// password has already been read at this point.
	if (options.user.empty() && !isLoopbackHost(options.listen.host)) {
		reportError("serve: listening on " + options.listen.host +
		            " (not loopback) needs credentials: --user NAME with --password-file FILE or " +
		            kServePasswordVariable);
		return exitUsage;
	}
	// Counts URLs only, not configuration files. For "a.json URL URL" the URLs become channels 0
	// and 1 whatever channel a.json names, so a file with VideoChannel 1 collides with the second
	// URL.
	int urlChannel = 0;
	for (const std::string& target : arguments.positional()) {
		Json::Value config;
		if (target.find("://") != std::string::npos) {
			config = urlLiveConfig(target, urlChannel++);
		} else {
			std::string warnings;
			if (!loadLiveConfig(target, config, error, warnings)) {
				reportError(error);
				return exitUsage;
			}
			// The last character of the collected warnings is cut off; the check for an empty text
			// keeps the length from wrapping below zero.
			if (!warnings.empty())
				reportWarning(warnings.substr(0, warnings.size() - 1));
		}
		const int channel = config["VideoChannel"].asInt();
		// Channel numbers are the keys of the map, so without this check a later configuration
		// would replace an earlier one unnoticed.
		if (options.channels.count(channel)) {
			reportError("serve: channel " + std::to_string(channel) + " is configured twice");
			return exitUsage;
		}
		reportInfo("serve: ch" + std::to_string(channel) + ": " + describeLiveConfig(config));
		options.channels[channel] = config;
	}
	// No positional argument was given, since each one either added a channel or ended the
	// command. With the default of 4, channels 0 to 3 are created, also when only --recordings is
	// asked for.
	if (options.channels.empty()) {
		const int channels = static_cast<int>(arguments.integer("channels", 4));
		for (int channel = 0; channel < channels; ++channel)
			options.channels[channel] = localLiveConfig(channel);
	} else if (arguments.has("channels")) {
		// The count has no meaning beside explicit configurations, so it is refused rather than
		// ignored.
		reportError("serve: --channels is for the local encoder, not with configurations");
		return exitUsage;
	}
	// The options are moved into the server and must not be used after this; what run returns
	// becomes the command's exit code.
	CMediaServer server(std::move(options));
	return server.run();
}

} // namespace StreamHost
} // namespace Mirox
