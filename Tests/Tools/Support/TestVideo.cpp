/*
 * Supplies test fixtures: a temporary directory, a program lookup in PATH and short encoded
 * videos. The video path draws a moving pattern into one reused picture, sends it to the encoder
 * and turns each packet that comes out into a media frame. Packets arrive in decoding order, and
 * the picture type and the times are derived from their presentation stamps.
 */
#include "TestVideo.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

// libx265 (which only the tests use, to make H.265 frames) keeps encoder
// buffers past x265_encoder_close; LeakSanitizer would report them as ours.
// GLib's constructor allocates the first block of its quark table and later
// abandons it (see Tools/Serve/SanitizerDefaults.cpp): only what is
// allocated while shared libraries initialise, in a test binary that loads
// GStreamer and unwinds allocations in full.
extern "C" const char* __lsan_default_suppressions();
// LeakSanitizer's runtime looks this function up by name; nothing here calls it, so the attribute
// keeps it from being discarded. Each line of the string is one suppression.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions()
{
	return "leak:libx265.so\nleak:_dl_init\n";
}

namespace Mirox {
namespace StreamHost {
namespace Testing {

CTempDir::CTempDir(const std::string& prefix)
{
	std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
	// mkdtemp writes the chosen name over the X characters, so it needs a writable,
	// null-terminated copy.
	std::vector<char> buffer(pattern.begin(), pattern.end());
	buffer.push_back('\0');
	if (mkdtemp(buffer.data()))
		m_path = buffer.data();
	else
		ADD_FAILURE() << "mkdtemp failed for " << pattern;
}

CTempDir::~CTempDir()
{
	// The path is empty when mkdtemp failed, and then there is nothing to remove. The error_code
	// overload reports a failed removal through its argument instead of throwing out of the
	// destructor.
	if (!m_path.empty()) {
		std::error_code ignored;
		std::filesystem::remove_all(m_path, ignored);
	}
}

std::string findProgram(const std::string& program)
{
	const char* path = std::getenv("PATH");
	std::string list = path ? path : "/usr/bin:/bin";
	size_t start = 0;
	// With "/usr/bin:/bin" (13 characters) the first entry ends at 8 and the second starts at 9
	// and ends at 13; start then becomes 14 and the loop ends.
	while (start <= list.size()) {
		size_t end = list.find(':', start);
		if (end == std::string::npos)
			end = list.size();
		const std::string candidate = list.substr(start, end - start) + "/" + program;
		if (access(candidate.c_str(), X_OK) == 0)
			return candidate;
		start = end + 1;
	}
	return "";
}

namespace {

// Fills the three planes of a YUV 4:2:0 picture, whose colour planes have half the width and
// height. Rows are addressed through linesize because it may be larger than the width. The
// brightness pattern shifts by 4 per picture, so consecutive pictures differ: x 10, y 20, index 3
// gives 42.
void drawPicture(AVFrame* frame, int index)
{
	for (int y = 0; y < frame->height; ++y)
		for (int x = 0; x < frame->width; ++x)
			frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>((x + y + index * 4) & 0xFF);
	for (int y = 0; y < frame->height / 2; ++y)
		for (int x = 0; x < frame->width / 2; ++x) {
			frame->data[1][y * frame->linesize[1] + x] = static_cast<uint8_t>(128 + ((x + index) & 0x1F));
			frame->data[2][y * frame->linesize[2] + x] = static_cast<uint8_t>(128 - ((y + index) & 0x1F));
		}
}

} // namespace

std::vector<Stream::CMediaFrame> encodeTestFrames(const TestVideoOptions& options)
{
	std::vector<Stream::CMediaFrame> frames;
	const AVCodec* codec = avcodec_find_encoder_by_name(options.h265 ? "libx265" : "libx264");
	if (!codec) {
		ADD_FAILURE() << "no " << (options.h265 ? "libx265" : "libx264") << " encoder";
		return frames;
	}
	AVCodecContext* context = avcodec_alloc_context3(codec);
	context->width = options.width;
	context->height = options.height;
	context->pix_fmt = AV_PIX_FMT_YUV420P;
	// One tick is one picture, 40 ms, so the picture index can serve as the time stamp.
	context->time_base = AVRational{1, 25};
	context->framerate = AVRational{25, 1};
	context->gop_size = options.keyInterval;
	context->keyint_min = options.keyInterval;
	context->max_b_frames = options.bFrames;
	AVDictionary* settings = nullptr;
	av_dict_set(&settings, "preset", "ultrafast", 0);
	if (options.h265) {
		// Minimum and maximum key interval are equal and scene cut detection is off, so keyframes
		// fall only on the interval: pictures 0 and 25 with the default options.
		av_dict_set(&settings, "x265-params",
		            ("log-level=error:bframes=" + std::to_string(options.bFrames) +
		             ":keyint=" + std::to_string(options.keyInterval) + ":min-keyint=" +
		             std::to_string(options.keyInterval) + ":scenecut=0")
		                .c_str(),
		            0);
	} else {
		av_dict_set(&settings, "x264-params",
		            ("scenecut=0:bframes=" + std::to_string(options.bFrames)).c_str(), 0);
	}
	if (avcodec_open2(context, codec, &settings) < 0) {
		ADD_FAILURE() << "cannot open the encoder";
		av_dict_free(&settings);
		avcodec_free_context(&context);
		return frames;
	}
	// The encoder took the entries it knows out of the dictionary; what is left still belongs to
	// this function.
	av_dict_free(&settings);
	AVFrame* picture = av_frame_alloc();
	picture->format = AV_PIX_FMT_YUV420P;
	picture->width = options.width;
	picture->height = options.height;
	av_frame_get_buffer(picture, 0);
	AVPacket* packet = av_packet_alloc();
	int64_t maxPts = -1;
	// Takes every packet the encoder has ready. It may find none after a picture, since the
	// encoder can hold pictures back, or several at once.
	auto drain = [&]() {
		while (avcodec_receive_packet(context, packet) == 0) {
			Stream::CMediaFrame frame(static_cast<unsigned int>(packet->size));
			std::memcpy(frame.getBuffer(), packet->data, packet->size);
			const int64_t ptsMs = packet->pts * 40;
			int type = 'P';
			if (packet->flags & AV_PKT_FLAG_KEY)
				type = 'I';
			else if (packet->pts < maxPts)
				type = 'B';
			maxPts = std::max(maxPts, packet->pts);
			frame.setType(type);
			frame.setChannel(options.channel);
			frame.setStreamType(Stream::streamTypeMain);
			frame.setPts(static_cast<unsigned long long>(ptsMs), Stream::CMediaFrame::ptsPresentation);
			// Half a millisecond more: the header truncates to whole milliseconds.
			frame.setUtc((static_cast<double>(options.startUtcMs + ptsMs) + 0.5) / 1000.0);
			frame.setSequence(static_cast<int>(frames.size()));
			frames.push_back(frame);
			av_packet_unref(packet);
		}
	};
	for (int i = 0; i < options.count; ++i) {
		// The encoder may still hold a reference to the previous picture's data; this gives the
		// picture a buffer of its own before it is drawn over.
		av_frame_make_writable(picture);
		drawPicture(picture, i);
		picture->pts = i;
		picture->pict_type = AV_PICTURE_TYPE_NONE;
		avcodec_send_frame(context, picture);
		drain();
	}
	// A null picture tells the encoder that the input has ended, so that it releases the pictures
	// it still holds; without it the last frames could be missing.
	avcodec_send_frame(context, nullptr);
	drain();
	av_packet_free(&packet);
	av_frame_free(&picture);
	avcodec_free_context(&context);
	return frames;
}

} // namespace Testing
} // namespace StreamHost
} // namespace Mirox
