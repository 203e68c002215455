// The delivery thread of the stream sources, with a small source of its own
// that delivers numbered frames on request. Real threads throughout.

#include "DeliveryThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "Infra/PlainMutex.h"

namespace Mirox {
namespace SourcesTest {
namespace {

using Sources::CDeliveryThread;
using Stream::CMediaFrame;

/// A source that delivers one frame to its procedure per request.
class CTicker
{
public:
	// Both functors carry this ticker's address: one for the thread's body, one to get that body
	// out of its wait. The body reads the other members, so they must exist before a run can
	// start.
	CTicker()
		: m_delivery("TickerTest", Infra::TFunction0<void>(&CTicker::loop, this),
		             Infra::TFunction0<void>(&CTicker::wake, this))
	{
	}
	~CTicker()
	{
		// When the procedure deletes the ticker, this destructor runs on the delivery thread,
		// inside the call that a stop from elsewhere would wait for. The stop is left out there,
		// and deliver() reports the end to loop().
		if (!m_delivery.onThread())
			m_delivery.stop();
	}

	void setProc(std::function<void(CTicker&)> body)
	{
		Infra::CPlainGuard guard(m_mutex);
		m_body = std::move(body);
	}
	void request(int frames)
	{
		Infra::CPlainGuard guard(m_mutex);
		// Requests add up and outlive a run: what a stopped run left over is delivered after the
		// next start.
		m_requested += frames;
		m_wake.notify_all();
	}
	CDeliveryThread& delivery() { return m_delivery; }
	CDeliveryThread::FrameProc proc() const { return CDeliveryThread::FrameProc(&CTicker::receive, this); }
	/// A procedure that is never delivered to.
	CDeliveryThread::FrameProc otherProc() const { return CDeliveryThread::FrameProc(&CTicker::ignore, this); }
	/// Loops that returned after their object was gone.
	static std::atomic<int> s_goneLoops;

private:
	// Holds m_mutex while it looks at the count. receive() locks the same non-recursive mutex on
	// this thread, so deliver() is handed the lock to let go of it during the call.
	void loop()
	{
		Infra::CPlainLock lock(m_mutex);
		while (m_delivery.running()) {
			if (m_requested == 0) {
				// The predicate also watches running(), so a stop ends the wait with no request
				// pending. The continue then checks running() again before a request is taken.
				m_wake.wait(lock.native(),
				            [this]() MIROX_REQUIRES(m_mutex) { return m_requested > 0 || !m_delivery.running(); });
				continue;
			}
			// Taken before the call: with 3 requested and a stop inside the first call, 2 stay
			// queued.
			--m_requested;
			if (m_delivery.deliver(lock, m_mutex, proc(), CMediaFrame()) == CDeliveryThread::gone) {
				// The ticker is freed by now, so nothing but the static counter may be touched,
				// and the return skips the loop condition, which would read m_delivery.
				++s_goneLoops;
				return;
			}
		}
	}
	void ignore(const CMediaFrame&) {}
	void wake()
	{
		// Taking the mutex keeps the notification from falling between the predicate's check in
		// loop() and the wait itself, where it would be lost.
		Infra::CPlainGuard guard(m_mutex);
		m_wake.notify_all();
	}
	void receive(const CMediaFrame&)
	{
		// The procedure runs from a local copy and without the mutex: it may call request(), and
		// it may delete the ticker, which destroys m_body while the copy goes on running.
		std::function<void(CTicker&)> body;
		{
			Infra::CPlainGuard guard(m_mutex);
			body = m_body;
		}
		if (body)
			body(*this);
	}

