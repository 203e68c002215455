#ifndef MIROX_TESTING_RTSP_SERVER_PROCESS_H
#define MIROX_TESTING_RTSP_SERVER_PROCESS_H

#include <cstdint>
#include <string>

#include "Support/ChildProcess.h"

namespace Mirox {
namespace Testing {

/// Runs rtsp-test-server (Tests/Support/RtspServer) as a child of the test
/// on 127.0.0.1, for tests of RTSP clients:
///   CRtspServerProcess server({recordingsDirectory});
///   ASSERT_TRUE(server.start()) << server.lastError();
///   ... open server.liveUrl(1, "main") or server.playbackUrl("clip.mkv") ...
///   ASSERT_TRUE(server.stop());   // the "server went away" case
///   ASSERT_TRUE(server.start());  // back on the same port
///
/// The first start chooses a port outside the system's ephemeral range (and
/// another one when a process listens there already), so that no outgoing
/// connection can take it while the server is stopped; every later start
/// uses the same port again. The server ends by itself when the test process
/// dies (it watches its standard input), so no server outlives a test.
///
/// Threads: not thread-safe; one thread drives an instance. Only its own
/// child is ever signalled.
class CRtspServerProcess
{
public:
	static constexpr int kDefaultReadyTimeoutMs = 30000;
	static constexpr int kDefaultStopTimeoutMs = 15000;
	static constexpr const char* kAddress = "127.0.0.1";

	struct Options
	{
		/// Served at /playback/{name}; empty: nothing is.
		std::string recordingsDirectory;
		/// Basic authentication when not empty. The password reaches the server
		/// through its environment, never its command line.
		std::string user;
		std::string password;
		/// A camera quirk of the live paths (rtsp-test-server --quirk); empty: none.
		std::string quirk;
		/// 0: the first start picks a free port.
		uint16_t port = 0;
	};

	CRtspServerProcess() = default;
	explicit CRtspServerProcess(Options options);
	/// Stops the server if it runs.
	~CRtspServerProcess();
	CRtspServerProcess(const CRtspServerProcess&) = delete;
	CRtspServerProcess& operator=(const CRtspServerProcess&) = delete;

	/// The server program built with the tests; empty when it was not built
	/// (GStreamer's RTSP server library missing), in which case tests skip.
	static std::string serverPath();
	static bool available();
	/// A loopback port where nothing listened a moment ago (bound to port 0
	/// and released), for "nothing listens there" cases. Another process may
	/// take it later; 0 on failure.
	static uint16_t findFreeLoopbackPort();

	/// Starts the server and waits up to `readyTimeoutMs` for its "ready PORT"
	/// line. False (see lastError) when it runs already, cannot be started,
	/// ends before it is ready, or is not ready in time (then it is killed).
	bool start(int readyTimeoutMs = kDefaultReadyTimeoutMs);

	/// SIGTERM, then waits up to `timeoutMs` for the server to end. True when
	/// it ended by itself with exit code 0; false when it had to be killed,
	/// ended otherwise, or was not running (see lastError).
	bool stop(int timeoutMs = kDefaultStopTimeoutMs);

	/// SIGKILL, as a crash or a power cut ends a camera's server, and waits
	/// up to `timeoutMs` for the end. True when the kill ended it.
	bool kill(int timeoutMs = kDefaultStopTimeoutMs);

	/// True while the server process lives.
	bool isRunning();
	/// The server's port; 0 before the first successful start.
	uint16_t port() const { return m_options.port; }
	/// The server's process id while it runs, else -1.
	pid_t pid();
	/// Why the last start or stop failed.
	const std::string& lastError() const { return m_lastError; }

	/// "rtsp://127.0.0.1:PORT" + path.
	std::string url(const std::string& path) const;
	/// The same with user and password percent-encoded into the URL.
	std::string urlWithCredentials(const std::string& path, const std::string& user,
		const std::string& password) const;
	/// The live test pattern of a channel: /live/ch{channel}/{stream}.
	std::string liveUrl(int channel, const std::string& stream = "main") const;
	/// A recording of the recordings directory, its name percent-encoded.
	std::string playbackUrl(const std::string& fileName) const;

	/// Percent-encodes everything but unreserved characters (RFC 3986).
	static std::string percentEncode(const std::string& text);

private:
	/// One start on `chosenPort` (0: any free port).
	bool startOn(uint16_t chosenPort, int readyTimeoutMs);

	Options m_options;
	CChildProcess m_child;
	std::string m_lastError;
};

} // namespace Testing
} // namespace Mirox

#endif
