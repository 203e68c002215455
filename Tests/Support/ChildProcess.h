#ifndef MIROX_TESTING_CHILD_PROCESS_H
#define MIROX_TESTING_CHILD_PROCESS_H

#include <string>
#include <vector>

#include <sys/types.h>

namespace Mirox {
namespace Testing {

/// A program a test runs as its own child: started from an argument vector
/// (no shell), with a few environment variables added, standard input from
/// a pipe or /dev/null, standard output and error captured or inherited.
///
/// It signals, waits for and reaps only its own child, and never a process
/// it has already reaped. The destructor kills (SIGKILL) and reaps a child
/// that still runs. Every wait is bounded by the timeout it is given.
///
/// Threads: not thread-safe; one thread drives an instance.
class CChildProcess
{
public:
	/// Bound on what is kept of each captured stream; the rest is read and
	/// dropped so that the child never blocks on a full pipe.
	static constexpr size_t kMaxCapturedBytes = 16 * 1024 * 1024;

	struct Options
	{
		/// "NAME=VALUE" entries, added to the test's environment or replacing
		/// a variable of the same name; a bare "NAME" removes the variable.
		std::vector<std::string> environment;
		bool captureStdout = false;
		bool captureStderr = false;
		/// Standard input from a pipe this object holds until closeStdin() or
		/// the child is reaped; its end tells the child that the test is gone.
		/// Otherwise from /dev/null.
		bool stdinPipe = false;
	};

	CChildProcess() = default;
	~CChildProcess();
	CChildProcess(const CChildProcess&) = delete;
	CChildProcess& operator=(const CChildProcess&) = delete;

	/// Starts argv[0] (a path) with `argv`. False, with the reason in
	/// `error`, when a child still runs or it cannot be started.
	bool start(const std::vector<std::string>& argv, const Options& options, std::string& error);

	/// True while the child has not been reaped; reaps it when it has ended.
	bool isRunning();
	pid_t pid() const { return m_pid; }

	/// The next line of captured standard output, without its newline. False
	/// when none arrives within `timeoutMs` or the output ended.
	bool readLine(std::string& line, int timeoutMs);

	/// True once captured standard output reached its end: the child (and
	/// whatever it started) closed it, usually because it is ending.
	bool standardOutputEnded() const { return m_stdoutFd < 0; }

	/// Sends `signalNumber` to the child while it has not been reaped.
	bool sendSignal(int signalNumber);

	/// Waits up to `timeoutMs` for the child to end, reading captured output
	/// meanwhile; true when it ended and was reaped.
	bool wait(int timeoutMs);

	/// Sends `signalNumber` and waits up to `timeoutMs`; kills the child with
	/// SIGKILL when it is still there then. True when it ended within time.
	bool terminate(int signalNumber, int timeoutMs);

	/// Closes the write end of the standard input pipe.
	void closeStdin();

	/// After the child was reaped: whether it called exit, and with which
	/// code; or which signal ended it (0 if none).
	bool exitedNormally() const;
	int exitCode() const;
	int terminationSignal() const;
	/// "exit code 0", "killed by signal 9", "running", "not started".
	std::string describeStatus() const;

	/// Everything captured so far, up to kMaxCapturedBytes each.
	const std::string& standardOutput() const { return m_stdout; }
	const std::string& standardError() const { return m_stderr; }

private:
	void readAvailable(int timeoutMs);
	bool reap(bool block);
	void closeAll();

	pid_t m_pid = -1;
	bool m_reaped = false;
	int m_status = 0;
	int m_pidFd = -1;
	int m_stdinFd = -1;
	int m_stdoutFd = -1;
	int m_stderrFd = -1;
	std::string m_stdout;
	std::string m_stderr;
	size_t m_stdoutConsumed = 0; // bytes of m_stdout already returned by readLine
};

/// Result of runTool.
struct ToolResult
{
	/// The tool ended by itself within the time allowed.
	bool finished = false;
	/// Its exit code, -1 if it did not exit normally.
	int exitCode = -1;
	std::string standardOutput;
	std::string standardError;
};

/// Runs a command-line tool (argv[0] is looked up in PATH) to its end, up to
/// `timeoutMs`, capturing both outputs; a tool still running then is killed.
ToolResult runTool(const std::vector<std::string>& argv, int timeoutMs);

/// The full path of `program` found in PATH, or empty.
std::string findInPath(const std::string& program);

} // namespace Testing
} // namespace Mirox

#endif
