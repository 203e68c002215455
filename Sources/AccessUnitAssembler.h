#ifndef MIROX_SOURCES_ACCESS_UNIT_ASSEMBLER_H
#define MIROX_SOURCES_ACCESS_UNIT_ASSEMBLER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "MediaFrame.h"

extern "C" {
#include <libavutil/avutil.h>
}

namespace Mirox {
namespace Sources {

/// Makes one frame of each picture of an H.264 or H.265 stream in Annex B
/// form, whatever pieces the network delivers it in:
/// - the pieces (NAL units: slices, parameter sets, SEI, access unit
///   delimiters) of one access unit form one frame. A new access unit
///   starts with a piece of another timestamp, or with an access unit
///   delimiter, a parameter set, a prefix SEI, or the first slice of a
///   picture after the slices of one (first_mb_in_slice 0,
///   first_slice_segment_in_pic_flag), as the codecs define it. A unit is
///   handed out when the next one starts (or at flush());
/// - a unit that holds no slice (an access unit delimiter alone, parameter
///   sets alone) is no frame: it is not handed out (its parameter sets are
///   kept for the next keyframe);
/// - a keyframe (an IDR, BLA or CRA picture, or a piece FFmpeg marks as key)
///   is 'I' and carries the parameter sets in force in front of its first
///   slice (VPS, SPS and PPS for H.265; SPS and PPS for H.264): those of the
///   stream, or, until the stream sends them, those of the stream's
///   extradata (the SDP's sprop parameter sets), so that a decoder or a
///   recorder can start at any keyframe.
/// - a piece that does not begin with a start code goes on with the last
///   NAL unit of the piece before (FFmpeg's RTP client hands a NAL unit
///   sent in fragments out fragment by fragment when its parser is off);
///   with no NAL unit to go on with (a fragment lost), it is dropped.
/// The frame takes the header of the unit's first slice (its type, times,
/// channel) and a sequence number counting the frames handed out.
///
/// Not thread-safe: one thread feeds an assembler.
class CAccessUnitAssembler
{
public:
	/// A frame handed out, with whether its piece had a timestamp of its own.
	struct Unit
	{
		Stream::CMediaFrame frame;
		bool timed = false;
	};

	/// `h265`: the stream is H.265, else H.264. `extradata`: the stream's
	/// parameter sets in Annex B or avcC/hvcC form (borrowed, copied; may be
	/// null).
	CAccessUnitAssembler(bool h265, const uint8_t* extradata, size_t extradataSize);

	/// Adds one piece (a frame of a packet's Annex B payload) with the
	/// packet's presentation timestamp (AV_NOPTS_VALUE: none; FFmpeg guesses
	/// decoding times for pieces without one, so those do not count) and
	/// whether the piece has a time at all, and appends the units it
	/// completes to `units`.
	void add(const Stream::CMediaFrame& piece, int64_t timestamp, bool timed, std::vector<Unit>& units);
	/// Hands out the unit at hand, if it holds a picture (the stream ended).
	void flush(std::vector<Unit>& units);
	/// Drops the unit at hand (a seek): what follows starts afresh.
	void reset();

private:
	struct NalUnit
	{
		const uint8_t* data; // from the header byte on
		size_t size;
		// The rest of the NAL unit before it: written without a start code
		// and of no type of its own.
		bool continued = false;
	};
	/// The NAL units of Annex B `data`, into `nals` (emptied first); bytes
	/// before the first start code are a first unit marked `continued`.
	static void split(const uint8_t* data, size_t size, std::vector<NalUnit>& nals);
	int typeOf(const NalUnit& nal) const;
	bool isSlice(int type) const;
	bool isKeySlice(int type) const;
	bool isParameterSet(int type) const;
	bool startsUnit(const NalUnit& nal) const;
	void keepParameterSet(const NalUnit& nal);
	bool contains(const NalUnit& nal) const;
	/// True when writing the units at hand out, `size` bytes with their
	/// start codes, gives `piece`'s bytes as they are.
	bool isPieceAsWritten(const Stream::CMediaFrame& piece, size_t size) const;
	void finish(std::vector<Unit>& units);
	/// Writes a start code and `nal` at `out`; returns the end.
	static uint8_t* append(const NalUnit& nal, uint8_t* out);

	bool m_h265;
	// Parameter sets in force: by NAL type and identifier.
	struct ParameterSet
	{
		int type;
		int id;
		std::vector<uint8_t> nal; // without start code
	};
	std::vector<ParameterSet> m_parameterSets;

	// The unit at hand.
	std::vector<NalUnit> m_nals;
	std::vector<Stream::CMediaFrame> m_pieces; // keep m_nals' bytes alive
	std::vector<NalUnit> m_split; // the piece at hand's units, kept for its storage
	bool m_open = false;
	int64_t m_timestamp = AV_NOPTS_VALUE;
	bool m_timed = false;
	bool m_hasSlice = false;
	bool m_key = false;
	Stream::CMediaFrame m_header; // the piece of the first slice
	int m_sequence = 0;
};

} // namespace Sources
} // namespace Mirox

#endif
