#include "ShutdownSignal.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace Mirox {
namespace StreamHost {

namespace {

std::atomic<bool> g_requested{false};
std::atomic<int> g_signal{0};
int g_pipe[2] = {-1, -1};

void onSignal(int number)
{
	if (g_requested.exchange(true)) {
		// Asked twice: the clean end seems stuck; the operator wants out now.
		static const char kText[] = "\nstreamhost: interrupted again, exiting at once\n";
		ssize_t ignored = write(STDERR_FILENO, kText, sizeof(kText) - 1);
		(void)ignored;
		_exit(1);
	}
	g_signal.store(number);
	if (g_pipe[1] >= 0) {
		const char byte = 1;
		ssize_t ignored = write(g_pipe[1], &byte, 1);
		(void)ignored;
	}
}

} // namespace

void CShutdownSignal::install()
{
	if (g_pipe[0] < 0 && pipe(g_pipe) == 0) {
		for (int fd : g_pipe) {
			fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
			fcntl(fd, F_SETFD, FD_CLOEXEC);
		}
	}
	struct sigaction action = {};
	action.sa_handler = onSignal;
	sigemptyset(&action.sa_mask);
	action.sa_flags = SA_RESTART;
	sigaction(SIGINT, &action, nullptr);
	sigaction(SIGTERM, &action, nullptr);
	// A closed terminal or session ends a recording as cleanly as kill does;
	// under nohup (SIGHUP ignored) it goes on as asked.
	struct sigaction hangUp = {};
	if (sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler != SIG_IGN)
		sigaction(SIGHUP, &action, nullptr);
	// A closed status pipe (streamhost ... | head) must not kill the process
	// while it finishes its files.
	signal(SIGPIPE, SIG_IGN);
}

bool CShutdownSignal::requested()
{
	return g_requested.load();
}

bool CShutdownSignal::waitFor(int ms)
{
	if (g_requested.load())
		return true;
	if (g_pipe[0] < 0) {
		// Not installed: a plain bounded sleep.
		if (ms > 0)
			usleep(static_cast<useconds_t>(ms) * 1000);
		return g_requested.load();
	}
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
	for (;;) {
		const auto left = deadline - std::chrono::steady_clock::now();
		if (left.count() <= 0 || g_requested.load())
			break;
		// Rounded up: a wait cut down to whole milliseconds ends early, and the
		// caller's loop then spins through the rest of the millisecond.
		const int64_t leftUs = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
		struct pollfd fd = {g_pipe[0], POLLIN, 0};
		const int ready = poll(&fd, 1, static_cast<int>((leftUs + 999) / 1000));
		if (ready > 0) {
			// The byte stays readable for other waiters: it is never drained.
			break;
		}
		if (ready < 0 && errno != EINTR)
			break;
	}
	return g_requested.load();
}

void CShutdownSignal::request()
{
	if (!g_requested.exchange(true) && g_pipe[1] >= 0) {
		const char byte = 1;
		ssize_t ignored = write(g_pipe[1], &byte, 1);
		(void)ignored;
	}
}

int CShutdownSignal::signalNumber()
{
	return g_signal.load();
}

} // namespace StreamHost
} // namespace Mirox
