/*
 * Checks the requested format, then has ffmpeg encode a generated test picture into the file,
 * passing on its error output if that fails.
 */
#include "Support/TestRecording.h"

#include "Support/ChildProcess.h"

namespace Mirox {
namespace Testing {

bool makeTestRecording(const std::string& path, const TestRecordingFormat& format, std::string& error, int timeoutMs)
{
	if (format.width <= 0 || format.height <= 0 || format.framesPerSecond <= 0 || format.durationSeconds <= 0 ||
	    format.keyframeIntervalFrames <= 0) {
		error = "bad recording format";
		return false;
	}
	const std::string source = "testsrc2=size=" + std::to_string(format.width) + "x" + std::to_string(format.height) +
	                           ":rate=" + std::to_string(format.framesPerSecond);
	// Equal -g and -keyint_min with scene cuts off fix the keyframe spacing: the default 4 s at 25
	// frames per second give 100 frames with keyframes at 0, 25, 50 and 75. -y overwrites an
	// existing file.
	const ToolResult result = runTool({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
		"-f", "lavfi", "-i", source, "-t", std::to_string(format.durationSeconds),
		"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
		"-g", std::to_string(format.keyframeIntervalFrames), "-keyint_min", std::to_string(format.keyframeIntervalFrames),
		"-sc_threshold", "0", "-bf", format.bFrames ? "2" : "0", path}, timeoutMs);
	// A run that timed out is told apart first, since it has no exit code of its own to report.
	if (!result.finished || result.exitCode != 0) {
		error = "ffmpeg could not write " + path + ": " +
		        (result.finished ? result.standardError : std::string("timed out"));
		return false;
	}
	return true;
}

} // namespace Testing
} // namespace Mirox
