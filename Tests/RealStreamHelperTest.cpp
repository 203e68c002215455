#include "RealStreamHelper.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Infra/Log.h"
#include "Infra/ManualClock.h"
#include "Support/FakeStreamSource.h"
#include "Support/Recorders.h"

namespace Mirox {
namespace Stream {
namespace {

using Component::TComPtr;
using Testing::CFakeStreamSource;
using Testing::CFakeStreamSourceFactory;
using Testing::CFrameRecorder;
using Testing::FakeCall;
using Testing::FakeSourceSettings;
using Testing::makeVideoFrame;
using Testing::TRecorder;
typedef IRealStreamHelper::State State;

Json::Value localChannel(int channel)
{
	Json::Value config;
	config["VideoChannel"] = channel;
	config["VideoStream"] = "Main";
	return config;
}

/// Polls `condition` for up to 10 s of real time; true once it holds.
template <class Condition>
bool waitUntil(const Condition& condition)
{
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (!condition()) {
		if (std::chrono::steady_clock::now() > deadline)
			return false;
		std::this_thread::yield();
	}
	return true;
}

/// The result of `call`, which must end within 10 s: two threads that wait
/// for each other fail the test and end the program, which cannot go on.
template <class T>
T finishesOrEnd(std::future<T>& call, const char* what)
{
	if (call.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
		ADD_FAILURE() << what << " did not return: the threads wait for each other";
		std::fflush(nullptr);
		std::_Exit(1);
	}
	return call.get();
}

class RealStreamHelperTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE(m_local.registered());
		CMediaFrameQueue::resetMemoryLevelForTesting();
	}

	/// Builds the helper; sources made from now on behave as `settings` says.
	void build(const FakeSourceSettings& settings = FakeSourceSettings())
	{
		m_local.setSourceSettings(settings);
		m_helper = TComPtr<CRealStreamHelper>::adopt(CRealStreamHelper::create(localChannel(3)));
		ASSERT_TRUE(m_helper);
		ASSERT_TRUE(m_helper->attachState(m_states.proc()));
	}

	State state()
	{
		State s = State::stateIdle;
		m_helper->getState(s);
		return s;
	}

	size_t instances() const { return m_local.log().count(FakeCall::instance); }
	TComPtr<CFakeStreamSource> lastSource() const { return m_local.lastSource(); }

	/// Attaches `frames` and brings the helper online with one frame.
	void goOnline(CFrameRecorder& frames)
	{
		ASSERT_TRUE(m_helper->attach(frames.proc()));
		ASSERT_TRUE(lastSource()->started());
		const size_t before = frames.count();
		lastSource()->deliver(makeVideoFrame(0));
		ASSERT_TRUE(frames.waitFor(before + 1));
		ASSERT_EQ(state(), State::stateOnline);
	}

	/// Breaks the stream and waits until the helper has dropped the source
	/// and armed its connect timer.
	void breakStream()
	{
		const size_t stops = m_local.log().count(FakeCall::stop);
		lastSource()->breakStream();
		ASSERT_TRUE(m_local.log().waitFor(FakeCall::stop, stops + 1));
		ASSERT_TRUE(m_clock.waitForPendingWaits(1));
	}

