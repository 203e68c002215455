/*
 * Turns a frame number and a clock time into encoded media frames. create() picks the codec by
 * stream type and prepares one raw frame and a converter; each produce() call then refills that
 * frame, encodes it and converts the packets. The encoder sees times relative to the clock origin,
 * and they are shifted back to clock milliseconds before conversion.
 */
#include "LocalStreamEncoder.h"

#include <cmath>

namespace Mirox {
namespace Sources {

namespace {

const int kTalkbackSampleRateHz = 8000;
// The talkback tone: 440 Hz at a quarter of full scale.
const double kToneHz = 440.0;
const double kToneAmplitude = 8192.0;
const double kPi = 3.14159265358979323846;

} // namespace

CLocalStreamEncoder::CLocalStreamEncoder(const LocalEncoderKey& key, const CTestPattern& pattern)
    : m_key(key), m_pattern(pattern)
{
}

CLocalStreamEncoder::~CLocalStreamEncoder() = default;

std::unique_ptr<CLocalStreamEncoder> CLocalStreamEncoder::create(const LocalEncoderKey& key, uint64_t clockOriginMs,
                                                                 int64_t utcOriginMs)
{
	CLocalEncoderSource::Profile profile = CLocalEncoderSource::profileOf(key.type);
	std::unique_ptr<CLocalStreamEncoder> encoder(
	    new CLocalStreamEncoder(key, CTestPattern(profile.width, profile.height)));
	switch (key.type) {
	case Stream::streamTypeSnapshot:
		encoder->m_encoder = CAvEncoder::createJpeg(profile.width, profile.height);
		break;
	case Stream::streamTypeTalkback:
		encoder->m_encoder = CAvEncoder::createAlaw(kTalkbackSampleRateHz);
		// 8000 samples a second over a 40 ms period give 320; the other stream types leave the
		// count at 0.
		encoder->m_samplesPerFrame = kTalkbackSampleRateHz * profile.periodMs / 1000;
		break;
	default: {
		// The profile's period is the one frame rate; a keyframe every second.
		const int framesPerSecond = 1000 / profile.periodMs;
		encoder->m_encoder = CAvEncoder::createH264(profile.width, profile.height, framesPerSecond, framesPerSecond,
		                                            profile.bitRate);
		break;
	}
	}
	if (!encoder->m_encoder)
		return nullptr;
	encoder->m_frame = encoder->m_encoder->makeFrame(encoder->m_samplesPerFrame);
	encoder->m_converter = CPacketConverter::create(encoder->m_encoder->parameters(), AVRational{1, 1000});
	if (!encoder->m_frame || !encoder->m_converter)
		return nullptr;
	encoder->m_converter->setChannel(key.channel);
	encoder->m_converter->setStreamType(key.type);
	// Packets carry clock milliseconds: clock time 0 is this calendar time.
	encoder->m_converter->setTimeOrigin(0, utcOriginMs - static_cast<int64_t>(clockOriginMs));
	encoder->m_clockOriginMs = clockOriginMs;
	encoder->m_utcOriginMs = utcOriginMs;
	return encoder;
}

void CLocalStreamEncoder::fillTone(int64_t index)
{
	int16_t* samples = reinterpret_cast<int16_t*>(m_frame->data[0]);
	// Samples are numbered from the start of the stream, so the sine goes on without a jump
	// between consecutive frames: at 320 samples a frame, frame 2 starts at sample 640.
	int64_t first = index * m_samplesPerFrame;
	for (int i = 0; i < m_samplesPerFrame; ++i) {
		double phase = 2.0 * kPi * kToneHz * static_cast<double>(first + i) / kTalkbackSampleRateHz;
		samples[i] = static_cast<int16_t>(kToneAmplitude * std::sin(phase));
	}
}

bool CLocalStreamEncoder::produce(int64_t index, uint64_t clockMs, std::vector<Stream::CMediaFrame>& frames)
{
	// The encoder may still hold the previous picture.
	if (av_frame_make_writable(m_frame.get()) < 0)
		return false;
	if (m_key.type == Stream::streamTypeTalkback) {
		fillTone(index);
	} else {
		int64_t utcMs = m_utcOriginMs + static_cast<int64_t>(clockMs - m_clockOriginMs);
		m_pattern.draw(m_frame.get(), m_key.channel, index, static_cast<uint64_t>(utcMs / 1000));
	}
	// The encoder counts from its start; packets go out in clock time.
	int64_t relativeMs = static_cast<int64_t>(clockMs - m_clockOriginMs);
	// With an origin of 5000 and a due time of 5080 the encoder gets 80, and the loop below adds
	// the 5000 back.
	m_frame->pts = relativeMs;
	std::vector<AvPacketPtr> packets;
	if (!m_encoder->encode(m_frame.get(), packets))
		return false;
	for (AvPacketPtr& packet : packets) {
		// A missing timestamp must keep its marker value: with the origin added it would pass for
		// a real time.
		if (packet->pts != AV_NOPTS_VALUE)
			packet->pts += static_cast<int64_t>(m_clockOriginMs);
		if (packet->dts != AV_NOPTS_VALUE)
			packet->dts += static_cast<int64_t>(m_clockOriginMs);
		// Frames appended from earlier packets stay in the list when this fails, so the caller may
		// hold frames despite the false.
		if (!m_converter->convert(*packet, frames))
			return false;
	}
	return true;
}

} // namespace Sources
} // namespace Mirox
