#include "MediaFrame.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "Infra/Log.h"

namespace Mirox {
namespace Stream {

namespace {

// Offsets into the 128-byte frame header (docs/FrameHeader.md). Multi-byte
// fields are in host byte order.
constexpr unsigned int kKindOffset = 0;
constexpr unsigned int kInitMark1Offset = 1;
constexpr unsigned int kInitMark2Offset = 2;
constexpr unsigned int kNewFormatOffset = 3;
constexpr unsigned int kChannelOffset = 4;
constexpr unsigned int kPts0Offset = 8;
constexpr unsigned int kAudioStreamTypeOffset = 16; // kind 'A'
constexpr unsigned int kAuxSubTypeOffset = 16;      // kind 'X'
constexpr unsigned int kStreamTypeOffset = 17;      // kinds 'V' and 'X'
constexpr unsigned int kVideoFrameTypeOffset = 18;  // kind 'V'
constexpr unsigned int kLengthOffset = 24;
constexpr unsigned int kUtcSecondsOffset = 28;
constexpr unsigned int kPts1Offset = 32; // slots 1 to 5 follow each other
constexpr unsigned int kSequenceOffset = 72;
constexpr unsigned int kUtcMillisecondsOffset = 76;

constexpr unsigned char kKindAudio = 'A';
constexpr unsigned char kKindVideo = 'V';
constexpr unsigned char kKindAux = 'X';

constexpr int kPtsSlotCount = 6;

template <class T>
void store(unsigned char* header, unsigned int offset, T value)
{
	std::memcpy(header + offset, &value, sizeof(value));
}

template <class T>
T load(const unsigned char* header, unsigned int offset)
{
	T value;
	std::memcpy(&value, header + offset, sizeof(value));
	return value;
}

bool isAuxSubType(int type)
{
	return type == 'M' || type == 'S' || type == 'D';
}

unsigned int ptsOffset(int slot)
{
	return slot == 0 ? kPts0Offset : kPts1Offset + 8 * static_cast<unsigned int>(slot - 1);
}

// Truncates toward zero; NaN gives 0 and values beyond 64 bits saturate, so
// that a wild time cannot make the conversion undefined.
int64_t truncateToInt64(double value)
{
	if (std::isnan(value))
		return 0;
	if (value >= 9.2e18)
		return std::numeric_limits<int64_t>::max();
	if (value <= -9.2e18)
		return std::numeric_limits<int64_t>::min();
	return static_cast<int64_t>(value);
}

} // namespace

CMediaFrame::CMediaFrame() = default;

CMediaFrame::CMediaFrame(unsigned int size) : Memory::CPacket(size, headerSize)
{
	initHeader(size);
}

CMediaFrame::CMediaFrame(unsigned int size, Memory::CPacket::ForOverwrite overwrite)
	: Memory::CPacket(size, headerSize, overwrite)
{
	initHeader(size);
}

CMediaFrame::CMediaFrame(const Memory::CPacket& packet, unsigned int offset, unsigned int length)
	: Memory::CPacket(packet, offset, length, headerSize)
{
	// The packet clamps a range beyond the source's payload; the header says
	// what the frame really holds, so that a reader never runs past it.
	initHeader(length < getSize() ? length : getSize());
}

CMediaFrame::CMediaFrame(const CMediaFrame& other) = default;

CMediaFrame& CMediaFrame::operator=(const CMediaFrame& other) = default;

CMediaFrame::~CMediaFrame() = default;

unsigned char* CMediaFrame::header() const
{
	// A block shorter than a header is treated as none, so no accessor can
	// write past it.
	if (getExtraSize() < headerSize)
		return nullptr;
	return getExtraData();
}

void CMediaFrame::initHeader(unsigned int length)
{
	unsigned char* extra = getExtraData();
	if (!extra)
		return;
	std::memset(extra, 0, getExtraSize());
	unsigned char* h = header();
	if (!h)
		return;
	h[kInitMark1Offset] = 1;
	h[kInitMark2Offset] = 1;
	store<uint32_t>(h, kLengthOffset, length);
}

void CMediaFrame::setType(int type)
{
	unsigned char* h = header();
	if (!h)
		return;
	if (type == 'A') {
		// The audio stream type at byte 16 stays as it is.
		h[kKindOffset] = kKindAudio;
	} else if (isAuxSubType(type)) {
		h[kKindOffset] = kKindAux;
		h[kAuxSubTypeOffset] = static_cast<unsigned char>(type);
	} else {
		h[kKindOffset] = kKindVideo;
		h[kVideoFrameTypeOffset] = static_cast<unsigned char>(type & 0xFF);
	}
}

int CMediaFrame::getType() const
{
	const unsigned char* h = header();
	if (!h)
		return 0;
	switch (h[kKindOffset]) {
	case kKindVideo:
		return h[kVideoFrameTypeOffset];
	case kKindAux:
		return h[kAuxSubTypeOffset];
	case kKindAudio:
		return kKindAudio;
	default:
		Infra::logWarn("CMediaFrame::getType unknown frame type:%c \n", h[kKindOffset]);
		return 0;
	}
}

void CMediaFrame::setStreamType(StreamType type)
{
	unsigned char* h = header();
	if (!h)
		return;
	unsigned char value = static_cast<unsigned char>(static_cast<int>(type) & 0xFF);
	switch (h[kKindOffset]) {
	case kKindAudio:
		h[kAudioStreamTypeOffset] = value;
		break;
	case kKindVideo:
	case kKindAux:
		h[kStreamTypeOffset] = value;
		break;
	default:
		// No kind yet: there is no slot to put it in.
		break;
	}
}

StreamType CMediaFrame::getStreamType() const
{
	const unsigned char* h = header();
	if (!h)
		return StreamType(0);
	switch (h[kKindOffset]) {
	case kKindAudio:
		return StreamType(h[kAudioStreamTypeOffset]);
	case kKindVideo:
	case kKindAux:
		return StreamType(h[kStreamTypeOffset]);
	default:
		return StreamType(0);
	}
}

void CMediaFrame::setChannel(int channel)
{
	if (unsigned char* h = header())
		store<int32_t>(h, kChannelOffset, channel);
}

int CMediaFrame::getChannel() const
{
	const unsigned char* h = header();
	return h ? load<int32_t>(h, kChannelOffset) : 0;
}

void CMediaFrame::setSequence(int sequence)
{
	if (unsigned char* h = header())
		store<int32_t>(h, kSequenceOffset, sequence);
}

int CMediaFrame::getSequence() const
{
	const unsigned char* h = header();
	return h ? load<int32_t>(h, kSequenceOffset) : 0;
}

void CMediaFrame::setNewFormat(int flag)
{
	if (unsigned char* h = header())
		h[kNewFormatOffset] = static_cast<unsigned char>(flag & 0xFF);
}

int CMediaFrame::getNewFormat() const
{
	const unsigned char* h = header();
	return h ? static_cast<int>(load<int8_t>(h, kNewFormatOffset)) : 0;
}

void CMediaFrame::setPts(unsigned long long pts, PtsType type)
{
	int slot = static_cast<int>(type);
	unsigned char* h = header();
	if (!h || slot < 0 || slot >= kPtsSlotCount)
		return;
	store<uint64_t>(h, ptsOffset(slot), pts);
}

unsigned long long CMediaFrame::getPts(PtsType type) const
{
	int slot = static_cast<int>(type);
	const unsigned char* h = header();
	if (!h || slot < 0 || slot >= kPtsSlotCount)
		return 0;
	return load<uint64_t>(h, ptsOffset(slot));
}

void CMediaFrame::setUtc(double utc)
{
	unsigned char* h = header();
	if (!h)
		return;
	int64_t seconds = truncateToInt64(utc);
	int64_t milliseconds = truncateToInt64((utc - static_cast<double>(seconds)) * 1000.0);
	store<uint32_t>(h, kUtcSecondsOffset, static_cast<uint32_t>(seconds));
	store<uint16_t>(h, kUtcMillisecondsOffset, static_cast<uint16_t>(milliseconds));
}

double CMediaFrame::getUtc() const
{
	const unsigned char* h = header();
	if (!h)
		return 0.0;
	return static_cast<double>(load<uint32_t>(h, kUtcSecondsOffset)) +
	       static_cast<double>(load<uint16_t>(h, kUtcMillisecondsOffset)) * 0.001;
}

} // namespace Stream
} // namespace Mirox
