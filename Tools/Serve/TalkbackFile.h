#ifndef MIROX_STREAMHOST_TALKBACK_FILE_H
#define MIROX_STREAMHOST_TALKBACK_FILE_H

#include <cstdint>
#include <memory>
#include <string>

struct AVFormatContext;
struct AVIOContext;

namespace Mirox {
namespace StreamHost {

/// One Matroska audio file of G.711 (A-law or mu-law, 8000 Hz mono) as it
/// came: packets go in with their time in milliseconds. The file is made
/// anew (an existing name is refused, never overwritten). One thread at a
/// time.
class CTalkbackFile
{
public:
	/// A new file at `path` for RTP payload type 8 (A-law) or 0 (mu-law);
	/// null with `error` when the name exists (`nameTaken`) or the file
	/// cannot be made (nothing is then left at `path`).
	static std::unique_ptr<CTalkbackFile> create(const std::string& path, int payloadType, std::string& error,
	                                             bool& nameTaken);
	~CTalkbackFile();
	CTalkbackFile(const CTalkbackFile&) = delete;
	CTalkbackFile& operator=(const CTalkbackFile&) = delete;

	/// Appends `size` bytes (one byte a sample) at `ms`; a packet that goes
	/// back in time is dropped (false).
	bool write(const uint8_t* data, size_t size, int64_t ms);
	/// Writes the end of the file; false with `error` when it fails. Called
	/// once; the destructor closes a file not closed.
	bool close(std::string& error);

	/// "pcm_alaw" or "pcm_mulaw".
	const char* codecName() const;
	/// Seconds of audio from the first packet to the end of the last.
	double seconds() const;
	int64_t bytes() const { return m_bytes; }

private:
	CTalkbackFile() = default;
	static int writeFd(void* self, uint8_t* data, int size);
	static int64_t seekFd(void* self, int64_t offset, int whence);

	std::string m_path; // removed when the file cannot be begun
	int m_fd = -1;
	int m_payloadType = 8;
	AVFormatContext* m_format = nullptr;
	AVIOContext* m_io = nullptr;
	bool m_headerWritten = false;
	bool m_closed = false;
	int64_t m_firstMs = -1;
	int64_t m_lastMs = -1;
	int64_t m_endMs = 0;
	int64_t m_bytes = 0;
};

} // namespace StreamHost
} // namespace Mirox

#endif
