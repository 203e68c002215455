// The network sources ("General.MediaRealStream", "Rtsp.MediaRealStream",
// "Rtsp.MediaFileStream") as clients reach them: through the real and file
// stream helpers and the component framework, against rtsp-test-server on
// 127.0.0.1. Real time and a real network: every wait is bounded, and the
// stall time is shortened for the tests.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

extern "C" {
#include <libavutil/base64.h>
#include <libavutil/md5.h>
}

#include "Component/ClassID.h"
#include "Component/Factory.h"
#include "IFileStreamHelper.h"
#include "IRealStreamHelper.h"
#include "IStreamSource.h"
#include "Infra/Log.h"
#include "MediaSources.h"
#include "NetworkSettings.h"
#include "RtspSession.h"
#include "StreamComponentLibrary.h"
#include "Support/ChildProcess.h"
#include "Support/RtspServerProcess.h"
#include "Support/TestRecording.h"

namespace Mirox {
namespace Sources {
namespace {

using Component::ClassID;
using Component::ServerInfo;
using Component::TComPtr;
using Stream::CMediaFrame;
using Stream::IFileStreamHelper;
using Stream::IRealStreamHelper;
using Stream::IStreamSource;
using Testing::CRtspServerProcess;
using Clock = std::chrono::steady_clock;
typedef Infra::TFunction1<void, const CMediaFrame&> FrameProc;

// Shorter than the sources' default, to keep the tests short.
const uint64_t kStallTimeoutMs = 2000;
// Longer than the stall time, as connecting is in the field.
const uint64_t kConnectTimeoutMs = 3000;
// Generous bounds: a test that waits this long has failed.
const int kFrameTimeoutMs = 20000;
// Covers several rounds of the helper's reconnecting, each up to the connect time plus the pause
// between attempts.
const int kStateTimeoutMs = 15000;
// A stop must come back at once, even while the network blocks.
const int64_t kPromptStopMs = 1000;
// The real stream helper reconnects every 2 s; a connection and a first
// frame take well under a second on loopback.
const int64_t kBackOnlineMs = 4000;
const char* const kUser = "viewer";
// Reserved characters of URLs: they must reach the server intact.
const char* const kPassword = "p@ss:w/rd%?#&=S3cr3t";
const char* const kWrongPassword = "Wr0ng-Passw0rd-42";
const char* const kRecording = "clip.mp4";     // 4 s, for checksums
const char* const kLongRecording = "long.mp4"; // 10 s, for the controls
// At 25 frames a second this makes 250 frames: enough for the 100 that are compared, and for a
// seek to 6 s with 30 frames after it.
const int kLongRecordingSeconds = 10;
// Made by the one test that uses it, not by the suite's setup, because it needs a format with B
// pictures.
const char* const kBPicturesRecording = "bpictures.mp4";

// Measured on the steady clock, so that a change of the system time during a test cannot bend a
// bound.
int64_t elapsedMs(Clock::time_point since)
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Lower-case hex, as framemd5 prints it, since the two are compared as text.
std::string md5Of(const uint8_t* data, size_t size)
{
	uint8_t digest[16];
	av_md5_sum(digest, data, size);
	// 32 digits and the terminator. Every snprintf writes two digits and a zero byte, which the
	// next one overwrites, so the last zero ends the text.
	char text[33];
	for (int i = 0; i < 16; ++i)
		std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
	return text;
}

/// The payload with its start codes as FFmpeg's h264_mp4toannexb writes
/// them (four bytes before the first NAL unit and before parameter sets,
/// three elsewhere), so that it compares with framemd5 of the recording.
/// An RTP depacketizer writes four before every NAL unit; the NAL units
/// themselves are compared byte for byte.
std::vector<uint8_t> withMp4ToAnnexBStartCodes(const uint8_t* data, size_t size)
{
	std::vector<size_t> starts; // first byte of each NAL unit
	// A four-byte start code is found at its second zero: in 00 00 00 01 67 the match is at index
	// 1 and the NAL unit starts at index 4. Input without a start code gives an empty result.
	for (size_t i = 0; i + 2 < size; ++i) {
		if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
			starts.push_back(i + 3);
			// With the loop's own increment this moves past the whole start code, onto the first
			// byte of the NAL unit.
			i += 2;
		}
	}
	std::vector<uint8_t> result;
	for (size_t n = 0; n < starts.size(); ++n) {
		// The unit ends where the three bytes 00 00 01 of the next start code begin. If that code
		// has four bytes, its leading zero is still counted here and is taken off below. A NAL
		// unit itself does not end in a zero byte, so no payload is lost.
		size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : size;
		if (n + 1 < starts.size() && end > starts[n] && data[end - 1] == 0)
			--end; // the zero byte of a four-byte start code
		// Types 7 and 8 are the sequence and picture parameter sets of H.264, which get the longer
		// start code. This helper is therefore no use for H.265 payloads.
		const int type = data[starts[n]] & 0x1f;
		if (n == 0 || type == 7 || type == 8)
			result.push_back(0);
		result.insert(result.end(), {0, 0, 1});
		result.insert(result.end(), data + starts[n], data + end);
	}
	return result;
}

/// What a receiver saw of one frame.
struct Seen
{
	bool valid = false;
	int type = 0;
	int sequence = 0;
	int channel = 0;
	int streamType = 0;
	uint64_t ptsMs = 0;
	// In seconds since the epoch with a fraction, so it compares directly with the current time in
	// microseconds divided by 1e6.
	double utc = 0;
	std::string md5; // of the payload in h264_mp4toannexb's start codes
	bool hasSps = false; // a sequence parameter set
	// Arrival on the steady clock, for measuring pace and pauses. It has no relation to the times
	// carried by the frame.
	Clock::time_point at;
};

/// Records frames on the source's thread; waits are bounded.
class CFrameLog
{
public:
	// Made anew on every call from the method and this object. Tests pass one result to start()
	// and another to stop(), which works because both name the same receiver.
	FrameProc proc() const { return FrameProc(&CFrameLog::receive, this); }

	// The count runs from the start of the log, not from the call, so a test that wants ten more
	// frames asks for validCount() + 10. It returns at once if they are already there, and false
	// when the time is up.
	bool waitForValid(size_t count, int timeoutMs = kFrameTimeoutMs) const
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_valid >= count; });
	}
	// Sources report a break in the stream as an invalid frame. These are counted as all frames
	// less the valid ones, which holds because both numbers change under one lock.
	bool waitForInvalid(size_t count, int timeoutMs = kFrameTimeoutMs) const
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
		                          [&] { return m_frames.size() - m_valid >= count; });
	}
	// A copy, so that a test can walk through the frames while the source's thread goes on adding
	// more.
	std::vector<Seen> valid() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		std::vector<Seen> result;
		for (const Seen& seen : m_frames)
			if (seen.valid)
				result.push_back(seen);
		return result;
	}
	size_t validCount() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_valid;
	}
	size_t invalidCount() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_frames.size() - m_valid;
	}

private:
	// Runs on the thread that delivers the frame. The payload is examined and its checksum made
	// before the lock is taken, so a waiting test is not held up by that work; the buffer itself
	// is not kept.
	void receive(const CMediaFrame& frame)
	{
		Seen seen;
		seen.at = Clock::now();
		seen.valid = frame.valid();
		if (seen.valid) {
			seen.type = frame.getType();
			seen.sequence = frame.getSequence();
			seen.channel = frame.getChannel();
			seen.streamType = frame.getStreamType();
			seen.ptsMs = frame.getPts(CMediaFrame::ptsPresentation);
			seen.utc = frame.getUtc();
			const uint8_t* data = static_cast<const uint8_t*>(frame.getBuffer());
			const std::vector<uint8_t> normal = withMp4ToAnnexBStartCodes(data, frame.getSize());
			seen.md5 = md5Of(normal.data(), normal.size());
			// Looks for 00 00 01 followed by a byte whose low five bits are 7, such as 0x67. It
			// reads the payload as it arrived, not the copy with changed start codes.
			for (size_t i = 0; i + 3 < frame.getSize(); ++i)
				if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0x1f) == 7)
					seen.hasSps = true;
		}
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_frames.push_back(seen);
			if (seen.valid)
				++m_valid;
		}
		m_changed.notify_all();
	}

	mutable std::mutex m_mutex;
	mutable std::condition_variable m_changed;
	std::vector<Seen> m_frames;
	// Kept beside the vector so that the wait conditions need not count through all frames at each
	// wake-up.
	size_t m_valid = 0;
};

