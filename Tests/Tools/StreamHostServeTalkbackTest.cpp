// Talkback to streamhost serve: audio that a client sends through the ONVIF
// back channel of a live URL is the channel's talkback stream, fanned out by
// a real stream helper, and each session is written to a Matroska file that
// ffprobe and ffmpeg judge.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gtest/gtest.h>

#include "BackChannel.h"
#include "HelperClient.h"
#include "OutsideJudge.h"
#include "ServeProcess.h"
#include "TalkbackRecorder.h"
#include "TalkbackSourceFactory.h"
#include "TestVideo.h"
#include "ToolProcess.h"

// GStreamer is loaded here: allocation stacks are unwound in full, so that
// GLib's blocks allocated at load time are told apart.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options()
{
	return "fast_unwind_on_malloc=0";
}

extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_options()
{
	return "print_suppressions=0";
}

namespace Mirox {
namespace StreamHost {
namespace {

using Testing::CServeProcess;
using Testing::CToolProcess;
using Testing::countOf;
using Testing::ToolRun;
using Testing::transcript;

const std::string kStreamhost = STREAMHOST_PATH;
const std::string kClient = TALKBACK_CLIENT_PATH;
const int kStartMs = 20000;
// The one channel's live URL, where clients talk.
const std::string kLive = "/live/ch0/main";
const int kClientMs = 40000;

std::vector<std::string> filesIn(const std::string& directory)
{
	std::vector<std::string> names;
	if (DIR* dir = opendir(directory.c_str())) {
		while (const dirent* entry = readdir(dir)) {
			const std::string name = entry->d_name;
			if (name != "." && name != "..")
				names.push_back(name);
		}
		closedir(dir);
	}
	std::sort(names.begin(), names.end());
	return names;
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

/// The talkback client: `codec` "alaw" or "mulaw", a 1000 Hz tone.
ToolRun talk(const std::string& url, const std::string& codec, int seconds, bool backchannel = true)
{
	std::vector<std::string> argv{kClient, url, codec, std::to_string(seconds), "1000"};
	if (!backchannel)
		argv.push_back("--no-backchannel");
	return Testing::runTool(argv, kClientMs);
}

struct AudioFacts
{
	std::string codec;
	int sampleRate = 0;
	int channels = 0;
	double seconds = 0;
};

AudioFacts probeAudio(const std::string& path)
{
	const ToolRun run = Testing::runTool({Testing::findProgram("ffprobe"), "-v", "error", "-show_entries",
	                                      "stream=codec_name,sample_rate,channels:format=duration", "-of",
	                                      "default=noprint_wrappers=1", path},
	                                     kClientMs);
	EXPECT_EQ(run.exitCode, 0) << transcript(run);
	AudioFacts facts;
	std::istringstream lines(run.output);
	for (std::string line; std::getline(lines, line);) {
		const size_t equals = line.find('=');
		if (equals == std::string::npos)
			continue;
		const std::string key = line.substr(0, equals);
		const std::string value = line.substr(equals + 1);
		if (key == "codec_name")
			facts.codec = value;
		else if (key == "sample_rate")
			facts.sampleRate = std::atoi(value.c_str());
		else if (key == "channels")
			facts.channels = std::atoi(value.c_str());
		else if (key == "duration")
			facts.seconds = std::atof(value.c_str());
	}
	return facts;
}

/// The tone's frequency as ffmpeg decodes the file: sign changes of the
/// samples, past the first tenth of a second.
double dominantHz(const std::string& path)
{
	const ToolRun run = Testing::runTool({Testing::findProgram("ffmpeg"), "-nostdin", "-v", "error", "-i", path, "-f",
	                                      "s16le", "-acodec", "pcm_s16le", "-"},
	                                     kClientMs);
	EXPECT_EQ(run.exitCode, 0) << transcript(run);
	const size_t samples = run.output.size() / 2;
	const size_t skip = 800;
	if (samples < skip + 8000)
		return 0;
	std::vector<int16_t> pcm(samples);
	std::memcpy(pcm.data(), run.output.data(), samples * 2);
	size_t crossings = 0;
	for (size_t i = skip + 1; i < samples; ++i)
		crossings += (pcm[i - 1] < 0) != (pcm[i] < 0) ? 1 : 0;
	return static_cast<double>(crossings) / 2.0 / (static_cast<double>(samples - skip) / 8000.0);
}

struct CodecCase
{
	const char* client;   ///< what the client sends
	const char* codec;    ///< what the file holds
};

class TalkbackCodecTest : public ::testing::TestWithParam<CodecCase>
{
};

// The tone a client sends for 2 s is in the file as it was sent: the codec,
// 8000 Hz mono, 2 s, 1000 Hz; serve reports the file.
TEST_P(TalkbackCodecTest, ToneSentThroughTheBackChannelIsWrittenAsSent)
{
	Testing::CTempDir dir("ServeTalkback");
	CServeProcess serve(kStreamhost);
	ASSERT_TRUE(serve.start({"--channels", "1", "--talkback", dir.path()})) << serve.log();
	const ToolRun run = talk(serve.url(kLive), GetParam().client, 2);
	ASSERT_EQ(run.exitCode, 0) << transcript(run) << serve.log();
	ASSERT_TRUE(serve.waitFor(": wrote ", 1, 10000)) << serve.log();
	const std::vector<std::string> files = filesIn(dir.path());
	ASSERT_EQ(files.size(), 1u) << serve.log();
	const std::string path = dir.path() + "/" + files[0];
	EXPECT_EQ(files[0].compare(0, 4, "ch0-"), 0) << files[0];
	EXPECT_NE(serve.log().find("wrote " + path + ", " + GetParam().codec + ", "), std::string::npos) << serve.log();

	const AudioFacts facts = probeAudio(path);
	EXPECT_EQ(facts.codec, GetParam().codec);
	EXPECT_EQ(facts.sampleRate, 8000);
	EXPECT_EQ(facts.channels, 1);
	EXPECT_NEAR(facts.seconds, 2.0, 0.2);
	EXPECT_NEAR(dominantHz(path), 1000.0, 20.0);
	EXPECT_EQ(serve.stop(), 0) << serve.log();
}

INSTANTIATE_TEST_SUITE_P(Codecs, TalkbackCodecTest,
                         ::testing::Values(CodecCase{"alaw", "pcm_alaw"}, CodecCase{"mulaw", "pcm_mulaw"}),
                         [](const ::testing::TestParamInfo<CodecCase>& info) { return std::string(info.param.client); });

// No back channel, no talkback: a client that does not ask for it (the live
// URL plays to it, and to ffprobe, as without --talkback), a serve
// without --talkback, and a client without the credentials of a serve that
// wants them leave no file. With them the talkback is taken.
TEST(ServeTalkbackTest, TalkbackNeedsTheBackChannelAndTheCredentials)
{
	Testing::CTempDir dir("ServeTalkback");
	{
		CServeProcess serve(kStreamhost);
		ASSERT_TRUE(serve.start({"--channels", "1", "--talkback", dir.path()})) << serve.log();
		const ToolRun plain = talk(serve.url(kLive), "alaw", 1, false);
		EXPECT_EQ(plain.exitCode, 0) << transcript(plain);
		// The live URL is what it was to other clients.
		const ToolRun probe = Testing::runTool({Testing::findProgram("ffprobe"), "-v", "error", "-rtsp_transport",
		                                        "tcp", "-show_entries", "stream=codec_name", "-of",
		                                        "default=noprint_wrappers=1", serve.url(kLive)},
		                                       kClientMs);
		EXPECT_EQ(probe.exitCode, 0) << transcript(probe);
		EXPECT_EQ(probe.output, "codec_name=h264\n") << transcript(probe);
		EXPECT_EQ(serve.stop(), 0) << serve.log();
		EXPECT_EQ(countOf(serve.log(), "talkback session"), 0u) << serve.log();
	}
	{
		CServeProcess serve(kStreamhost);
		ASSERT_TRUE(serve.start({"--channels", "1"})) << serve.log();
		const ToolRun refused = talk(serve.url(kLive), "alaw", 1);
		EXPECT_NE(refused.exitCode, 0) << transcript(refused);
		EXPECT_EQ(serve.stop(), 0) << serve.log();
	}
	const std::string password = "tb-Secret-7";
	{
		CServeProcess serve(kStreamhost);
		ASSERT_TRUE(serve.start({"--channels", "1", "--talkback", dir.path(), "--user", "speaker"},
		                        {"STREAMHOST_SERVE_PASSWORD=" + password}))
		    << serve.log();
		const ToolRun anonymous = talk(serve.url(kLive), "alaw", 1);
		EXPECT_NE(anonymous.exitCode, 0) << transcript(anonymous);
		EXPECT_NE(anonymous.errors.find("Unauthorized"), std::string::npos) << transcript(anonymous);
		EXPECT_TRUE(filesIn(dir.path()).empty());
		const ToolRun wrong = talk(serve.url(kLive, "speaker:wrong@"), "alaw", 1);
		EXPECT_NE(wrong.exitCode, 0) << transcript(wrong);
		EXPECT_TRUE(filesIn(dir.path()).empty());

		const ToolRun allowed = talk(serve.url(kLive, "speaker:" + password + "@"), "mulaw", 1);
		EXPECT_EQ(allowed.exitCode, 0) << transcript(allowed) << serve.log();
		EXPECT_TRUE(serve.waitFor(": wrote ", 1, 10000)) << serve.log();
		EXPECT_EQ(serve.stop(), 0) << serve.log();
		EXPECT_EQ(serve.log().find(password), std::string::npos) << serve.log();
	}
	EXPECT_EQ(filesIn(dir.path()).size(), 1u);
}

// A client killed while it talks: its session ends once its connection goes,
// the file holds what came (a whole file that ffprobe reads), and nothing of
// the client stays behind. The next client's talkback is a file of its own.
TEST(ServeTalkbackTest, ClientKilledMidTalkLeavesAWholeFileAndNothingBehind)
{
	Testing::CTempDir dir("ServeTalkback");
	CServeProcess serve(kStreamhost);
	ASSERT_TRUE(serve.start({"--channels", "1", "--talkback", dir.path(), "--idle-timeout", "2"})) << serve.log();
	const size_t baselineFds = entriesIn("/proc/" + std::to_string(serve.pid()) + "/fd");
	CToolProcess client;
	ASSERT_TRUE(client.start({kClient, serve.url(kLive), "alaw", "20", "1000"}));
	ASSERT_TRUE(serve.waitFor("talkback session 1 started", 1, kStartMs)) << serve.log();
	usleep(1500 * 1000);
	client.sendSignal(SIGKILL);
	client.wait(kClientMs);
	ASSERT_TRUE(serve.waitFor(": wrote ", 1, 15000)) << serve.log();
	std::vector<std::string> files = filesIn(dir.path());
	ASSERT_EQ(files.size(), 1u);
	const AudioFacts facts = probeAudio(dir.path() + "/" + files[0]);
	EXPECT_EQ(facts.codec, "pcm_alaw");
	EXPECT_GT(facts.seconds, 0.3);
	EXPECT_LT(facts.seconds, 5.0);
	EXPECT_TRUE(serve.waitFor(": ended", 1, 5000)) << serve.log();
	EXPECT_LE(entriesIn("/proc/" + std::to_string(serve.pid()) + "/fd"), baselineFds + 2);

	const ToolRun next = talk(serve.url(kLive), "alaw", 1);
	EXPECT_EQ(next.exitCode, 0) << transcript(next);
	EXPECT_TRUE(serve.waitFor(": wrote ", 2, 10000)) << serve.log();
	EXPECT_EQ(filesIn(dir.path()).size(), 2u);
	EXPECT_EQ(serve.stop(), 0) << serve.log();
}

// Two clients talk to one channel at once, one in A-law, one in mu-law: one
// talkback stream carries both sessions, and each gets a file of its own.
TEST(ServeTalkbackTest, ClientsTalkingAtOnceGetAFileEach)
{
	Testing::CTempDir dir("ServeTalkback");
	CServeProcess serve(kStreamhost);
	ASSERT_TRUE(serve.start({"--channels", "1", "--talkback", dir.path()})) << serve.log();
	CToolProcess alaw, mulaw;
	ASSERT_TRUE(alaw.start({kClient, serve.url(kLive), "alaw", "2", "1000"}));
	ASSERT_TRUE(mulaw.start({kClient, serve.url(kLive), "mulaw", "2", "1000"}));
	ASSERT_TRUE(alaw.wait(kClientMs) && mulaw.wait(kClientMs));
	EXPECT_EQ(alaw.exitCode(), 0) << alaw.transcript();
	EXPECT_EQ(mulaw.exitCode(), 0) << mulaw.transcript();
	ASSERT_TRUE(serve.waitFor(": wrote ", 2, 10000)) << serve.log();
	std::vector<std::string> codecs;
	for (const std::string& name : filesIn(dir.path())) {
		const AudioFacts facts = probeAudio(dir.path() + "/" + name);
		codecs.push_back(facts.codec);
		EXPECT_NEAR(facts.seconds, 2.0, 0.2) << name;
	}
	std::sort(codecs.begin(), codecs.end());
	EXPECT_EQ(codecs, (std::vector<std::string>{"pcm_alaw", "pcm_mulaw"}));
	EXPECT_EQ(serve.stop(), 0) << serve.log();
}

/// An RTP packet of G.711: `samples` bytes of `value`.
GstBuffer* rtpPacket(int payloadType, uint32_t rtpTime, uint16_t sequence, size_t samples = 160)
{
	GstBuffer* buffer = gst_rtp_buffer_new_allocate(static_cast<guint>(samples), 0, 0);
	GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
	gst_rtp_buffer_map(buffer, GST_MAP_WRITE, &rtp);
	gst_rtp_buffer_set_payload_type(&rtp, static_cast<guint8>(payloadType));
	gst_rtp_buffer_set_timestamp(&rtp, rtpTime);
	gst_rtp_buffer_set_seq(&rtp, sequence);
	std::memset(gst_rtp_buffer_get_payload(&rtp), 0xd5, samples);
	gst_rtp_buffer_unmap(&rtp);
	return buffer;
}

/// Counts what a receiver of the talkback helper gets.
class CTalkbackReceiver
{
public:
	Infra::TFunction1<void, const Stream::CMediaFrame&> proc()
	{
		return Infra::TFunction1<void, const Stream::CMediaFrame&>(&CTalkbackReceiver::receive, this);
	}
	std::vector<Stream::CMediaFrame> frames;

private:
	void receive(const Stream::CMediaFrame& frame) { frames.push_back(frame); }
};

// The talkback of a channel reaches every receiver of its real stream helper
// as the library's frames: audio, stream type 5, the channel, times from the
// RTP clock, the session and payload type; packets that are no RTP, of
// another payload type, or back in time are dropped. The recorder beside
// the receiver writes the session's file when the session ends.
TEST(ServeTalkbackTest, BackChannelPacketsReachEveryReceiverOfTheTalkbackHelper)
{
	gst_init(nullptr, nullptr);
	HelperClient::initialise();
	CTalkbackRegistration registration;
	ASSERT_TRUE(registration.registered());
	Testing::CTempDir dir("ServeTalkback");
	Json::Value config;
	config["VideoChannel"] = 3;
	config["VideoStream"] = "Talkback";
	config["DeviceInfo"]["ProtocolType"] = "Mirox3";
	std::string error;
	Component::TComPtr<Stream::IRealStreamHelper> helper = HelperClient::openLive(config, error);
	ASSERT_TRUE(helper) << error;
	CTalkbackRecorder recorder(dir.path());
	CTalkbackReceiver receiver;
	ASSERT_TRUE(helper->attach(recorder.proc()));
	ASSERT_TRUE(helper->attach(receiver.proc()));
	Component::TComPtr<CTalkbackSource> source = CTalkbackSourceFactory::sourceOf(3);
	ASSERT_TRUE(source);
	EXPECT_EQ(source->procCountForTesting(), 1u); // the helper's own

	std::vector<uint64_t> ended;
	{
		CBackChannel session(3, 41, source, [&](uint64_t number, const std::string&) {
			ended.push_back(number);
			recorder.finish(number, "test");
		});
		const uint32_t origin = 0xfffff000u; // the RTP clock wraps within the session
		for (uint16_t i = 0; i < 50; ++i) {
			GstBuffer* packet = rtpPacket(8, origin + i * 160u, static_cast<uint16_t>(100 + i));
			session.take(packet);
			gst_buffer_unref(packet);
		}
		GstBuffer* garbage = gst_buffer_new_allocate(nullptr, 7, nullptr);
		session.take(garbage);
		gst_buffer_unref(garbage);
		GstBuffer* otherCodec = rtpPacket(0, origin + 50 * 160u, 150);
		session.take(otherCodec);
		gst_buffer_unref(otherCodec);
		GstBuffer* video = rtpPacket(96, origin + 50 * 160u, 151);
		session.take(video);
		gst_buffer_unref(video);
		GstBuffer* late = rtpPacket(8, origin + 10 * 160u, 152);
		session.take(late);
		gst_buffer_unref(late);
		EXPECT_EQ(session.frames(), 50);
		EXPECT_EQ(session.dropped(), 4);
	}
	ASSERT_EQ(ended, std::vector<uint64_t>{41});
	ASSERT_EQ(receiver.frames.size(), 50u);
	for (size_t i = 0; i < receiver.frames.size(); ++i) {
		const Stream::CMediaFrame& frame = receiver.frames[i];
		EXPECT_EQ(frame.getType(), 'A');
		EXPECT_EQ(frame.getStreamType(), Stream::streamTypeTalkback);
		EXPECT_EQ(frame.getChannel(), 3);
		EXPECT_EQ(frame.getSize(), 160u);
		EXPECT_EQ(frame.getPts(Stream::CMediaFrame::ptsPresentation), i * 20);
		EXPECT_EQ(frame.getPts(Stream::CMediaFrame::ptsSlot2), 41u);
		EXPECT_EQ(frame.getPts(Stream::CMediaFrame::ptsSlot3), 8u);
		EXPECT_EQ(frame.getSequence(), static_cast<int>(100 + i));
	}
	EXPECT_EQ(recorder.openFiles(), 0u);
	const std::vector<std::string> files = filesIn(dir.path());
	ASSERT_EQ(files.size(), 1u);
	const AudioFacts facts = probeAudio(dir.path() + "/" + files[0]);
	EXPECT_EQ(facts.codec, "pcm_alaw");
	EXPECT_NEAR(facts.seconds, 1.0, 0.05);

	// Both receivers go; the source then holds no procedure.
	EXPECT_TRUE(helper->detach(receiver.proc(), true));
	EXPECT_TRUE(helper->detach(recorder.proc(), true));
	EXPECT_EQ(source->procCountForTesting(), 0u);
	helper.reset();
}

// A session's name is taken already (serve restarted within the second):
// the file gets a name of its own, the old one is left as it was.
TEST(ServeTalkbackTest, RecorderNeverOverwritesAFile)
{
	Testing::CTempDir dir("ServeTalkback");
	CTalkbackRecorder recorder(dir.path());
	const int64_t utcMs = 1767225600000; // 2026-01-01T00:00:00Z
	const std::string taken = dir.path() + "/ch1-20260101T000000Z-7.mka";
	std::ofstream(taken) << "kept";
	std::vector<uint8_t> samples(160, 0xd5);
	for (int i = 0; i < 5; ++i)
		recorder.proc()(CTalkbackSource::makeFrame(1, samples.data(), samples.size(), static_cast<uint64_t>(i * 20), 7,
		                                           CTalkbackSource::kPayloadMulaw, utcMs, i));
	recorder.finish(7, "test");
	std::ifstream kept(taken);
	std::string text;
	std::getline(kept, text);
	EXPECT_EQ(text, "kept");
	const std::vector<std::string> files = filesIn(dir.path());
	ASSERT_EQ(files.size(), 2u);
	EXPECT_EQ(files[1], "ch1-20260101T000000Z-7.mka");
	EXPECT_EQ(files[0], "ch1-20260101T000000Z-7-1.mka");
	EXPECT_EQ(probeAudio(dir.path() + "/" + files[0]).codec, "pcm_mulaw");
}

} // namespace
} // namespace StreamHost
} // namespace Mirox
