#ifndef MIROX_SOURCES_RTSP_RECEIVER_H
#define MIROX_SOURCES_RTSP_RECEIVER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "DeliveryThread.h"
#include "Infra/Function.h"
#include "Infra/PlainMutex.h"
#include "MediaFrame.h"
#include "PlaybackPacer.h"
#include "RtspSession.h"
#include "StreamType.h"

namespace Mirox {
namespace Sources {

/// Receives one network stream (CRtspSession) on a thread of its own and
/// delivers its frames to one procedure: the engine of the network sources.
///
/// Runs: start(proc) begins a run and returns without waiting for the
/// network; its thread connects, reads and delivers. A run ends with
/// stop(), or after it delivered one invalid frame (CMediaFrame()) because
/// the connection failed, a read failed, a live stream ended, or no frame
/// came for the stall time
/// (connecting included; see kAutoTransportGraceMs). A later start()
/// connects afresh.
///
/// Live streams deliver every frame as it arrives. Recordings (`playback`)
/// are paced on the platform's clock by their positions at the set speed
/// (the server sends at its own pace, so a speed above 1 is bounded by it),
/// pause and resume as RTSP PAUSE and PLAY, seek as PLAY with a range, and
/// stop quietly at the end of the recording, ready for a seek. Their
/// calendar time is the recording's start plus the position, the start being
/// the arrival time (or the server's RTCP wall clock) of the first frame less
/// its position, or the time the receiver was made if a seek by time came
/// first; it is fixed from then on.
///
/// Threads: every operation may be called from any thread, proc included.
/// stop(proc) returns when proc is called no more and the run's thread has
/// closed its connection (prompt: blocking network calls are interrupted);
/// called from inside proc it returns at once, and proc is not called again.
/// Calls of proc never overlap: a run begun while a call of an earlier run
/// is in progress delivers once that call has returned (CDeliveryThread: a
/// start waits for an earlier run's thread still closing its connection).
/// The receiver is owned through shared_ptr; a run's thread holds a
/// reference, so the owner may let go of it inside proc.
class CRtspReceiver : public std::enable_shared_from_this<CRtspReceiver>
{
public:
	typedef Infra::TFunction1<void, const Stream::CMediaFrame&> FrameProc;

	struct Options
	{
		std::string url;        ///< may hold credentials: never logged (see redactUrl)
		int transport = CRtspSession::transportAuto;
		int channel = 0;
		Stream::StreamType streamType = Stream::streamTypeMain;
		bool playback = false;  ///< a recording rather than a live stream
		uint64_t stallTimeoutMs = 5000;
		/// Connecting may take this long; a connect that does not end in time
		/// is reported as a timeout.
		uint64_t connectTimeoutMs = 15000;
		int64_t senderClockBoundMs = CSenderClockMapper::kDefaultTrustBoundMs;
	};

	/// FFmpeg's own choice of transport tries UDP first and turns to TCP
	/// after 10 s without data; once connected, the first frame is awaited
	/// that much longer than the stall time so the fallback gets its chance.
	static const uint64_t kAutoTransportGraceMs = 10000;

	static std::shared_ptr<CRtspReceiver> create(const Options& options);
	~CRtspReceiver();
	CRtspReceiver(const CRtspReceiver&) = delete;
	CRtspReceiver& operator=(const CRtspReceiver&) = delete;

	/// For the next run.
	void setUrl(const std::string& url);
	void setTransport(int transport);

	/// False for an empty proc, or while started for another proc (true for
	/// the same one), or when no thread can be made.
	bool start(FrameProc proc);
	/// False when not started or started for another proc.
	bool stop(FrameProc proc);
	/// Ends any run for good (the owner's destructor); waits for the threads
	/// unless called on one of them.
	void shutdown();

	/// Recordings only (false for a live stream).
	bool pause();
	bool resume();
	/// A speed above 0; reverse play is not offered over RTSP.
	bool setSpeed(float speed);
	float speed();
	/// Position in ms from the recording's start; before a start it is done
	/// right after connecting.
	bool seekToPosition(int64_t positionMs);
	bool seekToUtc(int64_t utcMs);
	/// The current position (the last frame delivered, or a seek target) in
	/// ms, and the recording's length (-1 until connected or unknown).
	int64_t positionMs();
	int64_t durationMs();

	/// Calendar time (ms since 1970) of the last frame delivered or of the
	/// seek target; the time the receiver was made before either.
	int64_t timeUtcMs();
	/// The FFmpeg error code that ended the last run; 0 when none.
	int error();

private:
	explicit CRtspReceiver(const Options& options);

