// End to end: what streamhost writes holds every frame it was given, and
// nothing an operator types destroys a recording. Files are judged by
// ffprobe and ffmpeg (framemd5, -count_frames), never by our own counters.
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "IsoTime.h"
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
const int kRunMs = 90000;
const std::string kStreamhost = STREAMHOST_PATH;

// Puts the program's path in front of the arguments and checks nothing itself, because many tests
// here expect a refusal. The caller has to judge the exit code.
ToolRun streamhost(const std::vector<std::string>& arguments, int timeoutMs = kRunMs)
{
	std::vector<std::string> argv = {kStreamhost};
	argv.insert(argv.end(), arguments.begin(), arguments.end());
	return Testing::runTool(argv, timeoutMs);
}

using Testing::transcript;

/// `ffmpeg -f lavfi -i testsrc=size=SIZE:rate=25 ARGUMENTS PATH`; empty when it failed.
std::string makeVideo(const std::string& path, const std::vector<std::string>& arguments,
                      const std::string& size = "160x120")
{
	// ffmpeg applies options to the next file named after them, so the order is fixed: the lavfi
	// input first, then the caller's encoding options, then the output path. -nostdin keeps ffmpeg
	// from waiting on a prompt. At 25 pictures a second, a caller's "-t 5" makes 125 frames.
	std::vector<std::string> argv = {Testing::findProgram("ffmpeg"), "-nostdin", "-v", "error", "-y", "-f", "lavfi",
	                                 "-i", "testsrc=size=" + size + ":rate=25"};
	argv.insert(argv.end(), arguments.begin(), arguments.end());
	argv.push_back(path);
	const ToolRun run = Testing::runTool(argv, kRunMs);
	// A fatal ASSERT needs a function that returns void, so this one only records the failure.
	// Callers stop themselves with ASSERT_FALSE(input.empty()).
	EXPECT_TRUE(run.finished && run.exitCode == 0) << transcript(run);
	return run.exitCode == 0 ? path : "";
}

