#ifndef MIROX_STREAMHOST_LOG_SINK_H
#define MIROX_STREAMHOST_LOG_SINK_H

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "Infra/Log.h"

namespace Mirox {
namespace StreamHost {

/// How streamhost writes log lines.
enum class LogFormat
{
	text, ///< "2026-01-02T03:04:05.123Z warn  FFmpeg: [tcp @ 0x5581] Connection refused"
	json, ///< one JSON object a line: {"time":...,"level":...,"unit":...,"message":...}
};

/// Parses "text" or "json"; false if unknown.
bool parseLogFormat(const std::string& text, LogFormat& format);

/// One log line, taken apart.
struct LogRecord
{
	int64_t utcMs = 0;
	Infra::LogLevel level = Infra::logLevelInfo;
	std::string unit;    ///< "Sources/MediaFileReader:88", "FFmpeg", "streamhost", "library"
	std::string message; ///< without the unit and the final newline
};

/// Takes a line as the library and the sources write it apart: "UNIT:LINE:
/// message", "chan(N)UNIT:LINE: message", "FFmpeg: message", "tracepoint:
/// UNIT, LINE."; any other text is the unit "library".
LogRecord splitLogText(Infra::LogLevel level, const std::string& text, int64_t utcMs);
/// The line (without newline) in `format`.
std::string formatLogRecord(const LogRecord& record, LogFormat format);
/// "trace", "debug", "info", "warn", "error".
const char* logLevelName(Infra::LogLevel level);

/// An output that shows a live block (the status table) below the log:
/// a line written through it lands above the block, never under it.
class ILogScreen
{
public:
	/// Writes `line` (with its newline) to `stream` above the block.
	virtual void printAbove(FILE* stream, const std::string& line) = 0;

protected:
	~ILogScreen() = default;
};

/// streamhost's one log sink: every line of the library, the sources and
/// FFmpeg (which the sources forward into the platform log) is written once,
/// with its UTC time, level, unit and message.
///
/// The library logs two lines at error level in normal playback: "this file
/// is opened!!!!" (play() asked for the file that is open already: every
/// start and resume of a file list) and "not in timetable!!!" (the position
/// lies outside the list's recorded spans, so playback moves to the next
/// one: the start of a list, a gap, the end). Exactly these texts are shown
/// at debug level, and finish() folds their count into one info line; any
/// other error stays an error.
///
/// Threads: write() from any thread (the platform log serialises its calls);
/// one mutex guards the counts and the output.
class CLogSink
{
public:
	typedef std::function<void(const std::string& line)> Writer;

	/// Lines below `level` are left out. `writer` gets each line with its
	/// newline; by default standard error, through the attached screen.
	CLogSink(LogFormat format, Infra::LogLevel level, Writer writer = Writer());
	~CLogSink();
	CLogSink(const CLogSink&) = delete;
	CLogSink& operator=(const CLogSink&) = delete;

	/// Makes this sink the platform log's; the destructor undoes it.
	void install();
	/// One call of the platform log.
	void write(Infra::LogLevel level, const std::string& text, int64_t utcMs);
	/// Writes a line of streamhost's own at `level`.
	void note(Infra::LogLevel level, const std::string& message);
	/// Writes the info line that counts the two known playback lines, once.
	void finish();

	/// The installed sink, nullptr when none is.
	static CLogSink* installed();
	/// How many lines at error level arrived (shown or not), and the message
	/// of the latest: a caller that counts before and after a call of the
	/// library learns the reason the library logged for a refusal.
	uint64_t errorCount() const;
	std::string latestError() const;

	/// One of streamhost's own report lines to `stream` ("streamhost: TEXT";
	/// "streamhost: error: TEXT" and "streamhost: warning: TEXT"): written in the text format as they stand, as a JSON
	/// object with unit "streamhost" in the JSON one, above the status table
	/// on a terminal. They are the command's results, so --log-level leaves
	/// them in.
	void report(Infra::LogLevel level, const std::string& message, FILE* stream);

	/// The screen log lines on standard error go through (nullptr: none).
	/// attachScreen() returns once no line is being written to the old one.
	static void attachScreen(ILogScreen* screen);
	static void detachScreen(ILogScreen* screen);
	/// Writes `line` to `stream`, through the attached screen when there is
	/// one and `stream` is a terminal.
	static void writeLine(FILE* stream, const std::string& line);

private:
	static void onLog(Infra::LogLevel level, const char* text, size_t size, void* context);
	void emit(const LogRecord& record);

	const LogFormat m_format;
	const Infra::LogLevel m_level;
	Writer m_writer;
	bool m_installed = false;
	mutable std::mutex m_mutex;
	uint64_t m_alreadyOpen = 0; // guarded by m_mutex
	uint64_t m_notInTable = 0;  // guarded by m_mutex
	bool m_finished = false;    // guarded by m_mutex
	uint64_t m_errors = 0;      // guarded by m_mutex
	std::string m_latestError;  // guarded by m_mutex
};

} // namespace StreamHost
} // namespace Mirox

#endif