	/// The delivery thread's loop: holds the receiver while it runs, and
	/// connects again when a run that ended by itself is started from proc.
	void threadMain();
	/// One connection: connects, runs the session, closes it.
	void connectAndRun();
	/// Ends the delivery thread's waits (its `wake`).
	void wake() MIROX_EXCLUDES(m_mutex);
	/// The session's life on the run's thread: commands, reads, pacing and
	/// delivery, until the run ends. `shownUrl` is the redacted URL.
	void runSession(Infra::CPlainLock& lock, CRtspSession& session, const std::string& shownUrl,
	                uint64_t firstFrameGraceMs) MIROX_REQUIRES(m_mutex);
	/// Runs pending seek, pause and resume requests on the session. False
	/// when the run is over (stopped, or a request failed).
	bool applyCommandsLocked(Infra::CPlainLock& lock, CRtspSession& session, const std::string& shownUrl)
		MIROX_REQUIRES(m_mutex);
	/// Reads a packet into m_pending. False when the run is over. `frames` is
	/// the run's own list for what the session reads, kept from read to read
	/// so that a packet allocates none.
	bool readLocked(Infra::CPlainLock& lock, CRtspSession& session, const std::string& shownUrl, uint64_t graceMs,
	                std::vector<CRtspSession::Received>& frames) MIROX_REQUIRES(m_mutex);
	/// Delivers the first pending frame with the lock released around proc.
	/// False when the run is over.
	bool deliverFrontLocked(Infra::CPlainLock& lock) MIROX_REQUIRES(m_mutex);
	/// Ends the run with one invalid frame, unless it was stopped.
	void failLocked(Infra::CPlainLock& lock, int error, const char* what, const std::string& shownUrl)
		MIROX_REQUIRES(m_mutex);
	uint64_t dueTimeLocked(const CRtspSession::Received& next) MIROX_REQUIRES(m_mutex);
	void placeInRecordingLocked(CRtspSession::Received& next) MIROX_REQUIRES(m_mutex);
	void wakeLocked() MIROX_REQUIRES(m_mutex);
	bool runningLocked() const MIROX_REQUIRES(m_mutex) { return m_delivery.running(); }

	const bool m_playback;
	const uint64_t m_stallTimeoutMs;
	const uint64_t m_connectTimeoutMs;
	const int64_t m_senderClockBoundMs;
	const int m_channel;
	const Stream::StreamType m_streamType;

	// The helpers that take `lock` give it up around network calls and proc
	// with Infra::CPlainUnlock, which the thread-safety analysis follows.
	Infra::CPlainMutex m_mutex;
	std::condition_variable m_wake;

	std::string m_url MIROX_GUARDED_BY(m_mutex);
	int m_transport MIROX_GUARDED_BY(m_mutex);
	bool m_shutDown MIROX_GUARDED_BY(m_mutex) = false;

	// The started procedure; empty while stopped and once a run ended by
	// itself. Set before the delivery thread starts, emptied before it stops.
	FrameProc m_proc MIROX_GUARDED_BY(m_mutex);
	// The reference a new delivery thread takes over and holds while it runs.
	std::shared_ptr<CRtspReceiver> m_self MIROX_GUARDED_BY(m_mutex);
	// Bumped by every command, so that a waiting thread looks again.
	uint64_t m_generation MIROX_GUARDED_BY(m_mutex) = 0;
	int m_error MIROX_GUARDED_BY(m_mutex) = 0;

	// Frames read and not yet delivered (a packet may give several).
	std::deque<CRtspSession::Received> m_pending MIROX_GUARDED_BY(m_mutex);
	// No frame for the stall time since this moment: the stream is broken.
	uint64_t m_lastProgressMs MIROX_GUARDED_BY(m_mutex) = 0;

	// Recordings: requests, and where the session stands.
	bool m_paused MIROX_GUARDED_BY(m_mutex) = false;
	bool m_sessionPaused MIROX_GUARDED_BY(m_mutex) = false;
	bool m_seekPending MIROX_GUARDED_BY(m_mutex) = false;
	int64_t m_seekTargetMs MIROX_GUARDED_BY(m_mutex) = 0;
	bool m_atEnd MIROX_GUARDED_BY(m_mutex) = false;
	float m_speed MIROX_GUARDED_BY(m_mutex) = 1.0f;
	int64_t m_durationMs MIROX_GUARDED_BY(m_mutex) = -1;

	// Calendar time: the recording's start (fixed once m_startFixed), the
	// position and time of the last frame delivered or sought.
	bool m_startFixed MIROX_GUARDED_BY(m_mutex) = false;
	int64_t m_startUtcMs MIROX_GUARDED_BY(m_mutex) = 0;
	int64_t m_positionMs MIROX_GUARDED_BY(m_mutex) = 0;
	int64_t m_timeUtcMs MIROX_GUARDED_BY(m_mutex) = 0;

	// Pacing of recordings, by their positions.
	CPlaybackPacer m_pacer MIROX_GUARDED_BY(m_mutex);

	// Last, so that it is the first to go: its loop uses every field above.
	CDeliveryThread m_delivery;
};

} // namespace Sources
} // namespace Mirox

#endif
