#include "LogSink.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

namespace Mirox {
namespace StreamHost {
namespace {

// 2026-01-02T03:04:05.123Z
const int64_t kTime = 1767323045123LL;

struct SplitCase
{
	const char* text;
	const char* unit;
	const char* message;
};

TEST(LogSinkTest, SplitsEveryFormOfLineIntoUnitAndMessage)
{
	const SplitCase cases[] = {
	    {"Src/RealStreamHelper:146: create stream source failed\n", "Src/RealStreamHelper:146",
	     "create stream source failed"},
	    {"chan(3)Src/RealStreamHelper:211: online detected!\n", "Src/RealStreamHelper:211",
	     "chan(3) online detected!"},
	    {"FFmpeg: [tcp @ 0x7f00] Connection refused\n", "FFmpeg", "[tcp @ 0x7f00] Connection refused"},
	    {"tracepoint: Src/Playlist/PlaylistStream, 36.\n", "Src/Playlist/PlaylistStream:36", "tracepoint"},
	    {"not in timetable!!!\n", "library", "not in timetable!!!"},
	    {"timer t1: start without a callback\n", "library", "timer t1: start without a callback"},
	    {"Src/X:notaline: text\n", "library", "Src/X:notaline: text"},
	    {"two\nlines\n", "library", "two lines"},
	    {"", "library", ""},
	};
	for (const SplitCase& c : cases) {
		const LogRecord record = splitLogText(Infra::logLevelWarn, c.text, kTime);
		EXPECT_EQ(record.unit, c.unit) << c.text;
		EXPECT_EQ(record.message, c.message) << c.text;
		EXPECT_EQ(record.level, Infra::logLevelWarn);
	}
}

TEST(LogSinkTest, TextAndJsonCarryTimeLevelUnitAndMessage)
{
	LogRecord record = splitLogText(Infra::logLevelError, "Sources/MediaFileReader:88: cannot open \"a b\"\n", kTime);
	EXPECT_EQ(formatLogRecord(record, LogFormat::text),
	          "2026-01-02T03:04:05.123Z error Sources/MediaFileReader:88: cannot open \"a b\"");
	record.level = Infra::logLevelInfo;
	EXPECT_EQ(formatLogRecord(record, LogFormat::text).substr(0, 36), "2026-01-02T03:04:05.123Z info  Sourc");

	const std::string line = formatLogRecord(record, LogFormat::json);
	EXPECT_EQ(line.find('\n'), std::string::npos) << line;
	Json::Value object;
	std::string errors;
	Json::CharReaderBuilder builder;
	std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	ASSERT_TRUE(reader->parse(line.data(), line.data() + line.size(), &object, &errors)) << line;
	EXPECT_EQ(object["time"].asString(), "2026-01-02T03:04:05.123Z");
	EXPECT_EQ(object["level"].asString(), "info");
	EXPECT_EQ(object["unit"].asString(), "Sources/MediaFileReader:88");
	EXPECT_EQ(object["message"].asString(), "cannot open \"a b\"");

	LogFormat format = LogFormat::text;
	EXPECT_TRUE(parseLogFormat("json", format));
	EXPECT_EQ(format, LogFormat::json);
	EXPECT_FALSE(parseLogFormat("xml", format));
}

/// A sink writing into a vector.
struct CapturedSink
{
	explicit CapturedSink(Infra::LogLevel level)
	    : sink(LogFormat::text, level, [this](const std::string& line) { lines.push_back(line); })
	{
	}
	size_t count(const std::string& text) const
	{
		size_t n = 0;
		for (const std::string& line : lines)
			n += line.find(text) != std::string::npos ? 1 : 0;
		return n;
	}
	std::vector<std::string> lines;
	CLogSink sink;
};

TEST(LogSinkTest, TheTwoPlaybackNotesAreDebugAndCountedWhileRealErrorsStayErrors)
{
	for (Infra::LogLevel level : {Infra::logLevelDebug, Infra::logLevelInfo, Infra::logLevelWarn}) {
		CapturedSink out(level);
		out.sink.write(Infra::logLevelError, "this file is opened!!!!\n", kTime);
		out.sink.write(Infra::logLevelError, "not in timetable!!!\n", kTime);
		out.sink.write(Infra::logLevelError, "not in timetable!!!\n", kTime);
		// Near misses are not the known lines.
		out.sink.write(Infra::logLevelError, "Src/X:1: not in timetable!!!\n", kTime);
		out.sink.write(Infra::logLevelError, "this file is opened!!!! twice\n", kTime);
		out.sink.finish();
		out.sink.finish();
		const size_t shown = level <= Infra::logLevelDebug ? 1 : 0;
		EXPECT_EQ(out.count(" debug library: this file is opened!!!!\n"), shown);
		EXPECT_EQ(out.count(" debug library: not in timetable!!!\n"), 2 * shown);
		EXPECT_EQ(out.count(" error Src/X:1: not in timetable!!!\n"), 1u);
		EXPECT_EQ(out.count(" error library: this file is opened!!!! twice\n"), 1u);
		const size_t folded = level <= Infra::logLevelInfo ? 1 : 0;
		EXPECT_EQ(out.count(" info  streamhost: "), folded);
		if (folded) {
			EXPECT_EQ(out.count("\"this file is opened!!!!\" (1x") + out.count("\"not in timetable!!!\" (2x"), 2u);
		}
		EXPECT_EQ(out.lines.size(), 3 * shown + 2 + folded);
	}
}

TEST(LogSinkTest, InstalledItTakesEveryPlatformLogLineOnce)
{
	Infra::LogLevel before = Infra::getLogLevel();
	Infra::setLogLevel(Infra::logLevelInfo);
	{
		CapturedSink out(Infra::logLevelInfo);
		out.sink.install();
		Infra::logError("Sources/AvEncoder:12: encoding failed: %d\n", -22);
		Infra::logWarn("FFmpeg: %s\n", "[h264 @ 0x1] no frame!");
		Infra::logDebug("tracepoint: %s, %d.\n", "Src/A", 1); // below the level
		ASSERT_EQ(out.lines.size(), 2u);
		EXPECT_NE(out.lines[0].find(" error Sources/AvEncoder:12: encoding failed: -22\n"), std::string::npos);
		EXPECT_NE(out.lines[1].find(" warn  FFmpeg: [h264 @ 0x1] no frame!\n"), std::string::npos);
		// Every line starts with its UTC time to the millisecond.
		for (const std::string& line : out.lines) {
			ASSERT_GT(line.size(), 25u);
			EXPECT_EQ(line[4], '-');
			EXPECT_EQ(line[10], 'T');
			EXPECT_EQ(line[19], '.');
			EXPECT_EQ(line.substr(23, 2), "Z ");
		}
	}
	// Gone with its sink: logging goes on (to standard error), never to the
	// sink that went.
	Infra::CLogCaptureForTesting capture;
	Infra::logInfo("after the sink\n");
	EXPECT_EQ(capture.count("after the sink"), 1u);
	Infra::setLogLevel(before);
}

} // namespace
} // namespace StreamHost
} // namespace Mirox
