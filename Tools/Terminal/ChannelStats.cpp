/*
 * Counts frames and bytes as they arrive and turns the counts into rates when sampled. onFrame()
 * touches only atomics, while the m_sampled fields and the last rates belong to the one thread
 * that calls sample().
 */
#include "ChannelStats.h"

#include <chrono>

#include "MediaRecorder.h"

namespace Mirox {
namespace StreamHost {

namespace {

// Rates over less than this keep the previous value: a redraw right after
// another would show noise.
const int64_t kMinSampleMs = 1000;

} // namespace

CChannelStats::CChannelStats() : m_sampledAtMs(nowMs())
{
}

int64_t CChannelStats::nowMs()
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
	    .count();
}

void CChannelStats::onFrame(const Stream::CMediaFrame& frame)
{
	if (!frame.valid())
		return;
	m_frames.fetch_add(1, std::memory_order_relaxed);
	m_bytes.fetch_add(frame.getSize(), std::memory_order_relaxed);
	const int type = frame.getType();
	// Other frames, such as audio, add to the counts but do not move the latest video time.
	if (type == 'I' || type == 'P' || type == 'B') {
		m_lastUtcMs.store(frameUtcMs(frame), std::memory_order_relaxed);
		m_lastArrivalMs.store(nowMs(), std::memory_order_relaxed);
	}
}

void CChannelStats::latest(int64_t& utcMs, int64_t& sinceMs) const
{
	utcMs = m_lastUtcMs.load(std::memory_order_relaxed);
	const int64_t arrival = m_lastArrivalMs.load(std::memory_order_relaxed);
	sinceMs = arrival < 0 ? -1 : nowMs() - arrival;
}

CChannelStats::Sample CChannelStats::sample()
{
	Sample result;
	result.frames = m_frames.load(std::memory_order_relaxed);
	result.bytes = m_bytes.load(std::memory_order_relaxed);
	result.lastUtcMs = m_lastUtcMs.load(std::memory_order_relaxed);
	const int64_t now = nowMs();
	const int64_t arrival = m_lastArrivalMs.load(std::memory_order_relaxed);
	result.sinceLastMs = arrival < 0 ? -1 : now - arrival;
	const int64_t elapsed = now - m_sampledAtMs;
	// The baseline moves only when rates are computed, so calls at 400 and 1100 ms yield one rate
	// over the full 1100 ms.
	if (elapsed >= kMinSampleMs) {
		m_fps = static_cast<double>(result.frames - m_sampledFrames) * 1000.0 / static_cast<double>(elapsed);
		// Bits per millisecond equal kilobits per second: 125000 bytes in 2000 ms give 500.
		m_kbps = static_cast<double>(result.bytes - m_sampledBytes) * 8.0 / static_cast<double>(elapsed);
		m_sampledFrames = result.frames;
		m_sampledBytes = result.bytes;
		m_sampledAtMs = now;
	}
	result.framesPerSecond = m_fps;
	result.kilobitsPerSecond = m_kbps;
	return result;
}

} // namespace StreamHost
} // namespace Mirox
