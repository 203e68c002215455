#include "MediaFrameQueue.h"

#include "Infra/Assert.h"
#include "Memory/Packet.h"
#include "Memory/PacketManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace Mirox {
namespace Stream {
namespace {

using Memory::CPacket;
using Memory::CPacketManager;

// A frame whose own sequence field carries a tag, so a test can tell which
// frame the queue hands back.
CMediaFrame makeFrame(int tag, unsigned long long ptsMs = 0)
{
	CMediaFrame frame(16);
	frame.setType('P');
	frame.setSequence(tag);
	frame.setPts(ptsMs, CMediaFrame::ptsPresentation);
	return frame;
}

void putTagged(CMediaFrameQueue& queue, int firstTag, int count)
{
	for (int tag = firstTag; tag < firstTag + count; ++tag) {
		queue.putFrame(makeFrame(tag));
	}
}

// The tags a reader gets from `seq` on until it is up to date.
std::vector<int> readAll(const CMediaFrameQueue& queue, long long seq = 0)
{
	std::vector<int> tags;
	long long lost = 0;
	for (CMediaFrame frame = queue.getFrame(seq, lost); frame.valid(); frame = queue.getFrame(seq, lost)) {
		tags.push_back(frame.getSequence());
	}
	return tags;
}

std::vector<int> tagRange(int first, int last)
{
	std::vector<int> tags;
	for (int tag = first; tag <= last; ++tag) {
		tags.push_back(tag);
	}
	return tags;
}

// Every test starts from a fresh pool sample (level 1024, no puts counted)
// and must not break a requirement of the ring.
class MediaFrameQueueTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		CMediaFrameQueue::resetMemoryLevelForTesting();
		m_assertions = Infra::Detail::assertionCountForTesting();
	}

	void TearDown() override
	{
		EXPECT_EQ(Infra::Detail::assertionCountForTesting(), m_assertions) << "a ring requirement was broken";
		CMediaFrameQueue::resetMemoryLevelForTesting();
	}

private:
	unsigned long m_assertions = 0;
};

TEST_F(MediaFrameQueueTest, CapacityAndLimitAreAtLeastFive)
{
	for (int maxCount : {0, 3, -7, 5}) {
		SCOPED_TRACE(maxCount);
		CMediaFrameQueue queue(maxCount);
		putTagged(queue, 0, 8);
		EXPECT_EQ(queue.count(), 5);
		// A limit above the capacity cannot grow the ring.
		queue.limit(1000);
		putTagged(queue, 8, 3);
		EXPECT_EQ(queue.count(), 5);
		EXPECT_EQ(readAll(queue), tagRange(6, 10));
	}
}

TEST_F(MediaFrameQueueTest, LimitIsClampedAndTrimsTheOldestAtOnce)
{
	CMediaFrameQueue queue(100);
	putTagged(queue, 0, 100);
	queue.limit(1000);
	putTagged(queue, 100, 1);
	EXPECT_EQ(queue.count(), 100);
	EXPECT_EQ(readAll(queue), tagRange(1, 100));

	queue.limit(2);
	EXPECT_EQ(queue.count(), 5);
	EXPECT_EQ(readAll(queue), tagRange(96, 100));

	// A put trims to the limit before the new frame goes in: the limit plus the newest.
	putTagged(queue, 101, 2);
	EXPECT_EQ(queue.count(), 6);
	EXPECT_EQ(readAll(queue), tagRange(97, 102));

	queue.limit(50);
	putTagged(queue, 103, 60);
	EXPECT_EQ(queue.count(), 51);
	EXPECT_EQ(readAll(queue), tagRange(112, 162));
}

