// streamhost live against the RTSP test server: the URL path of the real
// stream helper, recorded, with and without credentials, and against the
// quirks of cameras, judged by ffmpeg's own client recording the same
// stream at the same time.
#include <algorithm>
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

std::string transcript(const Testing::ToolRun& run)
{
	return "exit code " + std::to_string(run.exitCode) + (run.finished ? "" : " (killed: did not finish)") +
	       "\n--- stdout ---\n" + run.output + "--- stderr ---\n" + run.errors;
}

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

/// The MD5 of every decoded picture of the file's video, in order, as
/// ffmpeg's framemd5 gives them.
std::vector<std::string> pictureMd5s(const std::string& path)
{
	const Testing::ToolRun run = Testing::runTool(
	    {Testing::findProgram("ffmpeg"), "-v", "error", "-i", path, "-map", "0:v", "-fps_mode", "passthrough", "-f",
	     "framemd5", "-"}, kRunMs);
	std::vector<std::string> md5s;
	std::istringstream lines(run.output);
	for (std::string line; std::getline(lines, line);) {
		if (line.empty() || line[0] == '#')
			continue;
		const size_t comma = line.rfind(',');
		if (comma != std::string::npos)
			md5s.push_back(line.substr(line.find_first_not_of(' ', comma + 1)));
	}
	return md5s;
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
};

class StreamHostInteropTest : public StreamHostRtspTest, public ::testing::WithParamInterface<QuirkCase>
{
};

// A camera-like server, recorded by streamhost and by ffmpeg's client at the
// same moment (both get the pictures of one pipeline): from the later start
// to the earlier end, every picture of the reference is in our recording,
// decoded to the same MD5, and ours decodes without an error.
TEST_P(StreamHostInteropTest, RecordsEveryPictureAsFfmpegDoes)
{
	const QuirkCase& c = GetParam();
	const std::string ffmpeg = Testing::findProgram("ffmpeg");
	if (ffmpeg.empty())
		GTEST_SKIP() << "ffmpeg is missing";
	Mirox::Testing::CRtspServerProcess::Options options;
	options.quirk = c.quirk;
	Mirox::Testing::CRtspServerProcess server(options);
	ASSERT_TRUE(server.start()) << server.lastError();
	Testing::CTempDir dir("StreamHostInterop");
	const std::string ours = dir.path() + "/ours.mkv";
	const std::string reference = dir.path() + "/reference." + c.container;
	const std::string url = server.liveUrl(1, "main");

	Testing::CToolProcess referenceRun;
	ASSERT_TRUE(referenceRun.start({ffmpeg, "-v", "error", "-rtsp_transport", c.referenceTransport, "-buffer_size",
	                                "2097152", "-i", url, "-map", "0:v", "-c", "copy", "-t", "6", "-f", c.container,
	                                "-y", reference}));
	const Testing::ToolRun run =
	    Testing::runTool({kStreamhost, "live", url, "--record", ours, "--duration", "6"}, kRunMs);
	ASSERT_TRUE(referenceRun.wait(kRunMs)) << referenceRun.transcript();
	ASSERT_EQ(run.exitCode, 0) << transcript(run);
	ASSERT_EQ(referenceRun.exitCode(), 0) << referenceRun.transcript();

	const std::vector<std::string> ourPictures = pictureMd5s(ours);
	const std::vector<std::string> referencePictures = pictureMd5s(reference);
	const PictureMatch match = matchPictures(ourPictures, referencePictures);
	EXPECT_GE(match.common, 50u) << ourPictures.size() << " pictures ours, " << referencePictures.size()
	                             << " the reference's\n" << transcript(run);
	EXPECT_EQ(match.mismatched, 0u) << "of " << match.common;
	EXPECT_EQ(Testing::decodeErrors(ours), "");
}

INSTANTIATE_TEST_SUITE_P(
    Quirks, StreamHostInteropTest,
    ::testing::Values(QuirkCase{"sdp-parameter-sets", "tcp", "matroska"}, QuirkCase{"sliced", "tcp", "matroska"},
                      QuirkCase{"wrap", "tcp", "matroska"}, QuirkCase{"udp-only", "udp", "matroska"},
                      QuirkCase{"h265", "tcp", "matroska"}, QuirkCase{"pcma", "tcp", "matroska"},
                      QuirkCase{"aac", "tcp", "matroska"}),
    [](const ::testing::TestParamInfo<QuirkCase>& info) {
	    std::string name = info.param.quirk;
	    name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
	    return name;
    });

} // namespace
} // namespace StreamHost
} // namespace Mirox
