#include "Playlist/SyncGroup.h"

#include <algorithm>
#include <cmath>

#include "Infra/Log.h"
#include "Infra/Thread.h"
#include "Infra/Time.h"
#include "Playlist/TimesliceThread.h"

namespace Mirox {
namespace Stream {

namespace {

const char* const kSourcePath = "Src/Playlist/SyncGroup";

/// The identifier of the last group made in this process; the first gets 1.
std::atomic<int> s_lastGroupID{0};

/// How long after the end of its pass the frames of a clock that took a new
/// place go out at the earliest.
const unsigned long long kStartLeadMs = 20;

/// Passes handed to pass threads and not ended yet, in all groups.
std::atomic<int> s_passesInProgress{0};

/// The group whose pass thread this is, if any.
thread_local const CSyncGroup* t_passThreadOf = nullptr;

} // namespace

class CSyncGroup::CPassThread : public Infra::CThread
{
public:
	explicit CPassThread(CSyncGroup& group) : Infra::CThread("syncGroupPass"), m_group(group) {}
	~CPassThread() override { destroyThread(); }

protected:
	void threadProc() override { m_group.passLoop(); }

private:
	CSyncGroup& m_group;
};

CSyncGroup* CSyncGroup::create()
{
	return new CSyncGroup;
}

CSyncGroup::CSyncGroup() : m_groupID(++s_lastGroupID), m_memberCount(0), m_dirty(false)
{
	m_passThread = new CPassThread(*this);
	if (!m_passThread->createThread()) {
		Infra::logError("%s:%d: sync group %d: no pass thread, its passes hold up the others\n", kSourcePath,
		                __LINE__, m_groupID);
		delete m_passThread;
		m_passThread = nullptr;
	}
	m_thread = CTimesliceThread::attachShared(timesliceProc());
	if (!m_thread)
		Infra::logError("%s:%d: sync group %d gets no time slice\n", kSourcePath, __LINE__, m_groupID);
	Infra::CGuard guard(m_tableMutex);
	m_timeTable.clear();
}

CSyncGroup::~CSyncGroup()
{
	// With waiting: a pass of this group that has begun ends before the group goes.
	if (m_thread)
		m_thread->detach(timesliceProc(), true);
	// No pass is handed over any more: the pass thread ends after the pass
	// it may still run.
	{
		Infra::CPlainGuard run(m_runMutex);
		m_passQuit = true;
		m_runWake.notify_all();
	}
	delete m_passThread;
	m_passThread = nullptr;
	Infra::CGuard guard(m_mutex);
	m_streams.clear();
	m_memberCount = 0;
}

int CSyncGroup::getGroupID() const
{
	return m_memberCount.load() < 2 ? -1 : m_groupID;
}

bool CSyncGroup::insertAndAddRef(CPlaylistStream* stream)
{
	if (!stream)
		return true;
	Infra::CGuard guard(m_mutex);
	if (std::find(m_streams.begin(), m_streams.end(), stream) != m_streams.end())
		return true;
	Infra::logDebug("tracepoint: %s, %d.\n", kSourcePath, __LINE__);
	{
		Infra::CGuard tableGuard(m_tableMutex);
		m_timeTable += stream->getTimeTable();
	}
	m_streams.push_back(stream);
	m_memberCount = m_streams.size();
	return true;
}

bool CSyncGroup::eraseAndRelease(CPlaylistStream* stream)
{
	bool empty = false;
	{
		Infra::CGuard guard(m_mutex);
		auto member = std::find(m_streams.begin(), m_streams.end(), stream);
		if (member != m_streams.end()) {
			m_streams.erase(member);
			m_memberCount = m_streams.size();
			getTimeTable();
			// Its queued commands become nobody's: every member left moves to
			// their time, and a stream made later at the same address is not
			// taken for their issuer. Under m_mutex, so no pass is between
			// taking a command and handing it out.
			Infra::CGuard cmdGuard(m_cmdMutex);
			for (Command& cmd : m_cmdList) {
				if (cmd.stream == stream)
					cmd.stream = nullptr;
			}
		}
		empty = m_streams.empty();
	}
	if (empty)
		delete this;
	return true;
}

void CSyncGroup::insertCmd(const Command& cmd)
{
	Infra::CGuard guard(m_cmdMutex);
	m_cmdList.push_back(cmd);
}

bool CSyncGroup::limitPlayTime(const IFileListStreamHelper::TimeRange* ranges, unsigned int count)
{
	if (!ranges && count > 0) {
		Infra::logWarn("%s:%d: limitPlayTime: %u ranges without a pointer\n", kSourcePath, __LINE__, count);
		count = 0;
	}
	Infra::CGuard guard(m_tableMutex);
	for (unsigned int i = 0; i < count; ++i)
		m_timeTable.insert(TimeTable::Range(ranges[i].startTime.makeTime(), ranges[i].endTime.makeTime()));
	m_dirty = true;
	return true;
}

void CSyncGroup::handOverPass()
{
	if (!m_passThread) {
		timeslice();
		return;
	}
	Infra::CPlainLock lock(m_runMutex);
	if (m_passQuit)
		return;
	if (m_passWanted || m_passRunning) {
		// Still opening files: this turn goes by, as a long pass delays the next.
		++m_passesSkipped;
		return;
	}
	m_passWanted = true;
	++s_passesInProgress;
	const uint64_t target = m_passesDone + 1;
	const uint64_t openings = m_openingsBegun;
	m_runWake.notify_all();
	// The pass's own work is waited for, as if it ran on this thread, so the
	// groups' passes keep their turns; opening a file (tens of milliseconds,
	// more on a slow disk) is not, so the next group's pass need not wait.
	m_runWake.wait(lock.native(), [this, target, openings]() MIROX_NO_THREAD_SAFETY_ANALYSIS {
		return m_passesDone >= target || m_openingsBegun != openings || m_passQuit;
	});
}

void CSyncGroup::passLoop()
{
	t_passThreadOf = this;
	Infra::CPlainLock lock(m_runMutex);
	for (;;) {
		m_runWake.wait(lock.native(),
		               [this]() MIROX_NO_THREAD_SAFETY_ANALYSIS { return m_passWanted || m_passQuit; });
		if (m_passQuit && !m_passWanted)
			return;
		m_passWanted = false;
		m_passRunning = true;
		{
			Infra::CPlainUnlock unlocked(lock, m_runMutex);
			timeslice();
		}
		m_passRunning = false;
		++m_passesDone;
		--s_passesInProgress;
		m_runWake.notify_all();
	}
}

void CSyncGroup::openingFile(bool began)
{
	// Only the pass thread's passes are waited for; a pass called directly
	// (tests) is nobody's business here.
	if (!began || t_passThreadOf != this)
		return;
	Infra::CPlainGuard guard(m_runMutex);
	++m_openingsBegun;
	m_runWake.notify_all();
}

int CSyncGroup::passesInProgressForTesting()
{
	return s_passesInProgress.load();
}

uint64_t CSyncGroup::passesSkippedForTesting()
{
	Infra::CPlainGuard guard(m_runMutex);
	return m_passesSkipped;
}

void CSyncGroup::timeslice()
{
	// m_mutex for the whole pass: no member joins or leaves while a command
	// is handed out, so all members get it in the same pass, and none that
	// has left.
	Infra::CGuard guard(m_mutex);
	bool haveCommand = false;
	Command cmd;
	{
		Infra::CGuard cmdGuard(m_cmdMutex);
		if (!m_cmdList.empty()) {
			cmd = m_cmdList.front();
			m_cmdList.pop_front();
			haveCommand = true;
		}
	}
	syncTimeTable();
	const bool pausing = haveCommand && cmd.type == Command::cmdPause;
	if (pausing) {
		// No frame leaves from here to the end of the pass: the pause takes
		// one position for every member, and a member paused later in the
		// loop must not hand out frames past it meanwhile.
		for (CPlaylistStream* stream : m_streams) {
			if (stream)
				stream->holdFrames();
		}
	}
	// One clock reading for the whole pass: members that change their clocks
	// take them from the same moment, however long the others take to open
	// their files.
	const unsigned long long passStartMs = Infra::CTime::getCurrentMilliSecond();
	{
		CPlaylistStream::CGroupPass pass(passStartMs, this);
		for (size_t i = 0; i < m_streams.size(); ++i) {
			CPlaylistStream* stream = m_streams[i];
			if (!stream)
				continue;
			if (!haveCommand) {
				stream->inspect();
				continue;
			}
			Command copy = cmd;
			if (copy.type == Command::cmdPlayFile && copy.stream != stream)
				copy.type = Command::cmdPlayFileTime;
			stream->action(copy);
		}
	}
	alignClocksLocked(haveCommand, haveCommand ? cmd.stream : nullptr, passStartMs);
	if (pausing) {
		// A member whose file had not yet handed out every frame up to the
		// position gets them now.
		for (CPlaylistStream* stream : m_streams) {
			if (stream)
				stream->fillGate();
		}
	}
}

void CSyncGroup::alignClocksLocked(bool command, const CPlaylistStream* issuer, unsigned long long passStartMs)
{
	CPlaylistStream* first = nullptr;
	CPlaylistStream* leader = nullptr;
	bool groupClockHolds = false;
	for (CPlaylistStream* stream : m_streams) {
		if (!stream)
			continue;
		if (!first)
			first = stream;
		if (command && stream == issuer)
			leader = stream;
		if (!command && m_hasClock && stream->clockState() == m_clock)
			groupClockHolds = true;
	}
	if (!first)
		return;

	// The common clock: after a command the issuer's (the first member's
	// when the issuer has left); between commands the group's own as long as
	// any member still runs by it, so that a member that moved alone (a file
	// boundary of its own, a member that just joined) comes back to the
	// group instead of taking it along.
	CMsTimer::State clock = m_clock;
	uint64_t releaseUs = 0;
	if (!groupClockHolds) {
		if (!leader)
			leader = first;
		clock = leader->clockState();
		if (!clock.paused && leader->clockHeld()) {
			// The clock took a new place in this pass and the files hold their
			// frames: it starts once every member has opened and sought its
			// file, so all begin together.
			clock.base = clock.positionAt(passStartMs);
			clock.last = Infra::CTime::getCurrentMilliSecond();
			// The frames that are due already wait a little more, so that every
			// member has its clock before they go out, together, instead of one
			// by one as each member is handed it.
			releaseUs = (clock.last + kStartLeadMs) * 1000;
		}
	}
	if (command && clock.paused)
		clock.base = pausePosition(clock);
	for (CPlaylistStream* stream : m_streams) {
		if (stream)
			stream->adoptClock(clock, releaseUs);
	}
	m_clock = clock;
	m_hasClock = true;
}

unsigned long long CSyncGroup::pausePosition(const CMsTimer::State& clock) const
{
	// The clock paused at the pass's reading, in whole milliseconds; the
	// frames stopped leaving a little later (holdFrames), so a frame due
	// within that millisecond (at 4x, within four) may be out on some member
	// already. The position is then that frame's time, so that the others
	// show it too and nobody is a frame ahead. Only so far: a frame further
	// on did not leave by this clock.
	const bool forward = clock.speed > 0;
	const int64_t slackMs = static_cast<int64_t>(std::ceil(std::fabs(clock.speed))) + 1;
	int64_t position = static_cast<int64_t>(clock.base);
	for (CPlaylistStream* stream : m_streams) {
		int64_t leaveMs = 0;
		if (!stream || !stream->lastFrameOut(leaveMs))
			continue;
		const int64_t aheadMs = forward ? leaveMs - static_cast<int64_t>(clock.base)
		                                : static_cast<int64_t>(clock.base) - leaveMs;
		if (aheadMs <= 0 || aheadMs > slackMs)
			continue;
		if (forward ? leaveMs > position : leaveMs < position)
			position = leaveMs;
	}
	return static_cast<unsigned long long>(position);
}

bool CSyncGroup::clockForTesting(CMsTimer::State& clock)
{
	Infra::CGuard guard(m_mutex);
	clock = m_clock;
	return m_hasClock;
}

void CSyncGroup::syncTimeTable()
{
	TimeTable table;
	{
		Infra::CGuard tableGuard(m_tableMutex);
		if (!m_dirty)
			return;
		table = m_timeTable;
		m_dirty = false;
	}
	for (CPlaylistStream* stream : m_streams) {
		if (stream)
			stream->setTimeTable(table);
	}
}

void CSyncGroup::getTimeTable()
{
	Infra::CGuard tableGuard(m_tableMutex);
	m_timeTable.clear();
	for (CPlaylistStream* stream : m_streams) {
		if (stream)
			m_timeTable += stream->getTimeTable();
	}
	m_dirty = true;
}

size_t CSyncGroup::queuedCommandsForTesting()
{
	Infra::CGuard guard(m_cmdMutex);
	return m_cmdList.size();
}

TimeTable CSyncGroup::timeTableForTesting()
{
	Infra::CGuard guard(m_tableMutex);
	return m_timeTable;
}

} // namespace Stream
} // namespace Mirox