TEST_F(MediaFrameQueueTest, ReadersBehindTheQueueAreToldWhatTheyMissed)
{
	CMediaFrameQueue queue(5);
	putTagged(queue, 0, 7); // frames 2 to 6 are left

	struct Read
	{
		long long seq;
		int tag; // -1: an empty frame
		long long lost;
		long long seqAfter;
	};
	const Read reads[] = {
		{0, 2, 0, 3}, // from 0: the oldest frame, nothing counted as missed
		{1, 2, 1, 3},
		{2, 2, 0, 3},
		{5, 5, 0, 6},
		{6, 6, 0, 7},
		{-1, 6, 0, 7},  // the newest frame
		{7, -1, 0, 7},  // up to date
		{9, -1, 0, 9},  // ahead of the queue: waits there
		{-5, 2, 7, 3},  // below -1: as far behind as it says
	};
	for (const Read& read : reads) {
		SCOPED_TRACE(read.seq);
		long long seq = read.seq;
		long long lost = 99;
		CMediaFrame frame = queue.getFrame(seq, lost);
		EXPECT_EQ(frame.valid() ? frame.getSequence() : -1, read.tag);
		EXPECT_EQ(lost, read.lost);
		EXPECT_EQ(seq, read.seqAfter);
	}
}

TEST_F(MediaFrameQueueTest, ReaderFollowsTheNewestFrame)
{
	CMediaFrameQueue queue(5);
	putTagged(queue, 0, 15); // frames 10 to 14
	long long seq = -1;
	long long lost = 99;
	EXPECT_EQ(queue.getFrame(seq, lost).getSequence(), 14);
	EXPECT_EQ(seq, 15);
	EXPECT_FALSE(queue.getFrame(seq, lost).valid());
	EXPECT_EQ(seq, 15);
	EXPECT_EQ(lost, 0);

	putTagged(queue, 15, 1);
	EXPECT_EQ(queue.getFrame(seq, lost).getSequence(), 15);
	EXPECT_EQ(seq, 16);
	EXPECT_EQ(lost, 0);
}

TEST_F(MediaFrameQueueTest, EmptyQueueLeavesThePositionAlone)
{
	CMediaFrameQueue queue(5);
	for (long long start : {0LL, 3LL, -1LL}) {
		long long seq = start;
		long long lost = 99;
		EXPECT_FALSE(queue.getFrame(seq, lost).valid());
		EXPECT_EQ(seq, start);
		EXPECT_EQ(lost, 0);
	}
	EXPECT_EQ(queue.getPreFrameSn(5), 0);
	EXPECT_EQ(queue.count(), 0);
}

TEST_F(MediaFrameQueueTest, ClearKeepsTheNumbering)
{
	CMediaFrameQueue queue(10);
	putTagged(queue, 0, 3);
	long long upToDate = 3;
	long long behind = 1;
	long long lost = 99;

	queue.clear();
	EXPECT_EQ(queue.count(), 0);
	EXPECT_FALSE(queue.getFrame(upToDate, lost).valid());
	EXPECT_EQ(upToDate, 3);

	putTagged(queue, 3, 1);
	EXPECT_EQ(queue.getPreFrameSn(0), 3);
	EXPECT_EQ(queue.getFrame(upToDate, lost).getSequence(), 3);
	EXPECT_EQ(lost, 0);
	EXPECT_EQ(upToDate, 4);
	EXPECT_EQ(queue.getFrame(behind, lost).getSequence(), 3);
	EXPECT_EQ(lost, 2);
	EXPECT_EQ(behind, 4);
	EXPECT_EQ(readAll(queue, 0), std::vector<int>{3});
}

// A live channel passes 2^31 frames after about 500 days and 2^32 after
// about 1000: readers must go on reading across both, told exactly what
// they missed.
TEST_F(MediaFrameQueueTest, NumbersKeepGrowingPastThirtyTwoBits)
{
	for (long long wrapAt : {1LL << 31, 1LL << 32}) {
		SCOPED_TRACE(wrapAt);
		CMediaFrameQueue queue(5);
		const long long base = wrapAt - 3;
		queue.continueNumberingAtForTesting(base);
		// A frame's tag is its number counted from `base`; frames are a second apart.
		for (int tag = 0; tag < 3; ++tag) {
			queue.putFrame(makeFrame(tag, 1000ULL * tag));
		}
		EXPECT_EQ(queue.getPreFrameSn(0), base + 2);

		long long follower = -1; // keeps up with every put
		long long lost = 99;
		EXPECT_EQ(queue.getFrame(follower, lost).getSequence(), 2);
		EXPECT_EQ(follower, wrapAt);
		long long behind = base; // reads once, then falls behind
		EXPECT_EQ(queue.getFrame(behind, lost).getSequence(), 0);
		EXPECT_EQ(behind, base + 1);

		for (int tag = 3; tag < 13; ++tag) {
			queue.putFrame(makeFrame(tag, 1000ULL * tag));
			EXPECT_EQ(queue.getFrame(follower, lost).getSequence(), tag);
			EXPECT_EQ(lost, 0);
			EXPECT_EQ(follower, base + tag + 1);
		}
		EXPECT_FALSE(queue.getFrame(follower, lost).valid());
		EXPECT_EQ(follower, base + 13);

		// Frames 8 to 12 are held.
		EXPECT_EQ(queue.getFrame(behind, lost).getSequence(), 8);
		EXPECT_EQ(lost, 7);
		EXPECT_EQ(behind, base + 9);
		long long newest = -1;
		EXPECT_EQ(queue.getFrame(newest, lost).getSequence(), 12);
		EXPECT_EQ(lost, 0);
		EXPECT_EQ(newest, base + 13);
		EXPECT_EQ(readAll(queue, 0), tagRange(8, 12));
		EXPECT_EQ(queue.getPreFrameSn(2), base + 10);
	}
}

