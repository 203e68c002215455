#ifndef MIROX_STREAM_PLAYLIST_SYNC_GROUP_H
#define MIROX_STREAM_PLAYLIST_SYNC_GROUP_H

#include <atomic>
#include <cstddef>
#include <list>
#include <vector>

#include "IFileListStreamHelper.h"
#include "Infra/Function.h"
#include "Infra/Mutex.h"
#include "Infra/ThreadAnnotations.h"
#include "Playlist/PlaylistStream.h"
#include "Playlist/TimeTable.h"

namespace Mirox {
namespace Stream {

class CTimesliceThread;

/// Playlist streams that play in step. Commands are queued and handed out by
/// the group's pass on the shared timeslice thread, about every 100 ms: at
/// most one command per pass, to every member in the same pass, in the order
/// they were queued; a pass without a command lets every member inspect its
/// own progress. A play-file command is played by the member that issued it;
/// every other member moves to the time it carries. The group also keeps the
/// union of its members' time tables and of the limits given to it.
///
/// Lifetime: a group starts without members and attached to the timeslice
/// thread; it frees itself when eraseAndRelease removes its last member, and
/// must not be used after that. Members are borrowed: a stream must be
/// erased before it is destroyed. Queued commands own what they carry, the
/// play-file name included, so they stay valid when the issuer leaves or is
/// destroyed before the pass; a command of a member that left is nobody's,
/// and every remaining member moves to its time.
///
/// Threads: insertCmd, insertAndAddRef, eraseAndRelease, limitPlayTime and
/// getGroupID are called on client threads; timeslice on the timeslice
/// thread. A member's inspect, action and setTimeTable run under m_mutex,
/// the one lock in this system held across calls into other units; so once
/// eraseAndRelease has returned, no pass calls the erased stream any more.
/// Those member calls, and the receivers they reach on the timeslice thread,
/// must not call insertAndAddRef or eraseAndRelease of this group (nor
/// syncTo or destruction of a helper of it). insertCmd, limitPlayTime and
/// getGroupID never wait for a pass, so receivers on any thread (a frame
/// receiver that a pass is waiting for included) may call them.
class CSyncGroup
{
public:
	typedef CPlaylistStream::Command Command;

	/// A new group without members, attached to the shared timeslice thread
	/// (transfer full: it frees itself when its last member leaves).
	static CSyncGroup* create();

	/// -1 with fewer than two members, else this group's identifier (1, 2, ...
	/// in order of creation in this process).
	int getGroupID() const;
	/// Adds `stream` (borrowed, not null) and merges its time table into the
	/// group's; the members are given that table only at a later change.
	/// Always true, also when `stream` is a member already.
	bool insertAndAddRef(CPlaylistStream* stream) MIROX_EXCLUDES(m_mutex, m_tableMutex, m_cmdMutex);
	/// Removes `stream` and rebuilds the time table from the members left,
	/// dropping the limits; once no member is left the group frees itself.
	/// Waits for a pass in progress. Always true.
	bool eraseAndRelease(CPlaylistStream* stream) MIROX_EXCLUDES(m_mutex, m_tableMutex, m_cmdMutex);
	/// Queues a copy of `cmd`; the queue has no bound.
	void insertCmd(const Command& cmd) MIROX_EXCLUDES(m_cmdMutex);
	/// Adds the spans (borrowed; nullable when `count` is 0) to the group's
	/// time table; every member is given the table at the next pass. Always
	/// true.
	bool limitPlayTime(const IFileListStreamHelper::TimeRange* ranges, unsigned int count)
	        MIROX_EXCLUDES(m_tableMutex);

	/// One pass (the timeslice thread's callback).
	void timeslice() MIROX_EXCLUDES(m_mutex, m_tableMutex, m_cmdMutex);

	/// The members' common play clock as the last pass left it; false
	/// before the first pass with members.
	bool clockForTesting(CMsTimer::State& clock) MIROX_EXCLUDES(m_mutex);
	size_t memberCountForTesting() const { return m_memberCount.load(); }
	size_t queuedCommandsForTesting() MIROX_EXCLUDES(m_cmdMutex);
	TimeTable timeTableForTesting() MIROX_EXCLUDES(m_tableMutex);

private:
	CSyncGroup();
	~CSyncGroup();
	CSyncGroup(const CSyncGroup&) = delete;
	CSyncGroup& operator=(const CSyncGroup&) = delete;

	Infra::TFunction0<void> timesliceProc() const { return Infra::TFunction0<void>(&CSyncGroup::timeslice, this); }
	/// Gives every member the group's table, when it changed.
	void syncTimeTable() MIROX_REQUIRES(m_mutex) MIROX_EXCLUDES(m_tableMutex);
	/// Gives every member one play clock at the end of a pass (see timeslice).
	void alignClocksLocked(bool command, const CPlaylistStream* issuer, unsigned long long passStartMs)
	        MIROX_REQUIRES(m_mutex);
	/// Rebuilds the table as the union of the members' own tables.
	void getTimeTable() MIROX_REQUIRES(m_mutex) MIROX_EXCLUDES(m_tableMutex);

	/// The shared timeslice thread that runs this group's passes (borrowed:
	/// shared threads live until exit); null if none took it.
	CTimesliceThread* m_thread = nullptr;
	std::vector<CPlaylistStream*> m_streams MIROX_GUARDED_BY(m_mutex);
	/// The members' common play clock, set at the end of every pass.
	CMsTimer::State m_clock MIROX_GUARDED_BY(m_mutex);
	bool m_hasClock MIROX_GUARDED_BY(m_mutex) = false;
	/// Held over the member loop of a pass and over every change of the
	/// members. Taken before m_tableMutex and m_cmdMutex.
	Infra::CMutex m_mutex;
	/// Held only while the command list is touched.
	Infra::CMutex m_cmdMutex;
	std::list<Command> m_cmdList MIROX_GUARDED_BY(m_cmdMutex);
	const int m_groupID;
	/// The size of m_streams, for getGroupID: a query must not wait for a pass.
	std::atomic<size_t> m_memberCount;
	/// Guards the table and its flag apart from the members, so that
	/// limitPlayTime does not wait for a pass.
	Infra::CMutex m_tableMutex;
	bool m_dirty MIROX_GUARDED_BY(m_tableMutex);
	TimeTable m_timeTable MIROX_GUARDED_BY(m_tableMutex);
};

} // namespace Stream
} // namespace Mirox

#endif