/// Records the states a helper reports.
template <class State>
class TStateLog
{
public:
	typedef Infra::TFunction1<void, State> Proc;
	Proc proc() const { return Proc(&TStateLog::receive, this); }

	/// Waits until `state` is reported at index `from` or later; its index.
	int waitFor(State state, size_t from = 0, int timeoutMs = kStateTimeoutMs) const
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		// Stays -1 when the time runs out, so callers check for a result of at least 0.
		int found = -1;
		m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
			// The condition is also checked before the first wait, so a state reported earlier
			// counts if its index is at least from. The assignment in the return is true for any
			// index found and hands the index out of the lambda.
			for (size_t i = from; i < m_states.size(); ++i)
				if (m_states[i] == state)
					return (found = static_cast<int>(i)) >= 0;
			return false;
		});
		return found;
	}
	// Counts all reports of the state since the log began, whether or not other states came
	// between them.
	bool waitForCount(State state, size_t count, int timeoutMs = kStateTimeoutMs) const
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
			size_t seen = 0;
			for (State value : m_states)
				seen += value == state ? 1 : 0;
			return seen >= count;
		});
	}
	size_t count(State state) const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		size_t result = 0;
		for (State seen : m_states)
			result += seen == state ? 1 : 0;
		return result;
	}
	// Serves as the from of a later waitFor(), which then skips everything reported up to now.
	size_t size() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_states.size();
	}

private:
	void receive(State state)
	{
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_states.push_back(state);
		}
		m_changed.notify_all();
	}

	mutable std::mutex m_mutex;
	mutable std::condition_variable m_changed;
	std::vector<State> m_states;
};

typedef TStateLog<IRealStreamHelper::State> RealStates;
typedef TStateLog<IFileStreamHelper::State> FileStates;

/// A directory of its own under $TMPDIR, removed with its files.
class CTemporaryDirectory
{
public:
	CTemporaryDirectory()
	{
		const char* base = std::getenv("TMPDIR");
		std::string pattern = std::string(base && *base ? base : "/tmp") + "/network-sources-XXXXXX";
		// mkdtemp writes the name it chose over the six X characters, in the string's own buffer.
		// If it fails, m_path stays empty; the suite's setup reports that, and the destructor then
		// removes nothing.
		if (::mkdtemp(&pattern[0]))
			m_path = pattern;
	}
	~CTemporaryDirectory()
	{
		if (m_path.empty())
			return;
		// Goes one level deep. unlink does not remove a directory, so a test that made a
		// subdirectory here would leave it behind, and its parent too.
		if (DIR* directory = ::opendir(m_path.c_str())) {
			while (dirent* entry = ::readdir(directory))
				if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
					::unlink((m_path + "/" + entry->d_name).c_str());
			::closedir(directory);
		}
		::rmdir(m_path.c_str());
	}
	CTemporaryDirectory(const CTemporaryDirectory&) = delete;
	CTemporaryDirectory& operator=(const CTemporaryDirectory&) = delete;
	const std::string& path() const { return m_path; }

private:
	std::string m_path;
};

/// Detaches a receiver when the test leaves its scope, also on a failed
/// assertion, so that no helper delivers to a receiver that is gone.
template <class Helper>
class CAttachment
{
public:
	// Declare it after the helper and the frame log. Locals are destroyed in reverse order, so the
	// detach then runs while both still exist.
	CAttachment(Helper* helper, FrameProc proc) : m_helper(helper), m_proc(proc)
	{
		m_attached = helper->attach(proc);
	}
	~CAttachment() { detach(); }
	CAttachment(const CAttachment&) = delete;
	CAttachment& operator=(const CAttachment&) = delete;
	bool attached() const { return m_attached; }
	/// The time detach took.
	int64_t detach()
	{
		if (!m_attached)
			return 0;
		// Cleared before the call, so that the destructor does nothing after a test has detached
		// by hand, and a second call returns 0.
		m_attached = false;
		const Clock::time_point start = Clock::now();
		m_helper->detach(m_proc, true);
		return elapsedMs(start);
	}

private:
	// Not owned: the test's TComPtr keeps the helper alive for longer than this object.
	Helper* m_helper;
	FrameProc m_proc;
	bool m_attached = false;
};

/// Freezes the server (SIGSTOP) while it lives: connected, but silent.
class CFrozenServer
{
public:
	explicit CFrozenServer(CRtspServerProcess& server) : m_pid(server.pid())
	{
		// The check for a positive pid matters, because kill() with 0 or a negative number signals
		// whole groups of processes, the test itself among them.
		m_frozen = m_pid > 0 && ::kill(m_pid, SIGSTOP) == 0;
	}
	~CFrozenServer() { thaw(); }
	CFrozenServer(const CFrozenServer&) = delete;
	CFrozenServer& operator=(const CFrozenServer&) = delete;
	bool frozen() const { return m_frozen; }
	// May be called twice: the flag lets SIGCONT go out once. Objects of this class are declared
	// after the server, so the process runs again before the server object is destroyed.
	void thaw()
	{
		if (m_frozen)
			::kill(m_pid, SIGCONT);
		m_frozen = false;
	}

private:
	pid_t m_pid;
	bool m_frozen = false;
};

/// A TCP port on 127.0.0.1 that accepts connections and never says a word:
/// an RTSP client connecting there blocks waiting for its first answer.
class CSilentListener
{
public:
	CSilentListener()
	{
		m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
		// The port stays 0 here, which lets the kernel pick a free one; getsockname reads back
		// which. If any step fails, m_port stays 0, and the tests assert on that.
		sockaddr_in address {};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t length = sizeof(address);
		if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
		    ::listen(m_socket, 8) != 0 ||
		    ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
			return;
		m_port = ntohs(address.sin_port);
	}
	~CSilentListener()
	{
		for (int client : m_clients)
			::close(client);
		if (m_socket >= 0)
			::close(m_socket);
	}
	CSilentListener(const CSilentListener&) = delete;
	CSilentListener& operator=(const CSilentListener&) = delete;
	uint16_t port() const { return m_port; }
	/// Waits for a client to connect and keeps it.
	bool acceptClient(int timeoutMs)
	{
		pollfd wait = {m_socket, POLLIN, 0};
		if (::poll(&wait, 1, timeoutMs) != 1)
			return false;
		const int client = ::accept(m_socket, nullptr, nullptr);
		if (client < 0)
			return false;
		m_clients.push_back(client);
		return true;
	}

private:
	int m_socket = -1;
	uint16_t m_port = 0;
	std::vector<int> m_clients;
};

Json::Value deviceInfo(uint16_t port, const char* user = nullptr, const char* password = nullptr)
{
	Json::Value device(Json::objectValue);
	device["ProtocolType"] = "Mirox3";
	device["Address"] = CRtspServerProcess::kAddress;
	device["Port"] = Json::UInt(port);
	// A null user or password leaves its key out of the configuration altogether, which differs
	// from passing an empty string.
	if (user)
		device["UserName"] = user;
	if (password)
		device["Password"] = password;
	return device;
}

/// A channel of a device: "Rtsp.MediaRealStream".
Json::Value channelConfig(int channel, const char* stream, const Json::Value& device)
{
	Json::Value config(Json::objectValue);
	config["VideoChannel"] = channel;
	config["VideoStream"] = stream;
	config["DeviceInfo"] = device;
	return config;
}

/// A stream by URL: "General.MediaRealStream".
Json::Value urlConfig(const std::string& url, const char* serviceType)
{
	Json::Value input(Json::objectValue);
	input["MainStreamUrl"] = url;
	input["ServiceType"] = serviceType;
	Json::Value device(Json::objectValue);
	device["ProtocolType"] = "General";
	// The key does not exist yet, so append turns the null value into an array with this one
	// entry.
	device["VideoInputs"].append(input);
	Json::Value config(Json::objectValue);
	config["VideoChannel"] = 0;
	config["VideoStream"] = "Main";
	config["Channel"] = 0;
	config["DeviceInfo"] = device;
	return config;
}

TComPtr<IRealStreamHelper> realStreamHelper(const Json::Value& config)
{
	return Component::getComponentInstance<IRealStreamHelper, Json::Value>(config, ClassID::local, ServerInfo::none);
}

