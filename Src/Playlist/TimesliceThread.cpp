#include "Playlist/TimesliceThread.h"

#include <memory>
#include <string>
#include <vector>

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

namespace {

/// The shared threads after the first instance, in order of making; they
/// are never destroyed before exit, so a group may keep a plain pointer.
struct SharedThreads
{
	Infra::CMutex mutex;
	std::vector<std::unique_ptr<CTimesliceThread>> further MIROX_GUARDED_BY(mutex);
};

SharedThreads& sharedThreads()
{
	static SharedThreads threads;
	return threads;
}

} // namespace

CTimesliceThread* CTimesliceThread::attachShared(Proc proc)
{
	// The first instance is made before the list, so it goes after it at exit.
	CTimesliceThread& first = instance();
	SharedThreads& shared = sharedThreads();
	// Serialised, so that two groups filling the last slot of a thread do not
	// both make a new one.
	Infra::CGuard guard(shared.mutex);
	std::vector<CTimesliceThread*> threads;
	threads.push_back(&first);
	for (const std::unique_ptr<CTimesliceThread>& thread : shared.further)
		threads.push_back(thread.get());
	for (CTimesliceThread* thread : threads) {
		if (thread->attach(proc))
			return thread;
		if (!thread->full())
			return nullptr; // refused for the delegate itself, not for room
	}
	const std::string name = "cmdRefreshTimer" + std::to_string(threads.size() + 1);
	shared.further.emplace_back(new CTimesliceThread(name.c_str(), kSharedMaxCount, kSharedPeriodMs));
	CTimesliceThread* added = shared.further.back().get();
	return added->attach(proc) ? added : nullptr;
}

size_t CTimesliceThread::sharedThreadCountForTesting()
{
	instance();
	SharedThreads& shared = sharedThreads();
	Infra::CGuard guard(shared.mutex);
	return shared.further.size() + 1;
}

bool CTimesliceThread::full()
{
	Infra::CGuard guard(m_mutex);
	return m_count >= m_maxCount;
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
