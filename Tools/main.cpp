// streamhost: the host program of the StreamHelper library on Linux.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "CommandLine.h"
#include "CommandSupport.h"
#include "DemoCommand.h"
#include "LiveCommand.h"
#include "PlayCommand.h"
#include "ProbeCommand.h"
#include "ServeCommand.h"
#include "SyncCommand.h"
#include "Infra/Log.h"
#include "LogSink.h"
#include "MediaSources.h"
#include "ShutdownSignal.h"
#include "StatusTable.h"
#include "StreamHelperVersion.h"

using namespace Mirox;
using namespace Mirox::StreamHost;

namespace {

const Command kCommands[] = {
    {demoCommandSpec, runDemoCommand},   {liveCommandSpec, runLiveCommand},   {playCommandSpec, runPlayCommand},
    {syncCommandSpec, runSyncCommand},   {probeCommandSpec, runProbeCommand}, {serveCommandSpec, runServeCommand},
};

void printOverview(FILE* out)
{
	std::fprintf(out, "usage: streamhost COMMAND [ARGUMENTS] [OPTIONS]\n\ncommands:\n");
	for (const Command& command : kCommands)
		std::fprintf(out, "  %-8s %s\n", command.spec().name.c_str(), command.spec().summary.c_str());
	std::fprintf(out, "\nstreamhost --version prints the program's and the library's versions.\n");
	std::fprintf(out, "streamhost help COMMAND (or COMMAND --help) prints a command's help.\n");
	std::fprintf(out, "Every command takes --help, --log-level LEVEL, --log-format text|json and --status text|jsonl.\n"
	                  "Times are ISO 8601 in UTC, such as 2026-01-02T03:04:05Z.\n\n%s",
	             exitCodeHelp());
}

/// The level the option or MIROX_LOG_LEVEL asks for; without either,
/// warnings and errors. `warning` tells of an unknown MIROX_LOG_LEVEL.
Infra::LogLevel chooseLogLevel(const CParsedArguments& arguments, std::string& warning)
{
	Infra::LogLevel level = Infra::logLevelWarn;
	if (arguments.has("log-level")) {
		parseLogLevel(arguments.text("log-level", "").c_str(), level); // checked by the parser
		return level;
	}
	const char* environment = std::getenv("MIROX_LOG_LEVEL");
	if (environment && *environment && !parseLogLevel(environment, level)) {
		warning = "MIROX_LOG_LEVEL: '" + std::string(environment) +
		          "' is not one of trace, debug, info, warn, error, none (0 to 5); using warn";
		level = Infra::logLevelWarn;
	}
	return level;
}

void applyLogLevel(Infra::LogLevel level)
{
	Infra::setLogLevel(level);
	// FFmpeg reports through the platform log once the sources are loaded;
	// below debug its chatter is left out.
	av_log_set_level(level <= Infra::logLevelDebug ? AV_LOG_VERBOSE : AV_LOG_ERROR);
}

} // namespace

int main(int argc, char** argv)
{
	std::vector<std::string> args(argv + 1, argv + argc);
	if (args.empty()) {
		printOverview(stderr);
		return exitUsage;
	}
	if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
		if (args.size() >= 2 && args[0] == "help") {
			for (const Command& command : kCommands) {
				if (command.spec().name == args[1]) {
					std::fputs(formatHelp(command.spec()).c_str(), stdout);
					return exitSuccess;
				}
			}
			reportError("help: unknown command '" + args[1] + "' (commands: demo, live, play, sync, probe, serve)");
			return exitUsage;
		}
		printOverview(stdout);
		return exitSuccess;
	}
	if (args[0] == "--version") {
		// The program's version is the headers' it was built with; the
		// library's is what the loaded libStreamHelper reports.
		std::printf("streamhost %s\n%s\n", STREAMHELPER_VERSION, Stream::getLibraryVersion().toString().c_str());
		return exitSuccess;
	}
	const Command* chosen = nullptr;
	for (const Command& command : kCommands)
		if (command.spec().name == args[0])
			chosen = &command;
	if (!chosen) {
		reportError("unknown command '" + args[0] +
		            "' (commands: demo, live, play, sync, probe, serve; see streamhost --help)");
		return exitUsage;
	}
	CParsedArguments arguments;
	std::string error;
	if (!parseCommandLine(chosen->spec(), std::vector<std::string>(args.begin() + 1, args.end()), arguments, error)) {
		reportError(args[0] + ": " + error);
		return exitUsage;
	}
	if (arguments.helpRequested()) {
		std::fputs(formatHelp(chosen->spec()).c_str(), stdout);
		return exitSuccess;
	}
	std::string warning;
	const Infra::LogLevel level = chooseLogLevel(arguments, warning);
	LogFormat logFormat = LogFormat::text;
	parseLogFormat(arguments.text("log-format", "text"), logFormat); // checked by the parser
	StatusFormat statusFormat = StatusFormat::text;
	parseStatusFormat(arguments.text("status", "text"), statusFormat);
	CStatusTable::setLineFormat(statusFormat);
	// One sink for every line of the library, the sources and FFmpeg.
	CLogSink sink(logFormat, level);
	sink.install();
	if (!warning.empty())
		sink.note(Infra::logLevelWarn, warning);
	applyLogLevel(level);
	// The sources forward FFmpeg's log into the platform log once they are
	// loaded: load them before any command opens a file with FFmpeg.
	initMiroxMediaSources();
	CShutdownSignal::install();
	const int code = chosen->run(arguments);
	sink.finish();
	return code;
}
