#ifndef MIROX_STREAMHOST_ASYNC_FRAME_RECEIVER_H
#define MIROX_STREAMHOST_ASYNC_FRAME_RECEIVER_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <thread>

#include "Infra/Function.h"
#include "Infra/PlainMutex.h"
#include "MediaFrame.h"

namespace Mirox {
namespace StreamHost {

/// A frame receiver that never blocks the thread delivering frames: the
/// helper's delivery thread only copies the frame handle (its packet is
/// shared, not copied) into a bounded queue, and a thread of the receiver's
/// own hands the frames to the consumer, which may write files or decode at
/// its own pace. A slow consumer thus never stalls a channel or the other
/// receivers of the channel.
///
/// Drop policy, "drop to the next keyframe": when the queue is full (by
/// frames or by payload bytes) the arriving frame is dropped and counted;
/// after a dropped video frame, later video frames are dropped too until a
/// keyframe ('I') finds room, so that the consumer never gets a picture
/// whose reference it missed. Audio frames are dropped only when there is
/// no room. Invalid (empty) frames are ignored.
///
/// Tasks posted with post() run on the receiver's thread in order with the
/// frames; they are never dropped. The consumer and the tasks run only on
/// that thread.
///
/// Lifetime: detach proc() from every helper (with waiting) before stop()
/// or destruction; stop() ends the thread, the destructor stops without
/// draining. receive() and post() may be called from any thread; the
/// counters from any thread.
class CAsyncFrameReceiver
{
public:
	typedef std::function<void(const Stream::CMediaFrame&)> Consumer;
	typedef Infra::TFunction1<void, const Stream::CMediaFrame&> FrameProc;

	struct Limits
	{
		size_t maxFrames = 250;             ///< ten seconds of 25 frames a second
		size_t maxBytes = 64 * 1024 * 1024; ///< payload bytes queued
	};

	/// Starts the thread, named `name` (up to 15 characters are shown).
	/// `consumer` is called on that thread for every frame queued.
	CAsyncFrameReceiver(const std::string& name, Consumer consumer, Limits limits);
	CAsyncFrameReceiver(const std::string& name, Consumer consumer);
	~CAsyncFrameReceiver();
	CAsyncFrameReceiver(const CAsyncFrameReceiver&) = delete;
	CAsyncFrameReceiver& operator=(const CAsyncFrameReceiver&) = delete;

	/// The delegate to attach to a helper; it calls receive(). Borrowed: it
	/// does not keep this object alive.
	FrameProc proc() const { return FrameProc(&CAsyncFrameReceiver::receive, this); }

	/// Queues `frame` or drops it; returns at once.
	void receive(const Stream::CMediaFrame& frame);
	/// Runs `task` on the receiver's thread after the frames queued so far.
	void post(std::function<void()> task);
	/// Ends the thread. With `drain`, the queued frames and tasks are handed
	/// on first; otherwise queued frames are dropped (tasks still run).
	/// Later frames are ignored. Idempotent; not from the receiver's thread.
	void stop(bool drain);

	uint64_t received() const;
	uint64_t delivered() const;
	/// Frames this receiver dropped because its queue was full.
	uint64_t dropped() const;
	size_t queued() const;

private:
	struct Entry
	{
		Stream::CMediaFrame frame;
		std::function<void()> task;
	};

	void run();

	const std::string m_name;
	const Consumer m_consumer;
	const Limits m_limits;

	mutable Infra::CPlainMutex m_mutex;
	std::condition_variable m_wake;
	std::deque<Entry> m_queue MIROX_GUARDED_BY(m_mutex);
	size_t m_queuedFrames MIROX_GUARDED_BY(m_mutex) = 0;
	size_t m_queuedBytes MIROX_GUARDED_BY(m_mutex) = 0;
	bool m_waitForKeyframe MIROX_GUARDED_BY(m_mutex) = false;
	bool m_stopping MIROX_GUARDED_BY(m_mutex) = false;
	bool m_drain MIROX_GUARDED_BY(m_mutex) = false;
	uint64_t m_received MIROX_GUARDED_BY(m_mutex) = 0;
	uint64_t m_delivered MIROX_GUARDED_BY(m_mutex) = 0;
	uint64_t m_dropped MIROX_GUARDED_BY(m_mutex) = 0;
	std::thread m_thread; // started in the constructor, joined by stop()
};

} // namespace StreamHost
} // namespace Mirox

#endif
