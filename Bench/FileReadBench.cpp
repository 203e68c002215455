// Reading a recorded H.264 MKV as fast as possible, CPU per packet: our file
// reader with its packet converter (Annex B, frame header, picture type, one
// copy into a frame), side by side with the equivalent FFmpeg pipeline
// (av_read_frame, h264_mp4toannexb, the H.264 parser, one copy into a reused
// buffer) and with a bare av_read_frame loop. Each iteration reads the whole
// file from its start; the reader and the pipeline stay open across them.
//
// The file: $MIROX_BENCH_MKV, else bench-h264.mkv in the working directory,
// made with the ffmpeg program when missing (20 s of 720p at 25 fps, GOP 50,
// B-frames).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "Infra/Log.h"
#include "MediaFileReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

namespace {

using Mirox::Sources::CMediaFileReader;

std::string benchFile()
{
	const char* given = std::getenv("MIROX_BENCH_MKV");
	if (given && *given)
		return given;
	static const std::string made = [] {
		const std::string path = "bench-h264.mkv";
		struct stat status;
		if (stat(path.c_str(), &status) != 0) {
			const int result = std::system("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=25 "
			                               "-t 20 -c:v libx264 -preset veryfast -g 50 -bf 2 -pix_fmt yuv420p "
			                               "bench-h264.mkv");
			if (result != 0)
				std::fprintf(stderr, "FileReadBench: cannot make bench-h264.mkv with ffmpeg\n");
		}
		return path;
	}();
	return made;
}

void BM_OurFileReader(benchmark::State& state)
{
	Mirox::Infra::setLogLevel(Mirox::Infra::logLevelWarn);
	std::unique_ptr<CMediaFileReader> reader = CMediaFileReader::open(benchFile());
	if (!reader) {
		state.SkipWithError("cannot open the file");
		return;
	}
	Mirox::Sources::AvPacketPtr packet;
	std::vector<Mirox::Stream::CMediaFrame> frames;
	frames.reserve(4);
	int64_t packets = 0;
	for (auto _ : state) {
		reader->rewind();
		while (reader->read(packet) == CMediaFileReader::readPacket) {
			frames.clear();
			reader->convert(*packet, frames);
			++packets;
		}
	}
	state.counters["us_per_packet"] =
	    benchmark::Counter(static_cast<double>(packets) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OurFileReader)->Unit(benchmark::kMillisecond);

struct Pipeline
{
	AVFormatContext* format = nullptr;
	AVBSFContext* filter = nullptr;
	AVCodecParserContext* parser = nullptr;
	AVCodecContext* parserContext = nullptr;
	int video = -1;

	bool open(bool filtered)
	{
		if (avformat_open_input(&format, benchFile().c_str(), nullptr, nullptr) < 0 ||
		    avformat_find_stream_info(format, nullptr) < 0)
			return false;
		video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
		if (video < 0 || !filtered)
			return video >= 0;
		if (av_bsf_alloc(av_bsf_get_by_name("h264_mp4toannexb"), &filter) < 0)
			return false;
		avcodec_parameters_copy(filter->par_in, format->streams[video]->codecpar);
		filter->time_base_in = format->streams[video]->time_base;
		if (av_bsf_init(filter) < 0)
			return false;
		parser = av_parser_init(AV_CODEC_ID_H264);
		parserContext = avcodec_alloc_context3(nullptr);
		if (!parser || !parserContext || avcodec_parameters_to_context(parserContext, filter->par_out) < 0)
			return false;
		parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
		return true;
	}
	void rewind()
	{
		av_seek_frame(format, video, 0, AVSEEK_FLAG_BACKWARD);
		if (filter)
			av_bsf_flush(filter);
	}
	~Pipeline()
	{
		av_parser_close(parser);
		avcodec_free_context(&parserContext);
		av_bsf_free(&filter);
		avformat_close_input(&format);
	}
};

// range(0): 0 bare av_read_frame, 1 with filter, parser and copy.
void BM_FfmpegPipeline(benchmark::State& state)
{
	const bool filtered = state.range(0) != 0;
	Pipeline pipeline;
	if (!pipeline.open(filtered)) {
		state.SkipWithError("cannot open the file");
		return;
	}
	AVPacket* packet = av_packet_alloc();
	std::vector<uint8_t> copy;
	int64_t packets = 0;
	for (auto _ : state) {
		pipeline.rewind();
		while (av_read_frame(pipeline.format, packet) >= 0) {
			if (packet->stream_index == pipeline.video) {
				++packets;
				if (filtered && av_bsf_send_packet(pipeline.filter, packet) >= 0) {
					while (av_bsf_receive_packet(pipeline.filter, packet) >= 0) {
						uint8_t* output = nullptr;
						int outputSize = 0;
						av_parser_parse2(pipeline.parser, pipeline.parserContext, &output, &outputSize, packet->data,
						                 packet->size, AV_NOPTS_VALUE, AV_NOPTS_VALUE, -1);
						benchmark::DoNotOptimize(pipeline.parser->pict_type);
						if (copy.size() < static_cast<size_t>(packet->size))
							copy.resize(static_cast<size_t>(packet->size));
						std::memcpy(copy.data(), packet->data, static_cast<size_t>(packet->size));
						benchmark::DoNotOptimize(copy.data());
						av_packet_unref(packet);
					}
				}
			}
			av_packet_unref(packet);
		}
	}
	av_packet_free(&packet);
	state.counters["us_per_packet"] =
	    benchmark::Counter(static_cast<double>(packets) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FfmpegPipeline)->ArgName("filtered")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
	return BenchSupport::runAndCompare(
	    argc, argv,
	    {
	        {"file reading, ms per read of the whole file (av_read_frame + annexb bsf + parser + copy)", "BM_OurFileReader",
	         "BM_FfmpegPipeline/filtered:1", 1.05, ""},
	        {"file reading, ms per read of the whole file (bare av_read_frame)", "BM_OurFileReader", "BM_FfmpegPipeline/filtered:0",
	         1.5, ""},
	    });
}
