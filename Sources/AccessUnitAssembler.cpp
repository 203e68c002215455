#include "AccessUnitAssembler.h"

#include <cstring>

namespace Mirox {
namespace Sources {

namespace {

const uint8_t kStartCode[4] = {0, 0, 0, 1};

// H.264 NAL unit types.
const int kH264IdrSlice = 5;
const int kH264Sei = 6;
const int kH264Sps = 7;
const int kH264Pps = 8;
const int kH264Aud = 9;
// H.265 NAL unit types.
const int kH265BlaFirst = 16;
const int kH265CraLast = 21;
const int kH265Vps = 32;
const int kH265Sps = 33;
const int kH265Pps = 34;
const int kH265Aud = 35;
const int kH265PrefixSei = 39;

/// Reads Exp-Golomb numbers from the first bytes of a NAL unit (parameter
/// set identifiers, which come before any emulation prevention byte can).
class CBitReader
{
public:
	CBitReader(const uint8_t* data, size_t size, size_t offset) : m_data(data), m_size(size), m_bit(offset * 8) {}
	int bit()
	{
		if (m_bit >= m_size * 8)
			return -1;
		const int value = (m_data[m_bit / 8] >> (7 - m_bit % 8)) & 1;
		++m_bit;
		return value;
	}
	/// ue(v); -1 when the data ends first or the number is absurd.
	int unsignedGolomb()
	{
		int zeros = 0;
		for (int b = bit(); b == 0; b = bit())
			if (++zeros > 16)
				return -1;
		if (zeros > 0 && m_bit > m_size * 8)
			return -1;
		int value = 1;
		for (int i = 0; i < zeros; ++i) {
			const int b = bit();
			if (b < 0)
				return -1;
			value = value * 2 + b;
		}
		return value - 1;
	}

private:
	const uint8_t* m_data;
	size_t m_size;
	size_t m_bit;
};

} // namespace

CAccessUnitAssembler::CAccessUnitAssembler(bool h265, const uint8_t* extradata, size_t extradataSize) : m_h265(h265)
{
	// Annex B extradata, as FFmpeg makes it from the SDP; other forms hold
	// no start code and give nothing here.
	std::vector<NalUnit> nals;
	if (extradata && extradataSize > 0)
		split(extradata, extradataSize, nals);
	for (const NalUnit& nal : nals)
			if (isParameterSet(typeOf(nal)))
				keepParameterSet(nal);
}

void CAccessUnitAssembler::split(const uint8_t* data, size_t size, std::vector<NalUnit>& nals)
{
	nals.clear();
	// Before the first start code: the rest of a NAL unit.
	size_t start = 0;
	bool continued = true;
	// A start code is 0 0 1: look for its 1 (memchr strides through the
	// payload, where a 1 is rare), then for the two zeros before it.
	size_t i = 2;
	while (i < size) {
		const void* one = std::memchr(data + i, 1, size - i);
		if (!one)
			break;
		const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(one) - data);
		if (data[at - 1] != 0 || data[at - 2] != 0) {
			i = at + 1;
			continue;
		}
		size_t end = at - 2;
		while (end > start && data[end - 1] == 0)
			--end;
		if (end > start)
			nals.push_back({data + start, end - start, continued});
		start = at + 1;
		continued = false;
		// The next start code's 1 comes two bytes after this one at the earliest.
		i = at + 3;
	}
	if (start < size)
		nals.push_back({data + start, size - start, continued});
}

int CAccessUnitAssembler::typeOf(const NalUnit& nal) const
{
	if (nal.continued || nal.size < (m_h265 ? 2u : 1u))
		return -1;
	return m_h265 ? (nal.data[0] >> 1) & 0x3f : nal.data[0] & 0x1f;
}

bool CAccessUnitAssembler::isSlice(int type) const
{
	return m_h265 ? type >= 0 && type <= 31 : type >= 1 && type <= 5;
}

bool CAccessUnitAssembler::isKeySlice(int type) const
{
	return m_h265 ? type >= kH265BlaFirst && type <= kH265CraLast : type == kH264IdrSlice;
}

bool CAccessUnitAssembler::isParameterSet(int type) const
{
	return m_h265 ? type == kH265Vps || type == kH265Sps || type == kH265Pps : type == kH264Sps || type == kH264Pps;
}

bool CAccessUnitAssembler::startsUnit(const NalUnit& nal) const
{
	const int type = typeOf(nal);
	if (m_h265) {
		if (type == kH265Aud || type == kH265PrefixSei || (type >= kH265Vps && type <= kH265Pps) ||
		    (type >= 41 && type <= 44))
			return true;
		// first_slice_segment_in_pic_flag
		return isSlice(type) && nal.size > 2 && (nal.data[2] & 0x80) != 0;
	}
	if (type == kH264Aud || type == kH264Sei || type == kH264Sps || type == kH264Pps || (type >= 14 && type <= 18))
		return true;
	// first_mb_in_slice is 0: its Exp-Golomb code is the single bit 1.
	return isSlice(type) && nal.size > 1 && (nal.data[1] & 0x80) != 0;
}

bool CAccessUnitAssembler::contains(const NalUnit& nal) const
{
	for (const NalUnit& kept : m_nals)
		if (!kept.continued && kept.size == nal.size && std::memcmp(kept.data, nal.data, nal.size) == 0)
			return true;
	return false;
}

void CAccessUnitAssembler::keepParameterSet(const NalUnit& nal)
{
	const int type = typeOf(nal);
	int id = 0;
	if (m_h265) {
		if (type == kH265Vps)
			id = nal.size > 2 ? nal.data[2] >> 4 : 0;
		else if (type == kH265Pps)
			id = CBitReader(nal.data, nal.size, 2).unsignedGolomb();
	} else {
		// SPS: profile, constraint flags and level come before its id.
		id = CBitReader(nal.data, nal.size, type == kH264Sps ? 4 : 1).unsignedGolomb();
	}
	if (id < 0)
		return;
	for (ParameterSet& kept : m_parameterSets) {
		if (kept.type == type && kept.id == id) {
			kept.nal.assign(nal.data, nal.data + nal.size);
			return;
		}
	}
	m_parameterSets.push_back({type, id, std::vector<uint8_t>(nal.data, nal.data + nal.size)});
}

uint8_t* CAccessUnitAssembler::append(const NalUnit& nal, uint8_t* out)
{
	if (!nal.continued) {
		std::memcpy(out, kStartCode, sizeof(kStartCode));
		out += sizeof(kStartCode);
	}
	std::memcpy(out, nal.data, nal.size);
	return out + nal.size;
}

void CAccessUnitAssembler::add(const Stream::CMediaFrame& piece, int64_t timestamp, bool timed, std::vector<Unit>& units)
{
	if (!piece.valid() || piece.getSize() == 0)
		return;
	std::vector<NalUnit>& nals = m_split;
	split(static_cast<const uint8_t*>(piece.getBuffer()), static_cast<size_t>(piece.getSize()), nals);
	if (!nals.empty() && nals.front().continued) {
		// The rest of the last NAL unit at hand; of none, it is lost.
		if (m_open && !m_nals.empty()) {
			m_pieces.push_back(piece);
			m_nals.push_back(nals.front());
		}
		nals.erase(nals.begin());
	}
	if (nals.empty())
		return;
	// Another timestamp is another access unit; without timestamps the
	// content tells.
	const bool otherTime =
	    m_open && timestamp != AV_NOPTS_VALUE && m_timestamp != AV_NOPTS_VALUE && timestamp != m_timestamp;
	// A slice that goes on with the picture at hand may come with the
	// parameter sets again (FFmpeg's filter puts them before every piece of
	// a keyframe): they start no unit, and are not repeated in it.
	size_t first = 0;
	while (first < nals.size() && isParameterSet(typeOf(nals[first])))
		++first;
	const bool goesOn = m_open && m_hasSlice && !otherTime && first > 0 && first < nals.size() &&
	                    isSlice(typeOf(nals[first])) && !startsUnit(nals[first]);
	if (goesOn) {
		for (size_t i = 0; i < first; ++i)
			keepParameterSet(nals[i]);
	} else {
		first = 0;
		if (m_open && m_hasSlice && (otherTime || startsUnit(nals.front())))
			finish(units);
	}
	if (!m_open) {
		m_open = true;
		m_timestamp = timestamp;
		m_timed = timed;
	} else if (m_timestamp == AV_NOPTS_VALUE && timestamp != AV_NOPTS_VALUE) {
		m_timestamp = timestamp;
	}
	m_pieces.push_back(piece);
	bool pieceHasSlice = false;
	for (size_t i = first; i < nals.size(); ++i) {
		const NalUnit& nal = nals[i];
		// A slice that starts a picture within the piece (pieces of several
		// pictures in one packet) ends the unit at hand.
		const int type = typeOf(nal);
		if (m_hasSlice && i != first && startsUnit(nal)) {
			finish(units);
			m_open = true;
			m_timestamp = timestamp;
			m_timed = timed;
			m_pieces.push_back(piece);
		}
		if (isParameterSet(type))
			keepParameterSet(nal);
		if (isSlice(type)) {
			if (!m_hasSlice) {
				m_header = piece;
				m_hasSlice = true;
			}
			pieceHasSlice = true;
			m_key = m_key || isKeySlice(type);
		}
		if (isParameterSet(type) && contains(nal))
			continue;
		m_nals.push_back(nal);
	}
	if (pieceHasSlice && piece.getType() == 'I')
		m_key = true;
}

void CAccessUnitAssembler::flush(std::vector<Unit>& units)
{
	if (m_open && m_hasSlice)
		finish(units);
	reset();
}

void CAccessUnitAssembler::reset()
{
	m_nals.clear();
	m_pieces.clear();
	m_open = false;
	m_timestamp = AV_NOPTS_VALUE;
	m_timed = false;
	m_hasSlice = false;
	m_key = false;
	m_header = Stream::CMediaFrame();
}

bool CAccessUnitAssembler::isPieceAsWritten(const Stream::CMediaFrame& piece, size_t size) const
{
	// The units lie in order in the piece, each right behind a four-byte
	// start code, and with their start codes add up to the piece: so they
	// tile it, and writing them out would give its bytes again.
	const uint8_t* begin = static_cast<const uint8_t*>(piece.getBuffer());
	if (!begin || size != piece.getSize())
		return false;
	size_t at = 0;
	for (const NalUnit& nal : m_nals) {
		if (nal.continued || at + sizeof(kStartCode) > size || nal.data != begin + at + sizeof(kStartCode) ||
		    std::memcmp(begin + at, kStartCode, sizeof(kStartCode)) != 0)
			return false;
		at += sizeof(kStartCode) + nal.size;
	}
	return at == size;
}

void CAccessUnitAssembler::finish(std::vector<Unit>& units)
{
	if (!m_hasSlice) {
		reset();
		return;
	}
	bool present[64] = {false};
	size_t size = 0;
	for (const NalUnit& nal : m_nals) {
		const int type = typeOf(nal);
		if (type >= 0 && type < 64)
			present[type] = true;
		size += (nal.continued ? 0 : sizeof(kStartCode)) + nal.size;
	}
	const bool complete = m_h265 ? present[kH265Vps] && present[kH265Sps] && present[kH265Pps]
	                             : present[kH264Sps] && present[kH264Pps];
	// The parameter sets in force go just before the keyframe's first
	// slice, after any delimiter or SEI, when it does not bring them all.
	size_t setsAt = m_nals.size();
	if (m_key && !complete) {
		for (size_t i = 0; i < m_nals.size(); ++i) {
			if (isSlice(typeOf(m_nals[i]))) {
				setsAt = i;
				break;
			}
		}
	}
	if (setsAt < m_nals.size()) {
		for (const ParameterSet& set : m_parameterSets)
			size += sizeof(kStartCode) + set.nal.size();
	}
	// A unit that is one piece as it came, every unit behind a four-byte
	// start code, shares the piece's bytes; any other is written afresh,
	// every byte of it, so its payload is not zeroed first.
	const bool asItCame = setsAt == m_nals.size() && m_pieces.size() == 1 && isPieceAsWritten(m_pieces.front(), size);
	Stream::CMediaFrame frame = asItCame ? Stream::CMediaFrame(m_pieces.front(), 0, m_pieces.front().getSize())
	                                     : Stream::CMediaFrame(static_cast<unsigned int>(size),
	                                                           Memory::CPacket::ForOverwrite());
	if (frame.valid() && frame.getSize() >= size) {
		uint8_t* out = static_cast<uint8_t*>(frame.getBuffer());
		for (size_t i = 0; !asItCame && i < m_nals.size(); ++i) {
			if (i == setsAt) {
				for (const ParameterSet& set : m_parameterSets)
					out = append({set.nal.data(), set.nal.size()}, out);
			}
			out = append(m_nals[i], out);
		}
		frame.setType(m_key ? 'I' : m_header.getType() == 'I' ? 'P' : m_header.getType());
		frame.setStreamType(m_header.getStreamType());
		frame.setChannel(m_header.getChannel());
		for (int slot = Stream::CMediaFrame::ptsPresentation; slot <= Stream::CMediaFrame::ptsSlot5; ++slot) {
			const Stream::CMediaFrame::PtsType type = static_cast<Stream::CMediaFrame::PtsType>(slot);
			frame.setPts(m_header.getPts(type), type);
		}
		frame.setUtc(m_header.getUtc());
		frame.setNewFormat(m_header.getNewFormat());
		frame.setSequence(m_sequence++);
		units.push_back({frame, m_timed});
	}
	reset();
}

} // namespace Sources
} // namespace Mirox