// A dropped frame must give its packet back at once, not when its slot is
// reused: a queue of 1680 slots would otherwise pin old frames' memory.
TEST_F(MediaFrameQueueTest, HeldFramesShareThePacketAndDropsReleaseIt)
{
	CPacketManager* pool = CPacketManager::instance();
	const unsigned int kBigFrameBytes = 64 * 1024;
	const CMediaFrame small = makeFrame(0);

	enum Drop
	{
		byLimit,
		byClear,
		byDestruction,
	};
	for (Drop drop : {byLimit, byClear, byDestruction}) {
		SCOPED_TRACE(drop);
		const uint32_t freeBefore = pool->getFreeSize();
		auto queue = std::make_unique<CMediaFrameQueue>(10);
		{
			CMediaFrame big(kBigFrameBytes);
			queue->putFrame(big);
			long long seq = 0;
			long long lost = 0;
			EXPECT_EQ(queue->getFrame(seq, lost).getBuffer(), big.getBuffer());
		}
		for (int i = 0; i < 5; ++i) {
			queue->putFrame(small);
		}
		EXPECT_LE(pool->getFreeSize(), freeBefore - kBigFrameBytes) << "the queue holds the frame";
		switch (drop) {
		case byLimit:
			queue->limit(5);
			EXPECT_EQ(queue->count(), 5);
			break;
		case byClear:
			queue->clear();
			break;
		case byDestruction:
			queue.reset();
			break;
		}
		EXPECT_EQ(pool->getFreeSize(), freeBefore);
	}
}

TEST_F(MediaFrameQueueTest, PreFrameNumberStartsTheLastSeconds)
{
	const unsigned long long kLow32 = 1ULL << 32;
	struct Case
	{
		const char* what;
		int capacity;
		unsigned long long firstPts; // frames 0 to 10 follow at 1000 ms steps
		bool wrap32;                 // the producer's clock is 32 bits wide
		int seconds;
		long long expected;
	};
	const Case cases[] = {
		{"last 5 s", 20, 0, false, 5, 5},
		{"newest only", 20, 0, false, 0, 10},
		{"all", 20, 0, false, 10, 0},
		{"more than held", 20, 0, false, 1000, 0},
		{"negative window", 20, 0, false, -1, 11},
		{"oldest dropped", 5, 0, false, 5, 6},
		{"oldest dropped, short window", 5, 0, false, 2, 8},
		{"clock wraps at frame 5", 20, kLow32 - 5000, true, 5, 5},
		{"clock wraps, all", 20, kLow32 - 5000, true, 10, 0},
		{"high word ignored", 20, (7ULL << 40) + 123, false, 3, 7},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		CMediaFrameQueue queue(c.capacity);
		for (int i = 0; i <= 10; ++i) {
			unsigned long long pts = c.firstPts + 1000ULL * i;
			queue.putFrame(makeFrame(i, c.wrap32 ? pts % kLow32 : pts));
		}
		EXPECT_EQ(queue.getPreFrameSn(c.seconds), c.expected);
	}
}

// The memory-pressure path on a real packet pool of 1 MiB, so that the
// level (free bytes / 1024) is set by holding a ballast packet. The test's
// frames are made up front and kept, so the pool only moves with the ballast.
class PoolPressureTest : public MediaFrameQueueTest
{
protected:
	static constexpr uint32_t kPoolBytes = 1024 * 1024;
	static constexpr int kFrames = 400;

