#ifndef MIROX_STREAM_PLAYLIST_STREAM_H
#define MIROX_STREAM_PLAYLIST_STREAM_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>

#include <json/value.h>

#include "Component/ComPtr.h"
#include "IFileListStreamHelper.h"
#include "IFileStreamHelper.h"
#include "Infra/FlexString.h"
#include "Infra/Mutex.h"
#include "Infra/PlainMutex.h"
#include "Infra/SequenceChecker.h"
#include "Infra/Signal.h"
#include "Infra/ThreadAnnotations.h"
#include "Playlist/MsTimer.h"
#include "Playlist/Playlist.h"
#include "Playlist/TimeTable.h"

namespace Mirox {
namespace Stream {

/// Plays the files of one playlist one after another as a single timeline.
///
/// One file is open at a time, through a file stream helper made by the
/// framework's "FileStreamHelper" factory; its frames are passed on
/// unchanged. A play clock in calendar milliseconds runs at the play speed;
/// once a second of position, inspect() checks it against the files and the
/// time table of what may be played, and switches files or jumps over gaps.
/// A speed above 0 plays forward; any other speed counts as reverse play.
///
/// States: stopped (no file open; the start, after stop, after a failed
/// opening), playing (a file opened, a paused file resumed, or playTime),
/// paused (a pause the open file accepted). Every change sends exactly one
/// noticeStateChanged; opening a file sends noticeFileChanged between the
/// change to stopped (closing the old file) and the change to playing.
///
/// Threads: the commands (play ... stop, action, inspect, setTimeTable) are
/// meant to run one at a time on the timeslice thread, inside the sync
/// group's pass; overlapping commands from several threads are safe but
/// their outcome is their order's. The getters, attach/detach and
/// getTimeTable may be called from any thread at any time. Frames arrive on
/// the open file's delivery thread and are passed on there.
///
/// Guarantees: once play() has replaced the open file, or stop() or
/// destruction has closed it, no frame of the closed file is delivered any
/// more and none is running: the old file is detached with waiting. No lock
/// of this stream is held while a notice or a frame is sent, so receivers
/// may call any getter, and a notice receiver also any command, even inside
/// the notice of a closing. Such a command does not wait for closings whose
/// notice is still being sent, the one up its own stack among them: their
/// files may deliver until those closings return.
class CPlaylistStream
{
public:
	/// One playback command, queued by the sync group and handed to action().
	/// A command names its payload by type; the play-file command keeps its
	/// file name alive itself, so the command stays valid after the issuing
	/// helper or its playlist is gone. Any type outside 0..7 does nothing.
	struct Command
	{
		enum Type
		{
			cmdPlay = 0,
			cmdPause = 1,
			cmdSetSpeed = 2,
			cmdStepFrame = 3,
			cmdPlayTime = 4,
			cmdPlayFile = 5,
			cmdPlayFileTime = 6,
			cmdStop = 7,
		};

		int32_t type = cmdPlay;
		float speed = 0;          ///< cmdSetSpeed
		int32_t count = 0;        ///< cmdStepFrame
		bool longStep = false;    ///< cmdStepFrame
		uint64_t time = 0;        ///< cmdPlayTime: calendar seconds
		const char* fileName = nullptr; ///< cmdPlayFile: points into fileNameOwner; nullable
		uint64_t fileTime = 0;    ///< cmdPlayFile, cmdPlayFileTime: calendar seconds
		CPlaylistStream* stream = nullptr; ///< the issuing stream (borrowed; compared, never called)
		std::shared_ptr<const std::string> fileNameOwner;

		static Command make(int32_t type, CPlaylistStream* stream);
		static Command setSpeedTo(float speed, CPlaylistStream* stream);
		static Command stepFrame(int32_t count, bool longStep, CPlaylistStream* stream);
		static Command playTime(uint64_t seconds, CPlaylistStream* stream);
		/// Copies `name` (null: empty).
		static Command playFile(const char* name, uint64_t seconds, CPlaylistStream* stream);
	};

	typedef IFileListStreamHelper::State State;
	typedef IFileListStreamHelper::Notice Notice;
	typedef IFileListStreamHelper::FrameProc FrameProc;
	typedef IFileListStreamHelper::NoticeProc NoticeProc;

