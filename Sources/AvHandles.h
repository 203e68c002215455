#ifndef MIROX_SOURCES_AV_HANDLES_H
#define MIROX_SOURCES_AV_HANDLES_H

// Owning handles for FFmpeg objects, so that every early return frees what
// it allocated, and the text of an FFmpeg error code.

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

namespace Mirox {
namespace Sources {

struct AvPacketDeleter
{
	void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct AvFrameDeleter
{
	void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct AvCodecContextDeleter
{
	void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct AvBsfDeleter
{
	void operator()(AVBSFContext* context) const { av_bsf_free(&context); }
};
struct AvParserDeleter
{
	void operator()(AVCodecParserContext* parser) const { av_parser_close(parser); }
};
struct AvInputDeleter
{
	void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

typedef std::unique_ptr<AVPacket, AvPacketDeleter> AvPacketPtr;
typedef std::unique_ptr<AVFrame, AvFrameDeleter> AvFramePtr;
typedef std::unique_ptr<AVCodecContext, AvCodecContextDeleter> AvCodecContextPtr;
typedef std::unique_ptr<AVBSFContext, AvBsfDeleter> AvBsfPtr;
typedef std::unique_ptr<AVCodecParserContext, AvParserDeleter> AvParserPtr;
typedef std::unique_ptr<AVFormatContext, AvInputDeleter> AvInputPtr;

/// A new empty packet; null only when memory ran out.
inline AvPacketPtr makeAvPacket()
{
	return AvPacketPtr(av_packet_alloc());
}

/// FFmpeg's text for an error code.
inline std::string avErrorText(int error)
{
	char text[AV_ERROR_MAX_STRING_SIZE] = {0};
	av_strerror(error, text, sizeof(text));
	return text;
}

} // namespace Sources
} // namespace Mirox

#endif
