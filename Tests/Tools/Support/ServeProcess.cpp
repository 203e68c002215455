/*
 * Runs the server as a child process and lets a test talk to it. It is started with port 0, so the
 * system picks a free port, which start() reads back from the ready line and url() then uses.
 * CToolProcess collects output only while one of its waits runs, so log() and waitFor() have to
 * wait in order to see anything new.
 */
#include "ServeProcess.h"

#include <csignal>
#include <cstdlib>

#include <unistd.h>

#include <gtest/gtest.h>

namespace Mirox {
namespace StreamHost {
namespace Testing {

namespace {
const int kStartMs = 20000;
}

size_t countOf(const std::string& text, const std::string& part)
{
	size_t count = 0;
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
		++count;
	return count;
}

bool CServeProcess::start(const std::vector<std::string>& options, const std::vector<std::string>& environment)
{
	std::vector<std::string> argv{m_streamhost, "serve", "--listen", "127.0.0.1:0"};
	argv.insert(argv.end(), options.begin(), options.end());
	const std::string ready = "serve: listening on rtsp://127.0.0.1:";
	if (!m_process.start(argv, environment) || !m_process.waitForOutput(ready, kStartMs))
		return false;
	const std::string& output = m_process.output();
	m_port = std::atoi(output.c_str() + output.find(ready) + ready.size());
	return m_port > 0;
}

int CServeProcess::stop()
{
	// pid() is -1 once the child was reaped, so a stop() from the destructor after an explicit one
	// sends no signal and just returns the stored exit code.
	if (m_process.pid() > 0) {
		m_process.sendSignal(SIGTERM);
		if (!m_process.wait(kStartMs)) {
			ADD_FAILURE() << "serve did not end on SIGTERM\n" << m_process.transcript();
			return -1;
		}
	}
	return m_process.exitCode();
}

std::string CServeProcess::url(const std::string& path, const std::string& credentials) const
{
	return "rtsp://" + credentials + "127.0.0.1:" + std::to_string(m_port) + path;
}

std::string CServeProcess::log()
{
	// The byte 1 is not expected in the output; the wait serves to collect both pipes for about 50
	// ms.
	m_process.waitForOutput("\x01", 50);
	return m_process.transcript();
}

bool CServeProcess::waitFor(const std::string& text, size_t count, int ms)
{
	for (int waited = 0; waited < ms; waited += 100) {
		if (countOf(log(), text) >= count)
			return true;
		usleep(100 * 1000);
	}
	return countOf(log(), text) >= count;
}

} // namespace Testing
} // namespace StreamHost
} // namespace Mirox
