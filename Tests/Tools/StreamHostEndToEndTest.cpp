// End to end: the streamhost program as an operator runs it, its files
// judged by ffprobe and ffmpeg.
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <regex.h>

#include <gtest/gtest.h>

#include "IsoTime.h"
#include "StreamHelperVersion.h"
#include "OutsideJudge.h"
#include "TestVideo.h"
#include "ToolProcess.h"

namespace Mirox {
namespace StreamHost {
namespace {

using Testing::CTempDir;
using Testing::CToolProcess;
using Testing::ToolRun;

// Generous: sanitizer builds on two cores run several times slower.
const int kShortRunMs = 60000;
const int kDemoRunMs = 240000;
// 2026-01-02T03:04:05Z
const int64_t kRecordingStartMs = 1767323045000LL;

const std::string kStreamhost = STREAMHOST_PATH;

ToolRun streamhost(const std::vector<std::string>& arguments, int timeoutMs = kShortRunMs)
{
	std::vector<std::string> argv = {kStreamhost};
	argv.insert(argv.end(), arguments.begin(), arguments.end());
	return Testing::runTool(argv, timeoutMs);
}

using Testing::transcript;

/// A recording made by the ffmpeg program: 25 frames a second, a keyframe
/// every second, the given start as its creation time.
std::string makeRecording(const std::string& directory, const std::string& name, int64_t startUtcMs, int seconds,
                          const std::string& size = "320x240")
{
	const std::string path = directory + "/" + name;
	const ToolRun run = Testing::runTool(
	    {Testing::findProgram("ffmpeg"), "-nostdin", "-v", "error", "-f", "lavfi", "-i",
	     "testsrc=size=" + size + ":rate=25", "-t", std::to_string(seconds), "-c:v", "libx264", "-preset", "ultrafast",
	     "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p", "-metadata", "creation_time=" + formatIsoTime(startUtcMs),
	     path},
	    kShortRunMs);
	EXPECT_TRUE(run.finished && run.exitCode == 0) << transcript(run);
	return path;
}

std::vector<std::string> listFiles(const std::string& directory, const std::string& suffix)
{
	std::vector<std::string> names;
	if (DIR* dir = opendir(directory.c_str())) {
		while (dirent* entry = readdir(dir)) {
			const std::string name = entry->d_name;
			if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
				names.push_back(directory + "/" + name);
		}
		closedir(dir);
	}
	std::sort(names.begin(), names.end());
	return names;
}

/// The text after `prefix` up to the end of its line, "" when absent.
std::string lineAfter(const std::string& text, const std::string& prefix)
{
	const size_t at = text.find(prefix);
	if (at == std::string::npos)
		return "";
	const size_t start = at + prefix.size();
	return text.substr(start, text.find('\n', start) - start);
}

bool matches(const std::string& text, const char* pattern)
{
	regex_t expression;
	if (regcomp(&expression, pattern, REG_EXTENDED | REG_NOSUB) != 0)
		return false;
	const bool found = regexec(&expression, text.c_str(), 0, nullptr, 0) == 0;
	regfree(&expression);
	return found;
}

/// Checks a recording the way a player would see it; `frames` > 0 asks for
/// that frame count.
void judgeRecording(const std::string& path, int width, int height, int frames = 0)
{
	SCOPED_TRACE(path);
	const Json::Value probe = Testing::probeVideo(path);
	EXPECT_EQ(probe["codec_name"].asString(), "h264");
	EXPECT_EQ(probe["width"].asInt(), width);
	EXPECT_EQ(probe["height"].asInt(), height);
	EXPECT_GT(probe["nb_read_frames"].asInt(), 0);
	if (frames > 0) {
		EXPECT_EQ(probe["nb_read_frames"].asInt(), frames);
	}
	int64_t created = 0;
	EXPECT_TRUE(parseIsoTime(probe["creation_time"].asString(), created))
	    << "creation_time: " << probe["creation_time"].asString();
	EXPECT_EQ(Testing::decodeErrors(path), "");
}

TEST(StreamHostUsageTest, UsageErrorsExitWithTwoAndNameTheMistake)
{
	struct Case
	{
		std::vector<std::string> arguments;
		const char* message;
	};
	const Case cases[] = {
	    {{}, "usage: streamhost COMMAND"},
	    {{"record"}, "unknown command 'record'"},
	    {{"demo", "--channels", "0"}, "--channels: '0' is not a whole number from 1 to 16"},
	    {{"demo", "--frobnicate"}, "unknown option --frobnicate"},
	    {{"play"}, "missing FILE..."},
	    {{"play", "a.mkv", "--from", "yesterday"}, "--from: 'yesterday' is not an ISO 8601 UTC time"},
	    {{"probe", "a", "b"}, "unexpected argument 'b'"},
	    {{"live", "x.json", "--log-level", "chatty"}, "--log-level: 'chatty'"},
	};
	for (const Case& c : cases) {
		const ToolRun run = streamhost(c.arguments);
		EXPECT_EQ(run.exitCode, 2) << transcript(run);
		EXPECT_NE(run.errors.find(c.message), std::string::npos) << transcript(run);
	}
}

TEST(StreamHostUsageTest, EveryCommandHasHelp)
{
	const std::vector<std::pair<std::string, std::string>> commands = {
	    {"demo", "--channels N"}, {"live", "--prerecord SECONDS"}, {"play", "--out FILE"},
	    {"sync", "--speed X"},    {"probe", "--seconds S"},
	};
	for (const auto& command : commands) {
		const ToolRun run = streamhost({command.first, "--help"});
		EXPECT_EQ(run.exitCode, 0) << transcript(run);
		EXPECT_NE(run.output.find("usage: streamhost " + command.first), std::string::npos) << transcript(run);
		EXPECT_NE(run.output.find(command.second), std::string::npos) << transcript(run);
		EXPECT_NE(run.output.find("--log-level LEVEL"), std::string::npos) << transcript(run);
	}
	const ToolRun overview = streamhost({"--help"});
	EXPECT_EQ(overview.exitCode, 0);
	EXPECT_NE(overview.output.find("demo"), std::string::npos);
}

// Both versions come from the project version: the program's from the headers
// it was built with, the library's from the loaded libStreamHelper.
TEST(StreamHostUsageTest, VersionNamesTheProgramAndTheLibrary)
{
	const ToolRun run = streamhost({"--version"});
	EXPECT_EQ(run.exitCode, 0) << transcript(run);
	const std::string expected =
	    std::string("streamhost ") + STREAMHELPER_VERSION + "\nStreamHelper " + STREAMHELPER_VERSION + " ";
	EXPECT_EQ(run.output.compare(0, expected.size(), expected), 0) << transcript(run);
	const Infra::CVersion library = Stream::getLibraryVersion();
	EXPECT_EQ(library.name(), "StreamHelper");
	EXPECT_EQ(std::to_string(library.major()) + "." + std::to_string(library.minor()) + "." +
	              std::to_string(library.patch()),
	          STREAMHELPER_VERSION);
	EXPECT_EQ(library.revision(), "");
}

TEST(StreamHostLiveTest, ABadConfigurationExitsWithTwoAndNamesTheKey)
{
	CTempDir dir("StreamHostLive");
	struct Case
	{
		const char* content;
		const char* message;
	};
	const Case cases[] = {
	    {R"({"VideoChannel": "zero", "VideoStream": "Main"})", "\"VideoChannel\": expected a whole number"},
	    {R"({"VideoChannel": 0, "VideoStream": "Main", "DeviceInfo": {"ProtocolType": "General", "Port": "554"}})",
	     "\"DeviceInfo.Port\""},
	    {R"({"VideoChannel": 0, "VideoStream": "Main",)", "not valid JSON"},
	};
	int index = 0;
	for (const Case& c : cases) {
		const std::string path = dir.path() + "/config" + std::to_string(index++) + ".json";
		std::ofstream(path) << c.content;
		const ToolRun run = streamhost({"live", path, "--duration", "2"});
		EXPECT_EQ(run.exitCode, 2) << transcript(run);
		EXPECT_NE(run.errors.find(c.message), std::string::npos) << transcript(run);
	}
	const ToolRun missing = streamhost({"live", dir.path() + "/absent.json"});
	EXPECT_EQ(missing.exitCode, 2) << transcript(missing);
	EXPECT_NE(missing.errors.find("absent.json: cannot be opened"), std::string::npos) << transcript(missing);
}

TEST(StreamHostLiveTest, AnUnreachableDeviceShowsItsStateAndNoSecret)
{
	CTempDir dir("StreamHostLive");
	const std::string path = dir.path() + "/device.json";
	std::ofstream(path) << R"({"VideoChannel": 0, "VideoStream": "Main", "Channel": 0,
	  "DeviceInfo": {"ProtocolType": "General", "Address": "127.0.0.1", "Port": 9, "UserName": "admin",
	    "Password": "hunter2-secret",
	    "VideoInputs": [{"MainStreamUrl": "rtsp://admin:hunter2-secret@127.0.0.1:9/live", "ServiceType": "TCP"}]}})";
	// The device from a configuration, and from a URL whose path ends like
	// a file name: still a URL.
	const std::pair<std::string, std::string> targets[] = {
	    {path, "rtsp://***@127.0.0.1:9/live"},
	    {"rtsp://admin:hunter2-secret@127.0.0.1:9/vod/clip.mp4", "rtsp://***@127.0.0.1:9/vod/clip.mp4"},
	};
	for (const auto& target : targets) {
		const ToolRun run = streamhost({"live", target.first, "--duration", "5", "--log-level", "trace"});
		EXPECT_TRUE(run.finished) << transcript(run);
		EXPECT_EQ(run.exitCode, 1) << transcript(run);
		EXPECT_NE(run.output.find("state: error"), std::string::npos) << transcript(run);
		EXPECT_NE(run.errors.find("the stream never came online"), std::string::npos) << transcript(run);
		EXPECT_NE(run.output.find(target.second), std::string::npos) << transcript(run);
		EXPECT_EQ((run.output + run.errors).find("hunter2"), std::string::npos) << transcript(run);
	}
}

// The inputs that once brought a secret to streamhost's output, as URLs and
// as configured stream URLs: each is refused or described with its secrets
// hidden, and a refusal keeps its reason readable.
TEST(StreamHostLiveTest, TheInputsOfFoundLeaksShowNoSecret)
{
	CTempDir dir("StreamHostLeaks");
	const std::string percentEncoded = "user information must be percent-encoded (a slash, question mark, number "
	                                   "sign or at sign in a user name or password as %2F, %3F, %23, %40)";
	auto configured = [&](const std::string& name, const std::string& device) {
		const std::string path = dir.path() + "/" + name;
		std::ofstream(path) << R"({"VideoChannel": 0, "VideoStream": "Main", "Channel": 0, "DeviceInfo": )" << device
		                    << "}";
		return path;
	};
	struct Case
	{
		std::string target;
		int exitCode;
		std::vector<std::string> shown;
	};
	const std::vector<Case> cases = {
	    {"rtsp://127.0.0.1:1/live/ch0/main?user=admin&password=qp@QryTail_W0", 2, {"rtsp://***", percentEncoded}},
	    {"rtsp:/admin:Secret1@host/live", 2, {"rtsp:/***@host/live: cannot be opened"}},
	    {configured("one-slash.json", R"({"ProtocolType": "General", "VideoInputs": [{"ServiceType": "TCP",
	         "MainStreamUrl": "rtsp:/admin:Secret2@127.0.0.1:1/x?next=rtsp://h"}]})"),
	     2,
	     {"rtsp:/***@127.0.0.1:1/x?next=rtsp://h",
	      "the URL does not begin with a scheme followed by a colon and two slashes"}},
	    {configured("protocol.json", R"({"ProtocolType": "rtsp://admin:Secret3@cam/live", "Address": "127.0.0.1",
	         "Port": 1})"),
	     1,
	     {"rtsp://***@cam/live device 127.0.0.1:1"}},
	    {configured("raw-slash.json", R"({"ProtocolType": "General", "Address": "://admin:Secret4@host/x",
	         "VideoInputs": [{"ServiceType": "TCP", "MainStreamUrl": "rtsp://admin:pa/ssSecret5@127.0.0.1:1/live"}]})"),
	     2,
	     {"://***@host/x", "rtsp://***@127.0.0.1:1/live", percentEncoded}},
	};
	for (const Case& c : cases) {
		const ToolRun run = streamhost({"live", c.target, "--duration", "1"});
		const std::string all = run.output + run.errors;
		EXPECT_EQ(run.exitCode, c.exitCode) << transcript(run);
		for (const std::string& text : c.shown)
			EXPECT_NE(all.find(text), std::string::npos) << text << " in " << transcript(run);
		for (const char* secret : {"Secret", "QryTail", "ssSecret"})
			EXPECT_EQ(all.find(secret), std::string::npos) << transcript(run);
	}
}

