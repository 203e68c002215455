#include "PacketBuffer.h"

#include <cstring>
#include <mutex>
#include <new>

#include "Memory/PacketManager.h"

namespace Mirox {
namespace Memory {
namespace Detail {

namespace {

// Size classes: kClassesPerDoubling steps between 2^n and 2^(n+1), from
// 2^kMinShift up to 2^kMaxShift bytes.
const unsigned int kMinShift = 8;
const unsigned int kMaxShift = 22;
const unsigned int kClassesPerDoubling = 4;
const unsigned int kClassCount = (kMaxShift - kMinShift) * kClassesPerDoubling + 1;

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer every block goes back to the heap, so that a use
// after the last release is still caught.
const bool kRecycle = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const bool kRecycle = false;
#else
const bool kRecycle = true;
#endif
#else
const bool kRecycle = true;
#endif

/// The class of a block of `size` bytes, and the bytes it holds; false
/// outside the classes.
bool sizeClass(unsigned int size, unsigned int& index, unsigned int& capacity)
{
	if (size <= (1u << kMinShift)) {
		index = 0;
		capacity = 1u << kMinShift;
		return true;
	}
	if (size > (1u << kMaxShift))
		return false;
	unsigned int shift = 31 - static_cast<unsigned int>(__builtin_clz(size - 1)); // 2^shift < size <= 2^(shift+1)
	unsigned int base = 1u << shift;
	unsigned int step = base / kClassesPerDoubling;
	unsigned int sub = (size - base + step - 1) / step; // 1 .. kClassesPerDoubling
	index = (shift - kMinShift) * kClassesPerDoubling + sub;
	capacity = base + sub * step;
	return true;
}

/// The free lists. Never destroyed: blocks may be given back while the
/// process ends.
struct FreeLists
{
	std::mutex mutex;
	PacketBuffer* heads[kClassCount] = {};
	size_t cachedBytes = 0;

	static FreeLists& instance()
	{
		static FreeLists* lists = new FreeLists;
		return *lists;
	}
};

/// The next block of a free list is kept in its first bytes.
PacketBuffer*& nextOf(PacketBuffer* buffer)
{
	return *reinterpret_cast<PacketBuffer**>(buffer->bytes());
}

PacketBuffer* takeCached(unsigned int index)
{
	FreeLists& lists = FreeLists::instance();
	std::lock_guard<std::mutex> lock(lists.mutex);
	PacketBuffer* buffer = lists.heads[index];
	if (buffer) {
		lists.heads[index] = nextOf(buffer);
		lists.cachedBytes -= buffer->capacity;
	}
	return buffer;
}

/// False when the free lists are full: the caller frees the block.
bool cache(PacketBuffer* buffer, unsigned int index)
{
	FreeLists& lists = FreeLists::instance();
	std::lock_guard<std::mutex> lock(lists.mutex);
	if (lists.cachedBytes + buffer->capacity > PacketBuffer::kMaxCachedBytes)
		return false;
	nextOf(buffer) = lists.heads[index];
	lists.heads[index] = buffer;
	lists.cachedBytes += buffer->capacity;
	return true;
}

} // namespace

PacketBuffer* PacketBuffer::allocate(unsigned int size, bool charged, bool zeroed)
{
	unsigned int index = 0;
	unsigned int capacity = size;
	const bool pooled = kRecycle && sizeClass(size, index, capacity);
	PacketBuffer* buffer = pooled ? takeCached(index) : nullptr;
	if (!buffer) {
		void* memory = ::operator new(sizeof(PacketBuffer) + capacity, std::nothrow);
		if (!memory)
			return nullptr;
		buffer = new (memory) PacketBuffer;
		buffer->capacity = capacity;
	}
	buffer->refs.store(1, std::memory_order_relaxed);
	buffer->size = size;
	buffer->charged = charged;
	if (zeroed)
		std::memset(buffer->bytes(), 0, size);
	if (charged)
		CPacketManager::instance()->charge(size);
	return buffer;
}

void PacketBuffer::addRef(PacketBuffer* buffer)
{
	if (buffer)
		buffer->refs.fetch_add(1, std::memory_order_relaxed);
}

void PacketBuffer::release(PacketBuffer* buffer)
{
	if (!buffer)
		return;
	// acq_rel: the freeing thread must see every write made through other handles.
	if (buffer->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
		return;
	if (buffer->charged)
		CPacketManager::instance()->refund(buffer->size);
	unsigned int index = 0;
	unsigned int capacity = 0;
	if (kRecycle && sizeClass(buffer->capacity, index, capacity) && capacity == buffer->capacity &&
	    cache(buffer, index))
		return;
	buffer->~PacketBuffer();
	::operator delete(buffer);
}

} // namespace Detail
} // namespace Memory
} // namespace Mirox