	Infra::CPlainMutex m_mutex;
	std::condition_variable m_wake;
	int m_requested MIROX_GUARDED_BY(m_mutex) = 0;
	std::function<void(CTicker&)> m_body MIROX_GUARDED_BY(m_mutex);
	// Declared last, so it is built after and destroyed before the mutex, the condition and the
	// count that its loop uses.
	CDeliveryThread m_delivery;
};
std::atomic<int> CTicker::s_goneLoops{0};

/// A gate a call waits at until the test opens it.
class CGate
{
public:
	// Once open the gate stays open, so a pass() that comes later returns at once and the order of
	// the two calls does not matter.
	void open()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_open = true;
		m_changed.notify_all();
	}
	void pass()
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		m_changed.wait(lock, [this] { return m_open; });
	}

private:
	std::mutex m_mutex;
	std::condition_variable m_changed;
	bool m_open = false;
};

/// Polls `condition` for up to 10 s of real time.
template <class Condition>
bool eventually(const Condition& condition)
{
	// The condition is tested before the time, so one that already holds gives true at once.
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (!condition()) {
		if (std::chrono::steady_clock::now() > deadline)
			return false;
		std::this_thread::yield();
	}
	return true;
}

TEST(DeliveryThreadTest, StopFromAnotherThreadReturnsOnlyAfterTheCallInProgress)
{
	CTicker ticker;
	CGate gate;
	std::atomic<int> calls{0};
	std::atomic<bool> inCall{false};
	ticker.setProc([&](CTicker& self) {
		++calls;
		inCall = true;
		gate.pass();
		// The stop has begun (the run is over): it must still wait for this
		// call. Returning before it began would let a queued frame start a
		// second call before the stop came.
		eventually([&] { return !self.delivery().running(); });
		std::this_thread::yield();
		inCall = false;
	});
	ASSERT_TRUE(ticker.delivery().start());
	ticker.request(3);
	gate.open();
	ASSERT_TRUE(eventually([&] { return inCall.load(); }));
	EXPECT_TRUE(ticker.delivery().stop());
	EXPECT_FALSE(inCall) << "stop returned while the procedure still ran";
	const int seen = calls;
	EXPECT_EQ(seen, 1) << "the call in progress is the last";
	// With no run there is nothing to deliver these; they are just added to the 2 left from
	// before.
	ticker.request(2);
	EXPECT_FALSE(ticker.delivery().running());
	EXPECT_EQ(calls, seen);
	EXPECT_FALSE(ticker.delivery().stop()) << "no run to stop";
}

TEST(DeliveryThreadTest, StopInsideTheCallEndsTheRunAndAStartThereGoesOnWithTheSameThread)
{
	for (bool restart : {false, true}) {
		SCOPED_TRACE(restart ? "stop and start inside the call" : "stop inside the call");
		CTicker ticker;
		std::atomic<int> calls{0};
		std::atomic<std::thread::id> first{}, later{};
		ticker.setProc([&](CTicker& self) {
			if (++calls == 1) {
				first = std::this_thread::get_id();
				EXPECT_TRUE(self.delivery().stop()) << "returns at once, not waiting for itself";
				if (restart) {
					EXPECT_TRUE(self.delivery().start());
				}
			} else {
				later = std::this_thread::get_id();
			}
		});
		ASSERT_TRUE(ticker.delivery().start());
		ticker.request(1);
		ASSERT_TRUE(eventually([&] { return calls.load() >= 1; }));
		ticker.request(1);
		if (restart) {
			ASSERT_TRUE(eventually([&] { return calls.load() == 2; }));
			EXPECT_EQ(later.load(), first.load());
			EXPECT_TRUE(ticker.delivery().running());
		} else {
			// The call ended its own run, so the second request stays queued until the start
			// below.
			ASSERT_TRUE(eventually([&] { return ticker.delivery().running() == false; }));
			// A later start runs on a new thread and delivers what is queued.
			ASSERT_TRUE(ticker.delivery().start());
			ASSERT_TRUE(eventually([&] { return calls.load() == 2; }));
		}
		EXPECT_TRUE(ticker.delivery().stop());
		EXPECT_EQ(calls, 2);
	}
}

TEST(DeliveryThreadTest, CallsNeverOverlapWhenAnotherThreadStartsWhileTheStoppedRunEnds)
{
	CTicker ticker;
	CGate gate;
	std::atomic<int> inCalls{0}, overlaps{0}, calls{0};
	ticker.setProc([&](CTicker& self) {
		// Counts the calls now inside the procedure; a second thread delivering before the first
		// call is over would make it 2.
		if (++inCalls > 1)
			++overlaps;
		if (++calls == 1) {
			self.delivery().stop();
			gate.pass(); // the other thread's start comes meanwhile
		}
		--inCalls;
	});
	ASSERT_TRUE(ticker.delivery().start());
	ticker.request(1);
	ASSERT_TRUE(eventually([&] { return calls.load() == 1; }));
	// One call made and three more queued give the 4 awaited below.
	ticker.request(3);
	// Started from a thread of its own, because this one still has to open the gate that holds the
	// first call.
	std::future<bool> started = std::async(std::launch::async, [&] { return ticker.delivery().start(); });
	gate.open();
	EXPECT_TRUE(started.get());
	ASSERT_TRUE(eventually([&] { return calls.load() == 4; }));
	EXPECT_EQ(overlaps, 0);
	EXPECT_TRUE(ticker.delivery().stop());
}

TEST(DeliveryThreadTest, TheOwnerMayBeDestroyedInsideTheCall)
{
	// The counter is static and never reset, so the test looks at its growth by one.
	const int goneBefore = CTicker::s_goneLoops;
	CTicker* ticker = new CTicker;
	std::atomic<bool> destroyed{false};
	ticker->setProc([&](CTicker& self) {
		delete &self;
		destroyed = true;
	});
	ASSERT_TRUE(ticker->delivery().start());
	// Four of the five requests are still pending at the deletion; delivering another would use
	// the freed ticker.
	ticker->request(5);
	ASSERT_TRUE(eventually([&] { return destroyed.load(); }));
	EXPECT_TRUE(eventually([&] { return CTicker::s_goneLoops.load() == goneBefore + 1; }))
		<< "the loop returns without touching its object";
}

TEST(DeliveryThreadTest, WaitForCallsOfReturnsOnceThatProcedureIsNotRunning)
{
	CTicker ticker;
	CGate gate;
	std::atomic<bool> inCall{false}, waited{false};
	ticker.setProc([&](CTicker&) {
		inCall = true;
		gate.pass();
		inCall = false;
	});
	ASSERT_TRUE(ticker.delivery().start());
	ticker.request(1);
	ASSERT_TRUE(eventually([&] { return inCall.load(); }));
	// The wait needs its own thread, as the call it waits for ends when this thread opens the
	// gate. inCall turns false before the procedure returns, so a true value afterwards means the
	// wait ended early.
	std::thread waiter([&] {
		ticker.delivery().waitForCallsOf(ticker.proc());
		waited = true;
		EXPECT_FALSE(inCall);
	});
	// Another procedure is not waited for.
	ticker.delivery().waitForCallsOf(ticker.otherProc());
	gate.open();
	waiter.join();
	EXPECT_TRUE(waited);
	EXPECT_TRUE(ticker.delivery().stop());
}

} // namespace
} // namespace SourcesTest
} // namespace Mirox
