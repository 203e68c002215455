// The test RTSP server (Tests/Support/RtspServer) and its fixture, checked
// with the ffprobe and ffmpeg programs and with a small raw RTSP exchange
// where a property (PAUSE, a PLAY range, a status code) is not visible
// through ffprobe. Everything talks to 127.0.0.1 only.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Support/ChildProcess.h"
#include "Support/RtspServerProcess.h"
#include "Support/TestRecording.h"

namespace {

using Mirox::Testing::CChildProcess;
using Mirox::Testing::CRtspServerProcess;
using Mirox::Testing::ToolResult;
using Mirox::Testing::runTool;

using Clock = std::chrono::steady_clock;

// Every tool run is bounded; a probe of a healthy server takes about a second.
constexpr int kToolTimeoutMs = 30000;
// ffprobe's and ffmpeg's own socket timeout, in microseconds as they take it.
constexpr const char* kSocketTimeoutUs = "5000000";
// One deadline of this length covers a whole request, including interleaved data and replies
// skipped on the way; the playback test also uses it to bound its waits for packets.
constexpr int kRequestTimeoutMs = 10000;
constexpr const char* kUser = "viewer";
constexpr const char* kPassword = "pa55-w0rd";

// Owns a fresh directory made by mkdtemp and deletes the tree when destroyed. If creation fails,
// path() stays empty, so callers must check it before building paths from it. Copying is disabled
// because two owners would both remove the same tree.
class CTemporaryDirectory
{
public:
	CTemporaryDirectory()
	{
		const char* base = std::getenv("TMPDIR");
		// An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the six X characters in
		// place, which is why it gets a pointer into the string itself.
		std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/rtsp-test-XXXXXX";
		if (::mkdtemp(&pattern[0]) != nullptr)
			m_path = pattern;
	}
	~CTemporaryDirectory() { removeTree(m_path, 0); }
	CTemporaryDirectory(const CTemporaryDirectory&) = delete;
	CTemporaryDirectory& operator=(const CTemporaryDirectory&) = delete;

	const std::string& path() const { return m_path; }

private:
	// The tests make at most one level of subdirectories.
	static void removeTree(const std::string& path, int depth)
	{
		// An empty path means the directory was never created. The root is depth 0 and its
		// recordings subdirectory depth 1, so the limit leaves one spare level and still bounds
		// the recursion.
		if (path.empty() || depth > 2)
			return;
		if (DIR* directory = ::opendir(path.c_str())) {
			while (dirent* entry = ::readdir(directory)) {
				const std::string name = entry->d_name;
				if (name == "." || name == "..")
					continue;
				const std::string child = path + "/" + name;
				// Deleting comes first because unlink fails on a directory, and that failure is
				// what triggers the descent. A symbolic link is removed itself and not followed,
				// so nothing outside the tree is touched.
				if (::unlink(child.c_str()) != 0)
					removeTree(child, depth + 1);
			}
			::closedir(directory);
		}
		::rmdir(path.c_str());
	}