TComPtr<IFileStreamHelper> fileStreamHelper(const std::string& fileName, const Json::Value& device)
{
	return Component::createComponentObject<IFileStreamHelper, std::string, Json::Value>(fileName, device,
	                                                                                      ClassID::local,
	                                                                                      ServerInfo::none);
}

/// Every captured log line that contains `secret`, for the failure message.
std::string linesWith(const Infra::CLogCaptureForTesting& capture, const std::string& secret)
{
	// An empty secret would be found in every line, so callers must pass a real one.
	std::string found;
	for (const Infra::LogLine& line : capture.lines())
		if (line.text.find(secret) != std::string::npos)
			found += line.text;
	return found;
}

/// The password, and the forms in which it would sit in a URL, appear in
/// no log line.
void expectNoSecretLogged(const Infra::CLogCaptureForTesting& capture, const std::string& secret)
{
	// A password with reserved characters looks different inside a URL: there an @ is written as
	// %40. Searching for the plain form alone would miss it.
	for (const std::string& form : {secret, CRtspServerProcess::percentEncode(secret)}) {
		EXPECT_EQ(linesWith(capture, form), "") << "a log line shows a secret";
	}
}

/// Basic credentials as they travel in an Authorization header.
std::string basicCredentials(const std::string& user, const std::string& password)
{
	const std::string plain = user + ":" + password;
	// The macro's size includes a terminating zero: 5 bytes of input give (5 + 2) / 3 * 4 + 1 = 9,
	// for 8 characters of text. The resize below cuts the string back to the text, without which
	// it would match no log line.
	std::string encoded(AV_BASE64_SIZE(plain.size()), '\0');
	av_base64_encode(&encoded[0], static_cast<int>(encoded.size()), reinterpret_cast<const uint8_t*>(plain.data()),
	                 static_cast<int>(plain.size()));
	encoded.resize(std::strlen(encoded.c_str()));
	return encoded;
}

void discardLogLine(Infra::LogLevel, const char*, size_t, void*)
{
}

/// The log at trace level, FFmpeg's requests included, for the life of an
/// instance; the lines go to the capture only.
class CTraceLog
{
public:
	// The sink is replaced before the level goes up, and the destructor lowers the level before it
	// clears the sink. In both orders no trace line reaches the normal output.
	CTraceLog() : m_before(Infra::getLogLevel())
	{
		Infra::setLogSink(discardLogLine, nullptr);
		Infra::setLogLevel(Infra::logLevelTrace);
	}
	~CTraceLog()
	{
		Infra::setLogLevel(m_before);
		Infra::setLogSink(nullptr, nullptr);
	}
	CTraceLog(const CTraceLog&) = delete;
	CTraceLog& operator=(const CTraceLog&) = delete;

private:
	Infra::LogLevel m_before;
};

// Makes the recordings and their checksums once per suite, since running ffmpeg for each test
// would be slow. The results are static and the tests only read them, apart from one that adds a
// recording of its own to the directory.
class NetworkSourcesTest : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		initStreamComponentLibrary();
		initMiroxMediaSources();
		// Each suite of this fixture sets up afresh.
		s_setupError.clear();
		// readReferenceMd5() appends, and the parameterized fixtures derived from this one run the
		// same setup again. Without clearing, a second run would hold each checksum twice.
		s_referenceMd5.clear();
		s_longReferenceMd5.clear();
		s_directory = new CTemporaryDirectory();
		if (s_directory->path().empty()) {
			s_setupError = "cannot make a temporary directory";
			return;
		}
		Testing::TestRecordingFormat format;
		if (!Testing::makeTestRecording(s_directory->path() + "/" + kRecording, format, s_setupError))
			return;
		// The format is used again with its length changed, so the two recordings differ in
		// nothing else that this code sets.
		format.durationSeconds = kLongRecordingSeconds;
		if (!Testing::makeTestRecording(s_directory->path() + "/" + kLongRecording, format, s_setupError))
			return;
		// The long recording is read only if the short one succeeded, which keeps the first error
		// as the one reported.
		if (readReferenceMd5(kRecording, s_referenceMd5))
			readReferenceMd5(kLongRecording, s_longReferenceMd5);
	}

	/// The checksums of the recording's frames as a decoder would be fed them.
	static bool readReferenceMd5(const char* recording, std::vector<std::string>& md5s)
	{
		// The stream is copied, not decoded, so framemd5 prints one line per compressed frame, in
		// the order in which the frames are stored. The filter puts in the start codes that
		// withMp4ToAnnexBStartCodes() imitates.
		const Testing::ToolResult reference = Testing::runTool(
		    {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", s_directory->path() + "/" + recording,
		     "-c", "copy", "-bsf:v", "h264_mp4toannexb", "-f", "framemd5", "-"},
		    30000);
		if (!reference.finished || reference.exitCode != 0) {
			s_setupError = "ffmpeg could not checksum the recording: " + reference.standardError;
			return false;
		}
		size_t position = 0;
		const std::string& text = reference.standardOutput;
		while (position < text.size()) {
			size_t end = text.find('\n', position);
			if (end == std::string::npos)
				end = text.size();
			const std::string line = text.substr(position, end - position);
			// If the last line has no newline, end is the size of the text and this puts position
			// behind it, which ends the loop.
			position = end + 1;
			// The checksum is the last field of a line, behind its last comma. Lines that start
			// with # are framemd5's header.
			const size_t comma = line.rfind(", ");
			if (line.empty() || line[0] == '#' || comma == std::string::npos)
				continue;
			md5s.push_back(line.substr(comma + 2));
		}
		if (md5s.empty())
			s_setupError = "framemd5 gave no frames";
		return !md5s.empty();
	}

	static void TearDownTestSuite()
	{
		delete s_directory;
		s_directory = nullptr;
	}

	void SetUp() override
	{
		// Comes before the check of the setup error, so that a machine without the server skips
		// these tests and does not fail them for want of ffmpeg.
		if (!CRtspServerProcess::available())
			GTEST_SKIP() << "rtsp-test-server was not built (gstreamer-rtsp-server-1.0 missing)";
		ASSERT_EQ(s_setupError, "");
		NetworkSettings settings;
		// Stall and connect time are set apart on purpose, 2 s and 3 s, so that a test can tell
		// from the elapsed time which of them ran out.
		settings.stallTimeoutMs = kStallTimeoutMs;
		settings.connectTimeoutMs = kConnectTimeoutMs;
		setNetworkSettingsForTesting(&settings);
	}

	void TearDown() override { setNetworkSettingsForTesting(nullptr); }

	static CRtspServerProcess::Options serverOptions(bool authentication = false)
	{
		CRtspServerProcess::Options options;
		options.recordingsDirectory = s_directory->path();
		if (authentication) {
			options.user = kUser;
			options.password = kPassword;
		}
		return options;
	}

	static CTemporaryDirectory* s_directory;
	static std::string s_setupError;
	static std::vector<std::string> s_referenceMd5;
	static std::vector<std::string> s_longReferenceMd5;
};

CTemporaryDirectory* NetworkSourcesTest::s_directory = nullptr;
std::string NetworkSourcesTest::s_setupError;
std::vector<std::string> NetworkSourcesTest::s_referenceMd5;
std::vector<std::string> NetworkSourcesTest::s_longReferenceMd5;

// The parameter is the ServiceType of the configuration, which selects how the media travels.
class NetworkSourcesTransportTest : public NetworkSourcesTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(NetworkSourcesTransportTest, RecordingArrivesCompleteAndInOrder)
{
	CRtspServerProcess server(serverOptions());
	ASSERT_TRUE(server.start()) << server.lastError();
	CFrameLog frames;
	RealStates states;
	// Served as a live stream; the first four seconds are compared, away
	// from the end, where an RTCP BYE over UDP may overtake the last packets.
	TComPtr<IRealStreamHelper> helper =
	    realStreamHelper(urlConfig(server.playbackUrl(kLongRecording), GetParam()));
	ASSERT_TRUE(helper);
	ASSERT_TRUE(helper->attachState(states.proc()));
	CAttachment<IRealStreamHelper> attachment(helper.get(), frames.proc());
	ASSERT_TRUE(attachment.attached());

