#include "CommandSupport.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "ChannelStats.h"
#include "Redaction.h"
#include "ShutdownSignal.h"

namespace Mirox {
namespace StreamHost {

void reportError(const std::string& text)
{
	// Errors quote what the operator gave, and a URL given for a file name
	// would bring its credentials along.
	std::fflush(stdout);
	std::fprintf(stderr, "streamhost: error: %s\n", Redaction::redactText(text).c_str());
	std::fflush(stderr);
}

void reportWarning(const std::string& text)
{
	std::fflush(stdout);
	std::fprintf(stderr, "streamhost: warning: %s\n", Redaction::redactText(text).c_str());
	std::fflush(stderr);
}

void reportInfo(const std::string& text)
{
	std::fprintf(stdout, "streamhost: %s\n", text.c_str());
	std::fflush(stdout);
}

const char* playbackLogNote()
{
	return "During playback the library logs \"this file is opened!!!!\" (a file list starts or resumes on\n"
	       "the file it has open) and \"not in timetable!!!\" (playback moves past a list's start, a gap or\n"
	       "its end to the next recorded span) at error level: both are normal here. streamhost shows them\n"
	       "at debug level and counts them in one info line at the end; every other error stays an error.\n";
}

bool waitTicking(int ms, int tickMs, const std::function<void()>& tick)
{
	// On the steady clock to the microsecond: whole milliseconds would leave
	// up to one of them that waitFor cannot sleep through, and the loop spins.
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
	for (;;) {
		const int64_t leftUs =
		    std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now()).count();
		if (leftUs <= 0)
			break;
		const int64_t leftMs = (leftUs + 999) / 1000;
		if (CShutdownSignal::waitFor(static_cast<int>(std::min<int64_t>(leftMs, tickMs))))
			return false;
		if (tick)
			tick();
	}
	return !CShutdownSignal::requested();
}

bool makeDirectories(const std::string& path, std::string& error)
{
	if (path.empty())
		return true;
	std::string partial;
	size_t pos = 0;
	while (pos != std::string::npos) {
		pos = path.find('/', pos + 1);
		partial = path.substr(0, pos);
		if (partial.empty())
			continue;
		struct stat status;
		if (stat(partial.c_str(), &status) == 0) {
			if (!S_ISDIR(status.st_mode)) {
				error = partial + ": not a directory";
				return false;
			}
			continue;
		}
		if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
			error = partial + ": cannot be created: " + std::strerror(errno);
			return false;
		}
	}
	return true;
}

} // namespace StreamHost
} // namespace Mirox
