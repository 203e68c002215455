// streamhost serve judged from outside: ffprobe and ffmpeg read its live and
// playback URLs, streamhost live reads it as a remote device, and clients
// that stall, crowd in or bring a wrong password are dealt with.
#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Component/Factory.h"
#include "HelperClient.h"
#include "IFileStreamHelper.h"
#include "Infra/PlainMutex.h"
#include "OutsideJudge.h"
#include "TestVideo.h"
#include "ToolProcess.h"

namespace Mirox {
namespace StreamHost {
namespace {

using Testing::CToolProcess;
using Testing::ToolRun;

const std::string kStreamhost = STREAMHOST_PATH;
const int kStartMs = 20000;
const int kClientMs = 30000;

using Testing::transcript;

size_t countOf(const std::string& text, const std::string& part)
{
	size_t count = 0;
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
		++count;
	return count;
}

/// streamhost serve on a free port of 127.0.0.1.
class CServe
{
public:
	bool start(std::vector<std::string> options, const std::vector<std::string>& environment = {})
	{
		std::vector<std::string> argv{kStreamhost, "serve", "--listen", "127.0.0.1:0"};
		argv.insert(argv.end(), options.begin(), options.end());
		const std::string ready = "serve: listening on rtsp://127.0.0.1:";
		if (!m_process.start(argv, environment) || !m_process.waitForOutput(ready, kStartMs))
			return false;
		const std::string& output = m_process.output();
		m_port = std::atoi(output.c_str() + output.find(ready) + ready.size());
		return m_port > 0;
	}
	~CServe() { stop(); }
	int stop()
	{
		if (m_process.pid() > 0) {
			m_process.sendSignal(SIGTERM);
			if (!m_process.wait(kStartMs)) {
				ADD_FAILURE() << "serve did not end on SIGTERM\n" << m_process.transcript();
				return -1;
			}
		}
		return m_process.exitCode();
	}
	std::string url(const std::string& path, const std::string& credentials = "") const
	{
		return "rtsp://" + credentials + "127.0.0.1:" + std::to_string(m_port) + path;
	}
	int port() const { return m_port; }
	/// Output so far (read while waiting briefly).
	std::string log()
	{
		m_process.waitForOutput("\x01", 50);
		return m_process.transcript();
	}
	pid_t pid() const { return m_process.pid(); }

private:
	CToolProcess m_process;
	int m_port = 0;
};

std::string ffprobe() { return Testing::findProgram("ffprobe"); }
std::string ffmpeg() { return Testing::findProgram("ffmpeg"); }

ToolRun probeUrl(const std::string& url)
{
	return Testing::runTool({ffprobe(), "-v", "error", "-rtsp_transport", "tcp", "-show_entries",
	                         "stream=codec_name,width,height", "-of", "default=noprint_wrappers=1", url},
	                        kClientMs);
}

/// A recording made by the ffmpeg program: 25 frames a second, a keyframe
/// every second.
std::string makeRecording(const std::string& directory, const std::string& name, int seconds)
{
	const std::string path = directory + "/" + name;
	const ToolRun run = Testing::runTool({ffmpeg(), "-nostdin", "-v", "error", "-f", "lavfi", "-i",
	                                      "testsrc=size=320x240:rate=25", "-t", std::to_string(seconds), "-c:v",
	                                      "libx264", "-preset", "ultrafast", "-g", "25", "-bf", "0", "-pix_fmt",
	                                      "yuv420p", "-metadata", "creation_time=2026-01-02T03:04:05Z", path},
	                                     kClientMs);
	EXPECT_TRUE(run.finished && run.exitCode == 0) << transcript(run);
	return path;
}

/// The MD5 of every decoded picture, in order.
std::vector<std::string> pictureDigests(const std::vector<std::string>& input)
{
	std::vector<std::string> argv{ffmpeg(), "-nostdin", "-v", "error"};
	argv.insert(argv.end(), input.begin(), input.end());
	argv.insert(argv.end(), {"-map", "0:v:0", "-f", "framemd5", "-"});
	const ToolRun run = Testing::runTool(argv, kClientMs * 2);
	EXPECT_TRUE(run.finished && run.exitCode == 0) << transcript(run);
	std::vector<std::string> digests;
	std::istringstream lines(run.output);
	for (std::string line; std::getline(lines, line);)
		if (!line.empty() && line[0] != '#')
			digests.push_back(line.substr(line.rfind(',') + 1));
	return digests;
}

size_t entriesIn(const std::string& directory)
{
	size_t count = 0;
	if (DIR* dir = opendir(directory.c_str())) {
		while (readdir(dir))
			++count;
		closedir(dir);
	}
	return count;
}

class StreamHostServeTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		if (ffprobe().empty() || ffmpeg().empty())
			GTEST_SKIP() << "ffprobe and ffmpeg are needed";
	}
};

TEST_F(StreamHostServeTest, LiveChannelsReadWithFfprobeAndFfmpegCopy)
{
	CServe serve;
	ASSERT_TRUE(serve.start({"--channels", "2"})) << serve.log();
	const ToolRun probe = probeUrl(serve.url("/live/ch1/main"));
	ASSERT_EQ(probe.exitCode, 0) << transcript(probe) << serve.log();
	EXPECT_NE(probe.output.find("codec_name=h264"), std::string::npos) << probe.output;
	EXPECT_NE(probe.output.find("width=1280"), std::string::npos) << probe.output;

	// Over TCP and over UDP, each copied into a file that decodes cleanly.
	Testing::CTempDir dir("StreamHostServe");
	for (const char* transport : {"tcp", "udp"}) {
		const std::string file = dir.path() + "/copy-" + std::string(transport) + ".mkv";
		const ToolRun copy = Testing::runTool({ffmpeg(), "-nostdin", "-v", "error", "-rtsp_transport", transport, "-i",
		                                       serve.url("/live/ch0/main"), "-t", "3", "-c", "copy", file},
		                                      kClientMs);
		ASSERT_EQ(copy.exitCode, 0) << transcript(copy) << serve.log();
		const Json::Value video = Testing::probeVideo(file);
		EXPECT_EQ(video["codec_name"].asString(), "h264");
		EXPECT_GE(video["nb_read_frames"].asInt(), 60) << transport;
		EXPECT_EQ(Testing::decodeErrors(file), "") << transport;
	}
	EXPECT_EQ(serve.stop(), 0) << serve.log();
}

TEST_F(StreamHostServeTest, AJoiningClientStartsAtTheLastQueuedKeyframe)
{
	CServe serve;
	ASSERT_TRUE(serve.start({"--channels", "1"})) << serve.log();
	CToolProcess first;
	ASSERT_TRUE(first.start({ffmpeg(), "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i",
	                         serve.url("/live/ch0/main"), "-t", "8", "-c", "copy", "-f", "null", "-"}));
	usleep(2500 * 1000);
	// Keyframes come once a second: a client that waited for the next one
	// would see its first picture up to a second late. It gets the queued
	// one, so its first picture is a keyframe older than the connection.
	const ToolRun joined = Testing::runTool(
	    {ffprobe(), "-v", "error", "-rtsp_transport", "tcp", "-read_intervals", "%+#5", "-show_frames", "-show_entries",
	     "frame=pict_type,key_frame", "-of", "csv", serve.url("/live/ch0/main")},
	    kClientMs);
	ASSERT_EQ(joined.exitCode, 0) << transcript(joined) << serve.log();
	EXPECT_EQ(joined.output.compare(0, 10, "frame,1,I\n"), 0) << joined.output;
	EXPECT_TRUE(first.wait(kClientMs)) << first.transcript();
	EXPECT_EQ(first.exitCode(), 0) << first.transcript();
}

TEST_F(StreamHostServeTest, ARecordingIsServedPictureForPicture)
{
	Testing::CTempDir dir("StreamHostServe");
	const std::string name = "ch0_20260102T030405.000Z.mkv";
	const std::string file = makeRecording(dir.path(), name, 3);
	CServe serve;
	ASSERT_TRUE(serve.start({"--recordings", dir.path()})) << serve.log();
	const std::vector<std::string> expected = pictureDigests({"-i", file});
	ASSERT_EQ(expected.size(), 75u);
	// The end of the recording ends the RTSP stream: ffmpeg stops by itself.
	EXPECT_EQ(pictureDigests({"-rtsp_transport", "tcp", "-i", serve.url("/playback/" + name)}), expected)
	    << serve.log();
}

TEST_F(StreamHostServeTest, OnlyRecordingsInsideTheDirectoryAndServedChannelsAreFound)
{
	Testing::CTempDir dir("StreamHostServe");
	Testing::CTempDir outside("StreamHostServeOutside");
	const std::string secret = makeRecording(outside.path(), "secret.mkv", 1);
	ASSERT_EQ(symlink(secret.c_str(), (dir.path() + "/link.mkv").c_str()), 0);
	std::ofstream(dir.path() + "/notes.txt") << "not media";
	CServe serve;
	ASSERT_TRUE(serve.start({"--recordings", dir.path(), "--channels", "2"})) << serve.log();
	const std::string outsideName = outside.path().substr(outside.path().rfind('/') + 1);
	for (const std::string& path :
	     {std::string("/playback/link.mkv"), std::string("/playback/..%2F") + outsideName + "%2Fsecret.mkv",
	      std::string("/playback/%2e%2e"), std::string("/playback/missing.mkv"), std::string("/playback/notes.txt"),
	      std::string("/live/ch2/main"), std::string("/live/ch0/snapshot"), std::string("/live/ch00000/main"),
	      std::string("/elsewhere")}) {
		const ToolRun probe = probeUrl(serve.url(path));
		EXPECT_NE(probe.exitCode, 0) << path;
		EXPECT_NE(probe.errors.find("404"), std::string::npos) << path << "\n" << transcript(probe);
	}
	EXPECT_EQ(serve.stop(), 0) << serve.log();
}

TEST_F(StreamHostServeTest, SixteenClientsKeepTheirRateWithOneStalledAndTheSeventeenthIsRefused)
{
	CServe serve;
	ASSERT_TRUE(serve.start({"--channels", "1"})) << serve.log();
	const auto baselineFds = entriesIn("/proc/" + std::to_string(serve.pid()) + "/fd");
	std::vector<std::unique_ptr<CToolProcess>> clients;
	const int seconds = 10;
	for (int i = 0; i < 16; ++i) {
		clients.emplace_back(new CToolProcess);
		// The stalled client reads for long; the others for `seconds` of stream.
		ASSERT_TRUE(clients.back()->start({ffmpeg(), "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i",
		                                   serve.url("/live/ch0/main"), "-t", i == 0 ? "600" : std::to_string(seconds),
		                                   "-c", "copy", "-f", "framecrc", "-"}));
	}
	for (int i = 0; i < 200 && countOf(serve.log(), ": started") < 16; ++i)
		usleep(100 * 1000);
	ASSERT_EQ(countOf(serve.log(), ": started"), 16u) << serve.log();
	const auto started = std::chrono::steady_clock::now();
	clients.front()->sendSignal(SIGSTOP);

	const ToolRun refused = probeUrl(serve.url("/live/ch0/main"));
	EXPECT_NE(refused.exitCode, 0);
	EXPECT_NE(refused.errors.find("503"), std::string::npos) << transcript(refused);

	for (size_t i = 1; i < clients.size(); ++i) {
		ASSERT_TRUE(clients[i]->wait(kClientMs)) << clients[i]->transcript();
		EXPECT_EQ(clients[i]->exitCode(), 0) << clients[i]->transcript();
		// 25 frames a second for the whole time, none of them held up.
		EXPECT_GE(countOf(clients[i]->output(), "\n0,"), static_cast<size_t>(seconds * 25 - 5)) << i;
	}
	const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
	EXPECT_LT(elapsed, seconds + 8.0);

	// The stalled client goes; nothing of the sixteen stays behind, and the
	// channel takes clients again.
	clients.front()->sendSignal(SIGKILL);
	clients.front()->wait(kClientMs);
	for (int i = 0; i < 100 && countOf(serve.log(), ": ended") < 16; ++i)
		usleep(100 * 1000);
	EXPECT_EQ(countOf(serve.log(), ": ended"), 16u) << serve.log();
	EXPECT_LE(entriesIn("/proc/" + std::to_string(serve.pid()) + "/fd"), baselineFds + 2);
	EXPECT_EQ(probeUrl(serve.url("/live/ch0/main")).exitCode, 0);
	EXPECT_EQ(serve.stop(), 0) << serve.log();
}

TEST_F(StreamHostServeTest, MaxClientsIsTheLimitOfClientsAtOnce)
{
	CServe serve;
	ASSERT_TRUE(serve.start({"--channels", "2", "--max-clients", "1"})) << serve.log();
	CToolProcess first;
	ASSERT_TRUE(first.start({ffmpeg(), "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i",
	                         serve.url("/live/ch0/main"), "-t", "4", "-c", "copy", "-f", "null", "-"}));
	for (int i = 0; i < 100 && countOf(serve.log(), ": started") < 1; ++i)
		usleep(100 * 1000);
	const ToolRun refused = probeUrl(serve.url("/live/ch1/main"));
	EXPECT_NE(refused.errors.find("503"), std::string::npos) << transcript(refused);
	EXPECT_NE(serve.log().find("1 clients at most (--max-clients)"), std::string::npos) << serve.log();
	ASSERT_TRUE(first.wait(kClientMs));
	for (int i = 0; i < 100 && countOf(serve.log(), ": ended") < 1; ++i)
		usleep(100 * 1000);
	EXPECT_EQ(probeUrl(serve.url("/live/ch1/main")).exitCode, 0) << serve.log();
}

TEST_F(StreamHostServeTest, DigestAuthenticationAdmitsTheUserAndLogsFailuresWithoutThePassword)
{
	const std::string password = "s3cr3t-Pa55";
	CServe serve;
	ASSERT_TRUE(serve.start({"--channels", "1", "--user", "viewer"}, {"STREAMHOST_SERVE_PASSWORD=" + password}))
	    << serve.log();
	EXPECT_NE(serve.log().find("digest authentication"), std::string::npos);
	const ToolRun anonymous = probeUrl(serve.url("/live/ch0/main"));
	EXPECT_NE(anonymous.errors.find("401"), std::string::npos) << transcript(anonymous);
	const ToolRun wrong = probeUrl(serve.url("/live/ch0/main", "viewer:wrong-Guess@"));
	EXPECT_NE(wrong.errors.find("401"), std::string::npos) << transcript(wrong);
	const ToolRun right = probeUrl(serve.url("/live/ch0/main", "viewer:" + password + "@"));
	EXPECT_EQ(right.exitCode, 0) << transcript(right) << serve.log();
	EXPECT_NE(right.output.find("codec_name=h264"), std::string::npos);
	EXPECT_EQ(serve.stop(), 0);
	const std::string log = serve.log();
	EXPECT_NE(log.find("authentication failed for user 'viewer' from 127.0.0.1"), std::string::npos) << log;
	EXPECT_EQ(log.find(password), std::string::npos) << log;
	EXPECT_EQ(log.find("wrong-Guess"), std::string::npos) << log;
}

TEST_F(StreamHostServeTest, CredentialRulesAreUsageErrors)
{
	Testing::CTempDir dir("StreamHostServe");
	const std::string emptyFile = dir.path() + "/empty";
	std::ofstream(emptyFile) << "\n";
	const struct
	{
		std::vector<std::string> args;
		std::vector<std::string> environment;
		std::string message;
	} cases[] = {
	    {{"--listen", "0.0.0.0:0"}, {}, "needs credentials"},
	    {{"--listen", "192.0.2.1:8554"}, {}, "needs credentials"},
	    {{"--user", "viewer"}, {}, "needs a password"},
	    {{"--user", "viewer", "--password-file", emptyFile}, {}, "is empty"},
	    {{"--user", "viewer", "--password-file", dir.path() + "/missing"}, {}, "cannot read"},
	    {{"--password-file", emptyFile}, {}, "needs --user"},
	    {{"--listen", "127.0.0.1"}, {}, "ADDR:PORT"},
	    {{"--listen", "127.0.0.1:65536"}, {}, "port"},
	};
	for (const auto& c : cases) {
		std::vector<std::string> argv{kStreamhost, "serve"};
		argv.insert(argv.end(), c.args.begin(), c.args.end());
		const ToolRun run = Testing::runTool(argv, kClientMs, c.environment);
		EXPECT_EQ(run.exitCode, 2) << transcript(run);
		EXPECT_NE(run.errors.find(c.message), std::string::npos) << transcript(run);
	}
}

TEST_F(StreamHostServeTest, TheLibrarysRemoteLiveSourceReadsServeAsADevice)
{
	CServe serve;
	ASSERT_TRUE(serve.start({"--channels", "4"})) << serve.log();
	Testing::CTempDir dir("StreamHostServe");
	const std::string config = dir.path() + "/device.json";
	std::ofstream(config) << R"({"VideoChannel": 3, "VideoStream": "Main", "DeviceInfo": {"ProtocolType": "Mirox3",
	  "Address": "127.0.0.1", "Port": )"
	                      << serve.port() << "}}";
	const ToolRun live = Testing::runTool({kStreamhost, "live", config, "--duration", "4"}, kClientMs * 2);
	ASSERT_EQ(live.exitCode, 0) << transcript(live) << serve.log();
	EXPECT_NE(live.output.find("state: online"), std::string::npos) << transcript(live);
	EXPECT_NE(serve.log().find("/live/ch3/main: started"), std::string::npos) << serve.log();
}

