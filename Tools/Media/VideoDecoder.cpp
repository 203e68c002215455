/*
 * Turns a run of encoded frames into one picture. The first keyframe decides the codec, and the
 * frames from there on pass through a libavcodec decoder opened for this call alone. After each
 * packet the finished pictures are collected, and just the one with the latest time is kept.
 */
#include "VideoDecoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace Mirox {
namespace StreamHost {

void AvFrameDeleter::operator()(AVFrame* frame) const
{
	av_frame_free(&frame);
}

bool decodeLastPicture(const std::vector<Stream::CMediaFrame>& frames, AvFramePtr& picture, std::string& error)
{
	size_t first = 0;
	while (first < frames.size() && frames[first].getType() != 'I')
		++first;
	if (first == frames.size()) {
		error = "no keyframe to decode from";
		return false;
	}
	const VideoCodec codec = detectCodec(frames[first].getBuffer(), frames[first].getSize());
	if (codec == VideoCodec::unknown) {
		error = "the keyframe is neither H.264 nor H.265";
		return false;
	}
	const AVCodec* decoder = avcodec_find_decoder(codec == VideoCodec::h265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
	AVCodecContext* context = decoder ? avcodec_alloc_context3(decoder) : nullptr;
	if (!context || avcodec_open2(context, decoder, nullptr) < 0) {
		avcodec_free_context(&context);
		error = std::string("cannot open the ") + codecName(codec) + " decoder";
		return false;
	}
	AVPacket* packet = av_packet_alloc();
	AvFramePtr decoded(av_frame_alloc());
	AvFramePtr latest;
	int64_t latestPts = INT64_MIN;
	auto receive = [&]() {
		while (avcodec_receive_frame(context, decoded.get()) == 0) {
			const int64_t pts = decoded->best_effort_timestamp;
			// With equal times the picture that comes out later wins. A picture without a time has
			// AV_NOPTS_VALUE, the smallest int64_t, so it never displaces one with a time.
			if (!latest || pts >= latestPts) {
				latest.reset(av_frame_clone(decoded.get()));
				latestPts = pts;
			}
			av_frame_unref(decoded.get());
		}
	};
	for (size_t i = first; i < frames.size(); ++i) {
		const Stream::CMediaFrame& frame = frames[i];
		const int type = frame.getType();
		if ((type != 'I' && type != 'P' && type != 'B') || frame.getSize() == 0)
			continue;
		// The packet gets its own buffer because libavcodec needs padding behind the data, which
		// av_new_packet adds.
		if (av_new_packet(packet, static_cast<int>(frame.getSize())) < 0)
			break;
		std::memcpy(packet->data, frame.getBuffer(), frame.getSize());
		packet->pts = static_cast<int64_t>(frame.getPts(Stream::CMediaFrame::ptsPresentation));
		if (avcodec_send_packet(context, packet) == 0)
			receive();
		av_packet_unref(packet);
	}
	// A null packet starts draining: pictures held back for reordering come out now, and the one
	// shown last may be among them.
	avcodec_send_packet(context, nullptr);
	receive();
	av_packet_free(&packet);
	avcodec_free_context(&context);
	if (!latest) {
		error = std::string("the ") + codecName(codec) + " decoder gave no picture";
		return false;
	}
	picture = std::move(latest);
	return true;
}

} // namespace StreamHost
} // namespace Mirox