	std::string m_path;
};

// One sample file: the name serves both as the file name on disk and as the argument of
// playbackUrl(), and the size is used both to generate the video and to check what ffprobe
// reports.
struct Recording
{
	std::string name;
	int width;
	int height;
};

// A name with a space and reserved characters checks that the server maps
// the percent-encoded request path to the file and back.
const Recording kRecordings[] = {
	{"clip.mkv", 320, 240},
	{"clip two,[x].mp4", 352, 288},
};
// Used to generate the recordings and as the duration expected from ffprobe. It must stay well
// above 2, since the range test starts playing at 2.000 seconds and still waits for ten packets.
constexpr int kRecordingSeconds = 4;

// Splits each line at its first '=', so "width=640" becomes values["width"] == "640" and a value
// may itself contain '='. Lines without '=' are ignored and a repeated key keeps its last value.
// Callers read with operator[], so a missing key gives an empty string and a failed comparison.
std::map<std::string, std::string> keyValues(const std::string& text)
{
	std::map<std::string, std::string> values;
	std::istringstream lines(text);
	std::string line;
	while (std::getline(lines, line)) {
		const size_t equals = line.find('=');
		if (equals != std::string::npos)
			values[line.substr(0, equals)] = line.substr(equals + 1);
	}
	return values;
}

// ffprobe's view of the first stream and the format of `url`.
ToolResult probe(const std::string& url, const std::string& transport, std::vector<std::string> extra = {})
{
	// With "-v error" the diagnostic output is limited to errors, which the authentication tests
	// search for the status code 401.
	std::vector<std::string> argv = {"ffprobe", "-v", "error", "-rtsp_transport", transport, "-timeout",
		kSocketTimeoutUs};
	argv.insert(argv.end(), extra.begin(), extra.end());
	// Extra arguments replace this default selection, they do not add to it, so a caller that
	// passes some must choose its own streams, entries and output format. Without wrappers the
	// default format prints bare key=value lines, as keyValues() needs.
	if (extra.empty()) {
		argv.insert(argv.end(), {"-select_streams", "v:0", "-show_entries",
			"stream=codec_name,width,height,r_frame_rate:format=duration", "-of", "default=noprint_wrappers=1"});
	}
	argv.push_back(url);
	return runTool(argv, kToolTimeoutMs);
}

// Encodes three bytes at a time as four characters of six bits, for the Basic authorization
// header. "a:b" is 0x613a62, which splits into 24, 19, 41, 34 and gives "YTpi"; the single byte
// "a" gives "YQ==". Empty input gives an empty string.
std::string base64(const std::string& text)
{
	static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	std::string encoded;
	for (size_t i = 0; i < text.size(); i += 3) {
		const size_t left = text.size() - i;
		// The step through unsigned char keeps a byte above 127 from being sign-extended, which
		// would set bits belonging to the other characters.
		uint32_t word = static_cast<uint32_t>(static_cast<unsigned char>(text[i])) << 16;
		if (left > 1)
			word |= static_cast<uint32_t>(static_cast<unsigned char>(text[i + 1])) << 8;
		if (left > 2)
			word |= static_cast<unsigned char>(text[i + 2]);
		encoded += kAlphabet[(word >> 18) & 63];
		encoded += kAlphabet[(word >> 12) & 63];
		encoded += left > 1 ? kAlphabet[(word >> 6) & 63] : '=';
		encoded += left > 2 ? kAlphabet[word & 63] : '=';
	}
	return encoded;
}

// A minimal RTSP client over one TCP connection: requests and their
// replies, with interleaved RTP/RTCP data between them counted and skipped.
class CRtspConnection
{
public:
	// The parsed form of one reply. A header sent twice keeps its last value, and header() expects
	// a lower-case name and returns an empty string for an absent one.
	struct Reply
	{
		int status = 0;
		std::map<std::string, std::string> headers; // names in lower case
		std::string body;
		std::string header(const std::string& name) const
		{
			const auto found = headers.find(name);
			return found == headers.end() ? "" : found->second;
		}
	};

	~CRtspConnection()
	{
		if (m_fd >= 0)
			::close(m_fd);
	}

	// The descriptor is stored before connecting, so the destructor closes it even when the
	// connection is refused. Call this once per object, before any request.
	bool connect(uint16_t port)
	{
		m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in address {};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		address.sin_port = htons(port);
		return m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
	}

