#ifndef MIROX_SOURCES_FILE_STREAM_SOURCE_H
#define MIROX_SOURCES_FILE_STREAM_SOURCE_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "DeliveryThread.h"
#include "Infra/Clock.h"
#include "IStreamSource.h"
#include "Infra/PlainMutex.h"
#include "MediaFileReader.h"
#include "PlaybackPacer.h"

namespace Mirox {
namespace Sources {

/// "Local.MediaFileStream": plays one recorded file (CMediaFileReader says
/// which files open and how their calendar time is found).
///
/// Delivery: after start(proc) a thread of the source's own calls proc with
/// every frame, paced by the frames' decoding times at the set speed on the
/// platform's clock. A positive speed plays forward at that rate; zero or a
/// negative speed plays backward, keyframes of the reference stream only, in
/// reverse order, paced at the absolute speed (zero: 1). At the end of the
/// file (or its start, backward) delivery stops quietly; a read error or a
/// file cut short delivers one invalid frame (CMediaFrame()) instead, and a
/// later start() tries to read on.
///
/// Position: seek and seekByTime land on the reference keyframe at or before
/// the target, and getTime at once gives that keyframe's calendar time; it
/// is the next frame delivered, whichever the direction. Otherwise getTime
/// gives the calendar time of the last reference frame delivered (the
/// file's start before any). stop() keeps the position: a later start()
/// goes on from there. stepFrame works while paused and started: forward it
/// delivers the next `count` video frames (keyframes with `longStep`),
/// dropping audio; backward it delivers the `count` keyframes before the
/// position.
///
/// Threads: every operation may be called from any thread, proc included.
/// No operation waits for the file except seek and seekByTime, which read
/// it on the caller's thread; they and stop() cut a read of the delivery
/// thread short. stop(proc) returns when proc is called no more; called from
/// inside proc it does not wait for itself. One proc at a time: start with
/// another delegate while started fails. Calls of proc never overlap: a run
/// begun while a call of the previous run is in progress delivers once that
/// call has returned. The last reference may be released from inside proc.
class CFileStreamSource : public Stream::IStreamSource
{
public:
	/// A source over the file, with one reference (transfer full); null when
	/// the file does not open.
	static CFileStreamSource* create(const std::string& path);

	void destroy() override;
	Infra::CVersion getVersion() override;

	bool start(Infra::TFunction1<void, const Stream::CMediaFrame&> proc) override;
	bool stop(Infra::TFunction1<void, const Stream::CMediaFrame&> proc) override;
	bool pause() override;
	bool resume() override;
	bool setSpeed(float speed) override;
	bool seek(int offset, Infra::CFile::SeekPosition position) override;
	bool seekByTime(const Infra::CTime& time) override;
	bool stepFrame(int count, bool longStep) override;
	bool getTime(Infra::CTime& time) override;
	bool getSpeed(float& speed) override;
	bool getError(int& error) override;
	bool config(const Json::Value& parameters) override;

private:
	/// A frame taken from the file and not yet delivered.
	struct Pending
	{
		Stream::CMediaFrame frame;
		int64_t decodingMs = 0;     // ms since the file's start: forward pacing
		int64_t presentationMs = 0; // ms since the file's start: backward pacing
		int64_t position = 0;       // presentation timestamp, reference stream's time base
		int64_t utcMs = 0;
		bool reference = false;     // of the reference stream
		bool key = false;
		bool immediate = false;     // the invalid frame of a broken read: not paced
	};
	/// What a read of the delivery thread starts from (a copy of the
	/// position state) and what it brings back.
	struct Fetch
	{
		bool forward = true;
		bool reposition = false;
		bool hasPosition = false;
		int64_t position = 0;
		int64_t lastMs = 0;
		std::vector<Pending> frames;
		bool atEnd = false;
		bool broken = false;
		bool interrupted = false;
		int error = 0;

		/// Back to a fresh fetch; the list keeps its storage.
		void reset()
		{
			forward = true;
			reposition = false;
			hasPosition = false;
			position = 0;
			lastMs = 0;
			frames.clear();
			atEnd = false;
			broken = false;
			interrupted = false;
			error = 0;
		}
	};

	CFileStreamSource(std::unique_ptr<CMediaFileReader> reader);
	~CFileStreamSource() override;

