// streamhost live against the RTSP test server: the URL path of the real
// stream helper, recorded, with and without credentials, and against the
// quirks of cameras, judged by ffmpeg's own client recording the same
// stream at the same time.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "OutsideJudge.h"
#include "Support/RtspServerProcess.h"
#include "TestVideo.h"
#include "ToolProcess.h"

namespace Mirox {
namespace StreamHost {
namespace {

const int kRunMs = 90000;
const std::string kStreamhost = STREAMHOST_PATH;

using Testing::transcript;

class StreamHostRtspTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		if (!Mirox::Testing::CRtspServerProcess::available())
			GTEST_SKIP() << "rtsp-test-server was not built (gstreamer-rtsp-server-1.0 missing)";
	}
};

TEST_F(StreamHostRtspTest, RecordsALiveUrlWithThePreRecord)
{
	Mirox::Testing::CRtspServerProcess server;
	ASSERT_TRUE(server.start()) << server.lastError();
	Testing::CTempDir dir("StreamHostRtsp");
	const std::string file = dir.path() + "/rtsp.mkv";
	const Testing::ToolRun run = Testing::runTool({kStreamhost, "live", server.liveUrl(3, "main"), "--prerecord", "1",
	                                               "--record-at", "2", "--record", file, "--duration", "6"},
	                                              kRunMs);
	ASSERT_EQ(run.exitCode, 0) << transcript(run);
	EXPECT_NE(run.output.find("state: online"), std::string::npos) << transcript(run);
	const Json::Value probe = Testing::probeVideo(file);
	EXPECT_EQ(probe["codec_name"].asString(), "h264");
	EXPECT_EQ(probe["width"].asInt(), 640);
	EXPECT_EQ(probe["height"].asInt(), 360);
	EXPECT_GT(probe["nb_read_frames"].asInt(), 25);
	EXPECT_EQ(Testing::decodeErrors(file), "");
}

TEST_F(StreamHostRtspTest, CredentialsReachTheServerButNeverTheOutput)
{
	Mirox::Testing::CRtspServerProcess::Options options;
	options.user = "operator";
	options.password = "s3cr3t-Pa55";
	Mirox::Testing::CRtspServerProcess server(options);
	ASSERT_TRUE(server.start()) << server.lastError();
	Testing::CTempDir dir("StreamHostRtsp");
	const std::string config = dir.path() + "/camera.json";
	std::ofstream(config) << R"({"VideoChannel": 0, "VideoStream": "Main", "Channel": 0,
	  "DeviceInfo": {"ProtocolType": "General", "Address": "127.0.0.1", "UserName": "operator",
	    "Password": "s3cr3t-Pa55", "VideoInputs": [{"MainStreamUrl": ")"
	                      << server.urlWithCredentials("/live/ch0/main", "operator", "s3cr3t-Pa55")
	                      << R"(", "ServiceType": "TCP"}]}})";
	const Testing::ToolRun run =
	    Testing::runTool({kStreamhost, "live", config, "--duration", "4", "--log-level", "trace"}, kRunMs);
	ASSERT_EQ(run.exitCode, 0) << transcript(run);
	EXPECT_NE(run.output.find("state: online"), std::string::npos) << transcript(run);
	EXPECT_EQ((run.output + run.errors).find("s3cr3t"), std::string::npos) << transcript(run);
}

size_t countOf(const std::string& text, const std::string& part)
{
	size_t count = 0;
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
		++count;
	return count;
}

/// How the pictures of ours line up with those of the reference: both
/// clients joined the one stream at different moments, so the common run
/// starts at the later start and ends at the earlier end.
struct PictureMatch
{
	size_t common = 0;     ///< pictures from the later start to the earlier end
	size_t mismatched = 0; ///< of those, pictures that differ
};

PictureMatch matchPictures(const std::vector<std::string>& ours, const std::vector<std::string>& reference)
{
	PictureMatch match;
	if (ours.empty() || reference.empty())
		return match;
	size_t i = 0; // in ours
	size_t j = 0; // in the reference
	const auto inReference = std::find(reference.begin(), reference.end(), ours.front());
	if (inReference != reference.end()) {
		j = static_cast<size_t>(inReference - reference.begin());
	} else {
		const auto inOurs = std::find(ours.begin(), ours.end(), reference.front());
		if (inOurs == ours.end())
			return match;
		i = static_cast<size_t>(inOurs - ours.begin());
	}
	match.common = std::min(ours.size() - i, reference.size() - j);
	for (size_t k = 0; k < match.common; ++k)
		match.mismatched += ours[i + k] != reference[j + k] ? 1 : 0;
	return match;
}

