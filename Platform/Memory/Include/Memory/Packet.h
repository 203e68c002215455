#ifndef MIROX_MEMORY_PACKET_H
#define MIROX_MEMORY_PACKET_H

#include <cstdint>

namespace Mirox {
namespace Memory {

namespace Detail {
struct PacketBuffer;
}

/// A reference-counted payload buffer with a separately allocated block of
/// extra data. Copies share both blocks (copy and assignment only add a
/// reference); the blocks are freed with the last handle. Handles may be
/// copied, assigned and destroyed on any thread; writing into a shared
/// buffer is the owners' business.
///
/// Payload memory is taken from the process's packet pool (CPacketManager),
/// whose free size drops while packets live.
class CPacket
{
public:
	/// An empty handle: not valid, no payload, no extra data.
	CPacket();
	/// A new packet of `size` payload bytes (zeroed) and `extraSize` bytes of
	/// zeroed extra data.
	explicit CPacket(unsigned int size, unsigned int extraSize = 0);
	/// Tells a constructor that the caller writes every payload byte itself.
	struct ForOverwrite
	{
	};
	/// As CPacket(size, extraSize), but the payload bytes are left as they
	/// are for the caller to overwrite (the extra data is zeroed).
	CPacket(unsigned int size, unsigned int extraSize, ForOverwrite);
	/// A packet whose payload is bytes [offset, offset + length) of
	/// `packet`'s payload (shared, not copied; clamped to what `packet`
	/// holds) with a new block of `extraSize` bytes of extra data.
	CPacket(const CPacket& packet, unsigned int offset, unsigned int length, unsigned int extraSize);
	CPacket(const CPacket& other);
	CPacket& operator=(const CPacket& other);
	virtual ~CPacket();

	/// True when the handle holds a packet.
	bool valid() const;
	/// Drops this handle's reference; the handle becomes empty.
	void reset();

	uint8_t* getBuffer() const;
	unsigned int getSize() const;
	/// Shortens the payload to `size` bytes (never grows it); false if larger.
	bool setSize(unsigned int size);
	uint8_t* getExtraData() const;
	unsigned int getExtraSize() const;

private:
	CPacket(unsigned int size, unsigned int extraSize, bool zeroed);

	Detail::PacketBuffer* m_payload;
	uint8_t* m_data;
	unsigned int m_size;
	Detail::PacketBuffer* m_extra;
};

} // namespace Memory
} // namespace Mirox

#endif