	// Sends one request and waits for the reply with the same CSeq. The result tells whether a
	// reply arrived, not whether the server agreed: a 404 returns true with reply.status set,
	// while a failed send, a timeout, a closed connection or a malformed reply returns false.
	bool request(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
		Reply& reply)
	{
		const int sequence = ++m_sequence;
		std::string text = method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(sequence) + "\r\n";
		// The server hands out the session identifier in a reply, so SETUP goes without one and
		// the later PLAY, PAUSE and TEARDOWN on this connection carry it automatically.
		if (!m_session.empty())
			text += "Session: " + m_session + "\r\n";
		for (const std::string& header : headers)
			text += header + "\r\n";
		text += "\r\n";
		// MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
		// SIGPIPE could end the whole test process. A partial send counts as a failure too.
		if (::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
			return false;
		const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
		while (readReply(reply, deadline)) {
			// A reply to another sequence number is dropped, and the wait goes on under the same
			// deadline.
			if (reply.header("cseq") != std::to_string(sequence))
				continue;
			const std::string session = reply.header("session");
			// Parameters after the semicolon are not part of the identifier: "1234;timeout=60" is
			// stored as "1234". Without a semicolon, find() gives npos and the whole value is
			// kept.
			if (!session.empty())
				m_session = session.substr(0, session.find(';'));
			return true;
		}
		return false;
	}

	/// Reads until `count` more interleaved packets arrived on `channel`.
	bool waitForPackets(int channel, size_t count, int timeoutMs)
	{
		// The target counts from the total at entry, so packets tallied during earlier calls do
		// not satisfy it. Complete packets still waiting in m_buffer do count.
		const size_t target = m_packets[channel] + count;
		const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
		while (m_packets[channel] < target) {
			skipInterleaved();
			if (m_packets[channel] >= target)
				break;
			// After skipInterleaved() a leading '$' can only be an incomplete packet that needs
			// more bytes. Other content is a text message, which stays in the buffer.
			if (!m_buffer.empty() && m_buffer[0] != '$')
				return false; // a message we did not ask for
			if (!fill(deadline))
				return false;
		}
		return true;
	}

private:
	// Waits for data and appends the result of one recv to m_buffer. It may deliver part of a
	// packet or several at once, so callers loop and parse again. A passed deadline, a closed
	// connection and a socket error all give false.
	bool fill(Clock::time_point deadline)
	{
		const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
		pollfd descriptor {m_fd, POLLIN, 0};
		if (left <= 0 || ::poll(&descriptor, 1, static_cast<int>(left)) <= 0)
			return false;
		char chunk[65536];
		const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
		if (got <= 0)
			return false;
		m_buffer.append(chunk, static_cast<size_t>(got));
		return true;
	}

	void skipInterleaved()
	{
		// An interleaved packet is '$', a channel byte, a big-endian 16-bit length and the
		// payload. Length bytes 0x05 0x78 mean 1400, so 1404 bytes are dropped from the front. An
		// incomplete packet is left untouched until fill() brings the rest.
		while (m_buffer.size() >= 4 && m_buffer[0] == '$') {
			const size_t length = (static_cast<unsigned char>(m_buffer[2]) << 8) | static_cast<unsigned char>(m_buffer[3]);
			if (m_buffer.size() < 4 + length)
				return;
			++m_packets[static_cast<unsigned char>(m_buffer[1])];
			m_buffer.erase(0, 4 + length);
		}
	}

	// Takes one text message off the front of m_buffer, counting the interleaved packets ahead of
	// it. What follows the message stays buffered for the next call.
	bool readReply(Reply& reply, Clock::time_point deadline)
	{
		// Callers reuse one Reply for several requests; without the reset, headers of an earlier
		// reply would still be found.
		reply = Reply();
		size_t end = std::string::npos;
		for (;;) {
			skipInterleaved();
			// The blank line is searched for only when the buffer does not start with a packet,
			// because binary media may contain the same four bytes by chance.
			if (m_buffer.empty() || m_buffer[0] != '$') {
				end = m_buffer.find("\r\n\r\n");
				if (end != std::string::npos)
					break;
			}
			if (!fill(deadline))
				return false;
		}
		std::istringstream lines(m_buffer.substr(0, end));
		std::string line;
		std::getline(lines, line);
		// The prefix is nine characters long, so in "RTSP/1.0 404 Not Found" the number starts at
		// offset 9 and atoi stops at the space after it. A message that starts differently, such
		// as a request from the server, makes the read fail.
		if (line.compare(0, 9, "RTSP/1.0 ") != 0)
			return false;
		reply.status = std::atoi(line.c_str() + 9);
		while (std::getline(lines, line)) {
			// getline splits at the line feed and leaves the carriage return, which would
			// otherwise end up in the header value.
			if (!line.empty() && line.back() == '\r')
				line.pop_back();
			const size_t colon = line.find(':');
			if (colon == std::string::npos)
				continue;
			std::string name = line.substr(0, colon);
			// Header names are case-insensitive in RTSP, so they are stored in lower case to make
			// lookups such as "cseq" independent of the server's spelling.
			std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
			reply.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
		}
		// Removing the headers and the four bytes of the blank line first puts the body at offset
		// 0, where the length check and the copy below expect it.
		m_buffer.erase(0, end + 4);
		// Without a Content-Length header the empty string converts to 0, so the loop does not run
		// and the body is empty.
		const size_t length = static_cast<size_t>(std::atol(reply.header("content-length").c_str()));
		while (m_buffer.size() < length)
			if (!fill(deadline))
				return false;
		reply.body = m_buffer.substr(0, length);
		m_buffer.erase(0, length);
		return true;
	}

	// Negative until connect() has made a socket; the destructor uses this to decide whether there
	// is anything to close.
	int m_fd = -1;
	int m_sequence = 0;
	std::string m_session;
	// Received bytes not yet consumed. They persist between calls because one recv can hold the
	// end of a reply and the packets after it; losing them would leave the parser in the middle of
	// a packet.
	std::string m_buffer;
	// Packets seen per interleaved channel over the life of the connection. The totals are not
	// reset, which is why waitForPackets() works with a difference.
	std::map<int, size_t> m_packets;
};

// Sends a DESCRIBE on a connection of its own, so no session or earlier reply influences the
// result. It returns the status, or -1 when connecting or getting a reply failed; in that case
// replyOut is left unchanged.
int describeStatus(uint16_t port, const std::string& url, const std::vector<std::string>& headers = {},
	CRtspConnection::Reply* replyOut = nullptr)
{
	CRtspConnection connection;
	CRtspConnection::Reply reply;
	if (!connection.connect(port) || !connection.request("DESCRIBE", url, headers, reply))
		return -1;
	if (replyOut != nullptr)
		*replyOut = reply;
	return reply.status;
}

// Recordings are generated once and shared by the suite, while each test starts the server it
// needs with its own options. Tests that add files to the shared directory must not change the
// generated ones.
class RtspServerTest : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		// Held by pointer so that TearDownTestSuite() can remove the directory at a definite
		// moment, instead of at the destruction of static objects.
		s_directory = new CTemporaryDirectory();
		s_recordingsDirectory = s_directory->path() + "/recordings";
		if (s_directory->path().empty() || ::mkdir(s_recordingsDirectory.c_str(), 0700) != 0) {
			// Setup failures are stored as text, here or by makeTestRecording(), and SetUp() turns
			// a non-empty text into a failure of the test about to run.
			s_setupError = "cannot make a temporary directory";
			return;
		}
		for (const Recording& recording : kRecordings) {
			Mirox::Testing::TestRecordingFormat format;
			format.width = recording.width;
			format.height = recording.height;
			format.durationSeconds = kRecordingSeconds;
			if (!Mirox::Testing::makeTestRecording(s_recordingsDirectory + "/" + recording.name, format, s_setupError))
				return;
		}
	}