struct QuirkCase
{
	const char* quirk;
	const char* referenceTransport; ///< ffmpeg's -rtsp_transport
	const char* container;          ///< of the reference; ffmpeg's -f
	int referenceSeconds = 6;       ///< ffmpeg's -t
	int ourSeconds = 6;             ///< streamhost's --duration, from its start
	size_t minCommon = 50;          ///< pictures both must have
	int64_t frameMs = 40;           ///< the camera's picture interval
	size_t clockWarnings = 0;       ///< "the sender's clock is ... off" lines
	bool digest = false;            ///< the camera asks for credentials
};

// Names the case in gtest's messages.
void PrintTo(const QuirkCase& c, std::ostream* out)
{
	*out << c.quirk;
}

/// The UTC date (YYYY-MM-DD) now.
std::string todayUtc()
{
	const std::time_t now = std::time(nullptr);
	std::tm parts {};
	gmtime_r(&now, &parts);
	char text[16];
	std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
	return text;
}

class StreamHostInteropTest : public StreamHostRtspTest, public ::testing::WithParamInterface<QuirkCase>
{
};

// A camera-like server, recorded by streamhost and by ffmpeg's client at the
// same moment (both get the pictures of one pipeline): from the later start
// to the earlier end, every picture of the reference is in our recording,
// decoded to the same MD5, and ours decodes without an error. Our pictures
// keep distinct, increasing times a picture apart, on our clock's date
// whatever the sender reports say, and a sender clock far off is named
// once.
TEST_P(StreamHostInteropTest, RecordsEveryPictureAsFfmpegDoes)
{
	const QuirkCase& c = GetParam();
	const std::string ffmpeg = Testing::findProgram("ffmpeg");
	if (ffmpeg.empty())
		GTEST_SKIP() << "ffmpeg is missing";
	const std::string user = "viewer";
	const std::string password = "d1gest@p:ss-Kx7";
	Mirox::Testing::CRtspServerProcess::Options options;
	options.quirk = c.quirk;
	if (c.digest) {
		options.user = user;
		options.password = password;
	}
	Mirox::Testing::CRtspServerProcess server(options);
	ASSERT_TRUE(server.start()) << server.lastError();
	Testing::CTempDir dir("StreamHostInterop");
	const std::string ours = dir.path() + "/ours.mkv";
	const std::string reference = dir.path() + "/reference." + c.container;
	const std::string path = "/live/ch1/main";
	const std::string url = server.url(path);
	// The camera's credentials: in the URL for ffmpeg, in the configuration
	// for streamhost.
	std::string source = url;
	if (c.digest) {
		source = dir.path() + "/camera.json";
		std::ofstream(source) << R"({"VideoChannel": 0, "VideoStream": "Main", "Channel": 0,
		  "DeviceInfo": {"ProtocolType": "General", "Address": "127.0.0.1", "UserName": ")"
		                      << user << R"(", "Password": ")" << password << R"(",
		    "VideoInputs": [{"MainStreamUrl": ")" << url << R"(", "ServiceType": "TCP"}]}})";
	}
	const std::string referenceUrl = c.digest ? server.urlWithCredentials(path, user, password) : url;

	const std::string dateBefore = todayUtc();
	Testing::CToolProcess referenceRun;
	ASSERT_TRUE(referenceRun.start({ffmpeg, "-v", "error", "-rtsp_transport", c.referenceTransport, "-buffer_size",
	                                "2097152", "-i", referenceUrl, "-map", "0:v", "-c", "copy", "-t",
	                                std::to_string(c.referenceSeconds), "-f", c.container, "-y", reference}));
	// The reference client first: GStreamer's server trips over two clients
	// setting up one shared media at the same moment.
	ASSERT_FALSE(referenceRun.wait(1000)) << referenceRun.transcript();
	const Testing::ToolRun run = Testing::runTool(
	    {kStreamhost, "live", source, "--record", ours, "--duration", std::to_string(c.ourSeconds)}, kRunMs);
	ASSERT_TRUE(referenceRun.wait(kRunMs)) << referenceRun.transcript();
	ASSERT_EQ(run.exitCode, 0) << transcript(run);
	ASSERT_EQ(referenceRun.exitCode(), 0) << referenceRun.transcript();
	const std::string dateAfter = todayUtc();

	const std::vector<Testing::DecodedPicture> ourPictures = Testing::decodedPictures(ours);
	std::vector<std::string> ourMd5s;
	for (const Testing::DecodedPicture& picture : ourPictures)
		ourMd5s.push_back(picture.md5);
	const std::vector<std::string> referencePictures = Testing::decodedPictureMd5s(reference);
	const PictureMatch match = matchPictures(ourMd5s, referencePictures);
	EXPECT_GE(match.common, c.minCommon) << ourPictures.size() << " pictures ours, " << referencePictures.size()
	                                     << " the reference's\n" << transcript(run);
	EXPECT_EQ(match.mismatched, 0u) << "of " << match.common;
	EXPECT_EQ(Testing::decodeErrors(ours), "");

	for (size_t k = 1; k < ourPictures.size(); ++k) {
		const int64_t gapMs = ourPictures[k].ms - ourPictures[k - 1].ms;
		EXPECT_GT(gapMs, 0) << "picture " << k;
		EXPECT_LE(gapMs, 3 * c.frameMs) << "picture " << k;
	}
	const std::string output = run.output + run.errors;
	const size_t recorded = output.find("recorded " + ours + ":");
	ASSERT_NE(recorded, std::string::npos) << transcript(run);
	const std::string recordedLine = output.substr(recorded, output.find('\n', recorded) - recorded);
	EXPECT_TRUE(recordedLine.find(" from " + dateBefore) != std::string::npos ||
	            recordedLine.find(" from " + dateAfter) != std::string::npos)
	    << recordedLine;
	EXPECT_EQ(countOf(output, "the sender's clock is"), c.clockWarnings) << transcript(run);
	EXPECT_EQ(output.find(password), std::string::npos) << "the password is in the output";
}

