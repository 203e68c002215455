#ifndef MIROX_STREAMHOST_FRAME_SNAPSHOT_H
#define MIROX_STREAMHOST_FRAME_SNAPSHOT_H

#include <cstdint>
#include <vector>

#include "Infra/PlainMutex.h"
#include "MediaFrame.h"

namespace Mirox {
namespace StreamHost {

/// The video frames of a channel since its latest keyframe: enough to
/// decode the picture the channel shows now. Keeping them costs only frame
/// handles (packets are shared); decoding is left to whoever takes them.
///
/// add() on a receiver's thread, take() on any other; one mutex guards the
/// frames and is held only to copy handles.
class CFrameSnapshot
{
public:
	/// A keyframe starts a new run; other video frames join the run (if one
	/// has started and it holds fewer than kMaxFrames); the rest is ignored.
	void add(const Stream::CMediaFrame& frame);
	/// A copy of the current run (empty before the first keyframe).
	std::vector<Stream::CMediaFrame> take() const;
	void clear();

	static const size_t kMaxFrames = 300;

private:
	mutable Infra::CPlainMutex m_mutex;
	std::vector<Stream::CMediaFrame> m_frames MIROX_GUARDED_BY(m_mutex);
};

} // namespace StreamHost
} // namespace Mirox

#endif