/// The frames a remote recording delivers: their positions (slot 0) and
/// UTC times, in order.
class CFrameLog
{
public:
	typedef Infra::TFunction1<void, const Stream::CMediaFrame&> FrameProc;
	FrameProc proc() const { return FrameProc(&CFrameLog::onFrame, this); }
	void onFrame(const Stream::CMediaFrame& frame)
	{
		if (!frame.valid() || frame.getType() == 'A')
			return;
		Infra::CPlainGuard lock(m_mutex);
		m_positions.push_back(static_cast<int64_t>(frame.getPts(Stream::CMediaFrame::ptsPresentation)));
		m_utc.push_back(frame.getUtc());
		m_types.push_back(frame.getType());
	}
	size_t count() const
	{
		Infra::CPlainGuard lock(m_mutex);
		return m_positions.size();
	}
	std::vector<int64_t> positions() const
	{
		Infra::CPlainGuard lock(m_mutex);
		return m_positions;
	}
	std::vector<double> utc() const
	{
		Infra::CPlainGuard lock(m_mutex);
		return m_utc;
	}
	std::vector<int> types() const
	{
		Infra::CPlainGuard lock(m_mutex);
		return m_types;
	}
	bool waitFor(size_t frames, int timeoutMs) const
	{
		for (int waited = 0; waited < timeoutMs; waited += 20) {
			if (count() >= frames)
				return true;
			usleep(20 * 1000);
		}
		return count() >= frames;
	}

private:
	mutable Infra::CPlainMutex m_mutex;
	std::vector<int64_t> m_positions MIROX_GUARDED_BY(m_mutex);
	std::vector<double> m_utc MIROX_GUARDED_BY(m_mutex);
	std::vector<int> m_types MIROX_GUARDED_BY(m_mutex);
};

