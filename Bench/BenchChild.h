// Child programs of the benchmarks that run a peer or our own tool in a
// process of its own (a server, streamhost, the ffmpeg program).
#ifndef MIROX_BENCH_CHILD_H
#define MIROX_BENCH_CHILD_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace BenchSupport {

struct Child
{
	pid_t pid = -1;
	int output = -1; ///< the child's standard output, or -1
	int input = -1;  ///< the child's standard input, or -1
};

/// Spawns `argv` (argv[0] a path) with its standard error on /dev/null, its
/// output on a pipe when `captureOutput`, and its input on a pipe when
/// `holdInput` (for a child that ends when its input closes). pid is -1 when
/// it could not start.
inline Child spawn(const std::vector<std::string>& argv, bool captureOutput, bool holdInput = false)
{
	Child child;
	int outFds[2] = {-1, -1};
	int inFds[2] = {-1, -1};
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	if (holdInput && pipe(inFds) == 0) {
		posix_spawn_file_actions_adddup2(&actions, inFds[0], STDIN_FILENO);
		posix_spawn_file_actions_addclose(&actions, inFds[1]);
	} else {
		posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
	}
	posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
	if (captureOutput && pipe(outFds) == 0) {
		posix_spawn_file_actions_adddup2(&actions, outFds[1], STDOUT_FILENO);
		posix_spawn_file_actions_addclose(&actions, outFds[0]);
	} else {
		posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
	}
	std::vector<char*> args;
	for (const std::string& arg : argv)
		args.push_back(const_cast<char*>(arg.c_str()));
	args.push_back(nullptr);
	if (posix_spawn(&child.pid, args[0], &actions, nullptr, args.data(), environ) != 0)
		child.pid = -1;
	posix_spawn_file_actions_destroy(&actions);
	if (outFds[1] >= 0)
		close(outFds[1]);
	if (inFds[0] >= 0)
		close(inFds[0]);
	child.output = outFds[0];
	child.input = inFds[1];
	return child;
}

/// SIGTERM, up to 5 s to end, then SIGKILL; closes the pipes.
inline void end(Child& child)
{
	if (child.pid > 0) {
		kill(child.pid, SIGTERM);
		int status = 0;
		for (int i = 0; i < 100 && waitpid(child.pid, &status, WNOHANG) == 0; ++i)
			usleep(50 * 1000);
		if (waitpid(child.pid, &status, WNOHANG) == 0) {
			kill(child.pid, SIGKILL);
			waitpid(child.pid, &status, 0);
		}
	}
	if (child.output >= 0)
		close(child.output);
	if (child.input >= 0)
		close(child.input);
	child = Child();
}

} // namespace BenchSupport

#endif
