#include "Infra/Thread.h"

#include "Infra/Clock.h"
#include "Infra/Log.h"
#include "Infra/Time.h"

#include <condition_variable>
#include <mutex>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Mirox {
namespace Infra {

namespace Detail {

struct ThreadShared
{
	std::mutex mutex; // pairs with `wake` for sleeps on the thread
	std::condition_variable wake; // notified when the thread is asked to end
	std::atomic<bool> looping{false};
	std::atomic<bool> running{false};
	std::atomic<intptr_t> threadId{0}; // getCurrentThreadID() of the running thread, 0 when none
};

} // namespace Detail

namespace {

// The CThread whose threadProc runs on this thread, for sleep().
thread_local Detail::ThreadShared* t_currentThread = nullptr;

const size_t kMaxThreadNameLength = 15; // the kernel's limit, without the NUL

void nameCurrentThread(const std::string& name)
{
	pthread_setname_np(pthread_self(), name.substr(0, kMaxThreadNameLength).c_str());
}

void askToEnd(Detail::ThreadShared& shared)
{
	std::lock_guard<std::mutex> lock(shared.mutex);
	shared.looping = false;
	shared.wake.notify_all();
}

} // namespace

CThread::CThread(const char* name, int priority, int policy, int stackSize)
	: m_name(name ? name : ""), m_shared(std::make_shared<Detail::ThreadShared>())
{
}

CThread::~CThread()
{
	if (onOwnThread()) {
		// Destroyed from threadProc: the thread cannot join itself. It ends on
		// its own, touching only the shared flags it holds.
		// m_mutex: createThread may still be storing the handle of this very thread.
		askToEnd(*m_shared);
		CGuard guard(m_mutex);
		if (m_thread.joinable())
			m_thread.detach();
		return;
	}
	destroyThread();
}

bool CThread::onOwnThread() const
{
	const intptr_t id = m_shared->threadId.load();
	return id != 0 && id == getCurrentThreadID();
}

bool CThread::createThread()
{
	if (onOwnThread()) {
		// Still inside threadProc: take back a request to end, never start a twin.
		std::lock_guard<std::mutex> lock(m_shared->mutex);
		if (m_shared->looping)
			return false;
		m_shared->looping = true;
		return true;
	}
	CGuard guard(m_mutex);
	if (m_shared->running && m_shared->looping)
		return false;
	if (m_thread.joinable())
		m_thread.join(); // ended, or asked to end from itself
	m_shared->looping = true;
	m_shared->running = true;
	try {
		m_thread = std::thread(&CThread::run, this, m_shared);
	} catch (...) {
		m_shared->looping = false;
		m_shared->running = false;
		logError("thread %s: cannot start a thread\n", m_name.c_str());
		return false;
	}
	return true;
}

bool CThread::destroyThread()
{
	if (onOwnThread()) {
		askToEnd(*m_shared);
		return true;
	}
	CGuard guard(m_mutex);
	const bool wasRunning = m_shared->running && m_shared->looping;
	askToEnd(*m_shared);
	if (m_thread.joinable())
		m_thread.join();
	return wasRunning;
}

bool CThread::isThreadOver() const
{
	return !m_shared->running || !m_shared->looping;
}

bool CThread::looping() const
{
	return m_shared->looping;
}

void CThread::run(CThread* self, std::shared_ptr<Detail::ThreadShared> shared)
{
	shared->threadId = getCurrentThreadID();
	t_currentThread = shared.get();
	nameCurrentThread(self->m_name);
	try {
		self->threadProc();
	} catch (...) {
		// `self` may already be gone: do not touch it here.
		logError("thread: threadProc ended by an exception\n");
	}
	// From here on `self` may be gone (destroyed from threadProc).
	t_currentThread = nullptr;
	shared->threadId = 0;
	shared->running = false;
	clockThreadIdle();
}

void CThread::sleep(int ms)
{
	if (ms <= 0) {
		std::this_thread::yield();
		return;
	}
	const uint64_t deadline = CTime::getCurrentMilliSecond() + static_cast<uint64_t>(ms);
	if (Detail::ThreadShared* shared = t_currentThread) {
		std::unique_lock<std::mutex> lock(shared->mutex);
		waitUntilMilliSecond(lock, shared->wake, deadline, [shared] { return !shared->looping; });
		return;
	}
	std::mutex mutex;
	std::condition_variable wake;
	std::unique_lock<std::mutex> lock(mutex);
	waitUntilMilliSecond(lock, wake, deadline, [] { return false; });
}

intptr_t CThread::getCurrentThreadID()
{
	thread_local const intptr_t id = static_cast<intptr_t>(::syscall(SYS_gettid));
	return id;
}

} // namespace Infra
} // namespace Mirox
