// The packet memory stand-in: shared packets, views and the pool budget.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Memory/Packet.h"
#include "Memory/PacketManager.h"

namespace {

using Mirox::Memory::CPacket;
using Mirox::Memory::CPacketManager;

bool allZero(const uint8_t* bytes, unsigned int size)
{
	for (unsigned int i = 0; i < size; ++i) {
		if (bytes[i] != 0)
			return false;
	}
	return true;
}

TEST(PacketTest, EmptyHandleHoldsNothing)
{
	CPacket packet;
	EXPECT_FALSE(packet.valid());
	EXPECT_EQ(packet.getBuffer(), nullptr);
	EXPECT_EQ(packet.getSize(), 0u);
	EXPECT_EQ(packet.getExtraData(), nullptr);
	EXPECT_EQ(packet.getExtraSize(), 0u);
	EXPECT_FALSE(packet.setSize(1));

	CPacket copy(packet);
	EXPECT_FALSE(copy.valid());
	copy.reset();
	EXPECT_FALSE(CPacket(packet, 0, 10, 128).valid()) << "a view over nothing is nothing";
}

TEST(PacketTest, NewPacketIsZeroedWithSeparateExtraData)
{
	CPacket packet(100, 128);
	ASSERT_TRUE(packet.valid());
	ASSERT_NE(packet.getBuffer(), nullptr);
	ASSERT_NE(packet.getExtraData(), nullptr);
	EXPECT_EQ(packet.getSize(), 100u);
	EXPECT_EQ(packet.getExtraSize(), 128u);
	EXPECT_TRUE(allZero(packet.getBuffer(), 100));
	EXPECT_TRUE(allZero(packet.getExtraData(), 128));
	// Writing the whole of each block must not touch the other (the memory tools check the bounds).
	std::memset(packet.getBuffer(), 0xAB, 100);
	std::memset(packet.getExtraData(), 0xCD, 128);
	EXPECT_EQ(packet.getBuffer()[99], 0xAB);
	EXPECT_EQ(packet.getExtraData()[0], 0xCD);

	CPacket bare(16);
	EXPECT_TRUE(bare.valid());
	EXPECT_EQ(bare.getExtraData(), nullptr);
	EXPECT_EQ(bare.getExtraSize(), 0u);

	CPacket empty(0, 128);
	EXPECT_TRUE(empty.valid()) << "a zero-byte payload still carries its extra data";
	EXPECT_EQ(empty.getExtraSize(), 128u);
}

TEST(PacketTest, ABlockGivenBackComesBackZeroedAndSizedForItsNewPacket)
{
	// Sizes of one block class and of its neighbours, around the class
	// bounds, the smallest class and the largest: each packet is dirtied
	// and dropped, then one of the next size must be clean and whole.
	const unsigned int sizes[] = {1, 256, 257, 320, 321, 1000, 1024, 1025, 40000, 4u << 20, (4u << 20) + 1};
	for (unsigned int size : sizes) {
		for (unsigned int next : {size, size > 1 ? size - 1 : 1, size + 1}) {
			{
				CPacket dirty(size, 0, CPacket::ForOverwrite());
				ASSERT_TRUE(dirty.valid()) << size;
				std::memset(dirty.getBuffer(), 0xEE, size);
			}
			CPacket clean(next, 64);
			ASSERT_TRUE(clean.valid()) << next;
			EXPECT_EQ(clean.getSize(), next);
			EXPECT_TRUE(allZero(clean.getBuffer(), next)) << size << " then " << next;
			EXPECT_TRUE(allZero(clean.getExtraData(), 64)) << size << " then " << next;
			// The whole payload is this packet's to write (the memory tools check the bounds).
			std::memset(clean.getBuffer(), 0xAB, next);
		}
	}
}

TEST(PacketTest, CopiesAndAssignmentsShareBothBlocks)
{
	CPacket original(64, 32);
	CPacket copy(original);
	CPacket assigned;
	assigned = original;
	for (const CPacket* handle : {&copy, &assigned}) {
		EXPECT_EQ(handle->getBuffer(), original.getBuffer());
		EXPECT_EQ(handle->getExtraData(), original.getExtraData());
		EXPECT_EQ(handle->getSize(), 64u);
	}
	copy.getBuffer()[3] = 7;
	copy.getExtraData()[5] = 9;
	EXPECT_EQ(original.getBuffer()[3], 7);
	EXPECT_EQ(assigned.getExtraData()[5], 9);

	// Dropping handles in any order keeps the blocks for the rest.
	original.reset();
	EXPECT_FALSE(original.valid());
	EXPECT_EQ(copy.getBuffer()[3], 7);
	CPacket& same = assigned;
	assigned = same; // self-assignment keeps the blocks
	EXPECT_EQ(assigned.getExtraData()[5], 9);
	assigned = copy;
	copy = CPacket();
	EXPECT_EQ(assigned.getBuffer()[3], 7);

	// Assigning over a packet releases what it held.
	CPacket other(8, 8);
	assigned = other;
	EXPECT_EQ(assigned.getBuffer(), other.getBuffer());
}

TEST(PacketTest, SetSizeOnlyShortensThisHandle)
{
	CPacket packet(10);
	CPacket copy(packet);
	EXPECT_FALSE(packet.setSize(11));
	EXPECT_TRUE(packet.setSize(4));
	EXPECT_EQ(packet.getSize(), 4u);
	EXPECT_EQ(copy.getSize(), 10u);
	EXPECT_FALSE(packet.setSize(10)) << "never grows back";
}

struct ViewCase
{
	unsigned int offset;
	unsigned int length;
	unsigned int expectedStart;
	unsigned int expectedSize;
};

class PacketViewTest : public ::testing::TestWithParam<ViewCase>
{
};

TEST_P(PacketViewTest, SharesTheRangeWithItsOwnExtraData)
{
	const ViewCase& row = GetParam();
	CPacket source(100, 16);
	for (unsigned int i = 0; i < 100; ++i)
		source.getBuffer()[i] = static_cast<uint8_t>(i);

	CPacket view(source, row.offset, row.length, 128);
	ASSERT_TRUE(view.valid());
	EXPECT_EQ(view.getBuffer(), source.getBuffer() + row.expectedStart);
	EXPECT_EQ(view.getSize(), row.expectedSize);
	ASSERT_NE(view.getExtraData(), nullptr);
	EXPECT_NE(view.getExtraData(), source.getExtraData());
	EXPECT_EQ(view.getExtraSize(), 128u);
	EXPECT_TRUE(allZero(view.getExtraData(), 128));

	// The view keeps the payload alive after the source handle is gone.
	source.reset();
	if (row.expectedSize > 0) {
		EXPECT_EQ(view.getBuffer()[0], row.expectedStart);
		EXPECT_EQ(view.getBuffer()[row.expectedSize - 1], row.expectedStart + row.expectedSize - 1);
	}
}

INSTANTIATE_TEST_SUITE_P(Ranges, PacketViewTest,
                         ::testing::Values(ViewCase{10, 20, 10, 20},   // inside
                                           ViewCase{0, 100, 0, 100},   // all of it
                                           ViewCase{90, 50, 90, 10},   // runs past the end
                                           ViewCase{100, 5, 100, 0},   // starts at the end
                                           ViewCase{500, 5, 100, 0},   // starts beyond the end
                                           ViewCase{0, 0xFFFFFFFFu, 0, 100})); // length near the type's limit

TEST(PacketTest, ViewOfAViewSharesTheOriginalPayload)
{
	CPacket source(50);
	CPacket first(source, 10, 30, 0);
	CPacket second(first, 5, 100, 4);
	EXPECT_EQ(second.getBuffer(), source.getBuffer() + 15);
	EXPECT_EQ(second.getSize(), 25u);
	EXPECT_EQ(first.getExtraData(), nullptr);
}

TEST(PacketTest, HandlesCopiedAndDroppedOnManyThreadsFreeOnce)
{
	// Run under the sanitizers: a lost or doubled reference shows as a leak or a double free.
	constexpr int kThreads = 8;
	constexpr int kCopies = 2000;
	uint32_t freeBefore = CPacketManager::instance()->getFreeSize();
	{
		CPacket shared(4096, 128);
		std::vector<std::thread> threads;
		for (int t = 0; t < kThreads; ++t) {
			threads.emplace_back([&shared] {
				for (int i = 0; i < kCopies; ++i) {
					CPacket copy(shared);
					CPacket view(copy, 10, 100, 128);
					copy.reset();
					CPacket again;
					again = view;
				}
			});
		}
		for (std::thread& thread : threads)
			thread.join();
	}
	EXPECT_EQ(CPacketManager::instance()->getFreeSize(), freeBefore);
}

// Pool accounting changes the process's budget: each test restores it.
class PacketPoolTest : public ::testing::Test
{
protected:
	void SetUp() override { m_savedSize = pool()->getBufferSize(); }
	void TearDown() override { pool()->setBufferSizeForTesting(m_savedSize); }
	static CPacketManager* pool() { return CPacketManager::instance(); }

