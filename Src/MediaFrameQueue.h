#ifndef MIROX_STREAM_MEDIA_FRAME_QUEUE_H
#define MIROX_STREAM_MEDIA_FRAME_QUEUE_H

#include "MediaFrame.h"

namespace Mirox {
namespace Stream {

/// The most recent frames of a live stream, for pre-recording and for
/// readers that go at their own pace.
///
/// Every frame put gets the next sequence number (0, 1, 2, ...; numbers only
/// grow, `clear` included, and never wrap). Readers keep their own position
/// and are told how many frames they missed when the queue has moved past
/// them.
///
/// The queue bounds itself twice, always dropping the oldest frames. By
/// count: a put first trims the queue to its limit (5 to the capacity), then
/// adds the new frame, so below the capacity it holds the limit plus the
/// newest frame. By packet memory, with the halve-then-trickle rule: when the
/// process's packet pool is at 299/1024 free or below, a put first drops the
/// older half of the queue; for the following (half the queue) puts of that
/// queue only a pool at 199/1024 or below drops more, 25 frames a put. A drop
/// leaves at least 5 frames. The pool is sampled on every 65th put over all
/// queues of the process.
///
/// Held frames share their packets with the caller's frames; the queue holds
/// one reference per frame until the frame is dropped. All slots are made at
/// construction: puts and gets do no allocation of their own.
///
/// Threads: any thread may call any operation; one mutex per queue
/// serialises all of them except `count`, which reads without it.
class CMediaFrameQueue
{
public:
	/// A queue of `maxCount` slots (at least 5); the limit starts at the capacity.
	explicit CMediaFrameQueue(int maxCount);
	/// Drops the queue's references to all held frames.
	~CMediaFrameQueue();
	CMediaFrameQueue(const CMediaFrameQueue&) = delete;
	CMediaFrameQueue& operator=(const CMediaFrameQueue&) = delete;

	/// Appends a copy of `frame` (sharing its packet) under the next sequence
	/// number, dropping old frames first as the limit and the pool require.
	void putFrame(const CMediaFrame& frame);
	/// Sets the limit to `maxCount` raised to 5 and capped at the capacity;
	/// the oldest frames above it are dropped at once.
	void limit(int maxCount);
	/// Frames held now; no lock, so the value may be stale when it returns.
	int count() const;
	/// Drops all frames. Numbering continues: readers stay where they are.
	void clear();
	/// Reads the frame at the reader's position `seq` and moves `seq` past it.
	/// `seq` = -1 starts at the newest frame, 0 at the oldest held. `lost` is
	/// the number of frames the queue dropped before the reader got to them
	/// (never counted for a reader starting at 0). An empty frame (not
	/// `valid`) means there is nothing to read for now.
	CMediaFrame getFrame(long long& seq, long long& lost) const;
	/// The number of the oldest held frame whose slot-0 time (milliseconds)
	/// lies within `seconds` of the newest frame's; 0 when empty.
	long long getPreFrameSn(int seconds) const;

	/// Test hook: forgets the process-wide pool sample (the level reads
	/// 1024 again) and restarts the count towards the next sample.
	static void resetMemoryLevelForTesting();
	/// Test hook: drops all frames as `clear` does and gives the next frame
	/// the number `nextSeq` (not below the next number it would get), so a
	/// test reaches numbers that a live channel reaches only after years.
	void continueNumberingAtForTesting(long long nextSeq);

private:
	struct Internal;
	Internal* m_internal;
};

} // namespace Stream
} // namespace Mirox

#endif
