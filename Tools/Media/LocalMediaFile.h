#ifndef MIROX_STREAMHOST_LOCAL_MEDIA_FILE_H
#define MIROX_STREAMHOST_LOCAL_MEDIA_FILE_H

#include <cstdint>
#include <string>

struct AVFormatContext;

namespace Mirox {
namespace StreamHost {

/// A recording on this machine, opened for reading its container.
///
/// A name is only ever a path: the file must be a regular file, and FFmpeg
/// may use the file protocol alone and the recording containers we play, so
/// that a name such as "concat:..." or a playlist file never makes it read
/// something else. Owns the FFmpeg context; one thread at a time.
class CLocalMediaFile
{
public:
	CLocalMediaFile() = default;
	~CLocalMediaFile();
	CLocalMediaFile(const CLocalMediaFile&) = delete;
	CLocalMediaFile& operator=(const CLocalMediaFile&) = delete;

	/// Opens `path` and reads its stream information; false with `error`
	/// ("PATH: why") otherwise.
	bool open(const std::string& path, std::string& error);

	/// Valid after a successful open.
	AVFormatContext* context() const { return m_context; }
	/// The container's length in milliseconds; when it declares none (a
	/// recording whose writer was killed), how far its packets reach; 0
	/// when they tell nothing either.
	int64_t durationMs() const;
	/// When the recording began, UTC milliseconds: the container's creation
	/// time, or else the file's modification time less its length.
	int64_t startUtcMs() const;
	bool startFromCreationTime() const;

private:
	AVFormatContext* m_context = nullptr;
	int64_t m_modifiedUtcMs = 0;
	int64_t m_lengthFromPacketsMs = 0;
};

} // namespace StreamHost
} // namespace Mirox

#endif
