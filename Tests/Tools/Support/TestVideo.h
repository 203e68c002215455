#ifndef MIROX_STREAMHOST_TESTING_TEST_VIDEO_H
#define MIROX_STREAMHOST_TESTING_TEST_VIDEO_H

#include <cstdint>
#include <string>
#include <vector>

#include "MediaFrame.h"

namespace Mirox {
namespace StreamHost {
namespace Testing {

/// A fresh directory under the system's temporary directory, removed with
/// everything in it when the object goes.
class CTempDir
{
public:
	explicit CTempDir(const std::string& prefix);
	~CTempDir();
	CTempDir(const CTempDir&) = delete;
	CTempDir& operator=(const CTempDir&) = delete;
	const std::string& path() const { return m_path; }

private:
	std::string m_path;
};

struct TestVideoOptions
{
	int count = 50;
	int width = 320;
	int height = 240;
	int keyInterval = 25;    ///< frames from one keyframe to the next
	int bFrames = 0;         ///< B pictures between references
	bool h265 = false;
	int64_t startUtcMs = 1767323045000LL; ///< 2026-01-02T03:04:05Z
	int channel = 0;
};

/// Frames as the stream sources deliver them, encoded here with libx264 (or
/// libx265) at 25 frames a second: Annex B payload, kind 'V' with 'I', 'P'
/// or 'B', slot 0 the presentation time in ms, UTC = start + slot 0, the
/// channel, and sequence numbers. In decoding order. Empty (with a test
/// failure) when the encoder is missing.
std::vector<Stream::CMediaFrame> encodeTestFrames(const TestVideoOptions& options);

/// The full path of `program` in PATH, or empty.
std::string findProgram(const std::string& program);

} // namespace Testing
} // namespace StreamHost
} // namespace Mirox

#endif
