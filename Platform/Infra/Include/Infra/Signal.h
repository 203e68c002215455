#ifndef MIROX_INFRA_SIGNAL_H
#define MIROX_INFRA_SIGNAL_H

#include <chrono>
#include <cstdint>
#include <thread>

#include "Infra/Function.h"
#include "Infra/Mutex.h"
#include "Infra/PlainMutex.h"
#include "Infra/Thread.h"
#include "Infra/ThreadAnnotations.h"
#include "Infra/Time.h"

namespace Mirox {
namespace Infra {
namespace Detail {

/// The slots, attach, detach and emission shared by TSignal0 and TSignal1;
/// `Function` is the delegate type. See TSignal1 for the contract.
template <class Function>
class TSignalBase
{
public:
	/// Where attach puts a delegate: the first free slot, the last slot or
	/// the first slot. The last two move the other attached slots aside.
	enum SlotPosition
	{
		any = 0,
		back = 1,
		front = 2,
	};

	/// One slot: a delegate, attached or free, with the duration of its
	/// last call.
	struct SignalSlot
	{
		Function function;
		int state = 0;          ///< 0 free, 1 attached
		uint64_t costTicks = 0; ///< duration of the last call, CTime ticks; 0 before the first
		/// A waiting detach is waiting for this delegate's calls to end: no
		/// new call starts, so a steady stream of emissions cannot hold it up.
		bool detaching = false;
	};

	/// `capacity` free slots, allocated here once; a negative capacity gives
	/// a signal without slots.
	explicit TSignalBase(int capacity)
	    : m_capacity(capacity > 0 ? capacity : 0), m_count(0), m_slots(new SignalSlot[m_capacity]), m_emitThread(-1),
	      m_emissions(nullptr)
	{
	}

	/// Frees the slots. It neither detaches nor waits: no emission may be in
	/// progress and no other thread may use the signal any more.
	~TSignalBase() { delete[] m_slots; }

	TSignalBase(const TSignalBase&) = delete;
	TSignalBase& operator=(const TSignalBase&) = delete;

	/// Attaches `function` at `position`. Returns the new number of attached
	/// slots (1 or more); -2 if an equal delegate is attached already; -3 if
	/// no slot is free or `position` is unknown; -4 for an empty delegate; -5
	/// for the wildcard. A failure leaves the signal unchanged.
	int attach(const Function& function, SlotPosition position = any) MIROX_EXCLUDES(m_mutex)
	{
		if (function.empty())
			return -4;
		if (function.kind() == functionWildcard)
			return -5;
		CPlainGuard guard(m_mutex);
		// The test for a duplicate and the insertion hold the mutex together,
		// so two threads attaching one delegate cannot both insert it.
		if (findLocked(function, 0) >= 0)
			return -2;
		int index = -1;
		switch (position) {
		case any:
			index = firstFreeLocked();
			break;
		case back:
			index = lastFreeLocked();
			if (index >= 0)
				index = moveDownLocked(index);
			break;
		case front:
			index = firstFreeLocked();
			if (index >= 0)
				index = moveUpLocked(index);
			break;
		}
		if (index < 0)
			return -3;
		SignalSlot& slot = m_slots[index];
		slot.function = function;
		slot.state = slotAttached;
		slot.costTicks = 0;
		// A slot moved aside by front or back leaves its copy here.
		slot.detaching = false;
		if (index >= m_end)
			m_end = index + 1;
		return ++m_count;
	}

