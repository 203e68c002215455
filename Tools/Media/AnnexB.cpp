/*
 * Finds the NAL units in an Annex B byte stream and answers questions about them: which codec it
 * is, which parameter sets it carries, and whether it holds a picture that decoding can start
 * from. Each of these answers begins with splitNalUnits, whose units point into the caller's
 * buffer and are valid only as long as it is. Those units are never empty, which lets the helpers
 * read the first header byte unchecked.
 */
#include "AnnexB.h"

namespace Mirox {
namespace StreamHost {

namespace {

int h264Type(const NalUnit& unit)
{
	// The type is the low five bits: 0x67 gives 7, a sequence parameter set.
	return unit.data[0] & 0x1F;
}

int h265Type(const NalUnit& unit)
{
	// The type is the six bits below the top one: 0x40 gives 32, a video parameter set.
	return (unit.data[0] >> 1) & 0x3F;
}

/// An H.265 NAL header is two bytes; its temporal id plus one is never 0.
bool plausibleH265(const NalUnit& unit)
{
	return unit.size >= 2 && (unit.data[0] & 0x80) == 0 && (unit.data[1] & 0x07) != 0;
}

bool isParameterSet(const NalUnit& unit, VideoCodec codec)
{
	if (codec == VideoCodec::h264) {
		const int type = h264Type(unit);
		return type == 7 || type == 8;
	}
	if (codec == VideoCodec::h265 && plausibleH265(unit)) {
		const int type = h265Type(unit);
		return type >= 32 && type <= 34;
	}
	return false;
}

} // namespace

const char* codecName(VideoCodec codec)
{
	switch (codec) {
	case VideoCodec::h264:
		return "H.264";
	case VideoCodec::h265:
		return "H.265";
	case VideoCodec::unknown:
		break;
	}
	return "unknown";
}

std::vector<NalUnit> splitNalUnits(const uint8_t* data, size_t size)
{
	std::vector<NalUnit> units;
	if (!data)
		return units;
	size_t i = 0;
	// SIZE_MAX means no start code seen yet; bytes before the first one are dropped.
	size_t start = SIZE_MAX;
	while (i + 3 <= size) {
		if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
			if (start != SIZE_MAX) {
				// Zero bytes before a start code belong to it, not to the unit.
				size_t end = i;
				// For 00 00 01 67 42 00 00 00 01 68 the second start code is found at index 6. The
				// zero at index 5 is trimmed, which leaves 67 42 as the first unit and 68 as the
				// last.
				while (end > start && data[end - 1] == 0)
					--end;
				if (end > start)
					units.push_back(NalUnit{data + start, end - start});
			}
			i += 3;
			start = i;
			continue;
		}
		++i;
	}
	if (start != SIZE_MAX && start < size)
		units.push_back(NalUnit{data + start, size - start});
	return units;
}

VideoCodec detectCodec(const uint8_t* data, size_t size)
{
	bool sps264 = false, pps264 = false, vps265 = false, sps265 = false, pps265 = false;
	for (const NalUnit& unit : splitNalUnits(data, size)) {
		// The top bit of the header is 0 in both codecs, so a unit that has it set tells nothing.
		if ((unit.data[0] & 0x80) != 0)
			continue;
		const int type264 = h264Type(unit);
		sps264 = sps264 || type264 == 7;
		pps264 = pps264 || type264 == 8;
		if (plausibleH265(unit)) {
			const int type265 = h265Type(unit);
			vps265 = vps265 || type265 == 32;
			sps265 = sps265 || type265 == 33;
			pps265 = pps265 || type265 == 34;
		}
	}
	// An H.265 VPS header (0x40 0x01) reads as H.264 type 0, which no
	// encoder writes; so a full H.265 set wins.
	if (vps265 && sps265 && pps265)
		return VideoCodec::h265;
	// Both sets must be in this one buffer; an SPS without a PPS gives unknown.
	if (sps264 && pps264)
		return VideoCodec::h264;
	return VideoCodec::unknown;
}

std::vector<uint8_t> parameterSets(const uint8_t* data, size_t size, VideoCodec codec)
{
	static const uint8_t kStartCode[4] = {0, 0, 0, 1};
	std::vector<uint8_t> result;
	for (const NalUnit& unit : splitNalUnits(data, size)) {
		if (!isParameterSet(unit, codec))
			continue;
		// Units are copied in stream order, repeats included, each behind a four-byte start code
		// even where the input had a three-byte one.
		result.insert(result.end(), kStartCode, kStartCode + 4);
		result.insert(result.end(), unit.data, unit.data + unit.size);
	}
	return result;
}

bool containsRandomAccessPicture(const uint8_t* data, size_t size, VideoCodec codec)
{
	for (const NalUnit& unit : splitNalUnits(data, size)) {
		if (codec == VideoCodec::h264 && h264Type(unit) == 5)
			return true;
		// Types 16 to 21 are the BLA, IDR and CRA pictures; for H.264 only type 5, the IDR slice,
		// counts.
		if (codec == VideoCodec::h265 && plausibleH265(unit) && h265Type(unit) >= 16 && h265Type(unit) <= 21)
			return true;
	}
	return false;
}

} // namespace StreamHost
} // namespace Mirox
