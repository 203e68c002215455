/*
 * Runs the test server as a child process and builds the URLs that reach it. start picks a port
 * and hands it to startOn, which launches the child, waits for its ready line and stores the
 * reported port in m_options.port. That field is both the configured and the learned port, so
 * later starts and the URL builders read it, and URLs make sense only once it is set. stop and
 * kill end the child, and a failure of either or of start leaves its reason in m_lastError.
 */
#include "Support/RtspServerProcess.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <random>
#include <string>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Mirox {
namespace Testing {

namespace {

constexpr const char* kPasswordVariable = "RTSP_TEST_SERVER_PASSWORD";
constexpr const char* kReadyWord = "ready ";
// rtsp-test-server's exit code when it cannot listen (the port is taken).
constexpr int kCannotListenExitCode = 1;
// Ports below this may be fixed ports of services on the machine.
constexpr unsigned kLowestChosenPort = 10000;
// Tries of a chosen port that someone else listens on already.
constexpr int kPortAttempts = 20;

// Accepts the ready word followed by digits alone: "ready 8554" gives 8554, while "ready 0",
// "ready 70000" and "ready 85x" are refused and leave `port` untouched.
bool parseReadyLine(const std::string& line, uint16_t& port)
{
	if (line.compare(0, std::char_traits<char>::length(kReadyWord), kReadyWord) != 0)
		return false;
	const std::string digits = line.substr(std::char_traits<char>::length(kReadyWord));
	// Checked before std::stoul, which would accept a sign or leading blanks and throw on an empty
	// or overlong number.
	if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
		return false;
	const unsigned long value = std::stoul(digits);
	if (value == 0 || value > 65535)
		return false;
	port = static_cast<uint16_t>(value);
	return true;
}

/// The system's range of ephemeral ports (those it gives outgoing
/// connections and binds to port 0); Linux's default when unreadable.
void ephemeralPortRange(unsigned& low, unsigned& high)
{
	low = 32768;
	high = 60999;
	std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
	unsigned first = 0;
	unsigned last = 0;
	if (range >> first >> last && first <= last && last <= 65535) {
		low = first;
		high = last;
	}
}

/// A port from kLowestChosenPort to 65535 outside the ephemeral range,
/// picked at random (other test processes choose too); 0 when there is
/// hardly any such port.
uint16_t choosePortOutsideEphemeralRange()
{
	unsigned low = 0;
	unsigned high = 0;
	ephemeralPortRange(low, high);
	// Numbers of usable ports on either side of the range. With 32768 to 60999 they are 22768 and
	// 4536, so pick runs from 0 to 27303: 22767 maps to port 32767, 22768 skips the range to
	// 61000, and 27303 maps to 65535.
	const unsigned below = low > kLowestChosenPort ? low - kLowestChosenPort : 0;
	const unsigned above = high < 65535 ? 65535 - high : 0;
	// This also keeps the upper bound of the distribution below from wrapping round when both
	// counts are 0.
	if (below + above < 1000)
		return 0;
	// One generator for the whole process, so that repeated tries continue a sequence. The process
	// id and the clock keep parallel test processes apart even where random_device is
	// deterministic.
	static std::mt19937 random(static_cast<unsigned>(std::random_device()()) ^
	                           static_cast<unsigned>(::getpid()) ^
	                           static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
	const unsigned pick = std::uniform_int_distribution<unsigned>(0, below + above - 1)(random);
	return static_cast<uint16_t>(pick < below ? kLowestChosenPort + pick : high + 1 + (pick - below));
}

} // namespace

CRtspServerProcess::CRtspServerProcess(Options options) : m_options(std::move(options))
{
}

CRtspServerProcess::~CRtspServerProcess()
{
	if (m_child.isRunning())
		stop();
}

std::string CRtspServerProcess::serverPath()
{
#ifdef MIROX_RTSP_TEST_SERVER_PATH
	return MIROX_RTSP_TEST_SERVER_PATH;
#else
	return "";
#endif
}

bool CRtspServerProcess::available()
{
	const std::string path = serverPath();
	return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

uint16_t CRtspServerProcess::findFreeLoopbackPort()
{
	const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return 0;
	sockaddr_in address {};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	address.sin_port = 0;
	socklen_t length = sizeof address;
	uint16_t port = 0;
	// Binding to port 0 lets the kernel choose, and getsockname reads its choice back into
	// `address` in network byte order. If either call fails, `port` stays 0.
	if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
	    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
		port = ntohs(address.sin_port);
	::close(fd);
	return port;
}

bool CRtspServerProcess::start(int readyTimeoutMs)
{
	m_lastError.clear();
	if (m_child.isRunning()) {
		m_lastError = "the server runs already";
		return false;
	}
	if (!available()) {
		m_lastError = "rtsp-test-server was not built";
		return false;
	}
	// A port that was configured, or stored by an earlier successful start, gets one try and no
	// substitute, because URLs handed out before name it.
	if (m_options.port != 0)
		return startOn(m_options.port, readyTimeoutMs);
	// The first start: a port outside the ephemeral range, where no
	// outgoing connection can take it before a later start binds it again.
	// Another test process may listen on the one chosen: then another.
	for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
		const uint16_t port = choosePortOutsideEphemeralRange();
		if (port == 0)
			break;
		if (startOn(port, readyTimeoutMs))
			return true;
		// Only the exit code for a taken port justifies another port. After a timeout, a signal or
		// any other exit code the error of this try stands.
		if (!m_child.exitedNormally() || m_child.exitCode() != kCannotListenExitCode)
			return false;
	}
	// Reached when too few ports lie outside the ephemeral range or every try met a taken one. The
	// server then reports the port it got in its ready line.
	return startOn(0, readyTimeoutMs);
}

bool CRtspServerProcess::startOn(uint16_t chosenPort, int readyTimeoutMs)
{
	std::vector<std::string> argv = {serverPath(), "--port", std::to_string(chosenPort), "--exit-on-stdin-eof"};
	if (!m_options.quirk.empty()) {
		argv.push_back("--quirk");
		argv.push_back(m_options.quirk);
	}
	if (!m_options.recordingsDirectory.empty()) {
		argv.push_back("--recordings");
		argv.push_back(m_options.recordingsDirectory);
	}
	CChildProcess::Options childOptions;
	childOptions.captureStdout = true;
	// The pipe belongs to --exit-on-stdin-eof: the server reads end of file from it once the test
	// process is gone.
	childOptions.stdinPipe = true;
	if (!m_options.user.empty()) {
		argv.push_back("--user");
		argv.push_back(m_options.user);
		childOptions.environment.push_back(std::string(kPasswordVariable) + "=" + m_options.password);
	}
	std::string error;
	if (!m_child.start(argv, childOptions, error)) {
		m_lastError = error;
		return false;
	}
	std::string line;
	uint16_t port = 0;
	// A failed read means that the output ended or that the time ran out. In the first case the
	// child is waited for before the SIGKILL, so that its own exit code survives for the message
	// and for start, which recognises a taken port by it.
	if (!m_child.readLine(line, readyTimeoutMs) || !parseReadyLine(line, port)) {
		// Its output ends a moment before it can be reaped.
		const bool ended = m_child.standardOutputEnded() ? m_child.wait(kDefaultStopTimeoutMs) : !m_child.isRunning();
		m_child.terminate(SIGKILL, kDefaultStopTimeoutMs);
		m_lastError = ended ? "the server ended before it was ready (" + m_child.describeStatus() + ")"
		                    : line.empty() ? "the server was not ready in time" : "unexpected line: " + line;
		return false;
	}
	if (chosenPort != 0 && port != chosenPort) {
		m_child.terminate(SIGKILL, kDefaultStopTimeoutMs);
		m_lastError = "the server listens on " + std::to_string(port) + ", not " + std::to_string(chosenPort);
		return false;
	}
	// Stored only after success, so a failed first start leaves 0 and the next one chooses afresh.
	m_options.port = port;
	return true;
}

bool CRtspServerProcess::stop(int timeoutMs)
{
	m_lastError.clear();
	if (!m_child.isRunning()) {
		m_lastError = "the server is not running (" + m_child.describeStatus() + ")";
		return false;
	}
	const bool inTime = m_child.terminate(SIGTERM, timeoutMs);
	if (!inTime) {
		m_lastError = "the server did not end within " + std::to_string(timeoutMs) + " ms and was killed";
		return false;
	}
	// Ending in time is not enough: a crash during shutdown or a nonzero exit code also counts as
	// a failure.
	if (!m_child.exitedNormally() || m_child.exitCode() != 0) {
		m_lastError = "the server ended with " + m_child.describeStatus();
		return false;
	}
	return true;
}

bool CRtspServerProcess::kill(int timeoutMs)
{
	m_lastError.clear();
	if (!m_child.isRunning()) {
		m_lastError = "the server is not running (" + m_child.describeStatus() + ")";
		return false;
	}
	// The signal is compared too, since a server that ended by itself just before the kill was not
	// ended by it.
	if (!m_child.terminate(SIGKILL, timeoutMs) || m_child.terminationSignal() != SIGKILL) {
		m_lastError = "the server did not end by the kill: " + m_child.describeStatus();
		return false;
	}
	return true;
}

bool CRtspServerProcess::isRunning()
{
	return m_child.isRunning();
}

pid_t CRtspServerProcess::pid()
{
	return m_child.isRunning() ? m_child.pid() : -1;
}

std::string CRtspServerProcess::percentEncode(const std::string& text)
{
	static const char kHex[] = "0123456789ABCDEF";
	std::string encoded;
	// The byte must be unsigned: as a negative char, 0xC3 would make the shift below index outside
	// kHex. Here it becomes %C3, and a space becomes %20.
	for (unsigned char c : text) {
		const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
		                        c == '-' || c == '.' || c == '_' || c == '~';
		if (unreserved) {
			encoded += static_cast<char>(c);
		} else {
			encoded += '%';
			encoded += kHex[c >> 4];
			encoded += kHex[c & 0x0F];
		}
	}
	return encoded;
}

std::string CRtspServerProcess::url(const std::string& path) const
{
	return std::string("rtsp://") + kAddress + ":" + std::to_string(m_options.port) + path;
}

std::string CRtspServerProcess::urlWithCredentials(const std::string& path, const std::string& user,
	const std::string& password) const
{
	// Encoding keeps a ':' or '@' in the credentials from being read as a separator: the password
	// "p@ss" is written p%40ss.
	return "rtsp://" + percentEncode(user) + ":" + percentEncode(password) + "@" + kAddress + ":" +
	       std::to_string(m_options.port) + path;
}

std::string CRtspServerProcess::liveUrl(int channel, const std::string& stream) const
{
	return url("/live/ch" + std::to_string(channel) + "/" + stream);
}

std::string CRtspServerProcess::playbackUrl(const std::string& fileName) const
{
	// A '/' in the name becomes %2F, so the name stays a single path segment.
	return url("/playback/" + percentEncode(fileName));
}

} // namespace Testing
} // namespace Mirox
