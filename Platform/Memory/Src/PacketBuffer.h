#ifndef MIROX_MEMORY_PACKET_BUFFER_H
#define MIROX_MEMORY_PACKET_BUFFER_H

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Mirox {
namespace Memory {
namespace Detail {

/// One shared block: a count of handles and the bytes, allocated together.
/// The count is lock-free; the block is freed (and its pool charge
/// refunded) by whichever handle drops it to 0. Aligned so that the bytes
/// after it are as aligned as operator new's memory.
struct alignas(alignof(std::max_align_t)) PacketBuffer
{
	std::atomic<int> refs;
	unsigned int size;
	bool charged; ///< counted against the packet pool

	uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this + 1); }

	/// A block of `size` bytes (zeroed unless `zeroed` is false) with one
	/// reference, or null when memory is short.
	static PacketBuffer* allocate(unsigned int size, bool charged, bool zeroed = true);
	static void addRef(PacketBuffer* buffer);
	/// Drops one reference; the last frees the block. Null is ignored.
	static void release(PacketBuffer* buffer);
};

} // namespace Detail
} // namespace Memory
} // namespace Mirox

#endif