	static void TearDownTestSuite()
	{
		delete s_directory;
		s_directory = nullptr;
	}

	void SetUp() override
	{
		// The skip comes before the assertion, so a build without the server reports skipped tests
		// even if making the recordings failed as well.
		if (!CRtspServerProcess::available())
			GTEST_SKIP() << "rtsp-test-server was not built (gstreamer-rtsp-server-1.0 missing)";
		ASSERT_EQ(s_setupError, "");
	}

	// Options for tests that play recordings. Default options name no directory, and playback then
	// answers 404.
	static CRtspServerProcess::Options recordingsOptions()
	{
		CRtspServerProcess::Options options;
		options.recordingsDirectory = s_recordingsDirectory;
		return options;
	}

	static CTemporaryDirectory* s_directory;
	static std::string s_recordingsDirectory;
	static std::string s_setupError;
};

CTemporaryDirectory* RtspServerTest::s_directory = nullptr;
std::string RtspServerTest::s_recordingsDirectory;
std::string RtspServerTest::s_setupError;

// One live request and the picture size expected for it.
struct LiveCase
{
	int channel;
	const char* stream;
	const char* transport;
	int width;
	int height;
};

// The rows show that "main" is 640x360 and the other stream names 320x180, on channel numbers from
// 0 to 16. The frame rate is compared as ffprobe's fraction "25/1".
TEST_F(RtspServerTest, LivePathsGiveH264OfTheirStreamOverTcpAndUdp)
{
	CRtspServerProcess server;
	ASSERT_TRUE(server.start()) << server.lastError();
	const LiveCase cases[] = {
		{1, "main", "tcp", 640, 360},
		{2, "extra1", "udp", 320, 180},
		{16, "extra3", "tcp", 320, 180},
		{0, "talkback", "udp", 320, 180},
	};
	for (const LiveCase& row : cases) {
		SCOPED_TRACE(std::string(row.stream) + " over " + row.transport);
		const ToolResult result = probe(server.liveUrl(row.channel, row.stream), row.transport);
		ASSERT_TRUE(result.finished);
		ASSERT_EQ(result.exitCode, 0) << result.standardError;
		auto values = keyValues(result.standardOutput);
		EXPECT_EQ(values["codec_name"], "h264");
		EXPECT_EQ(values["width"], std::to_string(row.width));
		EXPECT_EQ(values["height"], std::to_string(row.height));
		EXPECT_EQ(values["r_frame_rate"], "25/1");
	}
}

TEST_F(RtspServerTest, LiveStreamHas25FramesAndOneKeyframeEachSecond)
{
	CRtspServerProcess server;
	ASSERT_TRUE(server.start()) << server.lastError();
	// Reading 2.5 seconds is enough to meet at least two keyframes one second apart, wherever in
	// the cycle the client joins.
	const ToolResult result = probe(server.liveUrl(3, "main"), "tcp",
		{"-read_intervals", "%+2.5", "-select_streams", "v:0", "-show_entries", "packet=pts_time,flags", "-of",
			"csv=p=0"});
	ASSERT_TRUE(result.finished);
	ASSERT_EQ(result.exitCode, 0) << result.standardError;
	// A keyframe reaches ffprobe as several packets of one time (parameter
	// sets, then the picture): count distinct times.
	std::set<double> frames;
	std::set<double> keyframes;
	std::istringstream lines(result.standardOutput);
	std::string line;
	while (std::getline(lines, line)) {
		// Each line holds a time and flags, for example "1.040000,K__": the text before the comma
		// is the time, and a K after it marks a keyframe. Packets without a time are passed over.
		const size_t comma = line.find(',');
		if (comma == std::string::npos || line.compare(0, comma, "N/A") == 0)
			continue;
		const double time = std::atof(line.substr(0, comma).c_str());
		frames.insert(time);
		if (line.find('K', comma) != std::string::npos)
			keyframes.insert(time);
	}
	// Two keyframes are needed to measure a distance, and the assertion also guarantees that the
	// first element read below exists.
	ASSERT_GE(keyframes.size(), 2u) << result.standardOutput;
	for (auto it = std::next(keyframes.begin()); it != keyframes.end(); ++it)
		EXPECT_NEAR(*it - *std::prev(it), 1.0, 0.01);
	const double first = *keyframes.begin();
	// Counts the frames from the first keyframe up to just before the next. At 25 frames a second
	// those are offsets 0, 0.04 and so on up to 0.96, which makes 25; ending at 0.999 keeps
	// rounding from letting the frame at 1.0 in.
	const auto inFirstSecond = std::count_if(frames.begin(), frames.end(),
		[&](double time) { return time >= first && time < first + 0.999; });
	EXPECT_EQ(inFirstSecond, 25);
}

