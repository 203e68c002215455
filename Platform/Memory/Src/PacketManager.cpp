#include "Memory/PacketManager.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "Infra/Log.h"

namespace Mirox {
namespace Memory {

namespace {

constexpr uint64_t kDefaultPoolMb = 256;
constexpr uint64_t kBytesPerMb = 1024 * 1024;

// The pool size from MIROX_PACKET_POOL_MB, in bytes; the default when unset
// or not a plain number. Sizes beyond what the 32-bit size can say are capped.
uint32_t poolBytesFromEnvironment()
{
	uint64_t megabytes = kDefaultPoolMb;
	const char* text = std::getenv("MIROX_PACKET_POOL_MB");
	if (text && *text) {
		char* end = nullptr;
		errno = 0;
		unsigned long long value = std::strtoull(text, &end, 10);
		if (errno == 0 && end && *end == '\0' && !std::strchr(text, '-'))
			megabytes = value;
		else
			Infra::logWarn("MIROX_PACKET_POOL_MB=\"%s\" is not a size in MiB, using %llu\n", text,
			               static_cast<unsigned long long>(kDefaultPoolMb));
	}
	const uint64_t limitMb = std::numeric_limits<uint32_t>::max() / kBytesPerMb;
	if (megabytes > limitMb)
		return std::numeric_limits<uint32_t>::max();
	return static_cast<uint32_t>(megabytes * kBytesPerMb);
}

} // namespace

struct CPacketManager::State
{
	std::atomic<uint32_t> bufferSize{0};
	std::atomic<uint64_t> usedBytes{0}; ///< payload bytes held by live packets
};

CPacketManager* CPacketManager::instance()
{
	// Never destroyed: packets held in statics are freed at exit and refund
	// their bytes after this file's statics would be gone.
	static CPacketManager* manager = new CPacketManager;
	return manager;
}

CPacketManager::CPacketManager() : m_state(new State)
{
	m_state->bufferSize.store(poolBytesFromEnvironment(), std::memory_order_relaxed);
}

uint32_t CPacketManager::getBufferSize() const
{
	return m_state->bufferSize.load(std::memory_order_relaxed);
}

uint32_t CPacketManager::getFreeSize() const
{
	uint64_t size = m_state->bufferSize.load(std::memory_order_relaxed);
	uint64_t used = m_state->usedBytes.load(std::memory_order_relaxed);
	return used >= size ? 0 : static_cast<uint32_t>(size - used);
}

void CPacketManager::setBufferSizeForTesting(uint32_t bytes)
{
	m_state->bufferSize.store(bytes, std::memory_order_relaxed);
}

void CPacketManager::charge(uint64_t bytes)
{
	m_state->usedBytes.fetch_add(bytes, std::memory_order_relaxed);
}

void CPacketManager::refund(uint64_t bytes)
{
	m_state->usedBytes.fetch_sub(bytes, std::memory_order_relaxed);
}

} // namespace Memory
} // namespace Mirox
