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
/// Timestamps: buffers carry the frames' presentation times (slot 0), or
/// their calendar times with timeByUtc(), moved so that the first frame is
/// at `origin`; a jump back or forward of more than 5 s (a reconnected
/// source starts again at 0, a gap between recordings) is closed up to one
/// frame interval. At a scale other than 1 the times go forward by the
/// media's steps over the scale, backward play included, so that the
/// pipeline sends them at the pace the helper plays.
///
/// Seeks: appsrc empties its queue after its seek callback has returned,
/// so what is pushed during the callback would be lost (the keyframe the
/// seek landed on first of all, leaving the client on a P picture).
/// From beginSeek() on, frames are kept from a keyframe where the seek
/// lands, and the pipeline's next request for data (after the queue was
/// emptied) pushes them with release(); so are frames after one that
/// appsrc refused while flushing.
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

	/// Hands over the appsrc (a reference is taken) and pushes what waited;
	/// `onRequest`: the pipeline asks for data (need-data calls release()),
	/// and what waited goes in at its first request, as does what comes
	/// after a frame appsrc refused (it was flushing).
	void bind(GstAppSrc* source, bool onRequest = false);
	/// Frames' calendar times (ms) rather than their positions make the
	/// timestamps; frames at or after `endUtcMs` end the stream (0: none).
	void timeByUtc(int64_t endUtcMs);
	bool isByUtc() const;
	/// Times step by the media's steps over |scale| (0 counts as 1).
	void setScale(float scale);
	/// A seek is under way: frames are kept from a keyframe whose time (ms,
	/// as the timestamps go) lies in [notBeforeMs, notAfterMs] (-1: any),
	/// the latest such one forward; it goes to `originNs`. The helper may
	/// still deliver frames of its old position while it seeks.
	void beginSeek(uint64_t originNs, int64_t notBeforeMs = -1, int64_t notAfterMs = -1);
	/// After a seek, the pipeline asks for data: the kept frames go in.
	void release();
	/// Frames pushed so far; frames dropped because the client fell behind.
	uint64_t pushed() const;
	uint64_t dropped() const;
	/// The presentation time (slot 0) of the last frame pushed, or -1.
	int64_t lastPresentationMs() const;
	/// The stream was ended (by endWhenIdle or the end time).
	bool ended() const;
	/// Ends the stream (once until the next rebase) when nothing was pushed
	/// for `idleMs` and the last frame reached `endMs` (0: anywhere); true
	/// when it ended now. Not while a seek waits for the pipeline's request:
	/// appsrc would empty the end from its queue.
	bool endWhenIdle(int64_t idleMs, int64_t endMs);
	void close();

private:
	/// False when appsrc refused the frame (flushing or at its end).
	bool acceptLocked(const Stream::CMediaFrame& frame);
	bool pushLocked(const Stream::CMediaFrame& frame);
	/// Keeps a frame for release(), from a keyframe where the seek lands.
	void keepLocked(const Stream::CMediaFrame& frame);
	void keepFromLocked(int64_t notBeforeMs, int64_t notAfterMs);
	uint64_t timestampLocked(int64_t ms);
	int64_t timeOfLocked(const Stream::CMediaFrame& frame) const;
	void endLocked();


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
	bool m_keeping = false; // frames wait in m_landed for release()
	bool m_asked = false;   // release() came while nothing had landed
	bool m_backward = false;
	bool m_haveLastKey = false;
	int64_t m_lastKeyMs = 0; // the last keyframe pushed, as timeOfLocked
	std::deque<Stream::CMediaFrame> m_landed; // after a seek, from a keyframe
	int64_t m_notBeforeMs = -1;
	int64_t m_notAfterMs = -1;
	bool m_onRequest = false;
	bool m_byUtc = false;
	int64_t m_endUtcMs = 0;
	double m_scale = 1.0;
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
