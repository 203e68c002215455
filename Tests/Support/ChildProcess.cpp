/*
 * Starts a program with posix_spawn, collects its output through pipes, and ends and reaps it
 * within time limits. After start(), readLine() and wait() alternate between reap() and
 * readAvailable(), which polls the pipes together with a descriptor for the child's exit, so that
 * a child with much to say does not stall on a full pipe while it is waited for. reap() alone
 * collects the exit status; the m_reaped flag it sets keeps later signals away from a pid the
 * kernel may have given to another process. Nothing here locks, so one object must not be used by
 * several threads at once.
 */
#include "Support/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Mirox {
namespace Testing {

namespace {

using Clock = std::chrono::steady_clock;

// Without pidfd (kernels before 5.3) a wait polls the child this often.
constexpr int kReapPollIntervalMs = 10;
// After SIGKILL the kernel ends the child at once; this only bounds the wait.
constexpr int kKillWaitMs = 10000;

// Does not return a negative number, which poll() would take as no time limit. The cap of 2^30 ms,
// about 12 days, keeps the value within an int.
int remainingMs(Clock::time_point deadline)
{
	const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
	return left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
}

Clock::time_point deadlineAfter(int timeoutMs)
{
	return Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
}

// Resets the caller's variable to -1, the mark for "no descriptor" in this code, so that closing
// twice cannot hit a number that has since been reused.
void closeFd(int& fd)
{
	if (fd >= 0)
		::close(fd);
	fd = -1;
}

// The descriptor becomes readable when the child ends, which lets one poll() wait for output and
// exit together. With -1 the callers fall back to short polls.
int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
	const long fd = ::syscall(SYS_pidfd_open, pid, 0);
	return fd >= 0 ? static_cast<int>(fd) : -1;
#else
	(void)pid;
	return -1;
#endif
}

// An entry without '=' is returned whole, since find() then gives npos.
std::string variableName(const std::string& entry)
{
	return entry.substr(0, entry.find('='));
}

// Reads what one pipe holds now; closes it at its end.
void drain(int& fd, std::string& into)
{
	char buffer[65536];
	// The limit of 64 rounds, at most 4 MiB a call, keeps a child that writes without pause from
	// holding the caller past its deadline.
	for (int round = 0; round < 64 && fd >= 0; ++round) {
		const ssize_t got = ::read(fd, buffer, sizeof buffer);
		if (got > 0) {
			// Past the limit the bytes are still read but dropped; leaving them in the pipe would
			// block the child.
			const size_t kept = std::min(into.size(), CChildProcess::kMaxCapturedBytes);
			const size_t room = CChildProcess::kMaxCapturedBytes - kept;
			into.append(buffer, std::min(static_cast<size_t>(got), room));
			continue;
		}
		if (got < 0 && errno == EINTR)
			continue;
		// EAGAIN only means the pipe is empty for now, so it stays open. A read of 0 means that no
		// writer is left.
		if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
			closeFd(fd);
		return;
	}
}

// Ties both objects to the scope, so that the early returns in start() release them too.
struct SpawnResources
{
	posix_spawn_file_actions_t actions;
	posix_spawnattr_t attributes;
	SpawnResources()
	{
		posix_spawn_file_actions_init(&actions);
		posix_spawnattr_init(&attributes);
	}
	~SpawnResources()
	{
		posix_spawn_file_actions_destroy(&actions);
		posix_spawnattr_destroy(&attributes);
	}
};

bool makePipe(int fds[2], std::string& error)
{
	// O_CLOEXEC is set as the pipe is made, leaving no moment in which a child started by another
	// thread could inherit it.
	if (::pipe2(fds, O_CLOEXEC) == 0)
		return true;
	error = std::string("pipe: ") + std::strerror(errno);
	return false;
}

} // namespace

