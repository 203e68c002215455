#ifndef MIROX_TESTING_TEST_RECORDING_H
#define MIROX_TESTING_TEST_RECORDING_H

#include <string>

namespace Mirox {
namespace Testing {

/// What makeTestRecording writes.
struct TestRecordingFormat
{
	int width = 320;
	int height = 240;
	int framesPerSecond = 25;
	int durationSeconds = 4;
	/// A keyframe every this many frames.
	int keyframeIntervalFrames = 25;
	/// B-frames make decode order differ from presentation order.
	bool bFrames = false;
};

/// Writes an H.264 recording of ffmpeg's moving test picture to `path`, the
/// container taken from the extension (.mkv, .mp4, ...). Needs the ffmpeg
/// program; bounded by `timeoutMs`. False with the reason in `error`.
bool makeTestRecording(const std::string& path, const TestRecordingFormat& format, std::string& error,
	int timeoutMs = 60000);

} // namespace Testing
} // namespace Mirox

#endif