// Reads bytes unchanged, so two results can be compared to show that a file was not touched. A
// file that cannot be opened gives an empty string, the same as an empty file.
std::string readAll(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

bool exists(const std::string& path)
{
	struct stat status;
	// lstat does not follow links, so a symbolic link counts as existing even when its target is
	// gone.
	return lstat(path.c_str(), &status) == 0;
}

// Gives full paths, sorted because readdir promises no order. A directory that cannot be opened
// gives an empty list.
std::vector<std::string> listDirectory(const std::string& directory)
{
	std::vector<std::string> names;
	if (DIR* dir = opendir(directory.c_str())) {
		while (dirent* entry = readdir(dir)) {
			const std::string name = entry->d_name;
			// Only the two standard entries are skipped. Hidden files stay in the list, so a
			// leftover with a leading dot still upsets a comparison of counts.
			if (name != "." && name != "..")
				names.push_back(directory + "/" + name);
		}
		closedir(dir);
	}
	std::sort(names.begin(), names.end());
	return names;
}

/// "streamhost: recorded PATH: N frames from ..." lines: path and count.
std::vector<std::pair<std::string, int>> recordedFiles(const std::string& output)
{
	std::vector<std::pair<std::string, int>> files;
	const std::string prefix = "streamhost: recorded ";
	// The prefix is searched for anywhere in the output, not just at line starts, and the files
	// come back in the order they were reported.
	for (size_t at = output.find(prefix); at != std::string::npos; at = output.find(prefix, at + 1)) {
		const size_t pathStart = at + prefix.size();
		// The path ends at the first colon followed by a blank. "/t/a:b.mkv: 75 frames" therefore
		// gives "/t/a:b.mkv", while a path that itself holds ": " would be cut there.
		const size_t colon = output.find(": ", pathStart);
		if (colon == std::string::npos)
			break;
		// colon + 2 skips ": " and atoi stops at the first character that is no digit, so "75
		// frames from" gives 75.
		files.emplace_back(output.substr(pathStart, colon - pathStart), std::atoi(output.c_str() + colon + 2));
	}
	return files;
}

// Writes the configuration for channel 0 of the local encoder into an existing directory and
// returns its path. A second call for the same directory replaces the first file. The stream name
// goes in without escaping, so it must hold no quote or backslash.
std::string localConfig(const std::string& directory, const std::string& stream = "Extra1")
{
	const std::string path = directory + "/local.json";
	// The stream object is a temporary that dies at the end of this statement. That closes the
	// file, so its text is complete before streamhost is started on it.
	std::ofstream(path) << R"({"VideoChannel": 0, "VideoStream": ")" << stream << R"("})";
	return path;
}

// ---- Every frame of a file reaches the export --------------------------

struct FileCase
{
	// Serves three purposes: the input's file name, through its extension the container ffmpeg
	// writes, and the name of the test case. Names must therefore stay distinct after dots become
	// underscores.
	const char* name;
	// Appended after the options common to all cases, just before the output path.
	std::vector<std::string> encoding;
	// Cases that give no third value get this size.
	const char* size = "160x120";
};

// Holds no state: the test body makes its own directory and files, so cases do not depend on each
// other.
class StreamHostEveryFrameTest : public ::testing::TestWithParam<FileCase>
{
};

// Compares three accounts of one file: the count play reports, the count ffprobe finds in the
// export, and the digests of the decoded pictures.
TEST_P(StreamHostEveryFrameTest, PlayExportsAndCountsEveryFrameOfTheFile)
{
	const FileCase& c = GetParam();
	CTempDir dir("StreamHostEveryFrame");
	std::vector<std::string> encoding = {"-t", "5", "-pix_fmt", "yuv420p"};
	encoding.insert(encoding.end(), c.encoding.begin(), c.encoding.end());
	const std::string input = makeVideo(dir.path() + "/" + c.name, encoding, c.size);
	ASSERT_FALSE(input.empty());
	// The yardstick is taken from the input before streamhost runs. 5 seconds at 25 frames give
	// 125, and a shorter list would mean that the reference itself is incomplete.
	const std::vector<std::string> reference = Testing::decodedPictureMd5s(input);
	ASSERT_EQ(reference.size(), 125u);

	const std::string out = dir.path() + "/export.mkv";
	const ToolRun run = streamhost({"play", input, "--speed", "4", "--out", out});
	ASSERT_EQ(run.exitCode, 0) << transcript(run);
	EXPECT_NE(run.output.find("play: reached the end, 125 frames played"), std::string::npos) << transcript(run);
	EXPECT_NE(run.output.find("exported " + out + ": 125 frames"), std::string::npos) << transcript(run);
	EXPECT_EQ(Testing::probeVideo(out)["nb_read_frames"].asInt(), 125);
	// The count alone would pass if one picture were lost and another written twice. Comparing the
	// lists of digests also catches repeated, swapped or altered pictures.
	EXPECT_EQ(Testing::decodedPictureMd5s(out), reference) << "the export shows other pictures than the file";
}

// With B pictures the decoding order differs from the order of display, so frames still held back
// for reordering can get lost at the end of a file. The "-bf 0" cases have no reordering. With an
// open GOP, pictures shown before a keyframe may refer to the group before it.
INSTANTIATE_TEST_SUITE_P(
    Files, StreamHostEveryFrameTest,
    ::testing::Values(FileCase{"b.ts", {"-c:v", "libx264", "-bf", "2", "-g", "50"}},
                      // Its last picture in decoding order is a B picture shown before the one at the end.
                      FileCase{"b320.ts", {"-c:v", "libx264", "-bf", "2", "-g", "50"}, "320x240"},
                      FileCase{"b.mp4", {"-c:v", "libx264", "-bf", "2", "-g", "50"}},
                      FileCase{"b.mkv", {"-c:v", "libx264", "-bf", "2", "-g", "50"}},
                      FileCase{"p.ts", {"-c:v", "libx264", "-bf", "0", "-g", "25"}},
                      FileCase{"p.mp4", {"-c:v", "libx264", "-bf", "0", "-g", "25"}},
                      FileCase{"open.ts", {"-c:v", "libx264", "-bf", "3", "-g", "25", "-x264-params", "open-gop=1"}},
                      FileCase{"open.mkv", {"-c:v", "libx264", "-bf", "3", "-g", "25", "-x264-params", "open-gop=1"}}),
    [](const ::testing::TestParamInfo<FileCase>& info) {
	    // GoogleTest accepts only letters, digits and underscores in a parameter name, so
	    // "b320.ts" becomes "b320_ts".
	    std::string name = info.param.name;
	    for (char& c : name)
		    if (c == '.')
			    c = '_';
	    return name;
    });

TEST(StreamHostFrameCountTest, TwoFilesCountAsManyFramesAsTheyHold)
{
	CTempDir dir("StreamHostFrameCount");
	// The first file starts at 03:04:05 and lasts 6 seconds, and the second starts at 03:04:11, so
	// they join without gap or overlap. Each holds 6 * 25 = 150 frames, 300 together.
	const std::string a = makeVideo(dir.path() + "/a.mkv", {"-t", "6", "-c:v", "libx264", "-bf", "2", "-g", "25",
	                                                        "-metadata", "creation_time=2026-01-02T03:04:05Z"});
	const std::string b = makeVideo(dir.path() + "/b.mkv", {"-t", "6", "-c:v", "libx264", "-bf", "2", "-g", "25",
	                                                        "-metadata", "creation_time=2026-01-02T03:04:11Z"});
	ASSERT_FALSE(a.empty() || b.empty());
	const std::string out = dir.path() + "/export.mkv";
	// Twice: the count is the same on every run.
	for (int round = 0; round < 2; ++round) {
		// The later file is named first, and the total must not suffer from that. --overwrite is
		// needed because the second round finds the export of the first.
		const ToolRun run = streamhost({"play", b, a, "--speed", "4", "--out", out, "--overwrite"});
		ASSERT_EQ(run.exitCode, 0) << transcript(run);
		EXPECT_NE(run.output.find("reached the end, 300 frames played"), std::string::npos) << transcript(run);
		EXPECT_EQ(Testing::probeVideo(out)["nb_read_frames"].asInt(), 300);
	}
}

// ---- Nothing typed destroys a recording --------------------------------

TEST(StreamHostRefusalTest, AnExportOntoOneOfItsInputsIsRefusedBeforeAnythingIsRead)
{
	CTempDir dir("StreamHostRefusal");
	const std::string input = makeVideo(dir.path() + "/rec.mkv", {"-t", "2", "-c:v", "libx264"});
	ASSERT_FALSE(input.empty());
	const std::string before = readAll(input);
	// The hard link is a second directory entry for the same file and the symbolic link resolves
	// to it. Neither can be recognised as the input by comparing path strings.
	ASSERT_EQ(::link(input.c_str(), (dir.path() + "/hard.mkv").c_str()), 0);
	ASSERT_EQ(::symlink(input.c_str(), (dir.path() + "/soft.mkv").c_str()), 0);
	const std::vector<std::string> outputs = {input, dir.path() + "/./rec.mkv", dir.path() + "/hard.mkv",
	                                          dir.path() + "/soft.mkv"};
	for (const std::string& out : outputs) {
		SCOPED_TRACE(out);
		// --overwrite permits replacing an existing output, but it must not permit replacing the
		// input, so both ways give the same refusal.
		for (bool overwrite : {false, true}) {
			std::vector<std::string> arguments = {"play", input, "--out", out};
			if (overwrite)
				arguments.push_back("--overwrite");
			const ToolRun run = streamhost(arguments);
			EXPECT_EQ(run.exitCode, 2) << transcript(run);
			EXPECT_NE(run.errors.find("is the input"), std::string::npos) << transcript(run);
			// Standard output must not hold the text that would show playing had begun: the
			// refusal has to come first.
			EXPECT_EQ(run.output.find("file(s)"), std::string::npos) << "played anyway\n" << transcript(run);
		}
	}
	// Checked after all eight runs, four names with and without --overwrite, so damage done by one
	// of them shows here.
	EXPECT_EQ(readAll(input), before);
}

TEST(StreamHostRefusalTest, AnExistingFileIsNeverReplacedWithoutOverwrite)
{
	CTempDir dir("StreamHostRefusal");
	const std::string input = makeVideo(dir.path() + "/rec.mkv", {"-t", "2", "-c:v", "libx264"});
	ASSERT_FALSE(input.empty());
	const std::string existing = dir.path() + "/old.mkv";
	// Plain text instead of a video: any write to the file shows in the comparison below.
	std::ofstream(existing) << "an earlier recording";
	const std::string config = localConfig(dir.path());

	const ToolRun live = streamhost({"live", config, "--record", existing, "--duration", "2"});
	EXPECT_EQ(live.exitCode, 2) << transcript(live);
	EXPECT_NE(live.errors.find("'" + existing + "' exists; give --overwrite"), std::string::npos) << transcript(live);
	const ToolRun play = streamhost({"play", input, "--out", existing});
	EXPECT_EQ(play.exitCode, 2) << transcript(play);
	EXPECT_NE(play.errors.find("'" + existing + "' exists; give --overwrite"), std::string::npos) << transcript(play);
	// Must stay ahead of the next run, which does replace the file.
	EXPECT_EQ(readAll(existing), "an earlier recording");

	// The counterpart: with the option given, the same command has to succeed. A frame count above
	// zero shows that a video took the place of the text.
	const ToolRun replaced = streamhost({"live", config, "--record", existing, "--duration", "3", "--overwrite"});
	EXPECT_EQ(replaced.exitCode, 0) << transcript(replaced);
	EXPECT_GT(Testing::probeVideo(existing)["nb_read_frames"].asInt(), 0);
}

TEST(StreamHostRefusalTest, OutputsAreLocalFilesOnly)
{
	CTempDir dir("StreamHostRefusal");
	const std::string config = localConfig(dir.path());
	// A listener that must never hear from the recorder.
	const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
	ASSERT_GE(listener, 0);
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// The address leaves the port at 0, so the kernel picks a free one at bind. getsockname then
	// reads it back, which has to happen before the URL is built.
	socklen_t length = sizeof(address);
	ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
	ASSERT_EQ(listen(listener, 4), 0);
	ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
	const std::string url = "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x.mkv";
	const ToolRun socketRun = streamhost({"live", config, "--record", url, "--duration", "3"});
	EXPECT_NE(socketRun.exitCode, 0) << transcript(socketRun);
	// The kernel completes connections into the backlog without accept, so a recorder that had
	// connected would be found here even after it exited. The socket is non-blocking: with nobody
	// waiting, accept fails at once instead of hanging the test.
	EXPECT_LT(accept(listener, nullptr, nullptr), 0) << "the recording went to a socket";
	close(listener);

	// A colon is a character of a file name like any other.
	const std::string colon = dir.path() + "/a:b.mkv";
	const ToolRun colonRun = streamhost({"live", config, "--record", colon, "--duration", "3"});
	EXPECT_EQ(colonRun.exitCode, 0) << transcript(colonRun);
	EXPECT_GT(Testing::probeVideo(colon)["nb_read_frames"].asInt(), 0);

	// An unknown extension is no directory name.
	const ToolRun avi = streamhost({"live", config, "--record", dir.path() + "/x.avi", "--duration", "2"});
	EXPECT_EQ(avi.exitCode, 2) << transcript(avi);
	EXPECT_NE(avi.errors.find("must end in .mkv or .mp4"), std::string::npos) << transcript(avi);
	EXPECT_FALSE(exists(dir.path() + "/x.avi"));

	// An export that cannot be written ends play before it plays.
	const std::string input = makeVideo(dir.path() + "/rec.mkv", {"-t", "2", "-c:v", "libx264"});
	ASSERT_FALSE(input.empty());
	// Files cannot be created under /proc, not even by root, so this fails whoever runs the test.
	// It counts as a runtime failure with code 1, not as a usage error with code 2.
	const ToolRun proc = streamhost({"play", input, "--out", "/proc/nope.mkv"});
	EXPECT_EQ(proc.exitCode, 1) << transcript(proc);
	EXPECT_NE(proc.errors.find("--out: /proc/nope.mkv: cannot be created"), std::string::npos) << transcript(proc);
	EXPECT_EQ(proc.output.find("file(s)"), std::string::npos) << "played anyway\n" << transcript(proc);
}

TEST(StreamHostRefusalTest, AConfigurationThatIsNoRegularFileIsRefusedAtOnce)
{
	CTempDir dir("StreamHostRefusal");
	const std::string fifo = dir.path() + "/config.fifo";
	// Opening a FIFO for reading normally blocks until a writer opens it, and there is none here.
	// A program that opened it before looking at its type would hang.
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	for (const std::string& target : {fifo, dir.path()}) {
		// 10 seconds instead of the usual 90, so a blocked run is reported soon.
		const ToolRun run = streamhost({"live", target}, 10000);
		EXPECT_TRUE(run.finished) << "blocked on " << target << "\n" << transcript(run);
		EXPECT_EQ(run.exitCode, 2) << transcript(run);
		EXPECT_NE(run.errors.find(target + ": not a regular file"), std::string::npos) << transcript(run);
	}
}

// ---- Crashes and signals -----------------------------------------------

class StreamHostKillTest : public ::testing::TestWithParam<const char*>
{
};

TEST_P(StreamHostKillTest, AKilledRecorderLeavesAFileWithAllButTheLastSecond)
{
	CTempDir dir("StreamHostCrash");
	const std::string config = localConfig(dir.path());
	const std::string file = dir.path() + "/killed." + GetParam();
	CToolProcess process;
	ASSERT_TRUE(process.start({kStreamhost, "live", config, "--record", file}));
	// The first status with this note marks the start of recording. Waiting for it keeps a slow
	// start of the process out of the recorded time.
	ASSERT_TRUE(process.waitForOutput("note=rec", kRunMs)) << process.transcript();
	// Some seconds of recording (reading the output meanwhile), then a kill
	// that leaves no time to finish.
	ASSERT_FALSE(process.wait(5000)) << process.transcript();
	// Read while the recorder is still writing, because the start time is needed to work out how
	// many frames the killed file must hold.
	const Json::Value created = Testing::probeVideo(file);
	int64_t firstUtcMs = 0;
	ASSERT_TRUE(parseIsoTime(created["creation_time"].asString(), firstUtcMs)) << process.transcript();
	// The start in the file is a time of day, so the real-time clock is the one to subtract from.
	// It is read just before the signal, which keeps the expected count from coming out too high.
	timespec now = {};
	clock_gettime(CLOCK_REALTIME, &now);
	const int64_t killedAtMs = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
	process.sendSignal(SIGKILL);
	ASSERT_TRUE(process.wait(kRunMs));

	const Json::Value probe = Testing::probeVideo(file);
	// 25 frames a second and a keyframe every second: everything up to one
	// keyframe interval before the kill, less what was still on its way
	// from the encoder (half a second). MP4 keeps whole seconds of the
	// start only.
	const int64_t startSlackMs = std::string(GetParam()) == "mp4" ? 1000 : 0;
	// With a start 6000 ms before the kill, MKV must hold (6000 - 1500) * 25 / 1000 = 112 frames
	// and MP4, with its extra second of slack, 87. The division rounds down.
	const int64_t expected = (killedAtMs - firstUtcMs - startSlackMs - 1000 - 500) * 25 / 1000;
	// Keeps the lower bound meaningful: after a very short recording it could be zero or negative,
	// and any file would pass.
	ASSERT_GT(expected, 50) << process.transcript();
	const int onDisk = probe["nb_read_frames"].asInt();
	EXPECT_GE(onDisk, expected) << process.transcript();
	EXPECT_EQ(Testing::decodeErrors(file), "");

	// After the restart the file plays, every frame of it. (An MP4 recording
	// declares a length that ends with the decoding time of its last frame,
	// two frames before its presentation: its span leaves them out.)
	if (std::string(GetParam()) != "mkv")
		return;
	const ToolRun play = streamhost({"play", file, "--speed", "8"});
	EXPECT_EQ(play.exitCode, 0) << transcript(play);
	EXPECT_NE(play.output.find(std::to_string(onDisk) + " frames played"), std::string::npos) << transcript(play);
}

// Killed before its first picture group is on the disk: no file at all,
// never one without a frame (which would stop `play DIR/*` after a restart).
TEST_P(StreamHostKillTest, AKillWithinTheFirstPictureGroupLeavesNoFileWithoutAFrame)
{
	CTempDir dir("StreamHostCrash");
	const std::string config = localConfig(dir.path());
	const std::string file = dir.path() + "/early." + GetParam();
	CToolProcess process;
	ASSERT_TRUE(process.start({kStreamhost, "live", config, "--record", file}));
	ASSERT_TRUE(process.waitForOutput("note=rec", kRunMs)) << process.transcript();
	process.sendSignal(SIGKILL);
	ASSERT_TRUE(process.wait(kRunMs));
	// The kill races with the first write, so either outcome is accepted: no file, or one with at
	// least one frame.
	if (exists(file)) {
		EXPECT_GT(Testing::probeVideo(file)["nb_read_frames"].asInt(), 0) << "a file without a frame was left";
	}
}

// Runs both kill tests for each container. The value is used as the file extension.
INSTANTIATE_TEST_SUITE_P(Containers, StreamHostKillTest, ::testing::Values("mkv", "mp4"));

TEST(StreamHostCrashTest, HangUpEndsLikeTerminate)
{
	CTempDir dir("StreamHostCrash");
	const std::string config = localConfig(dir.path());
	const std::string file = dir.path() + "/hangup.mkv";
	CToolProcess process;
	ASSERT_TRUE(process.start({kStreamhost, "live", config, "--record", file}));
	ASSERT_TRUE(process.waitForOutput("note=rec", kRunMs)) << process.transcript();
	ASSERT_FALSE(process.wait(2000)) << process.transcript();
	// A process that does not handle SIGHUP is ended by it at once. Exit code 0 and the "ending"
	// line show that the recorder shut down in order instead.
	process.sendSignal(SIGHUP);
	ASSERT_TRUE(process.wait(kRunMs)) << process.transcript();
	EXPECT_EQ(process.exitCode(), 0) << process.transcript();
	EXPECT_NE(process.output().find("live: ending (signal 1)"), std::string::npos) << process.transcript();
	const std::vector<std::pair<std::string, int>> recorded = recordedFiles(process.output());
	ASSERT_EQ(recorded.size(), 1u) << process.transcript();
	const Json::Value probe = Testing::probeVideo(file);
	// The count the recorder reports has to equal what ffprobe counts in the finished file.
	EXPECT_EQ(probe["nb_read_frames"].asInt(), recorded[0].second);
	// Finished: the container knows its length.
	EXPECT_GT(probe["duration"].asDouble(), 0.5);
	EXPECT_EQ(Testing::decodeErrors(file), "");
}

// ---- A full disk -------------------------------------------------------

/// A small file system of its own, for as long as it lives; unusable
/// (mounted() false) when this process may not mount.
class CSmallDisk
{
public:
	// A failed mount is no error here, it just leaves mounted() false. The result of mkdir is not
	// looked at, since without a directory the mount fails too. The size is in tmpfs notation, so
	// "128k" becomes the option "size=128k".
	CSmallDisk(const std::string& path, const std::string& size) : m_path(path)
	{
		mkdir(path.c_str(), 0700);
		m_mounted = ::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size).c_str()) == 0;
	}
	// Unmounts only what the constructor mounted. MNT_DETACH takes the file system out of the tree
	// even while something still has it open. An object must not be copied, or the copy would
	// unmount the path as well.
	~CSmallDisk()
	{
		if (m_mounted)
			::umount2(m_path.c_str(), MNT_DETACH);
	}
	bool mounted() const { return m_mounted; }