CChildProcess::~CChildProcess()
{
	// SIGKILL cannot be caught or ignored, so the blocking reap() comes to an end; without it the
	// child would stay behind as a zombie.
	if (m_pid > 0 && !m_reaped) {
		::kill(m_pid, SIGKILL);
		reap(true);
	}
	closeAll();
}

void CChildProcess::closeAll()
{
	closeFd(m_pidFd);
	closeFd(m_stdinFd);
	closeFd(m_stdoutFd);
	closeFd(m_stderrFd);
}

bool CChildProcess::start(const std::vector<std::string>& argv, const Options& options, std::string& error)
{
	if (m_pid > 0 && !m_reaped) {
		error = "a child still runs";
		return false;
	}
	if (argv.empty() || argv[0].empty()) {
		error = "no program given";
		return false;
	}
	// Only after the checks above, so that a refused start leaves a running child's pipes and
	// captured output untouched.
	closeAll();
	m_pid = -1;
	m_reaped = false;
	m_status = 0;
	m_stdout.clear();
	m_stderr.clear();
	m_stdoutConsumed = 0;

	int input[2] = {-1, -1};
	int output[2] = {-1, -1};
	int errors[2] = {-1, -1};
	auto closePipes = [&] {
		for (int* fd : {&input[0], &input[1], &output[0], &output[1], &errors[0], &errors[1]})
			closeFd(*fd);
	};
	if ((options.stdinPipe && !makePipe(input, error)) || (options.captureStdout && !makePipe(output, error)) ||
	    (options.captureStderr && !makePipe(errors, error))) {
		closePipes();
		return false;
	}

	SpawnResources spawn;
	// dup2 clears close-on-exec on the copy; every other descriptor of ours
	// is close-on-exec, so the child holds no end of another child's pipe.
	if (options.stdinPipe)
		posix_spawn_file_actions_adddup2(&spawn.actions, input[0], STDIN_FILENO);
	else
		posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
	if (options.captureStdout)
		posix_spawn_file_actions_adddup2(&spawn.actions, output[1], STDOUT_FILENO);
	if (options.captureStderr)
		posix_spawn_file_actions_adddup2(&spawn.actions, errors[1], STDERR_FILENO);
	// A signal the test blocks or ignores must not stay blocked or ignored in
	// the child, or SIGTERM would never reach it.
	sigset_t none;
	sigemptyset(&none);
	sigset_t defaults;
	sigemptyset(&defaults);
	for (int signalNumber : {SIGTERM, SIGINT, SIGPIPE, SIGHUP, SIGCHLD})
		sigaddset(&defaults, signalNumber);
	posix_spawnattr_setsigmask(&spawn.attributes, &none);
	posix_spawnattr_setsigdefault(&spawn.attributes, &defaults);
	posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

	std::vector<std::string> environment;
	for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
		const std::string existing = *entry;
		// An option without '=' removes a variable: "LANG" drops an inherited "LANG=C" here and is
		// not added below.
		const bool replaced = std::any_of(options.environment.begin(), options.environment.end(),
			[&](const std::string& added) { return variableName(added) == variableName(existing); });
		if (!replaced)
			environment.push_back(existing);
	}
	for (const std::string& added : options.environment)
		if (added.find('=') != std::string::npos)
			environment.push_back(added);
	// These pointers lead into the strings of `environment`, which must not change from here until
	// the spawn.
	std::vector<char*> envp;
	for (std::string& entry : environment)
		envp.push_back(&entry[0]);
	envp.push_back(nullptr);
	std::vector<std::string> arguments = argv;
	std::vector<char*> argp;
	for (std::string& argument : arguments)
		argp.push_back(&argument[0]);
	argp.push_back(nullptr);

	pid_t pid = -1;
	// posix_spawn returns the error number instead of setting errno, and takes argp[0] as a path
	// without searching PATH; runTool() resolves the name with findInPath() first.
	const int result = ::posix_spawn(&pid, argp[0], &spawn.actions, &spawn.attributes, argp.data(), envp.data());
	if (result != 0) {
		error = "cannot start " + argv[0] + ": " + std::strerror(result);
		closePipes();
		return false;
	}
	m_pid = pid;
	m_pidFd = openPidFd(pid);
	m_stdinFd = input[1];
	m_stdoutFd = output[0];
	m_stderrFd = errors[0];
	// The ends we keep are taken out of the arrays, so closePipes() closes just the child's ends.
	// If we held on to the write ends, our reads would never see the end of the output.
	input[1] = output[0] = errors[0] = -1;
	closePipes();
	// drain() reads until the pipe is empty and would hang there on a blocking descriptor.
	for (int fd : {m_stdoutFd, m_stderrFd})
		if (fd >= 0)
			::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
	return true;
}