TEST_F(StreamHostServeTest, TheLibrarysRemoteFileSourcePlaysAServedRecording)
{
	Testing::CTempDir dir("StreamHostServe");
	const std::string name = "ch0_20260102T030405.000Z.mkv";
	makeRecording(dir.path(), name, 4);
	CServe serve;
	ASSERT_TRUE(serve.start({"--recordings", dir.path()})) << serve.log();

	HelperClient::initialise();
	auto* factory = dynamic_cast<Stream::IFileStreamHelper::IFactory*>(
	    Component::getComponentFactory(Stream::IFileStreamHelper::interfaceName(), Component::ClassID::local));
	ASSERT_NE(factory, nullptr);
	Json::Value device;
	device["ProtocolType"] = "Mirox3";
	device["Address"] = "127.0.0.1";
	device["Port"] = serve.port();

	{
		// Every frame, in order, the first one included.
		auto helper = Component::TComPtr<Stream::IFileStreamHelper>::adopt(factory->create(name, device));
		ASSERT_TRUE(helper);
		CFrameLog frames;
		ASSERT_TRUE(helper->attach(frames.proc()));
		ASSERT_TRUE(helper->play());
		EXPECT_TRUE(frames.waitFor(100, kClientMs)) << frames.count() << "\n" << serve.log();
		usleep(500 * 1000);
		helper->detach(frames.proc(), true);
		const std::vector<int64_t> positions = frames.positions();
		std::string gaps;
		for (size_t i = 1; i < positions.size(); ++i)
			if (positions[i] != positions[i - 1] + 40)
				gaps += " " + std::to_string(positions[i - 1]) + "->" + std::to_string(positions[i]);
		ASSERT_EQ(positions.size(), 100u) << "first " << (positions.empty() ? -1 : positions.front()) << ", last "
		                                  << (positions.empty() ? -1 : positions.back()) << ", gaps" << gaps << "\n"
		                                  << serve.log();
		for (size_t i = 0; i < positions.size(); ++i)
			EXPECT_NEAR(positions[i], static_cast<int64_t>(i) * 40, 1) << i;
		EXPECT_EQ(frames.types().front(), 'I');
	}
	{
		// A seek by time.
		auto helper = Component::TComPtr<Stream::IFileStreamHelper>::adopt(factory->create(name, device));
		ASSERT_TRUE(helper);
		CFrameLog frames;
		ASSERT_TRUE(helper->attach(frames.proc()));
		ASSERT_TRUE(helper->play());
		ASSERT_TRUE(frames.waitFor(5, kClientMs)) << serve.log();
		const double startUtc = frames.utc().front() - frames.positions().front() / 1000.0;
		ASSERT_TRUE(helper->seekByTime(Infra::CTime(static_cast<uint64_t>(startUtc) + 2)));
		const size_t before = frames.count();
		EXPECT_TRUE(frames.waitFor(before + 30, kClientMs)) << serve.log();
		helper->detach(frames.proc(), true);
		const std::vector<int64_t> positions = frames.positions();
		const std::vector<int> types = frames.types();
		// The jump: the first frame more than a frame after the one before it.
		size_t first = before;
		while (first < positions.size() && positions[first] <= positions[first - 1] + 100)
			++first;
		ASSERT_LT(first, positions.size());
		std::string seen;
		for (size_t i = before - 3; i < std::min(positions.size(), first + 3); ++i)
			seen += std::to_string(positions[i]) + static_cast<char>(types[i]) + " ";
		// It starts at the time asked for and goes on frame by frame.
		const int64_t askedMs = (static_cast<int64_t>(startUtc) + 2) * 1000 - static_cast<int64_t>(startUtc * 1000);
		EXPECT_NEAR(positions[first], askedMs, 80) << seen;
		EXPECT_EQ(types[first], 'I') << seen;
		for (size_t i = first + 1; i < positions.size(); ++i)
			EXPECT_NEAR(positions[i] - positions[i - 1], 40, 1) << seen;
	}
	EXPECT_EQ(serve.stop(), 0) << serve.log();
}

} // namespace
} // namespace StreamHost
} // namespace Mirox
