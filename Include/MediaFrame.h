#ifndef MIROX_STREAM_MEDIA_FRAME_H
#define MIROX_STREAM_MEDIA_FRAME_H

#include "Memory/Packet.h"
#include "StreamHelperExport.h"
#include "StreamType.h"

namespace Mirox {
namespace Stream {

/// One encoded audio, video or auxiliary frame: a packet whose extra data
/// holds the 128-byte frame header (docs/FrameHeader.md gives the layout, an
/// exchange format between sources, this library and its clients).
///
/// Copies share the payload and the header. Accessors read and write the
/// header without locking; a frame being delivered is only read. Every
/// getter returns 0 and every setter does nothing on a frame without extra
/// data (a default-constructed one).
class STREAMHELPER_API CMediaFrame : public Memory::CPacket
{
public:
	/// Selects one of the six 64-bit timestamp slots. Slot 0 holds the
	/// presentation time in milliseconds; the others are passed through.
	enum PtsType
	{
		ptsPresentation = 0,
		ptsDecode = 1,
		ptsSlot2 = 2,
		ptsSlot3 = 3,
		ptsSlot4 = 4,
		ptsSlot5 = 5,
	};

	static constexpr unsigned int headerSize = 128;

	/// An empty frame: not valid, no header.
	CMediaFrame();
	/// A new frame of `size` payload bytes with a fresh header.
	explicit CMediaFrame(unsigned int size);
	/// As CMediaFrame(size), for a caller that writes every payload byte
	/// itself: the payload is not zeroed first.
	CMediaFrame(unsigned int size, Memory::CPacket::ForOverwrite);
	/// A frame over bytes [offset, offset + length) of `packet` with a fresh header.
	CMediaFrame(const Memory::CPacket& packet, unsigned int offset, unsigned int length);
	CMediaFrame(const CMediaFrame& other);
	CMediaFrame& operator=(const CMediaFrame& other);
	~CMediaFrame() override;

	/// 'A' audio; 'M', 'S', 'D' auxiliary (kind 'X'); anything else video,
	/// with the value's low byte as the frame type ('I', 'P', 'B').
	void setType(int type);
	/// The video frame type, the auxiliary sub-type, 'A', or 0 (with a
	/// warning) when no kind is set.
	int getType() const;
	void setStreamType(StreamType type);
	StreamType getStreamType() const;
	void setChannel(int channel);
	int getChannel() const;
	void setSequence(int sequence);
	int getSequence() const;
	void setNewFormat(int flag);
	int getNewFormat() const;
	void setPts(unsigned long long pts, PtsType type);
	unsigned long long getPts(PtsType type) const;
	/// UTC time in seconds with a millisecond part.
	void setUtc(double utc);
	double getUtc() const;

private:
	void initHeader(unsigned int length);
	unsigned char* header() const;
};

} // namespace Stream
} // namespace Mirox

#endif