TEST(StreamHostUsageTest, AUrlGivenForAFileIsNamedWithoutItsCredentials)
{
	// Each of these takes its argument for a file name and reports that it
	// cannot be read; the report must not repeat the password.
	const std::vector<std::vector<std::string>> commands = {
	    {"probe", "rtsp://admin:hunter2@cam/x.json"},
	    {"play", "rtsp://admin:hunter2@cam/x.mkv"},
	};
	for (const std::vector<std::string>& command : commands) {
		const ToolRun run = streamhost(command);
		EXPECT_NE(run.exitCode, 0) << transcript(run);
		EXPECT_NE(run.errors.find("rtsp://***@cam/x."), std::string::npos) << transcript(run);
		EXPECT_EQ((run.output + run.errors).find("hunter2"), std::string::npos) << transcript(run);
	}
}

TEST(StreamHostUsageTest, APlaylistFileIsNotMediaItOpens)
{
	// A playlist names other files: reading one would open files the
	// operator never named. Its entry here is real media, so only refusing
	// the playlist format keeps it out.
	const std::string ffmpeg = Testing::findProgram("ffmpeg");
	if (ffmpeg.empty())
		GTEST_SKIP() << "no ffmpeg";
	CTempDir dir("streamhost-playlist");
	const std::string other = dir.path() + "/other.ts";
	const ToolRun made = Testing::runTool({ffmpeg, "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25",
	                                       "-t", "1", "-c:v", "libx264", other},
	                                      kShortRunMs);
	ASSERT_TRUE(made.finished && made.exitCode == 0) << transcript(made);
	const std::string playlist = dir.path() + "/list.m3u8";
	std::ofstream(playlist) << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" << other << "\n#EXT-X-ENDLIST\n";
	for (const char* command : {"probe", "play"}) {
		const ToolRun run = streamhost({command, playlist});
		EXPECT_EQ(run.exitCode, 1) << transcript(run);
		EXPECT_NE(run.errors.find("not readable media"), std::string::npos) << transcript(run);
	}
}

