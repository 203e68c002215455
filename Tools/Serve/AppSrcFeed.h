#ifndef MIROX_STREAMHOST_APP_SRC_FEED_H
#define MIROX_STREAMHOST_APP_SRC_FEED_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include <gst/app/gstappsrc.h>

#include "AnnexB.h"
#include "Infra/Function.h"
#include "MediaFrame.h"

namespace Mirox {
namespace StreamHost {

/// One RTSP client's video frames on their way into its pipeline's appsrc.
///
/// Until the pipeline is there (bind), frames wait here from the first
/// keyframe on, which also tells the codec the pipeline must be built for.
/// Once bound, every frame is copied into a buffer and pushed without ever
/// blocking the delivering thread: when the appsrc already holds
/// `maxQueuedBytes` (the client stopped reading, so its pipeline stopped
/// taking data) the frame is dropped, and so is every video frame after it
/// up to a keyframe that finds room again. A stalled client thus loses
/// pictures; the helper and the other clients never wait for it.
///
/// Timestamps: buffers carry the frames' presentation times (slot 0) moved
/// so that the first frame is at `origin`; a jump back or forward of more
/// than 5 s (a reconnected source starts again at 0) is closed up to one
/// frame interval. rebase() puts the next keyframe at a new origin (after a
/// seek).
///
/// Threads: receive() on the delivering thread; everything else on any
/// thread. close() before the appsrc goes; after it receive() does nothing.
class CAppSrcFeed
{
public:
	explicit CAppSrcFeed(size_t maxQueuedBytes);
	~CAppSrcFeed();
	CAppSrcFeed(const CAppSrcFeed&) = delete;
	CAppSrcFeed& operator=(const CAppSrcFeed&) = delete;

	/// The delegate for a helper's attach; borrowed (it does not keep this
	/// object alive).
	Infra::TFunction1<void, const Stream::CMediaFrame&> proc() const
	{
		return Infra::TFunction1<void, const Stream::CMediaFrame&>(&CAppSrcFeed::receive, this);
	}
	void receive(const Stream::CMediaFrame& frame);

	/// While holding, receive() only keeps frames (up to a bound) and prime()
	/// decides what goes first: a joining client's frames from the helper's
	/// queue, then the held frames that came after them (by sequence number).
	void hold();
	void prime(const std::vector<Stream::CMediaFrame>& queued);

	/// Waits up to `timeoutMs` for the first keyframe; its codec, or unknown.
	VideoCodec waitForCodec(int timeoutMs);

	/// Hands over the appsrc (a reference is taken) and pushes what waited.
	void bind(GstAppSrc* source);
	/// The next keyframe goes to `originNs`; frames before it are dropped.
	void rebase(uint64_t originNs);
	/// Frames pushed so far; frames dropped because the client fell behind.
	uint64_t pushed() const;
	uint64_t dropped() const;
	/// The presentation time (slot 0) of the last frame pushed, or -1.
	int64_t lastPresentationMs() const;
	/// Ends the stream (once until the next rebase) when nothing was pushed
	/// for `idleMs` and the last frame reached `endMs` (0: anywhere); true
	/// when it ended now.
	bool endWhenIdle(int64_t idleMs, int64_t endMs);
	void close();

private:
	void acceptLocked(const Stream::CMediaFrame& frame);
	void pushLocked(const Stream::CMediaFrame& frame);
	uint64_t timestampLocked(int64_t presentationMs);

	const size_t m_maxQueuedBytes;
	mutable std::mutex m_mutex;
	std::condition_variable m_codecKnown;
	GstAppSrc* m_source = nullptr; // owned reference once bound
	bool m_closed = false;
	bool m_holding = false;
	bool m_waitForKey = true;
	VideoCodec m_codec = VideoCodec::unknown;
	std::deque<Stream::CMediaFrame> m_waiting; // from a keyframe, before bind
	std::deque<Stream::CMediaFrame> m_held;    // while holding
	bool m_haveBase = false;
	int64_t m_lastMs = 0;
	uint64_t m_originNs = 0;
	uint64_t m_lastNs = 0;
	int64_t m_lastPresentationMs = -1;
	int64_t m_lastPushMs = 0; // monotonic
	bool m_ended = false;
	uint64_t m_pushed = 0;
	uint64_t m_dropped = 0;
};

} // namespace StreamHost
} // namespace Mirox

#endif