	void SetUp() override
	{
		MediaFrameQueueTest::SetUp();
		m_savedPoolBytes = pool()->getBufferSize();
		pool()->setBufferSizeForTesting(kPoolBytes);
		for (int tag = 0; tag < kFrames; ++tag) {
			m_frames.push_back(makeFrame(tag));
		}
	}

	void TearDown() override
	{
		m_queues.clear();
		m_ballast.reset();
		m_frames.clear();
		pool()->setBufferSizeForTesting(m_savedPoolBytes);
		MediaFrameQueueTest::TearDown();
	}

	static CPacketManager* pool() { return CPacketManager::instance(); }

	// Holds a ballast packet so that the pool reads `level`/1024 free.
	::testing::AssertionResult poolAtLevel(unsigned int level)
	{
		m_ballast.reset();
		const uint32_t target = level * 1024 + 512;
		const uint32_t freeBytes = pool()->getFreeSize();
		if (freeBytes <= target) {
			return ::testing::AssertionFailure() << "only " << freeBytes << " bytes free";
		}
		m_ballast = CPacket(freeBytes - target);
		if (pool()->getFreeSize() / 1024 != level) {
			return ::testing::AssertionFailure() << "level " << pool()->getFreeSize() / 1024;
		}
		return ::testing::AssertionSuccess();
	}

	void releaseBallast() { m_ballast.reset(); }

	// A queue owned by the test, whose frames are tagged 0, 1, 2, ... as it numbers them.
	CMediaFrameQueue& makeQueue(int capacity)
	{
		m_queues.push_back(std::make_unique<CMediaFrameQueue>(capacity));
		return *m_queues.back();
	}

	// Puts the queue's next tagged frame; frame n of a queue carries tag n.
	void put(CMediaFrameQueue& queue, int count = 1)
	{
		for (int i = 0; i < count; ++i) {
			int& tag = m_nextTag[&queue];
			ASSERT_LT(tag, kFrames);
			queue.putFrame(m_frames[tag++]);
			++m_puts;
		}
	}

	// Puts into a side queue until the next put of any queue samples the pool.
	void sampleAtNextPut()
	{
		while (m_puts % 65 != 64) {
			m_side.putFrame(m_frames[0]);
			++m_puts;
		}
	}

	// Starts over: a fresh sample (1024) and no puts counted.
	void restartSampling()
	{
		CMediaFrameQueue::resetMemoryLevelForTesting();
		m_puts = 0;
	}

	static int oldestTag(const CMediaFrameQueue& queue)
	{
		long long seq = 0;
		long long lost = 0;
		CMediaFrame frame = queue.getFrame(seq, lost);
		return frame.valid() ? frame.getSequence() : -1;
	}

private:
	uint32_t m_savedPoolBytes = 0;
	std::vector<CMediaFrame> m_frames;
	CPacket m_ballast;
	std::vector<std::unique_ptr<CMediaFrameQueue>> m_queues;
	std::map<const CMediaFrameQueue*, int> m_nextTag;
	CMediaFrameQueue m_side{5};
	long long m_puts = 0;
};

TEST_F(PoolPressureTest, PoolIsSampledOnEvery65thPutOverAllQueues)
{
	ASSERT_TRUE(poolAtLevel(0));
	CMediaFrameQueue& queue = makeQueue(200);
	CMediaFrameQueue& other = makeQueue(200);
	// Until the first sample the level reads 1024: nothing is dropped.
	put(queue, 40);
	put(other, 24);
	EXPECT_EQ(queue.count(), 40);
	put(queue); // the 65th put: the queue halves
	EXPECT_EQ(queue.count(), 21);
	EXPECT_EQ(oldestTag(queue), 20);

	// The pool recovers, but puts go on with the old sample until the 130th.
	releaseBallast();
	put(queue); // a trickle drop of 25 from 21 frames leaves 5
	EXPECT_EQ(queue.count(), 6);
	for (int putNumber = 67; putNumber <= 129; ++putNumber) {
		put(queue);
		ASSERT_EQ(queue.count(), 6) << "put " << putNumber;
	}
	put(queue);
	EXPECT_EQ(queue.count(), 7);
	put(queue);
	EXPECT_EQ(queue.count(), 8);
}