TEST(StreamHostLiveTest, RecordsWithThePreRecordFirstAtAKeyframe)
{
	CTempDir dir("StreamHostLive");
	const std::string config = dir.path() + "/local.json";
	std::ofstream(config) << R"({"VideoChannel": 2, "VideoStream": "Main"})";
	const std::string file = dir.path() + "/live.mkv";
	const ToolRun run = streamhost({"live", config, "--receivers", "3", "--prerecord", "2", "--record-at", "3",
	                                "--record", file, "--duration", "6"});
	ASSERT_EQ(run.exitCode, 0) << transcript(run);
	EXPECT_NE(run.output.find("state: online"), std::string::npos) << transcript(run);
	EXPECT_NE(run.output.find("recording: started with 2 s of pre-record"), std::string::npos) << transcript(run);
	judgeRecording(file, 1280, 720);
	// Recording began 3 s after the stream came online; the pre-record puts
	// the file's start up to 2 s before that, at the first keyframe (one a
	// second) of the queue's last 2 s.
	int64_t online = 0, created = 0;
	ASSERT_TRUE(parseIsoTime(lineAfter(run.output, "state: online at "), online)) << transcript(run);
	ASSERT_TRUE(parseIsoTime(Testing::probeVideo(file)["creation_time"].asString(), created));
	EXPECT_LE(created, online + 3000 - 500) << "no pre-record\n" << transcript(run);
	// The encoder's frame times trail the wall clock by up to a few hundred
	// milliseconds on a busy machine; a pre-record one keyframe too long
	// would still start a whole second earlier.
	EXPECT_GE(created, online + 1000 - 400) << "more than the pre-record\n" << transcript(run);
}