	/// The delivery thread's loop: reads, paces and delivers while the run goes on.
	void deliveryLoop();
	/// Ends the waits of the delivery thread (the delivery thread's `wake`).
	void wake() MIROX_EXCLUDES(m_mutex);
	/// Stops the delivery thread from another thread.
	void stopDelivery() MIROX_EXCLUDES(m_mutex);
	/// True while the run goes on; held under m_mutex so that it reads with
	/// the state a wait tests.
	bool runningLocked() const MIROX_REQUIRES(m_mutex) { return m_delivery.running(); }
	/// Delivers the first pending frame while the run goes on, with the lock
	/// released around proc. False when the last reference was released
	/// inside proc: the object is gone and the thread must end without
	/// touching it.
	bool deliverFrontLocked(Infra::CPlainLock& lock) MIROX_REQUIRES(m_mutex);
	/// False as deliverFrontLocked.
	bool runStepsLocked(Infra::CPlainLock& lock) MIROX_REQUIRES(m_mutex);
	/// Reads the next frames for the current direction into m_ready, with
	/// m_mutex released while the file is read.
	void fetchLocked(Infra::CPlainLock& lock) MIROX_REQUIRES(m_mutex);
	void readForwardReaderLocked(Fetch& fetch) MIROX_REQUIRES(m_readerMutex);
	void readBackwardReaderLocked(Fetch& fetch) MIROX_REQUIRES(m_readerMutex);
	void repositionReaderLocked(Fetch& fetch) MIROX_REQUIRES(m_readerMutex);
	void appendReaderLocked(const AVPacket& packet, Fetch& fetch) MIROX_REQUIRES(m_readerMutex);
	void applyLocked(Fetch& fetch) MIROX_REQUIRES(m_mutex);
	/// Seeks the file to the keyframe at or before `targetMs` and makes it
	/// the next frame; holds the reader lock, takes m_mutex to apply.
	bool landReaderLocked(int64_t targetMs) MIROX_REQUIRES(m_readerMutex);
	uint64_t dueTimeLocked(const Pending& next) MIROX_REQUIRES(m_mutex);
	/// The media time the pacer goes by for `pending` in the current direction.
	int64_t pacingMsLocked(const Pending& pending) const MIROX_REQUIRES(m_mutex);
	void waitLocked(Infra::CPlainLock& lock, uint64_t deadlineMs) MIROX_REQUIRES(m_mutex);
	void wakeLocked() MIROX_REQUIRES(m_mutex);
	void changeDirectionLocked() MIROX_REQUIRES(m_mutex);
	bool forwardLocked() const MIROX_REQUIRES(m_mutex) { return m_speed > 0; }

	// Set at construction, constant after.
	const int64_t m_startUtcMs;
	const int64_t m_durationMs;

	// Lock order: m_readerMutex before m_mutex. The reader is only used with
	// m_readerMutex held; m_mutex is never held while the file is read, so
	// that commands other than seeks never wait for the disk. The helpers
	// that take `lock` give m_mutex up around reads, joins and proc with
	// Infra::CPlainUnlock, which the thread-safety analysis follows.
	Infra::CPlainMutex m_readerMutex;
	std::unique_ptr<CMediaFileReader> m_reader MIROX_GUARDED_BY(m_readerMutex);
	// The frames of the packet at hand: kept from packet to packet so that
	// a packet allocates no list, and emptied after each.
	std::vector<Stream::CMediaFrame> m_converted MIROX_GUARDED_BY(m_readerMutex);
	// The delivery thread's read and the packet it reads into, kept from
	// read to read for the same reason.
	Fetch m_fetch MIROX_GUARDED_BY(m_readerMutex);
	AvPacketPtr m_packet MIROX_GUARDED_BY(m_readerMutex);
	// Threads waiting to take the reader, or to join the delivery thread:
	// while above 0 the delivery thread's reads give up.
	std::atomic<int> m_readAborts{0};

	Infra::CPlainMutex m_mutex;
	Infra::CWakeCounter m_wake;
	std::deque<Pending> m_ready MIROX_GUARDED_BY(m_mutex);

	// The started procedure; empty while stopped. Set before the delivery
	// thread starts and emptied before it stops, so the thread never calls
	// an empty one.
	Infra::TFunction1<void, const Stream::CMediaFrame&> m_proc MIROX_GUARDED_BY(m_mutex);
	// Every command bumps it, so that a waiting thread looks again.
	uint64_t m_generation MIROX_GUARDED_BY(m_mutex) = 0;
	// Bumped when the direction changes: a read in progress then belongs
	// to the old direction and is dropped.
	uint64_t m_directionGeneration MIROX_GUARDED_BY(m_mutex) = 0;

	// Playback settings.
	bool m_paused MIROX_GUARDED_BY(m_mutex) = false;
	float m_speed MIROX_GUARDED_BY(m_mutex) = 1.0f;
	int m_stepCount MIROX_GUARDED_BY(m_mutex) = 0;
	bool m_stepLong MIROX_GUARDED_BY(m_mutex) = false;

	// Position: the last reference frame delivered, or the keyframe a seek
	// landed on (m_landed until it is delivered).
	bool m_hasPosition MIROX_GUARDED_BY(m_mutex) = false;
	int64_t m_position MIROX_GUARDED_BY(m_mutex) = 0;
	int64_t m_timeUtcMs MIROX_GUARDED_BY(m_mutex) = 0;
	bool m_landed MIROX_GUARDED_BY(m_mutex) = false;
	// The file is not where forward play goes on (after backward reads, a
	// turn, an interrupted read): forward play seeks back to the position.
	bool m_repositionForward MIROX_GUARDED_BY(m_mutex) = false;
	// Nothing more to read in this direction (end, start, or broken).
	bool m_atEnd MIROX_GUARDED_BY(m_mutex) = false;
	int m_error MIROX_GUARDED_BY(m_mutex) = 0;
	int64_t m_lastFetchMs MIROX_GUARDED_BY(m_mutex) = 0;

	// Pacing, by decoding times forward and presentation times backward.
	CPlaybackPacer m_pacer MIROX_GUARDED_BY(m_mutex);

	// Last, so that it is the first to go: its loop uses every field above.
	CDeliveryThread m_delivery;
};

} // namespace Sources
} // namespace Mirox

#endif