	/// Detaches `function`; the wildcard detaches every slot whose tagged
	/// delegate matches it. Returns the new number of attached slots (0 or
	/// more); -1 if nothing matched; -4 for an empty delegate.
	///
	/// After detach(f, true) returns, f is not running on another thread and
	/// is not called again, whoever detached f's slot while it waited (f
	/// itself, or another detach: the slot then counts as matched). Called
	/// from inside f's own call, it does not wait for that call (nor for any
	/// other call of f on the calling thread). After detach(f, false)
	/// returns, f is not called again, but a call that started earlier on
	/// another thread may still be running. The wait polls every 10 ms; a
	/// delegate waiting for itself on another thread that waits for it
	/// deadlocks, as with any join.
	int detach(const Function& function, bool wait) MIROX_EXCLUDES(m_mutex)
	{
		if (function.empty())
			return -4;
		const bool wildcard = function.kind() == functionWildcard;
		const intptr_t self = CThread::getCurrentThreadID();
		bool matched = false;
		m_mutex.lock();
		// The calls waited for are the emissions' calls of an equal delegate,
		// wherever its slot is by now and whether it is attached at all.
		while (wait && callsElsewhereLocked(function, self)) {
			for (int index = findLocked(function, 0); index >= 0; index = findLocked(function, index + 1)) {
				m_slots[index].detaching = true;
				matched = true;
			}
			++m_detachRounds;
			m_mutex.unlock();
			// A real sleep: under a test's manual clock CThread::sleep ends only when the test advances
			// time, and a waiting detach must not depend on that.
			std::this_thread::sleep_for(std::chrono::milliseconds(kDetachPollMs));
			m_mutex.lock();
		}
		for (int index = findLocked(function, 0); index >= 0; index = findLocked(function, index + 1)) {
			SignalSlot& slot = m_slots[index];
			slot.state = slotFree;
			slot.detaching = false;
			--m_count;
			matched = true;
			if (!wildcard)
				break;
		}
		while (m_end > 0 && m_slots[m_end - 1].state != slotAttached)
			--m_end;
		const int result = matched ? m_count : -1;
		m_mutex.unlock();
		return result;
	}

	/// True if an attached slot holds a delegate equal to `function`.
	bool isAttached(const Function& function) MIROX_EXCLUDES(m_mutex)
	{
		CPlainGuard guard(m_mutex);
		return !function.empty() && findLocked(function, 0) >= 0;
	}

	int capacity() const { return m_capacity; }

	/// The number of attached slots.
	int attachedCount() MIROX_EXCLUDES(m_mutex)
	{
		CPlainGuard guard(m_mutex);
		return m_count;
	}

	/// How long the last finished call of the attached `function` took, in
	/// microseconds; -1 if it is not attached or has not been called since
	/// it was attached.
	int64_t lastCallMicroSeconds(const Function& function) MIROX_EXCLUDES(m_mutex)
	{
		uint64_t ticks = 0;
		{
			CPlainGuard guard(m_mutex);
			const int index = function.empty() ? -1 : findLocked(function, 0);
			if (index < 0 || m_slots[index].costTicks == 0)
				return -1;
			ticks = m_slots[index].costTicks;
		}
		return static_cast<int64_t>(CTime::ticksToMicroSeconds(ticks));
	}

	/// True while a waiting detach of `function` waits for its calls to end.
	bool detachPendingForTesting(const Function& function) MIROX_EXCLUDES(m_mutex)
	{
		CPlainGuard guard(m_mutex);
		const int index = function.empty() ? -1 : findLocked(function, 0);
		return index >= 0 && m_slots[index].detaching;
	}

	/// How often a waiting detach has found calls it waits for still running
	/// (one count per look); a test lines threads up with it.
	uint64_t detachRoundsForTesting() MIROX_EXCLUDES(m_mutex)
	{
		CPlainGuard guard(m_mutex);
		return m_detachRounds;
	}

