#ifndef MIROX_TESTS_SOURCES_FRAME_COLLECTOR_H
#define MIROX_TESTS_SOURCES_FRAME_COLLECTOR_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Infra/Function.h"
#include "MediaFrame.h"

namespace Mirox {
namespace SourcesTest {

/// What a receiver saw of one frame.
struct ReceivedFrame
{
	bool valid;
	int type;          ///< 'I', 'P', 'B', 'A' (0 for an invalid frame)
	uint64_t ptsMs;
	double utc;
	int channel;
	int streamType;
	int sequence;
	std::string md5;   ///< of the payload
	std::vector<uint8_t> payload; ///< kept only when asked for
	uint64_t clockMs;  ///< the platform's clock when it arrived
};

/// A frame receiver for sources under test: records every frame it gets
/// (on the source's thread) and lets the test wait for them in real time.
class CFrameCollector
{
public:
	explicit CFrameCollector(bool keepPayload = false) : m_keepPayload(keepPayload) {}

	Infra::TFunction1<void, const Stream::CMediaFrame&> proc() const
	{
		return Infra::TFunction1<void, const Stream::CMediaFrame&>(&CFrameCollector::onFrame, this);
	}
	/// Runs on the source's thread after a frame is recorded.
	void setHook(std::function<void(const Stream::CMediaFrame&)> hook);

	/// Waits (real time) until at least `count` frames arrived.
	bool waitForCount(size_t count, int timeoutMs = 20000) const;
	size_t count() const;
	std::vector<ReceivedFrame> frames() const;
	void clear();

	void onFrame(const Stream::CMediaFrame& frame);

private:
	const bool m_keepPayload;
	mutable std::mutex m_mutex;
	mutable std::condition_variable m_arrived;
	std::vector<ReceivedFrame> m_frames;
	std::function<void(const Stream::CMediaFrame&)> m_hook;
};

} // namespace SourcesTest
} // namespace Mirox

#endif