	// Four seconds at 25 frames a second. The check below keeps the loop from indexing past the
	// reference list if the recording came out shorter.
	const size_t compared = 100;
	ASSERT_GE(s_longReferenceMd5.size(), compared);
	ASSERT_TRUE(frames.waitForValid(compared)) << frames.validCount() << " frames";
	// Index 0: online must be the very first state reported, with no error before it.
	EXPECT_EQ(states.waitFor(IRealStreamHelper::stateOnline), 0);
	const std::vector<Seen> seen = frames.valid();
	const double now = static_cast<double>(Infra::CTime::getCurrentUtcMicroSecond()) / 1e6;
	for (size_t i = 0; i < compared; ++i) {
		SCOPED_TRACE("frame " + std::to_string(i));
		EXPECT_EQ(seen[i].md5, s_longReferenceMd5[i]);
		EXPECT_EQ(seen[i].sequence, static_cast<int>(i));
		// The recording has a keyframe every 25 frames, so 0, 25, 50 and 75 are of type 'I' within
		// the range compared.
		EXPECT_EQ(seen[i].type, i % 25 == 0 ? 'I' : 'P');
		EXPECT_EQ(seen[i].channel, 0);
		EXPECT_EQ(seen[i].streamType, Stream::streamTypeMain);
		// Frames are 40 ms apart, so frame 50 belongs at 2000 ms. The 2 ms allow for rounding
		// between the clocks of the container, RTP and milliseconds.
		EXPECT_NEAR(static_cast<double>(seen[i].ptsMs), 40.0 * i, 2.0);
		// A wide window, as it has one thing to show: that the time is the wall clock and not a
		// position counted from zero.
		EXPECT_NEAR(seen[i].utc, now, 30.0);
		if (i > 0) {
			EXPECT_GE(seen[i].utc, seen[i - 1].utc);
		}
	}
	EXPECT_TRUE(seen[0].hasSps);
}

INSTANTIATE_TEST_SUITE_P(Transports, NetworkSourcesTransportTest, ::testing::Values("TCP", "UDP"));

TEST_F(NetworkSourcesTest, BPicturesOnTheSendersClockKeepTheirPresentationTime)
{
	// Frames come in decode order; once the server's sender report tells
	// its wall clock, a frame's time is that clock at the frame's
	// presentation, so each B picture is earlier than the reference before it.
	Testing::TestRecordingFormat format;
	// 12 s make 300 frames, so the 250 waited for below arrive before the recording ends.
	format.durationSeconds = 12;
	format.bFrames = true;
	std::string error;
	ASSERT_TRUE(Testing::makeTestRecording(s_directory->path() + "/" + kBPicturesRecording, format, error)) << error;
	CRtspServerProcess server(serverOptions());
	ASSERT_TRUE(server.start()) << server.lastError();
	CFrameLog frames;
	TComPtr<IRealStreamHelper> helper = realStreamHelper(urlConfig(server.playbackUrl(kBPicturesRecording), "TCP"));
	ASSERT_TRUE(helper);
	CAttachment<IRealStreamHelper> attachment(helper.get(), frames.proc());
	// Ten seconds of the stream: the server reports about every 5 s.
	ASSERT_TRUE(frames.waitForValid(250)) << frames.validCount() << " frames";
	const std::vector<Seen> seen = frames.valid();

	// The wall clock's time of position 0, from the last reference picture,
	// and the frames at the end that are on that clock, from a reference
	// picture on: arrival times can match it for B pictures too.
	size_t reference = seen.size() - 1;
	// B pictures at the tail are passed over, because the calculation needs a frame that surely
	// sets the clock.
	while (reference > 0 && seen[reference].type == 'B')
		--reference;
	// Time less position gives the wall clock at position 0. A picture at 400 ms with the time
	// 1000.4 gives 1000.0, and a B picture at 360 ms on the same clock must then show 1000.36.
	const double originUtc = seen[reference].utc - static_cast<double>(seen[reference].ptsMs) / 1000.0;
	auto onSendersClock = [&](const Seen& frame) {
		return std::abs(frame.utc - (originUtc + static_cast<double>(frame.ptsMs) / 1000.0)) < 0.001;
	};
	size_t first = seen.size();
	// Walks back from the end as long as the frames fit that clock and remembers the earliest one
	// that is not a B picture. If there is none, first stays at the size and the assertion below
	// fails, as 75 frames, or 3 s, are required behind it.
	for (size_t i = seen.size(); i > 0 && onSendersClock(seen[i - 1]); --i)
		if (seen[i - 1].type != 'B')
			first = i - 1;
	ASSERT_LE(first + 75, seen.size())
	    << "fewer than 3 s of frames at the sender's clock time of their presentation, from frame " << first;

	size_t bPictures = 0;
	double referenceUtc = seen[first].utc;
	for (size_t i = first + 1; i < seen.size(); ++i) {
		if (seen[i].type != 'B') {
			referenceUtc = seen[i].utc;
			continue;
		}
		++bPictures;
		// The reference picture is sent ahead of the B pictures that depend on it but shown after
		// them, so in this order the time steps back.
		EXPECT_LT(seen[i].utc, referenceUtc) << "frame " << i;
		// Guards against a source that holds the time still where it would step back: neighbours
		// would then show equal times.
		EXPECT_NE(seen[i].utc, seen[i - 1].utc) << "frame " << i;
	}
	EXPECT_GE(bPictures, 40u);
	// Nor does the sender's clock take a frame back behind the arrival
	// times handed out before it.
	double latestBefore = 0;
	// The highest time handed out before the switch to the sender's clock. With first at 0 it
	// stays 0 and the loop below passes trivially.
	for (size_t i = 0; i < first; ++i)
		latestBefore = std::max(latestBefore, seen[i].utc);
	for (size_t i = first; i < seen.size(); ++i)
		EXPECT_GE(seen[i].utc, latestBefore) << "frame " << i;
}

class NetworkSourcesAudioTest : public NetworkSourcesTest, public ::testing::WithParamInterface<const char*>
{
};

// A camera with audio beside its video: audio frames (kind 'A') arrive with
// times that increase as their positions do, and at each moment audio and
// video carry about the same time, before and after the sender's report.
TEST_P(NetworkSourcesAudioTest, AudioFramesKeepIncreasingTimesBesideTheVideo)
{
	CRtspServerProcess::Options options = serverOptions();
	options.quirk = GetParam();
	CRtspServerProcess server(options);
	ASSERT_TRUE(server.start()) << server.lastError();
	CFrameLog frames;
	TComPtr<IRealStreamHelper> helper = realStreamHelper(urlConfig(server.liveUrl(1), "TCP"));
	ASSERT_TRUE(helper);
	CAttachment<IRealStreamHelper> attachment(helper.get(), frames.proc());
	// Seven seconds of video: the server's first sender report comes within.
	size_t videoCount = 0;
	const Clock::time_point start = Clock::now();
	// Waits in slices of at most 100 ms and then counts again, because the log's own count
	// includes audio and cannot tell when 175 video frames, 7 s, are there. The result of the wait
	// is ignored; the outer time bound ends the loop.
	while (elapsedMs(start) < kFrameTimeoutMs && videoCount < 175) {
		frames.waitForValid(frames.validCount() + 1, 100);
		videoCount = 0;
		for (const Seen& seen : frames.valid())
			videoCount += seen.type != 'A' ? 1 : 0;
	}
	// Detached before the frames are sorted, so that audio and video are taken from one finished
	// recording of the session.
	attachment.detach();
	std::vector<Seen> audio;
	std::vector<Seen> video;
	for (const Seen& seen : frames.valid())
		(seen.type == 'A' ? audio : video).push_back(seen);
	ASSERT_GE(video.size(), 175u);
	ASSERT_GE(audio.size(), 50u);
	for (size_t i = 1; i < audio.size(); ++i) {
		SCOPED_TRACE("audio frame " + std::to_string(i));
		EXPECT_GT(audio[i].ptsMs, audio[i - 1].ptsMs);
		EXPECT_GT(audio[i].utc, audio[i - 1].utc);
		// The time moves as the position does, but for one step forward
		// onto the sender's clock.
		const double step = audio[i].utc - audio[i - 1].utc;
		const double position = static_cast<double>(audio[i].ptsMs - audio[i - 1].ptsMs) / 1000.0;
		// Compares how far the time and the position moved between neighbours. Arrival times are
		// uneven, and one jump to the sender's clock is allowed, hence a bound as wide as 1 s.
		EXPECT_LT(std::abs(step - position), 1.0);
	}
	// Each audio frame against the video frame that arrived closest to it.
	size_t v = 0;
	for (size_t i = 0; i < audio.size(); ++i) {
		// v only moves forward, as both lists are in order of arrival. It stops at the last video
		// frame that came no later than the audio frame; audio from before the first video frame
		// is compared with that first one.
		while (v + 1 < video.size() && video[v + 1].at <= audio[i].at)
			++v;
		EXPECT_NEAR(audio[i].utc, video[v].utc, 0.3) << "audio frame " << i << " of " << audio.size();
	}
}

