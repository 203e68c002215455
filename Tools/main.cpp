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
#include "ShutdownSignal.h"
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
	std::fprintf(out, "Every command takes --help and --log-level LEVEL. Times are ISO 8601 in UTC, such as\n"
	                  "2026-01-02T03:04:05Z. Exit codes: 0 success, 1 runtime failure, 2 usage error.\n");
}

void applyLogLevel(const CParsedArguments& arguments)
{
	// The option wins over MIROX_LOG_LEVEL; without either, warnings and errors.
	Infra::LogLevel level = Infra::logLevelWarn;
	const char* environment = std::getenv("MIROX_LOG_LEVEL");
	const std::string text = arguments.has("log-level") ? arguments.text("log-level", "") : environment ? environment : "";
	if (text.empty() || !parseLogLevel(text.c_str(), level))
		level = Infra::logLevelWarn;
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
	applyLogLevel(arguments);
	CShutdownSignal::install();
	return chosen->run(arguments);
}
