/*
 * Runs a child program with its outputs on two pipes and gathers them in memory. There is no
 * reader thread: readFor() empties the pipes, and the waiting methods alternate it with reap(),
 * which notices the child's end. A child that writes a lot therefore only proceeds while somebody
 * waits. runTool() wraps the whole sequence for programs that end by themselves.
 */
#include "ToolProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Mirox {
namespace StreamHost {
namespace Testing {

CToolProcess::~CToolProcess()
{
	if (m_running) {
		// SIGKILL cannot be caught, so the blocking reap that follows comes back and leaves no
		// zombie.
		kill(m_pid, SIGKILL);
		reap(true);
	}
	if (m_stdoutFd >= 0)
		close(m_stdoutFd);
	if (m_stderrFd >= 0)
		close(m_stderrFd);
}

bool CToolProcess::start(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
{
	if (m_running || argv.empty())
		return false;
	int out[2], err[2];
	if (pipe(out) != 0)
		return false;
	if (pipe(err) != 0) {
		close(out[0]);
		close(out[1]);
		return false;
	}
	std::vector<std::string> env;
	for (char** e = environ; *e; ++e) {
		std::string entry = *e;
		bool replaced = false;
		// Names are compared including the "=", so an added "PATH=/x" replaces "PATH=/bin" but
		// leaves "PATHEXT=y" alone.
		for (const std::string& added : environment)
			if (entry.substr(0, entry.find('=') + 1) == added.substr(0, added.find('=') + 1))
				replaced = true;
		if (!replaced)
			env.push_back(entry);
	}
	env.insert(env.end(), environment.begin(), environment.end());
	// These arrays point into argv and env, which must stay unchanged until execve. They are built
	// before the fork so that the child need not allocate memory.
	std::vector<char*> args, envp;
	for (const std::string& a : argv)
		args.push_back(const_cast<char*>(a.c_str()));
	args.push_back(nullptr);
	for (const std::string& e : env)
		envp.push_back(const_cast<char*>(e.c_str()));
	envp.push_back(nullptr);

	m_pid = fork();
	if (m_pid < 0)
		return false;
	if (m_pid == 0) {
		int devNull = open("/dev/null", O_RDONLY);
		dup2(devNull, STDIN_FILENO);
		dup2(out[1], STDOUT_FILENO);
		dup2(err[1], STDERR_FILENO);
		close(out[0]);
		close(err[0]);
		execve(args[0], args.data(), envp.data());
		// A program that cannot be executed shows up as exit code 127, while start() has already
		// returned true. _exit skips the test's own exit handlers and does not flush its buffers a
		// second time.
		_exit(127);
	}
	// The parent must give up its write ends, or reading would never report the end of the output
	// and the loops that drain the pipes would not finish.
	close(out[1]);
	close(err[1]);
	m_stdoutFd = out[0];
	m_stderrFd = err[0];
	fcntl(m_stdoutFd, F_SETFL, O_NONBLOCK);
	fcntl(m_stderrFd, F_SETFL, O_NONBLOCK);
	m_running = true;
	m_stdout.clear();
	m_stderr.clear();
	return true;
}

void CToolProcess::readFor(int timeoutMs)
{
	struct pollfd fds[2] = {{m_stdoutFd, POLLIN, 0}, {m_stderrFd, POLLIN, 0}};
	// With both pipes closed the child may still be running; sleeping keeps the callers' loops
	// from spinning.
	if (m_stdoutFd < 0 && m_stderrFd < 0) {
		if (timeoutMs > 0)
			usleep(static_cast<useconds_t>(timeoutMs) * 1000);
		return;
	}
	if (poll(fds, 2, timeoutMs) <= 0)
		return;
	char buffer[65536];
	int* fdRefs[2] = {&m_stdoutFd, &m_stderrFd};
	std::string* sinks[2] = {&m_stdout, &m_stderr};
	for (int i = 0; i < 2; ++i) {
		if (*fdRefs[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
			continue;
		// The pipes are non-blocking, so this reads until nothing is left for now (-1) or the
		// writers have gone (0), which closes the descriptor. poll ignores a descriptor of -1.
		for (;;) {
			const ssize_t n = read(*fdRefs[i], buffer, sizeof(buffer));
			if (n > 0) {
				sinks[i]->append(buffer, static_cast<size_t>(n));
				continue;
			}
			if (n == 0) {
				close(*fdRefs[i]);
				*fdRefs[i] = -1;
			}
			break;
		}
	}
}

bool CToolProcess::reap(bool block)
{
	int status = 0;
	const pid_t result = waitpid(m_pid, &status, block ? 0 : WNOHANG);
	if (result == m_pid) {
		// After the reap the system may reuse the process id; clearing the flag keeps sendSignal()
		// and the destructor from hitting another process.
		m_running = false;
		m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
		return true;
	}
	return false;
}

// On a time out the child is left running, so the caller can signal it or wait again.
bool CToolProcess::wait(int timeoutMs)
{
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	while (m_running) {
		readFor(50);
		if (reap(false))
			break;
		if (std::chrono::steady_clock::now() > deadline)
			return false;
	}
	// Whatever is left in the pipes.
	while (m_stdoutFd >= 0 || m_stderrFd >= 0)
		readFor(100);
	return true;
}

bool CToolProcess::waitForOutput(const std::string& text, int timeoutMs)
{
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	while (m_stdout.find(text) == std::string::npos) {
		if (!m_running || std::chrono::steady_clock::now() > deadline)
			return false;
		readFor(50);
		if (m_running && reap(false)) {
			// The text may be in the child's last output, so the pipes are emptied before the loop
			// searches once more and only then gives up.
			while (m_stdoutFd >= 0 || m_stderrFd >= 0)
				readFor(100);
		}
	}
	return true;
}

bool CToolProcess::sendSignal(int signalNumber)
{
	return m_running && kill(m_pid, signalNumber) == 0;
}

std::string CToolProcess::transcript() const
{
	return "--- stdout ---\n" + m_stdout + "--- stderr ---\n" + m_stderr;
}

std::string transcript(const ToolRun& run)
{
	return "exit code " + std::to_string(run.exitCode) + (run.finished ? "" : " (killed: did not finish)") +
	       "\n--- stdout ---\n" + run.output + "--- stderr ---\n" + run.errors;
}

ToolRun runTool(const std::vector<std::string>& argv, int timeoutMs, const std::vector<std::string>& environment)
{
	ToolRun run;
	CToolProcess process;
	// A failed start returns the defaults: not finished, exit code -1. After a time out the result
	// keeps the output so far, and the destructor of process kills the child on return.
	if (!process.start(argv, environment))
		return run;
	run.finished = process.wait(timeoutMs);
	run.exitCode = process.exitCode();
	run.output = process.output();
	run.errors = process.errors();
	return run;
}

} // namespace Testing
} // namespace StreamHost
} // namespace Mirox
