/*
 * Shared plumbing for the commands: reported lines, the --json summary, help texts, an
 * interruptible wait and directory creation. The three report functions meet in report(), which
 * picks the stream and hands the line to the installed CLogSink or prints it itself. They share
 * g_summary with CJsonSummary: while a summary exists, reportError() also stores its text there,
 * and an enabled one moves info lines to standard error. A command therefore builds its summary
 * before it reports anything and calls finish() after its last error, since later texts miss the
 * printed object.
 */
#include "CommandSupport.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include <json/json.h>

#include "ChannelStats.h"
#include "IsoTime.h"
#include "LogSink.h"
#include "Redaction.h"
#include "ShutdownSignal.h"

namespace Mirox {
namespace StreamHost {

namespace {

// Not owned: points at the running command's summary, enabled or not, and is null outside that
// object's lifetime.
CJsonSummary* g_summary = nullptr; // the command thread's

/// Through the installed log sink; before it (and in unit suites) as text.
void report(Infra::LogLevel level, const std::string& text)
{
	// With a JSON summary, standard output holds the summary alone.
	const bool toStandardError = level >= Infra::logLevelWarn || (g_summary && g_summary->enabled());
	if (CLogSink* sink = CLogSink::installed()) {
		sink->report(level, text, toStandardError ? stderr : stdout);
		return;
	}
	FILE* stream = toStandardError ? stderr : stdout;
	// Flushing standard output first keeps earlier lines ahead of this one when both streams end
	// in the same terminal or file.
	std::fflush(stdout);
	std::fprintf(stream, "streamhost: %s%s\n",
	             level >= Infra::logLevelError ? "error: " : level >= Infra::logLevelWarn ? "warning: " : "", text.c_str());
	std::fflush(stream);
}

} // namespace

void reportError(const std::string& text)
{
	// Errors quote what the operator gave, and a URL given for a file name
	// would bring its credentials along.
	const std::string redacted = Redaction::redactText(text);
	CJsonSummary::noteError(redacted);
	report(Infra::logLevelError, redacted);
}

void reportWarning(const std::string& text)
{
	report(Infra::logLevelWarn, Redaction::redactText(text));
}

void reportInfo(const std::string& text)
{
	report(Infra::logLevelInfo, text);
}

OptionSpec jsonSummaryOption()
{
	// The name must stay the one the CJsonSummary constructor asks for with has("json").
	return {"json", OptionKind::flag, "",
	        "print a summary as one JSON object last on standard output; other lines go to standard error"};
}

CJsonSummary::CJsonSummary(const CParsedArguments& arguments, const char* command) : m_enabled(arguments.has("json"))
{
	m_object["command"] = command;
	m_object["errors"] = Json::Value(Json::arrayValue);
	g_summary = this;
}

CJsonSummary::~CJsonSummary()
{
	// A summary built later may have taken the pointer over; it then keeps it.
	if (g_summary == this)
		g_summary = nullptr;
}

int CJsonSummary::finish(int code)
{
	// Without --json nothing is printed, and a second call only hands its code back, so one
	// summary prints at most one object.
	if (!m_enabled || m_finished)
		return code;
	m_finished = true;
	m_object["exitCode"] = code;
	m_object["ok"] = code == exitSuccess;
	Json::StreamWriterBuilder builder;
	// An empty indentation makes jsoncpp write the object on a single line.
	builder["indentation"] = "";
	std::fflush(stderr);
	std::fprintf(stdout, "%s\n", Json::writeString(builder, m_object).c_str());
	std::fflush(stdout);
	return code;
}

void CJsonSummary::noteError(const std::string& text)
{
	if (g_summary)
		g_summary->m_object["errors"].append(text);
}

Json::Value jsonTime(int64_t utcMs)
{
	return utcMs != 0 ? Json::Value(formatIsoTime(utcMs)) : Json::Value();
}

const char* exitCodeHelp()
{
	return "exit codes:\n"
	       "  0  done: the span played to its end, --duration is over, or Ctrl-C, SIGTERM or SIGHUP ended\n"
	       "     the command after it finished its files\n"
	       "  1  a runtime failure: a recording that is missing or cannot be read, an output that cannot be\n"
	       "     created or written (--out, --record, a full disk), a stream that never came online, a probe\n"
	       "     that got no frame, a playback that stalled, an export without a frame, a second signal\n"
	       "  2  a usage error, before anything plays or is recorded: an unknown command or option, a bad or\n"
	       "     missing value or argument, a configuration file that is missing or invalid, a URL or\n"
	       "     configuration the stream sources refuse, an output refused (it exists, it is an input, its\n"
	       "     extension, its kind), a span outside the recordings\n";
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
		// Rounded up, so that a remainder below a millisecond still sleeps: 300 us gives 1 ms, and
		// 400300 us gives 401 ms, which a tickMs of 250 cuts to 250.
		const int64_t leftMs = (leftUs + 999) / 1000;
		if (CShutdownSignal::waitFor(static_cast<int>(std::min<int64_t>(leftMs, tickMs))))
			return false;
		// The deadline is fixed, so time spent in tick() shortens the remaining wait instead of
		// adding to it.
		if (tick)
			tick();
	}
	// Catches a request that came during the last tick, or when `ms` is 0 and the loop neither
	// waits nor ticks.
	return !CShutdownSignal::requested();
}

bool makeDirectories(const std::string& path, std::string& error)
{
	if (path.empty())
		return true;
	std::string partial;
	size_t pos = 0;
	while (pos != std::string::npos) {
		// Searching from pos + 1 skips a leading slash: "/a/b" gives "/a" first, then the whole
		// path once find() returns npos.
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
		// Another process may create the directory between stat() and mkdir(); EEXIST is then no
		// failure.
		if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
			error = partial + ": cannot be created: " + std::strerror(errno);
			return false;
		}
	}
	return true;
}

} // namespace StreamHost
} // namespace Mirox
