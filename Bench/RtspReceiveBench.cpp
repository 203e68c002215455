// What receiving one live RTSP stream costs, in steady state: CPU time per
// frame of `streamhost live URL --receivers 1` (our RTSP source through a
// real stream helper) side by side with `ffmpeg -rtsp_transport tcp -i URL
// -c copy -f null -` on the same stream of rtsp-test-server (an H.264 test
// pattern at 25 fps, a pipeline of its own per client). Only the client's
// own CPU time (user and system, from /proc) counts, over a window after a
// warm-up; ours and ffmpeg alternate, kRounds rounds each.
//
// Both clients are whole programs: ours includes the helper's fan-out and
// the program's status line, ffmpeg its null muxer.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BenchChild.h"

namespace {

const int kFramesPerSecond = 25;
const int kWarmUpMs = 3000;
const int kWindowMs = 6000;
const int kRounds = 5;

using BenchSupport::Child;
using BenchSupport::end;
using BenchSupport::spawn;

/// The port of the server's "ready PORT" line; 0 when it does not come.
int readyPort(Child& child)
{
	std::string text;
	for (int waited = 0; waited < 30000; waited += 50) {
		pollfd fd{child.output, POLLIN, 0};
		if (poll(&fd, 1, 50) <= 0)
			continue;
		char buffer[256];
		const ssize_t got = read(child.output, buffer, sizeof buffer);
		if (got <= 0)
			return 0;
		text.append(buffer, static_cast<size_t>(got));
		const size_t at = text.find("ready ");
		if (at != std::string::npos && text.find('\n', at) != std::string::npos)
			return std::atoi(text.c_str() + at + 6);
	}
	return 0;
}

/// CPU seconds that the threads of a process have run so far, from the
/// scheduler's own nanosecond account (/proc's tick counts are too coarse
/// for a few seconds of a light client); -1 when it is gone. A thread that
/// ends inside the window takes its time with it: in steady state neither
/// client starts or ends threads.
double cpuSeconds(pid_t pid)
{
	const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
	DIR* dir = opendir(tasks.c_str());
	if (!dir)
		return -1;
	unsigned long long ns = 0;
	while (dirent* entry = readdir(dir)) {
		if (entry->d_name[0] == '.')
			continue;
		std::ifstream in(tasks + "/" + entry->d_name + "/schedstat");
		unsigned long long running = 0;
		if (in >> running)
			ns += running;
	}
	closedir(dir);
	return static_cast<double>(ns) / 1e9;
}

/// CPU µs per frame of a client over the window; -1 when it did not run.
double measureClient(const std::vector<std::string>& argv)
{
	Child client = spawn(argv, false, false);
	if (client.pid <= 0)
		return -1;
	usleep(kWarmUpMs * 1000);
	const double before = cpuSeconds(client.pid);
	usleep(kWindowMs * 1000);
	const double after = cpuSeconds(client.pid);
	int status = 0;
	const bool ended = waitpid(client.pid, &status, WNOHANG) != 0;
	end(client);
	if (ended || before < 0 || after < 0)
		return -1;
	const double frames = static_cast<double>(kFramesPerSecond) * kWindowMs / 1000.0;
	return (after - before) * 1e6 / frames;
}

void minMedian(std::vector<double> values, double& min, double& median)
{
	std::sort(values.begin(), values.end());
	min = values.front();
	median = values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
	Child server = spawn({RTSP_TEST_SERVER_PATH, "--port", "0", "--exit-on-stdin-eof"}, true, true);
	const int port = server.pid > 0 ? readyPort(server) : 0;
	if (port <= 0) {
		end(server);
		std::printf("RATIO RTSP receive not measured: rtsp-test-server did not start\n");
		return 0;
	}
	const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/live/ch0/main";
	// "ours" or "ffmpeg": one client only, for a profiler to attach to.
	const std::string only = argc > 1 ? argv[1] : "";
	const std::vector<std::string> ours = {STREAMHOST_PATH, "live", url, "--receivers", "1", "--log-level", "warn"};
	const std::vector<std::string> peer = {FFMPEG_PATH, "-nostdin", "-v", "quiet", "-rtsp_transport", "tcp", "-i", url,
	                                       "-c", "copy", "-f", "null", "-"};
	std::vector<double> oursUs, peerUs;
	for (int round = 0; round < kRounds; ++round) {
		const double a = only == "ffmpeg" ? 0 : measureClient(ours);
		const double b = only == "ours" ? 0 : measureClient(peer);
		std::printf("round %d: streamhost live %.1f us per frame, ffmpeg %.1f us per frame\n", round, a, b);
		std::fflush(stdout);
		if (a > 0 && b > 0) {
			oursUs.push_back(a);
			peerUs.push_back(b);
		}
		if (!only.empty())
			break;
	}
	end(server);
	if (oursUs.empty()) {
		if (only.empty())
			std::printf("RATIO RTSP receive not measured: a client did not run\n");
		return 0;
	}
	double a, b, c, d;
	minMedian(oursUs, a, b);
	minMedian(peerUs, c, d);
	std::printf("RATIO RTSP receive, CPU us per frame in steady state (ffmpeg -rtsp_transport tcp -c copy -f null) | "
	            "ours %.4g/%.4g | peer %.4g/%.4g | ratio %.2f/%.2f | goal <= 1.00\n",
	            a, b, c, d, a / c, b / d);
	return 0;
}
