/*
 * Sets up FFmpeg encoders for H.264, JPEG and A-law and runs frames through them. Each create
 * method takes a context from allocate(), fills in its settings and then calls open(), because the
 * settings have to be in place before avcodec_open2. makeFrame() supplies frames whose format
 * matches the context, and encode() turns a frame into packets appended to the caller's list. The
 * contexts are given a millisecond time base.
 */
#include "AvEncoder.h"

#include <string>

#include "Infra/Log.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace Mirox {
namespace Sources {

namespace {

const AVRational kMilliSecond = {1, 1000};

} // namespace

CAvEncoder::~CAvEncoder()
{
	avcodec_parameters_free(&m_parameters);
}

bool CAvEncoder::open(const AVCodec* codec, AVDictionary** options)
{
	int error = avcodec_open2(m_context.get(), codec, options);
	if (error < 0) {
		Infra::logError("Sources/AvEncoder:%d: cannot open encoder %s: %s\n", __LINE__, codec->name,
		                avErrorText(error).c_str());
		return false;
	}
	// Copied after opening, because an encoder may fill in fields such as its extradata while it
	// opens.
	m_parameters = avcodec_parameters_alloc();
	return m_parameters && avcodec_parameters_from_context(m_parameters, m_context.get()) >= 0;
}

std::unique_ptr<CAvEncoder> CAvEncoder::allocate(const AVCodec* codec, const char* kind)
{
	// The create methods pass on the result of their codec lookup unchecked, so a missing encoder
	// is caught here.
	if (!codec) {
		Infra::logError("Sources/AvEncoder:%d: FFmpeg has no %s encoder\n", __LINE__, kind);
		return nullptr;
	}
	std::unique_ptr<CAvEncoder> encoder(new CAvEncoder());
	encoder->m_context.reset(avcodec_alloc_context3(codec));
	if (!encoder->m_context)
		return nullptr;
	return encoder;
}

std::unique_ptr<CAvEncoder> CAvEncoder::createH264(int width, int height, int frameRate, int keyInterval,
                                                   int bitRate)
{
	// libx264 is preferred because the private options below are written for it; another H.264
	// encoder runs on the context settings alone.
	const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
	if (!codec)
		codec = avcodec_find_encoder(AV_CODEC_ID_H264);
	std::unique_ptr<CAvEncoder> encoder = allocate(codec, "H.264");
	if (!encoder)
		return nullptr;
	AVCodecContext* context = encoder->m_context.get();
	context->width = width;
	context->height = height;
	context->pix_fmt = AV_PIX_FMT_YUV420P;
	context->time_base = kMilliSecond;
	// Gives the nominal rate, while timestamps count milliseconds: at 25 frames a second,
	// successive frames are 40 apart.
	context->framerate = AVRational{frameRate, 1};
	// The longest and shortest keyframe distances are equal, so the spacing is fixed: 50 at 25
	// frames a second means one every 2 seconds.
	context->gop_size = keyInterval;
	context->keyint_min = keyInterval;
	// Without B-frames, packets leave in presentation order and no frame waits for a later one.
	context->max_b_frames = 0;
	context->bit_rate = bitRate;
	// The peak rate equals the average, and the buffer holds one second's worth of bits, which
	// limits how far a large keyframe can overshoot.
	context->rc_max_rate = bitRate;
	context->rc_buffer_size = bitRate;
	// One thread: a live channel's encoder takes a small share of one core
	// and no more; frame threads would also delay every frame.
	context->thread_count = 1;
	AVDictionary* options = nullptr;
	if (std::string(codec->name) == "libx264") {
		av_dict_set(&options, "preset", "ultrafast", 0);
		av_dict_set(&options, "tune", "zerolatency", 0);
		// Keyframes exactly every keyInterval frames, not at scene cuts.
		av_dict_set(&options, "x264-params", "scenecut=0", 0);
	}
	bool opened = encoder->open(codec, &options);
	// avcodec_open2 leaves the entries it did not use in the dictionary, so it is freed whether or
	// not opening worked.
	av_dict_free(&options);
	if (!opened)
		return nullptr;
	return encoder;
}

std::unique_ptr<CAvEncoder> CAvEncoder::createJpeg(int width, int height)
{
	const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
	std::unique_ptr<CAvEncoder> encoder = allocate(codec, "JPEG");
	if (!encoder)
		return nullptr;
	AVCodecContext* context = encoder->m_context.get();
	context->width = width;
	context->height = height;
	context->pix_fmt = AV_PIX_FMT_YUVJ420P;
	context->time_base = kMilliSecond;
	// Selects constant quality instead of a bit rate. The quality is given in lambda units, hence
	// the factor that converts quantizer scale 4; a lower scale means finer pictures.
	context->flags |= AV_CODEC_FLAG_QSCALE;
	context->global_quality = FF_QP2LAMBDA * 4;
	context->thread_count = 1;
	if (!encoder->open(codec, nullptr))
		return nullptr;
	return encoder;
}

std::unique_ptr<CAvEncoder> CAvEncoder::createAlaw(int sampleRate)
{
	const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PCM_ALAW);
	std::unique_ptr<CAvEncoder> encoder = allocate(codec, "A-law");
	if (!encoder)
		return nullptr;
	AVCodecContext* context = encoder->m_context.get();
	context->sample_rate = sampleRate;
	context->sample_fmt = AV_SAMPLE_FMT_S16;
	av_channel_layout_default(&context->ch_layout, 1);
	context->time_base = kMilliSecond;
	if (!encoder->open(codec, nullptr))
		return nullptr;
	return encoder;
}

