// streamhost serve judged from outside: ffprobe and ffmpeg read its live and
// playback URLs, streamhost live reads it as a remote device, and clients
// that stall, crowd in or bring a wrong password are dealt with.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "AppSrcFeed.h"
#include "Component/Factory.h"
#include "HelperClient.h"
#include "IFileStreamHelper.h"
#include "Infra/ManualClock.h"
#include "Infra/PlainMutex.h"
#include "OutsideJudge.h"
#include "ServeProcess.h"
#include "ShutdownBound.h"
#include "TestVideo.h"
#include "ToolProcess.h"

// The feed tests load GStreamer here: allocation stacks are unwound in full,
// so that GLib's block allocated at load time is told apart (GLib has no
// frame pointers).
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

const std::string kStreamhost = STREAMHOST_PATH;
const int kStartMs = 20000;
const int kClientMs = 30000;

using Testing::transcript;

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

/// Where each of `digests` is in `reference` ("-" where nowhere), to read
/// a difference at a glance.
std::string placesIn(const std::vector<std::string>& digests, const std::vector<std::string>& reference)
{
	std::string places;
	for (const std::string& digest : digests) {
		const auto at = std::find(reference.begin(), reference.end(), digest);
		places += (at == reference.end() ? std::string("-") : std::to_string(at - reference.begin())) + " ";
	}
	return places;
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

/// A plain RTSP client over TCP (RTP interleaved), to say exactly what
/// the server is sent (Range: clock=, Scale:, nothing at all) and to read
/// exactly what comes back: H.264 access units by RTP timestamp, and
/// whether each holds an IDR picture.
class CRawRtsp
{
public:
	struct Picture
	{
		uint16_t sequence = 0; // of its first packet
		uint32_t rtpTime = 0;
		bool key = false;
		std::string annexB;
	};

	~CRawRtsp()
	{
		if (m_fd >= 0)
			::close(m_fd);
	}
	/// `receiveBuffer` > 0: SO_RCVBUF before connecting.
	bool connect(int port, int receiveBuffer = 0)
	{
		m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
		if (m_fd < 0)
			return false;
		if (receiveBuffer > 0)
			::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
		sockaddr_in address = {};
		address.sin_family = AF_INET;
		address.sin_port = htons(static_cast<uint16_t>(port));
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		return ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
	}
	/// Sends a request and reads up to its answer (pictures that come
	/// meanwhile are kept); the status code, or -1.
	int request(const std::string& method, const std::string& url, const std::vector<std::string>& headers = {})
	{
		std::string text = method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(++m_cseq) + "\r\n";
		if (!m_session.empty())
			text += "Session: " + m_session + "\r\n";
		for (const std::string& header : headers)
			text += header + "\r\n";
		text += "\r\n";
		if (::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
			return -1;
		m_response.clear();
		for (int waited = 0; m_response.empty() && waited < kClientMs; waited += 50)
			if (!readFor(50))
				break;
		if (m_response.empty())
			return -1;
		const std::string session = header("Session");
		if (!session.empty())
			m_session = session.substr(0, session.find(';'));
		return std::atoi(m_response.c_str() + 9);
	}
	/// DESCRIBE, SETUP of the first stream (over TCP unless `transport`
	/// says otherwise); the status of the last.
	int setUp(const std::string& url, const std::string& transport = "RTP/AVP/TCP;unicast;interleaved=0-1")
	{
		const int described = request("DESCRIBE", url, {"Accept: application/sdp"});
		if (described != 200)
			return described;
		return request("SETUP", url + "/stream=0", {"Transport: " + transport});
	}
	std::string header(const std::string& name) const
	{
		const std::string key = "\r\n" + name + ": ";
		const size_t at = m_response.find(key);
		if (at == std::string::npos)
			return "";
		const size_t start = at + key.size();
		return m_response.substr(start, m_response.find("\r\n", start) - start);
	}
	/// Reads what comes for `ms`; false once the server closed the connection.
	bool readFor(int ms)
	{
		const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
		while (!m_closed) {
			const int left = static_cast<int>(
			    std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
			if (left <= 0)
				break;
			pollfd readable = {m_fd, POLLIN, 0};
			if (::poll(&readable, 1, left) <= 0)
				continue;
			char chunk[65536];
			const ssize_t got = ::recv(m_fd, chunk, sizeof(chunk), 0);
			if (got <= 0) {
				m_closed = true;
				break;
			}
			m_buffer.append(chunk, static_cast<size_t>(got));
			parse();
		}
		return !m_closed;
	}
	/// Reads until `count` pictures came since the mark (or the end);
	/// false when they did not.
	bool readPictures(size_t count, int timeoutMs)
	{
		for (int waited = 0; sinceAnswerCount() < count && waited < timeoutMs && !m_closed; waited += 50)
			readFor(50);
		return sinceAnswerCount() >= count;
	}
	bool closed() const { return m_closed; }
	void setReceiveBuffer(int bytes) { ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes)); }
	const std::vector<Picture>& pictures() const { return m_pictures; }
	/// What came so far is of no further interest (after a PAUSE was
	/// answered, nothing more comes of the stream before it).
	void mark()
	{
		finish();
		m_marked = m_pictures.size();
	}
	/// The pictures since the mark.
	std::vector<Picture> sinceAnswer() const
	{
		return std::vector<Picture>(m_pictures.begin() + static_cast<std::ptrdiff_t>(m_marked), m_pictures.end());
	}
	size_t sinceAnswerCount() const { return m_pictures.size() - m_marked; }

private:
	void parse()
	{
		for (;;) {
			if (m_buffer.empty())
				return;
			if (m_buffer[0] == '$') {
				if (m_buffer.size() < 4)
					return;
				const size_t length = (static_cast<unsigned char>(m_buffer[2]) << 8) | static_cast<unsigned char>(m_buffer[3]);
				if (m_buffer.size() < 4 + length)
					return;
				if (m_buffer[1] == 0)
					rtp(reinterpret_cast<const unsigned char*>(m_buffer.data() + 4), length);
				m_buffer.erase(0, 4 + length);
				continue;
			}
			const size_t end = m_buffer.find("\r\n\r\n");
			if (end == std::string::npos)
				return;
			std::string head = m_buffer.substr(0, end + 4);
			size_t body = 0;
			const size_t lengthAt = head.find("Content-Length: ");
			if (lengthAt != std::string::npos)
				body = static_cast<size_t>(std::atoi(head.c_str() + lengthAt + 16));
			if (m_buffer.size() < end + 4 + body)
				return;
			m_response = m_buffer.substr(0, end + 4 + body);
			m_buffer.erase(0, end + 4 + body);
			finish();
		}
	}
	void rtp(const unsigned char* packet, size_t length)
	{
		if (length < 12)
			return;
		size_t offset = 12 + 4 * (packet[0] & 0x0f);
		if (packet[0] & 0x10) {
			if (length < offset + 4)
				return;
			offset += 4 + 4 * ((packet[offset + 2] << 8) | packet[offset + 3]);
		}
		if (length <= offset + 1)
			return;
		const uint32_t time = (static_cast<uint32_t>(packet[4]) << 24) | (packet[5] << 16) | (packet[6] << 8) | packet[7];
		if (!m_pending || m_current.rtpTime != time) {
			finish();
			m_pending = true;
			m_current = Picture();
			m_current.rtpTime = time;
			m_current.sequence = static_cast<uint16_t>((packet[2] << 8) | packet[3]);
		}
		const unsigned char* payload = packet + offset;
		const size_t size = length - offset;
		const int type = payload[0] & 0x1f;
		if (type == 24) {
			for (size_t at = 1; at + 2 < size;) {
				const size_t unit = (payload[at] << 8) | payload[at + 1];
				at += 2;
				if (at + unit > size)
					break;
				nal(payload + at, unit);
				at += unit;
			}
		} else if (type == 28 && size > 2) {
			if (payload[1] & 0x80) {
				const unsigned char first = static_cast<unsigned char>((payload[0] & 0xe0) | (payload[1] & 0x1f));
				m_current.annexB += std::string("\0\0\0\1", 4) + static_cast<char>(first);
				m_current.key = m_current.key || (first & 0x1f) == 5;
			}
			m_current.annexB.append(reinterpret_cast<const char*>(payload + 2), size - 2);
		} else {
			nal(payload, size);
		}
		if (packet[1] & 0x80)
			finish();
	}
	void nal(const unsigned char* unit, size_t size)
	{
		m_current.key = m_current.key || (unit[0] & 0x1f) == 5;
		m_current.annexB += std::string("\0\0\0\1", 4);
		m_current.annexB.append(reinterpret_cast<const char*>(unit), size);
	}
	void finish()
	{
		if (m_pending && !m_current.annexB.empty())
			m_pictures.push_back(m_current);
		m_pending = false;
		m_current = Picture();
	}

	int m_fd = -1;
	int m_cseq = 0;
	bool m_closed = false;
	std::string m_session;
	std::string m_buffer;
	std::string m_response;
	size_t m_marked = 0;
	bool m_pending = false;
	Picture m_current;
	std::vector<Picture> m_pictures;
};

/// The MD5 of each picture of an H.264 stream given as Annex B.
std::vector<std::string> digestsOfStream(const std::string& directory, const std::vector<CRawRtsp::Picture>& pictures)
{
	const std::string path = directory + "/served.h264";
	std::ofstream out(path, std::ios::binary);
	for (const CRawRtsp::Picture& picture : pictures)
		out << picture.annexB;
	out.close();
	return pictureDigests({"-f", "h264", "-i", path});
}

/// A feed into an appsrc whose pipeline takes one buffer and then no more
/// (its sink waits in PAUSED, as a client's pipeline does once the client
/// stops reading), or every buffer once it plays.
class AppSrcFeedTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		gst_init(nullptr, nullptr);
		m_pipeline = gst_parse_launch("appsrc name=src format=time ! fakesink name=sink sync=false", nullptr);
		ASSERT_NE(m_pipeline, nullptr);
		m_source = gst_bin_get_by_name(GST_BIN(m_pipeline), "src");
		ASSERT_EQ(gst_element_set_state(m_pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_ASYNC);
	}
	void TearDown() override
	{
		m_feed.close();
		if (m_pipeline)
			gst_element_set_state(m_pipeline, GST_STATE_NULL);
		if (m_source)
			gst_object_unref(m_source);
		if (m_pipeline)
			gst_object_unref(m_pipeline);
	}
	static Stream::CMediaFrame frame(char type, size_t bytes, int64_t ms)
	{
		// H.264: a keyframe with its parameter sets and an IDR slice, or a
		// non-IDR slice; then filler.
		std::string data;
		if (type == 'I')
			data += std::string("\0\0\0\1\x67\x42\0\x1e\0\0\0\1\x68\xce\x38\x80", 17);
		data += std::string("\0\0\0\1", 4);
		data += type == 'I' ? '\x65' : '\x41';
		data.resize(bytes, '\x55');
		Stream::CMediaFrame made(static_cast<unsigned>(data.size()));
		std::memcpy(made.getBuffer(), data.data(), data.size());
		made.setType(type);
		made.setPts(static_cast<unsigned long long>(ms), Stream::CMediaFrame::ptsPresentation);
		return made;
	}
	/// Feeds a GOP: a keyframe then `pictures - 1` P pictures.
	void gop(int pictures, size_t bytes, int64_t& ms)
	{
		for (int i = 0; i < pictures; ++i, ms += 40)
			m_feed.receive(frame(i == 0 ? 'I' : 'P', bytes, ms));
	}
	uint64_t level() const { return gst_app_src_get_current_level_bytes(GST_APP_SRC(m_source)); }

	const size_t kBound = 64 * 1024;
	GstElement* m_pipeline = nullptr;
	GstElement* m_source = nullptr;
	CAppSrcFeed m_feed{kBound};
};

