#ifndef MIROX_TESTS_SOURCES_SOURCE_TEST_MEDIA_H
#define MIROX_TESTS_SOURCES_SOURCE_TEST_MEDIA_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Mirox {
namespace SourcesTest {

/// Test recordings, made at test time by the ffmpeg command-line tool into
/// a temporary folder that lives as long as the test program.
class CTestMedia
{
public:
	/// The folder (created on first use, removed at exit).
	static const std::string& directory();
	/// The recording `name` in the folder, made on first use by
	///   ffmpeg <arguments> <folder>/<name>
	/// Empty when ffmpeg failed.
	static std::string make(const std::string& name, const std::string& arguments);
	/// A copy of the first `bytes` bytes of `path` under the name `name`.
	static std::string cut(const std::string& path, const std::string& name, uint64_t bytes);
	static uint64_t sizeOf(const std::string& path);
};

/// One packet as the outside judge reports it.
struct JudgedFrame
{
	bool video;
	int64_t ptsMs;  ///< presentation time in ms since the file's start (0 for earlier ones)
	int size;
	std::string md5;
};

/// The packets of `path` as `ffmpeg -i FILE -c copy -bsf:v <filter> -f
/// framemd5 -` reports them, in its order.
std::vector<JudgedFrame> judgeFrames(const std::string& path, const std::string& videoFilter);

/// The picture type ('I', 'P', 'B') of every decoded video frame of `path`
/// by its presentation time in ms since the file's start, as ffprobe
/// reports them.
std::map<int64_t, char> judgePictureTypes(const std::string& path);

/// Lower-case hex MD5 of a buffer.
std::string md5Of(const uint8_t* data, size_t size);

} // namespace SourcesTest
} // namespace Mirox

#endif
