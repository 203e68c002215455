/*
 * Opens a recording with libavformat and works out its length and starting time. open() checks the
 * path with stat() first, keeps the modification time, then opens the container and reads its
 * stream information; if no length is declared, a second pass over the packets measures it. The
 * accessors derive their answers from the context and those two stored values, so they depend on a
 * successful open().
 */
#include "LocalMediaFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/parseutils.h>
}

namespace Mirox {
namespace StreamHost {

namespace {

// The containers the file source plays, and no playlist formats.
const char kFormatWhitelist[] = "matroska,mov,mpegts,flv,avi,mpeg,h264,hevc";

// Returns an opened context that the caller must close, or null with FFmpeg's error code in
// `result`. The "file:" prefix makes FFmpeg take the rest as a path, even if it looks like another
// protocol.
AVFormatContext* openInput(const std::string& path, int& result)
{
	AVFormatContext* context = nullptr;
	AVDictionary* options = nullptr;
	av_dict_set(&options, "protocol_whitelist", "file", 0);
	av_dict_set(&options, "format_whitelist", kFormatWhitelist, 0);
	const std::string url = "file:" + path;
	result = avformat_open_input(&context, url.c_str(), nullptr, &options);
	// FFmpeg leaves the options it did not use in the dictionary, which stays ours to free.
	av_dict_free(&options);
	return result < 0 ? nullptr : context;
}

/// How far the packets of an open file reach past its start, in ms, read
/// packet by packet: for a file whose writer was killed before it could
/// declare its length. 0 when none has a time.
int64_t lengthFromPackets(const std::string& path)
{
	int result = 0;
	// A context of its own: reading to the end here does not move the read position of the one
	// callers get from context().
	AVFormatContext* context = openInput(path, result);
	if (!context)
		return 0;
	int64_t endMs = 0;
	if (avformat_find_stream_info(context, nullptr) >= 0) {
		const int64_t startUs = context->start_time != AV_NOPTS_VALUE ? context->start_time : 0;
		AVPacket* packet = av_packet_alloc();
		while (packet && av_read_frame(context, packet) >= 0) {
			const AVStream* stream = context->streams[packet->stream_index];
			const int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
			if (time != AV_NOPTS_VALUE) {
				const int64_t endUs =
				    av_rescale_q(time + (packet->duration > 0 ? packet->duration : 0), stream->time_base, {1, 1000000});
				// The largest end counts, since packets come in decoding order and their times may
				// step back. A last packet at 9960 ms lasting 40 ms, with the start at 0, gives
				// 10000.
				endMs = std::max(endMs, (endUs - startUs) / 1000);
			}
			av_packet_unref(packet);
		}
		av_packet_free(&packet);
	}
	avformat_close_input(&context);
	return endMs;
}

// True only for a creation time that parses and lies after 1970; anything else counts as absent.
bool creationTimeUs(AVFormatContext* context, int64_t& createdUs)
{
	AVDictionaryEntry* created = av_dict_get(context->metadata, "creation_time", nullptr, 0);
	return created && created->value && av_parse_time(&createdUs, created->value, 0) == 0 && createdUs > 0;
}

} // namespace

CLocalMediaFile::~CLocalMediaFile()
{
	if (m_context)
		avformat_close_input(&m_context);
}

bool CLocalMediaFile::open(const std::string& path, std::string& error)
{
	struct stat status;
	if (stat(path.c_str(), &status) != 0) {
		error = path + ": " + std::strerror(errno);
		return false;
	}
	if (!S_ISREG(status.st_mode)) {
		error = path + ": not a regular file";
		return false;
	}
	m_modifiedUtcMs = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;

	int result = 0;
	m_context = openInput(path, result);
	if (!m_context) {
		char text[AV_ERROR_MAX_STRING_SIZE] = {0};
		av_strerror(result, text, sizeof(text));
		error = path + ": not readable media (" + text + ")";
		return false;
	}
	if (avformat_find_stream_info(m_context, nullptr) < 0) {
		// Closing also sets m_context to null, so durationMs() returns 0 after this failure.
		avformat_close_input(&m_context);
		error = path + ": its streams cannot be read";
		return false;
	}
	// A recording whose writer was killed declares no length; what it
	// holds says how long it is.
	if (m_context->duration == AV_NOPTS_VALUE || m_context->duration <= 0)
		m_lengthFromPacketsMs = lengthFromPackets(path);
	return true;
}

int64_t CLocalMediaFile::durationMs() const
{
	if (!m_context)
		return 0;
	// The container's length is in microseconds. AV_NOPTS_VALUE is negative, so this one test also
	// covers an undeclared length.
	return m_context->duration > 0 ? m_context->duration / 1000 : m_lengthFromPacketsMs;
}

int64_t CLocalMediaFile::startUtcMs() const
{
	int64_t createdUs = 0;
	if (m_context && creationTimeUs(m_context, createdUs))
		return createdUs / 1000;
	// The last write is taken as the end of the recording: modified at 12:00:00 with ten minutes
	// of length, it began at 11:50:00.
	return m_modifiedUtcMs - durationMs();
}

bool CLocalMediaFile::startFromCreationTime() const
{
	int64_t createdUs = 0;
	return m_context && creationTimeUs(m_context, createdUs);
}

} // namespace StreamHost
} // namespace Mirox
