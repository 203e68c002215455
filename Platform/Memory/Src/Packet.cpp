/*
 * Moves references to shared PacketBuffer blocks between handles. Each handle also keeps its own
 * window on the payload, a start and a length, so two handles can show different parts of one
 * block. Constructors either allocate blocks or add references to another handle's, and reset()
 * and assignment give them back. Null block pointers mean an empty handle or no extra data, and
 * addRef and release ignore them.
 */
#include "Memory/Packet.h"

#include "PacketBuffer.h"

namespace Mirox {
namespace Memory {

using Detail::PacketBuffer;

CPacket::CPacket() : m_payload(nullptr), m_data(nullptr), m_size(0), m_extra(nullptr) {}

CPacket::CPacket(unsigned int size, unsigned int extraSize) : CPacket(size, extraSize, true) {}

CPacket::CPacket(unsigned int size, unsigned int extraSize, ForOverwrite) : CPacket(size, extraSize, false) {}

CPacket::CPacket(unsigned int size, unsigned int extraSize, bool zeroed) : CPacket()
{
	// Only the payload counts against the packet pool; the extra data is allocated uncharged.
	PacketBuffer* payload = PacketBuffer::allocate(size, true, zeroed);
	if (!payload)
		return;
	PacketBuffer* extra = nullptr;
	if (extraSize > 0) {
		extra = PacketBuffer::allocate(extraSize, false);
		if (!extra) {
			// Half a packet would lose its header: give an empty handle instead.
			PacketBuffer::release(payload);
			return;
		}
	}
	m_payload = payload;
	m_data = payload->bytes();
	m_size = size;
	m_extra = extra;
}

CPacket::CPacket(const CPacket& packet, unsigned int offset, unsigned int length, unsigned int extraSize)
	: CPacket()
{
	if (!packet.m_payload)
		return;
	PacketBuffer* extra = nullptr;
	if (extraSize > 0) {
		// Allocated before the payload gains a reference, so a failure here leaves nothing to
		// undo.
		extra = PacketBuffer::allocate(extraSize, false);
		if (!extra)
			return;
	}
	// Clamping by subtraction avoids computing offset + length, which could wrap. With 100 bytes
	// held, offset 90 and length 50 give start 90, available 10 and a size of 10.
	unsigned int start = offset < packet.m_size ? offset : packet.m_size;
	unsigned int available = packet.m_size - start;
	PacketBuffer::addRef(packet.m_payload);
	m_payload = packet.m_payload;
	m_data = packet.m_data + start;
	m_size = length < available ? length : available;
	m_extra = extra;
}

CPacket::CPacket(const CPacket& other)
	: m_payload(other.m_payload), m_data(other.m_data), m_size(other.m_size), m_extra(other.m_extra)
{
	PacketBuffer::addRef(m_payload);
	PacketBuffer::addRef(m_extra);
}

CPacket& CPacket::operator=(const CPacket& other)
{
	// References are taken before ours are dropped, so self-assignment and
	// assignment between handles of one packet keep the blocks alive.
	PacketBuffer::addRef(other.m_payload);
	PacketBuffer::addRef(other.m_extra);
	PacketBuffer* oldPayload = m_payload;
	PacketBuffer* oldExtra = m_extra;
	m_payload = other.m_payload;
	m_data = other.m_data;
	m_size = other.m_size;
	m_extra = other.m_extra;
	PacketBuffer::release(oldPayload);
	PacketBuffer::release(oldExtra);
	return *this;
}

CPacket::~CPacket()
{
	reset();
}

bool CPacket::valid() const
{
	// Tests the block, not the size: a packet of 0 bytes is still valid.
	return m_payload != nullptr;
}

void CPacket::reset()
{
	PacketBuffer* payload = m_payload;
	PacketBuffer* extra = m_extra;
	m_payload = nullptr;
	m_data = nullptr;
	m_size = 0;
	m_extra = nullptr;
	PacketBuffer::release(payload);
	PacketBuffer::release(extra);
}

uint8_t* CPacket::getBuffer() const
{
	return m_data;
}

unsigned int CPacket::getSize() const
{
	return m_size;
}

bool CPacket::setSize(unsigned int size)
{
	if (size > m_size)
		return false;
	// Shortens this handle's window only; other handles keep their size, and the pool charge stays
	// until the block is released.
	m_size = size;
	return true;
}

uint8_t* CPacket::getExtraData() const
{
	return m_extra ? m_extra->bytes() : nullptr;
}

unsigned int CPacket::getExtraSize() const
{
	return m_extra ? m_extra->size : 0;
}

} // namespace Memory
} // namespace Mirox