// Returns true once the child has ended and its status is stored, also on later calls; false if it
// still runs or was never started.
bool CChildProcess::reap(bool block)
{
	if (m_pid <= 0 || m_reaped)
		return m_reaped;
	int status = 0;
	pid_t result = -1;
	do {
		result = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
	} while (result < 0 && errno == EINTR);
	if (result == 0)
		return false;
	m_reaped = true;
	// ECHILD: the test process let the kernel reap its children; the status
	// is lost, and is reported as not a normal exit.
	m_status = result == m_pid ? status : -1;
	// The output pipes stay open, as they may still hold what the child wrote before it ended.
	closeFd(m_pidFd);
	closeFd(m_stdinFd);
	return true;
}

// Not a pure query: if the child has ended, this call reaps it.
bool CChildProcess::isRunning()
{
	return m_pid > 0 && !reap(false);
}

void CChildProcess::readAvailable(int timeoutMs)
{
	pollfd fds[3];
	nfds_t count = 0;
	// The exit descriptor has no branch in the loop below; it is there to wake poll(), and the
	// caller's next reap() does the rest.
	for (int fd : {m_stdoutFd, m_stderrFd, m_pidFd})
		if (fd >= 0)
			fds[count++] = pollfd{fd, POLLIN, 0};
	if (m_pidFd < 0 && !m_reaped)
		timeoutMs = std::min(timeoutMs, kReapPollIntervalMs);
	// With no descriptors left this is a plain sleep, so wait() does not spin. An interrupted poll
	// counts as a timeout, since the callers loop until their own deadline.
	if (::poll(fds, count, timeoutMs) <= 0)
		return;
	for (nfds_t i = 0; i < count; ++i) {
		if (fds[i].revents == 0)
			continue;
		if (fds[i].fd == m_stdoutFd)
			drain(m_stdoutFd, m_stdout);
		else if (fds[i].fd == m_stderrFd)
			drain(m_stderrFd, m_stderr);
	}
}

bool CChildProcess::readLine(std::string& line, int timeoutMs)
{
	const Clock::time_point deadline = deadlineAfter(timeoutMs);
	for (;;) {
		// Buffered text is searched before the clock is checked, so a timeout of 0 still delivers
		// a line already read. After "ab" from "ab\ncd\n" the offset is 3, where "cd" begins.
		const size_t newline = m_stdout.find('\n', m_stdoutConsumed);
		if (newline != std::string::npos) {
			line = m_stdout.substr(m_stdoutConsumed, newline - m_stdoutConsumed);
			m_stdoutConsumed = newline + 1;
			return true;
		}
		const int left = remainingMs(deadline);
		if (m_stdoutFd < 0 || left == 0)
			return false;
		if (!isRunning()) {
			// Take what it wrote before it ended, then stop: a grandchild that
			// holds the pipe open would otherwise keep us here.
			drain(m_stdoutFd, m_stdout);
			if (m_stdout.find('\n', m_stdoutConsumed) != std::string::npos)
				continue;
			return false;
		}
		readAvailable(left);
	}
}

bool CChildProcess::sendSignal(int signalNumber)
{
	// The pid stays ours until we reap it, so this never hits another process.
	return m_pid > 0 && !m_reaped && ::kill(m_pid, signalNumber) == 0;
}

