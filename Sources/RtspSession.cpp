#include "RtspSession.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "Infra/Log.h"
#include "Infra/Time.h"

extern "C" {
#include <libavutil/dict.h>
}

namespace Mirox {
namespace Sources {

namespace {

const char* const kProtocolWhitelist = "rtsp,rtsps,rtp,srtp,udp,tcp,tls";
// Larger than the system's default, so that a keyframe arriving in one burst
// over UDP fits (the kernel may cap it).
const char* const kSocketBufferBytes = "2097152";

const char* transportName(int transport)
{
	switch (transport) {
	case CRtspSession::transportTcp: return "tcp";
	case CRtspSession::transportUdp: return "udp";
	case CRtspSession::transportMulticast: return "udp_multicast";
	default: return nullptr;
	}
}

/// Every stream is H.264 or H.265 video, whose pictures the access-unit
/// assembler puts together. Sessions with audio keep FFmpeg's parser: its
/// picture of delay is part of the video's arrival-based times, which the
/// audio's are judged beside.
bool assemblesEveryStream(const AVFormatContext& context)
{
	for (unsigned i = 0; i < context.nb_streams; ++i) {
		const AVCodecParameters* parameters = context.streams[i]->codecpar;
		if (parameters->codec_type != AVMEDIA_TYPE_VIDEO ||
		    (parameters->codec_id != AV_CODEC_ID_H264 && parameters->codec_id != AV_CODEC_ID_HEVC))
			return false;
	}
	return context.nb_streams > 0;
}

/// FFmpeg's RTP client re-bases the positions of a session of several
/// streams at the sender's reports (see CSenderClockMapper).
bool rebasedByReports(const AVFormatContext& context)
{
	const char* name = context.iformat->name;
	return context.nb_streams > 1 &&
	       (std::strcmp(name, "rtsp") == 0 || std::strcmp(name, "rtp") == 0 || std::strcmp(name, "sdp") == 0);
}

void initialiseNetworkOnce()
{
	static std::once_flag once;
	std::call_once(once, [] { avformat_network_init(); });
}

} // namespace

CRtspSession::CRtspSession(const Options& options, std::function<bool()> stopRequested)
	: m_options(options), m_stopRequested(std::move(stopRequested)), m_packet(makeAvPacket())
{
}

CRtspSession::~CRtspSession()
{
	MIROX_CHECK_SEQUENCE(m_sequence);
	if (!m_format)
		return;
	if (!m_stopRequested())
		m_deadlineMs = Infra::CTime::getCurrentMilliSecond() + kCloseTimeoutMs;
	m_format.reset();
}

int CRtspSession::interruptCallback(void* opaque)
{
	return static_cast<CRtspSession*>(opaque)->interrupted() ? 1 : 0;
}

bool CRtspSession::interrupted()
{
	if (m_stopRequested())
		return true;
	if (m_deadlineMs == UINT64_MAX)
		return false;
	// FFmpeg asks about 60 times a frame, mostly between the small reads of
	// one burst: the cycle counter tells, far more cheaply than the clock,
	// whether a millisecond has passed since the clock was last read. A
	// wait for the network asks every 100 ms, and reads the clock each time.
	const uint64_t ticks = Infra::CTime::getCurrentTicks();
	if (m_clockReadTicks != 0 && Infra::CTime::ticksToMicroSeconds(ticks - m_clockReadTicks) < kClockReadIntervalUs)
		return false;
	m_clockReadTicks = ticks;
	if (Infra::CTime::getCurrentMilliSecond() >= m_deadlineMs) {
		m_timedOut = true;
		return true;
	}
	return false;
}

int CRtspSession::open()
{
	MIROX_CHECK_SEQUENCE(m_sequence);
	const int error = openWith(m_options.transport);
	// A server that refuses the transport (461 Unsupported Transport) gets
	// the other unicast one, as ffmpeg's own client does.
	const int other = m_options.transport == transportTcp ? transportUdp
	                  : m_options.transport == transportUdp ? transportTcp
	                                                        : transportAuto;
	if (error != AVERROR(EPROTONOSUPPORT) || other == transportAuto || m_timedOut || m_stopRequested())
		return error;
	Infra::logInfo("Sources/RtspSession:%d: the server refused %s; trying %s\n", __LINE__,
	               transportName(m_options.transport), transportName(other));
	return openWith(other);
}

int CRtspSession::openWith(int transport)
{
	initialiseNetworkOnce();
	m_timedOut = false;
	if (!m_packet)
		return m_error = AVERROR(ENOMEM);
	AVFormatContext* context = avformat_alloc_context();
	if (!context)
		return m_error = AVERROR(ENOMEM);
	context->interrupt_callback.callback = &CRtspSession::interruptCallback;
	context->interrupt_callback.opaque = this;

	AVDictionary* options = nullptr;
	av_dict_set(&options, "protocol_whitelist", kProtocolWhitelist, 0);
	if (const char* name = transportName(transport))
		av_dict_set(&options, "rtsp_transport", name, 0);
	av_dict_set(&options, "allowed_media_types", "video+audio", 0);
	av_dict_set(&options, "buffer_size", kSocketBufferBytes, 0);
	// avformat_open_input frees the context when it fails.
	int error = avformat_open_input(&context, m_options.url.c_str(), nullptr, &options);
	av_dict_free(&options);
	if (error < 0)
		return m_error = error;
	m_format.reset(context);
	if (std::strcmp(context->iformat->name, "rtsp") == 0 && assemblesEveryStream(*context)) {
		// The access-unit assembler makes the frames from what the RTP client
		// hands out (NAL units and their fragments, each with its RTP time):
		// FFmpeg's parser would only do the same work again first, at a
		// third of the session's CPU time, and copy every picture once more.
		context->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
	}
	m_streams.clear();
	m_streams.resize(context->nb_streams);
	m_error = 0;
	return 0;
}

CRtspSession::StreamState* CRtspSession::streamFor(int streamIndex)
{
	if (streamIndex < 0 || static_cast<unsigned>(streamIndex) >= m_format->nb_streams)
		return nullptr;
	const size_t index = static_cast<size_t>(streamIndex);
	if (index >= m_streams.size())
		m_streams.resize(index + 1);
	StreamState& state = m_streams[index];
	if (!state.tried) {
		state.tried = true;
		state.clock = CSenderClockMapper(m_options.senderClockBoundMs);
		state.clock.setRebasedByReports(rebasedByReports(*m_format));
		const AVStream* stream = m_format->streams[index];
		state.converter = CPacketConverter::create(stream->codecpar, stream->time_base);
		if (state.converter) {
			state.converter->setChannel(m_options.channel);
			state.converter->setStreamType(m_options.streamType);
			const AVCodecParameters* parameters = stream->codecpar;
			if (parameters->codec_id == AV_CODEC_ID_H264 || parameters->codec_id == AV_CODEC_ID_HEVC)
				state.assembler.reset(new CAccessUnitAssembler(parameters->codec_id == AV_CODEC_ID_HEVC,
				                                               parameters->extradata,
				                                               static_cast<size_t>(std::max(parameters->extradata_size, 0))));
		}
		AVRational rate = stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0 ? stream->avg_frame_rate
		                                                                                   : stream->r_frame_rate;
		if (rate.num > 0 && rate.den > 0)
			state.frameMs = av_rescale(1000, rate.den, rate.num);
	}
	return state.converter ? &state : nullptr;
}

void CRtspSession::applyWallClock()
{
	// FFmpeg learns the wall-clock time of timestamp 0 from the first RTCP
	// sender report of the session.
	if (m_wallClockKnown || m_format->start_time_realtime == AV_NOPTS_VALUE)
		return;
	m_wallClockKnown = true;
	m_wallClockOriginMs = m_format->start_time_realtime / 1000;
}

void CRtspSession::emit(StreamState& stream, Received& received, int64_t receivedUtcMs, std::vector<Received>& frames)
{
	received.frame.setPts(static_cast<unsigned long long>(received.positionMs > 0 ? received.positionMs : 0),
	                      Stream::CMediaFrame::ptsPresentation);
	if (m_wallClockKnown)
		stream.clock.setSenderOrigin(m_wallClockOriginMs);
	// A B picture comes after pictures it is shown before: its step from the
	// frame before is no jump.
	if (received.frame.getType() == 'B')
		stream.clock.setRebasedByReports(false);
	const bool judged = stream.clock.senderClockJudged();
	const int64_t absorbedMs = stream.clock.absorbedMs();
	const int64_t utcMs = stream.clock.map(std::max<int64_t>(received.positionMs, 0), receivedUtcMs);
	if (stream.clock.absorbedMs() != absorbedMs)
		Infra::logDebug("Sources/RtspSession:%d: the %s positions jumped by %lld ms at a sender report; the times go on a "
		                "step after the frame before\n",
		                __LINE__, received.video ? "video" : "audio",
		                static_cast<long long>(stream.clock.absorbedMs() - absorbedMs));
	if (!judged && stream.clock.senderClockJudged() && !stream.clock.senderClockTrusted() &&
	    !m_untrustedClockLogged) {
		m_untrustedClockLogged = true;
		Infra::logWarn("Sources/RtspSession:%d: the sender's clock is %lld ms off ours; frame times stay on ours\n",
		               __LINE__, static_cast<long long>(stream.clock.senderOffsetMs()));
	}
	setUtcMilliSeconds(received.frame, utcMs);
	frames.push_back(received);
}

void CRtspSession::deliver(StreamState& stream, const Stream::CMediaFrame& frame, bool timed, int64_t receivedUtcMs,
                           std::vector<Received>& frames)
{
	Received received;
	received.frame = frame;
	received.positionMs = static_cast<int64_t>(frame.getPts(Stream::CMediaFrame::ptsPresentation));
	received.video = stream.converter->isVideo();
	if (stream.hasHeld) {
		// One frame before this one.
		stream.hasHeld = false;
		if (timed)
			stream.held.positionMs = std::max<int64_t>(received.positionMs - stream.frameMs, 0);
		emit(stream, stream.held, stream.heldUtcMs, frames);
	}
	if (!timed) {
		// FFmpeg's parser leaves the first picture after a start or a seek
		// without a time; the next picture tells it.
		stream.hasHeld = true;
		stream.held = received;
		stream.heldUtcMs = receivedUtcMs;
		return;
	}
	emit(stream, received, receivedUtcMs, frames);
}

void CRtspSession::flushAssemblers(std::vector<Received>& frames)
{
	const int64_t receivedUtcMs = static_cast<int64_t>(Infra::CTime::getCurrentUtcMicroSecond() / 1000);
	for (StreamState& stream : m_streams) {
		if (!stream.assembler)
			continue;
		stream.assembler->flush(m_units);
		for (CAccessUnitAssembler::Unit& unit : m_units)
			deliver(stream, unit.frame, unit.timed, receivedUtcMs, frames);
		m_units.clear();
	}
}

CRtspSession::ReadResult CRtspSession::read(std::vector<Received>& frames)
{
	MIROX_CHECK_SEQUENCE(m_sequence);
	if (!m_format)
		return readFailed;
	// FFmpeg hands out what its parsers still hold after an interrupted read
	// as if it had been read: the stall is reported on the next call.
	if (m_timedOut) {
		m_error = AVERROR(ETIMEDOUT);
		return readFailed;
	}
	if (m_ended)
		return readEnd;
	AVPacket* packet = m_packet.get();
	const int error = av_read_frame(m_format.get(), packet);
	if (error < 0) {
		if (m_stopRequested())
			return readInterrupted;
		if (error == AVERROR_EOF) {
			// The last pictures go out first; the end comes at the next read.
			const size_t before = frames.size();
			flushAssemblers(frames);
			if (frames.size() == before)
				return readEnd;
			m_ended = true;
			return readFrames;
		}
		m_error = m_timedOut ? AVERROR(ETIMEDOUT) : error;
		return readFailed;
	}
	applyWallClock();
	StreamState* stream = streamFor(packet->stream_index);
	if (stream) {
		const bool timed = packet->pts != AV_NOPTS_VALUE || packet->dts != AV_NOPTS_VALUE;
		stream->converter->convert(*packet, m_converted);
		const int64_t receivedUtcMs = static_cast<int64_t>(Infra::CTime::getCurrentUtcMicroSecond() / 1000);
		if (stream->assembler) {
			for (const Stream::CMediaFrame& frame : m_converted)
				stream->assembler->add(frame, packet->pts, timed, m_units);
			for (CAccessUnitAssembler::Unit& unit : m_units)
				deliver(*stream, unit.frame, unit.timed, receivedUtcMs, frames);
			m_units.clear();
		} else {
			for (const Stream::CMediaFrame& frame : m_converted)
				deliver(*stream, frame, timed, receivedUtcMs, frames);
		}
		m_converted.clear();
	}
	av_packet_unref(packet);
	return readFrames;
}

int CRtspSession::pause()
{
	MIROX_CHECK_SEQUENCE(m_sequence);
	if (!m_format || m_timedOut)
		return m_error = m_timedOut ? AVERROR(ETIMEDOUT) : AVERROR(EINVAL);
	const int error = av_read_pause(m_format.get());
	if (error < 0)
		m_error = m_timedOut ? AVERROR(ETIMEDOUT) : error;
	return error < 0 ? m_error : 0;
}

int CRtspSession::play()
{
	MIROX_CHECK_SEQUENCE(m_sequence);
	if (!m_format || m_timedOut)
		return m_error = m_timedOut ? AVERROR(ETIMEDOUT) : AVERROR(EINVAL);
	const int error = av_read_play(m_format.get());
	if (error < 0)
		m_error = m_timedOut ? AVERROR(ETIMEDOUT) : error;
	return error < 0 ? m_error : 0;
}

int CRtspSession::seek(int64_t positionMs)
{
	MIROX_CHECK_SEQUENCE(m_sequence);
	if (!m_format || m_timedOut)
		return m_error = m_timedOut ? AVERROR(ETIMEDOUT) : AVERROR(EINVAL);
	const int error = av_seek_frame(m_format.get(), -1, (positionMs > 0 ? positionMs : 0) * 1000, AVSEEK_FLAG_BACKWARD);
	if (error < 0) {
		m_error = m_timedOut ? AVERROR(ETIMEDOUT) : error;
		return m_error;
	}
	// The frames after the seek start a new run of parameter sets and times.
	m_ended = false;
	for (StreamState& stream : m_streams) {
		if (stream.converter)
			stream.converter->flush();
		if (stream.assembler)
			stream.assembler->reset();
		stream.hasHeld = false;
		stream.clock.reset();
	}
	return 0;
}

int64_t CRtspSession::durationMs() const
{
	MIROX_CHECK_SEQUENCE(m_sequence);
	if (!m_format || m_format->duration == AV_NOPTS_VALUE || m_format->duration <= 0)
		return -1;
	return m_format->duration / 1000;
}

} // namespace Sources
} // namespace Mirox