TEST(StreamHostLiveTest, CtrlCFinishesTheFileBeingWritten)
{
	CTempDir dir("StreamHostLive");
	const std::string config = dir.path() + "/local.json";
	std::ofstream(config) << R"({"VideoChannel": 1, "VideoStream": "Main"})";
	CToolProcess process;
	ASSERT_TRUE(process.start({kStreamhost, "live", config, "--record", dir.path() + "/rec", "--segment", "60"}));
	ASSERT_TRUE(process.waitForOutput("note=rec", kShortRunMs)) << process.transcript();
	ASSERT_TRUE(process.waitForOutput("note=rec", 1000)) << process.transcript();
	process.sendSignal(SIGINT);
	ASSERT_TRUE(process.wait(kShortRunMs)) << process.transcript();
	EXPECT_EQ(process.exitCode(), 0) << process.transcript();
	EXPECT_NE(process.output().find("live: ending (signal 2)"), std::string::npos) << process.transcript();
	const std::vector<std::string> files = listFiles(dir.path() + "/rec", ".mkv");
	ASSERT_EQ(files.size(), 1u) << process.transcript();
	// The name carries the channel and the UTC time of the first frame.
	EXPECT_TRUE(matches(files[0], "/ch1_[0-9]{8}T[0-9]{6}\\.[0-9]{3}Z\\.mkv$")) << files[0];
	judgeRecording(files[0], 1280, 720);
}