	/// A new stream over a copy of the files (transfer full: free it with
	/// destroy). Nothing is opened yet; the clock stands paused at 0. `infos`
	/// is borrowed and nullable; `config` is copied and handed to every file
	/// stream helper.
	static CPlaylistStream* create(const IFileListStreamHelper::MediaFileInfo* infos, int count,
	                               const Json::Value& config);
	/// Closes the open file (moving to stopped) and frees this stream. No
	/// command may run on it meanwhile; receivers still attached get the
	/// last noticeStateChanged, from which they may stop() it but must not
	/// open a file.
	void destroy();
	/// As destroy(); nothing for null.
	static void destroy(CPlaylistStream* stream);

	/// Has no effect.
	bool config(const Json::Value& config);
	/// Opens the playlist's current file (or resumes it when it is the open
	/// one and paused). False when the file cannot be opened (the clock runs
	/// on from its start, or its end in reverse) or is open and playing.
	bool play();
	/// Pauses the clock; true and paused if the open file accepted it.
	bool pause();
	/// Pauses the clock and closes the open file; always true.
	bool stop();
	/// Any value is taken; the position reached so far stays.
	bool setSpeed(float speed);
	bool getSpeed(float& speed);
	/// Only while the clock is paused (else false): moves by `count` steps of
	/// 40 ms, 2000 ms when `longStep`, -2000 ms in reverse; a paused stream
	/// that steps past its file moves to the next (previous) one, paused.
	bool stepFrame(int count, bool longStep);
	/// Plays from `t`: the file covering it, if any, seeked there; the clock
	/// starts at `t` (or where the file landed) and the state is playing.
	bool playTime(const Infra::CTime& t);
	/// Plays the file named exactly `name` (nullable); false if none.
	bool playFile(const char* name);
	/// The next (previous) file, wrapping around; always true.
	bool playNextFile();
	bool playPrevFile();
	/// The play position, whole seconds.
	bool getTime(Infra::CTime& t);
	bool getState(State& s);
	/// The playlist's cursor.
	int getFileIndex();
	/// Copies of playlist entries; CPlaylist::MediaInfo::null when none.
	CPlaylist::MediaInfo getMediaInfo(const char* name);
	CPlaylist::MediaInfo getMediaInfo(int id, bool first);
	/// The name of the open (or last opened) file.
	bool getPlayFileName(Infra::flex_string& name);
	/// The playlist's own table of file times; it never changes, so the
	/// reference stays valid while the stream lives.
	const TimeTable& getTimeTable();
	/// The time that may be played from now on (copied).
	void setTimeTable(const TimeTable& table);

	/// Receivers are borrowed delegates. attach is true also for a delegate
	/// attached already; detach(proc, true) returns when proc is not running
	/// on another thread.
	bool attach(FrameProc proc);
	bool detach(FrameProc proc, bool wait);
	bool attachNotice(NoticeProc proc);
	bool detachNotice(NoticeProc proc, bool wait);

	/// Moves to `s` and sends noticeStateChanged if it differs.
	void updateToState(State s);
	/// The open file's frame procedure: passes the frame on.
	void handleStreamFrame(const CMediaFrame& frame);
	/// Once-a-second supervision of the play position (timeslice thread).
	void inspect();
	/// Carries out one command (timeslice thread); unknown types do nothing.
	void action(const Command& cmd);

	/// A pass of a sync group over its members, on the calling thread, from
	/// construction to destruction: every play clock read in it reads the
	/// pass's one clock reading `nowMs`, and a command that moves the clock
	/// to a new place keeps the frames back (clockHeld) until the group gives
	/// the members their common clock with adoptClock. Outside a pass the
	/// frames go by the stream's own clock at once.
	class CGroupPass
	{
	public:
		/// Told on the pass's thread when a member begins to open a file
		/// (`began` true) and when that opening is over (false), so that
		/// whoever waits for the pass need not wait for the opening.
		class IOpenObserver
		{
		public:
			virtual void openingFile(bool began) = 0;

		protected:
			~IOpenObserver() = default;
		};

