/*
 * Queues state changes for another thread to collect; the latest state and the online mark stay
 * when the queue is taken.
 */
#include "StateLog.h"

#include "IsoTime.h"

namespace Mirox {
namespace StreamHost {

void CStateLog::onState(State state)
{
	const int64_t utcMs = currentUtcMs();
	Infra::CPlainGuard lock(m_mutex);
	m_changes.push_back(Change{state, utcMs});
	m_state = state;
	if (state == Stream::IRealStreamHelper::stateOnline)
		m_everOnline = true;
}

std::vector<CStateLog::Change> CStateLog::take()
{
	std::vector<Change> changes;
	Infra::CPlainGuard lock(m_mutex);
	// Swapping empties the queue under the lock without copying it, so each change is handed out
	// once.
	changes.swap(m_changes);
	return changes;
}

CStateLog::State CStateLog::state() const
{
	Infra::CPlainGuard lock(m_mutex);
	return m_state;
}

bool CStateLog::everOnline() const
{
	Infra::CPlainGuard lock(m_mutex);
	return m_everOnline;
}

} // namespace StreamHost
} // namespace Mirox