TEST(StreamHostProbeTest, ProbeNamesCodecSizeRateKeyframesAndTimes)
{
	CTempDir dir("StreamHostProbe");
	const std::string file = makeRecording(dir.path(), "probe.mkv", kRecordingStartMs, 3, "704x576");
	const ToolRun run = streamhost({"probe", file});
	ASSERT_EQ(run.exitCode, 0) << transcript(run);
	for (const char* text : {"container:  matroska,webm, 3.000 s",
	                         "start:      2026-01-02T03:04:05.000Z (creation_time)", "704x576 (D1)",
	                         "25.00 frames/s", "75 frames", "keyframe every 25.0 frames (1.00 s)",
	                         "source:     Local.MediaFileStream delivered",
	                         "first frame at 2026-01-02T03:04:05.000Z"})
		EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << transcript(run);

	const ToolRun missing = streamhost({"probe", dir.path() + "/none.mkv"});
	EXPECT_EQ(missing.exitCode, 1) << transcript(missing);
	EXPECT_NE(missing.errors.find("none.mkv: No such file or directory"), std::string::npos) << transcript(missing);

	const std::string config = dir.path() + "/local.json";
	std::ofstream(config) << R"({"VideoChannel": 0, "VideoStream": "Extra1"})";
	const ToolRun live = streamhost({"probe", config, "--seconds", "3"});
	ASSERT_EQ(live.exitCode, 0) << transcript(live);
	EXPECT_NE(live.output.find("640x360 (640x360)"), std::string::npos) << transcript(live);
	EXPECT_NE(live.output.find("keyframe every 25.0 frames"), std::string::npos) << transcript(live);
}

