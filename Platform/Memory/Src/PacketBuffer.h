#ifndef MIROX_MEMORY_PACKET_BUFFER_H
#define MIROX_MEMORY_PACKET_BUFFER_H

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Mirox {
namespace Memory {
namespace Detail {

/// One shared block: a count of handles and the bytes, allocated together.
/// The count is lock-free; the block is given back (and its pool charge
/// refunded) by whichever handle drops it to 0. Aligned so that the bytes
/// after it are as aligned as operator new's memory.
///
/// Blocks are recycled: a block given back goes to a free list of its size
/// class (four classes to each doubling of size, from 256 bytes to 4 MiB),
/// and the next block of that class is taken from there, so that a stream
/// of frames of similar sizes allocates nothing once it runs and touches the
/// same memory again. The free lists hold at most kMaxCachedBytes together;
/// beyond that, and outside the classes, blocks go back to the heap.
struct alignas(alignof(std::max_align_t)) PacketBuffer
{
	std::atomic<int> refs;
	unsigned int size;     ///< bytes asked for
	unsigned int capacity; ///< bytes the block holds (its size class)
	bool charged;          ///< counted against the packet pool

	/// What the free lists keep at most, all classes together.
	static const size_t kMaxCachedBytes = 256u << 10;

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
