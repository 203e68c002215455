#include "MediaFileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Infra/Log.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/parseutils.h>
}

namespace Mirox {
namespace Sources {

namespace {

// Demuxers of the containers a recorder writes and of raw video streams. Not
// playlists (hls, concat) or image sequences: those open other files.
const char kFormatWhitelist[] = "matroska,mov,mpegts,flv,avi,mpeg,h264,hevc";
// A file whose packets end this much before its declared length was cut.
const int64_t kCutToleranceMs = 1000;
// How far before a limit a keyframe search starts reading; it reaches four
// times further back each time it finds nothing.
const int64_t kScanBackMs = 3000;
const AVRational kMilliSecond = {1, 1000};

bool usable(const AVStream* stream)
{
	return stream && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

} // namespace

std::unique_ptr<CMediaFileReader> CMediaFileReader::open(const std::string& path)
{
	struct stat status;
	if (path.empty() || ::stat(path.c_str(), &status) != 0) {
		Infra::logError("Sources/MediaFileReader:%d: cannot open \"%s\": %s\n", __LINE__, path.c_str(),
		                path.empty() ? "empty name" : std::strerror(errno));
		return nullptr;
	}
	// Pipes and devices could block or never end; a recording is a file.
	if (!S_ISREG(status.st_mode)) {
		Infra::logError("Sources/MediaFileReader:%d: \"%s\" is not a regular file\n", __LINE__, path.c_str());
		return nullptr;
	}
	if (status.st_size == 0) {
		Infra::logError("Sources/MediaFileReader:%d: \"%s\" is empty\n", __LINE__, path.c_str());
		return nullptr;
	}
	std::unique_ptr<CMediaFileReader> reader(new CMediaFileReader());
	if (!reader->setUp(path))
		return nullptr;
	if (reader->m_startUtcMs == INT64_MIN) {
		// No creation time: the modification time marks the file's end.
		int64_t modifiedMs = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
		reader->m_startUtcMs = modifiedMs - (reader->m_durationMs > 0 ? reader->m_durationMs : 0);
	}
	for (CPacketConverter* converter : {reader->m_videoConverter.get(), reader->m_audioConverter.get()}) {
		if (converter)
			converter->setTimeOrigin(reader->m_startUs, reader->m_startUtcMs);
	}
	return reader;
}

CMediaFileReader::~CMediaFileReader() = default;

namespace {

/// Matroska stores every frame of these codecs whole in a block of its own,
/// with its keyframe flag and times: FFmpeg's parser, which would otherwise
/// read every packet's headers again and keep a buffer for each stream,
/// adds nothing there. Other containers (MPEG-TS above all) need it to cut
/// their packets into frames.
bool comesInWholeFrames(AVCodecID codec)
{
	switch (codec) {
	case AV_CODEC_ID_H264:
	case AV_CODEC_ID_HEVC:
	case AV_CODEC_ID_AAC:
	case AV_CODEC_ID_OPUS:
	case AV_CODEC_ID_PCM_ALAW:
	case AV_CODEC_ID_PCM_MULAW:
	case AV_CODEC_ID_PCM_S16LE:
		return true;
	default:
		return false;
	}
}

/// The demuxer for a file that starts with Matroska's EBML magic, which
/// nothing else starts with; null for any other file. Given the demuxer,
/// FFmpeg does not probe the file with every demuxer it has, which pages in
/// (and runs) their probe code and the libraries behind some of them.
const AVInputFormat* matroskaByMagic(const std::string& path)
{
	// Not blocking: the name was a regular file a moment ago, but may not be now.
	const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
	if (file < 0)
		return nullptr;
	unsigned char magic[4] = {};
	const ssize_t got = ::read(file, magic, sizeof(magic));
	::close(file);
	const bool ebml = got == 4 && magic[0] == 0x1A && magic[1] == 0x45 && magic[2] == 0xDF && magic[3] == 0xA3;
	return ebml ? av_find_input_format("matroska") : nullptr;
}

void skipParsersOfWholeFrames(AVFormatContext* context)
{
	if (!context->iformat || std::strncmp(context->iformat->name, "matroska", 8) != 0)
		return;
	for (unsigned int i = 0; i < context->nb_streams; ++i) {
		if (!comesInWholeFrames(context->streams[i]->codecpar->codec_id))
			return;
	}
	context->flags |= AVFMT_FLAG_NOPARSE;
}

} // namespace

bool CMediaFileReader::setUp(const std::string& path)
{
	AVDictionary* options = nullptr;
	av_dict_set(&options, "protocol_whitelist", "file", 0);
	av_dict_set(&options, "format_whitelist", kFormatWhitelist, 0);
	AVFormatContext* context = avformat_alloc_context();
	if (!context)
		return false;
	// FFmpeg copies the callback when it opens the file, so it goes in now.
	context->interrupt_callback.callback = &CMediaFileReader::interruptCallback;
	context->interrupt_callback.opaque = this;
	// "file:" keeps a name with a colon from naming a protocol.
	std::string url = "file:" + path;
	int error = avformat_open_input(&context, url.c_str(), matroskaByMagic(path), &options);
	av_dict_free(&options);
	if (error < 0) {
		Infra::logError("Sources/MediaFileReader:%d: cannot open \"%s\": %s\n", __LINE__, path.c_str(),
		                avErrorText(error).c_str());
		return false;
	}
	m_format.reset(context);
	skipParsersOfWholeFrames(context);
	error = avformat_find_stream_info(context, nullptr);
	if (error < 0) {
		Infra::logError("Sources/MediaFileReader:%d: \"%s\" is not media: %s\n", __LINE__, path.c_str(),
		                avErrorText(error).c_str());
		return false;
	}
	int video = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
	if (video >= 0 && usable(context->streams[video]))
		m_videoIndex = video;
	int audio = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, m_videoIndex, nullptr, 0);
	if (audio >= 0)
		m_audioIndex = audio;
	if (m_videoIndex >= 0) {
		AVStream* stream = context->streams[m_videoIndex];
		m_videoConverter = CPacketConverter::create(stream->codecpar, stream->time_base);
		if (!m_videoConverter)
			m_videoIndex = -1;
	}
	if (m_audioIndex >= 0) {
		AVStream* stream = context->streams[m_audioIndex];
		m_audioConverter = CPacketConverter::create(stream->codecpar, stream->time_base);
		if (!m_audioConverter)
			m_audioIndex = -1;
	}
	m_referenceIndex = m_videoIndex >= 0 ? m_videoIndex : m_audioIndex;
	if (m_referenceIndex < 0) {
		Infra::logError("Sources/MediaFileReader:%d: \"%s\" has no audio or video stream\n", __LINE__, path.c_str());
		return false;
	}
	for (unsigned int i = 0; i < context->nb_streams; ++i) {
		if (static_cast<int>(i) != m_videoIndex && static_cast<int>(i) != m_audioIndex)
			context->streams[i]->discard = AVDISCARD_ALL;
	}