TEST(StreamHostPlayTest, PlaysAcrossAGapAndExportsThePlayedSpan)
{
	CTempDir dir("StreamHostPlay");
	const std::string first = makeRecording(dir.path(), "a.mkv", kRecordingStartMs, 3);
	const std::string second = makeRecording(dir.path(), "b.mkv", kRecordingStartMs + 5000, 3);
	const std::string clip = dir.path() + "/clip.mkv";
	const ToolRun run = streamhost({"play", second, first, "--speed", "4", "--out", clip});
	ASSERT_EQ(run.exitCode, 0) << transcript(run);
	EXPECT_NE(run.output.find("reached the end"), std::string::npos) << transcript(run);
	EXPECT_NE(run.output.find("progress ["), std::string::npos) << transcript(run);
	judgeRecording(clip, 320, 240, 150);
	const Json::Value probe = Testing::probeVideo(clip);
	EXPECT_EQ(probe["creation_time"].asString(), "2026-01-02T03:04:05.000000Z");
	// The gap stays a gap in the clip's time: 3 s, 2 s of nothing, 3 s.
	EXPECT_NEAR(probe["duration"].asDouble(), 8.0, 0.1);
}

TEST(StreamHostPlayTest, ExportsOnlyTheSpanAskedFor)
{
	CTempDir dir("StreamHostPlay");
	const std::string file = makeRecording(dir.path(), "a.mkv", kRecordingStartMs, 5);
	const std::string clip = dir.path() + "/part.mp4";
	const ToolRun run = streamhost({"play", file, "--from", "2026-01-02T03:04:06Z", "--to", "2026-01-02T03:04:08Z",
	                                "--speed", "4", "--out", clip});
	ASSERT_EQ(run.exitCode, 0) << transcript(run);
	judgeRecording(clip, 320, 240, 50);

	const ToolRun outside = streamhost({"play", file, "--from", "2027-01-01T00:00:00Z"});
	EXPECT_EQ(outside.exitCode, 2) << transcript(outside);
	const ToolRun badOut = streamhost({"play", file, "--out", dir.path() + "/x.avi"});
	EXPECT_EQ(badOut.exitCode, 2) << transcript(badOut);
	EXPECT_NE(badOut.errors.find("--out"), std::string::npos) << transcript(badOut);
	const ToolRun unreadable = streamhost({"play", dir.path() + "/missing.mkv"});
	EXPECT_EQ(unreadable.exitCode, 1) << transcript(unreadable);
}

/// The lines of `text` that contain `part`, in order.
std::vector<std::string> linesWith(const std::string& text, const std::string& part)
{
	std::vector<std::string> lines;
	size_t start = 0;
	while (start < text.size()) {
		const size_t end = std::min(text.find('\n', start), text.size());
		const std::string line = text.substr(start, end - start);
		if (line.find(part) != std::string::npos)
			lines.push_back(line);
		start = end + 1;
	}
	return lines;
}

TEST(StreamHostPlayTest, EndsAtTheEndOfItsFilesAndReportsWhatItPlayed)
{
	// A list past its last file starts over at its first: the playback is
	// over before that, and says what it played.
	CTempDir dir("StreamHostPlayEnd");
	const std::string first = makeRecording(dir.path(), "a.mp4", kRecordingStartMs, 3);
	const std::string second = makeRecording(dir.path(), "b.mkv", kRecordingStartMs + 3000, 3);
	const std::string clip = dir.path() + "/clip.mkv";
	const ToolRun run = streamhost({"play", first, second, "--speed", "4", "--out", clip});
	ASSERT_EQ(run.exitCode, 0) << transcript(run);
	const std::vector<std::string> changes = linesWith(run.output, "file changed");
	ASSERT_FALSE(changes.empty()) << transcript(run);
	EXPECT_NE(changes.back().find("b.mkv"), std::string::npos) << transcript(run);
	EXPECT_NE(run.output.find("play: reached the end, 150 frames played, 0 lost, from 2026-01-02T03:04:05.000Z to "
	                          "2026-01-02T03:04:10.960Z"),
	          std::string::npos)
	    << transcript(run);
	const std::vector<std::string> progress = linesWith(run.output, "progress [");
	ASSERT_FALSE(progress.empty()) << transcript(run);
	EXPECT_NE(progress.back().find("100%"), std::string::npos) << transcript(run);
	// The export holds each picture of both files once, in order.
	std::vector<std::string> expected = Testing::decodedPictureMd5s(first);
	const std::vector<std::string> later = Testing::decodedPictureMd5s(second);
	expected.insert(expected.end(), later.begin(), later.end());
	EXPECT_EQ(Testing::decodedPictureMd5s(clip), expected);
}

