#include "DeliveryThread.h"

namespace Mirox {
namespace Sources {

namespace {

/// A call of a procedure in progress on this thread, linked from the stack
/// of deliver(): a delivery thread destroyed inside the call marks its own
/// calls gone, so that deliver() returns without touching it.
struct Call
{
	const CDeliveryThread* owner;
	bool gone;
	Call* outer;
};
thread_local Call* t_calls = nullptr;

/// The delivery thread whose loop runs on this thread, if any.
thread_local const CDeliveryThread* t_thread = nullptr;

} // namespace

CDeliveryThread::CControl::CControl(CDeliveryThread& thread)
	: m_mutex(thread.onThread() ? nullptr : &thread.m_controlMutex)
{
	if (m_mutex)
		m_mutex->enter();
}

CDeliveryThread::CControl::~CControl()
{
	if (m_mutex)
		m_mutex->leave();
}

CDeliveryThread::CDeliveryThread(const char* name, Infra::TFunction0<void> loop, Infra::TFunction0<void> wake)
	: Infra::CThread(name), m_loop(loop), m_wake(wake)
{
}

CDeliveryThread::~CDeliveryThread()
{
	if (onThread()) {
		// Destroyed inside a procedure: the calls in progress return `gone`,
		// the loop returns, and ~CThread lets the thread end on its own.
		for (Call* call = t_calls; call; call = call->outer) {
			if (call->owner == this)
				call->gone = true;
		}
		Infra::CPlainGuard guard(m_mutex);
		m_active = false;
		return;
	}
	stop();
}

bool CDeliveryThread::onThread() const
{
	return t_thread == this;
}

bool CDeliveryThread::running() const
{
	return m_active.load() && looping();
}

bool CDeliveryThread::start()
{
	if (onThread()) {
		// A stop and a start from inside a procedure: this thread goes on.
		{
			Infra::CPlainGuard guard(m_mutex);
			m_active = true;
		}
		createThread();
		return true;
	}
	Infra::CGuard control(m_controlMutex);
	{
		Infra::CPlainGuard guard(m_mutex);
		if (m_active && !isThreadOver())
			return true;
		m_active = true;
	}
	// Joins a thread that still ends (stopped from inside its call) first.
	return createThread() || !isThreadOver();
}

bool CDeliveryThread::stop()
{
	bool wasRunning = false;
	if (onThread()) {
		{
			Infra::CPlainGuard guard(m_mutex);
			wasRunning = runningLocked();
			m_active = false;
		}
		destroyThread(); // on the thread: only asks it to end
		return wasRunning;
	}
	Infra::CGuard control(m_controlMutex);
	{
		Infra::CPlainGuard guard(m_mutex);
		wasRunning = runningLocked();
		m_active = false;
	}
	m_wake();
	{
		Infra::CPlainLock lock(m_mutex);
		m_callEnded.wait(lock.native(), [this]() MIROX_REQUIRES(m_mutex) { return !m_calling || m_active; });
		// The call in progress started the run again: it goes on with this thread.
		if (m_active)
			return wasRunning;
	}
	destroyThread();
	return wasRunning;
}

bool CDeliveryThread::claim(const FrameProc& proc)
{
	Infra::CPlainGuard guard(m_mutex);
	if (!runningLocked())
		return false;
	m_calling = true;
	m_callingProc = proc;
	return true;
}

CDeliveryThread::Delivery CDeliveryThread::callClaimed(Infra::CPlainLock& lock, Infra::CPlainMutex& mutex,
                                                       const FrameProc& proc, const Stream::CMediaFrame& frame)
{
	Infra::CPlainUnlock unlocked(lock, mutex);
	Call call = {this, false, t_calls};
	t_calls = &call;
	proc(frame);
	t_calls = call.outer;
	if (call.gone) {
		unlocked.abandon();
		return gone;
	}
	{
		Infra::CPlainGuard guard(m_mutex);
		m_calling = false;
		m_callingProc = FrameProc();
	}
	m_callEnded.notify_all();
	return delivered;
}

void CDeliveryThread::waitForCallsOf(const FrameProc& proc)
{
	if (onThread())
		return;
	Infra::CPlainLock lock(m_mutex);
	m_callEnded.wait(lock.native(),
	                 [this, &proc]() MIROX_REQUIRES(m_mutex) { return !m_calling || m_callingProc != proc; });
}

void CDeliveryThread::threadProc()
{
	t_thread = this;
	// A copy: the object may be destroyed inside a procedure the loop calls.
	const Infra::TFunction0<void> loop = m_loop;
	loop();
	t_thread = nullptr;
}

} // namespace Sources
} // namespace Mirox