	m_startUs = context->start_time != AV_NOPTS_VALUE ? context->start_time : 0;
	if (context->duration != AV_NOPTS_VALUE && context->duration > 0) {
		m_durationMs = context->duration / 1000;
		m_lengthKnown = context->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE;
	}
	m_startUtcMs = INT64_MIN;
	AVDictionaryEntry* created = av_dict_get(context->metadata, "creation_time", nullptr, 0);
	int64_t createdUs = 0;
	if (created && created->value && av_parse_time(&createdUs, created->value, 0) == 0 && createdUs > 0)
		m_startUtcMs = createdUs / 1000;
	return true;
}

int CMediaFileReader::interruptCallback(void* reader)
{
	const std::function<bool()>& interrupt = static_cast<CMediaFileReader*>(reader)->m_interrupt;
	return interrupt && interrupt() ? 1 : 0;
}

bool CMediaFileReader::isVideo(const AVPacket& packet) const
{
	return packet.stream_index == m_videoIndex && m_videoIndex >= 0;
}

CPacketConverter* CMediaFileReader::converterOf(const AVPacket& packet) const
{
	if (packet.stream_index == m_videoIndex && m_videoIndex >= 0)
		return m_videoConverter.get();
	if (packet.stream_index == m_audioIndex && m_audioIndex >= 0)
		return m_audioConverter.get();
	return nullptr;
}

int64_t CMediaFileReader::presentationMs(const AVPacket& packet, int64_t fallbackMs) const
{
	CPacketConverter* converter = converterOf(packet);
	int64_t timestamp = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
	if (!converter || timestamp == AV_NOPTS_VALUE)
		return fallbackMs;
	return converter->toMilliSeconds(timestamp);
}

int64_t CMediaFileReader::decodingMs(const AVPacket& packet, int64_t fallbackMs) const
{
	CPacketConverter* converter = converterOf(packet);
	int64_t timestamp = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
	if (!converter || timestamp == AV_NOPTS_VALUE)
		return fallbackMs;
	return converter->toMilliSeconds(timestamp);
}

bool CMediaFileReader::convert(const AVPacket& packet, std::vector<Stream::CMediaFrame>& frames)
{
	CPacketConverter* converter = converterOf(packet);
	return converter && converter->convert(packet, frames);
}

CMediaFileReader::ReadResult CMediaFileReader::read(AvPacketPtr& packet)
{
	m_interrupted = false;
	if (!m_queue.empty()) {
		packet = std::move(m_queue.front());
		m_queue.pop_front();
		return readPacket;
	}
	if (!packet)
		packet = makeAvPacket();
	if (!packet)
		return readBroken;
	return demux(packet.get());
}

CMediaFileReader::ReadResult CMediaFileReader::demux(AVPacket* packet)
{
	for (;;) {
		av_packet_unref(packet);
		int error = av_read_frame(m_format.get(), packet);
		// A retry (Matroska after a cluster read that failed) is taken at once,
		// unless the interrupt asks the read to end: then every retry fails
		// again, and retrying would hold the command that raised it for good.
		if (error == AVERROR(EAGAIN) && !(m_interrupt && m_interrupt()))
			continue;
		if (error == AVERROR(EAGAIN)) {
			av_packet_unref(packet);
			m_interrupted = true;
			return readInterrupted;
		}
		// I/O that the interrupt cut short can end a read in any form: as an
		// exit, as the file's end, as bad data, or as a packet that misses its
		// tail. None of them says anything about the file.
		if (error == AVERROR_EXIT || (m_format->pb && m_format->pb->error == AVERROR_EXIT)) {
			av_packet_unref(packet);
			m_interrupted = true;
			return readInterrupted;
		}
		if (error == AVERROR_EOF)
			return endOfFile();
		if (error < 0) {
			m_error = error;
			Infra::logError("Sources/MediaFileReader:%d: read error: %s\n", __LINE__, avErrorText(error).c_str());
			return readBroken;
		}
		CPacketConverter* converter = converterOf(*packet);
		if (!converter)
			continue;
		if (packet->flags & AV_PKT_FLAG_CORRUPT)
			m_sawCorrupt = true;
		int64_t timestamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
		if (timestamp != AV_NOPTS_VALUE) {
			int64_t endMs = converter->toMilliSeconds(timestamp + (packet->duration > 0 ? packet->duration : 0));
			if (endMs > m_readEndMs)
				m_readEndMs = endMs;
		}
		return readPacket;
	}
}

CMediaFileReader::ReadResult CMediaFileReader::endOfFile()
{
	AVIOContext* io = m_format->pb;
	if (io && io->error < 0) {
		m_error = io->error;
		Infra::logError("Sources/MediaFileReader:%d: read error: %s\n", __LINE__, avErrorText(io->error).c_str());
		return readBroken;
	}
	bool cut = m_lengthKnown && m_readEndMs >= 0 && m_readEndMs + kCutToleranceMs < m_durationMs;
	if (cut || m_sawCorrupt) {
		m_error = AVERROR_INVALIDDATA;
		Infra::logError("Sources/MediaFileReader:%d: the file ends early (%lld of %lld ms)\n", __LINE__,
		                static_cast<long long>(m_readEndMs), static_cast<long long>(m_durationMs));
		return readBroken;
	}
	return readEnd;
}

void CMediaFileReader::flushAll()
{
	m_queue.clear();
	if (m_videoConverter)
		m_videoConverter->flush();
	if (m_audioConverter)
		m_audioConverter->flush();
}

void CMediaFileReader::forgetInterruption()
{
	// FFmpeg keeps the AVERROR_EXIT of interrupted I/O in the I/O context and
	// reports it again at the file's end, long after the interruption. A seek
	// makes the place in the file known again: the interruption is over.
	AVIOContext* io = m_format->pb;
	if (io && io->error == AVERROR_EXIT)
		io->error = 0;
}

bool CMediaFileReader::seekTo(int64_t timestamp)
{
	forgetInterruption();
	return av_seek_frame(m_format.get(), m_referenceIndex, timestamp, AVSEEK_FLAG_BACKWARD) >= 0;
}

void CMediaFileReader::seekToStart()
{
	forgetInterruption();
	AVFormatContext* context = m_format.get();
	// Before every timestamp of the file, not at its first presentation
	// time: MPEG-TS seeks by decoding times, and its first keyframe is
	// decoded before the first picture is shown, so a seek to that time
	// lands on the next keyframe.
	if (seekTo(INT64_MIN / 2))
		return;
	if (av_seek_frame(context, -1, context->start_time != AV_NOPTS_VALUE ? context->start_time : 0,
	                  AVSEEK_FLAG_BACKWARD) >= 0)
		return;
	av_seek_frame(context, -1, 0, AVSEEK_FLAG_BYTE);
}

CPacketConverter* CMediaFileReader::referenceConverter() const
{
	return m_referenceIndex == m_videoIndex ? m_videoConverter.get() : m_audioConverter.get();
}

bool CMediaFileReader::pastLimit(const AVPacket& packet, const ScanLimit& limit) const
{
	if (!isReference(packet) || limit.timestamp == INT64_MAX)
		return false;
	// In decoding order: a B picture shown before the limit may still come
	// after a reference shown past it.
	const int64_t decoding = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
	if (decoding == AV_NOPTS_VALUE)
		return false;
	return limit.inclusive ? decoding > limit.timestamp : decoding >= limit.timestamp;
}

bool CMediaFileReader::landsOn(const AVPacket& packet, const ScanLimit& limit) const
{
	if (!isReference(packet) || !isKey(packet))
		return false;
	const int64_t presentation = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
	if (presentation == AV_NOPTS_VALUE)
		return false;
	if (limit.timestamp == INT64_MAX)
		return true;
	return limit.inclusive ? presentation <= limit.timestamp : presentation < limit.timestamp;
}

bool CMediaFileReader::seekBefore(int64_t limit, int64_t backMs)
{
	CPacketConverter* reference = referenceConverter();
	int64_t from = limit;
	if (from == INT64_MAX && m_durationMs > 0)
		from = reference->fromMilliSeconds(m_durationMs);
	bool fromStart = from == INT64_MAX;
	if (!fromStart) {
		const int64_t point = from - av_rescale_q(backMs, kMilliSecond, reference->timeBase());
		fromStart = point <= reference->fromMilliSeconds(0) || !seekTo(point);
	}
	if (fromStart)
		seekToStart();
	flushAll();
	m_error = 0;
	return fromStart;
}

CMediaFileReader::ReadResult CMediaFileReader::scanPass(const ScanLimit& limit, AvPacketPtr& key,
                                                        std::deque<AvPacketPtr>* following)
{
	AvPacketPtr packet = makeAvPacket();
	ReadResult result = readBroken;
	while (packet && (result = demux(packet.get())) == readPacket) {
		if (pastLimit(*packet, limit)) {
			if (key && following)
				following->push_back(std::move(packet));
			return readPacket;
		}
		if (landsOn(*packet, limit)) {
			key = std::move(packet);
			if (following)
				following->clear();
		} else if (key && following) {
			following->push_back(std::move(packet));
		}
		if (!packet)
			packet = makeAvPacket();
	}
	return packet ? result : readBroken;
}

bool CMediaFileReader::scan(int64_t limit, bool inclusive, AvPacketPtr& key, std::deque<AvPacketPtr>* following)
{
	const ScanLimit bound = {limit, inclusive};
	for (int64_t backMs = kScanBackMs;; backMs *= 4) {
		const bool fromStart = seekBefore(limit, backMs);
		key.reset();
		if (following)
			following->clear();
		if (scanPass(bound, key, following) == readInterrupted) {
			key.reset();
			return false;
		}
		if (key)
			return true;
		if (fromStart)
			return false;
	}
}

bool CMediaFileReader::seekToKey(int64_t limitMs, int64_t& keyMs)
{
	m_interrupted = false;
	CPacketConverter* reference = referenceConverter();
	// The last timestamp that still belongs to millisecond limitMs.
	int64_t limit = reference->fromMilliSeconds(limitMs + 1) - 1;
	AvPacketPtr key;
	std::deque<AvPacketPtr> following;
	if (!scan(limit, true, key, &following) && (m_interrupted || !landOnFirstKey(key)))
		return false;
	keyMs = presentationMs(*key, 0);
	m_queue.clear();
	m_queue.push_back(std::move(key));
	for (AvPacketPtr& packet : following)
		m_queue.push_back(std::move(packet));
	return true;
}

bool CMediaFileReader::landOnFirstKey(AvPacketPtr& key)
{
	seekToStart();
	flushAll();
	m_error = 0;
	AvPacketPtr packet = makeAvPacket();
	if (!packet)
		return false;
	while (demux(packet.get()) == readPacket) {
		if (packet->stream_index == m_referenceIndex && isKey(*packet)) {
			key = std::move(packet);
			return true;
		}
	}
	return false;
}

void CMediaFileReader::rewind()
{
	m_interrupted = false;
	seekToStart();
	flushAll();
	m_error = 0;
}

int64_t CMediaFileReader::referenceMs(int64_t timestamp) const
{
	return referenceConverter()->toMilliSeconds(timestamp);
}

bool CMediaFileReader::findKeyBefore(int64_t limit, AvPacketPtr& key)
{
	m_interrupted = false;
	return scan(limit, false, key, nullptr);
}

} // namespace Sources
} // namespace Mirox