TEST(StreamHostSyncTest, ListsOfUnequalLengthEachPlayToTheirOwnEnd)
{
	CTempDir dir("StreamHostSyncEnd");
	const std::string shorter = makeRecording(dir.path(), "short.mkv", kRecordingStartMs, 3);
	const std::string longer = makeRecording(dir.path(), "long.mkv", kRecordingStartMs, 6);
	const ToolRun run = streamhost({"sync", shorter, longer, "--speed", "4"});
	ASSERT_EQ(run.exitCode, 0) << transcript(run);
	EXPECT_NE(run.output.find("list1: 75 frames played, 0 lost, from 2026-01-02T03:04:05.000Z to "
	                          "2026-01-02T03:04:07.960Z"),
	          std::string::npos)
	    << transcript(run);
	EXPECT_NE(run.output.find("list2: 150 frames played, 0 lost, from 2026-01-02T03:04:05.000Z to "
	                          "2026-01-02T03:04:10.960Z"),
	          std::string::npos)
	    << transcript(run);
	// The shorter list's start over is no part of the playback.
	EXPECT_EQ(linesWith(run.output, "list1: file changed").size(), 1u) << transcript(run);
	// Nor of the spread: a wrapped list's frames would be seconds apart.
	const std::string spread = lineAfter(run.output, "largest timestamp difference between synchronised lists: ");
	ASSERT_TRUE(matches(spread, "^[0-9]+ ms ")) << transcript(run);
	EXPECT_LT(std::stoi(spread), 1000) << transcript(run);
}

TEST(StreamHostSyncTest, PlaysListsInStepWithTheStatusTable)
{
	CTempDir dir("StreamHostSync");
	std::vector<std::string> lists;
	for (int channel = 0; channel < 2; ++channel) {
		const std::string name = "ch" + std::to_string(channel);
		const std::string a = makeRecording(dir.path(), name + "_a.mkv", kRecordingStartMs, 3);
		const std::string b = makeRecording(dir.path(), name + "_b.mkv", kRecordingStartMs + 3000, 3);
		lists.push_back(a + "," + b);
	}
	const ToolRun run = streamhost({"sync", lists[0], lists[1], "--speed", "2"});
	ASSERT_EQ(run.exitCode, 0) << transcript(run);
	EXPECT_NE(run.output.find("list2: synced"), std::string::npos) << transcript(run);
	EXPECT_NE(run.output.find("status list1 state=playing"), std::string::npos) << transcript(run);
	EXPECT_NE(run.output.find("status list2 state=playing"), std::string::npos) << transcript(run);
	EXPECT_TRUE(matches(run.output, "list1: [1-9][0-9]* frames played, 0 lost")) << transcript(run);
	EXPECT_TRUE(matches(run.output, "list2: [1-9][0-9]* frames played, 0 lost")) << transcript(run);
	EXPECT_NE(run.output.find("largest timestamp difference between synchronised lists:"), std::string::npos)
	    << transcript(run);
}

TEST(StreamHostSyncTest, OneListHasNoDifferenceToMeasure)
{
	CTempDir dir("StreamHostSync");
	const std::string file = makeRecording(dir.path(), "ch0.mkv", kRecordingStartMs, 3);
	const ToolRun run = streamhost({"sync", file, "--speed", "4"});
	ASSERT_EQ(run.exitCode, 0) << transcript(run);
	EXPECT_NE(run.output.find("largest timestamp difference between synchronised lists: not measured"),
	          std::string::npos)
	    << transcript(run);
}

