// Bytes of an RTSP server into the RTSP session. A loopback listener of this
// process plays the server: FFmpeg's RTSP client (RTP interleaved over TCP)
// connects to it, and each request it sends is answered with the next part
// of the input (parts end at a line "%%"); after the last part the
// connection closes. The session opens, reads, pauses, plays and seeks as the
// network source does, under a short deadline. Beyond "no crash" and "no
// hang": the password of the session's URL never shows in a log line (at
// trace level, so that FFmpeg's own lines with the requests it sends count),
// neither as it is nor as basic credentials, unless the input holds it; every
// frame handed out is a valid frame of the kind the session says.
//
// The server never sends a redirect or a source address: "location",
// "source" and "destination" in the input lose their last letter, so that no
// input makes the client connect anywhere but to this process.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "FuzzSupport.h"
#include "Infra/Log.h"
#include "Infra/Time.h"
#include "MediaSources.h"
#include "RtspSession.h"

using namespace Mirox;

namespace {

const char* const kPassword = "Zk8pW2-Peer_Qx";
// base64 of "admin:Zk8pW2-Peer_Qx", as basic credentials carry it.
const char* const kBasicCredentials = "YWRtaW46Wms4cFcyLVBlZXJfUXg=";
const char* const kSeparator = "\n%%\n";

// Time the whole session gets, and the time the server waits for the next
// request before it closes: short after a part with media (interleaved '$'
// data), which the client reads until it runs dry and then waits for more,
// long after a plain answer, which a client answers with its next request
// at once (a slow, loaded machine must not cut a session short).
const uint64_t kSessionMs = 1500;
const int kIdleAfterMediaMs = 15;
const int kIdleMs = 250;
const size_t kMaxRequestBytes = 65536;
const int kMaxReads = 64;

int g_listener = -1;
uint16_t g_port = 0;
std::string g_url;

void discardLine(Infra::LogLevel, const char*, size_t, void*) {}

std::string lower(std::string text)
{
	for (char& c : text)
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	return text;
}

/// The input's parts, with the words that could send the client elsewhere
/// changed.
std::vector<std::string> partsOf(const std::string& input)
{
	std::string text = input;
	const std::string lowered = lower(text);
	for (const char* word : {"location", "source", "destination"}) {
		const size_t length = std::strlen(word);
		for (size_t at = lowered.find(word); at != std::string::npos; at = lowered.find(word, at + 1))
			text[at + length - 1] = 'x';
	}
	std::vector<std::string> parts;
	size_t start = 0;
	for (size_t end = text.find(kSeparator); end != std::string::npos; end = text.find(kSeparator, start)) {
		parts.push_back(text.substr(start, end - start));
		start = end + std::strlen(kSeparator);
	}
	parts.push_back(text.substr(start));
	return parts;
}

bool waitReadable(int fd, int timeoutMs)
{
	pollfd entry = {fd, POLLIN, 0};
	return ::poll(&entry, 1, timeoutMs) == 1;
}

/// The connection's side of the server: what the client sent and not yet
/// taken.
class CPeer
{
public:
	explicit CPeer(int fd) : m_fd(fd) {}

	/// Reads up to the end of one request (its header and the body its
	/// Content-Length gives), skipping interleaved RTCP of the client. False
	/// when the client closed, went quiet for `idleMs` (it waits for more of
	/// an answer, or for media) or sent too much.
	bool readRequest(int idleMs)
	{
		for (;;) {
			while (!m_buffer.empty() && m_buffer[0] == '$') {
				if (m_buffer.size() < 4)
					break;
				const size_t length = 4 + (static_cast<unsigned char>(m_buffer[2]) << 8 |
				                           static_cast<unsigned char>(m_buffer[3]));
				if (m_buffer.size() < length)
					break;
				m_buffer.erase(0, length);
			}
			const size_t end = m_buffer.find("\r\n\r\n");
			if (end != std::string::npos && m_buffer[0] != '$') {
				const size_t total = end + 4 + bodyLength(m_buffer.substr(0, end));
				if (m_buffer.size() >= total) {
					m_buffer.erase(0, total);
					return true;
				}
			}
			if (m_buffer.size() > kMaxRequestBytes || !waitReadable(m_fd, idleMs))
				return false;
			char chunk[4096];
			const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
			if (got <= 0)
				return false;
			m_buffer.append(chunk, static_cast<size_t>(got));
		}
	}

