#ifndef MIROX_STREAMHOST_MEDIA_PROBE_H
#define MIROX_STREAMHOST_MEDIA_PROBE_H

#include <cstdint>
#include <string>
#include <vector>

#include "AnnexB.h"
#include "Infra/PlainMutex.h"
#include "MediaFrame.h"

namespace Mirox {
namespace StreamHost {

/// The name the image size table gives a picture size ("720P", "D1",
/// "1280x960"), or "" when it has none.
std::string imageSizeName(int width, int height);

/// What a run of delivered frames shows about its stream.
struct StreamFacts
{
	VideoCodec codec = VideoCodec::unknown;
	bool annexB = false;        ///< video payloads begin with a start code
	int width = 0;
	int height = 0;
	uint64_t videoFrames = 0;
	uint64_t keyframes = 0;
	uint64_t audioFrames = 0;
	uint64_t bytes = 0;
	double framesPerSecond = 0; ///< from the frames' times; 0 with fewer than two
	double keyframeIntervalFrames = 0; ///< mean frames from one keyframe to the next; 0 with fewer than two keyframes
	double keyframeIntervalSeconds = 0;
	int64_t firstUtcMs = 0;
	int64_t lastUtcMs = 0;
	int channel = -1;
	int streamType = -1;
};

/// Collects StreamFacts from frames as they come. add() from any thread
/// (one mutex, no decoding: the picture size comes from libavcodec's
/// parser on the first keyframe); facts() from any thread.
class CStreamAnalyzer
{
public:
	void add(const Stream::CMediaFrame& frame);
	StreamFacts facts() const;

private:
	mutable Infra::CPlainMutex m_mutex;
	StreamFacts m_facts MIROX_GUARDED_BY(m_mutex);
	int64_t m_firstVideoUtcMs MIROX_GUARDED_BY(m_mutex) = 0;
	int64_t m_lastVideoUtcMs MIROX_GUARDED_BY(m_mutex) = 0;
	int64_t m_firstKeyUtcMs MIROX_GUARDED_BY(m_mutex) = 0;
	int64_t m_lastKeyUtcMs MIROX_GUARDED_BY(m_mutex) = 0;
	uint64_t m_firstKeyIndex MIROX_GUARDED_BY(m_mutex) = 0;
	uint64_t m_lastKeyIndex MIROX_GUARDED_BY(m_mutex) = 0;
};

/// What the container of a recorded file says, read with libavformat.
struct ContainerFacts
{
	std::string format;          ///< "matroska,webm", "mov,mp4,m4a,3gp,3g2,mj2"
	double durationSeconds = 0;
	int64_t startUtcMs = 0;
	bool startFromCreationTime = false; ///< else from the modification time
	std::string videoCodec;      ///< FFmpeg's name with the profile: "h264 (Main)"
	int width = 0;
	int height = 0;
	double framesPerSecond = 0;
	uint64_t videoPackets = 0;
	uint64_t keyPackets = 0;
	double keyframeIntervalFrames = 0;
	std::vector<std::string> otherStreams; ///< "audio: aac 48000 Hz 2 channels"
};

/// Reads the container and every packet of its video stream (no decoding).
/// Only the file protocol is used. False with `error` naming the file.
bool probeContainer(const std::string& path, ContainerFacts& facts, std::string& error);

} // namespace StreamHost
} // namespace Mirox

#endif
