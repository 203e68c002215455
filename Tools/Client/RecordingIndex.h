#ifndef MIROX_STREAMHOST_RECORDING_INDEX_H
#define MIROX_STREAMHOST_RECORDING_INDEX_H

#include <cstdint>
#include <string>
#include <vector>

#include "IFileListStreamHelper.h"

namespace Mirox {
namespace StreamHost {

/// One recorded file and the time it covers.
struct RecordingInfo
{
	std::string path;
	int channel = -1;       ///< from the file name; -1 when it names none
	int64_t startUtcMs = 0; ///< the first frame
	int64_t endUtcMs = 0;   ///< the end of the last frame
	uint64_t frames = 0;    ///< video frames, when known
};

/// "DIR/ch3_20260102T030405.123Z.mkv": the channel and the UTC time of the
/// first frame, without colons so that every file system and tool takes it.
std::string recordingFileName(const std::string& directory, int channel, int64_t startUtcMs,
                              const std::string& extension);
/// The channel named by a recording file name ("ch3_..."), or -1.
int channelOfFileName(const std::string& path);

/// Reads what a recording covers with libavformat: its start is the
/// container's creation time, or else its modification time less its
/// duration (the file source's rule), its end the start plus its
/// duration. False with `error` naming the file when it is missing, not a
/// regular file or not readable media.
bool readRecordingInfo(const std::string& path, RecordingInfo& info, std::string& error);

/// Sorted by start time (then by name).
void sortByStart(std::vector<RecordingInfo>& recordings);

/// The entries of a file list for `recordings`: names borrowed from them
/// (valid while they live), times in whole seconds. A file's start is the
/// second its first frame is in, its end the second its last frame is in,
/// so that the playlist, which changes files once its clock is past a
/// file's end second, changes as soon as the content has ended; but at
/// least two seconds after its start, so that a short file right after
/// another (the last piece before a pause) is not skipped over.
std::vector<Stream::IFileListStreamHelper::MediaFileInfo> mediaFileInfos(const std::vector<RecordingInfo>& recordings);

} // namespace StreamHost
} // namespace Mirox

#endif