TEST_F(RtspServerTest, PlaybackPathGivesTheRecordingOverTcpAndUdp)
{
	CRtspServerProcess server(recordingsOptions());
	ASSERT_TRUE(server.start()) << server.lastError();
	for (const Recording& recording : kRecordings) {
		for (const char* transport : {"tcp", "udp"}) {
			SCOPED_TRACE(recording.name + " over " + transport);
			const ToolResult result = probe(server.playbackUrl(recording.name), transport);
			ASSERT_TRUE(result.finished);
			ASSERT_EQ(result.exitCode, 0) << result.standardError;
			auto values = keyValues(result.standardOutput);
			EXPECT_EQ(values["codec_name"], "h264");
			EXPECT_EQ(values["width"], std::to_string(recording.width));
			EXPECT_EQ(values["height"], std::to_string(recording.height));
			EXPECT_NEAR(std::atof(values["duration"].c_str()), kRecordingSeconds, 0.1);
		}
	}
}

// The whole exchange runs on one connection because request() keeps the sequence number and the
// session there. Each step depends on the one before it.
TEST_F(RtspServerTest, PlaybackPausesResumesAndPlaysFromARange)
{
	CRtspServerProcess server(recordingsOptions());
	ASSERT_TRUE(server.start()) << server.lastError();
	CRtspConnection connection;
	ASSERT_TRUE(connection.connect(server.port()));
	CRtspConnection::Reply reply;
	ASSERT_TRUE(connection.request("DESCRIBE", server.playbackUrl(kRecordings[0].name), {"Accept: application/sdp"},
		reply));
	ASSERT_EQ(reply.status, 200);
	EXPECT_NE(reply.body.find("a=range:npt=0"), std::string::npos) << reply.body;
	// The control name is appended to this address directly, so it has to end in a slash for
	// "stream=0" to name the track.
	const std::string base = reply.header("content-base");
	ASSERT_FALSE(base.empty());
	const size_t control = reply.body.find("a=control:stream=0");
	ASSERT_NE(control, std::string::npos) << reply.body;

	// Puts RTP on channel 0 and RTCP on channel 1 of the same connection, so waiting on channel 0
	// below counts media packets and not reports.
	ASSERT_TRUE(connection.request("SETUP", base + "stream=0", {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1"},
		reply));
	ASSERT_EQ(reply.status, 200);
	ASSERT_TRUE(connection.request("PLAY", base, {"Range: npt=0-"}, reply));
	ASSERT_EQ(reply.status, 200);
	// Waiting for media first makes sure that PAUSE meets a stream that is actually running.
	ASSERT_TRUE(connection.waitForPackets(0, 10, kRequestTimeoutMs));

	ASSERT_TRUE(connection.request("PAUSE", base, {}, reply));
	EXPECT_EQ(reply.status, 200);

	// Resuming with a range seeks: the reply's range starts there.
	ASSERT_TRUE(connection.request("PLAY", base, {"Range: npt=2.000-"}, reply));
	ASSERT_EQ(reply.status, 200);
	// For a value such as "npt=2.000-4.000", the number starts after four characters and atof
	// stops at the dash, leaving the start time.
	const std::string range = reply.header("range");
	ASSERT_EQ(range.compare(0, 4, "npt="), 0) << range;
	EXPECT_NEAR(std::atof(range.c_str() + 4), 2.0, 0.05) << range;
	EXPECT_NE(reply.header("rtp-info").find("seq="), std::string::npos);
	// Media has to arrive after the seek as well; packets counted before this call do not help,
	// since the wait starts from the current total.
	EXPECT_TRUE(connection.waitForPackets(0, 10, kRequestTimeoutMs));

	ASSERT_TRUE(connection.request("TEARDOWN", base, {}, reply));
	EXPECT_EQ(reply.status, 200);
	EXPECT_TRUE(server.stop()) << server.lastError();
}

TEST_F(RtspServerTest, UnservedPathsAreNotFound)
{
	// A recording beside the directory, which a path must not reach.
	std::ifstream original(s_recordingsDirectory + "/" + kRecordings[0].name, std::ios::binary);
	// The copy is a playable file, so a 404 for it comes from the path and not from its content.
	std::ofstream(s_directory->path() + "/secret.mkv", std::ios::binary) << original.rdbuf();
	std::ofstream(s_recordingsDirectory + "/notes.txt") << "not a recording";

	CRtspServerProcess server(recordingsOptions());
	ASSERT_TRUE(server.start()) << server.lastError();
	// Covers unknown streams, malformed channels, and files that are absent or not recordings. The
	// escapes decode to characters with a meaning in paths: "..%2F" is "../", "%2e%2e" is ".." and
	// "%00" is a zero byte.
	const char* paths[] = {
		"/live/ch1/bogus",
		"/live/ch1",
		"/live/chx/main",
		"/live/ch12345/main",
		"/live/ch-1/main",
		"/playback/missing.mkv",
		"/playback/notes.txt",
		"/playback/..%2Fsecret.mkv",
		"/playback/%2e%2e",
		"/playback/",
		"/playback/clip.mkv%00",
		"/other",
		"/",
	};
	for (const char* path : paths)
		EXPECT_EQ(describeStatus(server.port(), server.url(path)), 404) << path;
	// These two show that the server does answer valid paths, so the 404s above are not a general
	// refusal. The second also shows that leading zeros in a channel number are accepted.
	EXPECT_EQ(describeStatus(server.port(), server.playbackUrl(kRecordings[0].name)), 200);
	EXPECT_EQ(describeStatus(server.port(), server.url("/live/ch007/extra2")), 200);
}

TEST_F(RtspServerTest, WithoutRecordingsDirectoryPlaybackIsNotFound)
{
	CRtspServerProcess server;
	ASSERT_TRUE(server.start()) << server.lastError();
	// The name is that of an existing recording, so the missing option is what makes it not found.
	EXPECT_EQ(describeStatus(server.port(), server.playbackUrl(kRecordings[0].name)), 404);
}

TEST_F(RtspServerTest, AuthenticationRefusesWrongCredentials)
{
	CRtspServerProcess::Options options = recordingsOptions();
	options.user = kUser;
	options.password = kPassword;
	CRtspServerProcess server(options);
	ASSERT_TRUE(server.start()) << server.lastError();

	CRtspConnection::Reply reply;
	// The raw client shows the exact status and the offered scheme; ffprobe then covers the same
	// rules with credentials carried in the address.
	EXPECT_EQ(describeStatus(server.port(), server.liveUrl(1), {}, &reply), 401);
	EXPECT_EQ(reply.header("www-authenticate").compare(0, 5, "Basic"), 0) << reply.header("www-authenticate");
	const std::string wrong = "Authorization: Basic " + base64(std::string(kUser) + ":wrong");
	EXPECT_EQ(describeStatus(server.port(), server.liveUrl(1), {wrong}), 401);
	const std::string right = "Authorization: Basic " + base64(std::string(kUser) + ":" + kPassword);
	EXPECT_EQ(describeStatus(server.port(), server.liveUrl(1), {right}), 200);

	const struct
	{
		std::string url;
		bool admitted;
	} probes[] = {
		{server.liveUrl(1), false},
		{server.urlWithCredentials("/live/ch1/main", kUser, "wrong"), false},
		{server.urlWithCredentials("/live/ch1/main", "intruder", kPassword), false},
		{server.urlWithCredentials("/live/ch1/main", kUser, kPassword), true},
		{server.urlWithCredentials("/playback/" + CRtspServerProcess::percentEncode(kRecordings[0].name), kUser,
			 kPassword), true},
	};
	for (const auto& row : probes) {
		const ToolResult result = probe(row.url, "tcp");
		ASSERT_TRUE(result.finished);
		if (row.admitted) {
			EXPECT_EQ(result.exitCode, 0) << result.standardError;
			EXPECT_EQ(keyValues(result.standardOutput)["codec_name"], "h264");
		} else {
			EXPECT_NE(result.exitCode, 0);
			// The status in the error text tells a refusal apart from other reasons for ffprobe to
			// fail.
			EXPECT_NE(result.standardError.find("401"), std::string::npos) << result.standardError;
		}
	}

	// The password travels in the environment, not on the command line.
	std::ifstream commandLine("/proc/" + std::to_string(server.pid()) + "/cmdline", std::ios::binary);
	const std::string arguments((std::istreambuf_iterator<char>(commandLine)), std::istreambuf_iterator<char>());
	// The user name must be present, which proves that the command line was really read; with an
	// empty read, the password check after it would pass without meaning.
	EXPECT_NE(arguments.find(kUser), std::string::npos);
	EXPECT_EQ(arguments.find(kPassword), std::string::npos);
}

TEST_F(RtspServerTest, StopsAndStartsAgainOnTheSamePort)
{
	CRtspServerProcess server;
	ASSERT_TRUE(server.start()) << server.lastError();
	const uint16_t port = server.port();
	ASSERT_NE(port, 0);
	// Outside the ephemeral range, no outgoing connection takes the port
	// while the server is down.
	unsigned low = 0;
	// If the file cannot be read, both values stay 0 and the range check is left out.
	unsigned high = 0;
	std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
	if (high > low) {
		EXPECT_TRUE(port < low || port > high) << port << " in " << low << "-" << high;
	}
	constexpr int kRounds = 3;
	for (int round = 0; round < kRounds; ++round) {
		SCOPED_TRACE("round " + std::to_string(round));
		ToolResult result = probe(server.liveUrl(1), "tcp");
		ASSERT_TRUE(result.finished);
		ASSERT_EQ(result.exitCode, 0) << result.standardError;

		ASSERT_TRUE(server.stop()) << server.lastError();
		EXPECT_FALSE(server.isRunning());
		// A result of -1 means that no connection or reply was obtained, whereas a server still
		// running would give a status.
		EXPECT_EQ(describeStatus(port, server.liveUrl(1)), -1) << "something still answers on the port";

		ASSERT_TRUE(server.start()) << server.lastError();
		EXPECT_EQ(server.port(), port);
	}
	// The last round ended with a start, so the server is running here and another start must be
	// refused.
	EXPECT_FALSE(server.start()) << "a second start while it runs";
}

// The case the RTSP sources must survive: the server goes away while frames
// flow, the client's stream ends instead of hanging, and a new client gets
// frames again once the server is back on its port.
TEST_F(RtspServerTest, StopsCleanlyWhileClientsStreamAndServesAgainAfterRestart)
{
	const std::string ffmpeg = Mirox::Testing::findInPath("ffmpeg");
	ASSERT_FALSE(ffmpeg.empty());
	CRtspServerProcess server;
	ASSERT_TRUE(server.start()) << server.lastError();
	// The time limits are staggered: the client's socket timeout is 5 seconds, the test waits 30,
	// and "-t" would end the client only after 60 seconds of media. A client that misses the
	// server's end therefore fails the wait. The null output writes nothing, so standard output
	// carries just the progress lines.
	auto startClient = [&](CChildProcess& client, const char* transport) {
		CChildProcess::Options options;
		options.captureStdout = true;
		options.captureStderr = true;
		std::string error;
		// -progress reports "frame=N" twice a second; -t bounds the run.
		return client.start({ffmpeg, "-nostdin", "-v", "error", "-rtsp_transport", transport, "-timeout",
			kSocketTimeoutUs, "-i", server.liveUrl(4, "extra1"), "-t", "60", "-an", "-f", "null", "-",
			"-progress", "pipe:1", "-stats_period", "0.2"}, options, error);
	};
	// Reads progress lines until the reported count is reached; in "frame=12" the number starts at
	// offset 6. It gives false when the time runs out or no further line can be read.
	auto waitForFrames = [](CChildProcess& client, int frames) {
		std::string line;
		const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kToolTimeoutMs);
		while (Clock::now() < deadline && client.readLine(line, kToolTimeoutMs))
			if (line.compare(0, 6, "frame=") == 0 && std::atoi(line.c_str() + 6) >= frames)
				return true;
		return false;
	};
	for (const char* transport : {"tcp", "udp"}) {
		SCOPED_TRACE(transport);
		CChildProcess before;
		ASSERT_TRUE(startClient(before, transport));
		ASSERT_TRUE(waitForFrames(before, 10)) << before.standardError();

		// The first client is still streaming at this point, so the stop has to succeed with an
		// open session.
		ASSERT_TRUE(server.stop()) << server.lastError();
		// Within its socket timeout and a margin, never at its -t limit.
		EXPECT_TRUE(before.wait(kToolTimeoutMs)) << "the client hangs after the server went away";

		ASSERT_TRUE(server.start()) << server.lastError();
		CChildProcess after;
		ASSERT_TRUE(startClient(after, transport));
		EXPECT_TRUE(waitForFrames(after, 10)) << after.standardError();
		// The interrupt ends ffmpeg long before its 60 seconds. The server keeps running, as the
		// next transport's pass expects to find it.
		EXPECT_TRUE(after.terminate(SIGINT, kToolTimeoutMs));
	}
	EXPECT_TRUE(server.stop()) << server.lastError();
}

