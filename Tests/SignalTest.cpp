/*
 * Tests how a signal attaches, detaches and calls its delegates, on one thread and on several.
 * Tests compare returned result codes, the order in which small receivers log their calls, and
 * call counts. The threaded tests hold a call open with a gate or flag, start a detach meanwhile,
 * and check what it returned and whether the call had ended by then. The operator new replacements
 * below feed a per-thread counter that the last test reads. Receivers are bound by address, so
 * each has to outlive the emissions and threads that use it.
 */
#include "Infra/Signal.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

// Counts the calling thread's operator new calls, so that a test can show
// that attach, detach and emission allocate nothing.
namespace {
// Thread-local, so allocations made by other threads do not disturb a measurement and the counter
// needs no atomic.
thread_local long t_newCalls = 0;

// Out of line, so that the compiler does not pair an inlined new with free.
__attribute__((noinline)) void* countedAllocation(std::size_t size)
{
	++t_newCalls;
	// malloc(0) may return null, which the throwing operators would take for exhausted memory, so
	// an empty request asks for one byte.
	return std::malloc(size ? size : 1);
}

__attribute__((noinline)) void release(void* memory)
{
	std::free(memory);
}
} // namespace

// Replacement operators have to be global, which is why the unnamed namespace is closed before
// them and reopened afterwards. They take effect for the whole test program, not just for this
// test suite.
void* operator new(std::size_t size)
{
	if (void* memory = countedAllocation(size))
		return memory;
	throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
	if (void* memory = countedAllocation(size))
		return memory;
	throw std::bad_alloc();
}
// The nothrow forms pass a null from malloc on to the caller instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countedAllocation(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return countedAllocation(size); }
void operator delete(void* memory) noexcept { release(memory); }
void operator delete[](void* memory) noexcept { release(memory); }
// The sized forms ignore the size because free does not need it. Each form has to end in release,
// since the memory came from malloc.
void operator delete(void* memory, std::size_t) noexcept { release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { release(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { release(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { release(memory); }

namespace {

using Mirox::Infra::CThread;
using Mirox::Infra::TFunction0;
using Mirox::Infra::TFunction1;
using Mirox::Infra::TSignal0;
using Mirox::Infra::TSignal1;

using Signal = TSignal1<int>;
using Proc = Signal::Proc;

// Tag that stands for every tag of one member and object in a detach. Attaching with it is refused
// with -5.
constexpr unsigned int kWildcard = 0xFFFFFFFFu;
// Upper bound for waitUntil and Gate::wait, so that a lost wakeup or a stuck detach shows up as a
// failed check instead of an endless wait.
constexpr auto kTimeout = std::chrono::seconds(30);

// Waits, without sleeping, until `done()` holds; false after kTimeout.
template <class Done>
bool waitUntil(Done done)
{
	// The deadline is fixed once on the steady clock, so changes to the system time neither
	// shorten nor extend the wait.
	const auto deadline = std::chrono::steady_clock::now() + kTimeout;
	while (!done()) {
		if (std::chrono::steady_clock::now() > deadline)
			return false;
		std::this_thread::yield();
	}
	return true;
}

// A gate that threads wait at until the test opens it.
class Gate
{
public:
	// Opening is permanent: a thread that arrives later passes straight through. The flag changes
	// under the mutex, so a waiter cannot miss it between testing the flag and going to sleep. All
	// waiters are woken because several threads can be held at one gate.
	void open()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_open = true;
		m_changed.notify_all();
	}
	bool wait()
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		// The predicate covers spurious wakeups and a gate opened before the wait began. The
		// result is the flag itself, so false means that the timeout passed with the gate still
		// closed.
		return m_changed.wait_for(lock, kTimeout, [this] { return m_open; });
	}

private:
	std::mutex m_mutex;
	std::condition_variable m_changed;
	bool m_open = false;
};

// Logs its id into a shared log on every call; may run an action on its first call.
struct Logger
{
	void onValue(int)
	{
		log->push_back(id);
		if (action) {
			// The action is moved out and cleared before it runs, so it happens once even if it
			// causes another call of this logger. Clearing is explicit because a moved-from
			// std::function has an unspecified value.
			auto once = std::move(action);
			action = nullptr;
			once();
		}
	}
	// Builds a new delegate on each call. Tests attach with one and detach with another, which
	// works because the signal matches them by member and object.
	Proc proc() const { return Proc(&Logger::onValue, this); }

	std::vector<int>* log = nullptr;
	int id = 0;
	std::function<void()> action;
};

struct Counter
{
	void onValue(int) { ++calls; }
	void onTick() { ++calls; }
	Proc proc() const { return Proc(&Counter::onValue, this); }
	// Atomic because some tests have several threads emitting into the same counter at once.
	std::atomic<int> calls{0};
};

// Clears the log before emitting, so the returned copy holds the ids of this one emission in call
// order.
std::vector<int> emitOnce(Signal& signal, std::vector<int>& log)
{
	log.clear();
	signal(0);
	return log;
}

// A successful attach or detach returns the number of delegates attached afterwards. Failures are
// negative: -1 not attached, -2 already attached, -3 no slot for the request, -4 empty delegate,
// -5 wildcard tag.
TEST(SignalTest, ResultCodes)
{
	Signal signal(4);
	Counter a, b, c;
	EXPECT_EQ(signal.attach(a.proc(), Signal::any), 1);
	EXPECT_EQ(signal.attach(Proc(&Counter::onValue, &a), Signal::any), -2) << "built afresh, still a duplicate";
	EXPECT_EQ(signal.attach(a.proc(), Signal::front), -2);
	EXPECT_EQ(signal.attach(b.proc(), Signal::front), 2);
	EXPECT_EQ(signal.attach(Proc(), Signal::any), -4);
	EXPECT_EQ(signal.attach(Proc::withReuse(&Counter::onValue, &c, kWildcard), Signal::any), -5);
	// Only two of the four slots are in use here, so this -3 comes from the invalid position and
	// not from a full signal.
	EXPECT_EQ(signal.attach(c.proc(), static_cast<Signal::SlotPosition>(3)), -3);
	EXPECT_FALSE(signal.isAttached(c.proc()));
	EXPECT_FALSE(signal.isAttached(Proc()));
	EXPECT_TRUE(signal.isAttached(Proc(&Counter::onValue, &b)));

	EXPECT_EQ(signal.detach(c.proc(), false), -1);
	EXPECT_EQ(signal.detach(c.proc(), true), -1);
	EXPECT_EQ(signal.detach(Proc(), false), -4);
	EXPECT_EQ(signal.detach(Proc(), true), -4);
	EXPECT_EQ(signal.detach(Proc(&Counter::onValue, &a), true), 1) << "a delegate built afresh detaches";
	EXPECT_EQ(signal.detach(a.proc(), false), -1);
	EXPECT_FALSE(signal.isAttached(a.proc()));

	signal(1);
	EXPECT_EQ(a.calls, 0);
	EXPECT_EQ(b.calls, 1);
	EXPECT_EQ(c.calls, 0);
}

TEST(SignalTest, FullSignalRefusesUntilASlotIsFreed)
{
	Signal signal(8);
	std::vector<int> log;
	// One logger more than there are slots; the ninth is the one that gets refused.
	std::array<Logger, 9> loggers;
	for (int i = 0; i < 9; ++i) {
		loggers[i].log = &log;
		loggers[i].id = i;
	}
	for (int i = 0; i < 8; ++i)
		ASSERT_EQ(signal.attach(loggers[i].proc(), Signal::any), i + 1);
	for (Signal::SlotPosition position : {Signal::any, Signal::back, Signal::front}) {
		SCOPED_TRACE(position);
		EXPECT_EQ(signal.attach(loggers[8].proc(), position), -3);
	}
	EXPECT_EQ(emitOnce(signal, log), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7})) << "a refused attach changes nothing";

	// Logger 3 leaves a hole in the middle and the others keep their slots. Attaching at any fills
	// that hole, so id 8 is called between 2 and 4 and not at the end.
	EXPECT_EQ(signal.detach(loggers[3].proc(), false), 7);
	EXPECT_EQ(signal.attach(loggers[8].proc(), Signal::any), 8);
	EXPECT_EQ(emitOnce(signal, log), (std::vector<int>{0, 1, 2, 8, 4, 5, 6, 7}));
}

TEST(SignalTest, SignalsWithoutSlots)
{
	// A negative capacity acts like zero: every attach is refused as full and an emission simply
	// calls nothing.
	for (int capacity : {0, -5}) {
		SCOPED_TRACE(capacity);
		Signal signal(capacity);
		Counter counter;
		EXPECT_EQ(signal.capacity(), 0);
		EXPECT_EQ(signal.attach(counter.proc(), Signal::any), -3);
		EXPECT_EQ(signal.attach(counter.proc(), Signal::front), -3);
		EXPECT_EQ(signal.detach(counter.proc(), true), -1);
		signal(1);
		EXPECT_EQ(counter.calls, 0);
	}
}

TEST(SignalTest, EmissionRecordsTheEmittingThread)
{
	Signal signal(4);
	EXPECT_EQ(signal.emitThreadForTesting(), -1);
	// Nothing is attached, yet the emission still records its thread. Before the first emission
	// the value is -1.
	signal(1);
	EXPECT_EQ(signal.emitThreadForTesting(), CThread::getCurrentThreadID());
	intptr_t other = -1;
	// The temporary thread is joined within the same statement, so `other` can be read afterwards
	// without further synchronisation.
	std::thread([&] {
		other = CThread::getCurrentThreadID();
		signal(2);
	}).join();
	EXPECT_NE(other, CThread::getCurrentThreadID());
	EXPECT_EQ(signal.emitThreadForTesting(), other);
}

// One table row: the slots before the emission (-1 a free slot), what one
// logger does inside its first call, and the call order of two emissions.
struct Change
{
	enum Kind
	{
		attach,
		detach,
		detachWaiting,
	};
	Kind kind;
	int id;
	// Used only by attach; the detach rows just fill it in.
	Signal::SlotPosition position;
	// The exact return value, which for these rows is the number of delegates attached after the
	// change.
	int expectResult;
};

struct DuringEmissionRow
{
	const char* what;
	std::vector<int> slots;
	// Index of the logger that makes all the changes, in order, inside its first call.
	int actor;
	std::vector<Change> changes;
	std::vector<int> firstOrder;
	std::vector<int> secondOrder;
};

// Stays inside its call for `spin` of real time.
struct Spinner
{
	void onValue(int)
	{
		// With a spin of zero the end is already reached at the first test, so the call returns at
		// once.
		const auto end = std::chrono::steady_clock::now() + spin;
		while (std::chrono::steady_clock::now() < end) {
		}
	}
	Proc proc() const { return Proc(&Spinner::onValue, this); }
	std::chrono::microseconds spin{0};
};

TEST(SignalTest, EmissionRecordsTheDurationOfEachCall)
{
	Signal signal(4);
	Spinner quick, slow;
	slow.spin = std::chrono::milliseconds(3);
	ASSERT_EQ(signal.attach(quick.proc(), Signal::any), 1);
	ASSERT_EQ(signal.attach(slow.proc(), Signal::any), 2);
	EXPECT_EQ(signal.lastCallMicroSeconds(slow.proc()), -1) << "not called yet";
	signal(0);
	// The lower bound leaves 100 microseconds of slack below the 3 ms spin. The upper bound is
	// wide so that a busy machine does not fail the test.
	EXPECT_GE(signal.lastCallMicroSeconds(slow.proc()), 2900);
	EXPECT_LT(signal.lastCallMicroSeconds(slow.proc()), 10 * 1000 * 1000);
	EXPECT_GE(signal.lastCallMicroSeconds(quick.proc()), 0);
	ASSERT_EQ(signal.detach(slow.proc(), true), 1);
	EXPECT_EQ(signal.lastCallMicroSeconds(slow.proc()), -1) << "not attached";
	// Attaching again must not bring back the earlier measurement: -1 stands for no finished call
	// since the delegate was attached.
	ASSERT_EQ(signal.attach(slow.proc(), Signal::any), 2);
	EXPECT_EQ(signal.lastCallMicroSeconds(slow.proc()), -1) << "attached afresh";
}

TEST(SignalTest, ChangesDuringEmission)
{
	using C = Change;
	// An emission walks the slots upwards and has to follow delegates that move under it. With
	// slots 0, free, 1, 2 and logger 1 calling, an attach at back shifts 1 and 2 down and puts 3
	// last. Going on from the old index would skip 2; the expected order is 0, 1, 2, 3. If logger
	// 1 detaches itself from 0, 1, 2 first, then 2 moves into the caller's own slot and must still
	// be called.
	const std::vector<DuringEmissionRow> rows = {
	    {"detach a later slot: not called", {0, 1, 2}, 0, {{C::detach, 2, Signal::any, 2}}, {0, 1}, {0, 1}},
	    {"attach at any into a later slot: called now",
	     {0, 1, -1, -1}, 1, {{C::attach, 3, Signal::any, 3}}, {0, 1, 3}, {0, 1, 3}},
	    {"attach at front: slot 0 was visited", {0, 1, -1}, 1, {{C::attach, 3, Signal::front, 3}}, {0, 1}, {3, 0, 1}},
	    {"attach at back, moving the caller's slot down",
	     {0, -1, 1, 2}, 1, {{C::attach, 3, Signal::back, 4}}, {0, 1, 2, 3}, {0, 1, 2, 3}},
	    {"attach at back, moving later slots down",
	     {0, 1, -1, 2}, 0, {{C::attach, 3, Signal::back, 4}}, {0, 1, 2, 3}, {0, 1, 2, 3}},
	    {"self-detach, then front overwrites the caller's slot",
	     {0, 1, 2, -1}, 1, {{C::detach, 1, Signal::any, 2}, {C::attach, 3, Signal::front, 3}}, {0, 1, 2}, {3, 0, 2}},
	    {"self-detach, then back overwrites the caller's slot",
	     {0, 1, 2}, 1, {{C::detach, 1, Signal::any, 2}, {C::attach, 3, Signal::back, 3}}, {0, 1, 2, 3}, {0, 2, 3}},
	    {"self-detach without waiting", {0, 1, 2}, 1, {{C::detach, 1, Signal::any, 2}}, {0, 1, 2}, {0, 2}},
	    {"self-detach waiting: the own call is not waited for",
	     {0, 1, 2}, 1, {{C::detachWaiting, 1, Signal::any, 2}}, {0, 1, 2}, {0, 2}},
	};
	for (const DuringEmissionRow& row : rows) {
		SCOPED_TRACE(row.what);
		Signal signal(static_cast<int>(row.slots.size()));
		std::vector<int> log;
		log.reserve(16);
		std::array<Logger, 5> loggers;
		Counter filler;
		for (int i = 0; i < 5; ++i) {
			loggers[i].log = &log;
			loggers[i].id = i;
		}
		// A row's free slots are held by tagged fillers while the others fill up, then freed at once.
		for (size_t i = 0; i < row.slots.size(); ++i) {
			const int id = row.slots[i];
			// Each filler needs a tag of its own, because a second identical delegate would be
			// refused as a duplicate. Without fillers, the next attach at any would drop into the
			// hole the row wants to keep free.
			const Proc filling = Proc::withReuse(&Counter::onValue, &filler, 16 + static_cast<unsigned int>(i));
			ASSERT_GT(signal.attach(id >= 0 ? loggers[id].proc() : filling, Signal::any), 0);
		}
		// The wildcard removes all fillers in one call. The result is ignored because a row
		// without free slots has no filler to detach.
		signal.detach(Proc::withReuse(&Counter::onValue, &filler, kWildcard), false);

		std::vector<int> results;
		// The lambda captures by reference and runs inside the first emission below, while
		// everything it refers to is still alive. Being a one-shot action, it leaves the second
		// emission unchanged.
		loggers[row.actor].action = [&] {
			for (const Change& change : row.changes) {
				const Proc target = loggers[change.id].proc();
				if (change.kind == Change::attach)
					results.push_back(signal.attach(target, change.position));
				else
					results.push_back(signal.detach(target, change.kind == Change::detachWaiting));
			}
		};
		EXPECT_EQ(emitOnce(signal, log), row.firstOrder);
		std::vector<int> expectResults;
		for (const Change& change : row.changes)
			expectResults.push_back(change.expectResult);
		EXPECT_EQ(results, expectResults);
		// The second emission shows where the delegates ended up, independent of which slots the
		// first had already passed.
		EXPECT_EQ(emitOnce(signal, log), row.secondOrder);
		EXPECT_EQ(filler.calls, 0);

		// Every call has ended: waiting detaches on another thread return at once.
		std::atomic<bool> detached{false};
		// A separate thread is needed because a waiting detach does not wait for calls of its own
		// thread, so a count left by this thread could go unnoticed here. Loggers that are not
		// attached are detached too; their result does not matter.
		std::thread detacher([&] {
			for (const Logger& logger : loggers)
				signal.detach(logger.proc(), true);
			detached = true;
		});
		ASSERT_TRUE(waitUntil([&] { return detached.load(); })) << "a running count was left behind";
		detacher.join();
		EXPECT_EQ(emitOnce(signal, log), std::vector<int>{});
	}
}

TEST(SignalTest, WildcardDetachesEveryTagOfItsMemberAndObject)
{
	Signal signal(4);
	std::vector<int> log;
	std::array<Logger, 2> loggers;
	Counter filler;
	for (int i = 0; i < 2; ++i) {
		loggers[i].log = &log;
		loggers[i].id = i;
	}
	ASSERT_EQ(signal.attach(loggers[0].proc(), Signal::any), 1);
	ASSERT_EQ(signal.attach(Proc::withReuse(&Counter::onValue, &filler, 16), Signal::any), 2);
	ASSERT_EQ(signal.attach(Proc::withReuse(&Counter::onValue, &filler, 17), Signal::any), 3);
	ASSERT_EQ(signal.attach(loggers[1].proc(), Signal::any), 4);
	// Two of the four delegates carry the filler's tags 16 and 17, so two remain. Repeating the
	// detach finds nothing and returns -1.
	EXPECT_EQ(signal.detach(Proc::withReuse(&Counter::onValue, &filler, kWildcard), true), 2);
	EXPECT_EQ(signal.detach(Proc::withReuse(&Counter::onValue, &filler, kWildcard), true), -1);
	Counter other;
	ASSERT_EQ(signal.attach(Proc::withReuse(&Counter::onValue, &other, 16), Signal::back), 3);
	EXPECT_EQ(signal.detach(Proc::withReuse(&Counter::onValue, &filler, kWildcard), false), -1)
	    << "another object's tag does not match";
	EXPECT_EQ(signal.attach(Proc::withReuse(&Counter::onValue, &other, 17), Signal::front), 4);
	EXPECT_EQ(emitOnce(signal, log), (std::vector<int>{0, 1}));
	EXPECT_EQ(other.calls, 2);
}

TEST(SignalTest, InsertionPositions)
{
	struct Step
	{
		// True attaches the logger `id` at `position`; false detaches it and ignores the position.
		bool attach;
		int id;
		Signal::SlotPosition position;
	};
	struct Row
	{
		const char* what;
		std::vector<Step> steps;
		std::vector<int> order;
	};
	const Signal::SlotPosition any = Signal::any, back = Signal::back, front = Signal::front;
	// Each row lists steps and the call order they lead to in a signal of four slots. For the hole
	// row, detaching 1 from 0, 1, 2, 3 leaves 0, free, 2, 3; attaching 4 at back shifts 2 and 3
	// down one slot and gives 0, 2, 3, 4.
	const std::vector<Row> rows = {
	    {"front moves attached slots up", {{true, 0, any}, {true, 1, any}, {true, 2, front}}, {2, 0, 1}},
	    {"back takes the last slot", {{true, 0, any}, {true, 1, any}, {true, 2, back}, {true, 3, front}}, {3, 0, 1, 2}},
	    {"back moves slots above a hole down",
	     {{true, 0, any}, {true, 1, any}, {true, 2, any}, {true, 3, any}, {false, 1, any}, {true, 4, back}},
	     {0, 2, 3, 4}},
	    {"front fills a hole below",
	     {{true, 0, any}, {true, 1, any}, {true, 2, any}, {false, 1, any}, {true, 3, front}},
	     {3, 0, 2}},
	    {"any takes the first free slot",
	     {{true, 0, any}, {true, 1, any}, {true, 2, any}, {false, 0, any}, {true, 3, any}},
	     {3, 1, 2}},
	    {"front into a free slot 0", {{true, 0, any}, {true, 1, any}, {false, 0, any}, {true, 2, front}}, {2, 1}},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.what);
		Signal signal(4);
		std::vector<int> log;
		std::array<Logger, 5> loggers;
		for (int i = 0; i < 5; ++i) {
			loggers[i].log = &log;
			loggers[i].id = i;
		}
		for (const Step& step : row.steps) {
			// The bounds differ because attach returns at least 1 on success, while a detach that
			// removes the last delegate returns 0.
			if (step.attach)
				ASSERT_GT(signal.attach(loggers[step.id].proc(), step.position), 0);
			else
				ASSERT_GE(signal.detach(loggers[step.id].proc(), false), 0);
		}
		EXPECT_EQ(emitOnce(signal, log), row.order);
	}
}

TEST(SignalTest, SignalWithoutArgument)
{
	TSignal0 signal(2);
	Counter a, b, c;
	const TFunction0<void> tickA(&Counter::onTick, &a);
	const TFunction0<void> tickB(&Counter::onTick, &b);
	EXPECT_EQ(signal.emitThreadForTesting(), -1);
	signal();
	EXPECT_EQ(signal.emitThreadForTesting(), CThread::getCurrentThreadID());
	EXPECT_EQ(signal.attach(tickA, TSignal0::any), 1);
	EXPECT_EQ(signal.attach(tickB, TSignal0::front), 2);
	// Both slots are taken from here on. A new delegate gets -3, but a duplicate, an empty
	// delegate and a wildcard still get their own codes, so those checks take precedence over the
	// full signal.
	EXPECT_EQ(signal.attach(TFunction0<void>(&Counter::onTick, &c), TSignal0::any), -3);
	EXPECT_EQ(signal.attach(TFunction0<void>(&Counter::onTick, &a), TSignal0::any), -2);
	EXPECT_EQ(signal.attach(TFunction0<void>(), TSignal0::any), -4);
	EXPECT_EQ(signal.attach(TFunction0<void>::withReuse(&Counter::onTick, &c, kWildcard), TSignal0::any), -5);
	signal();
	signal();
	EXPECT_EQ(signal.detach(TFunction0<void>(&Counter::onTick, &a), true), 1);
	EXPECT_EQ(signal.detach(TFunction0<void>(), true), -4);
	signal();
	// Delegate a was attached for two emissions. Delegate b was attached for three; the emission
	// before any attach reached neither.
	EXPECT_EQ(a.calls, 2);
	EXPECT_EQ(b.calls, 3);
	EXPECT_TRUE(signal.isAttached(tickB));
	EXPECT_FALSE(signal.isAttached(tickA));
}

// Blocks inside its call on `blockOn` until the gate opens; records that the call ended.
struct Blocker
{
	void onValue(int)
	{
		// Only the chosen thread is held. Any other thread is counted and leaves at once, so the
		// test can emit from its own thread without blocking itself.
		if (std::this_thread::get_id() != blockOn) {
			++quickCalls;
			return;
		}
		entered = true;
		// False after a timeout, which lets the test tell a properly released call from one that
		// gave up waiting.
		gateOpened = gate.wait();
		ended = true; // the call's last action
	}
	Proc proc() const { return Proc(&Blocker::onValue, this); }

	std::thread::id blockOn;
	Gate gate;
	std::atomic<bool> entered{false};
	std::atomic<bool> ended{false};
	std::atomic<bool> gateOpened{false};
	std::atomic<int> quickCalls{0};
};

// Emits `value` on a new thread whose call of `blocker` stays inside until
// the blocker's gate opens; returns that thread once the call has begun.
std::thread emitBlockedCall(Signal& signal, Blocker& blocker, int value)
{
	// Shared ownership keeps the flag alive for the thread even if the wait below times out and
	// this function returns first. The signal and the blocker are not owned here: the caller has
	// to keep them alive and join the returned thread.
	auto ready = std::make_shared<std::atomic<bool>>(false);
	std::thread emitter([&signal, ready, value] {
		while (!*ready)
			std::this_thread::yield();
		signal(value);
	});
	// The thread id exists only once the thread has been created, so the thread is held back by
	// `ready` until it is stored. Storing it after `ready` would be a data race, and the call
	// could take itself for another thread's and return at once.
	blocker.blockOn = emitter.get_id();
	*ready = true;
	// A function that returns a value cannot use the ASSERT macros, so callers assert `entered`
	// again themselves.
	EXPECT_TRUE(waitUntil([&] { return blocker.entered.load(); })) << "the blocked call never began";
	return emitter;
}

TEST(SignalTest, WaitingDetachOnAnotherThreadReturnsAfterTheRunningCall)
{
	// The second row: the detaching thread emitted last itself, while the call runs on another thread.
	for (bool detacherEmittedLast : {false, true}) {
		for (int round = 0; round < 5; ++round) {
			SCOPED_TRACE(detacherEmittedLast ? "detacher emitted last" : "detacher never emitted");
			SCOPED_TRACE(round);
			Signal signal(4);
			Blocker blocker;
			ASSERT_EQ(signal.attach(blocker.proc(), Signal::any), 1);
			std::thread emitter = emitBlockedCall(signal, blocker, 1);
			ASSERT_TRUE(blocker.entered);
			if (detacherEmittedLast) {
				// This call runs on the test's thread and returns at once, but makes the detaching
				// thread the most recent emitter. A detach that judged by that record alone would
				// take the blocked call for its own and return early.
				signal(2);
				ASSERT_EQ(blocker.quickCalls, 1);
				ASSERT_EQ(signal.emitThreadForTesting(), CThread::getCurrentThreadID());
			}

			std::atomic<bool> detachCalled{false};
			// The gate has to be opened by another thread, because this one is about to block in
			// detach. The flag keeps the gate closed until just before that detach begins.
			std::thread releaser([&] {
				while (!detachCalled)
					std::this_thread::yield();
				blocker.gate.open();
			});
			detachCalled = true;
			EXPECT_EQ(signal.detach(blocker.proc(), true), 0);
			// Checked before the joins: once the emitter is joined the call has ended in any case,
			// and the check would prove nothing.
			EXPECT_TRUE(blocker.ended) << "detach returned while the call was still running";
			releaser.join();
			emitter.join();
			EXPECT_TRUE(blocker.gateOpened);
			signal(3);
			EXPECT_EQ(blocker.quickCalls, detacherEmittedLast ? 1 : 0) << "called after a waiting detach";
		}
	}
}

// Blocks inside its call until `step` opens; then, as told, detaches itself
// and stays inside until `gate` opens.
struct SteppedBlocker
{
	enum Leave
	{
		byOtherThread, // it stays attached; the test detaches it without waiting
		bySelf,        // it detaches itself without waiting
		bySelfWaiting, // it detaches itself with waiting
	};
	void onValue(int)
	{
		entered = true;
		if (!step.wait())
			return;
		// In the other mode the test's own thread detaches the delegate before it opens `step`.
		if (leave != byOtherThread)
			selfResult = signal->detach(proc(), leave == bySelfWaiting);
		// Set after the detach and before the second gate, so the test can look at the signal
		// while the slot is free and the call is still running.
		freed = true;
		gateOpened = gate.wait();
		ended = true; // the call's last action
	}
	Proc proc() const { return Proc(&SteppedBlocker::onValue, this); }

	Signal* signal = nullptr;
	Leave leave = byOtherThread;
	Gate step;
	Gate gate;
	std::atomic<bool> entered{false};
	std::atomic<bool> freed{false};
	std::atomic<bool> ended{false};
	std::atomic<bool> gateOpened{false};
	// Starts at a value that no expected result uses, so a detach that did not happen cannot pass
	// for a successful one.
	std::atomic<int> selfResult{-100};
};

TEST(SignalTest, WaitingDetachWaitsForTheRunningCallWhoeverFreesTheSlotMeanwhile)
{
	// A caller frees the delegate's object once its waiting detach returns:
	// the slot freed by another detach must not end the wait early.
	for (SteppedBlocker::Leave leave :
	     {SteppedBlocker::byOtherThread, SteppedBlocker::bySelf, SteppedBlocker::bySelfWaiting}) {
		SCOPED_TRACE(static_cast<int>(leave));
		Signal signal(4);
		Counter other;
		// A second delegate stays attached throughout, so each successful detach of the blocker
		// returns 1.
		ASSERT_EQ(signal.attach(other.proc(), Signal::any), 1);
		SteppedBlocker blocker;
		blocker.signal = &signal;
		blocker.leave = leave;
		ASSERT_EQ(signal.attach(blocker.proc(), Signal::any), 2);
		std::thread emitter([&] { signal(1); });
		ASSERT_TRUE(waitUntil([&] { return blocker.entered.load(); }));

		std::atomic<bool> detachReturned{false};
		std::atomic<int> detached{-100};
		std::thread detacher([&] {
			detached = signal.detach(blocker.proc(), true);
			detachReturned = true;
		});
		// Makes sure the waiting detach has marked the slot before anyone else frees it; otherwise
		// the two detaches could run one after the other.
		ASSERT_TRUE(waitUntil([&] { return signal.detachPendingForTesting(blocker.proc()); }));

		if (leave == SteppedBlocker::byOtherThread) {
			EXPECT_EQ(signal.detach(blocker.proc(), false), 1);
		}
		blocker.step.open();
		ASSERT_TRUE(waitUntil([&] { return blocker.freed.load(); }));
		EXPECT_FALSE(signal.isAttached(blocker.proc()));
		// The slot is free now; the waiting detach's next look must still find the call running.
		const uint64_t rounds = signal.detachRoundsForTesting();
		// The round count is read after the slot was freed, so a higher count means that the
		// waiting detach has looked again since. The wait ends on either outcome, and the next
		// check tells them apart.
		ASSERT_TRUE(waitUntil([&] { return detachReturned || signal.detachRoundsForTesting() > rounds; }));
		EXPECT_FALSE(detachReturned) << "the waiting detach returned while the call was still running";

		blocker.gate.open();
		detacher.join();
		emitter.join();
		EXPECT_TRUE(blocker.gateOpened);
		EXPECT_TRUE(blocker.ended);
		EXPECT_EQ(detached, 1) << "the slot is detached, whoever freed it";
		if (leave != SteppedBlocker::byOtherThread) {
			EXPECT_EQ(blocker.selfResult, 1);
		}
		const int callsBefore = other.calls;
		signal(2);
		EXPECT_EQ(other.calls, callsBefore + 1);
	}
}

TEST(SignalTest, WaitingDetachStartsNoNewCallOfItsDelegate)
{
	// Otherwise emissions that keep coming keep the delegate running and the
	// detach waiting.
	Signal signal(4);
	Blocker blocker;
	ASSERT_EQ(signal.attach(blocker.proc(), Signal::any), 1);
	std::thread emitter = emitBlockedCall(signal, blocker, 1);
	ASSERT_TRUE(blocker.entered);

	std::atomic<int> detached{-9};
	std::thread detacher([&] { detached = signal.detach(blocker.proc(), true); });
	// The emission below proves something only once the detach has registered itself; before that,
	// the delegate would rightly be called.
	ASSERT_TRUE(waitUntil([&] { return signal.detachPendingForTesting(blocker.proc()); }));
	// Emitted from the test's thread, which the blocker does not hold, so a call would show up in
	// quickCalls instead of blocking the test.
	signal(2);
	EXPECT_EQ(blocker.quickCalls, 0) << "a new call started while the detach waited";
	EXPECT_TRUE(signal.isAttached(blocker.proc())) << "attached until its running call ends";

	blocker.gate.open();
	detacher.join();
	emitter.join();
	EXPECT_EQ(detached, 0);
	EXPECT_FALSE(signal.detachPendingForTesting(blocker.proc()));
}

TEST(SignalTest, DelegateAttachedInASlotVacatedByAWaitingDetachIsCalled)
{
	// Attaching at the front or the back moves the slot whose detach waits;
	// the slot left behind for the newcomer must not keep that detach's mark.
	for (Signal::SlotPosition position : {Signal::front, Signal::back}) {
		SCOPED_TRACE(position == Signal::front ? "front" : "back");
		Signal signal(2);
		Blocker blocker;
		ASSERT_EQ(signal.attach(blocker.proc(), position), 1);
		std::thread emitter = emitBlockedCall(signal, blocker, 1);
		ASSERT_TRUE(blocker.entered);
		std::atomic<int> detached{-9};
		std::thread detacher([&] { detached = signal.detach(blocker.proc(), true); });
		ASSERT_TRUE(waitUntil([&] { return signal.detachPendingForTesting(blocker.proc()); }));

		Counter newcomer;
		// The result is 2 because the delegate being detached still counts as attached. At front
		// it is pushed from slot 0 to slot 1, at back from slot 1 to slot 0, and the newcomer
		// takes the slot it leaves.
		ASSERT_EQ(signal.attach(newcomer.proc(), position), 2);
		blocker.gate.open();
		detacher.join();
		emitter.join();
		EXPECT_EQ(detached, 1);
		// The blocked emission may still have reached the newcomer after the gate opened,
		// depending on the position, so the check compares with the count before the new emission.
		const int callsBefore = newcomer.calls;
		signal(2);
		EXPECT_EQ(newcomer.calls, callsBefore + 1) << "the newcomer is skipped as if it were being detached";
		EXPECT_FALSE(signal.detachPendingForTesting(newcomer.proc()));
	}
}

// A delegate that detaches itself with waiting inside its own call, while
// another thread has emitted since (and so is the most recent emitter).
struct LateSelfDetacher
{
	void onValue(int value)
	{
		// Value 1 marks the emission that detaches itself; any other value only reports that the
		// second thread has emitted.
		if (value != 1) {
			++otherCalls;
			return;
		}
		firstEntered = true;
		otherEmitted = waitUntil([this] { return otherCalls.load() > 0; });
		// The signal's record of the last emitter now names the other thread. The detach must
		// still recognise that this thread is inside the call, or it would wait for itself
		// forever.
		result = signal->detach(Proc(&LateSelfDetacher::onValue, this), true);
	}
	Signal* signal = nullptr;
	std::atomic<bool> firstEntered{false};
	std::atomic<bool> otherEmitted{false};
	std::atomic<int> otherCalls{0};
	std::atomic<int> result{-100};
};

TEST(SignalTest, SelfDetachWaitingDoesNotWaitForItsOwnCallWhileAnotherThreadEmits)
{
	Signal signal(4);
	LateSelfDetacher receiver;
	receiver.signal = &signal;
	ASSERT_EQ(signal.attach(Proc(&LateSelfDetacher::onValue, &receiver), Signal::any), 1);
	std::atomic<bool> firstDone{false};
	std::thread first([&] {
		signal(1);
		firstDone = true;
	});
	ASSERT_TRUE(waitUntil([&] { return receiver.firstEntered.load(); }));
	// Started only after the first call has begun, so this emission is the later one and the first
	// call stays inside until it has been counted.
	std::thread second([&] { signal(2); });
	second.join();
	ASSERT_TRUE(waitUntil([&] { return firstDone.load(); })) << "the self-detach waited for its own call";
	first.join();
	EXPECT_TRUE(receiver.otherEmitted);
	EXPECT_EQ(receiver.result, 0);
	EXPECT_FALSE(signal.isAttached(Proc(&LateSelfDetacher::onValue, &receiver)));
}

// Several threads emit at once; one delegate's calls overlap on all of them.
struct OverlapBlocker
{
	void onValue(int value)
	{
		if (value != 0)
			return;
		// Not lowered on leaving, so it counts all blocking calls ever made; the test checks it
		// again at the end.
		++inside;
		if (!gate.wait())
			opened = false;
		++ended;
	}
	Gate gate;
	std::atomic<int> inside{0};
	std::atomic<int> ended{0};
	std::atomic<bool> opened{true};
};

TEST(SignalTest, OverlappingEmissionsFromSeveralThreads)
{
	constexpr int kThreads = 4;
	constexpr int kEmissions = 2000;
	constexpr int kCounters = 7;
	Signal signal(8);
	OverlapBlocker blocker;
	const Proc blockerProc(&OverlapBlocker::onValue, &blocker);
	std::array<Counter, kCounters> counters;
	ASSERT_EQ(signal.attach(blockerProc, Signal::any), 1);
	for (Counter& counter : counters)
		ASSERT_GT(signal.attach(counter.proc(), Signal::any), 0);

	std::atomic<bool> go{false};
	std::vector<std::thread> emitters;
	for (int t = 0; t < kThreads; ++t) {
		emitters.emplace_back([&] {
			// The blocker sits in the first slot, so each thread stops there before it reaches a
			// counter. The numbered emissions wait for `go`, which is set after the detach has
			// been checked.
			signal(0);
			while (!go)
				std::this_thread::yield();
			for (int i = 1; i <= kEmissions; ++i)
				signal(i);
		});
	}
	// All threads are inside one delegate at once: no lock is held across a call.
	ASSERT_TRUE(waitUntil([&] { return blocker.inside.load() == kThreads; }));

	std::atomic<bool> detachCalled{false};
	std::thread releaser([&] {
		while (!detachCalled)
			std::this_thread::yield();
		blocker.gate.open();
	});
	detachCalled = true;
	// The blocker and seven counters fill the eight slots, so seven remain. The result may only
	// come back once all four overlapping calls have ended, not just one of them.
	EXPECT_EQ(signal.detach(blockerProc, true), kCounters);
	EXPECT_EQ(blocker.ended, kThreads) << "detach returned while calls were running";
	go = true;
	for (std::thread& emitter : emitters)
		emitter.join();
	releaser.join();
	EXPECT_TRUE(blocker.opened);
	EXPECT_EQ(blocker.inside, kThreads);
	// Every thread emits once with 0 and then 2000 times, so each counter has to reach 4 * 2001 =
	// 8004 calls without losing one.
	for (const Counter& counter : counters)
		EXPECT_EQ(counter.calls, kThreads * (kEmissions + 1));
}

// One receiver of the stress test: attached and detached again and again
// while one thread emits numbered values.
struct StressReceiver
{
	enum Mode
	{
		detachedByItsThread,
		detachesItself,
		detachesItselfWaiting,
	};

	void onValue(int number)
	{
		// A separate load and store are enough because only the emitting thread calls this. The
		// receiver's thread resets the count only while the delegate is detached.
		const int calls = count.load(std::memory_order_relaxed) + 1;
		if (calls == 1)
			first = number;
		else if (number != last + 1)
			gap = true; // one emitter numbers its emissions: an attached receiver sees a run without gaps
		last = number;
		count.store(calls, std::memory_order_relaxed);
		if (mode != detachedByItsThread && calls == stopAfter) {
			selfDetachResult = signal->detach(proc(), mode == detachesItselfWaiting);
			// Pairs with the acquire load in the test: a thread that sees true also sees the plain
			// fields written before it, such as `first`, `last` and `selfDetachResult`.
			selfDetached.store(true, std::memory_order_release); // the call's last write
		}
	}
	Proc proc() const { return Proc(&StressReceiver::onValue, this); }

	Signal* signal = nullptr;
	Mode mode = detachedByItsThread;
	int stopAfter = 0;
	std::atomic<int> count{0};
	// Plain fields written by the emitting thread. The receiver's thread reads them only after a
	// waiting detach has returned or `selfDetached` has been seen.
	int first = 0;
	int last = 0;
	bool gap = false;
	int selfDetachResult = 0;
	std::atomic<bool> selfDetached{false};
};

TEST(SignalTest, StressEveryReceiverGetsExactlyTheEmissionsMadeWhileAttached)
{
	constexpr int kReceivers = 16;
	constexpr int kRounds = 150;
	// As many slots as receivers, and each receiver is attached at most once at a time, so no
	// attach may fail for lack of room.
	Signal signal(kReceivers);
	std::array<StressReceiver, kReceivers> receivers;
	std::atomic<int> started{0};
	std::atomic<int> finished{0};
	std::atomic<bool> stop{false};

	std::thread emitter([&] {
		for (int number = 1; !stop; ++number) {
			// `started` is raised before an emission and `finished` after it, so together they
			// bracket the emission in progress. The limits checked below rest on this order.
			started = number;
			signal(number);
			finished = number;
		}
	});

	std::atomic<int> failures{0};
	auto runReceiver = [&](int index) {
		StressReceiver& receiver = receivers[index];
		receiver.signal = &signal;
		const Signal::SlotPosition position = static_cast<Signal::SlotPosition>(index % 3);
		auto fail = [&](const char* what, int round) {
			ADD_FAILURE() << "receiver " << index << " round " << round << ": " << what;
			++failures;
		};
		for (int round = 0; round < kRounds && failures == 0; ++round) {
			// The mode rotates with the round, so each receiver goes through all three ways of
			// detaching, while its insertion position stays fixed. stopAfter runs from 3 to 7.
			receiver.mode = static_cast<StressReceiver::Mode>((index + round) % 3);
			receiver.stopAfter = 3 + round % 5;
			receiver.count = 0;
			receiver.gap = false;
			receiver.selfDetached = false;

			// Read before attach, and `started` after it, to bracket the moment of attaching. With
			// 10 finished before and 12 started after, the first value received may be 11, 12 or
			// 13: emission 12 may already have passed the slot, but 13 began after the attach and
			// must arrive.
			const int finishedBeforeAttach = finished;
			if (signal.attach(receiver.proc(), position) <= 0)
				return fail("attach failed", round);
			const int startedAfterAttach = started;

			int finishedBeforeDetach = 0;
			int startedAfterDetach = 0;
			if (receiver.mode == StressReceiver::detachedByItsThread) {
				// The three emissions after startedAfterAttach all begin while the receiver is
				// attached, so it must have been called by the time they have finished.
				if (!waitUntil([&] { return finished >= startedAfterAttach + 3; }))
					return fail("emissions stalled", round);
				// Read before the detach, with `started` read after it. With 20 finished and 22
				// started, the last value received has to be 20, 21 or 22.
				finishedBeforeDetach = finished;
				if (signal.detach(receiver.proc(), true) < 0)
					return fail("detach failed", round);
				startedAfterDetach = started;
			} else {
				if (!waitUntil([&] { return receiver.selfDetached.load(std::memory_order_acquire); }))
					return fail("never detached itself", round);
				if (receiver.selfDetachResult < 0)
					return fail("self-detach failed", round);
				if (receiver.count != receiver.stopAfter)
					return fail("calls after the self-detach", round);
				// The self-detaching call is itself the end of the run, so both limits are its
				// number. For these modes the exact call count above is the real check.
				finishedBeforeDetach = receiver.last;
				startedAfterDetach = receiver.last;
			}

			const int count = receiver.count.load();
			if (count < 1)
				return fail("never called", round);
			if (receiver.gap)
				return fail("missed or repeated an emission while attached", round);
			const int first = receiver.first;
			const int last = receiver.last;
			if (first <= finishedBeforeAttach)
				return fail("got an emission that ended before attach", round);
			if (first > startedAfterAttach + 1)
				return fail("missed an emission that started after attach", round);
			if (last < finishedBeforeDetach || last > startedAfterDetach)
				return fail("the last call lies outside the attached time", round);

			// Not called again once detached.
			const int settled = startedAfterDetach + 2;
			if (!waitUntil([&] { return finished >= settled; }))
				return fail("emissions stalled", round);
			if (receiver.count != count)
				return fail("called after detach", round);
			if (signal.isAttached(receiver.proc()))
				return fail("still attached", round);
		}
	};

	std::vector<std::thread> threads;
	for (int i = 0; i < kReceivers; ++i)
		threads.emplace_back(runReceiver, i);
	for (std::thread& thread : threads)
		thread.join();
	// Set only after the receivers are joined, because their waits depend on emissions that keep
	// coming.
	stop = true;
	emitter.join();
	EXPECT_EQ(failures, 0);
}

TEST(SignalTest, ConcurrentAttachesOfOneDelegateAttachItOnce)
{
	constexpr int kRounds = 2000;
	Signal signal(4);
	Counter counter;
	int duplicates = 0;
	for (int round = 0; round < kRounds; ++round) {
		std::atomic<int> ready{0};
		std::array<int, 2> results{};
		auto attachOnce = [&](int index) {
			// Both threads spin until the other has arrived, so that the two attaches run as close
			// together as possible.
			++ready;
			while (ready < 2)
				std::this_thread::yield();
			results[index] = signal.attach(counter.proc(), Signal::any);
		};
		std::thread other(attachOnce, 1);
		attachOnce(0);
		other.join();
		if (!((results[0] == 1 && results[1] == -2) || (results[0] == -2 && results[1] == 1)))
			++duplicates;
		signal.detach(counter.proc(), false);
		// One detach removes one copy. If the delegate is still attached afterwards, both attaches
		// got in, and the second detach below clears that copy so the next round starts empty.
		if (signal.isAttached(counter.proc()))
			++duplicates;
		signal.detach(counter.proc(), false);
	}
	EXPECT_EQ(duplicates, 0);
}

struct Thrower
{
	void onValue(int value)
	{
		if (value == 1)
			throw 42;
		++calls;
	}
	int calls = 0;
};

TEST(SignalTest, ThrowingDelegateLeavesTheSignalUsable)
{
	Signal signal(4);
	Thrower thrower;
	Counter counter;
	const Proc throwerProc(&Thrower::onValue, &thrower);
	ASSERT_EQ(signal.attach(throwerProc, Signal::any), 1);
	ASSERT_EQ(signal.attach(counter.proc(), Signal::any), 2);
	// The exception leaves the emission, so the counter in the next slot is not called this time;
	// its one call comes from the following emission.
	EXPECT_THROW(signal(1), int);
	signal(2);
	EXPECT_EQ(thrower.calls, 1);
	EXPECT_EQ(counter.calls, 1);
	std::atomic<bool> detached{false};
	// Uses another thread because a waiting detach ignores calls running on its own thread, and
	// would not notice a count that the exception left raised here.
	std::thread detacher([&] {
		signal.detach(throwerProc, true);
		detached = true;
	});
	ASSERT_TRUE(waitUntil([&] { return detached.load(); })) << "the thrown call's running count was left behind";
	detacher.join();
}

// Inside its call it detaches itself with waiting and attaches itself again.
struct Reattacher
{
	void onValue(int)
	{
		++calls;
		detachResult = signal->detach(Proc(&Reattacher::onValue, this), true);
		// Takes a slot that the running emission has already passed, so the delegate is called
		// once per emission and does not call itself in a loop.
		attachResult = signal->attach(Proc(&Reattacher::onValue, this), Signal::front);
	}
	Signal* signal = nullptr;
	int calls = 0;
	int detachResult = 0;
	int attachResult = 0;
};

TEST(SignalTest, AttachDetachAndEmissionAllocateNothing)
{
	Signal signal(8);
	Counter a, b, c, tagged;
	Reattacher reattacher;
	reattacher.signal = &signal;
	// A thread's first clock read or thread-id query may set itself up once.
	signal.attach(a.proc(), Signal::any);
	signal(0);
	signal.detach(a.proc(), true);
	a.calls = 0;

	std::array<int, 16> results{};
	// From here until the counter is read again, results go into a fixed array and no test macro
	// runs, since the macros could allocate themselves.
	const long before = t_newCalls;
	results[0] = signal.attach(a.proc(), Signal::any);
	results[1] = signal.attach(b.proc(), Signal::front);
	results[2] = signal.attach(c.proc(), Signal::back);
	results[3] = signal.attach(Proc(&Reattacher::onValue, &reattacher), Signal::any);
	results[4] = signal.attach(Proc::withReuse(&Counter::onValue, &tagged, 16), Signal::any);
	results[5] = signal.attach(Proc::withReuse(&Counter::onValue, &tagged, 17), Signal::any);
	results[6] = signal.isAttached(Proc(&Counter::onValue, &a)) ? 1 : 0;
	signal(1);
	signal(2);
	results[7] = signal.detach(b.proc(), true);
	results[8] = signal.detach(c.proc(), false);
	results[9] = signal.detach(Proc::withReuse(&Counter::onValue, &tagged, kWildcard), true);
	signal(3);
	results[10] = signal.detach(a.proc(), false);
	const long allocations = t_newCalls - before;

	EXPECT_EQ(allocations, 0);
	// Six attaches count up to 6 and isAttached gives 1. The detaches leave 5, then 4, then 2
	// after the wildcard removes both tags, and then 1, the reattacher. The unused entries stay
	// zero.
	EXPECT_EQ(results, (std::array<int, 16>{1, 2, 3, 4, 5, 6, 1, 5, 4, 2, 1}));
	EXPECT_EQ(a.calls, 3);
	EXPECT_EQ(b.calls, 2);
	EXPECT_EQ(c.calls, 2);
	// Two tags of the same object, each called by the first two emissions.
	EXPECT_EQ(tagged.calls, 4);
	EXPECT_EQ(reattacher.calls, 3);
	// Results of the third emission, when only a and the reattacher are attached: one is left
	// after it detaches, two after it attaches again.
	EXPECT_EQ(reattacher.detachResult, 1);
	EXPECT_EQ(reattacher.attachResult, 2);
}

} // namespace