QuirkCase quirk(const char* name, const char* transport = "tcp")
{
	return QuirkCase{name, transport, "matroska"};
}

QuirkCase farOffClock(const char* name)
{
	QuirkCase c = quirk(name);
	c.clockWarnings = 1;
	return c;
}

QuirkCase onePictureASecond()
{
	QuirkCase c = quirk("1fps");
	c.referenceSeconds = 10;
	c.ourSeconds = 10;
	c.minCommon = 4;
	c.frameMs = 1000;
	return c;
}

// The camera answers 6 s late: ffmpeg records from 6 s to 12 s after its
// start, streamhost (1 s later) from 7 s.
QuirkCase slowAnswer()
{
	QuirkCase c = quirk("slow-answer");
	c.ourSeconds = 12;
	return c;
}

QuirkCase digest()
{
	QuirkCase c = quirk("digest");
	c.digest = true;
	return c;
}

INSTANTIATE_TEST_SUITE_P(
    Quirks, StreamHostInteropTest,
    ::testing::Values(quirk("sdp-parameter-sets"), quirk("sliced"), quirk("wrap"), quirk("udp-only", "udp"),
                      quirk("h265"), quirk("pcma"), quirk("pcmu"), quirk("aac"), quirk("clock-behind"),
                      farOffClock("unix-clock"), farOffClock("running-clock"), quirk("no-rtcp"),
                      onePictureASecond(), slowAnswer(), digest()),
    [](const ::testing::TestParamInfo<QuirkCase>& info) {
	    std::string name = info.param.quirk;
	    name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
	    return name;
    });

/// The open descriptors and the threads of a process.
struct ProcessResources
{
	size_t fds = 0;
	size_t threads = 0;
};

ProcessResources resourcesOf(pid_t pid)
{
	ProcessResources resources;
	const std::string proc = "/proc/" + std::to_string(pid);
	const Testing::ToolRun list = Testing::runTool({"/bin/ls", proc + "/fd"}, 10000);
	resources.fds = countOf(list.output, "\n");
	std::ifstream status(proc + "/status");
	for (std::string line; std::getline(status, line);)
		if (line.compare(0, 8, "Threads:") == 0)
			resources.threads = static_cast<size_t>(std::stoul(line.substr(8)));
	return resources;
}

