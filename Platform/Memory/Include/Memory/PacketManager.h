#ifndef MIROX_MEMORY_PACKET_MANAGER_H
#define MIROX_MEMORY_PACKET_MANAGER_H

#include <cstdint>

namespace Mirox {
namespace Memory {

/// The process's packet pool: a budget of payload memory that all packets
/// draw on. The pool is a budget, not an arena: a packet is still allocated
/// when the budget is spent, and the free size then reads 0. Its size comes
/// from the environment variable MIROX_PACKET_POOL_MB (default 256 MiB).
///
/// All members are thread-safe.
class CPacketManager
{
public:
	static CPacketManager* instance();

	/// Size of the pool in bytes.
	uint32_t getBufferSize() const;
	/// Bytes of the pool not held by live packets.
	uint32_t getFreeSize() const;

	/// Test hook: resizes the pool. Live packets keep their share.
	void setBufferSizeForTesting(uint32_t bytes);

	/// Called by CPacket.
	void charge(uint64_t bytes);
	void refund(uint64_t bytes);

private:
	CPacketManager();
	struct State;
	State* m_state;
};

} // namespace Memory
} // namespace Mirox

#endif
