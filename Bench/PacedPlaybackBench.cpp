// Paced playback of one recorded file on N channels in one process (1, 16
// and 64), at its own speed: CPU (percent of one core) and RSS growth per
// channel, our file sources side by side with N GStreamer chains (filesrc !
// matroskademux ! h264parse ! fakesink sync=true) reading the same file.
// Every measurement runs in a child process of its own, so that RSS starts
// from the same point; ours and the peer's alternate, three rounds each.
//
// The file: $MIROX_BENCH_MKV, else bench-h264.mkv in the working directory,
// made with the ffmpeg program when missing (20 s of 720p at 25 fps).
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gst/gst.h>

#include "FileStreamSource.h"
#include "Infra/Log.h"

namespace {

const int kWarmMs = 1000;
const int kMeasureMs = 4000;
const int kRounds = 3;

std::string benchFile()
{
	const char* given = std::getenv("MIROX_BENCH_MKV");
	if (given && *given)
		return given;
	const std::string path = "bench-h264.mkv";
	struct stat status;
	if (stat(path.c_str(), &status) != 0 &&
	    std::system("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -t 20 -c:v libx264 "
	                "-preset veryfast -g 50 -bf 2 -pix_fmt yuv420p bench-h264.mkv") != 0)
		std::fprintf(stderr, "PacedPlaybackBench: cannot make bench-h264.mkv with ffmpeg\n");
	return path;
}

double cpuMs()
{
	rusage usage;
	getrusage(RUSAGE_SELF, &usage);
	return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
	       usage.ru_stime.tv_usec / 1e3;
}

/// Context switches of the whole process so far: each is a thread going to
/// sleep or being put off the CPU.
long contextSwitches()
{
	rusage usage;
	getrusage(RUSAGE_SELF, &usage);
	return usage.ru_nvcsw + usage.ru_nivcsw;
}

/// A field of /proc/self/status in KiB: "VmRSS" (all resident pages) or
/// "RssAnon" (the private ones: heap, stacks, anonymous maps; without the
/// shared libraries' code, which every process on the device shares and no
/// channel adds to).
double statusKiB(const char* field)
{
	FILE* status = std::fopen("/proc/self/status", "r");
	if (!status)
		return 0;
	char line[256];
	const std::string format = std::string(field) + ": %lf";
	double kib = 0;
	while (std::fgets(line, sizeof(line), status)) {
		if (std::sscanf(line, format.c_str(), &kib) == 1)
			break;
	}
	std::fclose(status);
	return kib;
}

double rssKiB()
{
	return statusKiB("VmRSS");
}

double anonKiB()
{
	return statusKiB("RssAnon");
}

struct Result
{
	double cpuPercent = -1; ///< per channel, of one core
	double rssMiB = -1;     ///< per channel
	double anonMiB = -1;    ///< per channel, private pages only
	long frames = 0;        ///< delivered during the measurement, all channels
	double switchesPerFrame = -1;
};

struct FrameCounter
{
	void onFrame(const Mirox::Stream::CMediaFrame&) { frames.fetch_add(1, std::memory_order_relaxed); }
	std::atomic<long> frames{0};
};

Result measure(double rssBefore, double anonBefore, const std::function<long()>& frames, int channels)
{
	std::this_thread::sleep_for(std::chrono::milliseconds(kWarmMs));
	const double cpuBefore = cpuMs();
	const long framesBefore = frames();
	const long switchesBefore = contextSwitches();
	std::this_thread::sleep_for(std::chrono::milliseconds(kMeasureMs));
	Result result;
	const long switches = contextSwitches() - switchesBefore;
	result.cpuPercent = (cpuMs() - cpuBefore) / kMeasureMs * 100.0 / channels;
	result.rssMiB = (rssKiB() - rssBefore) / 1024.0 / channels;
	result.anonMiB = (anonKiB() - anonBefore) / 1024.0 / channels;
	result.frames = frames() - framesBefore;
	result.switchesPerFrame = result.frames > 0 ? static_cast<double>(switches) / static_cast<double>(result.frames) : -1;
	return result;
}

Result runOurs(int channels)
{
	Mirox::Infra::setLogLevel(Mirox::Infra::logLevelWarn);
	const std::string path = benchFile();
	const double rssBefore = rssKiB();
	const double anonBefore = anonKiB();
	FrameCounter counter;
	std::vector<Mirox::Sources::CFileStreamSource*> sources;
	for (int i = 0; i < channels; ++i) {
		Mirox::Sources::CFileStreamSource* source = Mirox::Sources::CFileStreamSource::create(path);
		if (!source)
			return Result();
		source->start(Mirox::Infra::TFunction1<void, const Mirox::Stream::CMediaFrame&>(&FrameCounter::onFrame, &counter));
		sources.push_back(source);
	}
	Result result = measure(rssBefore, anonBefore, [&] { return counter.frames.load(); }, channels);
	for (Mirox::Sources::CFileStreamSource* source : sources) {
		source->stop(Mirox::Infra::TFunction1<void, const Mirox::Stream::CMediaFrame&>(&FrameCounter::onFrame, &counter));
		source->destroy();
	}
	return result;
}

GstPadProbeReturn countBuffer(GstPad*, GstPadProbeInfo*, gpointer frames)
{
	static_cast<std::atomic<long>*>(frames)->fetch_add(1, std::memory_order_relaxed);
	return GST_PAD_PROBE_OK;
}

Result runGstreamer(int channels)
{
	gst_init(nullptr, nullptr);
	const std::string path = benchFile();
	const double rssBefore = rssKiB();
	const double anonBefore = anonKiB();
	std::atomic<long> frames{0};
	std::vector<GstElement*> pipelines;
	for (int i = 0; i < channels; ++i) {
		GError* error = nullptr;
		const std::string description = "filesrc location=\"" + path +
		                                "\" ! matroskademux ! h264parse ! fakesink name=sink sync=true";
		GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
		if (!pipeline || error) {
			std::fprintf(stderr, "PacedPlaybackBench: %s\n", error ? error->message : "no pipeline");
			return Result();
		}
		GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
		GstPad* pad = gst_element_get_static_pad(sink, "sink");
		gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, countBuffer, &frames, nullptr);
		gst_object_unref(pad);
		gst_object_unref(sink);
		gst_element_set_state(pipeline, GST_STATE_PLAYING);
		pipelines.push_back(pipeline);
	}
	Result result = measure(rssBefore, anonBefore, [&] { return frames.load(); }, channels);
	for (GstElement* pipeline : pipelines) {
		gst_element_set_state(pipeline, GST_STATE_NULL);
		gst_object_unref(pipeline);
	}
	return result;
}

