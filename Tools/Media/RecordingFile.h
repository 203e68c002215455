#ifndef MIROX_STREAMHOST_RECORDING_FILE_H
#define MIROX_STREAMHOST_RECORDING_FILE_H

#include <cstdint>
#include <memory>
#include <string>

struct AVIOContext;

namespace Mirox {
namespace StreamHost {

/// The `number`th name to try for a new file: `path` itself for 1, else the
/// number before the extension ("a.mkv", 2: "a-2.mkv").
std::string numberedPath(const std::string& path, int number);

/// The file a recording is written into, opened by us and written by
/// libavformat through an I/O context of our own.
///
/// A name is a path and nothing else: no protocol ("tcp://...", "pipe:")
/// and no special meaning of a colon; a FIFO, socket or directory is
/// refused. Every write goes straight to the file descriptor, so a write
/// error (a full disk) shows in the I/O context at once, and sync() puts
/// what was written on the disk.
///
/// A new file (createNew, and the name not taken) is made without a name in
/// its directory where the file system allows it, and gets its name only at
/// publish(), once it holds frames on the disk: a writer killed before
/// that leaves no file at all, never one without a frame.
///
/// Not thread-safe: one thread uses a file.
class CRecordingFile
{
public:
	enum class Mode
	{
		replace,   ///< an existing file is truncated
		createNew, ///< an existing regular file is refused (errno EEXIST)
	};

	/// The file opened for writing, or null with `error` set to an errno
	/// value.
	static std::unique_ptr<CRecordingFile> open(const std::string& path, Mode mode, int& error);
	/// Closes the file (without a sync).
	~CRecordingFile();
	CRecordingFile(const CRecordingFile&) = delete;
	CRecordingFile& operator=(const CRecordingFile&) = delete;

	/// For the muxer: writes and seeks go to the file (borrowed; valid while
	/// this object lives).
	AVIOContext* io() const { return m_io; }
	/// Flushes the I/O context and syncs the file's data to the disk; false
	/// (with error()) when a write or the sync failed.
	bool sync();
	/// The errno value of the first failed write, seek or sync; 0 if none.
	int error() const { return m_error; }
	/// Bytes that reached the file so far.
	uint64_t bytesWritten() const { return m_bytesWritten; }
	const std::string& path() const { return m_path; }
	/// A regular file (not a device such as /dev/null).
	bool regular() const { return m_regular; }
	/// Cuts a regular file back to what the last successful sync left on
	/// the disk: after a failed write, the file ends where it was whole.
	void truncateToSynced();
	/// Removes a regular file from the directory (what it holds is useless);
	/// writing it goes on into nothing.
	void remove();
	/// Gives a file made without a name its name (once; after a sync that put
	/// frames on the disk), and syncs the directory. When the name was taken
	/// meanwhile, the next of `tries` numbered names (numberedPath) that is
	/// free; path() then tells the name given. False (with error(), EEXIST when
	/// every name tried was taken) when that failed.
	bool publish(int tries = 1);

	/// Writes beyond this many bytes of the file fail with ENOSPC, as on a
	/// full disk; -1: no limit.
	void setSpaceForTesting(int64_t bytes) { m_spaceForTesting = bytes; }

private:
	CRecordingFile(const std::string& path, int fd, bool regular, bool unnamed);
	friend struct RecordingFileIo;
	int write(const uint8_t* data, int size);
	int64_t seek(int64_t offset, int whence);

	std::string m_path;
	int m_fd;
	const bool m_regular;
	bool m_unnamed; ///< made without a name, not published yet
	AVIOContext* m_io = nullptr;
	int m_error = 0;
	uint64_t m_bytesWritten = 0;
	int64_t m_position = 0;
	int64_t m_syncedSize = 0;
	int64_t m_spaceForTesting = -1;
};

} // namespace StreamHost
} // namespace Mirox

#endif
