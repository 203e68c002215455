/*
 * Formats printf-style messages and hands each to the innermost test capture, if there is one, and
 * to the host's sink or, without a sink, standard error. The public log functions come from one
 * macro and go through logV, which drops a message early when its level is below the threshold and
 * nothing captures. Captures form a stack linked through m_outer, under a mutex separate from the
 * one that serialises output.
 */
#include "Infra/Log.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <strings.h>
#include <unistd.h>

namespace Mirox {
namespace Infra {

void recordLogLine(LogLevel level, const std::string& text);

struct CLogCaptureForTesting::State
{
	std::vector<LogLine> lines;
};

namespace {

const LogLevel kDefaultLevel = logLevelInfo;

// Guards the chain of captures and the lines they hold. Never held while
// writing to standard error.
std::mutex& captureMutex()
{
	static std::mutex* mutex = new std::mutex; // outlives every static destructor that might log
	return *mutex;
}

CLogCaptureForTesting* g_innermostCapture = nullptr; // guarded by captureMutex()
// Live captures, read without the mutex so that no log call takes the
// capture lock while nothing captures.
std::atomic<int> g_captureCount{0};

// Serialises the writes to standard error, so that a line split by a short
// write is never interleaved with another thread's.
std::mutex& writeMutex()
{
	static std::mutex* mutex = new std::mutex;
	return *mutex;
}

// The host's sink; guarded by writeMutex().
LogSinkProc g_sink = nullptr;
void* g_sinkContext = nullptr;

LogLevel levelFromEnvironment()
{
	LogLevel level = kDefaultLevel;
	const char* text = std::getenv("MIROX_LOG_LEVEL");
	// Unset, empty or unrecognised text gives the default level.
	if (text && *text && !parseLogLevel(text, level))
		level = kDefaultLevel;
	return level;
}

std::atomic<int>& currentLevel()
{
	// Set up on first use, so even a log call from a static constructor finds a valid level. The
	// environment is read once.
	static std::atomic<int> level{levelFromEnvironment()};
	return level;
}

const char* prefixOf(LogLevel level)
{
	switch (level) {
	case logLevelTrace: return "[trace] ";
	case logLevelDebug: return "[debug] ";
	case logLevelInfo: return "[info] ";
	case logLevelWarn: return "[warn] ";
	case logLevelError: return "[error] ";
	default: return "";
	}
}

void writeAll(const char* data, size_t size)
{
	std::lock_guard<std::mutex> lock(writeMutex());
	while (size > 0) {
		ssize_t written = ::write(STDERR_FILENO, data, size);
		if (written < 0) {
			// A signal came before any byte was written, so the same range is tried again.
			if (errno == EINTR)
				continue;
			return; // nowhere else to report a broken standard error
		}
		data += written;
		size -= static_cast<size_t>(written);
	}
}

bool captureActive()
{
	return g_captureCount.load(std::memory_order_acquire) > 0;
}

void logV(LogLevel level, const char* format, va_list args)
{
	// The threshold applies to output only: a capture also receives messages below it.
	const bool emit = level >= getLogLevel();
	if (!emit && !captureActive())
		return;
	if (!format)
		format = "(null format)\n";

	std::string text;
	char stackBuffer[512];
	va_list copy;
	// The first pass consumes a copy, because a long message is formatted a second time from args.
	va_copy(copy, args);
	int length = std::vsnprintf(stackBuffer, sizeof stackBuffer, format, copy);
	va_end(copy);
	// vsnprintf returns the full length without the NUL: 511 characters fit the stack buffer, 512
	// take the second pass.
	if (length < 0) {
		text = "(bad log format)\n";
	} else if (static_cast<size_t>(length) < sizeof stackBuffer) {
		text.assign(stackBuffer, static_cast<size_t>(length));
	} else {
		// The extra byte holds the terminating NUL, which the second resize cuts off.
		text.resize(static_cast<size_t>(length) + 1);
		std::vsnprintf(&text[0], text.size(), format, args);
		text.resize(static_cast<size_t>(length));
	}

	if (captureActive())
		recordLogLine(level, text);
	if (emit) {
		{
			std::lock_guard<std::mutex> lock(writeMutex());
			if (g_sink) {
				// The sink runs under the write mutex, so its calls never overlap. It must not log
				// or call setLogSink, which may take the same mutex. The level is passed
				// separately, so the text carries no prefix.
				g_sink(level, text.data(), text.size(), g_sinkContext);
				return;
			}
		}
		// The lock above is released by now, as writeAll takes the same mutex.
		std::string line = prefixOf(level);
		line += text;
		writeAll(line.data(), line.size());
	}
}

} // namespace

void recordLogLine(LogLevel level, const std::string& text)
{
	std::lock_guard<std::mutex> lock(captureMutex());
	// The last capture may have ended since logV checked the count.
	if (g_innermostCapture)
		g_innermostCapture->m_state->lines.push_back(LogLine{level, text});
}

#define MIROX_DEFINE_LOG(function, level)                                                                          \
	void function(const char* format, ...)                                                                       \
	{                                                                                                             \
		va_list args;                                                                                            \
		va_start(args, format);                                                                                  \
		logV(level, format, args);                                                                               \
		va_end(args);                                                                                            \
	}

MIROX_DEFINE_LOG(logTrace, logLevelTrace)
MIROX_DEFINE_LOG(logDebug, logLevelDebug)
MIROX_DEFINE_LOG(logInfo, logLevelInfo)
MIROX_DEFINE_LOG(logWarn, logLevelWarn)
MIROX_DEFINE_LOG(logError, logLevelError)

#undef MIROX_DEFINE_LOG

void setLogSink(LogSinkProc proc, void* context)
{
	// Waits for a sink call in progress, so once this returns the previous sink and context are no
	// longer used.
	std::lock_guard<std::mutex> lock(writeMutex());
	g_sink = proc;
	g_sinkContext = context;
}

void setLogLevel(LogLevel level)
{
	// A value out of range leaves the level as it was. logLevelNone is accepted and silences even
	// errors.
	if (level < logLevelTrace || level > logLevelNone)
		return;
	currentLevel().store(level, std::memory_order_relaxed);
}

LogLevel getLogLevel()
{
	return static_cast<LogLevel>(currentLevel().load(std::memory_order_relaxed));
}

bool parseLogLevel(const char* text, LogLevel& level)
{
	if (!text)
		return false;
	// The index is also the enum value, so the names must follow the order of LogLevel. Both
	// "WARN" and "3" give logLevelWarn; "3x" matches nothing and leaves `level` untouched.
	static const char* const names[] = {"trace", "debug", "info", "warn", "error", "none"};
	for (int i = 0; i <= logLevelNone; ++i) {
		if (strcasecmp(text, names[i]) == 0 || (text[0] == '0' + i && text[1] == '\0')) {
			level = static_cast<LogLevel>(i);
			return true;
		}
	}
	return false;
}

CLogCaptureForTesting::CLogCaptureForTesting() : m_state(new State), m_outer(nullptr)
{
	std::lock_guard<std::mutex> lock(captureMutex());
	// Only the innermost capture receives lines, so the outer one gets none until this one ends.
	m_outer = g_innermostCapture;
	g_innermostCapture = this;
	g_captureCount.fetch_add(1, std::memory_order_release);
}

CLogCaptureForTesting::~CLogCaptureForTesting()
{
	{
		std::lock_guard<std::mutex> lock(captureMutex());
		// Usually the innermost; unlink it wherever it sits so that captures
		// ended out of order leave no dangling link.
		CLogCaptureForTesting** link = &g_innermostCapture;
		while (*link && *link != this)
			link = &(*link)->m_outer;
		if (*link)
			*link = m_outer;
		g_captureCount.fetch_sub(1, std::memory_order_release);
	}
	// Once unlinked under the mutex, this state is out of reach of logging threads and can be
	// freed without the lock.
	delete m_state;
}

std::vector<LogLine> CLogCaptureForTesting::lines() const
{
	std::lock_guard<std::mutex> lock(captureMutex());
	return m_state->lines;
}

// Counts matching lines, not occurrences: a line containing the text twice counts once.
size_t CLogCaptureForTesting::count(const std::string& text) const
{
	std::lock_guard<std::mutex> lock(captureMutex());
	size_t found = 0;
	for (const LogLine& line : m_state->lines)
		if (line.text.find(text) != std::string::npos)
			++found;
	return found;
}

std::string CLogCaptureForTesting::all() const
{
	std::lock_guard<std::mutex> lock(captureMutex());
	std::string text;
	for (const LogLine& line : m_state->lines)
		text += line.text;
	return text;
}

void CLogCaptureForTesting::clear()
{
	std::lock_guard<std::mutex> lock(captureMutex());
	m_state->lines.clear();
}

} // namespace Infra
} // namespace Mirox
