#ifndef MIROX_SOURCES_PACKET_CONVERTER_H
#define MIROX_SOURCES_PACKET_CONVERTER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "AvHandles.h"
#include "MediaFrame.h"
#include "StreamType.h"

namespace Mirox {
namespace Sources {

/// Turns the packets of one elementary stream (demuxed from a file or a
/// network session, or fresh from an encoder) into CMediaFrames as every
/// source of this library delivers them:
/// - payload: H.264 and H.265 in Annex B byte-stream form (FFmpeg's
///   h264_mp4toannexb / hevc_mp4toannexb filters, which also put the
///   parameter sets in front of every IDR picture); other codecs as they are;
/// - kind and type: video 'V' with 'I' for a keyframe, 'B' for a
///   bidirectional picture, 'P' otherwise; audio 'A';
/// - slot 0: presentation time in milliseconds since the time origin (a
///   time before the origin, such as encoder priming, reads 0);
/// - UTC: the origin's calendar time plus slot 0;
/// - channel, stream type, and a sequence number counting this stream's
///   frames from 0.
///
/// Sets a frame's UTC time from whole milliseconds since 1970. A frame keeps
/// seconds and a truncated millisecond part, and t / 1000.0 is often a hair
/// below the millisecond it came from (…040 would read …039): half a
/// millisecond more lands every value on its own millisecond.
inline void setUtcMilliSeconds(Stream::CMediaFrame& frame, int64_t utcMs)
{
	frame.setUtc((static_cast<double>(utcMs) + 0.5) / 1000.0);
}

/// Not thread-safe: one thread at a time uses a converter.
class CPacketConverter
{
public:
	/// A converter for a stream with these parameters (borrowed, copied) and
	/// time base; null for a stream that is neither audio nor video or when
	/// FFmpeg cannot set up the filter.
	static std::unique_ptr<CPacketConverter> create(const AVCodecParameters* parameters, AVRational timeBase);
	~CPacketConverter();
	CPacketConverter(const CPacketConverter&) = delete;
	CPacketConverter& operator=(const CPacketConverter&) = delete;

	/// Timestamp `originUs` (in AV_TIME_BASE units) is 0 ms and happened at
	/// calendar time `originUtcMs` (milliseconds since 1970, UTC).
	void setTimeOrigin(int64_t originUs, int64_t originUtcMs);
	void setChannel(int channel) { m_channel = channel; }
	void setStreamType(Stream::StreamType type) { m_streamType = type; }

	bool isVideo() const { return m_video; }
	AVRational timeBase() const { return m_timeBase; }
	/// Milliseconds since the origin of a timestamp of this stream (negative
	/// before the origin), and back.
	int64_t toMilliSeconds(int64_t timestamp) const;
	int64_t fromMilliSeconds(int64_t ms) const;
	/// The calendar time, in ms since 1970, of a timestamp of this stream.
	int64_t toUtcMilliSeconds(int64_t timestamp) const;

	/// Converts `packet` (borrowed; not changed) and appends the frames it
	/// yields to `frames` (normally one). False when the filter refused the
	/// packet; empty packets yield nothing.
	bool convert(const AVPacket& packet, std::vector<Stream::CMediaFrame>& frames);
	/// Forgets the filter's state, as after a seek: the next keyframe gets
	/// its parameter sets again.
	void flush();

private:
	CPacketConverter() = default;
	void appendFrame(const AVPacket& filtered, std::vector<Stream::CMediaFrame>& frames);
	/// Stamps `frame`, whose payload is `properties`' in Annex B form (also
	/// at `payload`, which may be padded for FFmpeg's parser), with the kind,
	/// times and numbers of `properties`, and appends it.
	void appendConverted(const AVPacket& properties, Stream::CMediaFrame& frame, const uint8_t* payload,
	                     std::vector<Stream::CMediaFrame>& frames);
	/// H.264 in length-prefixed form: writes a packet that holds no IDR
	/// slice and no parameter set straight into a frame, each NAL unit behind
	/// a start code, as the filter does (four bytes for the first, three for
	/// the rest), in one copy. False, with nothing appended, for a packet the
	/// filter must see: one it would add parameter sets to or learn from, a
	/// malformed one, or any while the filter's state is not known.
	bool convertDirectly(const AVPacket& packet, std::vector<Stream::CMediaFrame>& frames);
	/// Notes what the filter learnt from `packet` (length-prefixed H.264).
	void noteFiltered(const AVPacket& packet);
	int videoFrameType(int flags, const uint8_t* data, int size);

	AvBsfPtr m_filter;
	// H.264: the picture type comes from the first slice header, read here.
	bool m_h264 = false;
	// The stream's packets are Annex B already (their parameter sets come
	// with start codes): they go out as they came, past the filter, which
	// would only pass them through.
	bool m_annexBAlready = false;
	// Length-prefixed H.264: the size of each NAL unit's length field.
	int m_lengthSize = 0;
	// The filter is known to wait for the next IDR picture to put parameter
	// sets before (it is so after its start and each flush, and after a
	// packet whose last slice or parameter set was not an IDR slice): then
	// a packet without IDR slices or parameter sets leaves its state as it
	// is, and its output depends on nothing else.
	bool m_filterSettled = true;
	// Reads the picture type from slice headers; only for H.265.
	AvParserPtr m_parser;
	AvCodecContextPtr m_parserContext;
	AvPacketPtr m_scratch;
	AVRational m_timeBase = {1, 1000};
	bool m_video = false;
	int64_t m_originTimestamp = 0;
	int64_t m_originUtcMs = 0;
	int64_t m_lastMs = 0;
	int m_channel = 0;
	Stream::StreamType m_streamType = Stream::streamTypeMain;
	int m_sequence = 0;
};

} // namespace Sources
} // namespace Mirox

#endif
