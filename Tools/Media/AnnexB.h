#ifndef MIROX_STREAMHOST_ANNEX_B_H
#define MIROX_STREAMHOST_ANNEX_B_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Mirox {
namespace StreamHost {

/// H.264 and H.265 in Annex B byte-stream form, as the sources deliver
/// video: NAL units behind 00 00 01 or 00 00 00 01 start codes. The frame
/// header carries no codec, so streamhost tells the two apart by the
/// parameter sets in front of a keyframe. Pure functions: any thread.

enum class VideoCodec
{
	unknown,
	h264,
	h265,
};

const char* codecName(VideoCodec codec);

/// One NAL unit inside a buffer (borrowed).
struct NalUnit
{
	const uint8_t* data; ///< the NAL header's first byte
	size_t size;
};

/// The NAL units of an Annex B buffer, in order; empty when it holds no
/// start code.
std::vector<NalUnit> splitNalUnits(const uint8_t* data, size_t size);

/// H.264 when the buffer holds an H.264 SPS and PPS (types 7 and 8); H.265
/// when it holds an H.265 VPS, SPS and PPS (types 32, 33, 34); else unknown.
VideoCodec detectCodec(const uint8_t* data, size_t size);

/// The parameter sets of the buffer (SPS and PPS; VPS, SPS and PPS for
/// H.265), each behind a four-byte start code: the extradata a muxer takes
/// in Annex B form. Empty when there are none.
std::vector<uint8_t> parameterSets(const uint8_t* data, size_t size, VideoCodec codec);

/// True when the buffer holds an IDR picture (H.264 type 5; H.265 types 16
/// to 21, the random access points).
bool containsRandomAccessPicture(const uint8_t* data, size_t size, VideoCodec codec);

} // namespace StreamHost
} // namespace Mirox

#endif