// The "digest" camera: digest only, for the right user and password.
TEST_F(RtspServerTest, DigestAuthenticationAdmitsOnlyTheRightCredentials)
{
	CRtspServerProcess::Options options;
	options.user = kUser;
	options.password = kPassword;
	options.quirk = "digest";
	CRtspServerProcess server(options);
	ASSERT_TRUE(server.start()) << server.lastError();
	CRtspConnection::Reply reply;
	EXPECT_EQ(describeStatus(server.port(), server.liveUrl(1), {}, &reply), 401);
	EXPECT_EQ(reply.header("www-authenticate").compare(0, 6, "Digest"), 0) << reply.header("www-authenticate");
	// The credentials are the right ones, so this 401 shows that the Basic scheme itself is
	// refused.
	const std::string basic = "Authorization: Basic " + base64(std::string(kUser) + ":" + kPassword);
	EXPECT_EQ(describeStatus(server.port(), server.liveUrl(1), {basic}), 401);
	for (const auto& row : {std::make_pair(server.urlWithCredentials("/live/ch1/main", kUser, kPassword), true),
	                        std::make_pair(server.urlWithCredentials("/live/ch1/main", kUser, "wrong"), false)}) {
		const ToolResult result = probe(row.first, "tcp");
		ASSERT_TRUE(result.finished);
		if (row.second) {
			EXPECT_EQ(result.exitCode, 0) << result.standardError;
		} else {
			EXPECT_NE(result.standardError.find("401"), std::string::npos) << result.standardError;
		}
	}
}

