#ifndef MIROX_STREAMHOST_PLAYED_FRAMES_H
#define MIROX_STREAMHOST_PLAYED_FRAMES_H

#include <cstdint>
#include <set>

#include "Infra/Function.h"
#include "Infra/PlainMutex.h"
#include "MediaFrame.h"

namespace Mirox {
namespace StreamHost {

/// Counts the video frames of a span that a playback delivered, each frame
/// of the recordings once: a receiver of a file list helper that knows a
/// frame by its UTC time. A file list starts over at its first file once it
/// is past its end, and a seek goes back over frames already delivered:
/// neither plays a frame twice in this count, so it matches what the
/// recordings hold in the span (and what an export of it holds).
///
/// Threads: the receiver on the helper's thread, count() from any thread.
/// Detach proc() (with waiting) before the object goes.
class CPlayedFrames
{
public:
	typedef Infra::TFunction1<void, const Stream::CMediaFrame&> FrameProc;

	/// Frames whose UTC time lies in [fromUtcMs, toUtcMs) count.
	CPlayedFrames(int64_t fromUtcMs, int64_t toUtcMs) : m_from(fromUtcMs), m_to(toUtcMs) {}
	CPlayedFrames(const CPlayedFrames&) = delete;
	CPlayedFrames& operator=(const CPlayedFrames&) = delete;

	/// Counts afresh, frames in [fromUtcMs, toUtcMs).
	void restart(int64_t fromUtcMs, int64_t toUtcMs);

	FrameProc proc() const { return FrameProc(&CPlayedFrames::onFrame, this); }
	uint64_t count() const;
	/// The first and last frame time counted, 0 when none.
	int64_t firstUtcMs() const;
	int64_t lastUtcMs() const;

	void onFrame(const Stream::CMediaFrame& frame);

private:
	mutable Infra::CPlainMutex m_mutex;
	int64_t m_from MIROX_GUARDED_BY(m_mutex);
	int64_t m_to MIROX_GUARDED_BY(m_mutex);
	std::set<int64_t> m_times MIROX_GUARDED_BY(m_mutex);
};

} // namespace StreamHost
} // namespace Mirox

#endif