	void send(const std::string& bytes)
	{
		size_t sent = 0;
		while (sent < bytes.size()) {
			const ssize_t done = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
			if (done <= 0)
				return;
			sent += static_cast<size_t>(done);
		}
	}

private:
	static size_t bodyLength(const std::string& header)
	{
		const size_t at = lower(header).find("\ncontent-length:");
		if (at == std::string::npos)
			return 0;
		const long length = std::strtol(header.c_str() + at + 16, nullptr, 10);
		return length > 0 && length < static_cast<long>(kMaxRequestBytes) ? static_cast<size_t>(length) : 0;
	}

	int m_fd;
	std::string m_buffer;
};

/// The server's thread: takes the connections the client makes (a second
/// one when it retries with the other transport) until `done`, and answers
/// their requests with the parts in turn.
void serve(const std::vector<std::string>& parts, const std::atomic<bool>& done)
{
	size_t next = 0;
	while (!done.load()) {
		if (!waitReadable(g_listener, 1))
			continue;
		const int fd = ::accept(g_listener, nullptr, nullptr);
		if (fd < 0)
			continue;
		CPeer peer(fd);
		int idleMs = kIdleMs;
		while (next < parts.size() && peer.readRequest(idleMs)) {
			const std::string& part = parts[next++];
			peer.send(part);
			if (next == parts.size())
				break;
			idleMs = part.find('$') != std::string::npos ? kIdleAfterMediaMs : kIdleMs;
		}
		::shutdown(fd, SHUT_RDWR);
		::close(fd);
	}
}

void checkFrames(const std::vector<Sources::CRtspSession::Received>& frames)
{
	for (const Sources::CRtspSession::Received& received : frames) {
		if (!received.frame.valid())
			Fuzz::fail("the session handed out a frame that is not valid", "");
		if (received.video != (received.frame.getType() != 'A'))
			Fuzz::fail("a frame's type does not match the stream it came from", std::to_string(received.frame.getType()));
	}
}

void run(const std::vector<std::string>& parts)
{
	std::atomic<bool> done(false);
	std::thread server(serve, std::cref(parts), std::cref(done));
	{
		Sources::CRtspSession::Options options;
		options.url = g_url;
		options.transport = Sources::CRtspSession::transportTcp;
		Sources::CRtspSession session(options, [] { return false; });
		session.setDeadline(Infra::CTime::getCurrentMilliSecond() + kSessionMs);
		if (session.open() == 0) {
			std::vector<Sources::CRtspSession::Received> frames;
			for (int i = 0; i < kMaxReads && session.read(frames) == Sources::CRtspSession::readFrames; ++i) {
				checkFrames(frames);
				frames.clear();
			}
			session.durationMs();
			session.pause();
			session.play();
			session.seek(1000);
			for (int i = 0; i < 4 && session.read(frames) == Sources::CRtspSession::readFrames; ++i) {
				checkFrames(frames);
				frames.clear();
			}
		}
	}
	done.store(true);
	server.join();
}

} // namespace

// FFmpeg's libraries keep no frame pointers: the fast unwinder stops at
// their first frame, and only full stacks let Fuzz/lsan.supp tell a block
// FFmpeg loses itself from one of ours.
extern "C" const char* __asan_default_options()
{
	return "fast_unwind_on_malloc=0";
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	// Every line is made and captured, none is printed.
	Infra::setLogSink(discardLine, nullptr);
	Infra::setLogLevel(Infra::logLevelTrace);
	initMiroxMediaSources();
	g_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t length = sizeof address;
	if (g_listener < 0 || ::bind(g_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
	    ::listen(g_listener, 8) != 0 || ::getsockname(g_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
		Fuzz::fail("no loopback listener for the server", std::strerror(errno));
	g_port = ntohs(address.sin_port);
	g_url = std::string("rtsp://admin:") + kPassword + "@127.0.0.1:" + std::to_string(g_port) + "/live";
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const std::string input(reinterpret_cast<const char*>(data), size);
	std::string logged;
	{
		Infra::CLogCaptureForTesting capture;
		run(partsOf(input));
		logged = capture.all();
	}
	if (std::getenv("RTSP_PEER_FUZZ_SHOW")) // to look at one input: what the session logged
		std::fprintf(stderr, "%s\n", logged.c_str());
	// A server may repeat what it was given; only the client's own secret counts.
	for (const char* secret : {kPassword, kBasicCredentials})
		if (input.find(secret) == std::string::npos && logged.find(secret) != std::string::npos)
			Fuzz::fail(std::string("the secret \"") + secret + "\" reached a log line", logged);
	return 0;
}
