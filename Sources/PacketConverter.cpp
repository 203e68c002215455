#include "PacketConverter.h"

#include <cstring>

#include "Infra/Log.h"

namespace Mirox {
namespace Sources {

namespace {

const AVRational kMilliSecond = {1, 1000};
// FFmpeg's AV_TIME_BASE_Q is a C compound literal, which C++ does not have.
const AVRational kMicroSecond = {1, AV_TIME_BASE};

const char* annexBFilterName(AVCodecID codec)
{
	switch (codec) {
	case AV_CODEC_ID_H264:
		return "h264_mp4toannexb";
	case AV_CODEC_ID_HEVC:
		return "hevc_mp4toannexb";
	default:
		return "null";
	}
}

} // namespace

std::unique_ptr<CPacketConverter> CPacketConverter::create(const AVCodecParameters* parameters, AVRational timeBase)
{
	if (!parameters)
		return nullptr;
	if (parameters->codec_type != AVMEDIA_TYPE_VIDEO && parameters->codec_type != AVMEDIA_TYPE_AUDIO)
		return nullptr;
	std::unique_ptr<CPacketConverter> converter(new CPacketConverter());
	converter->m_video = parameters->codec_type == AVMEDIA_TYPE_VIDEO;
	converter->m_timeBase = timeBase.num > 0 && timeBase.den > 0 ? timeBase : kMilliSecond;

	const char* filterName = annexBFilterName(parameters->codec_id);
	const AVBitStreamFilter* filter = av_bsf_get_by_name(filterName);
	AVBSFContext* context = nullptr;
	if (!filter || av_bsf_alloc(filter, &context) < 0) {
		Infra::logError("Sources/PacketConverter:%d: no bitstream filter %s\n", __LINE__, filterName);
		return nullptr;
	}
	converter->m_filter.reset(context);
	context->time_base_in = converter->m_timeBase;
	int error = avcodec_parameters_copy(context->par_in, parameters);
	if (error >= 0)
		error = av_bsf_init(context);
	if (error < 0) {
		Infra::logError("Sources/PacketConverter:%d: cannot set up %s: %s\n", __LINE__, filterName,
		                avErrorText(error).c_str());
		return nullptr;
	}
	converter->m_scratch = makeAvPacket();
	if (!converter->m_scratch)
		return nullptr;

	if (parameters->codec_id == AV_CODEC_ID_H264 || parameters->codec_id == AV_CODEC_ID_HEVC) {
		// The parser sees the filter's output, so it gets the filter's
		// (Annex B) parameter sets, not the container's.
		converter->m_parserContext.reset(avcodec_alloc_context3(nullptr));
		converter->m_parser.reset(av_parser_init(parameters->codec_id));
		if (converter->m_parserContext && converter->m_parser &&
		    avcodec_parameters_to_context(converter->m_parserContext.get(), context->par_out) >= 0) {
			converter->m_parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
		} else {
			converter->m_parser.reset();
			converter->m_parserContext.reset();
		}
	}
	return converter;
}

CPacketConverter::~CPacketConverter() = default;

void CPacketConverter::setTimeOrigin(int64_t originUs, int64_t originUtcMs)
{
	m_originTimestamp = av_rescale_q(originUs, kMicroSecond, m_timeBase);
	m_originUtcMs = originUtcMs;
}

int64_t CPacketConverter::toMilliSeconds(int64_t timestamp) const
{
	return av_rescale_q(timestamp - m_originTimestamp, m_timeBase, kMilliSecond);
}

int64_t CPacketConverter::fromMilliSeconds(int64_t ms) const
{
	return av_rescale_q(ms, kMilliSecond, m_timeBase) + m_originTimestamp;
}

int64_t CPacketConverter::toUtcMilliSeconds(int64_t timestamp) const
{
	int64_t ms = toMilliSeconds(timestamp);
	return m_originUtcMs + (ms > 0 ? ms : 0);
}

bool CPacketConverter::convert(const AVPacket& packet, std::vector<Stream::CMediaFrame>& frames)
{
	if (packet.size <= 0)
		return true;
	AVPacket* input = m_scratch.get();
	if (av_packet_ref(input, &packet) < 0)
		return false;
	// The filter takes the reference over, also when it refuses the packet.
	int error = av_bsf_send_packet(m_filter.get(), input);
	av_packet_unref(input);
	if (error < 0) {
		Infra::logWarn("Sources/PacketConverter:%d: packet refused: %s\n", __LINE__, avErrorText(error).c_str());
		return false;
	}
	while ((error = av_bsf_receive_packet(m_filter.get(), input)) >= 0) {
		appendFrame(*input, frames);
		av_packet_unref(input);
	}
	if (error != AVERROR(EAGAIN) && error != AVERROR_EOF) {
		Infra::logWarn("Sources/PacketConverter:%d: filter failed: %s\n", __LINE__, avErrorText(error).c_str());
		return false;
	}
	return true;
}

void CPacketConverter::flush()
{
	av_bsf_flush(m_filter.get());
}

void CPacketConverter::appendFrame(const AVPacket& filtered, std::vector<Stream::CMediaFrame>& frames)
{
	if (filtered.size <= 0)
		return;
	Stream::CMediaFrame frame(static_cast<unsigned int>(filtered.size));
	if (!frame.valid() || frame.getSize() < static_cast<unsigned int>(filtered.size))
		return;
	std::memcpy(frame.getBuffer(), filtered.data, static_cast<size_t>(filtered.size));

	int64_t timestamp = filtered.pts != AV_NOPTS_VALUE ? filtered.pts : filtered.dts;
	int64_t ms = timestamp != AV_NOPTS_VALUE ? toMilliSeconds(timestamp) : m_lastMs;
	if (ms < 0)
		ms = 0;
	m_lastMs = ms;

	// The kind goes first: the stream type's header byte depends on it.
	frame.setType(m_video ? videoFrameType(filtered) : 'A');
	frame.setStreamType(m_streamType);
	frame.setChannel(m_channel);
	frame.setPts(static_cast<unsigned long long>(ms), Stream::CMediaFrame::ptsPresentation);
	setUtcMilliSeconds(frame, m_originUtcMs + ms);
	frame.setSequence(m_sequence++);
	frames.push_back(frame);
}

int CPacketConverter::videoFrameType(const AVPacket& filtered)
{
	bool key = (filtered.flags & AV_PKT_FLAG_KEY) != 0;
	int pictureType = AV_PICTURE_TYPE_NONE;
	if (m_parser) {
		uint8_t* output = nullptr;
		int outputSize = 0;
		av_parser_parse2(m_parser.get(), m_parserContext.get(), &output, &outputSize, filtered.data, filtered.size,
		                 AV_NOPTS_VALUE, AV_NOPTS_VALUE, -1);
		pictureType = m_parser->pict_type;
	}
	// Only a keyframe is a place to start decoding: an I picture that is no
	// keyframe (open GOP) counts as a P picture.
	if (key)
		return 'I';
	return pictureType == AV_PICTURE_TYPE_B ? 'B' : 'P';
}

} // namespace Sources
} // namespace Mirox
