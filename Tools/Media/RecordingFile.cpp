#include "RecordingFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace Mirox {
namespace StreamHost {

namespace {

const int kBufferSize = 64 * 1024;

/// Opens `path` for writing without blocking on a FIFO and without
/// following a name into a protocol; -1 with errno otherwise.
int openForWriting(const std::string& path, CRecordingFile::Mode mode, bool& regular)
{
	const int flags = O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
	int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0644);
	if (fd < 0 && errno == EEXIST)
		fd = ::open(path.c_str(), flags);
	if (fd < 0)
		return -1;
	struct stat status;
	if (fstat(fd, &status) != 0) {
		const int error = errno;
		::close(fd);
		errno = error;
		return -1;
	}
	regular = S_ISREG(status.st_mode);
	// A FIFO or a socket would block or send the recording elsewhere; a
	// device such as /dev/null takes it.
	if (!regular && !S_ISCHR(status.st_mode)) {
		::close(fd);
		errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
		return -1;
	}
	if (regular && status.st_size > 0) {
		if (mode == CRecordingFile::Mode::createNew) {
			::close(fd);
			errno = EEXIST;
			return -1;
		}
		if (ftruncate(fd, 0) != 0) {
			const int error = errno;
			::close(fd);
			errno = error;
			return -1;
		}
	}
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
	return fd;
}

std::string directoryOf(const std::string& path)
{
	const size_t slash = path.rfind('/');
	return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

/// A new regular file without a name in the directory of `path`, when the
/// name is free and the file system makes such files; -1 otherwise.
int openUnnamed(const std::string& path)
{
	struct stat status;
	if (lstat(path.c_str(), &status) == 0 || errno != ENOENT)
		return -1;
	return ::open(directoryOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
}

} // namespace

std::string numberedPath(const std::string& path, int number)
{
	if (number <= 1)
		return path;
	const size_t slash = path.rfind('/');
	size_t dot = path.rfind('.');
	if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
		dot = path.size();
	return path.substr(0, dot) + "-" + std::to_string(number) + path.substr(dot);
}

/// The I/O context's callbacks, in the form this FFmpeg declares them.
struct RecordingFileIo
{
#if LIBAVFORMAT_VERSION_MAJOR >= 61
	static int write(void* opaque, const uint8_t* data, int size)
#else
	static int write(void* opaque, uint8_t* data, int size)
#endif
	{
		return static_cast<CRecordingFile*>(opaque)->write(data, size);
	}
	static int64_t seek(void* opaque, int64_t offset, int whence)
	{
		return static_cast<CRecordingFile*>(opaque)->seek(offset, whence);
	}
};

std::unique_ptr<CRecordingFile> CRecordingFile::open(const std::string& path, Mode mode, int& error)
{
	error = 0;
	if (path.empty()) {
		error = ENOENT;
		return nullptr;
	}
	bool regular = false;
	int fd = mode == Mode::createNew ? openUnnamed(path) : -1;
	// The file gets its name through /proc later: without /proc it would
	// never get one.
	if (fd >= 0 && access(("/proc/self/fd/" + std::to_string(fd)).c_str(), F_OK) != 0) {
		::close(fd);
		fd = -1;
	}
	const bool unnamed = fd >= 0;
	if (unnamed)
		regular = true;
	else
		fd = openForWriting(path, mode, regular);
	if (fd < 0) {
		error = errno;
		return nullptr;
	}
	std::unique_ptr<CRecordingFile> file(new CRecordingFile(path, fd, regular, unnamed));
	uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
	if (buffer)
		file->m_io = avio_alloc_context(buffer, kBufferSize, 1, file.get(), nullptr, &RecordingFileIo::write,
		                                &RecordingFileIo::seek);
	if (!file->m_io) {
		av_free(buffer);
		error = ENOMEM;
		return nullptr;
	}
	return file;
}

CRecordingFile::CRecordingFile(const std::string& path, int fd, bool regular, bool unnamed)
    : m_path(path), m_fd(fd), m_regular(regular), m_unnamed(unnamed)
{
}

CRecordingFile::~CRecordingFile()
{
	if (m_io) {
		av_freep(&m_io->buffer);
		avio_context_free(&m_io);
	}
	if (m_fd >= 0)
		::close(m_fd);
}

int CRecordingFile::write(const uint8_t* data, int size)
{
	if (m_error != 0)
		return AVERROR(m_error);
	int done = 0;
	while (done < size) {
		size_t wanted = static_cast<size_t>(size - done);
		if (m_spaceForTesting >= 0) {
			const int64_t room = m_spaceForTesting - m_position;
			if (room <= 0) {
				m_error = ENOSPC;
				return AVERROR(m_error);
			}
			if (static_cast<int64_t>(wanted) > room)
				wanted = static_cast<size_t>(room);
		}
		const ssize_t written = ::write(m_fd, data + done, wanted);
		if (written < 0 && errno == EINTR)
			continue;
		if (written <= 0) {
			m_error = written < 0 ? errno : ENOSPC;
			return AVERROR(m_error);
		}
		done += static_cast<int>(written);
		m_position += written;
		m_bytesWritten += static_cast<uint64_t>(written);
	}
	return size;
}

int64_t CRecordingFile::seek(int64_t offset, int whence)
{
	if (whence & AVSEEK_SIZE) {
		struct stat status;
		return fstat(m_fd, &status) == 0 ? static_cast<int64_t>(status.st_size) : AVERROR(errno);
	}
	const off_t position = lseek(m_fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
	if (position < 0) {
		if (m_error == 0)
			m_error = errno;
		return AVERROR(errno);
	}
	m_position = position;
	return position;
}

bool CRecordingFile::sync()
{
	avio_flush(m_io);
	if (m_error == 0 && m_io->error < 0)
		m_error = AVUNERROR(m_io->error);
	if (m_error != 0)
		return false;
	// A device such as /dev/null cannot sync, and need not.
	if (m_regular && fdatasync(m_fd) != 0 && errno != EINVAL && errno != EROFS) {
		m_error = errno;
		return false;
	}
	struct stat status;
	if (m_regular && fstat(m_fd, &status) == 0)
		m_syncedSize = status.st_size;
	return true;
}

void CRecordingFile::truncateToSynced()
{
	if (m_regular && ftruncate(m_fd, static_cast<off_t>(m_syncedSize)) == 0)
		fdatasync(m_fd);
}

void CRecordingFile::remove()
{
	// A file without a name goes with its descriptor.
	if (m_regular && !m_unnamed)
		::unlink(m_path.c_str());
}

bool CRecordingFile::publish(int tries)
{
	if (!m_unnamed)
		return true;
	if (m_error != 0)
		return false;
	// linkat() of the descriptor itself needs a capability; its name in
	// /proc does not.
	const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
	int number = 1;
	std::string name = m_path;
	while (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
		// Another writer took the name since the file was opened.
		if (errno != EEXIST || ++number > tries) {
			m_error = errno;
			return false;
		}
		name = numberedPath(m_path, number);
	}
	m_path = name;
	m_unnamed = false;
	// The name on the disk too, as the data already is.
	const int directory = ::open(directoryOf(m_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (directory >= 0) {
		fsync(directory);
		::close(directory);
	}
	return true;
}

} // namespace StreamHost
} // namespace Mirox
