#ifndef MIROX_STREAMHOST_TESTING_OUTSIDE_JUDGE_H
#define MIROX_STREAMHOST_TESTING_OUTSIDE_JUDGE_H

#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

namespace Mirox {
namespace StreamHost {
namespace Testing {

/// Judges from outside this project: the ffprobe and ffmpeg programs read
/// the files streamhost writes, as any player would.

/// What ffprobe reports of the file's first video stream and its
/// container, frames counted by decoding: {"codec_name", "width", "height",
/// "nb_read_frames", "start_time", "creation_time", "format_name",
/// "duration"} (numbers as numbers). Null with a test failure when ffprobe
/// fails.
Json::Value probeVideo(const std::string& path);

/// What `ffmpeg -v error -i FILE -f null -` prints: empty for a file that
/// decodes without error. Each picture keeps its own time, so pictures closer
/// than one frame apart (a reconnect) are not taken for a muxing error.
std::string decodeErrors(const std::string& path);

/// A decoded picture: its presentation time (ms) and the MD5 of its pixels.
struct DecodedPicture
{
	int64_t ms = 0;
	std::string md5;
};

/// Every picture that ffmpeg decodes from the file's first video stream
/// (`ffmpeg -i FILE -f framemd5 -`), in presentation order, each once and
/// with its own time: two files that give the same MD5s show the same
/// pictures. Empty with a test failure when ffmpeg fails.
std::vector<DecodedPicture> decodedPictures(const std::string& path);

/// The MD5s of decodedPictures(), in the same order.
std::vector<std::string> decodedPictureMd5s(const std::string& path);

} // namespace Testing
} // namespace StreamHost
} // namespace Mirox

#endif