bool CChildProcess::wait(int timeoutMs)
{
	if (m_pid <= 0)
		return false;
	const Clock::time_point deadline = deadlineAfter(timeoutMs);
	for (;;) {
		if (reap(false)) {
			// What the child wrote before it ended; a grandchild that still
			// holds the pipe does not keep us here.
			drain(m_stdoutFd, m_stdout);
			drain(m_stderrFd, m_stderr);
			return true;
		}
		const int left = remainingMs(deadline);
		if (left == 0)
			return false;
		readAvailable(left);
	}
}

// True means the child had already ended or did so within the timeout. False means it was never
// started or SIGKILL had to be sent, even if it is gone by then.
bool CChildProcess::terminate(int signalNumber, int timeoutMs)
{
	if (!isRunning())
		return m_pid > 0;
	sendSignal(signalNumber);
	if (wait(timeoutMs))
		return true;
	sendSignal(SIGKILL);
	wait(kKillWaitMs);
	return false;
}

void CChildProcess::closeStdin()
{
	// A child that reads its input to the end sees that end only once this descriptor is closed.
	closeFd(m_stdinFd);
}

bool CChildProcess::exitedNormally() const
{
	// -1 stands for a lost status and must be ruled out first, because the wait macros would
	// decode it as if it were real.
	return m_reaped && m_status != -1 && WIFEXITED(m_status);
}

int CChildProcess::exitCode() const
{
	return exitedNormally() ? WEXITSTATUS(m_status) : -1;
}

int CChildProcess::terminationSignal() const
{
	return m_reaped && m_status != -1 && WIFSIGNALED(m_status) ? WTERMSIG(m_status) : 0;
}

std::string CChildProcess::describeStatus() const
{
	if (m_pid <= 0)
		return "not started";
	if (!m_reaped)
		return "running";
	if (exitedNormally())
		return "exit code " + std::to_string(exitCode());
	if (terminationSignal() != 0)
		return "killed by signal " + std::to_string(terminationSignal());
	return "ended, status unknown";
}

std::string findInPath(const std::string& program)
{
	// A name with a slash is taken as a path and not searched for, as in a shell.
	if (program.find('/') != std::string::npos)
		return ::access(program.c_str(), X_OK) == 0 ? program : "";
	const char* path = std::getenv("PATH");
	std::string directories = path != nullptr ? path : "/usr/bin:/bin";
	size_t start = 0;
	// The bound includes size() so that a trailing colon counts: in "/bin:" the last element
	// starts at 5 and is empty, which means the current directory.
	while (start <= directories.size()) {
		const size_t end = std::min(directories.find(':', start), directories.size());
		const std::string directory = directories.substr(start, end - start);
		const std::string candidate = (directory.empty() ? "." : directory) + "/" + program;
		if (::access(candidate.c_str(), X_OK) == 0)
			return candidate;
		start = end + 1;
	}
	return "";
}

ToolResult runTool(const std::vector<std::string>& argv, int timeoutMs)
{
	ToolResult result;
	if (argv.empty())
		return result;
	std::vector<std::string> arguments = argv;
	arguments[0] = findInPath(argv[0]);
	if (arguments[0].empty()) {
		result.standardError = argv[0] + ": not found in PATH";
		return result;
	}
	CChildProcess child;
	CChildProcess::Options options;
	options.captureStdout = true;
	options.captureStderr = true;
	std::string error;
	if (!child.start(arguments, options, error)) {
		result.standardError = error;
		return result;
	}
	// wait() also drains both pipes as it goes, so a tool with large output can finish.
	result.finished = child.wait(timeoutMs);
	if (!result.finished)
		child.terminate(SIGKILL, kKillWaitMs);
	result.exitCode = child.exitCode();
	result.standardOutput = child.standardOutput();
	result.standardError = child.standardError();
	return result;
}

} // namespace Testing
} // namespace Mirox
