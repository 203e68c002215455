#include "MediaRecorder.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include "IsoTime.h"

namespace Mirox {
namespace StreamHost {

namespace {

const int kReorderFrames = 2;
// The payloads remembered to tell a repeat: ten seconds at 25 frames a
// second. A frame further behind than kRepeatWindowMs is a repeat after a
// seek back whatever it holds.
const size_t kRecentDigests = 256;
const int64_t kRepeatWindowMs = 2000;

uint64_t payloadDigest(const Stream::CMediaFrame& frame)
{
	// FNV-1a over the payload, with its size.
	uint64_t digest = 14695981039346656037ull ^ frame.getSize();
	const unsigned char* data = static_cast<const unsigned char*>(frame.getBuffer());
	for (unsigned int i = 0; i < frame.getSize(); ++i)
		digest = (digest ^ data[i]) * 1099511628211ull;
	return digest;
}

std::string averrorText(int averror)
{
	char text[AV_ERROR_MAX_STRING_SIZE] = {0};
	av_strerror(averror, text, sizeof(text));
	return text;
}

std::string lowerExtension(const std::string& path)
{
	const size_t dot = path.rfind('.');
	const size_t slash = path.rfind('/');
	if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
		return "";
	std::string extension = path.substr(dot + 1);
	std::transform(extension.begin(), extension.end(), extension.begin(),
	               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
	return extension;
}

AVCodecID codecId(VideoCodec codec)
{
	return codec == VideoCodec::h265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
}

} // namespace

int64_t frameUtcMs(const Stream::CMediaFrame& frame)
{
	return static_cast<int64_t>(std::llround(frame.getUtc() * 1000.0));
}

bool readPictureSize(const uint8_t* data, size_t size, VideoCodec codec, int& width, int& height)
{
	if (codec == VideoCodec::unknown || !data || size == 0)
		return false;
	AVCodecParserContext* parser = av_parser_init(codecId(codec));
	AVCodecContext* context = avcodec_alloc_context3(nullptr);
	bool found = false;
	if (parser && context) {
		parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
		// The parser may read past the end: give it a padded copy.
		std::vector<uint8_t> padded(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
		std::memcpy(padded.data(), data, size);
		uint8_t* out = nullptr;
		int outSize = 0;
		av_parser_parse2(parser, context, &out, &outSize, padded.data(), static_cast<int>(size), AV_NOPTS_VALUE,
		                 AV_NOPTS_VALUE, 0);
		if (parser->width > 0 && parser->height > 0) {
			width = parser->width;
			height = parser->height;
			found = true;
		} else if (context->width > 0 && context->height > 0) {
			width = context->width;
			height = context->height;
			found = true;
		}
	}
	if (parser)
		av_parser_close(parser);
	avcodec_free_context(&context);
	return found;
}

bool CMediaRecorder::containerForPath(const std::string& path, Container& container)
{
	const std::string extension = lowerExtension(path);
	if (extension == "mkv") {
		container = Container::matroska;
		return true;
	}
	if (extension == "mp4" || extension == "m4v" || extension == "mov") {
		container = Container::mp4;
		return true;
	}
	return false;
}

CMediaRecorder::CMediaRecorder(const Options& options) : m_options(options), m_path(options.path)
{
}

CMediaRecorder::~CMediaRecorder()
{
	finish();
}

void CMediaRecorder::fail(const std::string& what, int averror)
{
	if (m_error.empty())
		m_error = m_path + ": " + what + (averror < 0 ? ": " + averrorText(averror) : std::string());
}

bool CMediaRecorder::open(const Stream::CMediaFrame& keyframe)
{
	const uint8_t* data = keyframe.getBuffer();
	const size_t size = keyframe.getSize();
	m_codec = detectCodec(data, size);
	if (m_codec == VideoCodec::unknown) {
		fail("the keyframe carries no H.264 or H.265 parameter sets", 0);
		return false;
	}
	if (!readPictureSize(data, size, m_codec, m_width, m_height)) {
		fail("cannot read the picture size of the first keyframe", 0);
		return false;
	}
	const std::vector<uint8_t> extradata = parameterSets(data, size, m_codec);
	if (!m_file && !prepare())
		return false;
	const char* format = m_options.container == Container::mp4 ? "mp4" : "matroska";
	int result = avformat_alloc_output_context2(&m_context, nullptr, format, m_options.path.c_str());
	if (result < 0 || !m_context) {
		fail("cannot set up the container", result);
		m_context = nullptr;
		return false;
	}
	AVStream* stream = avformat_new_stream(m_context, nullptr);
	m_packet = av_packet_alloc();
	if (!stream || !m_packet) {
		fail("out of memory", AVERROR(ENOMEM));
		return false;
	}
	stream->time_base = AVRational{1, 1000};
	AVCodecParameters* parameters = stream->codecpar;
	parameters->codec_type = AVMEDIA_TYPE_VIDEO;
	parameters->codec_id = codecId(m_codec);
	parameters->width = m_width;
	parameters->height = m_height;
	parameters->format = AV_PIX_FMT_YUV420P;
	parameters->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
	if (!parameters->extradata) {
		fail("out of memory", AVERROR(ENOMEM));
		return false;
	}
	std::memcpy(parameters->extradata, extradata.data(), extradata.size());
	parameters->extradata_size = static_cast<int>(extradata.size());

	m_firstUtcMs = frameUtcMs(keyframe);
	av_dict_set(&m_context->metadata, "creation_time", formatIsoTime(m_firstUtcMs).c_str(), 0);
	if (!m_options.title.empty())
		av_dict_set(&m_context->metadata, "title", m_options.title.c_str(), 0);
	m_context->pb = m_file->io();
	m_context->flags |= AVFMT_FLAG_CUSTOM_IO;
	AVDictionary* muxerOptions = nullptr;
	if (m_options.container == Container::mp4 && m_options.fragmented)
		av_dict_set(&muxerOptions, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
	result = avformat_write_header(m_context, &muxerOptions);
	av_dict_free(&muxerOptions);
	if (result < 0) {
		fail("cannot write the container header", result);
		return false;
	}
	m_headerWritten = true;
	// The header on the disk first: a file killed later is still a file.
	if (!m_file->sync()) {
		fail("write failed", AVERROR(m_file->error()));
		return false;
	}
	return true;
}

bool CMediaRecorder::prepare()
{
	if (m_file)
		return true;
	if (failed() || m_finished)
		return false;
	const CRecordingFile::Mode mode =
	    m_options.createNew ? CRecordingFile::Mode::createNew : CRecordingFile::Mode::replace;
	int error = 0;
	m_file = CRecordingFile::open(m_options.path, mode, error);
	if (!m_file) {
		m_exists = error == EEXIST;
		fail(m_exists ? "exists already" : "cannot be created", AVERROR(error));
		return false;
	}
	m_file->setSpaceForTesting(m_options.spaceForTesting);
	return true;
}

bool CMediaRecorder::syncGroup()
{
	// Matroska closes its cluster here, fragmented MP4 its fragment; a plain
	// MP4 keeps its index for the end, so nothing of it is safe before that.
	const bool groupsClose = m_options.container == Container::matroska || m_options.fragmented;
	if (groupsClose)
		av_write_frame(m_context, nullptr);
	if (!m_file->sync()) {
		fail("write failed", AVERROR(m_file->error()));
		return false;
	}
	if (groupsClose)
		m_framesOnDisk = m_framesWritten;
	return m_framesOnDisk == 0 || publish();
}

bool CMediaRecorder::publish()
{
	if (m_file->publish(m_options.createNew ? m_options.nameTries : 1)) {
		m_path = m_file->path();
		return true;
	}
	m_exists = m_file->error() == EEXIST;
	fail(m_exists ? "exists already" : "cannot be named", AVERROR(m_file->error()));
	m_framesOnDisk = 0;
	return false;
}

bool CMediaRecorder::write(const Stream::CMediaFrame& frame)
{
	if (failed() || m_finished)
		return false;
	if (!frame.valid() || frame.getSize() == 0) {
		++m_framesSkipped;
		return true;
	}
	const int type = frame.getType();
	if (type != 'I' && type != 'P' && type != 'B') {
		++m_framesSkipped;
		return true;
	}
	if (!m_context) {
		if (type != 'I') {
			++m_framesSkipped;
			return true;
		}
		if (!open(frame)) {
			close();
			return false;
		}
	}
	int64_t pts = frameUtcMs(frame) - m_firstUtcMs;
	const bool reference = type != 'B';
	// A reference picture must move time forward, a B picture must still fit
	// after the decoding times given so far. One that does not is a repeat
	// (after a seek) when it was written already or lies far behind; any
	// other picture is new, and goes one frame after what was written: dropping
	// it would break every picture up to the next keyframe.
	// A B picture shown before the latest reference is where it belongs, but
	// the same B picture at its time again (the last ones of a file handed
	// out once more) is a repeat too. The same pictures at another time (a
	// second file of the same scene) are new.
	const std::pair<uint64_t, int64_t> digest(payloadDigest(frame), pts);
	const bool outOfPlace = reference ? pts <= m_lastPts : pts <= m_lastDts;
	if (m_framesWritten > 0 && pts <= m_lastPts) {
		const bool written =
		    std::find(m_recentDigests.begin(), m_recentDigests.end(), digest) != m_recentDigests.end();
		if (written || pts < m_lastPts - kRepeatWindowMs) {
			++m_framesSkipped;
			return true;
		}
		if (outOfPlace)
			pts = m_lastPts + m_lastDurationMs;
	}
	// Decoding time: the smallest of the last kReorderFrames + 1 presentation
	// times, the window filled below the first frame at the start.
	if (m_reorder.empty())
		for (int i = kReorderFrames; i > 0; --i)
			m_reorder.push_back(pts - i);
	std::vector<int64_t> window = m_reorder;
	window.push_back(pts);
	std::sort(window.begin(), window.end());
	int64_t dts = std::max(window.front(), m_lastDts + 1);
	if (dts > pts) {
		++m_framesSkipped;
		return true;
	}
	window.erase(window.begin());
	m_reorder = window;
	// A frame lasts the shortest step seen between neighbours in decoding
	// order: with B pictures the neighbours of a picture are not its
	// successors in time, but the shortest step is one frame.
	if (m_framesWritten > 0) {
		const int64_t step = pts > m_previousPts ? pts - m_previousPts : m_previousPts - pts;
		if (step > 0 && (!m_durationKnown || step < m_lastDurationMs)) {
			m_lastDurationMs = std::min<int64_t>(step, 1000);
			m_durationKnown = true;
		}
	}
	m_previousPts = pts;
	if (type == 'I' && m_framesWritten > 0 && !syncGroup()) {
		close();
		return false;
	}

	AVStream* stream = m_context->streams[0];
	int result = av_new_packet(m_packet, static_cast<int>(frame.getSize()));
	if (result < 0) {
		fail("out of memory", result);
		close();
		return false;
	}
	std::memcpy(m_packet->data, frame.getBuffer(), frame.getSize());
	m_packet->stream_index = 0;
	m_packet->pts = av_rescale_q(pts, AVRational{1, 1000}, stream->time_base);
	m_packet->dts = av_rescale_q(dts, AVRational{1, 1000}, stream->time_base);
	m_packet->duration = av_rescale_q(m_lastDurationMs, AVRational{1, 1000}, stream->time_base);
	if (type == 'I')
		m_packet->flags |= AV_PKT_FLAG_KEY;
	result = av_write_frame(m_context, m_packet);
	av_packet_unref(m_packet);
	if (result >= 0 && m_context->pb && m_context->pb->error < 0)
		result = m_context->pb->error;
	if (result < 0) {
		fail("write failed", result);
		close();
		return false;
	}
	m_lastDts = dts;
	if (pts > m_lastPts) {
		m_lastPts = pts;
		m_lastUtcMs = m_firstUtcMs + pts;
	}
	if (m_recentDigests.size() < kRecentDigests)
		m_recentDigests.push_back(digest);
	else
		m_recentDigests[m_nextDigest] = digest;
	m_nextDigest = (m_nextDigest + 1) % kRecentDigests;
	++m_framesWritten;
	return true;
}

void CMediaRecorder::close()
{
	if (m_context) {
		// The trailer is attempted even after a failed write: a Matroska
		// file cut short still plays up to its last complete block.
		if (m_context->pb && m_headerWritten) {
			const int result = av_write_trailer(m_context);
			if (result < 0)
				fail("cannot finish the file", result);
		}
		m_context->pb = nullptr;
		avformat_free_context(m_context);
		m_context = nullptr;
	}
	if (m_file) {
		if (!m_file->sync())
			fail("cannot finish the file", AVERROR(m_file->error()));
		else if (m_headerWritten && !failed())
			m_framesOnDisk = m_framesWritten;
		// After a failed write the file ends with its last whole picture
		// group; a file that holds no frame is no recording at all.
		if (failed())
			m_file->truncateToSynced();
		if (m_framesOnDisk > 0)
			publish();
		if (m_framesOnDisk == 0)
			m_file->remove();
		m_file.reset();
	}
	av_packet_free(&m_packet);
}

bool CMediaRecorder::finish()
{
	if (!m_finished) {
		close();
		m_finished = true;
	}
	return !failed();
}

} // namespace StreamHost
} // namespace Mirox
