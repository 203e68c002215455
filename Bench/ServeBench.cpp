// What a client of `streamhost serve` costs the server: CPU time per client
// per frame for 1, 4 and 16 clients of one live channel, side by side with
// rtsp-test-server (GStreamer's RTSP server over videotestsrc and x264, a
// pipeline per client) in the same run. The clients are ffmpeg processes
// copying the stream to nothing over TCP; only the server's own CPU time
// (user and system, from /proc) over a window of steady streaming counts.
//
// serve's figure includes its one local encoder (1280x720) shared by every
// client; the test server encodes 640x360 once per client. The marginal
// figure, (cpu(N) - cpu(1)) / (N - 1), is what one more client adds.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "BenchChild.h"

namespace {

const int kFramesPerSecond = 25;
const int kWarmUpMs = 2500;
const int kWindowMs = 5000;

using BenchSupport::Child;
using BenchSupport::end;
using BenchSupport::spawn;

/// Reads the child's output until `marker` and the number after it.
int readPort(Child& child, const std::string& marker)
{
	std::string text;
	for (int waited = 0; waited < 20000; waited += 50) {
		pollfd fd{child.output, POLLIN, 0};
		if (poll(&fd, 1, 50) > 0) {
			char buffer[512];
			const ssize_t got = read(child.output, buffer, sizeof buffer);
			if (got <= 0)
				return 0;
			text.append(buffer, static_cast<size_t>(got));
			const size_t at = text.find(marker);
			if (at != std::string::npos && text.find('/', at + marker.size()) != std::string::npos)
				return std::atoi(text.c_str() + at + marker.size());
			if (at != std::string::npos && marker == "ready " && text.find('\n', at) != std::string::npos)
				return std::atoi(text.c_str() + at + marker.size());
		}
	}
	return 0;
}

double cpuSeconds(pid_t pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
	std::string line;
	std::getline(in, line);
	const size_t close = line.rfind(')');
	if (close == std::string::npos)
		return 0;
	std::istringstream fields(line.substr(close + 2));
	std::string field;
	unsigned long long user = 0, system = 0;
	for (int i = 3; i <= 15 && fields >> field; ++i) {
		if (i == 14)
			user = std::strtoull(field.c_str(), nullptr, 10);
		if (i == 15)
			system = std::strtoull(field.c_str(), nullptr, 10);
	}
	return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::map<std::string, std::map<int, double>> g_results; // server -> clients -> µs per client per frame

void measure(benchmark::State& state, const std::string& server)
{
	const int clients = static_cast<int>(state.range(0));
	for (auto _ : state) {
		Child host;
		int port = 0;
		if (server == "serve") {
			host = spawn({STREAMHOST_PATH, "serve", "--listen", "127.0.0.1:0", "--channels", "1"}, true);
			port = readPort(host, "rtsp://127.0.0.1:");
		} else {
			host = spawn({RTSP_TEST_SERVER_PATH, "--port", "0"}, true);
			port = readPort(host, "ready ");
		}
		if (port <= 0) {
			end(host);
			state.SkipWithError("the server did not start");
			return;
		}
		const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/live/ch0/main";
		std::vector<Child> readers;
		for (int i = 0; i < clients; ++i)
			readers.push_back(spawn({FFMPEG_PATH, "-nostdin", "-v", "quiet", "-rtsp_transport", "tcp", "-i", url,
			                         "-c", "copy", "-f", "null", "-"},
			                        false));
		usleep(kWarmUpMs * 1000);
		const double before = cpuSeconds(host.pid);
		usleep(kWindowMs * 1000);
		const double used = cpuSeconds(host.pid) - before;
		for (Child& reader : readers)
			end(reader);
		end(host);
		const double frames = static_cast<double>(clients) * kFramesPerSecond * kWindowMs / 1000.0;
		const double perClientFrameUs = used * 1e6 / frames;
		state.SetIterationTime(kWindowMs / 1000.0);
		state.counters["cpu_us_per_client_frame"] = perClientFrameUs;
		state.counters["server_cpu_percent"] = used * 100.0 / (kWindowMs / 1000.0);
		g_results[server][clients] = perClientFrameUs;
	}
}

void BM_Serve(benchmark::State& state) { measure(state, "serve"); }
void BM_RtspTestServer(benchmark::State& state) { measure(state, "rtsp-test-server"); }

BENCHMARK(BM_Serve)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RtspTestServer)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	const auto& serve = g_results["serve"];
	const auto& peer = g_results["rtsp-test-server"];
	std::printf("\nCPU per client per frame (us): clients, serve, rtsp-test-server, serve / rtsp-test-server\n");
	for (const auto& entry : serve) {
		auto other = peer.find(entry.first);
		if (other == peer.end() || other->second <= 0)
			continue;
		std::printf("  %2d  %8.1f  %8.1f  %.2f\n", entry.first, entry.second, other->second,
		            entry.second / other->second);
	}
	for (const auto* results : {&serve, &peer}) {
		auto one = results->find(1), many = results->find(16);
		if (one != results->end() && many != results->end())
			std::printf("%s: one more client adds %.1f us per frame\n", results == &serve ? "serve" : "rtsp-test-server",
			            (many->second * 16 - one->second) / 15);
	}
	return 0;
}