		/// `observer` is borrowed and nullable.
		explicit CGroupPass(unsigned long long nowMs, IOpenObserver* observer = nullptr);
		~CGroupPass();
		CGroupPass(const CGroupPass&) = delete;
		CGroupPass& operator=(const CGroupPass&) = delete;

	private:
		CMsTimer::CFrozenNow m_frozen;
		IOpenObserver* const m_previousObserver;
	};

	/// The play clock as it stands.
	CMsTimer::State clockState() MIROX_EXCLUDES(m_valueMutex);
	/// A command of a pass moved the clock and the frames wait for adoptClock.
	bool clockHeld() MIROX_EXCLUDES(m_gateMutex);
	/// Sets the play clock to `state` (the group's common clock); frames go
	/// out by it from now on, and none before `releaseUs` (microseconds of
	/// CTime::getCurrentMicroSecond; 0: no such bound), so that frames due
	/// already when a group's clock starts go out at one moment on every
	/// member.
	void adoptClock(const CMsTimer::State& state, uint64_t releaseUs = 0) MIROX_EXCLUDES(m_gateMutex, m_valueMutex);

	/// Frames wait at the gate until the next adoptClock, whatever the clock
	/// says: a pause is about to be handed out, and none may leave past the
	/// position it takes.
	void holdFrames() MIROX_EXCLUDES(m_gateMutex);
	/// The time by which the last frame that left by the play clock left
	/// (its presentation time, or later for a picture held by decoding
	/// order), since the clock last moved or a file was closed; false when
	/// none did.
	bool lastFrameOut(int64_t& leaveMs) MIROX_EXCLUDES(m_gateMutex);
	/// While paused, with no frame waiting at the gate and frames out since
	/// the clock last moved: the open file hands out one more frame (a step
	/// of one), which leaves if it is up to the clock's position and waits
	/// at the gate if it is beyond. So a member whose file had not yet
	/// handed out every frame up to the position of a pause gets there,
	/// and every member then waits with its next frame.
	void fillGate() MIROX_EXCLUDES(m_mutex, m_gateMutex, m_valueMutex);

	/// The play clock's position in milliseconds.
	unsigned long long clockPositionMsForTesting();
	/// Frames with a calendar time waiting at the gate now.
	int framesWaitingForTesting() MIROX_EXCLUDES(m_gateMutex);

private:
	CPlaylistStream(const IFileListStreamHelper::MediaFileInfo* infos, int count, const Json::Value& config);
	~CPlaylistStream();
	CPlaylistStream(const CPlaylistStream&) = delete;
	CPlaylistStream& operator=(const CPlaylistStream&) = delete;

