#ifndef MIROX_STREAMHOST_TESTING_TOOL_PROCESS_H
#define MIROX_STREAMHOST_TESTING_TOOL_PROCESS_H

#include <string>
#include <vector>

#include <sys/types.h>

namespace Mirox {
namespace StreamHost {
namespace Testing {

/// A program run by a test: argv without a shell, both outputs captured,
/// standard input from /dev/null. It signals and reaps only its own child;
/// the destructor kills (SIGKILL) and reaps a child that still runs.
/// One thread drives an instance.
class CToolProcess
{
public:
	CToolProcess() = default;
	~CToolProcess();
	CToolProcess(const CToolProcess&) = delete;
	CToolProcess& operator=(const CToolProcess&) = delete;

	/// Starts argv[0] (a path). `environment` entries "NAME=VALUE" are added
	/// to the test's own. False when it cannot be started.
	bool start(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});
	/// Waits up to `timeoutMs` for the end, reading output meanwhile; true
	/// when it ended.
	bool wait(int timeoutMs);
	/// Waits until standard output contains `text` or the child ends or
	/// `timeoutMs` passes; true when the text came.
	bool waitForOutput(const std::string& text, int timeoutMs);
	bool sendSignal(int signalNumber);
	/// The child's process id while it runs, else -1.
	pid_t pid() const { return m_running ? m_pid : -1; }

	/// After the end: the exit code, -1 when a signal ended it.
	int exitCode() const { return m_exitCode; }
	const std::string& output() const { return m_stdout; }
	const std::string& errors() const { return m_stderr; }
	/// Both outputs, for failure messages.
	std::string transcript() const;

private:
	void readFor(int timeoutMs);
	bool reap(bool block);

	pid_t m_pid = -1;
	bool m_running = false;
	int m_exitCode = -1;
	int m_stdoutFd = -1;
	int m_stderrFd = -1;
	std::string m_stdout;
	std::string m_stderr;
};

/// Runs a program to its end (killing it after `timeoutMs`). `finished`
/// tells whether it ended by itself.
struct ToolRun
{
	bool finished = false;
	int exitCode = -1;
	std::string output;
	std::string errors;
};
ToolRun runTool(const std::vector<std::string>& argv, int timeoutMs, const std::vector<std::string>& environment = {});
/// The run's exit code and both outputs, for a failing assertion's message.
std::string transcript(const ToolRun& run);

} // namespace Testing
} // namespace StreamHost
} // namespace Mirox

#endif
