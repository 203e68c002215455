/*
 * Composes one RGB24 image in memory and saves it as a PNG. The constructor allocates the whole
 * sheet in grey, place() has swscale write straight into the rows of one cell, and writePng()
 * copies the sheet into an AVFrame, encodes it as a single packet and writes that packet out. They
 * share m_rgb, whose rows are width() * 3 bytes without padding. Encoding leaves the sheet
 * unchanged, so more cells can be placed and the sheet written again.
 */
#include "ContactSheet.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace Mirox {
namespace StreamHost {

namespace {

const uint8_t kEmptyCellGrey = 0x30;

} // namespace

// m_rgb is declared last, so the clamped sizes are set before width() and height() are used here.
// 4 × 3 cells of 320 × 180 make 1280 × 540 pixels, 2073600 bytes.
CContactSheet::CContactSheet(int columns, int rows, int cellWidth, int cellHeight)
    : m_columns(columns > 0 ? columns : 1), m_rows(rows > 0 ? rows : 1), m_cellWidth(cellWidth > 1 ? cellWidth : 2),
      m_cellHeight(cellHeight > 1 ? cellHeight : 2),
      m_rgb(static_cast<size_t>(width()) * height() * 3, kEmptyCellGrey)
{
}

bool CContactSheet::place(int column, int row, const AVFrame* picture)
{
	if (!picture || column < 0 || column >= m_columns || row < 0 || row >= m_rows || picture->width <= 0 ||
	    picture->height <= 0)
		return false;
	SwsContext* scaler =
	    sws_getContext(picture->width, picture->height, static_cast<AVPixelFormat>(picture->format), m_cellWidth,
	                   m_cellHeight, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
	if (!scaler)
		return false;
	const int stride = width() * 3;
	// The cell's top left byte: column 2, row 1 in that sheet is 180 * 3840 + 2 * 960 = 693120.
	// The full sheet stride then skips the neighbouring cells.
	uint8_t* target[4] = {m_rgb.data() + static_cast<size_t>(row) * m_cellHeight * stride + column * m_cellWidth * 3,
	                      nullptr, nullptr, nullptr};
	int targetStride[4] = {stride, 0, 0, 0};
	const int lines = sws_scale(scaler, picture->data, picture->linesize, 0, picture->height, target, targetStride);
	sws_freeContext(scaler);
	return lines == m_cellHeight;
}

bool CContactSheet::writePng(const std::string& path, std::string& error) const
{
	const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
	AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
	AVFrame* frame = av_frame_alloc();
	AVPacket* packet = av_packet_alloc();
	bool ok = false;
	if (context && frame && packet) {
		context->width = width();
		context->height = height();
		context->pix_fmt = AV_PIX_FMT_RGB24;
		context->time_base = AVRational{1, 1};
		frame->format = AV_PIX_FMT_RGB24;
		frame->width = width();
		frame->height = height();
		if (avcodec_open2(context, codec, nullptr) == 0 && av_frame_get_buffer(frame, 0) == 0) {
			// Row by row, because the frame's linesize may be padded beyond width() * 3.
			for (int y = 0; y < height(); ++y)
				std::memcpy(frame->data[0] + static_cast<size_t>(y) * frame->linesize[0],
				            m_rgb.data() + static_cast<size_t>(y) * width() * 3, static_cast<size_t>(width()) * 3);
			frame->pts = 0;
			// The null frame ends the stream, so the encoder gives up a picture it may still hold.
			ok = avcodec_send_frame(context, frame) == 0 && avcodec_send_frame(context, nullptr) == 0 &&
			     avcodec_receive_packet(context, packet) == 0;
		}
	}
	if (!ok) {
		error = path + ": the PNG encoder failed";
	} else {
		FILE* file = std::fopen(path.c_str(), "wb");
		if (!file) {
			error = path + ": cannot be created: " + std::strerror(errno);
			ok = false;
		} else {
			const size_t written = std::fwrite(packet->data, 1, static_cast<size_t>(packet->size), file);
			const int writeErrno = errno;
			// Buffered data may reach the disk only in fclose(), so its result counts as well.
			if (std::fclose(file) != 0 || written != static_cast<size_t>(packet->size)) {
				error = path + ": write failed: " + std::strerror(writeErrno ? writeErrno : errno);
				ok = false;
			}
		}
	}
	av_packet_free(&packet);
	av_frame_free(&frame);
	avcodec_free_context(&context);
	return ok;
}

} // namespace StreamHost
} // namespace Mirox
