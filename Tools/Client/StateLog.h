#ifndef MIROX_STREAMHOST_STATE_LOG_H
#define MIROX_STREAMHOST_STATE_LOG_H

#include <cstdint>
#include <vector>

#include "IRealStreamHelper.h"
#include "Infra/PlainMutex.h"

namespace Mirox {
namespace StreamHost {

/// The state receiver of a real stream helper for a command: it notes each
/// change and its UTC time, and the command's own thread prints them. A
/// state receiver runs on the helper's threads (the delivering one among
/// them), so it must not write to a terminal or a pipe that may block.
///
/// Threads: onState() on the helper's threads, everything else from any
/// thread; one mutex, held only to copy. Detach proc() (with waiting)
/// before the log goes.
class CStateLog
{
public:
	typedef Stream::IRealStreamHelper::State State;

	struct Change
	{
		State state;
		int64_t utcMs;
	};

	/// Borrowed: it does not keep this object alive.
	Stream::IRealStreamHelper::StateProc proc() const
	{
		return Stream::IRealStreamHelper::StateProc(&CStateLog::onState, this);
	}
	void onState(State state);
	/// The changes since the previous call, oldest first.
	std::vector<Change> take();
	/// The latest state (idle before any change).
	State state() const;
	/// True once the helper reported online.
	bool everOnline() const;

private:
	mutable Infra::CPlainMutex m_mutex;
	std::vector<Change> m_changes MIROX_GUARDED_BY(m_mutex);
	State m_state MIROX_GUARDED_BY(m_mutex) = Stream::IRealStreamHelper::stateIdle;
	bool m_everOnline MIROX_GUARDED_BY(m_mutex) = false;
};

} // namespace StreamHost
} // namespace Mirox

#endif