	Infra::CManualClockForTesting m_clock;
	CFakeStreamSourceFactory m_local{"Local.MediaRealStream"};
	TRecorder<State> m_states;
	TComPtr<CRealStreamHelper> m_helper;
};

TEST_F(RealStreamHelperTest, FirstReceiverStartsTheSourceAndTheFirstFrameBringsItOnline)
{
	Infra::CLogCaptureForTesting log;
	build();
	ASSERT_EQ(instances(), 1u);
	FakeCall made = m_local.log().first(FakeCall::instance);
	EXPECT_EQ(made.channel, 3);
	EXPECT_EQ(made.family, "Mirox3");

	CFrameRecorder first, second;
	ASSERT_TRUE(m_helper->attach(first.proc()));
	ASSERT_TRUE(m_helper->attach(second.proc()));
	EXPECT_EQ(m_local.log().count(FakeCall::start), 1u);
	EXPECT_EQ(state(), State::stateIdle) << "no frame yet";

	for (int i = 0; i < 3; ++i)
		lastSource()->deliver(makeVideoFrame(i));
	ASSERT_TRUE(first.waitFor(3));
	ASSERT_TRUE(second.waitFor(3));
	EXPECT_EQ(first.sequences(), (std::vector<int>{0, 1, 2}));
	EXPECT_EQ(second.sequences(), (std::vector<int>{0, 1, 2}));
	EXPECT_EQ(state(), State::stateOnline);
	EXPECT_EQ(m_states.values(), (std::vector<State>{State::stateOnline}));
	EXPECT_EQ(log.count("chan(3)Src/RealStreamHelper:"), 1u);
	EXPECT_TRUE(log.contains("online detected!"));
	EXPECT_TRUE(Testing::waitForNoTimedWaits(m_clock)) << "no timer runs while frames flow";
	m_helper.reset(); // before the receivers it delivers to go out of scope
}

TEST_F(RealStreamHelperTest, SourceThatFailsToStartIsReplacedEveryTwoSecondsUntilOneStarts)
{
	Infra::CLogCaptureForTesting log;
	FakeSourceSettings failing;
	failing.startFails = true;
	build(failing);

	CFrameRecorder frames;
	ASSERT_TRUE(m_helper->attach(frames.proc())) << "the receiver stays attached";
	EXPECT_EQ(state(), State::stateError);
	EXPECT_TRUE(log.contains("create stream source in start failed!"));
	// The connect timer's first tick is due at once and may already have made and stopped a second source.
	size_t firstSourceStops = 0;
	for (const FakeCall& stop : m_local.log().calls(FakeCall::stop))
		firstSourceStops += stop.source == 0 ? 1 : 0;
	EXPECT_EQ(firstSourceStops, 1u) << "the failed source is stopped and dropped";

	// The connect timer ticks at once, then every 2000 ms, each tick with a new source.
	ASSERT_TRUE(m_local.log().waitFor(FakeCall::instance, 2));
	for (size_t tick = 3; tick <= 6; ++tick) {
		ASSERT_TRUE(m_clock.waitForPendingWaits(1));
		m_clock.advance(1999);
		EXPECT_EQ(instances(), tick - 1) << "one millisecond early";
		m_clock.advance(1);
		EXPECT_EQ(instances(), tick) << "on the deadline";
	}

	// The next source starts; the ticks end.
	m_local.setSourceSettings(FakeSourceSettings());
	ASSERT_TRUE(m_clock.waitForPendingWaits(1));
	m_clock.advance(2000);
	EXPECT_TRUE(lastSource()->started());
	EXPECT_EQ(state(), State::stateError) << "error until the first frame";
	m_clock.advance(20000);
	EXPECT_EQ(instances(), 7u);
	EXPECT_TRUE(Testing::waitForNoTimedWaits(m_clock));

	lastSource()->deliver(makeVideoFrame(1));
	ASSERT_TRUE(frames.waitFor(1));
	EXPECT_EQ(state(), State::stateOnline);
	m_helper.reset(); // before the receivers it delivers to go out of scope
}

TEST_F(RealStreamHelperTest, BrokenStreamIsDroppedAndReconnectedAfterTwoSeconds)
{
	build();
	CFrameRecorder frames;
	goOnline(frames);
	TComPtr<CFakeStreamSource> broken = lastSource();

	breakStream();
	EXPECT_EQ(state(), State::stateError);
	EXPECT_FALSE(broken->started());
	EXPECT_EQ(frames.count(), 1u) << "the invalid frame is not handed on";

	m_clock.advance(1999);
	EXPECT_EQ(instances(), 1u);
	m_clock.advance(1);
	ASSERT_EQ(instances(), 2u);
	EXPECT_TRUE(lastSource()->started());
	EXPECT_TRUE(Testing::waitForNoTimedWaits(m_clock)) << "the connect timer stopped once a source started";

	lastSource()->deliver(makeVideoFrame(7));
	ASSERT_TRUE(frames.waitFor(2));
	EXPECT_EQ(m_states.values(), (std::vector<State>{State::stateOnline, State::stateError, State::stateOnline}));
	m_helper.reset(); // before the receivers it delivers to go out of scope
}

TEST_F(RealStreamHelperTest, LastDetachStopsTheSourceAndANewAttachReconnects)
{
	Infra::CLogCaptureForTesting log;
	build();
	CFrameRecorder frames;
	goOnline(frames);

	ASSERT_TRUE(m_helper->detach(frames.proc(), true));
	EXPECT_EQ(state(), State::stateIdle);
	EXPECT_FALSE(lastSource()->started());
	EXPECT_TRUE(Testing::waitForNoTimedWaits(m_clock));
	EXPECT_FALSE(m_helper->detach(frames.proc(), true)) << "not attached any more";

	// No source is held now: the next first attach goes through an error and
	// one reconnect tick before frames flow again.
	ASSERT_TRUE(m_helper->attach(frames.proc()));
	EXPECT_EQ(state(), State::stateError);
	ASSERT_TRUE(m_local.log().waitFor(FakeCall::instance, 2));
	ASSERT_TRUE(m_local.log().waitFor(FakeCall::start, 2));
	lastSource()->deliver(makeVideoFrame(1));
	ASSERT_TRUE(frames.waitFor(2));
	EXPECT_EQ(state(), State::stateOnline);
	EXPECT_EQ(m_states.values(),
	          (std::vector<State>{State::stateOnline, State::stateIdle, State::stateError, State::stateOnline}));
	m_helper.reset(); // before the receivers it delivers to go out of scope
}

TEST_F(RealStreamHelperTest, ReceiversAreCountedOnceAndTheSeventeenthIsRefused)
{
	Infra::CLogCaptureForTesting log;
	build();
	std::vector<CFrameRecorder> receivers(17);
	for (int i = 0; i < 16; ++i)
		ASSERT_TRUE(m_helper->attach(receivers[i].proc()));
	EXPECT_TRUE(m_helper->attach(receivers[0].proc())) << "already attached counts as success";
	EXPECT_FALSE(m_helper->attach(receivers[16].proc()));
	EXPECT_TRUE(log.contains("chan(3)Src/RealStreamHelper:"));
	EXPECT_TRUE(log.contains("proc not attached!"));
	EXPECT_FALSE(m_helper->attach(IRealStreamHelper::FrameProc())) << "an empty delegate";
	EXPECT_EQ(m_local.log().count(FakeCall::start), 1u);

	for (int i = 1; i < 16; ++i)
		ASSERT_TRUE(m_helper->detach(receivers[i].proc(), false));
	EXPECT_TRUE(lastSource()->started());
	ASSERT_TRUE(m_helper->detach(receivers[0].proc(), false)) << "attached twice, held once";
	EXPECT_FALSE(lastSource()->started());
	m_helper.reset(); // before the receivers it delivers to go out of scope
}

TEST_F(RealStreamHelperTest, PreRecordCountIsClampedAndZeroStopsQueueing)
{
	build();
	CFrameRecorder frames;
	ASSERT_TRUE(m_helper->attach(frames.proc()));

	auto queued = [&] {
		long long seq = 0, lost = 0;
		int n = 0;
		CMediaFrame frame;
		while (m_helper->getFrame(seq, lost, frame) && frame.valid())
			++n;
		return n;
	};
	auto feed = [&](int count) {
		const size_t before = frames.count();
		for (int i = 0; i < count; ++i)
			lastSource()->deliver(makeVideoFrame(i));
		ASSERT_TRUE(frames.waitFor(before + count));
	};

	feed(3);
	EXPECT_EQ(queued(), 0) << "no pre-recording by default";

	struct Row
	{
		int count;
		int fed;
		int kept;
	} rows[] = {{3, 20, 6}, {5000, 1700, 1680}, {100, 150, 101}};
	for (const Row& row : rows) {
		ASSERT_TRUE(m_helper->adjustPreCount(row.count));
		feed(row.fed);
		// A put trims to the limit first, then adds: limit + 1 below the capacity.
		EXPECT_EQ(queued(), row.kept) << "adjustPreCount(" << row.count << ")";
	}

	ASSERT_TRUE(m_helper->adjustPreCount(0));
	EXPECT_EQ(queued(), 0);
	feed(5);
	EXPECT_EQ(queued(), 0);
	m_helper.reset(); // before the receivers it delivers to go out of scope
}

TEST_F(RealStreamHelperTest, PreRecordReaderIsToldWhatItLostAcrossABreak)
{
	build();
	ASSERT_TRUE(m_helper->adjustPreCount(100));
	CFrameRecorder frames;
	goOnline(frames); // sequence 0 in the queue
	for (int i = 1; i < 10; ++i)
		lastSource()->deliver(makeVideoFrame(i, i * 40));
	ASSERT_TRUE(frames.waitFor(10));

	long long seq = 0, lost = 0, sn = -1;
	CMediaFrame frame;
	ASSERT_TRUE(m_helper->getPreFrameSn(1, sn));
	EXPECT_EQ(sn, 0);
	for (int i = 0; i < 3; ++i) {
		ASSERT_TRUE(m_helper->getFrame(seq, lost, frame));
		EXPECT_EQ(frame.getSequence(), i);
	}
	EXPECT_EQ(seq, 3);

	breakStream();
	ASSERT_TRUE(m_helper->getFrame(seq, lost, frame));
	EXPECT_FALSE(frame.valid()) << "the break emptied the queue";
	EXPECT_EQ(lost, 0);

	m_clock.advance(2000);
	ASSERT_TRUE(lastSource()->started());
	for (int i = 100; i < 105; ++i)
		lastSource()->deliver(makeVideoFrame(i));
	ASSERT_TRUE(frames.waitFor(15));
	ASSERT_TRUE(m_helper->getFrame(seq, lost, frame));
	EXPECT_EQ(frame.getSequence(), 100);
	EXPECT_EQ(lost, 7) << "queue numbers 3 to 9 went with the break";
	EXPECT_EQ(seq, 11);
	m_helper.reset(); // before the receivers it delivers to go out of scope
}

TEST_F(RealStreamHelperTest, NoSourceAtAllStillBuildsAHelperThatKeepsTrying)
{
	m_local.setInstanceFails(true);
	build();
	EXPECT_FALSE(lastSource());
	CFrameRecorder frames;
	ASSERT_TRUE(m_helper->attach(frames.proc()));
	EXPECT_EQ(state(), State::stateError);
	ASSERT_TRUE(m_local.log().waitFor(FakeCall::instance, 2));
	ASSERT_TRUE(m_clock.waitForPendingWaits(1));
	m_clock.advance(2000);
	EXPECT_EQ(instances(), 3u);

	long long seq = -1, lost = 0;
	CMediaFrame frame(4);
	ASSERT_TRUE(m_helper->getFrame(seq, lost, frame));
	EXPECT_FALSE(frame.valid());
	ASSERT_TRUE(m_helper->detach(frames.proc(), true));
	EXPECT_EQ(state(), State::stateIdle);
	EXPECT_TRUE(Testing::waitForNoTimedWaits(m_clock));
	m_helper.reset(); // before the receivers it delivers to go out of scope
}

TEST_F(RealStreamHelperTest, WaitingDetachReturnsOnlyAfterTheFrameInDelivery)
{
	build();
	CFrameRecorder frames;
	std::mutex gate;
	std::condition_variable gateChanged;
	bool entered = false, release = false;
	std::atomic<bool> callDone{false};
	frames.onCall([&](const CMediaFrame&) {
		std::unique_lock<std::mutex> lock(gate);
		entered = true;
		gateChanged.notify_all();
		gateChanged.wait(lock, [&] { return release; });
		callDone = true;
	});
	ASSERT_TRUE(m_helper->attach(frames.proc()));
	lastSource()->deliver(makeVideoFrame(0));
	{
		std::unique_lock<std::mutex> lock(gate);
		ASSERT_TRUE(gateChanged.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
	}

	std::atomic<bool> detached{false};
	bool callDoneWhenDetached = false;
	std::thread client([&] {
		m_helper->detach(frames.proc(), true);
		callDoneWhenDetached = callDone;
		detached = true;
	});
	// A negative check needs a window: the detach must still be waiting.
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	EXPECT_FALSE(detached);
	{
		std::lock_guard<std::mutex> lock(gate);
		release = true;
	}
	gateChanged.notify_all();
	client.join();
	EXPECT_TRUE(callDoneWhenDetached);
	EXPECT_EQ(state(), State::stateIdle);
	m_helper.reset(); // before the receivers it delivers to go out of scope
}

TEST_F(RealStreamHelperTest, ReceiverWaitedForMayAttachOrDetachFromItsCall)
{
	// The owner tears a client down with a waiting detach while the client's
	// frame call, on the source's thread, drops itself on a write error or
	// hands over to another receiver.
	for (bool dropsItself : {true, false}) {
		SCOPED_TRACE(dropsItself ? "the receiver detaches itself" : "the receiver attaches another");
		build();
		CRealStreamHelper* helper = m_helper.get();
		CFrameRecorder frames, other;
		std::atomic<bool> lined{false}, callReturned{false};
		frames.onCall([&](const CMediaFrame&) {
			if (callReturned)
				return;
			lined = waitUntil([&] { return helper->detachPendingForTesting(frames.proc()); });
			if (dropsItself)
				helper->detach(frames.proc(), false);
			else
				helper->attach(other.proc());
			callReturned = true;
		});
		ASSERT_TRUE(helper->attach(frames.proc()));
		lastSource()->deliver(makeVideoFrame(0));
		ASSERT_TRUE(frames.waitFor(1));
		std::future<bool> owner = std::async(std::launch::async, [&] { return helper->detach(frames.proc(), true); });
		const bool detached = finishesOrEnd(owner, "the owner's waiting detach");
		ASSERT_TRUE(waitUntil([&] { return callReturned.load(); }));
		EXPECT_TRUE(lined) << "the owner's detach never waited for the call";
		if (dropsItself) {
			EXPECT_EQ(state(), State::stateIdle);
			EXPECT_FALSE(lastSource()->started()) << "the last receiver is gone";
		} else {
			EXPECT_TRUE(detached);
			EXPECT_TRUE(lastSource()->started()) << "the other receiver still needs the stream";
			lastSource()->deliver(makeVideoFrame(1));
			ASSERT_TRUE(other.waitFor(1));
			ASSERT_TRUE(helper->detach(other.proc(), true));
			EXPECT_EQ(state(), State::stateIdle);
		}
		EXPECT_EQ(frames.count(), 1u) << "a detached receiver was called again";
		frames.onCall(nullptr);
		m_helper.reset();
		m_states.clear();
	}
}

TEST_F(RealStreamHelperTest, ReceiversComeAndGoWhileFramesFlow)
{
	build();
	std::atomic<bool> feeding{true};
	std::thread feeder([&] {
		int sequence = 0;
		while (feeding) {
			TComPtr<CFakeStreamSource> source = lastSource();
			if (source && source->pending() < 8)
				source->deliver(makeVideoFrame(sequence++));
			else
				std::this_thread::yield();
		}
	});

	const int kClients = 4;
	std::atomic<int> lateCalls{0};
	std::vector<std::thread> clients;
	std::vector<CFrameRecorder> recorders(kClients);
	for (int c = 0; c < kClients; ++c) {
		clients.emplace_back([&, c] {
			std::atomic<bool> detached{false};
			recorders[c].onCall([&](const CMediaFrame&) {
				if (detached)
					++lateCalls;
			});
			for (int round = 0; round < 50; ++round) {
				detached = false;
				m_helper->attach(recorders[c].proc());
				std::this_thread::yield();
				m_helper->detach(recorders[c].proc(), true);
				detached = true;
			}
			recorders[c].onCall(nullptr);
		});
	}
	for (std::thread& client : clients)
		client.join();
	feeding = false;
	feeder.join();

	EXPECT_EQ(lateCalls, 0) << "a receiver was called after its waiting detach returned";
	EXPECT_EQ(state(), State::stateIdle);
	m_helper.reset();
	EXPECT_TRUE(Testing::waitForNoTimedWaits(m_clock));
}

TEST_F(RealStreamHelperTest, BreakWhileTheLastReceiverDetaches)
{
	build();
	CFrameRecorder frames;
	for (int round = 0; round < 30; ++round) {
		const size_t starts = m_local.log().count(FakeCall::start);
		ASSERT_TRUE(m_helper->attach(frames.proc()));
		if (!m_local.log().waitFor(FakeCall::start, starts + 1)) {
			FAIL() << "no source started in round " << round;
		}
		TComPtr<CFakeStreamSource> source = lastSource();
		std::thread breaker([&] { source->breakStream(); });
		ASSERT_TRUE(m_helper->detach(frames.proc(), true));
		breaker.join();
		EXPECT_EQ(state(), State::stateIdle);
		EXPECT_TRUE(Testing::waitForNoTimedWaits(m_clock)) << "round " << round;
	}
	m_helper.reset(); // before the receivers it delivers to go out of scope
}

TEST_F(RealStreamHelperTest, StateReceiverThatDetachesTheLastReceiverOnAnErrorLeavesTheHelperStopped)
{
	// A client that gives up when the stream fails detaches from inside its
	// state receiver, on the thread that reported the error. The row without
	// a starting source reports it from attach, the other from a break.
	for (bool startFails : {false, true}) {
		SCOPED_TRACE(startFails ? "the source fails to start" : "the stream breaks");
		FakeSourceSettings settings;
		settings.startFails = startFails;
		build(settings);
		CFrameRecorder frames;
		std::atomic<int> detachResults{0};
		CRealStreamHelper* helper = m_helper.get();
		m_states.onCall([&](State state) {
			if (state == State::stateError && helper->detach(frames.proc(), true))
				++detachResults;
		});
		if (startFails) {
			ASSERT_TRUE(m_helper->attach(frames.proc()));
		} else {
			goOnline(frames);
			lastSource()->breakStream();
			ASSERT_TRUE(lastSource()->waitForDelivered(2));
		}
		ASSERT_EQ(detachResults, 1);
		EXPECT_EQ(state(), State::stateIdle);

		const size_t made = instances();
		m_clock.advance(10000);
		EXPECT_EQ(instances(), made) << "a stopped helper created a source";
		for (const TComPtr<CFakeStreamSource>& source : m_local.sources())
			EXPECT_FALSE(source->started()) << "source " << source->index() << " runs with no receiver";
		EXPECT_TRUE(Testing::waitForNoTimedWaits(m_clock)) << "a stopped helper keeps a timer armed";
		m_states.onCall(nullptr);
		m_helper.reset();
		m_states.clear();
	}
}

TEST_F(RealStreamHelperTest, DestructionWhileTheSourceDeliversStopsEverything)
{
	build();
	CFrameRecorder frames;
	goOnline(frames);
	TComPtr<CFakeStreamSource> source = lastSource();
	for (int i = 1; i < 200; ++i)
		source->deliver(makeVideoFrame(i));
	source->breakStream();
	m_helper.reset(); // the last reference: destroys the helper mid-stream
	const size_t seen = frames.count();
	EXPECT_FALSE(source->started());
	for (int i = 0; i < 5; ++i)
		source->deliver(makeVideoFrame(1000 + i));
	EXPECT_EQ(frames.count(), seen);
	EXPECT_TRUE(Testing::waitForNoTimedWaits(m_clock));
}

} // namespace
} // namespace Stream
} // namespace Mirox
