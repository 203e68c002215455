// streamhost live against the RTSP test server: the URL path of the real
// stream helper, recorded, with and without credentials.
#include <fstream>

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

} // namespace
} // namespace StreamHost
} // namespace Mirox
