// End to end: streamhost's log and machine-readable output, as an operator and a
// log collector read them.
#include <fstream>
#include <memory>
#include <regex.h>
#include <sstream>

#include <gtest/gtest.h>
#include <json/json.h>

#include "OutsideJudge.h"
#include "TestVideo.h"
#include "ToolProcess.h"

namespace Mirox {
namespace StreamHost {
namespace {

using Testing::CTempDir;
using Testing::ToolRun;

// Generous: sanitizer builds on two cores run several times slower.
const int kShortRunMs = 60000;
// Demo runs get four times the limit of the short ones.
const int kDemoRunMs = 240000;

const std::string kStreamhost = STREAMHOST_PATH;

// Like the short runs, the program gets its arguments as separate elements. Entries of environment
// have the form NAME=VALUE. The exit code is left to the caller, as many tests want a failure.
ToolRun streamhost(const std::vector<std::string>& arguments, int timeoutMs = kShortRunMs,
                   const std::vector<std::string>& environment = {})
{
	std::vector<std::string> argv = {kStreamhost};
	argv.insert(argv.end(), arguments.begin(), arguments.end());
	return Testing::runTool(argv, timeoutMs, environment);
}

using Testing::transcript;

// Splits at newlines and drops them. A final newline adds no empty element, so "a\nb\n" gives two
// lines and empty text gives none. Tests that demand exactly one line rely on this. Blank lines in
// between are kept.
std::vector<std::string> linesOf(const std::string& text)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	return lines;
}

// Searches for a POSIX extended expression anywhere in the text. Without REG_NEWLINE, "^" matches
// only at the start of the whole text, so patterns meant for output of several lines must do
// without it.
bool matches(const std::string& text, const char* pattern)
{
	regex_t expression;
	// A pattern that does not compile counts as no match. A typing error in one therefore fails an
	// EXPECT_TRUE but goes unnoticed in an EXPECT_FALSE.
	if (regcomp(&expression, pattern, REG_EXTENDED | REG_NOSUB) != 0)
		return false;
	const bool found = regexec(&expression, text.c_str(), 0, nullptr, 0) == 0;
	regfree(&expression);
	return found;
}

// Time with milliseconds in UTC, level, unit, colon. Levels are padded to five characters, so
// "warn" is followed by two blanks: "2026-01-02T03:04:05.678Z warn  streamhost: ..." matches.
const char* const kLogLine =
    "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z (trace|debug|info |warn |error) [^ ]+: ";

// Counts occurrences that do not overlap, as the search resumes behind each hit. The text looked
// for must not be empty, or the search would stay in place and the loop would not end.
size_t countOf(const std::string& text, const std::string& what)
{
	size_t count = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
		++count;
	return count;
}

/// The "Nx" count after `name` in the sink's folded line.
int foldedCount(const std::string& folded, const std::string& name)
{
	// Quotes and the opening bracket are part of the search, so a name that is merely the tail of
	// a longer one is not taken for it.
	const size_t at = folded.find("\"" + name + "\" (");
	// The 4 covers the two quotes, the blank and the bracket around the name. For "not in
	// timetable!!!" (7x the pointer lands on the 7 and atoi stops at the x. A name that is absent
	// gives -1, which differs from any real count.
	return at == std::string::npos ? -1 : std::atoi(folded.c_str() + at + name.size() + 4);
}

TEST(StreamHostOperatorTest, ADefaultDemoLogsNoErrorAndStampsEveryLine)
{
	CTempDir dir("StreamHostLogDemo");
	const ToolRun run = streamhost({"demo", "--channels", "1", "--seconds", "10", "--dir", dir.path()}, kDemoRunMs);
	ASSERT_EQ(run.exitCode, 0) << transcript(run);
	// Standard error as a whole must be log lines: one line written past the log fails the first
	// check. The second looks at the word after the time stamp, where the level stands.
	for (const std::string& line : linesOf(run.errors)) {
		EXPECT_TRUE(matches(line, kLogLine)) << "not a log line: " << line;
		EXPECT_FALSE(matches(line, "^[^ ]+ error ")) << line;
	}
	EXPECT_EQ(run.errors.find("[error]"), std::string::npos) << transcript(run);
	// The message must not slip out on standard output either, where the loop above does not look.
	EXPECT_EQ(run.output.find("this file is opened!!!!"), std::string::npos) << transcript(run);
}

// Tallies two library messages line by line and then compares the tallies with the counts in the
// single folded summary line. A line written twice or lost on either way makes the two disagree.
TEST(StreamHostOperatorTest, AtDebugLevelAsJsonEveryLibraryLineComesOnceAndParses)
{
	CTempDir dir("StreamHostLogJson");
	const ToolRun run = streamhost({"demo", "--channels", "1", "--seconds", "10", "--dir", dir.path(), "--log-level",
	                                "debug", "--log-format", "json"},
	                               kDemoRunMs);
	ASSERT_EQ(run.exitCode, 0) << transcript(run);
	Json::CharReaderBuilder builder;
	std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	std::string folded;
	int alreadyOpen = 0, notInTable = 0, errors = 0;
	for (const std::string& line : linesOf(run.errors)) {
		Json::Value object;
		std::string problem;
		// Fatal, because the fields read below mean nothing once a line is no JSON. The reader is
		// reused for all lines, while the object is new each time.
		ASSERT_TRUE(reader->parse(line.data(), line.data() + line.size(), &object, &problem)) << line;
		for (const char* key : {"time", "level", "unit", "message"})
			EXPECT_TRUE(object[key].isString()) << key << " in " << line;
		EXPECT_TRUE(matches(object["time"].asString(), "^[0-9-]{10}T[0-9:]{8}\\.[0-9]{3}Z$")) << line;
		const std::string message = object["message"].asString();
		errors += object["level"].asString() == "error" ? 1 : 0;
		if (message == "this file is opened!!!!")
			++alreadyOpen;
		if (message == "not in timetable!!!")
			++notInTable;
		// Picks out the summary by unit and text. It must come once: a second one would overwrite
		// the text that the counts are read from.
		if (object["unit"].asString() == "streamhost" && message.find("playback notes") != std::string::npos) {
			EXPECT_TRUE(folded.empty()) << "folded twice: " << line;
			folded = message;
			EXPECT_EQ(object["level"].asString(), "info");
		}
	}
	EXPECT_EQ(errors, 0) << transcript(run);
	ASSERT_FALSE(folded.empty()) << transcript(run);
	// The library logged each once, and the sink wrote each once.
	EXPECT_GT(alreadyOpen, 0);
	EXPECT_EQ(foldedCount(folded, "this file is opened!!!!"), alreadyOpen) << folded;
	// A message missing from the summary gives -1, which no tally can equal, so it has to be
	// listed there.
	EXPECT_EQ(foldedCount(folded, "not in timetable!!!"), notInTable) << folded;
	EXPECT_GT(countOf(run.errors, "tracepoint"), 0u);
}

TEST(StreamHostOperatorTest, FfmpegLinesAndBadLevelsGoThroughTheSameLog)
{
	CTempDir dir("StreamHostLogFfmpeg");
	const std::string empty = dir.path() + "/empty.mkv";
	// Creates a file of zero bytes. It has the right extension but no Matroska header, which makes
	// FFmpeg complain.
	std::ofstream(empty).close();
	const ToolRun play = streamhost({"play", empty}, kShortRunMs, {"MIROX_LOG_LEVEL=bogus"});
	EXPECT_NE(play.exitCode, 0) << transcript(play);
	// The output has several lines, so the pattern starts at the "Z" that ends the time stamp
	// instead of at the start of a line.
	EXPECT_TRUE(matches(play.errors, "Z warn  streamhost: MIROX_LOG_LEVEL: 'bogus' is not one of")) << transcript(play);
	EXPECT_TRUE(matches(play.errors, "Z warn  FFmpeg: \\[matroska")) << transcript(play);
	// Two forms are allowed: a stamped log line, or one that begins with the 11 characters
	// "streamhost:". Anything else came from a library that wrote past the log.
	for (const std::string& line : linesOf(play.errors))
		EXPECT_TRUE(matches(line, kLogLine) || line.compare(0, 11, "streamhost:") == 0) << "raw line: " << line;

	// A bad value in the option ends the command with code 2, while the bad value in the
	// environment above only earned a warning and play went on to open the file.
	const ToolRun bad = streamhost({"probe", empty, "--log-format", "xml"});
	EXPECT_EQ(bad.exitCode, 2) << transcript(bad);
	EXPECT_NE(bad.errors.find("--log-format: 'xml' is not one of text, json"), std::string::npos) << transcript(bad);
}

/// A recording made by the ffmpeg program: 25 frames a second, a keyframe
/// every second, starting at 2026-01-02T03:04:05Z.
std::string makeRecording(const std::string& directory, const std::string& name, int seconds)
{
	const std::string path = directory + "/" + name;
	// There is no -y here, and with -nostdin ffmpeg cannot ask, so it fails if the file exists:
	// names must be new within a directory. Without B pictures, decoding order and display order
	// agree. A length of 2 seconds gives 50 frames.
	const ToolRun run = Testing::runTool(
	    {Testing::findProgram("ffmpeg"), "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
	     "-t", std::to_string(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-bf", "0", "-pix_fmt",
	     "yuv420p", "-metadata", "creation_time=2026-01-02T03:04:05Z", path},
	    kShortRunMs);
	// Failure is recorded but does not stop the caller, which gets the path in any case and will
	// fail again when it uses the file.
	EXPECT_TRUE(run.finished && run.exitCode == 0) << transcript(run);
	return path;
}

// Reports text that does not parse as a test failure that is not fatal, since a function with a
// return value cannot use ASSERT. Callers carry on with whatever value came out.
Json::Value parseJson(const std::string& text)
{
	Json::Value value;
	std::string errors;
	Json::CharReaderBuilder builder;
	std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
		ADD_FAILURE() << errors << " in " << text;
	return value;
}

TEST(StreamHostOperatorTest, ProbeJsonAgreesWithFfprobe)
{
	CTempDir dir("StreamHostProbeJson");
	// The blank in the name checks that the path comes back whole in the JSON.
	const std::string file = makeRecording(dir.path(), "ch0 with space.mkv", 2);
	const ToolRun run = streamhost({"probe", file, "--json"});
	ASSERT_EQ(run.exitCode, 0) << transcript(run);
	const Json::Value probe = parseJson(run.output);
	const Json::Value judge = Testing::probeVideo(file);
	EXPECT_TRUE(probe["ok"].asBool());
	EXPECT_EQ(probe["file"].asString(), file);
	EXPECT_EQ(probe["container"]["format"].asString(), judge["format_name"].asString());
	// This is the creation_time that makeRecording wrote, now with milliseconds.
	EXPECT_EQ(probe["container"]["start"].asString(), "2026-01-02T03:04:05.000Z");
	// One frame lasts 0.04 seconds, so the tolerance allows the two programs to differ by one
	// frame at the end but not by two.
	EXPECT_NEAR(probe["container"]["durationSeconds"].asDouble(), judge["duration"].asDouble(), 0.05);
	EXPECT_EQ(probe["video"]["width"].asInt(), judge["width"].asInt());
	EXPECT_EQ(probe["video"]["height"].asInt(), judge["height"].asInt());
	EXPECT_EQ(probe["video"]["frames"].asInt(), judge["nb_read_frames"].asInt());
	// Follows from "-g 25" in makeRecording: the 50 frames have keyframes at 0 and 25.
	EXPECT_EQ(probe["video"]["keyframeIntervalFrames"].asDouble(), 25.0);
	EXPECT_EQ(probe["source"]["name"].asString(), "Local.MediaFileStream");
	EXPECT_EQ(probe["source"]["video"]["width"].asInt(), 320);

	// A failure must be readable by machine too: standard output still holds an object, with ok
	// false and a reason.
	const ToolRun missing = streamhost({"probe", dir.path() + "/none.mkv", "--json"});
	EXPECT_EQ(missing.exitCode, 1) << transcript(missing);
	const Json::Value failed = parseJson(missing.output);
	EXPECT_FALSE(failed["ok"].asBool());
	EXPECT_FALSE(failed["error"].asString().empty()) << transcript(missing);
}

TEST(StreamHostOperatorTest, StatusLinesAsJsonLinesParseOneObjectEach)
{
	CTempDir dir("StreamHostStatusJson");
	// The local encoder, recorded into a directory with a space in its name.
	const std::string config = dir.path() + "/local.json";
	// Channel 1 rather than 0, so that the name "ch1" expected below must come from the
	// configuration.
	std::ofstream(config) << R"({"VideoChannel": 1, "VideoStream": "Main"})";
	const std::string records = dir.path() + "/my recordings";
	const ToolRun run =
	    streamhost({"live", config, "--duration", "4", "--record", records, "--status", "jsonl"}, kShortRunMs);
	ASSERT_EQ(run.exitCode, 0) << transcript(run);
	int statusLines = 0, recording = 0;
	for (const std::string& line : linesOf(run.output)) {
		// Standard output also carries lines for people. Those that begin with a brace are taken
		// as status objects, and each must parse.
		if (line.empty() || line[0] != '{')
			continue;
		const Json::Value status = parseJson(line);
		EXPECT_EQ(status["channel"].asString(), "ch1") << line;
		EXPECT_TRUE(status["lost"].isIntegral()) << line;
		EXPECT_TRUE(status["speed"].isNumeric()) << line;
		if (status["note"].asString() == "rec") {
			// compare returns 0 when the file name begins with the whole directory path, blank
			// included.
			EXPECT_EQ(status["file"].asString().compare(0, records.size(), records), 0) << line;
			++recording;
		}
		++statusLines;
	}
	// Both counters must have moved, or the checks inside the loop would have passed without
	// running.
	EXPECT_GT(statusLines, 0) << transcript(run);
	EXPECT_GT(recording, 0) << transcript(run);
	// In jsonl mode the text form of the status must be gone, not printed beside the JSON.
	EXPECT_EQ(run.output.find("status ch1 state="), std::string::npos) << transcript(run);

	const ToolRun bad = streamhost({"live", config, "--status", "yaml"});
	EXPECT_EQ(bad.exitCode, 2) << transcript(bad);
	EXPECT_NE(bad.errors.find("--status: 'yaml' is not one of text, jsonl"), std::string::npos) << transcript(bad);
}

TEST(StreamHostOperatorTest, HelpOfACommandIsThatCommandsHelp)
{
	const ToolRun run = streamhost({"help", "demo"});
	EXPECT_EQ(run.exitCode, 0) << transcript(run);
	// Both spellings must print the same text to the last character, so the second run serves as
	// the expected value.
	EXPECT_EQ(run.output, streamhost({"demo", "--help"}).output);
	EXPECT_NE(run.output.find("usage: streamhost demo"), std::string::npos) << transcript(run);
	const ToolRun unknown = streamhost({"help", "frobnicate"});
	EXPECT_EQ(unknown.exitCode, 2) << transcript(unknown);
	EXPECT_NE(unknown.errors.find("unknown command 'frobnicate'"), std::string::npos) << transcript(unknown);
}

TEST(StreamHostOperatorTest, StreamhostsOwnLinesGoThroughTheLogSinkToo)
{
	CTempDir dir("StreamHostOwnLines");
	const std::string clip = makeRecording(dir.path(), "clip.mkv", 1);
	const ToolRun played = streamhost({"play", clip, "--speed", "4", "--log-format", "json"});
	ASSERT_EQ(played.exitCode, 0) << transcript(played);
	int summaries = 0;
	for (const std::string& line : linesOf(played.output)) {
		if (line.empty() || line[0] != '{')
			continue;
		const Json::Value object = parseJson(line);
		EXPECT_EQ(object["unit"].asString(), "streamhost") << line;
		EXPECT_EQ(object["level"].asString(), "info") << line;
		// Comparing with 0 demands that the message begins with this text. A "streamhost: " prefix
		// inside the message would fail it. One second of recording gives the 25 frames.
		if (object["message"].asString().find("play: reached the end, 25 frames played") == 0)
			++summaries;
	}
	EXPECT_EQ(summaries, 1) << transcript(played);
	EXPECT_EQ(played.output.find("streamhost: "), std::string::npos) << transcript(played);

	const ToolRun failed = streamhost({"play", dir.path() + "/missing.mkv", "--log-format", "json"});
	EXPECT_EQ(failed.exitCode, 1) << transcript(failed);
	const std::vector<std::string> lines = linesOf(failed.errors);
	// Fatal, because lines[0] is read next. It also means that the failure is reported once and
	// nothing else reaches standard error.
	ASSERT_EQ(lines.size(), 1u) << transcript(failed);
	const Json::Value error = parseJson(lines[0]);
	EXPECT_EQ(error["level"].asString(), "error") << lines[0];
	EXPECT_EQ(error["unit"].asString(), "streamhost") << lines[0];
	EXPECT_NE(error["message"].asString().find("missing.mkv"), std::string::npos) << lines[0];
}

/// Standard output of a --json run: exactly one JSON object.
Json::Value summaryOf(const ToolRun& run)
{
	// Also holds the summary against the process: exitCode and ok inside the JSON must agree with
	// how the program really ended, for successes and failures alike.
	const std::vector<std::string> lines = linesOf(run.output);
	EXPECT_EQ(lines.size(), 1u) << transcript(run);
	// The expectation above does not stop the function, so this return keeps lines[0] from being
	// read when there is no line. The null value lets callers go on looking up members and fail on
	// their own checks.
	if (lines.size() != 1)
		return Json::Value();
	const Json::Value summary = parseJson(lines[0]);
	EXPECT_EQ(summary["exitCode"].asInt(), run.exitCode) << lines[0];
	EXPECT_EQ(summary["ok"].asBool(), run.exitCode == 0) << lines[0];
	EXPECT_TRUE(summary["errors"].isArray()) << lines[0];
	return summary;
}

TEST(StreamHostOperatorTest, JsonSummariesOfPlaySyncAndLiveAgreeWithTheFiles)
{
	CTempDir dir("StreamHostJsonSummary");
	const std::string shorter = makeRecording(dir.path(), "short.mkv", 2);
	const std::string longer = makeRecording(dir.path(), "long.mkv", 4);
	const std::string clip = dir.path() + "/clip.mp4";

	const ToolRun play = streamhost({"play", shorter, "--speed", "4", "--out", clip, "--json"});
	ASSERT_EQ(play.exitCode, 0) << transcript(play);
	const Json::Value played = summaryOf(play);
	EXPECT_EQ(played["command"].asString(), "play");
	EXPECT_EQ(played["end"].asString(), "reached the end");
	// 2 seconds at 25 frames.
	EXPECT_EQ(played["framesPlayed"].asUInt64(), 50u) << play.output;
	EXPECT_EQ(played["firstFrame"].asString(), "2026-01-02T03:04:05.000Z");
	// Frames are 40 ms apart, so the last of 50 starts 49 * 40 = 1960 ms after the first: 05.000
	// becomes 06.960.
	EXPECT_EQ(played["lastFrame"].asString(), "2026-01-02T03:04:06.960Z");
	EXPECT_EQ(played["export"]["path"].asString(), clip);
	EXPECT_EQ(played["export"]["frames"].asInt(), Testing::probeVideo(clip)["nb_read_frames"].asInt());
	// The lines for people went to standard error.
	EXPECT_NE(play.errors.find("progress ["), std::string::npos) << transcript(play);

	// Two arguments make two lists, played together. Both recordings start at the same
	// creation_time, so they share their first 2 seconds.
	const ToolRun sync = streamhost({"sync", shorter, longer, "--speed", "4", "--json"});
	ASSERT_EQ(sync.exitCode, 0) << transcript(sync);
	const Json::Value synced = summaryOf(sync);
	ASSERT_EQ(synced["lists"].size(), 2u) << sync.output;
	EXPECT_EQ(synced["lists"][0]["framesPlayed"].asUInt64(), 50u) << sync.output;
	EXPECT_EQ(synced["lists"][1]["framesPlayed"].asUInt64(), 100u) << sync.output;
	EXPECT_EQ(synced["lists"][1]["files"][0].asString(), longer) << sync.output;
	EXPECT_TRUE(synced["spread"]["maxMs"].isNumeric()) << sync.output;
	// 50 is the number of frames in the shorter recording. After its end the longer one has
	// nothing to be compared with.
	EXPECT_EQ(synced["spread"]["frameTimes"].asUInt64(), 50u) << sync.output;

	const std::string config = dir.path() + "/local.json";
	std::ofstream(config) << R"({"VideoChannel": 0, "VideoStream": "Main"})";
	// Without --segment the 3 seconds go into one file, whose name the program chooses inside the
	// directory. The test takes the path from the summary.
	const ToolRun live = streamhost({"live", config, "--duration", "3", "--record", dir.path() + "/rec", "--json"});
	ASSERT_EQ(live.exitCode, 0) << transcript(live);
	const Json::Value lived = summaryOf(live);
	EXPECT_TRUE(lived["everOnline"].asBool()) << live.output;
	EXPECT_GT(lived["framesReceived"].asUInt64(), 0u) << live.output;
	ASSERT_EQ(lived["recordings"].size(), 1u) << live.output;
	const Json::Value recording = lived["recordings"][0];
	EXPECT_EQ(recording["frames"].asInt(), Testing::probeVideo(recording["path"].asString())["nb_read_frames"].asInt())
	    << live.output;

	const ToolRun failed = streamhost({"play", dir.path() + "/missing.mkv", "--json"});
	EXPECT_EQ(failed.exitCode, 1) << transcript(failed);
	const Json::Value failure = summaryOf(failed);
	// The reason for the failure must be in the summary itself, since a caller that reads JSON may
	// not look at standard error.
	ASSERT_EQ(failure["errors"].size(), 1u) << failed.output;
	EXPECT_NE(failure["errors"][0].asString().find("missing.mkv"), std::string::npos) << failed.output;
}

TEST(StreamHostOperatorTest, JsonSummaryOfTheDemoNamesFilesThatToolsRead)
{
	CTempDir dir("StreamHostJsonDemo");
	const ToolRun run =
	    streamhost({"demo", "--channels", "1", "--seconds", "10", "--dir", dir.path(), "--json"}, kDemoRunMs);
	ASSERT_EQ(run.exitCode, 0) << transcript(run);
	const Json::Value summary = summaryOf(run);
	ASSERT_EQ(summary["channels"].size(), 1u) << run.output;
	const Json::Value channel = summary["channels"][0];
	EXPECT_EQ(channel["name"].asString(), "ch0");
	// At least two files, so that the total below is a sum over recordings and not just the count
	// of one.
	ASSERT_GE(channel["recordings"].size(), 2u) << run.output;
	int recorded = 0;
	// Adds up what ffprobe finds in the listed files. A file missing from the list, or a frame
	// counted but not written, makes the sum differ from framesRecorded.
	for (const Json::Value& file : channel["recordings"])
		recorded += Testing::probeVideo(file.asString())["nb_read_frames"].asInt();
	EXPECT_EQ(channel["framesRecorded"].asInt(), recorded) << run.output;
	EXPECT_GT(channel["framesPlayed"].asUInt64(), 0u) << run.output;
	EXPECT_TRUE(summary["gap"]["from"].isString()) << run.output;
	// ffprobe reads the contact sheet like a video, which gives its true width to compare with the
	// stated one.
	EXPECT_EQ(Testing::probeVideo(summary["contactSheet"]["path"].asString())["width"].asInt(),
	          summary["contactSheet"]["width"].asInt());
	EXPECT_EQ(Testing::probeVideo(summary["clip"]["path"].asString())["nb_read_frames"].asInt(),
	          summary["clip"]["frames"].asInt());
}

// Every case of the exit-code table in the help and docs/streamhost.md.
TEST(StreamHostExitCodeTest, EachDocumentedCaseExitsWithItsCode)
{
	CTempDir dir("StreamHostExit");
	const std::string clip = makeRecording(dir.path(), "clip.mkv", 1);
	const std::string local = dir.path() + "/local.json";
	std::ofstream(local) << R"({"VideoChannel": 0, "VideoStream": "Main"})";
	const std::string invalid = dir.path() + "/invalid.json";
	std::ofstream(invalid) << R"({"VideoChannel": "zero", "VideoStream": "Main"})";
	const std::string missing = dir.path() + "/missing.mkv";
	// Nothing listens on port 1.
	const std::string closed = "rtsp://127.0.0.1:1/ch0/main";
	// One command line with the outcome it must have. A new exit-code case needs just another row.
	struct Case
	{
		std::vector<std::string> arguments;
		int code;
		const char* message; // in standard error; "" for none
	};
	// The rows share the files made above, and "clip" is read by many of them. The row that names
	// it as output with --overwrite must therefore be refused without harming it. The clip covers
	// one second on 2026-01-02, so a range in 2030 lies outside it. In the sync row the comma
	// joins two files into one list.
	const Case cases[] = {
	    // 0: done.
	    {{"help", "play"}, 0, ""},
	    {{"play", clip, "--speed", "4"}, 0, ""},
	    {{"live", local, "--duration", "1"}, 0, ""},
	    // 1: runtime failures.
	    {{"play", missing}, 1, "missing.mkv"},
	    {{"sync", clip + "," + missing}, 1, "missing.mkv"},
	    {{"probe", missing}, 1, "missing.mkv"},
	    {{"play", clip, "--out", "/proc/x.mkv"}, 1, "cannot be created"},
	    {{"live", closed, "--duration", "1"}, 1, "the stream never came online"},
	    {{"probe", closed, "--seconds", "1"}, 1, "no frames arrived"},
	    // 2: usage errors, before anything plays.
	    {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
	    {{"play", clip, "--speed", "fast"}, 2, "--speed"},
	    {{"live"}, 2, "missing CONFIG.json|URL"},
	    {{"live", dir.path() + "/absent.json"}, 2, "absent.json: cannot be opened"},
	    {{"live", invalid}, 2, "\"VideoChannel\""},
	    {{"live", "http://example/x"}, 2, "the stream sources refuse the URL: "},
	    {{"live", "rtsp://127.0.0.1:1/a b"}, 2, "holds a blank"},
	    {{"probe", "http://example/x"}, 2, "the stream sources refuse it: "},
	    {{"play", clip, "--out", clip, "--overwrite"}, 2, "is the input"},
	    {{"play", clip, "--out", dir.path() + "/x.avi"}, 2, "must end in .mkv or .mp4"},
	    {{"play", clip, "--from", "2030-01-01T00:00:00Z", "--to", "2030-01-01T00:01:00Z"}, 2, "lies outside"},
	};
	for (const Case& c : cases) {
		std::string command;
		for (const std::string& argument : c.arguments)
			command += " " + argument;
		SCOPED_TRACE(command);
		const ToolRun run = streamhost(c.arguments);
		// Fatal, as the exit code says nothing about a command that was still running at the time
		// limit. The remaining rows are then not tried.
		ASSERT_TRUE(run.finished) << transcript(run);
		EXPECT_EQ(run.exitCode, c.code) << transcript(run);
		// An empty message means that the row asks for no particular text on standard error.
		if (*c.message) {
			EXPECT_NE(run.errors.find(c.message), std::string::npos) << transcript(run);
		}
		// Usage errors have to be found before any work is done, so the summary of a finished
		// playback must not appear.
		if (c.code == 2) {
			EXPECT_EQ(run.output.find("frames played"), std::string::npos) << transcript(run);
		}
	}
}

} // namespace
} // namespace StreamHost
} // namespace Mirox