	uint32_t m_savedSize = 0;
};

TEST_F(PacketPoolTest, LivePayloadsAreChargedOnceAndRefundedByTheLastHandle)
{
	pool()->setBufferSizeForTesting(1000000);
	EXPECT_EQ(pool()->getBufferSize(), 1000000u);
	const uint32_t start = pool()->getFreeSize();

	CPacket packet(1000, 128);
	EXPECT_EQ(pool()->getFreeSize(), start - 1000) << "extra data is not payload";
	CPacket copy(packet);
	CPacket view(packet, 0, 500, 128);
	EXPECT_EQ(pool()->getFreeSize(), start - 1000) << "sharing charges nothing more";
	packet.reset();
	copy.reset();
	EXPECT_EQ(pool()->getFreeSize(), start - 1000) << "the view still holds the payload";
	view.reset();
	EXPECT_EQ(pool()->getFreeSize(), start);
}

TEST_F(PacketPoolTest, SpentBudgetReadsZeroAndPacketsAreStillMade)
{
	pool()->setBufferSizeForTesting(std::numeric_limits<uint32_t>::max());
	const uint32_t used = pool()->getBufferSize() - pool()->getFreeSize();
	pool()->setBufferSizeForTesting(used + 4096);
	{
		CPacket a(3000);
		EXPECT_EQ(pool()->getFreeSize(), 1096u);
		CPacket b(3000);
		EXPECT_TRUE(b.valid()) << "the pool is a budget, not an arena";
		EXPECT_EQ(pool()->getFreeSize(), 0u);

		// Resizing while packets live: they keep their share.
		pool()->setBufferSizeForTesting(used + 10000);
		EXPECT_EQ(pool()->getFreeSize(), 4000u);
	}
	EXPECT_EQ(pool()->getFreeSize(), 10000u);
}

struct PoolEnvironmentCase
{
	const char* value; ///< null: unset
	uint32_t expectedBytes;
};

// The pool size is read once, when the pool is first used: each row runs in
// a fresh process.
TEST(PacketPoolDeathTest, SizeComesFromEnvironment)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	const uint32_t kDefaultBytes = 256u * 1024 * 1024;
	const PoolEnvironmentCase rows[] = {
		{nullptr, kDefaultBytes},
		{"3", 3u * 1024 * 1024},
		{"0", 0},
		{"junk", kDefaultBytes},
		{"12abc", kDefaultBytes},
		{"-4", kDefaultBytes},
		{"5000", std::numeric_limits<uint32_t>::max()}, // beyond 32 bits: capped
	};
	for (const PoolEnvironmentCase& row : rows) {
		SCOPED_TRACE(row.value ? row.value : "(unset)");
		if (row.value)
			setenv("MIROX_PACKET_POOL_MB", row.value, 1);
		else
			unsetenv("MIROX_PACKET_POOL_MB");
		EXPECT_EXIT(std::exit(CPacketManager::instance()->getBufferSize() == row.expectedBytes ? 0 : 1),
		            ::testing::ExitedWithCode(0), "");
	}
	unsetenv("MIROX_PACKET_POOL_MB");
}

} // namespace
