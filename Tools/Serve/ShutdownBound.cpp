/*
 * Keeps a thread waiting for a deadline and runs the callback there, unless finish() sets
 * m_finished under m_mutex and wakes it first.
 */
#include "ShutdownBound.h"

#include "Infra/Clock.h"
#include "Infra/Time.h"

namespace Mirox {
namespace StreamHost {

CShutdownBound::CShutdownBound(uint64_t boundMs, std::function<void()> onExpired)
	: m_onExpired(std::move(onExpired))
{
	// Taken before the thread exists, so a slow thread start does not lengthen the bound.
	const uint64_t deadlineMs = Infra::CTime::getCurrentMilliSecond() + boundMs;
	m_thread = std::thread([this, deadlineMs] { run(deadlineMs); });
}

CShutdownBound::~CShutdownBound()
{
	finish();
}

void CShutdownBound::finish()
{
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_finished = true;
		m_wake.notify_all();
	}
	// The callback may itself call finish(); joining its own thread would deadlock.
	if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
		m_thread.join();
}

void CShutdownBound::run(uint64_t deadlineMs)
{
	std::unique_lock<std::mutex> lock(m_mutex);
	if (Infra::waitUntilMilliSecond(lock, m_wake, deadlineMs, [this] { return m_finished; }))
		return;
	// Released first, because finish() takes the same mutex and must not block while the callback
	// runs.
	lock.unlock();
	if (m_onExpired)
		m_onExpired();
}

} // namespace StreamHost
} // namespace Mirox