private:
	std::string m_path;
	bool m_mounted = false;
};

TEST(StreamHostFullDiskTest, AFullDiskStopsTheChannelAndListsOnlyWhatIsOnIt)
{
	CTempDir dir("StreamHostFullDisk");
	// Declared after the temporary directory and so destroyed before it: the disk is unmounted
	// before the directory it sits in goes away.
	CSmallDisk disk(dir.path() + "/disk", "128k");
	if (!disk.mounted())
		GTEST_SKIP() << "cannot mount a small file system here (not root, or no mount rights)";
	const std::string config = localConfig(dir.path());
	const std::string target = dir.path() + "/disk/rec";
	// The target has no extension and is used as a directory. Segments of one second let some
	// files be finished before the 128k run out, well within the 12 seconds.
	const ToolRun run = streamhost({"live", config, "--record", target, "--segment", "1", "--duration", "12"});
	EXPECT_EQ(run.exitCode, 1) << transcript(run);
	// At the time, and in the summary with what was lost.
	EXPECT_NE(run.output.find("recording: stopped: "), std::string::npos) << transcript(run);
	EXPECT_NE(run.errors.find("No space left on device"), std::string::npos) << transcript(run);
	EXPECT_NE(run.errors.find(" frames could not be written"), std::string::npos) << transcript(run);
	// The search above would also match a summary that reports a loss of 0 frames, so that wording
	// is ruled out separately.
	EXPECT_EQ(run.errors.find("; 0 frames could not be written"), std::string::npos) << transcript(run);

	const std::vector<std::pair<std::string, int>> recorded = recordedFiles(run.output);
	const std::vector<std::string> files = listDirectory(target);
	ASSERT_FALSE(recorded.empty()) << transcript(run);
	// Equal counts, together with the loop below that opens each listed file, rule out both a
	// leftover nobody reported and a reported file that is gone.
	ASSERT_EQ(files.size(), recorded.size()) << "a file that holds nothing was left or one was not listed\n"
	                                         << transcript(run);
	for (const auto& file : recorded) {
		SCOPED_TRACE(file.first);
		EXPECT_GT(file.second, 0);
		EXPECT_EQ(Testing::probeVideo(file.first)["nb_read_frames"].asInt(), file.second);
	}
}

} // namespace
} // namespace StreamHost
} // namespace Mirox