INSTANTIATE_TEST_SUITE_P(Codecs, NetworkSourcesAudioTest, ::testing::Values("aac", "pcma", "pcmu"));

// The type is what frames must carry when the configuration names the stream by this string.
struct ChannelCase
{
	int channel;
	const char* stream;
	Stream::StreamType type;
};

TEST_F(NetworkSourcesTest, ChannelsOfADeviceArriveWithTheirChannelAndStreamType)
{
	CRtspServerProcess server(serverOptions());
	ASSERT_TRUE(server.start()) << server.lastError();
	for (const ChannelCase& item : {ChannelCase{0, "Main", Stream::streamTypeMain},
	                                ChannelCase{12, "Extra1", Stream::streamTypeExtra1},
	                                ChannelCase{3, "Extra3", Stream::streamTypeExtra3}}) {
		SCOPED_TRACE(item.stream);
		CFrameLog frames;
		TComPtr<IRealStreamHelper> helper = realStreamHelper(channelConfig(item.channel, item.stream,
		                                                                   deviceInfo(server.port())));
		ASSERT_TRUE(helper);
		CAttachment<IRealStreamHelper> attachment(helper.get(), frames.proc());
		ASSERT_TRUE(frames.waitForValid(30));
		const std::vector<Seen> seen = frames.valid();
		EXPECT_EQ(seen[0].type, 'I');
		EXPECT_TRUE(seen[0].hasSps);
		const double now = static_cast<double>(Infra::CTime::getCurrentUtcMicroSecond()) / 1e6;
		for (size_t i = 0; i < seen.size(); ++i) {
			EXPECT_EQ(seen[i].channel, item.channel);
			EXPECT_EQ(seen[i].streamType, item.type);
			EXPECT_EQ(seen[i].sequence, static_cast<int>(i));
			EXPECT_NEAR(seen[i].utc, now, 10.0);
			// The server's live keyframes come in three slices, each after
			// parameter sets, so three access units share one time.
			if (i > 0) {
				// Equal times are allowed here, unlike for audio, since the units of one keyframe
				// share theirs.
				EXPECT_GE(seen[i].ptsMs, seen[i - 1].ptsMs);
				EXPECT_GE(seen[i].utc, seen[i - 1].utc);
			}
		}
		// A live stream is paced by real time, so the positions must cover about the same span as
		// the arrivals. Dividing by one millisecond gives that span as a plain number.
		EXPECT_NEAR(static_cast<double>(seen.back().ptsMs - seen.front().ptsMs),
		            (seen.back().at - seen.front().at) / std::chrono::milliseconds(1), 300.0);
		EXPECT_LT(attachment.detach(), kPromptStopMs);
	}
}

TEST_F(NetworkSourcesTest, ServerGoingAwayIsAnErrorAndItsReturnBringsFramesBack)
{
	CRtspServerProcess server(serverOptions());
	ASSERT_TRUE(server.start()) << server.lastError();
	CFrameLog frames;
	RealStates states;
	TComPtr<IRealStreamHelper> helper = realStreamHelper(channelConfig(1, "Main", deviceInfo(server.port())));
	ASSERT_TRUE(helper);
	ASSERT_TRUE(helper->attachState(states.proc()));
	CAttachment<IRealStreamHelper> attachment(helper.get(), frames.proc());
	ASSERT_GE(states.waitFor(IRealStreamHelper::stateOnline), 0);

	// States before this index belong to the first connection. Every wait in the loop starts from
	// an index like this, otherwise round two would find the error of round one and go on too
	// early.
	size_t from = states.size();
	for (int round = 0; round < 3; ++round) {
		SCOPED_TRACE("round " + std::to_string(round));
		const Clock::time_point stopped = Clock::now();
		ASSERT_TRUE(server.stop()) << server.lastError();
		const int error = states.waitFor(IRealStreamHelper::stateError, from);
		ASSERT_GE(error, 0);
		// Whether the source sees the connection close or just silence, the error is due within
		// the stall time and one second more: 3 s.
		EXPECT_LE(elapsedMs(stopped), static_cast<int64_t>(kStallTimeoutMs) + 1000);

		// The helper keeps the address and port it was configured with, so the restarted server
		// has to be found at the same place.
		ASSERT_TRUE(server.start()) << server.lastError();
		const Clock::time_point started = Clock::now();
		const size_t framesBefore = frames.validCount();
		// Searches from the error on, so the online state from before the stop does not count.
		const int online = states.waitFor(IRealStreamHelper::stateOnline, static_cast<size_t>(error));
		ASSERT_GE(online, 0);
		EXPECT_LE(elapsedMs(started), kBackOnlineMs);
		EXPECT_TRUE(frames.waitForValid(framesBefore + 10));
		from = states.size();
	}
	EXPECT_LT(attachment.detach(), kPromptStopMs);
}

TEST_F(NetworkSourcesTest, FrozenServerIsAStallAfterTheStallTime)
{
	CRtspServerProcess server(serverOptions());
	ASSERT_TRUE(server.start()) << server.lastError();
	CFrameLog frames;
	RealStates states;
	TComPtr<IRealStreamHelper> helper = realStreamHelper(urlConfig(server.liveUrl(2), "TCP"));
	ASSERT_TRUE(helper);
	ASSERT_TRUE(helper->attachState(states.proc()));
	CAttachment<IRealStreamHelper> attachment(helper.get(), frames.proc());
	ASSERT_TRUE(frames.waitForValid(5));

	CFrozenServer frozen(server);
	ASSERT_TRUE(frozen.frozen());
	// Taken after the freeze, while the last frame may have come slightly earlier. The error may
	// therefore show a little before the full 2 s: from 1.8 s to 3.5 s is accepted.
	const Clock::time_point since = Clock::now();
	ASSERT_GE(states.waitFor(IRealStreamHelper::stateError), 0);
	// Frames already on their way still arrive for a moment.
	EXPECT_GE(elapsedMs(since), static_cast<int64_t>(kStallTimeoutMs) - 200);
	EXPECT_LE(elapsedMs(since), static_cast<int64_t>(kStallTimeoutMs) + 1500);

	// Marks the states up to the error, so that the wait after the thaw needs a new online report,
	// that is, a real reconnection.
	const size_t errors = states.size();
	frozen.thaw();
	EXPECT_GE(states.waitFor(IRealStreamHelper::stateOnline, errors), 0);
}

TEST_F(NetworkSourcesTest, CredentialsWithReservedCharactersReachTheServerAndNeverTheLog)
{
	// Declared before the server and the helpers, so that it also hears what they log while they
	// start and while they are destroyed.
	Infra::CLogCaptureForTesting capture;
	// FFmpeg shows its requests, headers and all, at trace level.
	CTraceLog traceLog;
	CRtspServerProcess server(serverOptions(true));
	ASSERT_TRUE(server.start()) << server.lastError();
	{
		CFrameLog frames;
		RealStates states;
		TComPtr<IRealStreamHelper> helper =
		    realStreamHelper(channelConfig(0, "Main", deviceInfo(server.port(), kUser, kPassword)));
		ASSERT_TRUE(helper);
		ASSERT_TRUE(helper->attachState(states.proc()));
		CAttachment<IRealStreamHelper> attachment(helper.get(), frames.proc());
		// An expectation and not an assertion, so that after a failure the later blocks and the
		// checks of the log still run.
		EXPECT_GE(states.waitFor(IRealStreamHelper::stateOnline), 0);
		EXPECT_TRUE(frames.waitForValid(5));
	}
	{
		CFrameLog frames;
		RealStates states;
		TComPtr<IRealStreamHelper> helper =
		    realStreamHelper(channelConfig(0, "Main", deviceInfo(server.port(), kUser, kWrongPassword)));
		ASSERT_TRUE(helper);
		ASSERT_TRUE(helper->attachState(states.proc()));
		CAttachment<IRealStreamHelper> attachment(helper.get(), frames.proc());
		EXPECT_GE(states.waitFor(IRealStreamHelper::stateError), 0);
		EXPECT_EQ(frames.validCount(), 0u);
		EXPECT_LT(attachment.detach(), kPromptStopMs);
	}
	{
		// The same through a URL that carries credentials of its own.
		CFrameLog frames;
		RealStates states;
		TComPtr<IRealStreamHelper> helper = realStreamHelper(
		    urlConfig(server.urlWithCredentials("/live/ch4/main", kUser, kWrongPassword), "TCP"));
		ASSERT_TRUE(helper);
		ASSERT_TRUE(helper->attachState(states.proc()));
		CAttachment<IRealStreamHelper> attachment(helper.get(), frames.proc());
		EXPECT_GE(states.waitFor(IRealStreamHelper::stateError), 0);
	}
	// User name and password are both replaced by the stars, while address, port and path stay
	// readable for whoever looks for a fault.
	const std::string shown = "rtsp://***@127.0.0.1:" + std::to_string(server.port()) + "/live/ch";
	EXPECT_TRUE(capture.contains(shown)) << capture.all();
	expectNoSecretLogged(capture, kPassword);
	expectNoSecretLogged(capture, kWrongPassword);
	// Without this the checks for secrets could pass for the wrong reason: a log without any
	// requests contains no password either.
	EXPECT_TRUE(capture.contains("Authorization: ***")) << "FFmpeg's requests were not seen";
	// In a Basic header the password is in base64, where the searches for the plain and the
	// percent-encoded form would not find it.
	EXPECT_EQ(linesWith(capture, basicCredentials(kUser, kPassword)), "") << "a log line shows basic credentials";
	EXPECT_EQ(linesWith(capture, basicCredentials(kUser, kWrongPassword)), "") << "a log line shows basic credentials";
}

