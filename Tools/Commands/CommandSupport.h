#ifndef MIROX_STREAMHOST_COMMAND_SUPPORT_H
#define MIROX_STREAMHOST_COMMAND_SUPPORT_H

#include <functional>
#include <string>

#include <json/value.h>

#include "CommandLine.h"

namespace Mirox {
namespace StreamHost {

/// One command of streamhost: its description and what runs it.
struct Command
{
	const CommandSpec& (*spec)();
	/// Runs the command with parsed arguments; returns the exit code.
	int (*run)(const CParsedArguments& arguments);
};

/// "streamhost: error: TEXT" on standard error, a URL in it without its
/// credentials (Redaction::redactText). Like the other two, through the
/// installed log sink (CLogSink::report): a JSON object with --log-format
/// json, above the status table on a terminal.
void reportError(const std::string& text);
/// "streamhost: warning: TEXT" on standard error, redacted the same way.
void reportWarning(const std::string& text);
/// "streamhost: TEXT" on standard output (flushed).
void reportInfo(const std::string& text);

/// The "json" option of demo, play, sync and live.
OptionSpec jsonSummaryOption();

/// A command's summary as one JSON object, with --json: printed last on
/// standard output, which then holds nothing else. The lines a command
/// writes for people (progress, status table, events, its report lines) go
/// to standard error instead (output()). Every summary has "command",
/// "exitCode", "ok" and "errors" (the texts reportError() wrote meanwhile,
/// redacted); the command adds its own members.
///
/// One per run, on the command's thread.
class CJsonSummary
{
public:
	CJsonSummary(const CParsedArguments& arguments, const char* command);
	~CJsonSummary();
	CJsonSummary(const CJsonSummary&) = delete;
	CJsonSummary& operator=(const CJsonSummary&) = delete;

	bool enabled() const { return m_enabled; }
	Json::Value& object() { return m_object; }
	/// Where the lines for people go: standard output, or standard error with --json.
	FILE* output() const { return m_enabled ? stderr : stdout; }
	/// Prints the summary (with --json) and returns `code`.
	int finish(int code);
	/// Adds an error text to the active summary, if there is one.
	static void noteError(const std::string& text);

private:
	const bool m_enabled;
	Json::Value m_object{Json::objectValue};
	bool m_finished = false;
};

/// "2026-01-02T03:04:05.000Z", or null for 0 (no such time).
Json::Value jsonTime(int64_t utcMs);

/// The exit codes every command follows, as the overview help shows them.
const char* exitCodeHelp();

/// The help text's note on the library's log lines during playback, for
/// the commands that play files back.
const char* playbackLogNote();

/// Waits `ms` milliseconds, calling `tick` every `tickMs` meanwhile (and
/// once at the end); false when a shutdown (Ctrl-C) was requested, at once.
bool waitTicking(int ms, int tickMs, const std::function<void()>& tick);

/// Creates a directory and its parents as needed; false with `error`.
bool makeDirectories(const std::string& path, std::string& error);

} // namespace StreamHost
} // namespace Mirox

#endif
