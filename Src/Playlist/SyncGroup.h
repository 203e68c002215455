#ifndef MIROX_STREAM_PLAYLIST_SYNC_GROUP_H
#define MIROX_STREAM_PLAYLIST_SYNC_GROUP_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

#include "IFileListStreamHelper.h"
#include "Infra/Function.h"
#include "Infra/Mutex.h"
#include "Infra/PlainMutex.h"
#include "Infra/ThreadAnnotations.h"
#include "Playlist/PlaylistStream.h"
#include "Playlist/TimeTable.h"

namespace Mirox {
namespace Stream {

class CTimesliceThread;

/// Playlist streams that play in step. Commands are queued and handed out by
/// the group's pass, which the shared timeslice thread starts about every
/// 100 ms, in its slot order, and which runs on the group's own pass thread
/// "syncGroupPass": at most one command per pass, to every member in the same
/// pass, in the order they were queued; a pass without a command lets every
/// member inspect its own progress. A play-file command is played by the
/// member that issued it; every other member moves to the time it carries.
/// The group also keeps the union of its members' time tables and of the
/// limits given to it.
///
/// A pause takes one position for every member: no frame leaves any member
/// from the start of its pass to the end, the position is the pass's clock
/// reading (or a frame time a member handed out within that millisecond),
/// and paused members hand out the frames up to it and none beyond, a
/// member whose file had not yet handed them all out being asked for the
/// rest; so after a step or the resume every member's next frame is of one
/// time.
///
/// Lifetime: a group starts without members and attached to the timeslice
/// thread; it frees itself when eraseAndRelease removes its last member, and
/// must not be used after that. Members are borrowed: a stream must be
/// erased before it is destroyed. Queued commands own what they carry, the
/// play-file name included, so they stay valid when the issuer leaves or is
/// destroyed before the pass; a command of a member that left is nobody's,
/// and every remaining member moves to its time.
///
/// The timeslice thread waits for the pass it started until the pass ends or
/// begins to open a file: so a pass runs as if on the timeslice thread, in
/// turn with the other groups' passes, except that another group's pass
/// never waits for this group's files to open. A pass still running when its
/// next turn comes (a file that takes long to open) lets that turn go by.
///
/// Threads: insertCmd, insertAndAddRef, eraseAndRelease, limitPlayTime and
/// getGroupID are called on client threads; handOverPass on the timeslice
/// thread; timeslice on the group's pass thread (or, in tests, on any one
/// thread at a time). A member's inspect, action and setTimeTable run under
/// m_mutex, held across those calls (docs/Threads.md lists every such lock);
/// so once eraseAndRelease has returned, no pass calls the erased stream any
/// more. Those member calls, and the receivers they reach on the pass thread,
/// must not call insertAndAddRef or eraseAndRelease of this group (nor syncTo
/// or destruction of a helper of it). insertCmd, limitPlayTime and getGroupID
/// never wait for a pass, so receivers on any thread (a frame receiver that a
/// pass is waiting for included) may call them.
class CSyncGroup final : private CPlaylistStream::CGroupPass::IOpenObserver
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

	/// The timeslice thread's callback: starts a pass on the group's pass
	/// thread and waits until it has ended or begun to open a file; starts
	/// none while the last one still runs.
	void handOverPass() MIROX_EXCLUDES(m_runMutex);
	/// One pass on the calling thread: a queued command to every member, or
	/// every member's inspection.
	void timeslice() MIROX_EXCLUDES(m_mutex, m_tableMutex, m_cmdMutex);

	/// Passes of all groups started by handOverPass and not ended yet.
	static int passesInProgressForTesting();
	/// Turns of this group's timeslice callback that found its last pass
	/// still running.
	uint64_t passesSkippedForTesting() MIROX_EXCLUDES(m_runMutex);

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

	Infra::TFunction0<void> timesliceProc() const { return Infra::TFunction0<void>(&CSyncGroup::handOverPass, this); }
	/// The pass thread's loop: runs the passes handed over, one at a time,
	/// until m_passQuit.
	void passLoop() MIROX_EXCLUDES(m_runMutex);
	void openingFile(bool began) override MIROX_EXCLUDES(m_runMutex);
	/// Gives every member the group's table, when it changed.
	void syncTimeTable() MIROX_REQUIRES(m_mutex) MIROX_EXCLUDES(m_tableMutex);
	/// Gives every member one play clock at the end of a pass (see timeslice).
	void alignClocksLocked(bool command, const CPlaylistStream* issuer, unsigned long long passStartMs)
	        MIROX_REQUIRES(m_mutex);
	/// The common position of a pause handed out in this pass, from the
	/// paused clock `clock` and the members' last frames out.
	unsigned long long pausePosition(const CMsTimer::State& clock) const MIROX_REQUIRES(m_mutex);
	/// Rebuilds the table as the union of the members' own tables.
	void getTimeTable() MIROX_REQUIRES(m_mutex) MIROX_EXCLUDES(m_tableMutex);

	class CPassThread;
	/// Runs the passes; null when it could not be started (the passes then
	/// run on the timeslice thread itself). Made before the group is
	/// attached, destroyed after it is detached.
	CPassThread* m_passThread = nullptr;
	/// Guards the hand-over of passes between the two threads; held only to
	/// look and to change, never across a pass. Taken after every other lock
	/// of the group (a pass that opens a file holds m_mutex).
	Infra::CPlainMutex m_runMutex;
	std::condition_variable m_runWake;
	bool m_passWanted MIROX_GUARDED_BY(m_runMutex) = false;
	bool m_passRunning MIROX_GUARDED_BY(m_runMutex) = false;
	/// Files the passes on the pass thread began to open.
	uint64_t m_openingsBegun MIROX_GUARDED_BY(m_runMutex) = 0;
	bool m_passQuit MIROX_GUARDED_BY(m_runMutex) = false;
	uint64_t m_passesDone MIROX_GUARDED_BY(m_runMutex) = 0;
	uint64_t m_passesSkipped MIROX_GUARDED_BY(m_runMutex) = 0;

	/// The shared timeslice thread that starts this group's passes (borrowed:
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