TEST_F(PoolPressureTest, HalvesOnceThenTricklesForHalfTheQueue)
{
	CMediaFrameQueue& queue = makeQueue(200);
	put(queue, 100);
	ASSERT_EQ(queue.count(), 100);

	ASSERT_TRUE(poolAtLevel(250));
	sampleAtNextPut();
	put(queue);
	EXPECT_EQ(queue.count(), 51);
	EXPECT_EQ(oldestTag(queue), 50);
	long long seq = 1;
	long long lost = 0;
	queue.getFrame(seq, lost);
	EXPECT_EQ(lost, 49);

	// The hold-off: 49 puts at 250 drop nothing.
	for (int i = 1; i <= 49; ++i) {
		put(queue);
		ASSERT_EQ(queue.count(), 51 + i) << "put " << i << " of the hold-off";
	}
	// Over: the next put halves again and arms a new hold-off.
	put(queue);
	EXPECT_EQ(queue.count(), 51);
	EXPECT_EQ(oldestTag(queue), 100);

	// During the hold-off a pool at 199 drops 25 a put, but always leaves 5.
	ASSERT_TRUE(poolAtLevel(199));
	sampleAtNextPut();
	const int counts[] = {27, 6, 6, 6};
	for (int expected : counts) {
		put(queue);
		EXPECT_EQ(queue.count(), expected);
	}
	EXPECT_EQ(oldestTag(queue), 149); // frames 149 to 154
}

TEST_F(PoolPressureTest, ThresholdsOfBothStages)
{
	struct Case
	{
		bool inHoldoff; // a halving at 299 came first
		unsigned int level;
		int countAfter; // after one put into 100 frames (51 in the hold-off)
	};
	const Case cases[] = {
		{false, 300, 101},
		{false, 299, 51},
		{false, 0, 51},
		{true, 250, 52},
		{true, 200, 52},
		{true, 199, 27},
		{true, 0, 27},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << (c.inHoldoff ? "hold-off, level " : "level ") << c.level);
		restartSampling();
		releaseBallast();
		CMediaFrameQueue& queue = makeQueue(200);
		put(queue, 100);
		if (c.inHoldoff) {
			ASSERT_TRUE(poolAtLevel(299));
			sampleAtNextPut();
			put(queue);
			ASSERT_EQ(queue.count(), 51);
		}
		ASSERT_TRUE(poolAtLevel(c.level));
		sampleAtNextPut();
		put(queue);
		EXPECT_EQ(queue.count(), c.countAfter);
	}
}

TEST_F(PoolPressureTest, SmallQueuesKeepFiveFrames)
{
	struct Case
	{
		int held;
		int countAfter;
	};
	// Halving: half the frames, but never below 5; one of 4 or 5; none of fewer.
	const Case cases[] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 4}, {5, 5}, {6, 6}, {7, 6}, {10, 6}, {11, 7}, {40, 21}};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << c.held << " held");
		restartSampling();
		releaseBallast();
		CMediaFrameQueue& queue = makeQueue(50);
		put(queue, c.held);
		ASSERT_TRUE(poolAtLevel(0));
		sampleAtNextPut();
		put(queue);
		EXPECT_EQ(queue.count(), c.countAfter);
		// Whatever is dropped, the newest frames stay.
		EXPECT_EQ(oldestTag(queue), c.held + 1 - c.countAfter);
	}
}

TEST_F(PoolPressureTest, PoolTooSmallToDivideIsNotSampled)
{
	struct Case
	{
		uint32_t poolBytes;
		int countAfter65;
	};
	// The test's frames alone use more than 1024 bytes: a 1024-byte pool reads 0 free.
	const Case cases[] = {{0, 65}, {1023, 65}, {1024, 33}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.poolBytes);
		restartSampling();
		pool()->setBufferSizeForTesting(c.poolBytes);
		CMediaFrameQueue& queue = makeQueue(200);
		put(queue, 65);
		EXPECT_EQ(queue.count(), c.countAfter65);
	}
}

