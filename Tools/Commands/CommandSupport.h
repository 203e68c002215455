#ifndef MIROX_STREAMHOST_COMMAND_SUPPORT_H
#define MIROX_STREAMHOST_COMMAND_SUPPORT_H

#include <functional>
#include <string>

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
/// credentials (Redaction::redactText).
void reportError(const std::string& text);
/// "streamhost: warning: TEXT" on standard error, redacted the same way.
void reportWarning(const std::string& text);
/// "streamhost: TEXT" on standard output (flushed).
void reportInfo(const std::string& text);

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
