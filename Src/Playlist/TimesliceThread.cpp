#include "Playlist/TimesliceThread.h"

#include "Infra/Assert.h"

namespace Mirox {
namespace Stream {

namespace {

// The platform's thread settings for this thread: priority, policy, stack size.
const int kThreadPriority = 64;
const int kThreadPolicy = 0;
const int kThreadStackSize = 0;

} // namespace

CTimesliceThread& CTimesliceThread::instance()
{
	static CTimesliceThread shared("cmdRefreshTimer", kSharedMaxCount, kSharedPeriodMs);
	return shared;
}

CTimesliceThread::CTimesliceThread(const char* name, int maxCount, int periodMs)
	: Infra::CThread(name, kThreadPriority, kThreadPolicy, kThreadStackSize), m_signal(maxCount),
	  m_maxCount(maxCount), m_count(0), m_periodMs(periodMs)
{
}

CTimesliceThread::~CTimesliceThread()
{
	// threadProc belongs to this part of the object: stop the thread before it goes.
	destroyThread();
}

bool CTimesliceThread::attach(Proc proc)
{
	{
		Infra::CGuard guard(m_mutex);
		if (m_count >= m_maxCount)
			return false;
	}
	const int result = m_signal.attach(proc);
	if (result < 0)
		return false;
	// A successful attach returns the new count, never 0.
	MIROX_ASSERT_TEXT(result > 0, "count > 0");
	if (result == 0)
		return false;
	{
		Infra::CGuard guard(m_mutex);
		++m_count;
	}
	reconcileThread();
	return true;
}

bool CTimesliceThread::detach(Proc proc, bool wait)
{
	{
		Infra::CGuard guard(m_mutex);
		if (m_count <= 0)
			return false;
	}
	// No lock here: waiting for a running pass of proc must not keep that
	// pass from attaching or detaching callbacks itself.
	const int result = m_signal.detach(proc, wait);
	if (result < 0)
		return false;
	{
		Infra::CGuard guard(m_mutex);
		--m_count;
	}
	reconcileThread();
	return true;
}

int CTimesliceThread::countForTesting()
{
	Infra::CGuard guard(m_mutex);
	return m_count;
}

void CTimesliceThread::reconcileThread()
{
	Infra::CGuard threadGuard(m_threadMutex);
	int count = 0;
	{
		Infra::CGuard guard(m_mutex);
		count = m_count;
	}
	if (count > 0 && isThreadOver())
		createThread();
	else if (count == 0 && !isThreadOver())
		destroyThread();
}

void CTimesliceThread::threadProc()
{
	while (looping()) {
		m_signal();
		Infra::CThread::sleep(m_periodMs);
	}
}

} // namespace Stream
} // namespace Mirox
