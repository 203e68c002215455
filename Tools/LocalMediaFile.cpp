/*
 * Opens a local recording through libavformat and works out its length and when it began. open
 * checks the path, notes the modification time and fills m_context, which the destructor closes;
 * the other methods read those two members. The start comes from the container's creation_time tag
 * or, failing that, is reckoned back from the modification time.
 */
#include "LocalMediaFile.h"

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

bool creationTimeUs(AVFormatContext* context, int64_t& createdUs)
{
	AVDictionaryEntry* created = av_dict_get(context->metadata, "creation_time", nullptr, 0);
	// av_parse_time yields microseconds since 1970. A tag of 0 or less counts as absent, so a
	// zeroed creation time does not date a recording to 1970.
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

	AVDictionary* options = nullptr;
	// Keeps libavformat from following references inside a file to other protocols, such as the
	// network.
	av_dict_set(&options, "protocol_whitelist", "file", 0);
	av_dict_set(&options, "format_whitelist", kFormatWhitelist, 0);
	// With the prefix, a path that contains a colon is not mistaken for a protocol name.
	const std::string url = "file:" + path;
	const int result = avformat_open_input(&m_context, url.c_str(), nullptr, &options);
	// avformat_open_input leaves the options it did not use in the dictionary, so it is freed on
	// success and failure alike.
	av_dict_free(&options);
	if (result < 0) {
		char text[AV_ERROR_MAX_STRING_SIZE] = {0};
		av_strerror(result, text, sizeof(text));
		error = path + ": not readable media (" + text + ")";
		return false;
	}
	if (avformat_find_stream_info(m_context, nullptr) < 0) {
		avformat_close_input(&m_context);
		error = path + ": its streams cannot be read";
		return false;
	}
	return true;
}

int64_t CLocalMediaFile::durationMs() const
{
	// libavformat counts in microseconds, and its marker for an unknown duration is negative, so
	// that case gives 0.
	return m_context && m_context->duration > 0 ? m_context->duration / 1000 : 0;
}

int64_t CLocalMediaFile::startUtcMs() const
{
	int64_t createdUs = 0;
	if (m_context && creationTimeUs(m_context, createdUs))
		return createdUs / 1000;
	// Takes the last write as the end of the recording: modified at 12:10:00 with 600000 ms of
	// media gives 12:00:00.
	return m_modifiedUtcMs - durationMs();
}

bool CLocalMediaFile::startFromCreationTime() const
{
	int64_t createdUs = 0;
	return m_context && creationTimeUs(m_context, createdUs);
}

} // namespace StreamHost
} // namespace Mirox
