#include "Playlist/PlaylistStream.h"

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>

#include "Component/ClassID.h"
#include "Component/Factory.h"
#include "Component/ServerInfo.h"
#include "Infra/Clock.h"
#include "Infra/Log.h"
#include "Infra/Time.h"

namespace Mirox {
namespace Stream {

namespace {

const char* const kSourcePath = "Src/Playlist/PlaylistStream";
const int kSignalSlots = 8;
const unsigned long long kMsPerSecond = 1000;
const int32_t kFrameStepMs = 40;
const int32_t kLongStepMs = 2000;
const int32_t kReverseStepMs = -2000;

unsigned long long toMs(const Infra::CTime& t)
{
	return t.makeTime() * kMsPerSecond;
}

/// Frame calls of any playlist stream in progress on this thread.
thread_local int t_deliveryDepth = 0;
/// Closings of any playlist stream whose stopped notice this thread is sending.
thread_local int t_announcingDepth = 0;
/// Sync group passes in progress on this thread (CGroupPass).
thread_local int t_passDepth = 0;
/// Who hears of the file openings of the pass on this thread (CGroupPass).
thread_local CPlaylistStream::CGroupPass::IOpenObserver* t_openObserver = nullptr;

/// Tells the pass's observer, if any, that a file is being opened meanwhile.
class COpening
{
public:
	COpening() : m_observer(t_openObserver)
	{
		if (m_observer)
			m_observer->openingFile(true);
	}
	~COpening()
	{
		if (m_observer)
			m_observer->openingFile(false);
	}
	COpening(const COpening&) = delete;
	COpening& operator=(const COpening&) = delete;

private:
	CPlaylistStream::CGroupPass::IOpenObserver* const m_observer;
};

void traceCommand(int line)
{
	Infra::logDebug("tracepoint: %s, %d.\n", kSourcePath, line);
}

/// `position` moved by `deltaMs`, kept at 0 or above as the play clock's
/// own position is: a reverse step before 0 must not wrap to a huge time.
unsigned long long stepped(unsigned long long position, int32_t deltaMs)
{
	if (deltaMs >= 0)
		return position + static_cast<unsigned long long>(deltaMs);
	const unsigned long long back = static_cast<unsigned long long>(-static_cast<int64_t>(deltaMs));
	return position > back ? position - back : 0;
}

/// A frame due further ahead of the play clock than this carries times that
/// have nothing to do with it (a file whose calendar time is unknown): it
/// goes out as it comes instead of holding the file up.
const int64_t kMaxHoldMs = 10000;
/// Frames of a window that were all later than this behind the clock mean
/// the file fell behind (a slow open, a stalled read): it is moved ahead.
const int64_t kBehindMs = 50;
/// Frames later than this carry times that have nothing to do with the clock.
const int64_t kUnrelatedLateMs = 60000;
const uint64_t kMaxCatchUpSeconds = 8;
/// After a seek by time, at most this many pictures before a keyframe are
/// dropped: those read at the old place are a few at most.
const int kMaxPicturesBeforeKey = 8;
/// Backward, a keyframe leaves this long (real time) after the clock passed
/// its time; at most this many times as much of the recording.
const int64_t kReverseHoldMs = 100;
const double kMaxReverseHoldRate = 64.0;
/// A frame's decoding time further ahead of its presentation than this is
/// not taken for one.
const unsigned long long kMaxDecodingLeadMs = 1000;

/// How long until the play clock `clock` reaches calendar time `utcMs`, in
/// microseconds from `nowUs` (platform clock): negative when it passed
/// already. False when the clock never gets there by running (paused, speed
/// 0). Microseconds, so that the members of a group, which share one clock,
/// wake for a frame time at one moment rather than anywhere in its
/// millisecond.
bool dueInUs(const CMsTimer::State& clock, int64_t utcMs, uint64_t nowUs, int64_t& inUs)
{
	if (clock.paused || clock.speed == 0)
		return false;
	const long double offsetMs =
	        static_cast<long double>(utcMs - static_cast<int64_t>(clock.base)) / static_cast<long double>(clock.speed);
	const long double dueUs = (static_cast<long double>(clock.last) + offsetMs) * 1000.0L;
	const long double in = dueUs - static_cast<long double>(nowUs);
	if (in > 1e15L || in < -1e15L)
		return false;
	inUs = static_cast<int64_t>(std::llround(static_cast<double>(in)));
	return true;
}

} // namespace

// ---- Command -------------------------------------------------------------

CPlaylistStream::Command CPlaylistStream::Command::make(int32_t type, CPlaylistStream* stream)
{
	Command cmd;
	cmd.type = type;
	cmd.stream = stream;
	return cmd;
}

CPlaylistStream::Command CPlaylistStream::Command::setSpeedTo(float speed, CPlaylistStream* stream)
{
	Command cmd = make(cmdSetSpeed, stream);
	cmd.speed = speed;
	return cmd;
}

CPlaylistStream::Command CPlaylistStream::Command::stepFrame(int32_t count, bool longStep, CPlaylistStream* stream)
{
	Command cmd = make(cmdStepFrame, stream);
	cmd.count = count;
	cmd.longStep = longStep;
	return cmd;
}

CPlaylistStream::Command CPlaylistStream::Command::playTime(uint64_t seconds, CPlaylistStream* stream)
{
	Command cmd = make(cmdPlayTime, stream);
	cmd.time = seconds;
	return cmd;
}

CPlaylistStream::Command CPlaylistStream::Command::playFile(const char* name, uint64_t seconds,
                                                            CPlaylistStream* stream)
{
	Command cmd = make(cmdPlayFile, stream);
	// The command outlives the caller's text and may be copied to every
	// member of a group: the copies share one string, so fileName stays valid.
	cmd.fileNameOwner = std::make_shared<const std::string>(name ? name : "");
	cmd.fileName = cmd.fileNameOwner->c_str();
	cmd.fileTime = seconds;
	return cmd;
}

// ---- Construction --------------------------------------------------------

CPlaylistStream* CPlaylistStream::create(const IFileListStreamHelper::MediaFileInfo* infos, int count,
                                         const Json::Value& config)
{
	return new CPlaylistStream(infos, count, config);
}

void CPlaylistStream::destroy()
{
	delete this;
}

void CPlaylistStream::destroy(CPlaylistStream* stream)
{
	if (stream)
		stream->destroy();
}

CPlaylistStream::CPlaylistStream(const IFileListStreamHelper::MediaFileInfo* infos, int count,
                                 const Json::Value& config)
        : m_frameSignal(kSignalSlots), m_noticeSignal(kSignalSlots), m_playlist(CPlaylist::creat(infos, count)),
          m_config(config), m_state(IFileListStreamHelper::stateStopped),
          m_lastSecond(std::numeric_limits<uint64_t>::max())
{
	Infra::CGuard guard(m_valueMutex);
	m_mediaInfo = m_playlist->getFile();
	m_timeTable = m_playlist->getTimeTable();
}

CPlaylistStream::~CPlaylistStream()
{
	// The file goes first: closing it sends a last noticeStateChanged, whose
	// receivers may still ask for playlist entries.
	releaseFileStream();
	CPlaylist::destroy(m_playlist);
}

// ---- Helpers -------------------------------------------------------------

void CPlaylistStream::releaseFileStream()
{
	Component::TComPtr<IFileStreamHelper> closing;
	{
		Infra::CGuard guard(m_mutex);
		closing.swap(m_fileStream);
		countClosingLocked(closing, true);
	}
	if (closing) {
		// The notice's receivers may call commands, which wait for closings:
		// this one, up their own stack, must not be among those they wait for.
		++t_announcingDepth;
		updateToState(IFileListStreamHelper::stateStopped);
		--t_announcingDepth;
		{
			Infra::CGuard guard(m_releaseMutex);
			--m_announcing;
		}
		finishClosing(closing);
	}
	waitForReleases();
}

void CPlaylistStream::countClosingLocked(const Component::TComPtr<IFileStreamHelper>& closing, bool announces)
{
	// Counted before m_mutex goes, so a command that finds no file open
	// knows that one may still be closing.
	if (!closing)
		return;
	{
		// A frame of the closing file that waits for its time is dropped, so
		// the detach below does not wait for the clock.
		Infra::CPlainGuard gate(m_gateMutex);
		++m_gateEpoch;
		++m_gateClosing;
		m_gateHasFront = false;
		m_gateHasOut = false;
		m_gateFillAsked = false;
		m_gateParked = false;
		m_gatePicturesToDrop = 0;
		m_gateReorderMs = 0;
		wakeGateLocked();
	}
	Infra::CGuard guard(m_releaseMutex);
	++m_releasing;
	if (announces)
		++m_announcing;
}

void CPlaylistStream::finishClosing(Component::TComPtr<IFileStreamHelper>& closing)
{
	// Without m_mutex: a frame being delivered may need the stream's getters,
	// and the wait must let it finish.
	closing->detach(frameProc(), true);
	closing.reset();
	{
		Infra::CPlainGuard gate(m_gateMutex);
		--m_gateClosing;
	}
	Infra::CGuard guard(m_releaseMutex);
	--m_releasing;
	m_released.notify_all();
}

void CPlaylistStream::waitForReleases()
{
	// Inside a frame call a release may be waiting for this very call: waiting
	// here would deadlock. Such a caller gets no promise about other files.
	if (t_deliveryDepth > 0)
		return;
	// Inside a closing's notice, that closing is this caller's own, and a
	// closing announced on another thread may have a receiver waiting for this
	// one in turn. Only closings past their notice are sure to end: they wait
	// for nothing but a frame call.
	const bool announcing = t_announcingDepth > 0;
	std::unique_lock<Infra::CMutex> lock(m_releaseMutex);
	m_released.wait(lock, [this, announcing]() MIROX_NO_THREAD_SAFETY_ANALYSIS {
		return m_releasing == (announcing ? m_announcing : 0);
	});
}

Component::TComPtr<IFileStreamHelper> CPlaylistStream::createFileStream(const std::string& name) const
{
	return Component::createComponentObject<IFileStreamHelper, std::string, Json::Value>(
	        name, m_config, Component::ClassID::local, Component::ServerInfo::none);
}

CPlaylist::MediaInfo CPlaylistStream::openedFile()
{
	Infra::CGuard guard(m_valueMutex);
	return m_mediaInfo;
}

void CPlaylistStream::openedFileSpanMs(int64_t& startMs, int64_t& endMs)
{
	Infra::CGuard guard(m_valueMutex);
	startMs = static_cast<int64_t>(toMs(m_mediaInfo.startTime));
	endMs = static_cast<int64_t>(toMs(m_mediaInfo.endTime));
}

unsigned long long CPlaylistStream::clockPosition()
{
	Infra::CGuard guard(m_valueMutex);
	return m_timer.elapsed();
}

double CPlaylistStream::clockSpeed()
{
	Infra::CGuard guard(m_valueMutex);
	return m_timer.speed();
}

CPlaylistStream::CGroupPass::CGroupPass(unsigned long long nowMs, IOpenObserver* observer)
        : m_frozen(nowMs), m_previousObserver(t_openObserver)
{
	++t_passDepth;
	t_openObserver = observer;
}

CPlaylistStream::CGroupPass::~CGroupPass()
{
	t_openObserver = m_previousObserver;
	--t_passDepth;
}

CMsTimer::State CPlaylistStream::clockState()
{
	Infra::CGuard guard(m_valueMutex);
	return m_timer.state();
}

bool CPlaylistStream::clockHeld()
{
	Infra::CPlainGuard guard(m_gateMutex);
	return m_gateHeld;
}

void CPlaylistStream::adoptClock(const CMsTimer::State& state, uint64_t releaseUs)
{
	{
		Infra::CGuard guard(m_valueMutex);
		m_timer.setState(state);
	}
	Infra::CPlainGuard guard(m_gateMutex);
	m_gateHeld = false;
	m_gatePassHold = false;
	m_gateReleaseUs = releaseUs;
	wakeGateLocked();
}

void CPlaylistStream::holdFrames()
{
	Infra::CPlainGuard guard(m_gateMutex);
	m_gatePassHold = true;
}

bool CPlaylistStream::lastFrameOut(int64_t& leaveMs)
{
	Infra::CPlainGuard guard(m_gateMutex);
	leaveMs = m_gateOutMs;
	return m_gateHasOut;
}

void CPlaylistStream::fillGate()
{
	if (m_state.load() != IFileListStreamHelper::statePaused)
		return;
	{
		Infra::CGuard values(m_valueMutex);
		if (!m_timer.paused())
			return;
	}
	{
		Infra::CPlainGuard gate(m_gateMutex);
		if (!m_gateHasOut || m_gateWaiters > 0 || m_gateFillAsked)
			return;
		m_gateFillAsked = true;
	}
	Infra::CGuard guard(m_mutex);
	if (m_fileStream)
		m_fileStream->stepFrame(1, false);
}

void CPlaylistStream::clockChanged(bool moved)
{
	Infra::CPlainGuard guard(m_gateMutex);
	// Inside a pass the other members may still be opening their files:
	// frames from the new place wait until the group hands out one clock for
	// all of them.
	if (moved && t_passDepth > 0)
		m_gateHeld = true;
	if (moved) {
		m_gateHasFront = false;
		m_gateHasOut = false;
	}
	wakeGateLocked();
}

void CPlaylistStream::parkGate(bool parked)
{
	Infra::CPlainGuard guard(m_gateMutex);
	if (m_gateParked == parked)
		return;
	m_gateParked = parked;
	if (parked)
		++m_gateMoves;
	wakeGateLocked();
}

void CPlaylistStream::awaitKeyframe()
{
	Infra::CPlainGuard guard(m_gateMutex);
	m_gatePicturesToDrop = kMaxPicturesBeforeKey;
	m_gateParked = false;
	++m_gateMoves;
	wakeGateLocked();
}

void CPlaylistStream::wakeGateLocked()
{
	++m_gateGeneration;
	m_gateWake.notify_all();
}

bool CPlaylistStream::waitUntilDue(const CMediaFrame& frame, bool& waited)
{
	const double utc = frame.getUtc();
	if (!(utc > 0))
		return true; // no calendar time: nothing to pace by
	const int64_t utcMs = static_cast<int64_t>(std::llround(utc * 1000.0));
	const int64_t leadMs = decodingLeadMs(frame);
	// The hold by decoding order ends at the open file's end: the next file
	// opens once the clock is past it, and the close would drop a frame of
	// this one still waiting (the last pictures in decoding order are shown
	// before the last reference picture, and would be held past the end).
	int64_t fileStartMs = 0;
	int64_t fileEndMs = 0;
	openedFileSpanMs(fileStartMs, fileEndMs);
	Infra::CPlainLock lock(m_gateMutex);
	// The file's reordering depth: how far the most reordered picture so far
	// is decoded before it is shown. Every frame leaves that long after its
	// decoding time, so a reference picture leaves at its presentation time
	// as before, and the pictures decoded after it follow at their own
	// moments instead of all at once, at the pace of the member's file.
	if (leadMs > m_gateReorderMs)
		m_gateReorderMs = leadMs;
	const int64_t delayMs = leadMs >= 0 ? m_gateReorderMs - leadMs : 0;
	if (m_gatePicturesToDrop > 0) {
		// After a seek: a picture before the keyframe the file landed on was
		// read at the old place. Held by the new clock until its time there,
		// it would hold up every frame of the new place behind it. (A bound,
		// for streams whose keyframes are not marked.)
		const int type = frame.getType();
		if (type == 'I') {
			m_gatePicturesToDrop = 0;
		} else if (type == 'P' || type == 'B') {
			--m_gatePicturesToDrop;
			return false;
		}
	}
	const uint64_t epoch = m_gateEpoch;
	const uint64_t moves = m_gateMoves;
	// Counted while it is here, so that fillGate knows whether a frame waits.
	++m_gateWaiters;
	m_gateFillAsked = false;
	struct CLeave
	{
		int& waiters;
		~CLeave() { --waiters; }
	} leaving{m_gateWaiters};
	for (;;) {
		if (m_gateEpoch != epoch)
			return false; // its file is being closed
		// Of a place the clock left: held by the new clock until its time
		// there, it would hold up the frames of the new place behind it (and
		// start the file's own pacing late).
		if (m_gateMoves != moves)
			return false;
		const bool parked = m_gateParked;
		const uint64_t generation = m_gateGeneration;
		const uint64_t nowUs = Infra::CTime::getCurrentMicroSecond();
		uint64_t deadlineUs = UINT64_MAX;
		bool forward = true;
		int64_t leaveMs = utcMs;
		if (!m_gateHeld && !m_gatePassHold && !parked) {
			const CMsTimer::State clock = clockState();
			forward = clock.speed > 0;
			// Forward, by decoding order (see above). Backward, only keyframes,
			// each a little after its time, never past its file's start: a
			// file paces them by their own times from the moment its first
			// came, and a file that opened last in a pass may have its first
			// frame only after the group's clock started, so that it would
			// hand out every frame late by as much, at its own pace.
			leaveMs = forward ? std::max(utcMs, std::min(utcMs + delayMs, fileEndMs))
			                  : reverseLeaveMs(utcMs, fileStartMs, clock.speed);
			if (clock.paused && clock.speed != 0) {
				// Paused, the clock stands at its position: a frame up to it
				// leaves, one beyond it waits until a step or the resume gets
				// there. So every member of a group shows the frames up to the
				// position of the pause, and none past it, however its file
				// stood when the pause came.
				const int64_t positionMs = static_cast<int64_t>(clock.base);
				const int64_t aheadMs = forward ? leaveMs - positionMs : positionMs - leaveMs;
				if (aheadMs <= 0) {
					noteOutLocked(leaveMs, forward);
					return true;
				}
				// A frame that comes while a file is being closed is most
				// likely of that file, whose close waits for this call: it
				// must not wait for a clock that stands.
				if (aheadMs > kMaxHoldMs || m_gateClosing > 0)
					return true;
			} else {
				int64_t inUs = 0;
				if (!dueInUs(clock, leaveMs, nowUs, inUs) || inUs > kMaxHoldMs * 1000)
					return true;
				if (nowUs < m_gateReleaseUs && static_cast<int64_t>(m_gateReleaseUs - nowUs) > inUs)
					inUs = static_cast<int64_t>(m_gateReleaseUs - nowUs);
				if (inUs <= 0) {
					// A picture that comes after a later one (a B picture, in
					// decoding order) is late by the reordering, not because the
					// file fell behind: only frames that move the front count.
					if (movesFrontLocked(utcMs, clock.speed))
						noteLatenessLocked(-inUs / 1000);
					noteOutLocked(leaveMs, forward);
					return true;
				}
				movesFrontLocked(utcMs, clock.speed);
				noteLatenessLocked(0);
				deadlineUs = nowUs + static_cast<uint64_t>(inUs);
			}
		}
		waited = true;
		Infra::waitUntilMicroSecond(lock.native(), m_gateWake, deadlineUs, [this, generation]()
		                                    MIROX_NO_THREAD_SAFETY_ANALYSIS { return m_gateGeneration != generation; });
		if (m_gateGeneration == generation && deadlineUs != UINT64_MAX &&
		    Infra::CTime::getCurrentMicroSecond() >= deadlineUs) {
			noteOutLocked(leaveMs, forward);
			return true;
		}
	}
}

int64_t CPlaylistStream::reverseLeaveMs(int64_t utcMs, int64_t fileStartMs, double speed)
{
	if (utcMs < fileStartMs)
		return utcMs;
	const double holdMs = static_cast<double>(kReverseHoldMs) * std::min(std::fabs(speed), kMaxReverseHoldRate);
	return std::max(utcMs - static_cast<int64_t>(holdMs), fileStartMs);
}

int64_t CPlaylistStream::decodingLeadMs(const CMediaFrame& frame)
{
	const unsigned long long presentation = frame.getPts(CMediaFrame::ptsPresentation);
	const unsigned long long decoding = frame.getPts(CMediaFrame::ptsDecode);
	// -1: none given (or the first frames of a file, whose decoding time the
	// file does not tell).
	if (decoding == 0 || decoding > presentation || presentation - decoding > kMaxDecodingLeadMs)
		return -1;
	return static_cast<int64_t>(presentation - decoding);
}

bool CPlaylistStream::movesFrontLocked(int64_t utcMs, double speed)
{
	const bool forward = speed > 0;
	if (m_gateHasFront && m_gateFrontForward == forward && (forward ? utcMs <= m_gateFrontMs : utcMs >= m_gateFrontMs))
		return false;
	m_gateHasFront = true;
	m_gateFrontForward = forward;
	m_gateFrontMs = utcMs;
	return true;
}

void CPlaylistStream::noteOutLocked(int64_t leaveMs, bool forward)
{
	if (!m_gateHasOut || (forward ? leaveMs > m_gateOutMs : leaveMs < m_gateOutMs))
		m_gateOutMs = leaveMs;
	m_gateHasOut = true;
}

void CPlaylistStream::noteLatenessLocked(int64_t lateMs)
{
	if (!m_windowHasFrames || lateMs < m_windowMinLateMs)
		m_windowMinLateMs = lateMs;
	m_windowHasFrames = true;
}

void CPlaylistStream::catchUpIfBehind()
{
	int64_t lateMs = 0;
	bool measured = false;
	{
		Infra::CPlainGuard guard(m_gateMutex);
		measured = m_windowHasFrames;
		lateMs = m_windowMinLateMs;
		m_windowHasFrames = false;
	}
	if (!measured)
		return;
	if (lateMs <= kBehindMs || lateMs > kUnrelatedLateMs || m_state.load() != IFileListStreamHelper::statePlaying) {
		m_catchUpSeconds = 1;
		return;
	}
	// Every frame of the last window came late: the file reads behind the
	// clock. It goes ahead of the clock, where its frames wait for it; a
	// keyframe far apart may land it behind again, so each try reaches further.
	CMsTimer::State clock = clockState();
	if (clock.paused || clock.speed == 0)
		return;
	const uint64_t positionS = clockPosition() / kMsPerSecond;
	const uint64_t targetS = clock.speed > 0 ? positionS + m_catchUpSeconds
	                                         : (positionS > m_catchUpSeconds ? positionS - m_catchUpSeconds : 0);
	m_catchUpSeconds = std::min<uint64_t>(m_catchUpSeconds * 2, kMaxCatchUpSeconds);
	Infra::logWarn("%s:%d: the file is %lld ms behind the play clock: moving it to %llu\n", kSourcePath, __LINE__,
	               static_cast<long long>(lateMs), static_cast<unsigned long long>(targetS));
	Infra::CGuard guard(m_mutex);
	if (m_fileStream)
		m_fileStream->seekByTime(Infra::CTime(targetS));
}

void CPlaylistStream::updateToState(State s)
{
	if (m_state.exchange(s) != s)
		m_noticeSignal(IFileListStreamHelper::noticeStateChanged);
}

void CPlaylistStream::handleStreamFrame(const CMediaFrame& frame)
{
	++t_deliveryDepth;
	// The frame goes out when the play clock reaches its time, so members of
	// a group running by one clock hand out the frames of one time together.
	bool waited = false;
	if (waitUntilDue(frame, waited))
		m_frameSignal(frame);
	// The source's thread may next wait for something other than the clock:
	// a test clock that woke it must not wait for it.
	if (waited)
		Infra::clockThreadIdle();
	--t_deliveryDepth;
}

// ---- Commands ------------------------------------------------------------

bool CPlaylistStream::config(const Json::Value&)
{
	return true;
}

bool CPlaylistStream::play()
{
	CPlaylist::MediaInfo file;
	bool sameName = false;
	{
		Infra::CGuard guard(m_valueMutex);
		file = m_playlist->getFile();
		sameName = file.name == m_mediaInfo.name;
	}
	bool isOpen = false;
	{
		Infra::CGuard guard(m_mutex);
		isOpen = static_cast<bool>(m_fileStream);
	}

	if (isOpen && sameName) {
		Infra::logError("this file is opened!!!!\n");
		if (m_state.load() != IFileListStreamHelper::statePaused)
			return false;
		{
			Infra::CGuard guard(m_valueMutex);
			m_timer.start();
		}
		bool resumed = false;
		{
			Infra::CGuard guard(m_mutex);
			clockChanged(true);
			resumed = m_fileStream && m_fileStream->play();
		}
		if (resumed)
			updateToState(IFileListStreamHelper::statePlaying);
		return resumed;
	}

	{
		Infra::CGuard guard(m_valueMutex);
		m_mediaInfo = file;
	}
	releaseFileStream();

	bool opened = false;
	// Only a play() overlapping this one on another thread can have opened a
	// file since the release above; it is closed like any other.
	Component::TComPtr<IFileStreamHelper> displaced;
	{
		Infra::CGuard guard(m_mutex);
		displaced.swap(m_fileStream);
		countClosingLocked(displaced, false);
		{
			COpening opening;
			m_fileStream = createFileStream(file.name);
		}
		double speed = 0;
		{
			Infra::CGuard values(m_valueMutex);
			speed = m_timer.speed();
			// The clock starts at the file's edge whether or not it opened, so
			// inspect() moves on from there.
			m_timer.reset(toMs(speed > 0 ? file.startTime : file.endTime), true);
		}
		if (m_fileStream) {
			if (speed != 1.0)
				m_fileStream->setSpeed(static_cast<float>(speed));
			if (speed < 0)
				m_fileStream->seekByTime(Infra::CTime(clockPosition() / kMsPerSecond));
			clockChanged(true);
			m_fileStream->attach(frameProc());
			m_fileStream->play();
			opened = true;
		}
	}
	if (displaced)
		finishClosing(displaced);
	if (!opened)
		return false;
	m_noticeSignal(IFileListStreamHelper::noticeFileChanged);
	updateToState(IFileListStreamHelper::statePlaying);
	return true;
}

bool CPlaylistStream::pause()
{
	{
		Infra::CGuard guard(m_valueMutex);
		m_timer.pause();
	}
	bool paused = false;
	{
		Infra::CGuard guard(m_mutex);
		paused = m_fileStream && m_fileStream->pause();
		clockChanged(false);
	}
	if (!paused)
		return false;
	updateToState(IFileListStreamHelper::statePaused);
	return true;
}

bool CPlaylistStream::stop()
{
	{
		Infra::CGuard guard(m_valueMutex);
		m_timer.pause();
	}
	releaseFileStream();
	return true;
}

bool CPlaylistStream::setSpeed(float speed)
{
	{
		Infra::CGuard guard(m_valueMutex);
		m_timer.speed(speed);
	}
	Infra::CGuard guard(m_mutex);
	// Held before the file's own pacing starts afresh at the new speed, so
	// that it cannot start behind the group's clock.
	clockChanged(true);
	if (m_fileStream)
		m_fileStream->setSpeed(speed);
	return true;
}

bool CPlaylistStream::getSpeed(float& speed)
{
	speed = static_cast<float>(clockSpeed());
	return true;
}

bool CPlaylistStream::stepFrame(int count, bool longStep)
{
	bool forward = false;
	unsigned long long positionMs = 0;
	{
		Infra::CGuard guard(m_valueMutex);
		if (!m_timer.paused())
			return false;
		forward = m_timer.speed() > 0;
		const int32_t stepMs = forward ? (longStep ? kLongStepMs : kFrameStepMs) : kReverseStepMs;
		// The distance is a 32-bit number: a huge count wraps instead of being undefined.
		const int32_t deltaMs = static_cast<int32_t>(static_cast<int64_t>(count) * stepMs);
		positionMs = stepped(m_timer.elapsed(), deltaMs);
		m_timer.reset(positionMs, false);
	}
	if (m_state.load() != IFileListStreamHelper::statePaused)
		return true;
	{
		Infra::CGuard guard(m_mutex);
		if (m_fileStream)
			m_fileStream->stepFrame(count, longStep);
		clockChanged(false);
	}
	const uint64_t second = positionMs / kMsPerSecond;
	const CPlaylist::MediaInfo file = openedFile();
	if (forward && second >= file.endTime.makeTime()) {
		playNextFile();
		pause();
	} else if (!forward && second <= file.startTime.makeTime()) {
		playPrevFile();
		pause();
	}
	return true;
}

bool CPlaylistStream::playTime(const Infra::CTime& t)
{
	unsigned long long positionMs = toMs(t);
	bool covered = false;
	{
		Infra::CGuard guard(m_valueMutex);
		covered = m_playlist->goTime(t);
	}
	if (covered) {
		play();
		Infra::CGuard guard(m_mutex);
		if (m_fileStream) {
			// Held before the seek: the frames of the new place must not go
			// out by the clock of the old one.
			clockChanged(true);
			awaitKeyframe();
			m_fileStream->seekByTime(t);
			Infra::CTime landed;
			if (m_fileStream->getTime(landed))
				positionMs = toMs(landed);
		}
	}
	{
		Infra::CGuard guard(m_valueMutex);
		m_timer.reset(positionMs, true);
	}
	{
		Infra::CGuard guard(m_mutex);
		clockChanged(true);
		// No file covers the time: the open one reads on where it was, and its
		// frames, far behind the clock, would go out at once at the file's own
		// pace, each member's at its own moment, until inspect() moves on;
		// and their times come again there. They are not handed out.
		if (!covered && m_fileStream)
			parkGate(true);
	}
	updateToState(IFileListStreamHelper::statePlaying);
	return true;
}

bool CPlaylistStream::playFile(const char* name)
{
	bool found = false;
	{
		Infra::CGuard guard(m_valueMutex);
		found = m_playlist->goFile(name);
	}
	if (!found)
		return false;
	play();
	return true;
}

bool CPlaylistStream::playNextFile()
{
	{
		Infra::CGuard guard(m_valueMutex);
		m_playlist->goNext();
	}
	play();
	return true;
}

bool CPlaylistStream::playPrevFile()
{
	{
		Infra::CGuard guard(m_valueMutex);
		m_playlist->goPrev();
	}
	play();
	return true;
}

void CPlaylistStream::setTimeTable(const TimeTable& table)
{
	MIROX_CHECK_SEQUENCE(m_passSequence);
	Infra::CGuard guard(m_valueMutex);
	m_timeTable = table;
}

void CPlaylistStream::inspect()
{
	MIROX_CHECK_SEQUENCE(m_passSequence);
	if (m_playlist->getFileCount() == 0 || m_state.load() == IFileListStreamHelper::stateStopped)
		return;
	catchUpIfBehind();
	const uint64_t second = clockPosition() / kMsPerSecond;
	if (second == m_lastSecond)
		return;
	m_lastSecond = second;

	uint64_t target = second;
	bool jump = true;
	{
		Infra::CGuard guard(m_valueMutex);
		const bool forward = m_timer.speed() > 0;
		const size_t ranges = m_timeTable.count();
		if (ranges > 0) {
			// find() gives count() past the last range: that wraps to the first.
			const size_t index = m_timeTable.find(second) % ranges;
			const TimeTable::Range range = m_timeTable.get(index);
			if (range.first <= second && second <= range.second) {
				jump = false;
			} else if (forward) {
				target = range.first;
			} else {
				target = m_timeTable.get((index + ranges - 1) % ranges).second;
			}
		}
	}

	if (jump) {
		Infra::logError("not in timetable!!!\n");
		playTime(Infra::CTime(target));
	} else {
		bool isOpen = false;
		{
			Infra::CGuard guard(m_mutex);
			isOpen = static_cast<bool>(m_fileStream);
		}
		bool otherFile = false;
		{
			Infra::CGuard guard(m_valueMutex);
			// A file of the playlist covers the second, but not the open one;
			// or none is open (a start at a file's end second, which belongs
			// to no file, in reverse moves into the file the second after).
			otherFile = m_playlist->goTime(Infra::CTime(second)) &&
			            (!isOpen || second < m_mediaInfo.startTime.makeTime() ||
			             second > m_mediaInfo.endTime.makeTime());
		}
		if (otherFile)
			play();
	}

	if (m_state.load() == IFileListStreamHelper::statePaused) {
		{
			Infra::CGuard guard(m_mutex);
			if (m_fileStream)
				m_fileStream->pause();
		}
		fillGate();
	}
}

void CPlaylistStream::action(const Command& cmd)
{
	MIROX_CHECK_SEQUENCE(m_passSequence);
	switch (cmd.type) {
	case Command::cmdPlay:
		traceCommand(__LINE__);
		play();
		break;
	case Command::cmdPause:
		traceCommand(__LINE__);
		pause();
		break;
	case Command::cmdSetSpeed:
		traceCommand(__LINE__);
		setSpeed(cmd.speed);
		break;
	case Command::cmdStepFrame:
		traceCommand(__LINE__);
		stepFrame(cmd.count, cmd.longStep);
		break;
	case Command::cmdPlayTime:
		traceCommand(__LINE__);
		playTime(Infra::CTime(cmd.time));
		break;
	case Command::cmdPlayFile:
		traceCommand(__LINE__);
		playFile(cmd.fileName);
		break;
	case Command::cmdPlayFileTime:
		traceCommand(__LINE__);
		playTime(Infra::CTime(cmd.fileTime));
		break;
	case Command::cmdStop:
		traceCommand(__LINE__);
		stop();
		break;
	default:
		break;
	}
}

// ---- Getters -------------------------------------------------------------

bool CPlaylistStream::getTime(Infra::CTime& t)
{
	t = Infra::CTime(clockPosition() / kMsPerSecond);
	return true;
}

bool CPlaylistStream::getState(State& s)
{
	s = m_state.load();
	return true;
}

int CPlaylistStream::getFileIndex()
{
	Infra::CGuard guard(m_valueMutex);
	return m_playlist->getFileIndex();
}

CPlaylist::MediaInfo CPlaylistStream::getMediaInfo(const char* name)
{
	// The files never change: no lock needed to read them.
	return m_playlist->getMediaInfoByName(name);
}

CPlaylist::MediaInfo CPlaylistStream::getMediaInfo(int id, bool first)
{
	return m_playlist->getMediaInfoByID(id, first);
}

bool CPlaylistStream::getPlayFileName(Infra::flex_string& name)
{
	name.clear();
	Infra::CGuard guard(m_valueMutex);
	name.append(m_mediaInfo.name.c_str(), m_mediaInfo.name.size());
	return true;
}

const TimeTable& CPlaylistStream::getTimeTable()
{
	return m_playlist->getTimeTable();
}

unsigned long long CPlaylistStream::clockPositionMsForTesting()
{
	return clockPosition();
}

int CPlaylistStream::framesWaitingForTesting()
{
	Infra::CPlainGuard guard(m_gateMutex);
	return m_gateWaiters;
}

// ---- Receivers -----------------------------------------------------------

bool CPlaylistStream::attach(FrameProc proc)
{
	const int result = m_frameSignal.attach(proc);
	return result > 0 || result == -2;
}

bool CPlaylistStream::detach(FrameProc proc, bool wait)
{
	return m_frameSignal.detach(proc, wait) >= 0;
}

bool CPlaylistStream::attachNotice(NoticeProc proc)
{
	const int result = m_noticeSignal.attach(proc);
	return result > 0 || result == -2;
}

bool CPlaylistStream::detachNotice(NoticeProc proc, bool wait)
{
	return m_noticeSignal.detach(proc, wait) >= 0;
}

} // namespace Stream
} // namespace Mirox
