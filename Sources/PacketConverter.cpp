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

/// Reads Exp-Golomb codes from the start of a NAL unit's payload, skipping
/// emulation prevention bytes (00 00 03).
class CSliceHeaderReader
{
public:
	CSliceHeaderReader(const uint8_t* data, const uint8_t* end) : m_data(data), m_end(end) {}

	/// An unsigned Exp-Golomb code; false past the end or beyond 31 bits.
	bool readUe(uint32_t& value)
	{
		int zeros = 0;
		int bit;
		while ((bit = readBit()) == 0) {
			if (++zeros > 31)
				return false;
		}
		if (bit < 0)
			return false;
		uint32_t rest = 0;
		for (int i = 0; i < zeros; ++i) {
			if ((bit = readBit()) < 0)
				return false;
			rest = (rest << 1) | static_cast<uint32_t>(bit);
		}
		value = (1u << zeros) - 1 + rest;
		return true;
	}

private:
	int readBit()
	{
		if (m_bit == 0) {
			if (m_data >= m_end)
				return -1;
			if (m_zeros >= 2 && *m_data == 3) {
				m_zeros = 0;
				if (++m_data >= m_end)
					return -1;
			}
			m_zeros = *m_data == 0 ? m_zeros + 1 : 0;
			m_byte = *m_data++;
			m_bit = 8;
		}
		--m_bit;
		return (m_byte >> m_bit) & 1;
	}

	const uint8_t* m_data;
	const uint8_t* m_end;
	int m_zeros = 0;
	uint8_t m_byte = 0;
	int m_bit = 0;
};

