/*
 * Gathers facts about video in two ways. CStreamAnalyzer takes delivered frames one at a time:
 * add() keeps running counts and the first and last times and positions under a mutex, and facts()
 * works out the rates on a copy. probeContainer() opens a recorded file through CLocalMediaFile,
 * describes its streams from their parameters, then reads packets to count keyframes. Both derive
 * mean keyframe distances from the first and last keyframe alone, without storing the ones
 * between.
 */
#include "MediaProbe.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/parseutils.h>
}

#include "ImageSize.h"
#include "LocalMediaFile.h"
#include "MediaRecorder.h"

namespace Mirox {
namespace StreamHost {

namespace {

// A probe reads at most this many packets: minutes of video, a fraction
// of a second of reading.
const uint64_t kMaxProbePackets = 100000;

} // namespace

std::string imageSizeName(int width, int height)
{
	std::string name;
	if (!Stream::getImageSizeType(width, height, name))
		return "";
	return name;
}

void CStreamAnalyzer::add(const Stream::CMediaFrame& frame)
{
	if (!frame.valid())
		return;
	const int type = frame.getType();
	const int64_t utcMs = frameUtcMs(frame);
	// The time is converted before the lock is taken; everything below touches shared state and
	// needs it.
	Infra::CPlainGuard lock(m_mutex);
	m_facts.bytes += frame.getSize();
	if (m_facts.channel < 0) {
		m_facts.channel = frame.getChannel();
		m_facts.streamType = static_cast<int>(frame.getStreamType());
	}
	// 0 stands for no time yet. Frames may arrive out of time order, so both ends are compared for
	// each frame.
	if (m_facts.firstUtcMs == 0 || utcMs < m_facts.firstUtcMs)
		m_facts.firstUtcMs = utcMs;
	if (utcMs > m_facts.lastUtcMs)
		m_facts.lastUtcMs = utcMs;
	if (type == 'A') {
		++m_facts.audioFrames;
		return;
	}
	if (type != 'I' && type != 'P' && type != 'B')
		return;
	const uint8_t* data = frame.getBuffer();
	const size_t size = frame.getSize();
	if (m_facts.videoFrames == 0) {
		// The first video frame alone settles this. The size test comes first so that a short
		// payload is not read past its end.
		m_facts.annexB = size >= 4 && data[0] == 0 && data[1] == 0 && (data[2] == 1 || (data[2] == 0 && data[3] == 1));
		m_firstVideoUtcMs = utcMs;
	}
	if (utcMs > m_lastVideoUtcMs)
		m_lastVideoUtcMs = utcMs;
	if (type == 'I') {
		// Tried again at each keyframe until detectCodec() names a codec. readPictureSize() leaves
		// width and height as they are when it finds no size.
		if (m_facts.codec == VideoCodec::unknown) {
			m_facts.codec = detectCodec(data, size);
			readPictureSize(data, size, m_facts.codec, m_facts.width, m_facts.height);
		}
		if (m_facts.keyframes == 0) {
			m_firstKeyUtcMs = utcMs;
			// The count before this frame is added serves as its index from zero, so the increment
			// must stay at the end.
			m_firstKeyIndex = m_facts.videoFrames;
		}
		m_lastKeyUtcMs = utcMs;
		m_lastKeyIndex = m_facts.videoFrames;
		++m_facts.keyframes;
	}
	++m_facts.videoFrames;
}

StreamFacts CStreamAnalyzer::facts() const
{
	Infra::CPlainGuard lock(m_mutex);
	StreamFacts facts = m_facts;
	// N frames span N - 1 intervals: 251 frames over 10000 ms are 250 * 1000 / 10000 = 25 per
	// second. The second condition keeps the divisor above zero when all times are equal.
	if (facts.videoFrames > 1 && m_lastVideoUtcMs > m_firstVideoUtcMs)
		facts.framesPerSecond = static_cast<double>(facts.videoFrames - 1) * 1000.0 /
		                        static_cast<double>(m_lastVideoUtcMs - m_firstVideoUtcMs);
	// Keyframes at indexes 0, 50 and 100 give (100 - 0) / 2 = 50 frames. Frames after the last
	// keyframe do not count, as their group may be incomplete.
	if (facts.keyframes > 1) {
		facts.keyframeIntervalFrames =
		    static_cast<double>(m_lastKeyIndex - m_firstKeyIndex) / static_cast<double>(facts.keyframes - 1);
		facts.keyframeIntervalSeconds =
		    static_cast<double>(m_lastKeyUtcMs - m_firstKeyUtcMs) / 1000.0 / static_cast<double>(facts.keyframes - 1);
	}
	return facts;
}

// Expects a fresh `facts`: the packet counts and otherStreams are added to, not reset.
bool probeContainer(const std::string& path, ContainerFacts& facts, std::string& error)
{
	CLocalMediaFile file;
	if (!file.open(path, error))
		return false;
	AVFormatContext* context = file.context();
	facts.format = context->iformat ? context->iformat->name : "";
	facts.durationSeconds = static_cast<double>(file.durationMs()) / 1000.0;
	facts.startUtcMs = file.startUtcMs();
	facts.startFromCreationTime = file.startFromCreationTime();
	// Negative when there is no video stream; then no index matches and every stream goes to
	// otherStreams. A second video stream is listed there too.
	const int video = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
	for (unsigned int i = 0; i < context->nb_streams; ++i) {
		const AVCodecParameters* parameters = context->streams[i]->codecpar;
		const char* name = avcodec_get_name(parameters->codec_id);
		if (static_cast<int>(i) == video) {
			facts.videoCodec = name;
			const char* profile = avcodec_profile_name(parameters->codec_id, parameters->profile);
			if (profile)
				facts.videoCodec += std::string(" (") + profile + ")";
			facts.width = parameters->width;
			facts.height = parameters->height;
			// The average rate has a zero numerator when unknown; r_frame_rate then stands in.
			const AVRational rate = context->streams[i]->avg_frame_rate.num > 0 ? context->streams[i]->avg_frame_rate
			                                                                     : context->streams[i]->r_frame_rate;
			facts.framesPerSecond = rate.den > 0 ? av_q2d(rate) : 0;
		} else {
			std::string text = std::string(av_get_media_type_string(parameters->codec_type)
			                                   ? av_get_media_type_string(parameters->codec_type)
			                                   : "data") +
			                   ": " + name;
			if (parameters->codec_type == AVMEDIA_TYPE_AUDIO)
				text += " " + std::to_string(parameters->sample_rate) + " Hz " +
				        std::to_string(parameters->ch_layout.nb_channels) + " channels";
			facts.otherStreams.push_back(text);
		}
	}
	if (video >= 0) {
		AVPacket* packet = av_packet_alloc();
		uint64_t firstKey = 0, lastKey = 0;
		// The limit counts video packets only. A read error ends the loop just as the end of the
		// file does, and the counts so far are kept.
		while (packet && facts.videoPackets < kMaxProbePackets && av_read_frame(context, packet) >= 0) {
			if (packet->stream_index == video) {
				if (packet->flags & AV_PKT_FLAG_KEY) {
					if (facts.keyPackets == 0)
						firstKey = facts.videoPackets;
					lastKey = facts.videoPackets;
					++facts.keyPackets;
				}
				++facts.videoPackets;
			}
			// Every packet read holds a reference to its data, those of other streams included,
			// and must release it before the next read.
			av_packet_unref(packet);
		}
		av_packet_free(&packet);
		if (facts.keyPackets > 1)
			facts.keyframeIntervalFrames =
			    static_cast<double>(lastKey - firstKey) / static_cast<double>(facts.keyPackets - 1);
	}
	return true;
}

} // namespace StreamHost
} // namespace Mirox