TEST(StreamHostDemoTest, AShortDemoLeavesRecordingsASheetAndAClipThatToolsRead)
{
	CTempDir dir("StreamHostDemo");
	const ToolRun run = streamhost({"demo", "--channels", "2", "--seconds", "12", "--dir", dir.path()}, kDemoRunMs);
	ASSERT_EQ(run.exitCode, 0) << transcript(run);

	const std::string recordings = lineAfter(run.output, "streamhost: recordings: ");
	ASSERT_FALSE(recordings.empty()) << transcript(run);
	const std::string runDirectory = recordings.substr(0, recordings.find(" ("));
	EXPECT_NE(recordings.find("(2 channels,"), std::string::npos) << recordings;
	const std::vector<std::string> files = listFiles(runDirectory, ".mkv");
	int perChannel[2] = {0, 0};
	for (const std::string& file : files) {
		if (file.find("/clip-") != std::string::npos)
			continue;
		ASSERT_TRUE(matches(file, "/ch[01]_[0-9]{8}T[0-9]{6}\\.[0-9]{3}Z\\.mkv$")) << file;
		++perChannel[file[file.rfind("/ch") + 3] - '0'];
		judgeRecording(file, 1280, 720);
		// The name's time is the container's start time.
		const std::string stamp = file.substr(file.rfind('_') + 1, 19);
		int64_t named = 0, created = 0;
		ASSERT_TRUE(parseIsoTime(stamp, named)) << stamp;
		ASSERT_TRUE(parseIsoTime(Testing::probeVideo(file)["creation_time"].asString(), created));
		EXPECT_EQ(named, created) << file;
	}
	// Segments of 4 s with a gap between: at least two files a channel.
	EXPECT_GE(perChannel[0], 2) << transcript(run);
	EXPECT_GE(perChannel[1], 2) << transcript(run);
	EXPECT_NE(run.output.find("streamhost: gap: "), std::string::npos) << transcript(run);
	EXPECT_TRUE(matches(run.output, "ch0: [1-9][0-9]* frames recorded in [0-9]+ files, 0 lost")) << transcript(run);
	EXPECT_NE(run.output.find("largest timestamp difference between synchronised channels: "), std::string::npos)
	    << transcript(run);

	const std::string sheetLine = lineAfter(run.output, "streamhost: contact sheet: ");
	ASSERT_FALSE(sheetLine.empty()) << transcript(run);
	const std::string sheet = sheetLine.substr(0, sheetLine.find(" ("));
	EXPECT_NE(sheetLine.find("(640x540, 3 timeline positions x 2 channels, 6 pictures)"), std::string::npos)
	    << sheetLine;
	const Json::Value png = Testing::probeVideo(sheet);
	EXPECT_EQ(png["codec_name"].asString(), "png");
	EXPECT_EQ(png["width"].asInt(), 640);
	EXPECT_EQ(png["height"].asInt(), 540);

	const std::string clipLine = lineAfter(run.output, "streamhost: exported clip: ");
	ASSERT_FALSE(clipLine.empty()) << transcript(run);
	const std::string clip = clipLine.substr(0, clipLine.find(" ("));
	judgeRecording(clip, 1280, 720);
	// Across the gap: frames from before it and after it.
	const std::string gap = lineAfter(run.output, "streamhost: gap: ");
	const std::string span = clipLine.substr(clipLine.find(" frames from ") + 13);
	int64_t gapFrom = 0, gapTo = 0, clipFrom = 0, clipTo = 0;
	ASSERT_TRUE(parseIsoTime(gap.substr(0, 24), gapFrom) && parseIsoTime(gap.substr(28, 24), gapTo)) << gap;
	ASSERT_TRUE(parseIsoTime(span.substr(0, 24), clipFrom) && parseIsoTime(span.substr(28, 24), clipTo)) << span;
	EXPECT_LT(clipFrom, gapFrom) << clipLine;
	EXPECT_GT(clipTo, gapTo) << clipLine;
	EXPECT_GT(Testing::probeVideo(clip)["duration"].asDouble(), (gapTo - gapFrom) / 1000.0) << clipLine;
}

} // namespace
} // namespace StreamHost
} // namespace Mirox
