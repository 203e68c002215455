/*
 * Links recording files to the time they cover and turns them into playlist entries. The channel
 * travels in the file name, while start and end come from the opened container. Times stay in
 * milliseconds until mediaFileInfos() rounds them to the whole seconds a playlist entry holds.
 */
#include "RecordingIndex.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/parseutils.h>
}

#include "IsoTime.h"
#include "LocalMediaFile.h"

namespace Mirox {
namespace StreamHost {

namespace {

// Rounds down below zero too, where plain division would round towards zero: -1 ms gives -1, and
// -1000 ms also gives -1.
int64_t floorSeconds(int64_t utcMs)
{
	return utcMs >= 0 ? utcMs / 1000 : -((-utcMs + 999) / 1000);
}

} // namespace

std::string recordingFileName(const std::string& directory, int channel, int64_t startUtcMs,
                              const std::string& extension)
{
	std::string name = "ch" + std::to_string(channel) + "_" + formatCompactTime(startUtcMs) + "." + extension;
	if (directory.empty())
		return name;
	return directory.back() == '/' ? directory + name : directory + "/" + name;
}

int channelOfFileName(const std::string& path)
{
	const size_t slash = path.rfind('/');
	const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
	if (name.compare(0, 2, "ch") != 0)
		return -1;
	size_t i = 2;
	int channel = 0;
	// At most five digits are read, so the number can't overflow. With six, as in ch123456_, the
	// character after the fifth is no underscore and the result is -1.
	while (i < name.size() && name[i] >= '0' && name[i] <= '9' && i < 7)
		channel = channel * 10 + (name[i++] - '0');
	return i > 2 && i < name.size() && name[i] == '_' ? channel : -1;
}

bool readRecordingInfo(const std::string& path, RecordingInfo& info, std::string& error)
{
	CLocalMediaFile file;
	if (!file.open(path, error))
		return false;
	AVFormatContext* context = file.context();
	const int video = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
	if (video < 0) {
		error = path + ": holds no video stream";
		return false;
	}
	const int64_t startUtcMs = file.startUtcMs();
	const int64_t durationMs = file.durationMs();
	// Filled only after every check has passed, so a failed read leaves the caller's info as it
	// was.
	info.path = path;
	info.channel = channelOfFileName(path);
	info.startUtcMs = startUtcMs;
	info.endUtcMs = startUtcMs + durationMs;
	const int64_t frames = context->streams[video]->nb_frames;
	// Zero stands for a count the container doesn't give.
	info.frames = frames > 0 ? static_cast<uint64_t>(frames) : 0;
	return true;
}

void sortByStart(std::vector<RecordingInfo>& recordings)
{
	// The path breaks ties, so files with equal starts get the same order whatever order they came
	// in.
	std::stable_sort(recordings.begin(), recordings.end(), [](const RecordingInfo& a, const RecordingInfo& b) {
		return a.startUtcMs != b.startUtcMs ? a.startUtcMs < b.startUtcMs : a.path < b.path;
	});
}

std::vector<Stream::IFileListStreamHelper::MediaFileInfo> mediaFileInfos(const std::vector<RecordingInfo>& recordings)
{
	std::vector<Stream::IFileListStreamHelper::MediaFileInfo> infos;
	for (const RecordingInfo& recording : recordings) {
		Stream::IFileListStreamHelper::MediaFileInfo info = {};
		info.fileName = recording.path.c_str();
		const int64_t start = floorSeconds(recording.startUtcMs);
		// The second of the last frame (the end is exclusive: end - 1 ms).
		// The playlist moves on once its clock is past a file's end second,
		// to the file that covers the new second: a file that follows
		// another needs at least two seconds of its own, or it is skipped.
		int64_t end = floorSeconds(recording.endUtcMs - 1);
		// A file from 10200 to 11500 ms has start 10 and end 11, which is raised to 12.
		if (end < start + 2)
			end = start + 2;
		// Clamped because a negative second would become a huge unsigned value.
		info.startTime = Infra::CTime(static_cast<uint64_t>(start > 0 ? start : 0));
		info.endTime = Infra::CTime(static_cast<uint64_t>(end > 0 ? end : 0));
		infos.push_back(info);
	}
	return infos;
}

} // namespace StreamHost
} // namespace Mirox