TEST_F(NetworkSourcesTest, NothingListeningIsAnErrorRetriedWithoutHanging)
{
	const uint16_t port = CRtspServerProcess::findFreeLoopbackPort();
	ASSERT_NE(port, 0);
	CFrameLog frames;
	RealStates states;
	TComPtr<IRealStreamHelper> helper = realStreamHelper(channelConfig(0, "Main", deviceInfo(port)));
	ASSERT_TRUE(helper);
	ASSERT_TRUE(helper->attachState(states.proc()));
	CAttachment<IRealStreamHelper> attachment(helper.get(), frames.proc());
	// Every attempt, 2 s apart, fails on its own and says so.
	for (size_t attempts = 1; attempts <= 3; ++attempts)
		ASSERT_TRUE(states.waitForCount(IRealStreamHelper::stateError, attempts, 10000)) << attempts;
	EXPECT_EQ(frames.validCount(), 0u);
	EXPECT_LT(attachment.detach(), kPromptStopMs);
}

TEST_F(NetworkSourcesTest, StopReturnsPromptlyWhileTheConnectionBlocks)
{
	CSilentListener listener;
	ASSERT_NE(listener.port(), 0);
	const std::string url = "rtsp://127.0.0.1:" + std::to_string(listener.port()) + "/live/ch0/main";
	CFrameLog frames;
	// Uses the source directly and not the helper, which reconnects by itself and would hide what
	// a single connection does.
	TComPtr<IStreamSource> source = Component::getComponentInstance<IStreamSource, const char*, int>(
	    url.c_str(), 0, ClassID("General.MediaRealStream"), ServerInfo::none);
	ASSERT_TRUE(source);
	ASSERT_TRUE(source->start(frames.proc()));
	// Makes sure the client has connected and is waiting for its first answer, so that the stop
	// below interrupts a wait in progress.
	ASSERT_TRUE(listener.acceptClient(5000));
	const Clock::time_point stopping = Clock::now();
	EXPECT_TRUE(source->stop(frames.proc()));
	EXPECT_LT(elapsedMs(stopping), kPromptStopMs);
	// A stop asked for by the client is no break: not even an invalid frame may come from it.
	EXPECT_EQ(frames.invalidCount() + frames.validCount(), 0u);

	// Left alone, the silent server is a stall: one invalid frame.
	const Clock::time_point started = Clock::now();
	// The same source starts again after a stop, so the stop must leave nothing behind that ends
	// the new session at once.
	ASSERT_TRUE(source->start(frames.proc()));
	ASSERT_TRUE(frames.waitForInvalid(1, 10000));
	EXPECT_GE(elapsedMs(started), static_cast<int64_t>(kStallTimeoutMs) - 100);
	int error = 0;
	EXPECT_TRUE(source->getError(error));
	EXPECT_NE(error, 0);
	source->stop(frames.proc());
}

TEST_F(NetworkSourcesTest, AServerThatNeverAnswersIsAConnectTimeoutNotAStall)
{
	// A slow camera may answer after the stall time: connecting has a time
	// of its own, and running out of it is a timeout.
	CSilentListener listener;
	ASSERT_NE(listener.port(), 0);
	const std::string url = "rtsp://127.0.0.1:" + std::to_string(listener.port()) + "/live/ch0/main";
	CFrameLog frames;
	TComPtr<IStreamSource> source = Component::getComponentInstance<IStreamSource, const char*, int>(
	    url.c_str(), 0, ClassID("General.MediaRealStream"), ServerInfo::none);
	ASSERT_TRUE(source);
	const Clock::time_point started = Clock::now();
	ASSERT_TRUE(source->start(frames.proc()));
	ASSERT_TRUE(frames.waitForInvalid(1, 10000));
	// At least 2.9 s, well past the stall time of 2 s, which proves that the stall time was not
	// applied to connecting.
	EXPECT_GE(elapsedMs(started), static_cast<int64_t>(kConnectTimeoutMs) - 100);
	int error = 0;
	EXPECT_TRUE(source->getError(error));
	EXPECT_EQ(error, AVERROR(ETIMEDOUT));
	source->stop(frames.proc());
}

/// Releases the last reference to its source from inside the frame
/// procedure, after stopping it there.
class CSelfReleasingReceiver
{
public:
	explicit CSelfReleasingReceiver(TComPtr<IStreamSource> source) : m_source(source) {}
	FrameProc proc() const { return FrameProc(&CSelfReleasingReceiver::receive, this); }
	bool waitForRelease(int timeoutMs)
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_released; });
	}

private:
	void receive(const CMediaFrame& frame)
	{
		// Held through the stop and the release. The waiting test gets the lock only when this
		// method is done with the members, so it cannot destroy the receiver under it.
		std::lock_guard<std::mutex> lock(m_mutex);
		if (m_released || !frame.valid())
			return;
		// Called on the thread that delivers the frame, so a stop that waited for that thread to
		// finish would wait for itself.
		EXPECT_TRUE(m_source->stop(proc()));
		// Drops the reference held here; the test has given up its own. From then on m_released
		// turns further frames away, so the empty pointer is not used.
		m_source.reset();
		m_released = true;
		m_changed.notify_all();
	}

	std::mutex m_mutex;
	std::condition_variable m_changed;
	TComPtr<IStreamSource> m_source;
	bool m_released = false;
};

TEST_F(NetworkSourcesTest, SourceMayBeStoppedAndReleasedInsideItsProcedure)
{
	CRtspServerProcess server(serverOptions());
	ASSERT_TRUE(server.start()) << server.lastError();
	const std::string url = server.liveUrl(0);
	TComPtr<IStreamSource> source = Component::getComponentInstance<IStreamSource, const char*, int>(
	    url.c_str(), 0, ClassID("General.MediaRealStream"), ServerInfo::none);
	ASSERT_TRUE(source);
	CSelfReleasingReceiver receiver(source);
	ASSERT_TRUE(source->start(receiver.proc()));
	// Leaves the receiver's reference as the last one held by the test. The first frame may come
	// before or after this line; the outcome is the same.
	source.reset();
	EXPECT_TRUE(receiver.waitForRelease(kFrameTimeoutMs));
}

// Holds a file helper together with the logs that listen to it, and detaches both in its
// destructor, also when an assertion ends the test early.
class CFileHelperSession
{
public:
	CFileHelperSession(const std::string& fileName, const Json::Value& device)
		: m_helper(fileStreamHelper(fileName, device))
	{
		if (m_helper) {
			// States are attached before frames, so that a state reported as a result of attaching
			// is not missed.
			m_helper->attachState(m_states.proc());
			m_attached = m_helper->attach(m_frames.proc());
		}
	}
	~CFileHelperSession()
	{
		if (m_helper) {
			m_helper->detach(m_frames.proc(), true);
			m_helper->detachState(m_states.proc(), true);
		}
	}
	CFileHelperSession(const CFileHelperSession&) = delete;
	CFileHelperSession& operator=(const CFileHelperSession&) = delete;