	/// The thread that started the most recent emission; -1 before the first.
	intptr_t emitThreadForTesting() MIROX_EXCLUDES(m_mutex)
	{
		CPlainGuard guard(m_mutex);
		return m_emitThread;
	}

protected:
	/// Calls `invoke(delegate)` for every attached slot in slot order, on
	/// the calling thread, without the mutex held during the call. A slot
	/// detached before the scan reaches it is not called; a delegate attached
	/// during the emission in a slot the scan has yet to reach is.
	///
	/// Per call: one hand-over of the mutex and one tick read, at the end of
	/// the call, which is also where the next call's time starts.
	template <class Invoke>
	void emit(const Invoke& invoke) MIROX_EXCLUDES(m_mutex)
	{
		uint64_t mark = CTime::getCurrentTicks();
		m_mutex.lock();
		Emission self = {CThread::getCurrentThreadID(), 0, -1, nullptr, m_emissions};
		m_emitThread = self.thread;
		m_emissions = &self;
		for (; self.cursor < m_end; ++self.cursor) {
			SignalSlot& slot = m_slots[self.cursor];
			if (slot.state != slotAttached || slot.detaching)
				continue;
			// The call runs on a copy: a detach or attach that rewrites the slot meanwhile leaves it intact.
			const Function local = slot.function;
			self.slot = self.cursor;
			self.calling = &local;
			m_mutex.unlock();
			try {
				invoke(local);
			} catch (...) {
				// Keep the signal consistent for whoever catches it: `self` must not stay linked.
				m_mutex.lock();
				endCallLocked(self, 1);
				unlinkLocked(self);
				m_mutex.unlock();
				throw;
			}
			const uint64_t now = CTime::getCurrentTicks();
			m_mutex.lock();
			endCallLocked(self, now > mark ? now - mark : 1);
			mark = now;
		}
		unlinkLocked(self);
		m_mutex.unlock();
	}

private:
	enum
	{
		slotFree = 0,
		slotAttached = 1,
	};
	static constexpr int kDetachPollMs = 10;

	/// An emission in progress, linked into m_emissions from its own stack.
	/// Moving slots (front and back) updates `cursor` and `slot`, so that a
	/// call's duration lands on the slot its delegate moved to, and the scan
	/// visits every slot once.
	struct Emission
	{
		intptr_t thread;         ///< the emitting thread
		int cursor;              ///< the slot the scan is at
		int slot;                ///< the slot of the call in progress; -1 for none or when it was overwritten
		const Function* calling; ///< the delegate of the call in progress (the emission's copy); null between calls
		Emission* next;
	};

	int findLocked(const Function& function, int from) const MIROX_REQUIRES(m_mutex)
	{
		for (int index = from; index < m_capacity; ++index) {
			if (m_slots[index].state == slotAttached && m_slots[index].function == function)
				return index;
		}
		return -1;
	}

	int firstFreeLocked() const MIROX_REQUIRES(m_mutex)
	{
		for (int index = 0; index < m_capacity; ++index) {
			if (m_slots[index].state == slotFree)
				return index;
		}
		return -1;
	}

	int lastFreeLocked() const MIROX_REQUIRES(m_mutex)
	{
		for (int index = m_capacity - 1; index >= 0; --index) {
			if (m_slots[index].state == slotFree)
				return index;
		}
		return -1;
	}

	/// Moves the slots above the free slot `freeIndex` one place down, with
	/// their calls in progress, and returns the last slot, now free.
	int moveDownLocked(int freeIndex) MIROX_REQUIRES(m_mutex)
	{
		const int last = m_capacity - 1;
		if (freeIndex == last)
			return last;
		for (int index = freeIndex; index < last; ++index)
			m_slots[index] = m_slots[index + 1];
		for (Emission* e = m_emissions; e; e = e->next) {
			// A call of the overwritten free slot (detached without waiting) has no slot any more.
			if (e->slot == freeIndex)
				e->slot = -1;
			else if (e->slot > freeIndex)
				--e->slot;
			if (e->cursor >= freeIndex)
				--e->cursor;
		}
		return last;
	}