	FrameProc frameProc() const { return FrameProc(&CPlaylistStream::handleStreamFrame, this); }
	/// Closes the open file, if any: moves to stopped and detaches from it
	/// with waiting, without m_mutex, so a frame being delivered completes
	/// first and no later one comes.
	///
	/// Then, like every command that closes or replaces a file, it waits
	/// until closings on other threads are done too (a stop() overlapping a
	/// play()), so no closed file delivers once it returns.
	void releaseFileStream() MIROX_EXCLUDES(m_mutex, m_valueMutex);
	/// Counts `closing` (nullable) as a closing in progress; `announces` when
	/// its stopped notice is still to be sent.
	void countClosingLocked(const Component::TComPtr<IFileStreamHelper>& closing, bool announces)
	        MIROX_REQUIRES(m_mutex);
	/// Detaches from `closing` with waiting, drops it and ends its count.
	void finishClosing(Component::TComPtr<IFileStreamHelper>& closing) MIROX_EXCLUDES(m_mutex, m_valueMutex);
	/// Returns when no closing is in progress on any thread. At once inside a
	/// frame call, where a closing may be waiting for that call; inside a
	/// closing's notice, as soon as every closing still running is sending
	/// its notice (this caller's own among them, up its stack).
	void waitForReleases() MIROX_EXCLUDES(m_mutex, m_valueMutex);
	Component::TComPtr<IFileStreamHelper> createFileStream(const std::string& name) const;
	/// After a command changed the clock: frames waiting for their time look
	/// again; inside a pass, when `moved` (the clock took a new place, started
	/// or changed speed: the file's own pacing starts afresh), they wait for
	/// the group's common clock.
	void clockChanged(bool moved) MIROX_EXCLUDES(m_gateMutex, m_valueMutex);
	/// Whether the open file's frames are of a place the clock left (see
	/// m_gateParked).
	void parkGate(bool parked) MIROX_EXCLUDES(m_gateMutex);
	/// Before a seek by time of the open file (see m_gatePicturesToDrop).
	void awaitKeyframe() MIROX_EXCLUDES(m_gateMutex);
	void wakeGateLocked() MIROX_REQUIRES(m_gateMutex);
	/// On the delivering thread: returns when the play clock reaches the
	/// frame's calendar time (at once for a frame without one, or a time far
	/// off the clock; paused, at once for a frame up to the clock's position,
	/// and for one beyond it when a step or the resume gets there). False when the frame's file is
	/// being closed meanwhile: the frame is dropped. `waited` tells whether it
	/// waited at all.
	bool waitUntilDue(const CMediaFrame& frame, bool& waited) MIROX_EXCLUDES(m_gateMutex, m_valueMutex);
	void noteLatenessLocked(int64_t lateMs) MIROX_REQUIRES(m_gateMutex);
	/// A frame left by the clock at `leaveMs` (see lastFrameOut).
	void noteOutLocked(int64_t leaveMs, bool forward) MIROX_REQUIRES(m_gateMutex);
	/// How long before its presentation time the frame is to be decoded
	/// (the frame header's decoding time), -1 when it does not say.
	static int64_t decodingLeadMs(const CMediaFrame& frame);
	/// The open file's start and end on the calendar, in milliseconds.
	void openedFileSpanMs(int64_t& startMs, int64_t& endMs) MIROX_EXCLUDES(m_valueMutex);
	/// When a keyframe at `utcMs` leaves in reverse play at `speed`: a
	/// little after its time, by the clock, never past `fileStartMs`.
	static int64_t reverseLeaveMs(int64_t utcMs, int64_t fileStartMs, double speed);
	/// Whether the frame at `utcMs` goes past every frame before it in the
	/// direction of play (else it is a reordered picture); it becomes the
	/// front if so.
	bool movesFrontLocked(int64_t utcMs, double speed) MIROX_REQUIRES(m_gateMutex);
	/// In a pass: a file whose frames all came late since the last pass is
	/// moved ahead of the clock, so that it is back in step at once.
	void catchUpIfBehind() MIROX_EXCLUDES(m_mutex, m_gateMutex, m_valueMutex);
	/// Copies of values client threads also read.
	CPlaylist::MediaInfo openedFile() MIROX_EXCLUDES(m_valueMutex);
	unsigned long long clockPosition() MIROX_EXCLUDES(m_valueMutex);
	double clockSpeed() MIROX_EXCLUDES(m_valueMutex);

	Infra::TSignal1<const CMediaFrame&> m_frameSignal;
	Infra::TSignal1<Notice> m_noticeSignal;
	Component::TComPtr<IFileStreamHelper> m_fileStream MIROX_GUARDED_BY(m_mutex);

