/*
 * Puts G.711 bytes unchanged into a Matroska file through libavformat, whose output runs through
 * writeFd and seekFd to a descriptor the object owns. create() opens the file, builds the muxer
 * and writes the header; write() then adds packets in rising time order, and close() writes the
 * trailer and syncs. m_path is filled only while the file is being begun. The destructor unlinks
 * the path it still finds there, so a failure in create() after the open leaves no file behind.
 */
#include "TalkbackFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

namespace Mirox {
namespace StreamHost {

namespace {

const int kSampleRateHz = 8000;
const int kIoBufferBytes = 4096;

std::string avError(int code)
{
	char text[AV_ERROR_MAX_STRING_SIZE] = {};
	av_strerror(code, text, sizeof(text));
	return text;
}

} // namespace

// Loops because a write may take only part of the data, and starts again after a signal. The muxer
// gets the full count or a negative error.
int CTalkbackFile::writeFd(void* self, uint8_t* data, int size)
{
	const int fd = static_cast<CTalkbackFile*>(self)->m_fd;
	int done = 0;
	while (done < size) {
		const ssize_t n = ::write(fd, data + done, static_cast<size_t>(size - done));
		if (n < 0 && errno == EINTR)
			continue;
		// A write of 0 bytes need not set errno, and AVERROR(0) would read as success, so EIO
		// stands in.
		if (n <= 0)
			return AVERROR(errno ? errno : EIO);
		done += static_cast<int>(n);
	}
	return done;
}

int64_t CTalkbackFile::seekFd(void* self, int64_t offset, int whence)
{
	const int fd = static_cast<CTalkbackFile*>(self)->m_fd;
	// The muxer asks for the size here, not for a move. The offset is put back after the look at
	// the end, or the next write would land in the wrong place.
	if (whence == AVSEEK_SIZE) {
		const off_t here = ::lseek(fd, 0, SEEK_CUR);
		const off_t end = ::lseek(fd, 0, SEEK_END);
		if (here < 0 || end < 0 || ::lseek(fd, here, SEEK_SET) < 0)
			return AVERROR(errno);
		return end;
	}
	// AVSEEK_FORCE is a flag of libavformat's mixed into `whence`, which lseek does not know.
	const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
	return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

std::unique_ptr<CTalkbackFile> CTalkbackFile::create(const std::string& path, int payloadType, std::string& error,
                                                     bool& nameTaken)
{
	nameTaken = false;
	if (payloadType != 0 && payloadType != 8) {
		error = "RTP payload type " + std::to_string(payloadType) + " is not G.711";
		return nullptr;
	}
	std::unique_ptr<CTalkbackFile> file(new CTalkbackFile());
	file->m_payloadType = payloadType;
	// Made anew or not at all: an existing name (or a link put there) is refused.
	file->m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
	if (file->m_fd < 0) {
		// Lets the caller tell a name worth replacing from a failure that another name would not
		// cure.
		nameTaken = errno == EEXIST;
		error = "cannot make " + path + ": " + std::strerror(errno);
		return nullptr;
	}
	// Set only after the open has succeeded, so that a file which was there before is never
	// unlinked.
	file->m_path = path;
	int code = avformat_alloc_output_context2(&file->m_format, nullptr, "matroska", nullptr);
	if (code < 0 || !file->m_format) {
		error = "no Matroska muxer: " + avError(code);
		return nullptr;
	}
	auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
	file->m_io = buffer ? avio_alloc_context(buffer, kIoBufferBytes, 1, file.get(), nullptr, &CTalkbackFile::writeFd,
	                                         &CTalkbackFile::seekFd)
	                    : nullptr;
	if (!file->m_io) {
		// The buffer belongs to the context only once that exists, so it is freed here; av_free
		// accepts null.
		av_free(buffer);
		error = "out of memory";
		return nullptr;
	}
	file->m_format->pb = file->m_io;
	// Tells libavformat that `pb` is the caller's; the destructor frees it.
	file->m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
	AVStream* stream = avformat_new_stream(file->m_format, nullptr);
	if (!stream) {
		error = "out of memory";
		return nullptr;
	}
	AVCodecParameters* parameters = stream->codecpar;
	parameters->codec_type = AVMEDIA_TYPE_AUDIO;
	parameters->codec_id = payloadType == 8 ? AV_CODEC_ID_PCM_ALAW : AV_CODEC_ID_PCM_MULAW;
	parameters->sample_rate = kSampleRateHz;
	parameters->bits_per_coded_sample = 8;
	av_channel_layout_default(&parameters->ch_layout, 1);
	// Only a wish: the muxer may choose another time base while writing the header, which is why
	// write() rescales to the stream's own.
	stream->time_base = AVRational{1, 1000};
	code = avformat_write_header(file->m_format, nullptr);
	if (code < 0) {
		error = "cannot write the Matroska header: " + avError(code);
		return nullptr;
	}
	file->m_headerWritten = true;
	// The file is valid from here on, and an empty path keeps the destructor from removing it.
	file->m_path.clear();
	return file;
}

CTalkbackFile::~CTalkbackFile()
{
	std::string ignored;
	// Must come first, because the trailer still needs the muxer, the I/O context and the
	// descriptor freed below.
	if (!m_closed)
		close(ignored);
	if (m_format)
		avformat_free_context(m_format);
	if (m_io) {
		// Freed through the context, since libavformat may have replaced the buffer made in
		// create(), and avio_context_free leaves it alone.
		av_freep(&m_io->buffer);
		avio_context_free(&m_io);
	}
	if (m_fd >= 0)
		::close(m_fd);
	// A file whose header was never written holds nothing of use.
	if (!m_path.empty())
		::unlink(m_path.c_str());
}

bool CTalkbackFile::write(const uint8_t* data, size_t size, int64_t ms)
{
	// Times must rise strictly: a packet at the same millisecond as the last one is refused.
	// m_lastMs starts at -1, so 0 is the earliest time accepted.
	if (m_closed || !m_headerWritten || !data || size == 0 || size > INT32_MAX || ms <= m_lastMs)
		return false;
	AVPacket* packet = av_packet_alloc();
	if (!packet || av_new_packet(packet, static_cast<int>(size)) < 0) {
		av_packet_free(&packet);
		return false;
	}
	std::memcpy(packet->data, data, size);
	AVStream* stream = m_format->streams[0];
	packet->stream_index = 0;
	packet->pts = av_rescale_q(ms, AVRational{1, 1000}, stream->time_base);
	packet->dts = packet->pts;
	// One byte is one sample, so 160 bytes last 160 / 8000 s, or 20 ms.
	packet->duration = av_rescale_q(static_cast<int64_t>(size), AVRational{1, kSampleRateHz}, stream->time_base);
	packet->flags |= AV_PKT_FLAG_KEY;
	const int code = av_write_frame(m_format, packet);
	av_packet_free(&packet);
	if (code < 0)
		return false;
	// The counters move only after the packet is written, so a failed one adds neither time nor
	// bytes.
	if (m_firstMs < 0)
		m_firstMs = ms;
	m_lastMs = ms;
	// 160 bytes at 1000 ms end at 1000 + 160 * 1000 / 8000 = 1020 ms.
	m_endMs = ms + static_cast<int64_t>(size) * 1000 / kSampleRateHz;
	m_bytes += static_cast<int64_t>(size);
	return true;
}

bool CTalkbackFile::close(std::string& error)
{
	if (m_closed)
		return true;
	// Set before the work, so that the destructor does not write a second trailer when something
	// below fails.
	m_closed = true;
	if (!m_headerWritten)
		return false;
	const int code = av_write_trailer(m_format);
	// Pushes what is still buffered to the descriptor, so that fsync covers it.
	avio_flush(m_io);
	if (code < 0) {
		error = "cannot finish the file: " + avError(code);
		return false;
	}
	// EINVAL means that the descriptor's kind of file cannot be synced, which is no loss of data.
	if (::fsync(m_fd) != 0 && errno != EINVAL) {
		error = std::string("cannot finish the file: ") + std::strerror(errno);
		return false;
	}
	return true;
}

const char* CTalkbackFile::codecName() const
{
	return m_payloadType == 8 ? "pcm_alaw" : "pcm_mulaw";
}

double CTalkbackFile::seconds() const
{
	// Measures a span on the packets' clock, so pauses between packets count as well.
	return m_firstMs < 0 ? 0.0 : static_cast<double>(m_endMs - m_firstMs) / 1000.0;
}

} // namespace StreamHost
} // namespace Mirox
