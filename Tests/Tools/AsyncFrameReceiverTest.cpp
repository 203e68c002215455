/*
 * Checks CAsyncFrameReceiver, which queues frames for a consumer running on a thread of its own.
 * CConsumer records what arrives and can be held inside a call, which makes a slow consumer and a
 * full queue repeatable. The tests of limits and of stopping hold it on frame 0, queue more
 * frames, release it, and compare what came through with the counters. The release has to come
 * before a stop is waited for, or the held consumer would never return.
 */
#include "AsyncFrameReceiver.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace Mirox {
namespace StreamHost {
namespace {

const auto kTimeout = std::chrono::seconds(10);

// The payload is left unset, as these tests look only at type, sequence and size.
Stream::CMediaFrame makeFrame(int type, int sequence, unsigned int size = 100)
{
	Stream::CMediaFrame frame(size);
	frame.setType(type);
	frame.setSequence(sequence);
	return frame;
}

/// A consumer that records what it gets and can be held at its next frame.
class CConsumer
{
public:
	// Announces the call before it blocks, so waitEntered() can tell that the frame has reached
	// the consumer. The wait gives up the mutex, which lets release() in. It has no timeout, so a
	// held call ends only after a release.
	void consume(const Stream::CMediaFrame& frame)
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		m_entered = true;
		m_changed.notify_all();
		m_changed.wait(lock, [this] { return !m_holding; });
		m_sequences.push_back(frame.getSequence());
		m_types.push_back(frame.getType());
		m_changed.notify_all();
	}
	void hold()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_holding = true;
		// Forgets earlier calls, so the next waitEntered() waits for a call made after this hold.
		m_entered = false;
	}
	void release()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_holding = false;
		m_changed.notify_all();
	}
	/// Waits until the consumer is inside a call (held there).
	bool waitEntered()
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		return m_changed.wait_for(lock, kTimeout, [this] { return m_entered; });
	}
	bool waitCount(size_t count)
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		return m_changed.wait_for(lock, kTimeout, [&] { return m_sequences.size() >= count; });
	}
	std::vector<int> sequences()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_sequences;
	}
	std::vector<int> types()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_types;
	}
	CAsyncFrameReceiver::Consumer function()
	{
		return [this](const Stream::CMediaFrame& frame) { consume(frame); };
	}

private:
	std::mutex m_mutex;
	std::condition_variable m_changed;
	bool m_holding = false;
	bool m_entered = false;
	std::vector<int> m_sequences;
	std::vector<int> m_types;
};

TEST(AsyncFrameReceiverTest, DeliversEveryFrameInOrderOnItsOwnThread)
{
	CConsumer consumer;
	std::thread::id consumerThread;
	CAsyncFrameReceiver receiver("test", [&](const Stream::CMediaFrame& frame) {
		consumerThread = std::this_thread::get_id();
		consumer.consume(frame);
	});
	std::thread producer([&] {
		CAsyncFrameReceiver::FrameProc proc = receiver.proc();
		for (int i = 0; i < 200; ++i)
			proc(makeFrame(i % 25 == 0 ? 'I' : 'P', i));
	});
	producer.join();
	ASSERT_TRUE(consumer.waitCount(200));
	// waitCount() can return while the consumer is still inside its last call. Stopping first lets
	// that call finish, so delivered() and consumerThread are final when read.
	receiver.stop(true);
	std::vector<int> expected(200);
	for (int i = 0; i < 200; ++i)
		expected[i] = i;
	EXPECT_EQ(consumer.sequences(), expected);
	EXPECT_NE(consumerThread, std::this_thread::get_id());
	EXPECT_EQ(receiver.received(), 200u);
	EXPECT_EQ(receiver.delivered(), 200u);
	EXPECT_EQ(receiver.dropped(), 0u);
}

TEST(AsyncFrameReceiverTest, AStuckConsumerNeverBlocksTheDeliveringThread)
{
	CConsumer consumer;
	CAsyncFrameReceiver::Limits limits;
	limits.maxFrames = 10;
	CAsyncFrameReceiver receiver("test", consumer.function(), limits);
	consumer.hold();
	receiver.receive(makeFrame('I', 0));
	ASSERT_TRUE(consumer.waitEntered());
	// The consumer is stuck in frame 0. A thousand more frames must go by
	// without waiting for it.
	std::future<void> delivery = std::async(std::launch::async, [&] {
		for (int i = 1; i <= 1000; ++i)
			receiver.receive(makeFrame(i % 25 == 0 ? 'I' : 'P', i));
	});
	ASSERT_EQ(delivery.wait_for(kTimeout), std::future_status::ready) << "receive() blocked on the consumer";
	// Frame 0 is with the consumer and no longer queued. Of the 1000 others ten fit and 990 are
	// dropped, key frames among them.
	EXPECT_EQ(receiver.queued(), 10u);
	EXPECT_EQ(receiver.dropped(), 990u);
	consumer.release();
	receiver.stop(true);
	// Frame 0, the ten that found room, nothing after the first drop.
	std::vector<int> expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
	EXPECT_EQ(consumer.sequences(), expected);
	EXPECT_EQ(receiver.delivered(), 11u);
}