	/// Owned. Its files and table never change; its cursor does.
	CPlaylist* const m_playlist;
	const Json::Value m_config;
	/// Written by the commands, read by any thread.
	std::atomic<State> m_state;
	CPlaylist::MediaInfo m_mediaInfo MIROX_GUARDED_BY(m_valueMutex);
	/// Read and written by inspect() only.
	uint64_t m_lastSecond;
	TimeTable m_timeTable MIROX_GUARDED_BY(m_valueMutex);
	CMsTimer m_timer MIROX_GUARDED_BY(m_valueMutex);
	/// Guards m_fileStream: its replacement and every call into the file
	/// stream. Never held while a notice is sent, while updateToState runs,
	/// or while an old file stream is detached with waiting.
	Infra::CMutex m_mutex;
	/// Guards what client threads read while commands write it: the clock,
	/// m_mediaInfo, m_timeTable and the playlist's cursor. Held only for the
	/// read or write itself, never across a call out of this stream; taken
	/// after m_mutex when both are held.
	Infra::CMutex m_valueMutex;
	/// Guards m_releasing, the closings of file streams in progress, and
	/// m_announcing, those of them still sending their stopped notice; held
	/// only to count and to wait. Taken after m_mutex when a closing is counted.
	Infra::CMutex m_releaseMutex;
	std::condition_variable_any m_released;
	int m_releasing MIROX_GUARDED_BY(m_releaseMutex) = 0;
	/// The gate where frames wait for their time on the play clock. Held only
	/// to look and to count, never across a call out of this stream; taken
	/// after m_mutex, before m_valueMutex.
	Infra::CPlainMutex m_gateMutex;
	std::condition_variable m_gateWake;
	/// Frames wait for the group's common clock (see CGroupPass).
	bool m_gateHeld MIROX_GUARDED_BY(m_gateMutex) = false;
	/// A pause is being handed out: frames wait for adoptClock (holdFrames).
	bool m_gatePassHold MIROX_GUARDED_BY(m_gateMutex) = false;
	/// The clock moved to a time no file covers: the open file's frames are
	/// of the place it left; they wait, and are dropped once a file is sought
	/// or opened.
	bool m_gateParked MIROX_GUARDED_BY(m_gateMutex) = false;
	/// Bumped when the gate is parked and when the open file is sought: a
	/// frame that came before is of the place the clock left, and is dropped.
	uint64_t m_gateMoves MIROX_GUARDED_BY(m_gateMutex) = 0;
	/// A seek by time was asked of the open file: until a video keyframe
	/// comes, its other pictures are of the place it left (read before the
	/// seek landed) or cannot be decoded, and this many more are dropped.
	int m_gatePicturesToDrop MIROX_GUARDED_BY(m_gateMutex) = 0;
	/// The largest decoding lead (decodingLeadMs) of the open file's frames.
	int64_t m_gateReorderMs MIROX_GUARDED_BY(m_gateMutex) = 0;
	/// No frame goes out before this moment (adoptClock).
	uint64_t m_gateReleaseUs MIROX_GUARDED_BY(m_gateMutex) = 0;
	/// Bumped at every change of the clock: waiting frames look again.
	uint64_t m_gateGeneration MIROX_GUARDED_BY(m_gateMutex) = 0;
	/// Bumped when a file starts closing: its waiting frames are dropped.
	uint64_t m_gateEpoch MIROX_GUARDED_BY(m_gateMutex) = 0;
	/// Closings counted and not yet past their detach: frames coming
	/// meanwhile do not wait for a paused clock.
	int m_gateClosing MIROX_GUARDED_BY(m_gateMutex) = 0;
	/// The latest frame time (earliest in reverse) that went through the gate
	/// since the clock last moved or a file was closed.
	bool m_gateHasFront MIROX_GUARDED_BY(m_gateMutex) = false;
	bool m_gateFrontForward MIROX_GUARDED_BY(m_gateMutex) = true;
	int64_t m_gateFrontMs MIROX_GUARDED_BY(m_gateMutex) = 0;
	/// The leave time of the last frame out by the clock (lastFrameOut).
	bool m_gateHasOut MIROX_GUARDED_BY(m_gateMutex) = false;
	int64_t m_gateOutMs MIROX_GUARDED_BY(m_gateMutex) = 0;
	/// Frames with a calendar time inside waitUntilDue now.
	int m_gateWaiters MIROX_GUARDED_BY(m_gateMutex) = 0;
	/// fillGate asked the file for a frame, and none has come to the gate since.
	bool m_gateFillAsked MIROX_GUARDED_BY(m_gateMutex) = false;
	/// The least lateness of the frames since the last inspection.
	bool m_windowHasFrames MIROX_GUARDED_BY(m_gateMutex) = false;
	int64_t m_windowMinLateMs MIROX_GUARDED_BY(m_gateMutex) = 0;
	/// How far ahead the next catch-up moves the file; inspect() only.
	uint64_t m_catchUpSeconds = 1;
	int m_announcing MIROX_GUARDED_BY(m_releaseMutex) = 0;
	Infra::CSequenceChecker m_passSequence; // action, inspect and setTimeTable: one pass at a time
};

} // namespace Stream
} // namespace Mirox

#endif