// The camera's server dies (SIGKILL) and comes back 20 times at random
// moments while streamhost records it, and ffmpeg's client records each of
// its lives: streamhost is back within 2.5 s of each return, its recording
// holds every picture ffmpeg got from the moment streamhost was back to the
// kill (the picture in flight at the kill aside), it decodes without an
// error, and the descriptors and threads of streamhost are those it had
// after the first reconnect.
TEST_F(StreamHostRtspTest, ServerKilledAndBackTwentyTimesLosesNoPicture)
{
	const std::string ffmpeg = Testing::findProgram("ffmpeg");
	if (ffmpeg.empty())
		GTEST_SKIP() << "ffmpeg is missing";
	const int kRounds = 20;
	const int64_t kReconnectMs = 2500;
	Mirox::Testing::CRtspServerProcess::Options options;
	options.quirk = "shared";
	Mirox::Testing::CRtspServerProcess server(options);
	Testing::CTempDir dir("StreamHostFault");
	const std::string ours = dir.path() + "/ours.mkv";
	ASSERT_TRUE(server.start()) << server.lastError();
	const std::string url = server.liveUrl(1, "main");

	Testing::CToolProcess host;
	ASSERT_TRUE(host.start({kStreamhost, "live", url, "--record", ours, "--duration", "600"}));
	std::srand(20261230);
	std::vector<std::string> references;
	ProcessResources before;
	for (int round = 0; round < kRounds; ++round) {
		if (round > 0) {
			ASSERT_TRUE(server.start()) << "round " << round << ": " << server.lastError();
		}
		const auto back = std::chrono::steady_clock::now();
		const std::string reference = dir.path() + "/reference" + std::to_string(round) + ".mkv";
		Testing::CToolProcess referenceRun;
		ASSERT_TRUE(referenceRun.start(
		    {ffmpeg, "-v", "error", "-rtsp_transport", "tcp", "-i", url, "-map", "0:v", "-c", "copy", "-y", reference}));
		references.push_back(reference);
		// streamhost says "state: online" once a connection gives frames.
		// The first connection is no reconnect: it also waits for the
		// process to start, which a sanitizer and a loaded machine slow.
		const int64_t waitMs = round == 0 ? 15000 : kReconnectMs + 2000;
		while (countOf(host.output(), "state: online") < static_cast<size_t>(round + 1) &&
		       std::chrono::steady_clock::now() - back < std::chrono::milliseconds(waitMs))
			host.wait(20);
		const int64_t reconnectMs = std::chrono::duration_cast<std::chrono::milliseconds>(
		                                std::chrono::steady_clock::now() - back).count();
		ASSERT_EQ(countOf(host.output(), "state: online"), static_cast<size_t>(round + 1)) << host.transcript();
		if (round > 0) {
			EXPECT_LE(reconnectMs, kReconnectMs) << "round " << round;
		}
		// The first reconnect starts the helper's reconnect machinery (its
		// threads stay): the count is taken once it runs.
		if (round == 1) {
			host.wait(500);
			before = resourcesOf(host.pid());
		}
		// Up for 1 to 2 s more, then killed; down for 0.1 to 0.8 s.
		host.wait(1000 + std::rand() % 1000);
		ASSERT_TRUE(server.kill()) << server.lastError();
		ASSERT_TRUE(referenceRun.wait(10000)) << referenceRun.transcript();
		host.wait(100 + std::rand() % 700);
	}
	// Back once more, for the descriptors and threads of a connected host.
	ASSERT_TRUE(server.start()) << server.lastError();
	const auto back = std::chrono::steady_clock::now();
	while (countOf(host.output(), "state: online") < static_cast<size_t>(kRounds + 1) &&
	       std::chrono::steady_clock::now() - back < std::chrono::milliseconds(kReconnectMs + 2000))
		host.wait(20);
	host.wait(500);
	const ProcessResources after = resourcesOf(host.pid());
	EXPECT_EQ(after.fds, before.fds);
	EXPECT_EQ(after.threads, before.threads);
	ASSERT_TRUE(host.sendSignal(SIGTERM));
	ASSERT_TRUE(host.wait(30000));
	ASSERT_EQ(host.exitCode(), 0) << host.transcript();

	// Our recording, cut into the lives of the server where its time jumps
	// (every life begins with the same pictures, so the pictures alone do
	// not tell them apart).
	const std::vector<Testing::DecodedPicture> ourPictures = Testing::decodedPictures(ours);
	std::vector<std::vector<std::string>> lives;
	for (size_t k = 0; k < ourPictures.size(); ++k) {
		if (k == 0 || ourPictures[k].ms - ourPictures[k - 1].ms > 300)
			lives.emplace_back();
		lives.back().push_back(ourPictures[k].md5);
	}
	ASSERT_EQ(lives.size(), references.size() + 1) << "lives recorded";
	for (size_t round = 0; round < references.size(); ++round) {
		std::vector<std::string> referencePictures = Testing::decodedPictureMd5s(references[round]);
		const std::vector<std::string>& life = lives[round];
		ASSERT_GE(referencePictures.size(), 2u) << "round " << round;
		referencePictures.pop_back(); // in flight at the kill
		// From our first picture of this life to the kill, every picture.
		const auto first = std::find(referencePictures.begin(), referencePictures.end(), life.front());
		ASSERT_NE(first, referencePictures.end()) << "round " << round;
		const size_t j = static_cast<size_t>(first - referencePictures.begin());
		const size_t wanted = referencePictures.size() - j;
		size_t missing = 0;
		for (size_t k = 0; k < wanted; ++k)
			missing += k >= life.size() || life[k] != referencePictures[j + k] ? 1 : 0;
		EXPECT_EQ(missing, 0u) << "round " << round << ": of " << wanted << " pictures";
		EXPECT_GE(wanted, 10u) << "round " << round;
	}
	EXPECT_EQ(Testing::decodeErrors(ours), "");
}

} // namespace
} // namespace StreamHost
} // namespace Mirox