	/// Moves the slots below the free slot `freeIndex` one place up, with
	/// their calls in progress, and returns the first slot, now free.
	int moveUpLocked(int freeIndex) MIROX_REQUIRES(m_mutex)
	{
		if (freeIndex == 0)
			return 0;
		for (int index = freeIndex; index > 0; --index)
			m_slots[index] = m_slots[index - 1];
		// The slot below the free one now holds the slot moved up.
		if (m_end < freeIndex + 1)
			m_end = freeIndex + 1;
		for (Emission* e = m_emissions; e; e = e->next) {
			if (e->slot == freeIndex)
				e->slot = -1;
			else if (e->slot >= 0 && e->slot < freeIndex)
				++e->slot;
			if (e->cursor < freeIndex)
				++e->cursor;
		}
		return 0;
	}

	/// True if a call of a delegate equal to `function` runs on a thread other than `thread`.
	bool callsElsewhereLocked(const Function& function, intptr_t thread) const MIROX_REQUIRES(m_mutex)
	{
		for (const Emission* e = m_emissions; e; e = e->next) {
			if (e->thread != thread && e->calling && *e->calling == function)
				return true;
		}
		return false;
	}

	void endCallLocked(Emission& self, uint64_t costTicks) MIROX_REQUIRES(m_mutex)
	{
		// A slot detached meanwhile and attached afresh times its new delegate from its next call on.
		if (self.slot >= 0 && m_slots[self.slot].function == *self.calling)
			m_slots[self.slot].costTicks = costTicks;
		self.slot = -1;
		self.calling = nullptr;
	}

	void unlinkLocked(Emission& self) MIROX_REQUIRES(m_mutex)
	{
		Emission** link = &m_emissions;
		while (*link != &self)
			link = &(*link)->next;
		*link = self.next;
	}

	const int m_capacity;
	int m_count MIROX_GUARDED_BY(m_mutex); ///< attached slots
	/// One past the last attached slot: the emission's scan ends there.
	int m_end MIROX_GUARDED_BY(m_mutex) = 0;
	SignalSlot* const m_slots MIROX_PT_GUARDED_BY(m_mutex); ///< owned, m_capacity of them
	/// Never held across a call, nor taken twice by one thread: a plain mutex.
	CPlainMutex m_mutex;
	/// The thread of the most recent emission, -1 before the first. With
	/// overlapping emissions it names only one of them, so the waiting detach
	/// asks m_emissions which calls run on the calling thread instead.
	intptr_t m_emitThread MIROX_GUARDED_BY(m_mutex);
	Emission* m_emissions MIROX_GUARDED_BY(m_mutex); ///< emissions in progress, newest first
	uint64_t m_detachRounds MIROX_GUARDED_BY(m_mutex) = 0;
};

} // namespace Detail

/// A signal with one argument: a fixed number of slots, each holding one
/// attached delegate; emitting calls every attached delegate in slot order
/// with the argument. No two slots hold equal delegates.
///
/// The slots are allocated once by the constructor; attach, detach and
/// emission allocate nothing.
///
/// Threads: any thread may attach, detach, test and emit, also from inside a
/// delegate's call on this signal. Delegates run on the emitting thread, one
/// after the other, and no lock of the signal is held while one runs.
/// Emissions on several threads may overlap. detach() states what it
/// guarantees about calls in progress; the destructor waits for nothing.
template <class A>
class TSignal1 : public Detail::TSignalBase<TFunction1<void, A>>
{
public:
	typedef TFunction1<void, A> Proc;

	explicit TSignal1(int capacity) : Detail::TSignalBase<Proc>(capacity) {}

	/// Emits `argument` to every attached delegate.
	void operator()(A argument)
	{
		this->emit([&argument](const Proc& function) { function(argument); });
	}
};

/// A signal without argument; see TSignal1.
class TSignal0 : public Detail::TSignalBase<TFunction0<void>>
{
public:
	typedef TFunction0<void> Proc;

	explicit TSignal0(int capacity) : Detail::TSignalBase<Proc>(capacity) {}

	/// Emits to every attached delegate.
	void operator()()
	{
		emit([](const Proc& function) { function(); });
	}
};

} // namespace Infra
} // namespace Mirox

#endif