TEST_F(AppSrcFeedTest, AClientThatStopsReadingLosesPicturesUpToAKeyframeThatFindsRoom)
{
	m_feed.bind(GST_APP_SRC(m_source));
	int64_t ms = 0;
	// 5 GOPs of 25 pictures, 2 KiB each: 250 KiB, far over the bound.
	for (int i = 0; i < 5; ++i)
		gop(25, 2048, ms);
	EXPECT_LE(level(), kBound);
	EXPECT_GT(m_feed.dropped(), 0u);
	const uint64_t pushed = m_feed.pushed();
	EXPECT_EQ(pushed + m_feed.dropped(), 125u);
	// The client reads again: the queue drains, P pictures still wait for a
	// keyframe, and a keyframe goes in.
	ASSERT_NE(gst_element_set_state(m_pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
	for (int i = 0; i < 200 && level() > 0; ++i)
		usleep(10 * 1000);
	ASSERT_EQ(level(), 0u);
	m_feed.receive(frame('P', 2048, ms += 40));
	EXPECT_EQ(m_feed.pushed(), pushed);
	m_feed.receive(frame('I', 2048, ms += 40));
	EXPECT_EQ(m_feed.pushed(), pushed + 1);
	m_feed.receive(frame('P', 2048, ms += 40));
	EXPECT_EQ(m_feed.pushed(), pushed + 2);
}

TEST_F(AppSrcFeedTest, ASeekKeepsWhatItLandsOnForThePipelinesNextRequest)
{
	m_feed.bind(GST_APP_SRC(m_source));
	int64_t ms = 0;
	gop(3, 1024, ms);
	const uint64_t before = m_feed.pushed();
	// A seek to 2.5 s lands on the keyframe of 2 s; the helper still
	// delivers frames of its old position as it seeks (a keyframe of 4 s
	// among them, and one of 1 s before the landing).
	m_feed.beginSeek(0, -8000, 2000);
	m_feed.receive(frame('P', 1024, 120));
	m_feed.receive(frame('I', 1024, 4000));
	m_feed.receive(frame('P', 1024, 4040));
	m_feed.receive(frame('I', 1024, 1000));
	m_feed.receive(frame('I', 1024, 2000));
	m_feed.receive(frame('P', 1024, 2040));
	// Nothing is pushed while appsrc would still empty its queue; at the
	// pipeline's request the landing keyframe goes first.
	EXPECT_EQ(m_feed.pushed(), before);
	m_feed.release();
	EXPECT_EQ(m_feed.pushed(), before + 2);
	m_feed.receive(frame('P', 1024, 2080));
	EXPECT_EQ(m_feed.pushed(), before + 3);

	// A request before anything landed: the landing keyframe goes in as it comes.
	m_feed.beginSeek(0, -9000, 1000);
	m_feed.release();
	m_feed.receive(frame('P', 1024, 2120));
	EXPECT_EQ(m_feed.pushed(), before + 3);
	m_feed.receive(frame('I', 1024, 1000));
	m_feed.receive(frame('P', 1024, 1040));
	EXPECT_EQ(m_feed.pushed(), before + 5);
}

TEST_F(AppSrcFeedTest, AnIdleEndDuringASeekLeavesTheLandingToThePipeline)
{
	m_feed.bind(GST_APP_SRC(m_source));
	int64_t ms = 0;
	gop(3, 1024, ms);
	const uint64_t before = m_feed.pushed();
	// The helper's seek takes longer than the idle time (its reader is
	// busy): the end check comes while appsrc would still empty its queue.
	// An end then would be lost with the queue, and the landing with it.
	m_feed.beginSeek(0, -7000, 3000);
	EXPECT_FALSE(m_feed.endWhenIdle(0, 0));
	m_feed.receive(frame('I', 1024, 3000));
	m_feed.release();
	EXPECT_FALSE(m_feed.ended());
	EXPECT_EQ(m_feed.pushed(), before + 1);

	// The pipeline asked and nothing came: the end goes to it.
	m_feed.beginSeek(0, -7000, 3000);
	m_feed.release();
	EXPECT_TRUE(m_feed.endWhenIdle(0, 0));
	EXPECT_TRUE(m_feed.ended());
}

TEST(ShutdownBoundTest, AnEndThatTakesTooLongIsCutShortAndOneInTimeIsNot)
{
	Infra::CManualClockForTesting clock;
	std::atomic<int> expired{0};
	{
		CShutdownBound late(5000, [&expired] { ++expired; });
		ASSERT_TRUE(clock.waitForPendingWaits(1));
		clock.advance(4999);
		EXPECT_EQ(expired.load(), 0);
		clock.advance(1);
		EXPECT_EQ(expired.load(), 1);
	}
	CShutdownBound inTime(5000, [&expired] { ++expired; });
	ASSERT_TRUE(clock.waitForPendingWaits(1));
	clock.advance(4000);
	inTime.finish();
	clock.advance(2000);
	EXPECT_EQ(expired.load(), 1);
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
	CServeProcess serve(kStreamhost);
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
	CServeProcess serve(kStreamhost);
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
	CServeProcess serve(kStreamhost);
	ASSERT_TRUE(serve.start({"--recordings", dir.path()})) << serve.log();
	const std::vector<std::string> expected = pictureDigests({"-i", file});
	ASSERT_EQ(expected.size(), 75u);
	// The end of the recording ends the RTSP stream: ffmpeg stops by itself.
	EXPECT_EQ(pictureDigests({"-rtsp_transport", "tcp", "-i", serve.url("/playback/" + name)}), expected)
	    << serve.log();
}

TEST_F(StreamHostServeTest, PlayTakesClockRangesAndScalesForwardAndBackward)
{
	Testing::CTempDir dir("StreamHostServe");
	const std::string name = "ch0_20260102T030405.000Z.mkv";
	const std::string file = makeRecording(dir.path(), name, 4);
	const std::vector<std::string> expected = pictureDigests({"-i", file});
	ASSERT_EQ(expected.size(), 100u);
	CServeProcess serve(kStreamhost);
	ASSERT_TRUE(serve.start({"--recordings", dir.path()})) << serve.log();
	CRawRtsp client;
	ASSERT_TRUE(client.connect(serve.port()));
	const std::string url = serve.url("/playback/" + name);
	ASSERT_EQ(client.setUp(url), 200) << serve.log();
	client.mark();

	// Two seconds into the recording by the calendar: the keyframe there
	// first, then the pictures after it.
	ASSERT_EQ(client.request("PLAY", url, {"Range: clock=20260102T030407Z-"}), 200) << serve.log();
	ASSERT_TRUE(client.readPictures(25, kClientMs)) << serve.log();
	std::vector<CRawRtsp::Picture> played = client.sinceAnswer();
	played.resize(25);
	EXPECT_TRUE(played.front().key);
	EXPECT_EQ(digestsOfStream(dir.path(), played),
	          std::vector<std::string>(expected.begin() + 50, expected.begin() + 75));

	// Backward from 3 s: the keyframes of 3, 2, 1 and 0 s, and the end.
	ASSERT_EQ(client.request("PAUSE", url), 200) << serve.log();
	client.mark();
	ASSERT_EQ(client.request("PLAY", url, {"Range: npt=3-", "Scale: -1"}), 200) << serve.log();
	EXPECT_EQ(client.header("Scale"), "-1.000");
	client.readPictures(5, 8000);
	played = client.sinceAnswer();
	std::string kinds;
	for (const CRawRtsp::Picture& picture : played)
		kinds += picture.key ? 'I' : 'P';
	const std::string seconds = placesIn(digestsOfStream(dir.path(), played), expected);
	EXPECT_EQ(kinds, "IIII") << seconds << serve.log();
	EXPECT_EQ(seconds, "75 50 25 0 ");
	// The stream's times go on forward, a keyframe interval apart.
	for (size_t i = 1; i < played.size(); ++i)
		EXPECT_EQ(played[i].rtpTime - played[i - 1].rtpTime, 90000u) << i;

	// Twice the speed from the start: every picture, 20 ms apart in the stream.
	ASSERT_EQ(client.request("PAUSE", url), 200) << serve.log();
	client.mark();
	ASSERT_EQ(client.request("PLAY", url, {"Range: npt=0-", "Scale: 2"}), 200) << serve.log();
	EXPECT_EQ(client.header("Scale"), "2.000");
	ASSERT_TRUE(client.readPictures(100, kClientMs)) << client.sinceAnswerCount() << "\n" << serve.log();
	played = client.sinceAnswer();
	played.resize(100);
	EXPECT_EQ(digestsOfStream(dir.path(), played), expected);
	for (size_t i = 1; i < played.size(); ++i)
		EXPECT_EQ(played[i].rtpTime - played[i - 1].rtpTime, 1800u) << i;
	EXPECT_EQ(client.request("TEARDOWN", url), 200);
	EXPECT_EQ(serve.stop(), 0) << serve.log();
}

/// The recording of `seconds` whose first picture is at `creation` (UTC).
std::string makeRecordingAt(const std::string& directory, const std::string& name, int seconds,
                            const std::string& creation, const std::string& pattern)
{
	const std::string path = directory + "/" + name;
	const ToolRun run = Testing::runTool({ffmpeg(), "-nostdin", "-v", "error", "-f", "lavfi", "-i",
	                                      pattern + "=size=320x240:rate=25", "-t", std::to_string(seconds), "-c:v",
	                                      "libx264", "-preset", "ultrafast", "-g", "25", "-bf", "0", "-pix_fmt",
	                                      "yuv420p", "-metadata", "creation_time=" + creation, path},
	                                     kClientMs);
	EXPECT_TRUE(run.finished && run.exitCode == 0) << transcript(run);
	return path;
}

TEST_F(StreamHostServeTest, AChannelsRecordingsPlayAsOneTimelineFromStartToEnd)
{
	Testing::CTempDir dir("StreamHostServe");
	// 03:04:05 to :09, a second's gap, then :10 to :14; another channel's
	// recording in between is not played.
	const std::string first = makeRecordingAt(dir.path(), "ch0_20260102T030405.000Z.mkv", 4,
	                                          "2026-01-02T03:04:05Z", "testsrc");
	const std::string second = makeRecordingAt(dir.path(), "ch0_20260102T030410.000Z.mkv", 4,
	                                           "2026-01-02T03:04:10Z", "testsrc2");
	makeRecordingAt(dir.path(), "ch1_20260102T030409.000Z.mkv", 4, "2026-01-02T03:04:09Z", "smptebars");
	std::vector<std::string> expected = pictureDigests({"-i", first});
	const std::vector<std::string> later = pictureDigests({"-i", second});
	ASSERT_EQ(expected.size(), 100u);
	ASSERT_EQ(later.size(), 100u);
	// From :07 to :12: the last two seconds of the first, the first two of the second.
	expected.erase(expected.begin(), expected.begin() + 50);
	expected.insert(expected.end(), later.begin(), later.begin() + 50);

	CServeProcess serve(kStreamhost);
	ASSERT_TRUE(serve.start({"--recordings", dir.path()})) << serve.log();
	const std::string url =
	    serve.url("/playback/ch0?start=2026-01-02T03:04:07Z&end=2026-01-02T03:04:12Z");
	// The span's end ends the stream: ffmpeg stops by itself.
	const std::vector<std::string> served = pictureDigests({"-rtsp_transport", "tcp", "-i", url});
	// The file list helper catches up with its play clock when a file runs
	// behind it (a loaded machine), skipping to a later keyframe; it says so.
	// Otherwise every picture of the span comes, in order.
	const bool caughtUp = serve.log().find("behind the play clock") != std::string::npos;
	const std::string places = placesIn(served, expected);
	if (!caughtUp) {
		EXPECT_EQ(served, expected) << places << serve.log();
	} else {
		// In order, from the span's first picture to its last, and each skip
		// lands on a keyframe (one a second).
		ASSERT_FALSE(served.empty()) << serve.log();
		size_t at = 0;
		for (size_t i = 0; i < served.size(); ++i) {
			const size_t next = static_cast<size_t>(std::find(expected.begin() + at, expected.end(), served[i]) - expected.begin());
			ASSERT_LT(next, expected.size()) << i << ": " << places;
			if (i == 0 || next != at) {
				EXPECT_EQ(next % 25, 0u) << i << ": " << places;
			}
			at = next + 1;
		}
		EXPECT_EQ(served.front(), expected.front()) << places;
		EXPECT_EQ(served.back(), expected.back()) << places;
	}

	// The times: from 0, the gap between the recordings kept.
	const ToolRun times = Testing::runTool({ffprobe(), "-v", "error", "-rtsp_transport", "tcp", "-select_streams", "v:0",
	                                        "-show_entries", "frame=best_effort_timestamp_time", "-of", "csv=p=0", url},
	                                       kClientMs);
	ASSERT_EQ(times.exitCode, 0) << transcript(times) << serve.log();
	std::vector<double> seconds;
	std::istringstream lines(times.output);
	for (std::string line; std::getline(lines, line);)
		if (!line.empty())
			seconds.push_back(std::atof(line.c_str()));
	ASSERT_FALSE(seconds.empty());
	if (serve.log().find("behind the play clock") == std::string::npos) {
		ASSERT_EQ(seconds.size(), 100u) << times.output;
		EXPECT_NEAR(seconds[49], 1.96, 0.002);
		EXPECT_NEAR(seconds[50], 3.0, 0.002);
	}
	EXPECT_NEAR(seconds.front(), 0.0, 0.002);
	EXPECT_NEAR(seconds.back(), 4.96, 0.002);
	EXPECT_EQ(serve.stop(), 0) << serve.log();
}

TEST_F(StreamHostServeTest, AClientThatStopsReadingSkipsToTheNextKeyframe)
{
	// A small bound of what a client may hold, so that the skip comes within
	// seconds of the stall: the connection itself holds some seconds of the
	// stream first (send buffer, the server's backlog).
	CServeProcess serve(kStreamhost);
	ASSERT_TRUE(serve.start({"--channels", "1"}, {"STREAMHOST_SERVE_CLIENT_QUEUE_BYTES=65536"})) << serve.log();
	CRawRtsp client;
	// A small window, so that the client's side holds little.
	ASSERT_TRUE(client.connect(serve.port(), 4096));
	const std::string url = serve.url("/live/ch0/main");
	ASSERT_EQ(client.setUp(url), 200) << serve.log();
	ASSERT_EQ(client.request("PLAY", url), 200) << serve.log();
	ASSERT_TRUE(client.readPictures(25, kClientMs)) << serve.log();
	usleep(14000 * 1000);
	// Reading again, with room.
	client.setReceiveBuffer(1 << 20);
	client.readFor(5000);
	const std::vector<CRawRtsp::Picture>& pictures = client.pictures();
	// Where the stream skipped (more than three frame intervals between two
	// pictures, at 90 kHz), it goes on with a keyframe.
	for (size_t i = 1; i < pictures.size(); ++i) {
		if (pictures[i].rtpTime - pictures[i - 1].rtpTime > 3 * 3600) {
			EXPECT_TRUE(pictures[i].key) << i;
		}
	}
	EXPECT_GT(pictures.size(), 100u);
	EXPECT_EQ(client.request("TEARDOWN", url), 200);
	for (int i = 0; i < 100 && countOf(serve.log(), ": ended") < 1; ++i)
		usleep(100 * 1000);
	const std::string log = serve.log();
	const size_t ended = log.find("/live/ch0/main: ended, ");
	ASSERT_NE(ended, std::string::npos) << log;
	const size_t dropped = log.find(" dropped", ended);
	const size_t comma = log.rfind(", ", dropped);
	EXPECT_GT(std::atoi(log.c_str() + comma + 2), 0) << log.substr(ended, dropped - ended);
	EXPECT_EQ(serve.stop(), 0) << log;
}

TEST_F(StreamHostServeTest, IdleConnectionsAndSessionsNotKeptAliveAreClosed)
{
	Testing::CTempDir dir("StreamHostServe");
	const std::string name = "ch0_20260102T030405.000Z.mkv";
	makeRecording(dir.path(), name, 60);
	CServeProcess serve(kStreamhost);
	ASSERT_TRUE(serve.start({"--recordings", dir.path(), "--idle-timeout", "2"})) << serve.log();
	{
		// Connected, and never a word.
		CRawRtsp silent;
		ASSERT_TRUE(silent.connect(serve.port()));
		const auto started = std::chrono::steady_clock::now();
		EXPECT_FALSE(silent.readFor(8000));
		const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
		EXPECT_GE(elapsed, 1.5);
		EXPECT_LT(elapsed, 6.0);
	}
	{
		// Playing over UDP, but never a request or a receiver report after
		// PLAY: the session ends, then its connection is closed. (Over TCP
		// the server keeps a session while its connection is open.)
		CRawRtsp quiet;
		ASSERT_TRUE(quiet.connect(serve.port()));
		const std::string url = serve.url("/playback/" + name);
		ASSERT_EQ(quiet.setUp(url, "RTP/AVP;unicast;client_port=9-10"), 200) << serve.log();
		EXPECT_NE(quiet.header("Session").find("timeout=2"), std::string::npos) << quiet.header("Session");
		ASSERT_EQ(quiet.request("PLAY", url), 200) << serve.log();
		const auto started = std::chrono::steady_clock::now();
		EXPECT_FALSE(quiet.readFor(12000)) << serve.log();
		const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
		EXPECT_LT(elapsed, 10.0);
	}
	for (int i = 0; i < 50 && countOf(serve.log(), ": ended") < 1; ++i)
		usleep(100 * 1000);
	const std::string log = serve.log();
	EXPECT_EQ(countOf(log, "(--idle-timeout)"), 2u) << log;
	EXPECT_EQ(countOf(log, ": ended"), 1u) << log;
	EXPECT_EQ(serve.stop(), 0) << log;
}

TEST_F(StreamHostServeTest, OnlyRecordingsInsideTheDirectoryAndServedChannelsAreFound)
{
	Testing::CTempDir dir("StreamHostServe");
	Testing::CTempDir outside("StreamHostServeOutside");
	const std::string secret = makeRecording(outside.path(), "secret.mkv", 1);
	ASSERT_EQ(symlink(secret.c_str(), (dir.path() + "/link.mkv").c_str()), 0);
	std::ofstream(dir.path() + "/notes.txt") << "not media";
	CServeProcess serve(kStreamhost);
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
	CServeProcess serve(kStreamhost);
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
	CServeProcess serve(kStreamhost);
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
	CServeProcess serve(kStreamhost);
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
	CServeProcess serve(kStreamhost);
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
	CServeProcess serve(kStreamhost);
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
