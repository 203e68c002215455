#ifndef MIROX_STREAMHOST_CHANNEL_STATS_H
#define MIROX_STREAMHOST_CHANNEL_STATS_H

#include <atomic>
#include <cstdint>

#include "Infra/Function.h"
#include "MediaFrame.h"

namespace Mirox {
namespace StreamHost {

/// Counts what a channel delivers, for the status table: frames, payload
/// bytes, the UTC time of the latest video frame and when it arrived.
///
/// onFrame() runs on the delivering thread and only updates atomics, so it
/// may be attached to a helper directly without ever slowing delivery.
/// sample() is for one reader thread (the status table's): it turns the
/// counts into rates over the time since its previous call.
class CChannelStats
{
public:
	typedef Infra::TFunction1<void, const Stream::CMediaFrame&> FrameProc;

	struct Sample
	{
		double framesPerSecond = 0;
		double kilobitsPerSecond = 0;
		uint64_t frames = 0;        ///< since construction or reset
		uint64_t bytes = 0;
		int64_t lastUtcMs = 0;      ///< of the latest video frame; 0 before any
		int64_t sinceLastMs = -1;   ///< ms since that frame arrived; -1 before any
	};

	CChannelStats();
	FrameProc proc() const { return FrameProc(&CChannelStats::onFrame, this); }
	void onFrame(const Stream::CMediaFrame& frame);
	/// Rates since the previous sample (the first: since construction).
	Sample sample();
	/// The latest video frame's UTC time and how long ago it arrived (-1:
	/// none yet), without touching the rates; any thread.
	void latest(int64_t& utcMs, int64_t& sinceMs) const;
	/// Monotonic milliseconds, the clock the stats use.
	static int64_t nowMs();

private:
	std::atomic<uint64_t> m_frames{0};
	std::atomic<uint64_t> m_bytes{0};
	std::atomic<int64_t> m_lastUtcMs{0};
	std::atomic<int64_t> m_lastArrivalMs{-1};
	// The reader's previous sample.
	uint64_t m_sampledFrames = 0;
	uint64_t m_sampledBytes = 0;
	int64_t m_sampledAtMs;
	double m_fps = 0;
	double m_kbps = 0;
};

} // namespace StreamHost
} // namespace Mirox

#endif
