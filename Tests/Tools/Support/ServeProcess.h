#ifndef MIROX_STREAMHOST_TESTING_SERVE_PROCESS_H
#define MIROX_STREAMHOST_TESTING_SERVE_PROCESS_H

#include <cstddef>
#include <string>
#include <vector>

#include <sys/types.h>

#include "ToolProcess.h"

namespace Mirox {
namespace StreamHost {
namespace Testing {

/// How often `part` occurs in `text` (without overlaps).
size_t countOf(const std::string& text, const std::string& part);

/// `streamhost serve` on a free port of 127.0.0.1, for tests that judge it
/// from outside. The destructor ends it with SIGTERM. One test thread.
class CServeProcess
{
public:
	/// `streamhost` is the program's path.
	explicit CServeProcess(std::string streamhost) : m_streamhost(std::move(streamhost)) {}
	~CServeProcess() { stop(); }
	CServeProcess(const CServeProcess&) = delete;
	CServeProcess& operator=(const CServeProcess&) = delete;

	/// Starts serve with `options` after its --listen and waits until it
	/// listens; false if it did not within 20 s.
	bool start(const std::vector<std::string>& options, const std::vector<std::string>& environment = {});
	/// SIGTERM, then its exit code; -1 (and a test failure) if it did not end
	/// within 20 s. Nothing when it was never started.
	int stop();

	/// rtsp://CREDENTIALS127.0.0.1:PORT/PATH; `credentials` ends in "@".
	std::string url(const std::string& path, const std::string& credentials = "") const;
	int port() const { return m_port; }
	pid_t pid() const { return m_process.pid(); }
	/// Output so far (read while waiting briefly).
	std::string log();
	/// Waits up to `ms` until the log holds `text` `count` times.
	bool waitFor(const std::string& text, size_t count, int ms);

private:
	const std::string m_streamhost;
	CToolProcess m_process;
	int m_port = 0;
};

} // namespace Testing
} // namespace StreamHost
} // namespace Mirox

#endif