TEST(AsyncFrameReceiverTest, AfterADropVideoResumesAtAKeyframe)
{
	CConsumer consumer;
	CAsyncFrameReceiver::Limits limits;
	limits.maxFrames = 3;
	CAsyncFrameReceiver receiver("test", consumer.function(), limits);
	consumer.hold();
	receiver.receive(makeFrame('I', 0));
	ASSERT_TRUE(consumer.waitEntered());
	// Queue: P1 P2 P3 (full). P4 is dropped, and with it P5, audio finds no room.
	for (int i = 1; i <= 5; ++i)
		receiver.receive(makeFrame('P', i));
	receiver.receive(makeFrame('A', 6));
	consumer.release();
	// Four recorded frames mean that 3 has left the queue, so the next frames are judged by their
	// missing reference and not by lack of room.
	ASSERT_TRUE(consumer.waitCount(4));
	// Room again, but P7 and B8 still lack their reference; I9 starts over.
	receiver.receive(makeFrame('P', 7));
	receiver.receive(makeFrame('B', 8));
	receiver.receive(makeFrame('A', 9));
	receiver.receive(makeFrame('I', 10));
	receiver.receive(makeFrame('P', 11));
	receiver.receive(makeFrame('M', 12));
	receiver.stop(true);
	EXPECT_EQ(consumer.sequences(), (std::vector<int>{0, 1, 2, 3, 9, 10, 11}));
	// Frames 4, 5 and 6 met a full queue, and 7 and 8 came before a new key frame. Audio frame 9
	// needs none and passes. Frame 12, of type M, is neither delivered nor counted as dropped.
	EXPECT_EQ(receiver.dropped(), 5u);
}

TEST(AsyncFrameReceiverTest, TheByteLimitBoundsTheQueueToo)
{
	CConsumer consumer;
	CAsyncFrameReceiver::Limits limits;
	limits.maxBytes = 2500;
	CAsyncFrameReceiver receiver("test", consumer.function(), limits);
	consumer.hold();
	receiver.receive(makeFrame('I', 0, 1000));
	ASSERT_TRUE(consumer.waitEntered());
	for (int i = 1; i <= 4; ++i)
		receiver.receive(makeFrame(i == 3 ? 'I' : 'P', i, 1000));
	// Frames 1 and 2 take 2000 bytes and a third would make 3000, above 2500, so 3 is dropped
	// although it is a key frame. The 1000 bytes of frame 0 no longer count.
	EXPECT_EQ(receiver.queued(), 2u);
	consumer.release();
	receiver.stop(true);
	EXPECT_EQ(consumer.sequences(), (std::vector<int>{0, 1, 2}));
}

TEST(AsyncFrameReceiverTest, TasksRunInOrderWithFramesAndStopWithoutDrainDropsFrames)
{
	CConsumer consumer;
	std::vector<std::string> log;
	std::mutex logMutex;
	CAsyncFrameReceiver receiver("test", [&](const Stream::CMediaFrame& frame) {
		consumer.consume(frame);
		std::lock_guard<std::mutex> lock(logMutex);
		log.push_back("frame " + std::to_string(frame.getSequence()));
	});
	consumer.hold();
	receiver.receive(makeFrame('I', 0));
	ASSERT_TRUE(consumer.waitEntered());
	receiver.receive(makeFrame('P', 1));
	receiver.post([&] {
		std::lock_guard<std::mutex> lock(logMutex);
		log.push_back("task");
	});
	receiver.receive(makeFrame('P', 2));
	// Runs on its own thread, because stop() waits for the consumer, which stays held until the
	// release below.
	std::thread stopper([&] { receiver.stop(false); });
	// Once the stop has begun, frames are ignored: received() stands still.
	const auto deadline = std::chrono::steady_clock::now() + kTimeout;
	// A probe frame that raises received() shows that the stop has not begun. Once a probe leaves
	// it unchanged, before holds the final count.
	uint64_t before = receiver.received();
	receiver.receive(makeFrame('P', 99));
	while (receiver.received() != before && std::chrono::steady_clock::now() < deadline) {
		before = receiver.received();
		std::this_thread::yield();
		receiver.receive(makeFrame('P', 99));
	}
	ASSERT_EQ(receiver.received(), before) << "the stop did not begin";
	consumer.release();
	stopper.join();
	// Frames 1 and 2 were dropped, the task between them still ran.
	EXPECT_EQ(log, (std::vector<std::string>{"frame 0", "task"}));
	// Frames 0, 1 and 2 make three of the received frames, and the rest are probes that were
	// dropped as well. With two probes accepted, before is 5 and dropped is 4.
	EXPECT_EQ(receiver.dropped(), 2u + (before - 3));
}

TEST(AsyncFrameReceiverTest, InvalidFramesAreIgnored)
{
	CConsumer consumer;
	CAsyncFrameReceiver receiver("test", consumer.function());
	receiver.receive(Stream::CMediaFrame());
	receiver.receive(makeFrame('I', 1));
	ASSERT_TRUE(consumer.waitCount(1));
	receiver.stop(true);
	EXPECT_EQ(consumer.sequences(), (std::vector<int>{1}));
	// The empty frame is not even counted as received.
	EXPECT_EQ(receiver.received(), 1u);
}

} // namespace
} // namespace StreamHost
} // namespace Mirox
