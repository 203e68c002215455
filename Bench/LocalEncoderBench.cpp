// What the local encoder costs: CPU time to draw and encode one second of a
// stream, on one core (the encoder runs on one thread). For the main stream
// the goal is a small share of one core.

#include <time.h>

#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <memory>
#include <vector>

#include "LocalEncoderSource.h"
#include "LocalStreamEncoder.h"
#include "TestPattern.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace {

using Mirox::Sources::CLocalEncoderSource;
using Mirox::Sources::CLocalStreamEncoder;
using Mirox::Stream::StreamType;

// x264 reports its statistics at the end of every run; they are noise here.
const bool g_quiet = [] {
	av_log_set_level(AV_LOG_ERROR);
	return true;
}();

double threadCpuMs()
{
	timespec now;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
	return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

// One iteration: one second of the stream, all its frames.
void streamSecond(benchmark::State& state)
{
	StreamType type = static_cast<StreamType>(state.range(0));
	int framesPerSecond = 1000 / CLocalEncoderSource::profileOf(type).periodMs;
	std::unique_ptr<CLocalStreamEncoder> encoder = CLocalStreamEncoder::create({1, type}, 0, 1767225600000);
	if (!encoder) {
		state.SkipWithError("no encoder");
		return;
	}
	int64_t index = 0;
	std::vector<Mirox::Stream::CMediaFrame> frames;
	size_t bytes = 0;
	double cpuMs = 0;
	for (auto _ : state) {
		double begin = threadCpuMs();
		for (int i = 0; i < framesPerSecond; ++i, ++index) {
			frames.clear();
			encoder->produce(index, static_cast<uint64_t>(index) * 1000 / framesPerSecond, frames);
			for (const Mirox::Stream::CMediaFrame& frame : frames)
				bytes += frame.getSize();
		}
		cpuMs += threadCpuMs() - begin;
	}
	double seconds = static_cast<double>(state.iterations());
	state.counters["cpu_ms_per_stream_s"] = cpuMs / seconds;
	state.counters["core_percent"] = cpuMs / seconds / 10.0;
	state.counters["bitrate_kbps"] = bytes * 8.0 / 1000.0 / seconds;
}
BENCHMARK(streamSecond)->ArgName("type")->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The picture alone, without encoding: one main-stream frame.
void drawMainPicture(benchmark::State& state)
{
	Mirox::Sources::CTestPattern pattern(1280, 720);
	AVFrame* frame = av_frame_alloc();
	frame->format = AV_PIX_FMT_YUV420P;
	frame->width = 1280;
	frame->height = 720;
	av_frame_get_buffer(frame, 0);
	int64_t index = 0;
	for (auto _ : state) {
		pattern.draw(frame, 12, index, 1767225600 + static_cast<uint64_t>(index / 25));
		++index;
	}
	av_frame_free(&frame);
}
BENCHMARK(drawMainPicture)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
	return BenchSupport::runAndCompare(argc, argv, {});
}