TEST_F(MediaFrameQueueTest, ReadersOnOtherThreadsSeeEveryFrameOrItsLoss)
{
	const int kFrameCount = 20000;
	const int kQuietTail = 200; // the last puts, after the control thread has stopped
	const int kReaders = 4;
	CMediaFrameQueue queue(8);

	std::atomic<int> readersReady{0};
	std::atomic<bool> sourceDone{false};
	std::atomic<bool> stopControl{false};
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);

	struct Result
	{
		long long read = 0;
		long long lost = 0;
		int first = -1;
		int faults = 0;
		bool timedOut = false;
	};
	std::vector<Result> results(kReaders);
	std::vector<std::thread> readers;
	for (int r = 0; r < kReaders; ++r) {
		readers.emplace_back([&, r] {
			Result& result = results[r];
			long long seq = r % 2 == 0 ? 0 : -1;
			long long lost = 0;
			int last = -1;
			readersReady.fetch_add(1);
			for (;;) {
				CMediaFrame frame = queue.getFrame(seq, lost);
				if (frame.valid()) {
					const int number = frame.getSequence();
					// The frame carries the number the queue gave it; numbers
					// grow by one plus what was missed.
					if (number != seq - 1 || (last >= 0 && number != last + 1 + lost)) {
						++result.faults;
					}
					if (result.first < 0) {
						result.first = number;
					} else {
						result.lost += lost;
					}
					++result.read;
					last = number;
					continue;
				}
				if (lost != 0) {
					++result.faults;
				}
				if (sourceDone.load() && seq == kFrameCount) {
					return;
				}
				if (std::chrono::steady_clock::now() > deadline) {
					result.timedOut = true;
					return;
				}
				std::this_thread::yield();
			}
		});
	}

	// Clears and limits while frames flow: readers must still account for every frame.
	std::atomic<bool> controlStopped{false};
	std::thread control([&] {
		for (int round = 0; !stopControl.load(); ++round) {
			const int count = queue.count();
			EXPECT_GE(count, 0);
			EXPECT_LE(count, 8);
			queue.getPreFrameSn(1);
			queue.limit(round % 2 == 0 ? 5 : 8);
			if (round % 50 == 0) {
				queue.clear();
			}
			std::this_thread::yield();
		}
		controlStopped.store(true);
	});

	std::thread source([&] {
		while (readersReady.load() < kReaders && std::chrono::steady_clock::now() < deadline) {
			std::this_thread::yield();
		}
		for (int n = 0; n < kFrameCount; ++n) {
			if (n == kFrameCount - kQuietTail) {
				stopControl.store(true);
				while (!controlStopped.load()) {
					std::this_thread::yield();
				}
			}
			queue.putFrame(makeFrame(n, 40ULL * n));
		}
		sourceDone.store(true);
	});

	source.join();
	control.join();
	for (std::thread& reader : readers) {
		reader.join();
	}
	for (int r = 0; r < kReaders; ++r) {
		SCOPED_TRACE(testing::Message() << "reader " << r);
		const Result& result = results[r];
		EXPECT_FALSE(result.timedOut);
		EXPECT_EQ(result.faults, 0);
		ASSERT_GE(result.first, 0);
		EXPECT_EQ(result.read + result.lost, kFrameCount - result.first);
	}
}

// The pool sample is shared by every queue of the process; puts on many
// threads must update it without a race.
TEST_F(MediaFrameQueueTest, QueuesOnManyThreadsShareOnePoolSample)
{
	const int kThreads = 4;
	const int kPuts = 5000;
	std::vector<std::unique_ptr<CMediaFrameQueue>> queues;
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; ++t) {
		queues.push_back(std::make_unique<CMediaFrameQueue>(16));
	}
	for (int t = 0; t < kThreads; ++t) {
		threads.emplace_back([&queues, t] {
			const CMediaFrame frame = makeFrame(t);
			for (int i = 0; i < kPuts; ++i) {
				queues[t]->putFrame(frame);
			}
		});
	}
	for (std::thread& thread : threads) {
		thread.join();
	}
	for (int t = 0; t < kThreads; ++t) {
		EXPECT_EQ(queues[t]->count(), 16);
		EXPECT_EQ(queues[t]->getPreFrameSn(0), kPuts - 16);
	}
}

} // namespace
} // namespace Stream
} // namespace Mirox