	IFileStreamHelper* operator->() const { return m_helper.get(); }
	bool ready() const { return m_helper && m_attached; }
	CFrameLog& frames() { return m_frames; }
	FileStates& states() { return m_states; }

private:
	// Both logs are declared before the helper and so are destroyed after it.
	CFrameLog m_frames;
	FileStates m_states;
	TComPtr<IFileStreamHelper> m_helper;
	bool m_attached = false;
};

TEST_F(NetworkSourcesTest, RemoteRecordingPausesResumesAndSeeksByTime)
{
	CRtspServerProcess server(serverOptions());
	ASSERT_TRUE(server.start()) << server.lastError();
	CFileHelperSession playback(kLongRecording, deviceInfo(server.port()));
	ASSERT_TRUE(playback.ready());
	ASSERT_TRUE(playback->play());
	ASSERT_TRUE(playback.frames().waitForValid(10));
	const Seen first = playback.frames().valid().front();
	EXPECT_EQ(first.type, 'I');
	EXPECT_EQ(first.ptsMs, 0u);
	const double startUtc = first.utc;

	// Paused: frames already sent may still arrive, then nothing for a while.
	ASSERT_TRUE(playback->pause());
	const Clock::time_point paused = Clock::now();
	const size_t atPause = playback.frames().validCount();
	// Without the pause, 1.5 s would bring about 37 frames. The 10 allow for those already sent,
	// and a false result means the whole time passed without reaching them.
	EXPECT_FALSE(playback.frames().waitForValid(atPause + 10, 1500));
	const std::vector<Seen> beforeResume = playback.frames().valid();
	ASSERT_TRUE(playback->play()) << "play again resumes";
	ASSERT_TRUE(playback.frames().waitForValid(beforeResume.size() + 10));
	const std::vector<Seen> afterResume = playback.frames().valid();
	// Resumed where it stopped, not where the server's clock would be.
	const Seen& resumed = afterResume[beforeResume.size()];
	EXPECT_GE(resumed.ptsMs, beforeResume.back().ptsMs);
	EXPECT_LT(resumed.ptsMs, beforeResume.back().ptsMs + 500);
	EXPECT_GT(std::chrono::duration_cast<std::chrono::milliseconds>(resumed.at - paused).count(), 1400);

	// Seek by calendar time: 6 s into the recording lands on its keyframe.
	const uint64_t target = static_cast<uint64_t>(startUtc) + 6;
	// CTime holds whole seconds here, so the target is cut: a start at 1000.25 gives the target
	// 1006 and an expected position of 5750 ms, not 6000.
	const double expectedMs = (static_cast<double>(target) - startUtc) * 1000.0;
	const size_t atSeek = playback.frames().validCount();
	ASSERT_TRUE(playback->seekByTime(Infra::CTime(target)));
	Infra::CTime time;
	ASSERT_TRUE(playback->getTime(time));
	// The time asked for is reported at once, before a frame from the new position has arrived.
	EXPECT_EQ(time.makeTime(), target);
	ASSERT_TRUE(playback.frames().waitForValid(atSeek + 30));
	const std::vector<Seen> afterSeek = playback.frames().valid();
	size_t landing = atSeek;
	// Passes over frames from before the seek that were still on their way. They sit near the
	// paused position, seconds away from the target. Keyframes are 1 s apart, so the right one is
	// within 1000 ms.
	while (landing < afterSeek.size() &&
	       std::abs(static_cast<double>(afterSeek[landing].ptsMs) - expectedMs) > 1000.0)
		++landing;
	ASSERT_LT(landing, afterSeek.size()) << "no frame near the target";
	EXPECT_EQ(afterSeek[landing].type, 'I');
	for (size_t i = landing; i < afterSeek.size(); ++i) {
		// The time must follow from the start time and the position also after the seek, and must
		// not start again from the moment of arrival.
		EXPECT_NEAR(afterSeek[i].utc, startUtc + static_cast<double>(afterSeek[i].ptsMs) / 1000.0, 0.002);
		EXPECT_NEAR(static_cast<double>(afterSeek[i].ptsMs), expectedMs, 1500.0);
	}
	ASSERT_TRUE(playback->getTime(time));
	EXPECT_GE(time.makeTime(), target - 1);
	EXPECT_LE(time.makeTime(), target + 2);
	IFileStreamHelper::State state;
	ASSERT_TRUE(playback->getState(state));
	EXPECT_EQ(state, IFileStreamHelper::stateIdle);
}

TEST_F(NetworkSourcesTest, RemoteRecordingPlaysToItsEndQuietlyAndPacesBySpeed)
{
	CRtspServerProcess server(serverOptions());
	ASSERT_TRUE(server.start()) << server.lastError();
	CFileHelperSession playback(kRecording, deviceInfo(server.port()));
	ASSERT_TRUE(playback.ready());
	ASSERT_TRUE(playback->setSpeed(0.5f));
	float speed = 0;
	ASSERT_TRUE(playback->getSpeed(speed));
	EXPECT_EQ(speed, 0.5f);
	EXPECT_FALSE(playback->setSpeed(-1.0f));
	EXPECT_FALSE(playback->seek(1, Infra::CFile::begin)) << "a remote file does not seek by offset";
	ASSERT_TRUE(playback->play());
	// 26 frames, because 25 intervals of 40 ms are needed to span one second of the recording.
	ASSERT_TRUE(playback.frames().waitForValid(26));
	const std::vector<Seen> slow = playback.frames().valid();
	// 25 frames are one second of the recording: two at half speed.
	const int64_t spanMs = std::chrono::duration_cast<std::chrono::milliseconds>(slow[25].at - slow[0].at).count();
	EXPECT_GE(spanMs, 1800);
	EXPECT_LE(spanMs, 2600);

	// Changes the speed in the middle of playing. The comparison below goes by index through the
	// whole recording, so a frame lost or repeated at the change would shift all that follow.
	ASSERT_TRUE(playback->setSpeed(1.0f));
	ASSERT_TRUE(playback.frames().waitForValid(s_referenceMd5.size()));
	const std::vector<Seen> all = playback.frames().valid();
	for (size_t i = 0; i < s_referenceMd5.size(); ++i) {
		EXPECT_EQ(all[i].md5, s_referenceMd5[i]) << "frame " << i;
	}
	// The end of a recording is no break.
	IFileStreamHelper::State state;
	ASSERT_TRUE(playback->getState(state));
	EXPECT_EQ(state, IFileStreamHelper::stateIdle);
	EXPECT_EQ(playback.frames().invalidCount(), 0u);
}

TEST_F(NetworkSourcesTest, MissingRemoteRecordingIsAnError)
{
	Infra::CLogCaptureForTesting capture;
	CRtspServerProcess server(serverOptions());
	ASSERT_TRUE(server.start()) << server.lastError();
	// The slash in the name must be encoded as %2F, which makes the name a single path segment
	// that cannot lead to another directory. The credentials are there for the check of the log;
	// this server asks for none.
	CFileHelperSession playback("../" + std::string(kRecording), deviceInfo(server.port(), "u", kWrongPassword));
	ASSERT_TRUE(playback.ready());
	ASSERT_TRUE(playback->play());
	EXPECT_GE(playback.states().waitFor(IFileStreamHelper::stateError), 0);
	EXPECT_EQ(playback.frames().validCount(), 0u);
	EXPECT_TRUE(capture.contains("/playback/..%2Fclip.mp4")) << capture.all();
	expectNoSecretLogged(capture, kWrongPassword);
}

TEST_F(NetworkSourcesTest, FfmpegOpensNoLocalFileWhateverTheUrl)
{
	for (const char* url : {"file:///etc/hostname", "/etc/hostname", "concat:/etc/hostname|/etc/hostname",
	                        "subfile,,start,0,end,10,,:/etc/hostname", "http://127.0.0.1:1/x"}) {
		SCOPED_TRACE(url);
		CRtspSession::Options options;
		options.url = url;
		CRtspSession session(options, [] { return false; });
		// An absolute time in milliseconds. It bounds open() to 5 s, so a URL that waits for
		// something fails the test and does not hang it.
		session.setDeadline(Infra::CTime::getCurrentMilliSecond() + 5000);
		EXPECT_NE(session.open(), 0);
	}
}

