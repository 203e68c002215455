#ifndef MIROX_INFRA_LOG_H
#define MIROX_INFRA_LOG_H

#include <cstddef>
#include <string>
#include <vector>

namespace Mirox {
namespace Infra {

/// printf-style log calls. A line goes to standard error with a level prefix
/// ("[error] ...") when its level is at or above the current level. Callers
/// end their format with "\n" where they want a line break; the logger adds
/// none. Any thread may log; one call writes one piece, never interleaved
/// with another thread's.
void logTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logWarn(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logError(const char* format, ...) __attribute__((format(printf, 1, 2)));

enum LogLevel
{
	logLevelTrace = 0,
	logLevelDebug = 1,
	logLevelInfo = 2,
	logLevelWarn = 3,
	logLevelError = 4,
	logLevelNone = 5,
};

/// The level starts from the environment variable MIROX_LOG_LEVEL (trace,
/// debug, info, warn, error, none, or 0 to 5); without it, info.
void setLogLevel(LogLevel level);
LogLevel getLogLevel();
/// Parses a level name as MIROX_LOG_LEVEL takes it; false if unknown.
bool parseLogLevel(const char* text, LogLevel& level);

/// A host's log output. While one is installed, every line at or above the
/// current level goes to it in place of standard error: `text` is the
/// formatted call ("not in timetable!!!\n"), without the level prefix.
/// Calls are serialised (never two at once) and come from any thread; the
/// sink must not log itself.
typedef void (*LogSinkProc)(LogLevel level, const char* text, size_t size, void* context);
/// Installs `proc` (nullptr: back to standard error). Once it returns, no
/// call to the sink it replaced is running.
void setLogSink(LogSinkProc proc, void* context);

/// One captured log call.
struct LogLine
{
	LogLevel level;
	std::string text;
};

/// Test hook: while an instance lives, every log call (whatever the current
/// level) is also recorded here. Instances nest; the innermost records.
/// Thread-safe: lines may arrive from any thread.
class CLogCaptureForTesting
{
public:
	CLogCaptureForTesting();
	~CLogCaptureForTesting();
	CLogCaptureForTesting(const CLogCaptureForTesting&) = delete;
	CLogCaptureForTesting& operator=(const CLogCaptureForTesting&) = delete;

	std::vector<LogLine> lines() const;
	/// Number of recorded lines whose text contains `text`.
	size_t count(const std::string& text) const;
	bool contains(const std::string& text) const { return count(text) > 0; }
	/// Everything recorded, one line after another.
	std::string all() const;
	void clear();

private:
	friend void recordLogLine(LogLevel, const std::string&);
	struct State;
	State* m_state;
	CLogCaptureForTesting* m_outer;
};

} // namespace Infra
} // namespace Mirox

#endif