const char* CAvEncoder::codecName() const
{
	return m_context && m_context->codec ? m_context->codec->name : "";
}

AvFramePtr CAvEncoder::makeFrame(int samples) const
{
	AvFramePtr frame(av_frame_alloc());
	if (!frame)
		return nullptr;
	AVCodecContext* context = m_context.get();
	if (context->codec_type == AVMEDIA_TYPE_VIDEO) {
		// The format and dimensions must be set before av_frame_get_buffer, which works out the
		// buffer size from them. `samples` plays no part for video.
		frame->format = context->pix_fmt;
		frame->width = context->width;
		frame->height = context->height;
	} else {
		frame->format = context->sample_fmt;
		frame->sample_rate = context->sample_rate;
		frame->nb_samples = samples;
		if (av_channel_layout_copy(&frame->ch_layout, &context->ch_layout) < 0)
			return nullptr;
	}
	if (av_frame_get_buffer(frame.get(), 0) < 0)
		return nullptr;
	return frame;
}

bool CAvEncoder::encode(AVFrame* frame, std::vector<AvPacketPtr>& packets)
{
	// A null frame tells FFmpeg that the input has ended; the loop below then collects what the
	// encoder still holds.
	int error = avcodec_send_frame(m_context.get(), frame);
	if (error < 0) {
		Infra::logError("Sources/AvEncoder:%d: encoding failed: %s\n", __LINE__, avErrorText(error).c_str());
		return false;
	}
	// One frame may yield no packet or several, so packets are drawn until the encoder wants more
	// input (EAGAIN) or is fully drained (EOF). Packets received before an error stay in the list.
	for (;;) {
		AvPacketPtr packet = makeAvPacket();
		if (!packet)
			return false;
		error = avcodec_receive_packet(m_context.get(), packet.get());
		if (error == AVERROR(EAGAIN) || error == AVERROR_EOF)
			return true;
		if (error < 0) {
			Infra::logError("Sources/AvEncoder:%d: encoding failed: %s\n", __LINE__, avErrorText(error).c_str());
			return false;
		}
		packets.push_back(std::move(packet));
	}
}

} // namespace Sources
} // namespace Mirox