// One record of a device as a client may pass it. Address is a plain pointer so that a case can
// hold null.
struct RecordCase
{
	const char* name;
	const char* address;
	uint32_t port; // 1: the free port
	std::string userName;
	std::string password;
	bool made; // a source is expected
};

TEST_F(NetworkSourcesTest, ServerRecordsOfAnyContentNeverCrashHangOrLeakTheirSecret)
{
	const std::string secret = "T0p-S3cret";
	const uint16_t freePort = CRtspServerProcess::findFreeLoopbackPort();
	ASSERT_NE(freePort, 0);
	// Must outlive the table, which keeps a pointer into it.
	const std::string longAddress(1000, 'a');
	const std::vector<RecordCase> cases = {
		{"plain", "127.0.0.1", 1, "admin", secret, true},
		{"reserved characters", "127.0.0.1", 1, "us:er@x/", "p@ss/w:rd?#" + secret, true},
		{"control characters", "127.0.0.1", 1, "u\r\nX: y", secret + "\r\n\t\x01", true},
		{"no user", "127.0.0.1", 1, "", secret, true},
		{"ipv6", "::1", 1, "admin", secret, true},
		{"long password", "127.0.0.1", 1, "u", secret + std::string(200, 'x'), false},
		{"null address", nullptr, 1, "u", secret, false},
		{"empty address", "", 1, "u", secret, false},
		{"address with a path", "127.0.0.1/evil", 1, "u", secret, false},
		{"address with a header", "127.0.0.1\r\nX: y", 1, "u", secret, false},
		{"long address", longAddress.c_str(), 1, "u", secret, false},
		{"port too large", "127.0.0.1", 70000, "u", secret, false},
	};
	Infra::CLogCaptureForTesting capture;
	for (const RecordCase& item : cases) {
		SCOPED_TRACE(item.name);
		ServerInfo record = {};
		record.address = item.address;
		record.port = item.port == 1 ? freePort : item.port;
		record.userName = item.userName.c_str();
		record.password = item.password.c_str();
		// Both kinds of source are made from the same record, because each must accept or refuse
		// it alike.
		TComPtr<IStreamSource> live = Component::getComponentInstance<IStreamSource, int, Stream::StreamType,
		                                                              std::string>(
		    0, Stream::streamTypeMain, "Mirox", ClassID("Rtsp.MediaRealStream"), record);
		TComPtr<IStreamSource> recording = Component::createComponentObject<IStreamSource, std::string, std::string>(
		    std::string("a\r\nb/../") + kRecording, "Mirox", ClassID("Rtsp.MediaFileStream"), record);
		EXPECT_EQ(static_cast<bool>(live), item.made);
		EXPECT_EQ(static_cast<bool>(recording), item.made);
		for (IStreamSource* source : {live.get(), recording.get()}) {
			if (!source)
				continue;
			CFrameLog frames;
			ASSERT_TRUE(source->start(frames.proc()));
			// Nothing listens on the port, so a source that was made has to report the break
			// itself, within 10 s and whatever the credentials contain.
			ASSERT_TRUE(frames.waitForInvalid(1, 10000));
			const Clock::time_point stopping = Clock::now();
			source->stop(frames.proc());
			EXPECT_LT(elapsedMs(stopping), kPromptStopMs);
		}
	}
	expectNoSecretLogged(capture, secret);
}

TEST_F(NetworkSourcesTest, UrlsAndParametersOfAnyContentNeverCrashHangOrLeakTheirSecret)
{
	const std::string secret = "T0p-S3cret";
	const uint16_t freePort = CRtspServerProcess::findFreeLoopbackPort();
	ASSERT_NE(freePort, 0);
	const std::string reachable = "rtsp://admin:" + secret + "@127.0.0.1:" + std::to_string(freePort) + "/x";
	// The second value tells whether a source is made. A refused URL is turned down at creation,
	// before start() could open anything.
	const std::vector<std::pair<std::string, bool>> cases = {
		{reachable, true},
		{"udp://127.0.0.1:" + std::to_string(freePort) + "?password=" + secret, true},
		{"", false},
		{"file:///etc/passwd?" + secret, false},
		{"rtsp://127.0.0.1:1/x\r\nAuthorization: " + secret, false},
		{"rtsp://u:" + secret + "@127.0.0.1/" + std::string(5000, 'a'), false},
		{"http://u:" + secret + "@127.0.0.1/", false},
		{std::string("rtsp://u:") + secret + "@127.0.0.1/\x01", false},
	};
	Infra::CLogCaptureForTesting capture;
	for (const auto& item : cases) {
		// Shortened, as one of the URLs is over 5000 characters long.
		SCOPED_TRACE(item.first.substr(0, 40));
		TComPtr<IStreamSource> source = Component::getComponentInstance<IStreamSource, const char*, int>(
		    item.first.c_str(), 7, ClassID("General.MediaRealStream"), ServerInfo::none);
		EXPECT_EQ(static_cast<bool>(source), item.second);
		if (!source)
			continue;
		Json::Value encrypt(Json::objectValue);
		encrypt["KeyPsk"] = secret;
		Json::Value parameters(Json::objectValue);
		parameters["EncryptParameters"] = encrypt;
		parameters["MainUrl"] = item.first;
		parameters["protocol"] = 1;
		// Passed twice on purpose. The count at the end expects two messages for the two URLs that
		// make a source, so each source reports the unsupported parameter once, not at every call.
		EXPECT_TRUE(source->config(parameters));
		EXPECT_TRUE(source->config(parameters));
		// Anything but a JSON object is refused as a whole, while an object with values of the
		// wrong type, as below, is accepted.
		for (const Json::Value& junk :
		     {Json::Value(Json::arrayValue), Json::Value("text"), Json::Value(12)})
			EXPECT_FALSE(source->config(junk));
		Json::Value wrongTypes(Json::objectValue);
		wrongTypes["MainUrl"] = 5;
		wrongTypes["protocol"] = "tcp";
		EXPECT_TRUE(source->config(wrongTypes));
		wrongTypes["MainUrl"] = "file:///etc/passwd";
		wrongTypes["protocol"] = 99;
		EXPECT_TRUE(source->config(wrongTypes));
		// A live stream can neither pause nor seek, and says so through the result.
		EXPECT_FALSE(source->pause());
		EXPECT_FALSE(source->seekByTime(Infra::CTime(100)));

		CFrameLog frames;
		ASSERT_TRUE(source->start(frames.proc()));
		// Refused although the source is already running, and the receiver started above stays in
		// place for the stop below.
		EXPECT_FALSE(source->start(FrameProc())) << "an empty procedure";
		const Clock::time_point stopping = Clock::now();
		source->stop(frames.proc());
		EXPECT_LT(elapsedMs(stopping), kPromptStopMs);
	}
	EXPECT_EQ(capture.count("EncryptParameters: stream decryption is not supported"), 2u);
	expectNoSecretLogged(capture, secret);
}

TEST_F(NetworkSourcesTest, NullUrlAndImpossibleChannelsMakeNoSource)
{
	// A usable address, so that each refusal comes from the one argument that is wrong in its
	// call.
	ServerInfo record = {};
	record.address = "127.0.0.1";
	// The inner parentheses keep the commas of the template arguments from being read as
	// separators of macro arguments.
	EXPECT_FALSE((Component::getComponentInstance<IStreamSource, const char*, int>(
	    nullptr, 0, ClassID("General.MediaRealStream"), record)));
	EXPECT_FALSE((Component::getComponentInstance<IStreamSource, int, Stream::StreamType, std::string>(
	    -1, Stream::streamTypeMain, "Mirox", ClassID("Rtsp.MediaRealStream"), record)));
	EXPECT_FALSE((Component::getComponentInstance<IStreamSource, int, Stream::StreamType, std::string>(
	    0, static_cast<Stream::StreamType>(9), "Mirox", ClassID("Rtsp.MediaRealStream"), record)));
	EXPECT_FALSE((Component::createComponentObject<IStreamSource, std::string, std::string>(
	    "", "Mirox", ClassID("Rtsp.MediaFileStream"), record)));
	// The talkback stream goes to "Rtp.MediaRealStream" without a record.
	EXPECT_FALSE((Component::getComponentInstance<IStreamSource, int, Stream::StreamType, std::string>(
	    0, Stream::streamTypeTalkback, "Mirox", ClassID("Rtsp.MediaRealStream"), ServerInfo::none)));
}

} // namespace
} // namespace Sources
} // namespace Mirox