/// The slice type (0 to 9) of the first slice of an Annex B H.264 access
/// unit, read from its slice header; -1 when there is none. The same slice
/// the H.264 parser takes the picture type from, without its pass over the
/// whole access unit.
int firstH264SliceType(const uint8_t* data, int size)
{
	const uint8_t* end = data + size;
	const uint8_t* p = data;
	// Annex B begins with a start code; a piece without one is the rest of
	// a NAL unit (a fragment from the network) and has no slice header.
	if (size < 4 || p[0] != 0 || p[1] != 0 || (p[2] != 1 && (p[2] != 0 || p[3] != 1)))
		return -1;
	while (end - p >= 4) {
		if (p[0] != 0 || p[1] != 0 || p[2] != 1) {
			++p;
			continue;
		}
		const int type = p[3] & 0x1F;
		p += 4;
		if (type == 1 || type == 5) {
			CSliceHeaderReader reader(p, end);
			uint32_t firstMb = 0, sliceType = 0;
			if (reader.readUe(firstMb) && reader.readUe(sliceType) && sliceType <= 9)
				return static_cast<int>(sliceType);
			return -1;
		}
	}
	return -1;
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

	converter->m_h264 = parameters->codec_id == AV_CODEC_ID_H264;
	const uint8_t* extradata = parameters->extradata;
	const int extradataSize = parameters->extradata_size;
	converter->m_annexBAlready =
	    (parameters->codec_id == AV_CODEC_ID_H264 || parameters->codec_id == AV_CODEC_ID_HEVC) && extradata &&
	    ((extradataSize >= 3 && extradata[0] == 0 && extradata[1] == 0 && extradata[2] == 1) ||
	     (extradataSize >= 4 && extradata[0] == 0 && extradata[1] == 0 && extradata[2] == 0 && extradata[3] == 1));
	// The filter takes length-prefixed H.264 from configuration records of
	// seven bytes or more; the length field's size is in the fifth.
	if (converter->m_h264 && !converter->m_annexBAlready && extradata && extradataSize >= 7)
		converter->m_lengthSize = (extradata[4] & 0x3) + 1;
	// H.264's slice header says the picture type at its start; H.265's needs
	// the picture parameter set first, which the parser keeps.
	if (parameters->codec_id == AV_CODEC_ID_HEVC) {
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
	if (m_annexBAlready) {
		appendFrame(packet, frames);
		return true;
	}
	if (m_lengthSize > 0 && convertDirectly(packet, frames))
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
	if (m_lengthSize > 0)
		noteFiltered(packet);
	while ((error = av_bsf_receive_packet(m_filter.get(), input)) >= 0) {
		appendFrame(*input, frames);
		av_packet_unref(input);
	}
	if (error != AVERROR(EAGAIN) && error != AVERROR_EOF) {
		// What the filter kept of a packet it failed on is not known.
		m_filterSettled = false;
		Infra::logWarn("Sources/PacketConverter:%d: filter failed: %s\n", __LINE__, avErrorText(error).c_str());
		return false;
	}
	return true;
}

void CPacketConverter::flush()
{
	av_bsf_flush(m_filter.get());
	m_filterSettled = true;
}

namespace {

const int kH264Slice = 1;
const int kH264IdrSlice = 5;
const int kH264Sps = 7;
const int kH264Pps = 8;

/// Walks the NAL units of a length-prefixed H.264 packet.
class CLengthPrefixedUnits
{
public:
	CLengthPrefixedUnits(const AVPacket& packet, int lengthSize)
	    : m_data(packet.data), m_end(packet.data + packet.size), m_lengthSize(lengthSize)
	{
	}
	/// The next NAL unit (`size` 0 for an empty one); false at the end or
	/// when a length field or unit runs past the packet (then `broken`).
	bool next(const uint8_t*& unit, uint32_t& size)
	{
		if (m_data >= m_end)
			return false;
		if (m_end - m_data < m_lengthSize) {
			m_broken = true;
			return false;
		}
		size = 0;
		for (int i = 0; i < m_lengthSize; ++i)
			size = (size << 8) | m_data[i];
		m_data += m_lengthSize;
		if (static_cast<int64_t>(size) > m_end - m_data) {
			m_broken = true;
			return false;
		}
		unit = m_data;
		m_data += size;
		return true;
	}
	bool broken() const { return m_broken; }

private:
	const uint8_t* m_data;
	const uint8_t* m_end;
	int m_lengthSize;
	bool m_broken = false;
};

} // namespace

bool CPacketConverter::convertDirectly(const AVPacket& packet, std::vector<Stream::CMediaFrame>& frames)
{
	if (!m_filterSettled || !packet.data)
		return false;
	// First pass: the size, and whether the filter must see the packet.
	CLengthPrefixedUnits units(packet, m_lengthSize);
	const uint8_t* unit = nullptr;
	uint32_t size = 0;
	uint64_t total = 0;
	while (units.next(unit, size)) {
		if (size == 0)
			continue;
		const int type = unit[0] & 0x1F;
		if (type == kH264IdrSlice || type == kH264Sps || type == kH264Pps)
			return false;
		total += (total == 0 ? 4 : 3) + size;
	}
	if (units.broken() || total == 0 || total > INT32_MAX)
		return false;
	Stream::CMediaFrame frame(static_cast<unsigned int>(total), Memory::CPacket::ForOverwrite());
	if (!frame.valid() || frame.getSize() < total)
		return false;
	uint8_t* out = frame.getBuffer();
	CLengthPrefixedUnits copies(packet, m_lengthSize);
	bool first = true;
	while (copies.next(unit, size)) {
		if (size == 0)
			continue;
		*out++ = 0;
		*out++ = 0;
		if (first)
			*out++ = 0;
		*out++ = 1;
		first = false;
		std::memcpy(out, unit, size);
		out += size;
	}
	appendConverted(packet, frame, frame.getBuffer(), frames);
	return true;
}

void CPacketConverter::noteFiltered(const AVPacket& packet)
{
	// After a non-IDR slice or a parameter set the filter waits for the next
	// IDR picture; after an IDR slice it may not.
	CLengthPrefixedUnits units(packet, m_lengthSize);
	const uint8_t* unit = nullptr;
	uint32_t size = 0;
	while (units.next(unit, size)) {
		if (size == 0)
			continue;
		const int type = unit[0] & 0x1F;
		if (type == kH264Slice || type == kH264Sps || type == kH264Pps)
			m_filterSettled = true;
		else if (type == kH264IdrSlice)
			m_filterSettled = false;
	}
	// What a broken packet did to the filter is not known.
	if (units.broken())
		m_filterSettled = false;
}

void CPacketConverter::appendFrame(const AVPacket& filtered, std::vector<Stream::CMediaFrame>& frames)
{
	if (filtered.size <= 0)
		return;
	// Every payload byte is copied in below: no zeroing first.
	Stream::CMediaFrame frame(static_cast<unsigned int>(filtered.size), Memory::CPacket::ForOverwrite());
	if (!frame.valid() || frame.getSize() < static_cast<unsigned int>(filtered.size))
		return;
	std::memcpy(frame.getBuffer(), filtered.data, static_cast<size_t>(filtered.size));
	appendConverted(filtered, frame, filtered.data, frames);
}

void CPacketConverter::appendConverted(const AVPacket& filtered, Stream::CMediaFrame& frame,
                                       const uint8_t* payload, std::vector<Stream::CMediaFrame>& frames)
{
	int64_t timestamp = filtered.pts != AV_NOPTS_VALUE ? filtered.pts : filtered.dts;
	int64_t ms = timestamp != AV_NOPTS_VALUE ? toMilliSeconds(timestamp) : m_lastMs;
	if (ms < 0)
		ms = 0;
	m_lastMs = ms;

	// The kind goes first: the stream type's header byte depends on it.
	frame.setType(m_video ? videoFrameType(filtered.flags, payload, static_cast<int>(frame.getSize())) : 'A');
	frame.setStreamType(m_streamType);
	frame.setChannel(m_channel);
	frame.setPts(static_cast<unsigned long long>(ms), Stream::CMediaFrame::ptsPresentation);
	setUtcMilliSeconds(frame, m_originUtcMs + ms);
	frame.setSequence(m_sequence++);
	frames.push_back(frame);
}

int CPacketConverter::videoFrameType(int flags, const uint8_t* data, int size)
{
	bool key = (flags & AV_PKT_FLAG_KEY) != 0;
	int pictureType = AV_PICTURE_TYPE_NONE;
	if (m_h264) {
		if (firstH264SliceType(data, size) % 5 == 1)
			pictureType = AV_PICTURE_TYPE_B;
	} else if (m_parser) {
		uint8_t* output = nullptr;
		int outputSize = 0;
		av_parser_parse2(m_parser.get(), m_parserContext.get(), &output, &outputSize, data, size,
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
