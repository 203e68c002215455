#include "PacketBuffer.h"

#include <cstring>
#include <new>

#include "Memory/PacketManager.h"

namespace Mirox {
namespace Memory {
namespace Detail {

PacketBuffer* PacketBuffer::allocate(unsigned int size, bool charged, bool zeroed)
{
	void* memory = ::operator new(sizeof(PacketBuffer) + size, std::nothrow);
	if (!memory)
		return nullptr;
	PacketBuffer* buffer = new (memory) PacketBuffer;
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
	buffer->~PacketBuffer();
	::operator delete(buffer);
}

} // namespace Detail
} // namespace Memory
} // namespace Mirox