// The first server holds the port while the second is told to use it. The second must report
// failure through start() and lastError(), and the first must keep running.
TEST_F(RtspServerTest, StartFailsCleanlyWhenThePortIsTaken)
{
	CRtspServerProcess first;
	ASSERT_TRUE(first.start()) << first.lastError();
	CRtspServerProcess::Options options;
	options.port = first.port();
	CRtspServerProcess second(options);
	EXPECT_FALSE(second.start());
	EXPECT_NE(second.lastError().find("ended before it was ready"), std::string::npos) << second.lastError();
	EXPECT_FALSE(second.isRunning());
	EXPECT_TRUE(first.isRunning());
}

TEST_F(RtspServerTest, RefusesABadCommandLine)
{
	// Each row gives the arguments, the environment entries and a piece of the expected error
	// text. 65536 is one above the largest 16-bit port, and "12a" checks that digits followed by
	// other characters are not accepted.
	const struct
	{
		std::vector<std::string> arguments;
		std::vector<std::string> environment;
		const char* message;
	} cases[] = {
		{{}, {}, "--port is required"},
		{{"--port", "65536"}, {}, "--port needs"},
		{{"--port", "12a"}, {}, "--port needs"},
		{{"--port", "0", "--recordings", "/nonexistent/recordings"}, {}, "--recordings needs"},
		{{"--port", "0", "--user", "viewer"}, {"RTSP_TEST_SERVER_PASSWORD"}, "RTSP_TEST_SERVER_PASSWORD"},
		{{"--port", "0", "--user", "a:b"}, {}, "without ':'"},
		{{"--port", "0", "--password", "x"}, {}, "unknown argument"},
		{{"--port", "0", "--quirk", "camera"}, {}, "--quirk needs"},
		{{"--port", "0", "--quirk", "digest"}, {}, "--quirk digest needs --user"},
	};
	for (const auto& row : cases) {
		// The program is started directly instead of through CRtspServerProcess, so that
		// incomplete and invalid arguments reach it unchanged.
		std::vector<std::string> argv = {CRtspServerProcess::serverPath()};
		argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
		CChildProcess child;
		CChildProcess::Options options;
		options.captureStdout = true;
		options.captureStderr = true;
		options.environment = row.environment;
		std::string error;
		ASSERT_TRUE(child.start(argv, options, error)) << error;
		ASSERT_TRUE(child.wait(kToolTimeoutMs));
		// The exit code alone is the same for every row, so the message is checked too, to show
		// that the intended argument was refused.
		EXPECT_EQ(child.exitCode(), 2) << row.message;
		EXPECT_NE(child.standardError().find(row.message), std::string::npos) << child.standardError();
		EXPECT_EQ(child.standardOutput().find("ready"), std::string::npos);
	}
}

TEST_F(RtspServerTest, EndsWhenTheTestProcessGoesAway)
{
	CChildProcess child;
	CChildProcess::Options options;
	options.captureStdout = true;
	options.stdinPipe = true;
	std::string error;
	ASSERT_TRUE(child.start({CRtspServerProcess::serverPath(), "--port", "0", "--exit-on-stdin-eof"}, options, error))
		<< error;
	std::string line;
	// Waiting for the ready line makes sure that the pipe closes on a running server and not on
	// one still starting.
	ASSERT_TRUE(child.readLine(line, CRtspServerProcess::kDefaultReadyTimeoutMs));
	EXPECT_EQ(line.compare(0, 6, "ready "), 0) << line;
	// What the kernel does to the pipe when the test process dies.
	child.closeStdin();
	ASSERT_TRUE(child.wait(kToolTimeoutMs)) << "the server outlives its parent";
	// Exit code 0 shows that the server ended by its own orderly path when its input closed.
	EXPECT_EQ(child.exitCode(), 0) << child.describeStatus();
}

} // namespace
