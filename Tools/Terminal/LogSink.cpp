/*
 * Turns the library's log texts into records and writes them as text or JSON lines. onLog() leads
 * to write(), which splits the text, counts errors and two known notes, and hands the record to
 * emit(), where the level filter and the writer are; note() joins there. report() goes straight to
 * writeLine(), past the filter and the counters. m_mutex guards one sink's counters and writer,
 * screenMutex() the screen shared by the process; the default writer takes the second while the
 * first is held.
 */
#include "LogSink.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>

#include <json/json.h>
#include <unistd.h>

#include "IsoTime.h"

namespace Mirox {
namespace StreamHost {

namespace {

// write() compares these with the whole message, so they must match the library's text to the
// character.
const char* const kAlreadyOpen = "this file is opened!!!!";
const char* const kNotInTable = "not in timetable!!!";

// Guards the attached screen; held while a line goes through it, so that
// detaching waits for that line.
std::mutex& screenMutex()
{
	static std::mutex* mutex = new std::mutex; // outlives static destructors that might log
	return *mutex;
}
ILogScreen* g_screen = nullptr; // guarded by screenMutex()
// Set by install() before any command runs, cleared by the destructor after.
std::atomic<CLogSink*> g_installed{nullptr};

bool isUnitChar(char c)
{
	// The cast matters: isalnum() is undefined for a negative char, which bytes above 127 can be.
	return std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '_' || c == '.' || c == '-';
}

bool allDigits(const std::string& text)
{
	// Empty text is no number, so "chan()" and "name::" are not taken for a channel or a line.
	if (text.empty())
		return false;
	for (char c : text)
		if (!std::isdigit(static_cast<unsigned char>(c)))
			return false;
	return true;
}

/// "UNIT:LINE: rest" at the start of `text`: fills unit and message.
bool splitUnitLine(const std::string& text, std::string& unit, std::string& message)
{
	// "Src/Playlist/PlaylistStream:36: opened" gives the unit "Src/Playlist/PlaylistStream:36" and
	// the message "opened".
	size_t pos = 0;
	while (pos < text.size() && isUnitChar(text[pos]))
		++pos;
	if (pos == 0 || pos >= text.size() || text[pos] != ':')
		return false;
	const size_t lineEnd = text.find(':', pos + 1);
	// Without digits between the two colons the text is ordinary prose with a colon in it and is
	// left to the caller.
	if (lineEnd == std::string::npos || !allDigits(text.substr(pos + 1, lineEnd - pos - 1)))
		return false;
	unit = text.substr(0, lineEnd);
	message = text.substr(lineEnd + 1);
	if (!message.empty() && message[0] == ' ')
		message.erase(0, 1);
	return true;
}

void writeToStandardError(const std::string& line)
{
	CLogSink::writeLine(stderr, line);
}

} // namespace

bool parseLogFormat(const std::string& text, LogFormat& format)
{
	// An unknown name returns false and leaves format as it was.
	if (text == "text")
		format = LogFormat::text;
	else if (text == "json")
		format = LogFormat::json;
	else
		return false;
	return true;
}

const char* logLevelName(Infra::LogLevel level)
{
	switch (level) {
	case Infra::logLevelTrace: return "trace";
	case Infra::logLevelDebug: return "debug";
	case Infra::logLevelInfo: return "info";
	case Infra::logLevelWarn: return "warn";
	case Infra::logLevelError: return "error";
	default: return "none";
	}
}

LogRecord splitLogText(Infra::LogLevel level, const std::string& text, int64_t utcMs)
{
	LogRecord record;
	record.utcMs = utcMs;
	record.level = level;
	std::string body = text;
	while (!body.empty() && (body.back() == '\n' || body.back() == '\r'))
		body.pop_back();
	// A line of several pieces stays one record: its breaks become spaces.
	for (char& c : body)
		if (c == '\n' || c == '\r')
			c = ' ';

	std::string chan;
	std::string rest = body;
	// The channel prefix is set aside so that the unit behind it can be found: "chan(3)Src/A:12:
	// lost" becomes the unit "Src/A:12" and the message "chan(3) lost".
	if (rest.compare(0, 5, "chan(") == 0) {
		const size_t close = rest.find(')');
		if (close != std::string::npos && allDigits(rest.substr(5, close - 5))) {
			chan = rest.substr(0, close + 1);
			rest = rest.substr(close + 1);
		}
	}
	if (rest.compare(0, 8, "FFmpeg: ") == 0) {
		record.unit = "FFmpeg";
		record.message = rest.substr(8);
	} else if (rest.compare(0, 12, "tracepoint: ") == 0 && rest.find(", ") != std::string::npos) {
		// "tracepoint: Src/Playlist/PlaylistStream, 36."
		const size_t comma = rest.find(", ");
		// The example above gives the line "36" once its full stop is gone, and so the unit
		// "Src/Playlist/PlaylistStream:36".
		std::string line = rest.substr(comma + 2);
		if (!line.empty() && line.back() == '.')
			line.pop_back();
		// The prefix of 12 characters holds no comma, so comma is at least 12 and the subtraction
		// cannot wrap.
		record.unit = rest.substr(12, comma - 12) + ":" + line;
		record.message = "tracepoint";
	} else if (splitUnitLine(rest, record.unit, record.message)) {
		if (!chan.empty())
			record.message = chan + " " + record.message;
	} else {
		record.unit = "library";
		// Text of no known form is kept whole, with any channel prefix still in it.
		record.message = body;
	}
	return record;
}

std::string formatLogRecord(const LogRecord& record, LogFormat format)
{
	if (format == LogFormat::json) {
		Json::Value object(Json::objectValue);
		object["time"] = formatIsoTime(record.utcMs);
		object["level"] = logLevelName(record.level);
		object["unit"] = record.unit;
		object["message"] = record.message;
		Json::StreamWriterBuilder builder;
		// An empty indentation makes the writer put the object on one line, which keeps one record
		// per line.
		builder["indentation"] = "";
		return Json::writeString(builder, object);
	}
	char level[8];
	// Padded to five characters, the length of "error", so that the units line up.
	std::snprintf(level, sizeof(level), "%-5s", logLevelName(record.level));
	return formatIsoTime(record.utcMs) + " " + level + " " + record.unit + ": " + record.message;
}

// An empty writer stands for standard error by way of writeLine(), so that those lines respect an
// attached screen too.
CLogSink::CLogSink(LogFormat format, Infra::LogLevel level, Writer writer)
    : m_format(format), m_level(level), m_writer(writer ? std::move(writer) : Writer(writeToStandardError))
{
}

CLogSink::~CLogSink()
{
	if (m_installed) {
		// The library holds a bare pointer to this sink, so it must be taken back before the
		// object goes.
		Infra::setLogSink(nullptr, nullptr);
		CLogSink* self = this;
		// Clears the pointer only while it still names this sink. The exchange overwrites its
		// first argument on failure, hence the copy of this.
		g_installed.compare_exchange_strong(self, nullptr);
	}
}

void CLogSink::install()
{
	Infra::setLogSink(&CLogSink::onLog, this);
	m_installed = true;
	g_installed.store(this);
}

CLogSink* CLogSink::installed()
{
	return g_installed.load();
}

uint64_t CLogSink::errorCount() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_errors;
}

std::string CLogSink::latestError() const
{
	// Returns a copy made under the lock, because write() may replace the string at any time.
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_latestError;
}

// The level picks only the wording here: a message below the sink's own level is still written. In
// text form, info and lower levels get no label.
void CLogSink::report(Infra::LogLevel level, const std::string& message, FILE* stream)
{
	std::string line;
	if (m_format == LogFormat::json) {
		LogRecord record;
		record.utcMs = currentUtcMs();
		record.level = level;
		record.unit = "streamhost";
		record.message = message;
		line = formatLogRecord(record, m_format);
	} else {
		line = std::string("streamhost: ") + (level >= Infra::logLevelError ? "error: " : level >= Infra::logLevelWarn ? "warning: " : "") + message;
	}
	// Results on standard output come after the log lines written so far.
	std::fflush(stdout);
	writeLine(stream, line + "\n");
}

void CLogSink::onLog(Infra::LogLevel level, const char* text, size_t size, void* context)
{
	// The context is the sink that install() passed. The text is taken by its size, with no need
	// for a closing null.
	static_cast<CLogSink*>(context)->write(level, std::string(text, size), currentUtcMs());
}

void CLogSink::write(Infra::LogLevel level, const std::string& text, int64_t utcMs)
{
	LogRecord record = splitLogText(level, text, utcMs);
	// This test comes before the one for errors, so the two notes never count as errors, whatever
	// level they came with.
	if (record.unit == "library" && (record.message == kAlreadyOpen || record.message == kNotInTable)) {
		std::lock_guard<std::mutex> lock(m_mutex);
		++(record.message == kAlreadyOpen ? m_alreadyOpen : m_notInTable);
		// The minimum lowers a higher level to debug but leaves trace as it is.
		record.level = std::min(record.level, Infra::logLevelDebug);
	} else if (record.level >= Infra::logLevelError && record.level < Infra::logLevelNone) {
		// Errors are counted here, before the level filter in emit(), so the count does not depend
		// on what is shown.
		std::lock_guard<std::mutex> lock(m_mutex);
		++m_errors;
		m_latestError = record.message;
	}
	// The locks above have ended by now; emit() takes m_mutex itself, and it is not recursive.
	emit(record);
}

void CLogSink::note(Infra::LogLevel level, const std::string& message)
{
	LogRecord record;
	record.utcMs = currentUtcMs();
	record.level = level;
	record.unit = "streamhost";
	record.message = message;
	emit(record);
}

void CLogSink::finish()
{
	uint64_t alreadyOpen = 0, notInTable = 0;
	{
		// The counts are copied out because note() ends in emit(), which needs m_mutex. The flag
		// makes a second call do nothing.
		std::lock_guard<std::mutex> lock(m_mutex);
		if (m_finished)
			return;
		m_finished = true;
		alreadyOpen = m_alreadyOpen;
		notInTable = m_notInTable;
	}
	if (alreadyOpen + notInTable == 0)
		return;
	note(Infra::logLevelInfo, "the library's playback notes \"" + std::string(kAlreadyOpen) + "\" (" +
	                              std::to_string(alreadyOpen) + "x, a file list started or resumed) and \"" +
	                              kNotInTable + "\" (" + std::to_string(notInTable) +
	                              "x, playback moved to a list's next span) are normal: shown at debug level");
}

void CLogSink::emit(const LogRecord& record)
{
	if (record.level < m_level || record.level >= Infra::logLevelNone)
		return;
	const std::string line = formatLogRecord(record, m_format) + "\n";
	// The writer runs under the lock, so lines come out one at a time. It must not log through
	// this sink or ask for its error count, or it would lock itself out.
	std::lock_guard<std::mutex> lock(m_mutex);
	m_writer(line);
}

void CLogSink::attachScreen(ILogScreen* screen)
{
	// The pointer is borrowed and replaces any earlier one; the screen must be detached before it
	// is destroyed.
	std::lock_guard<std::mutex> lock(screenMutex());
	g_screen = screen;
}

void CLogSink::detachScreen(ILogScreen* screen)
{
	std::lock_guard<std::mutex> lock(screenMutex());
	// A screen that has been replaced leaves its successor attached. Once this returns, no line is
	// still passing through the detached screen.
	if (g_screen == screen)
		g_screen = nullptr;
}

void CLogSink::writeLine(FILE* stream, const std::string& line)
{
	std::lock_guard<std::mutex> lock(screenMutex());
	// Only output that reaches a terminal can disturb the screen; a stream redirected to a file or
	// pipe is written directly.
	if (g_screen && isatty(fileno(stream))) {
		// printAbove() runs with screenMutex() held, so it must not come back to writeLine() or
		// detach itself.
		g_screen->printAbove(stream, line);
		return;
	}
	std::fwrite(line.data(), 1, line.size(), stream);
	std::fflush(stream);
}

} // namespace StreamHost
} // namespace Mirox