/// Runs one measurement in a child process.
Result inChild(bool ours, int channels)
{
	int fds[2];
	if (pipe(fds) != 0)
		return Result();
	const pid_t child = fork();
	if (child == 0) {
		close(fds[0]);
		const Result result = ours ? runOurs(channels) : runGstreamer(channels);
		const ssize_t written = write(fds[1], &result, sizeof(result));
		_exit(written == static_cast<ssize_t>(sizeof(result)) ? 0 : 1);
	}
	close(fds[1]);
	Result result;
	if (child < 0 || read(fds[0], &result, sizeof(result)) != static_cast<ssize_t>(sizeof(result)))
		result = Result();
	close(fds[0]);
	if (child > 0)
		waitpid(child, nullptr, 0);
	return result;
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
	benchFile();
	// "ours N" or "gstreamer N": one measurement in this process, for a profiler.
	if (argc == 3) {
		const int channels = std::atoi(argv[2]);
		const Result result = std::strcmp(argv[1], "ours") == 0 ? runOurs(channels) : runGstreamer(channels);
		std::printf("%s %d: %.3f %% %.2f MiB (%.2f private) %ld frames %.2f switches/frame\n", argv[1], channels,
		            result.cpuPercent, result.rssMiB, result.anonMiB, result.frames, result.switchesPerFrame);
		return 0;
	}
	const int counts[] = {1, 16, 64};
	for (int channels : counts) {
		std::vector<double> oursCpu, peerCpu, oursRss, peerRss, oursAnon, peerAnon;
		long oursFrames = 0, peerFrames = 0;
		double oursSwitches = 0, peerSwitches = 0;
		for (int round = 0; round < kRounds; ++round) {
			const Result ours = inChild(true, channels);
			const Result peer = inChild(false, channels);
			std::printf("channels %d round %d: ours %.3f %% %.2f MiB (%.2f private) %ld frames %.2f switches/frame, "
			            "gstreamer %.3f %% %.2f MiB (%.2f private) %ld frames %.2f switches/frame\n",
			            channels, round, ours.cpuPercent, ours.rssMiB, ours.anonMiB, ours.frames, ours.switchesPerFrame,
			            peer.cpuPercent, peer.rssMiB, peer.anonMiB, peer.frames, peer.switchesPerFrame);
			std::fflush(stdout);
			if (ours.cpuPercent < 0 || peer.cpuPercent <= 0)
				continue;
			oursCpu.push_back(ours.cpuPercent);
			peerCpu.push_back(peer.cpuPercent);
			oursRss.push_back(ours.rssMiB);
			peerRss.push_back(peer.rssMiB);
			oursAnon.push_back(ours.anonMiB);
			peerAnon.push_back(peer.anonMiB);
			oursFrames = ours.frames;
			peerFrames = peer.frames;
			oursSwitches = ours.switchesPerFrame;
			peerSwitches = peer.switchesPerFrame;
		}
		if (oursCpu.empty()) {
			std::printf("RATIO paced playback, %d channels not measured\n", channels);
			continue;
		}
		double a, b, c, d;
		minMedian(oursCpu, a, b);
		minMedian(peerCpu, c, d);
		std::printf("RATIO paced playback, %d channel(s), CPU %% of a core per channel (GStreamer chains) | ours "
		            "%.4g/%.4g | peer %.4g/%.4g | ratio %.2f/%.2f | goal <= 0.80\n",
		            channels, a, b, c, d, a / c, b / d);
		minMedian(oursRss, a, b);
		minMedian(peerRss, c, d);
		std::printf("RATIO paced playback, %d channel(s), RSS MiB per channel (GStreamer chains) | ours %.4g/%.4g | "
		            "peer %.4g/%.4g | ratio %.2f/%.2f | goal <= 1.00\n",
		            channels, a, b, c, d, c > 0 ? a / c : 0.0, d > 0 ? b / d : 0.0);
		minMedian(oursAnon, a, b);
		minMedian(peerAnon, c, d);
		std::printf("RATIO paced playback, %d channel(s), private (anonymous) RSS MiB per channel (GStreamer chains) | "
		            "ours %.4g/%.4g | peer %.4g/%.4g | ratio %.2f/%.2f | goal <= 1.00\n",
		            channels, a, b, c, d, c > 0 ? a / c : 0.0, d > 0 ? b / d : 0.0);
		std::printf("FIGURE paced playback, %d channel(s), frames in %d ms, ours / GStreamer | %ld / %ld\n", channels,
		            kMeasureMs, oursFrames, peerFrames);
		std::printf("FIGURE paced playback, %d channel(s), context switches per frame (last round), ours / GStreamer | "
		            "%.2f / %.2f\n",
		            channels, oursSwitches, peerSwitches);
	}
	return 0;
}
