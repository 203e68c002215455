#ifndef MIROX_SOURCES_AV_ENCODER_H
#define MIROX_SOURCES_AV_ENCODER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "AvHandles.h"

namespace Mirox {
namespace Sources {

/// One libavcodec encoder set up for the local encoder's streams: H.264
/// video for live viewing, JPEG pictures for snapshots, G.711 A-law audio
/// for talkback. Frames go in with pts in milliseconds; packets come out in
/// the same time base (one packet per frame: no reordering, no lookahead).
/// Not thread-safe: one thread at a time.
class CAvEncoder
{
public:
	/// H.264 at `frameRate` frames a second with a keyframe every
	/// `keyInterval` frames, parameter sets before every keyframe (Annex B).
	/// libx264 when FFmpeg has it, otherwise FFmpeg's default H.264 encoder.
	static std::unique_ptr<CAvEncoder> createH264(int width, int height, int frameRate, int keyInterval,
	                                              int bitRate);
	/// Baseline JPEG pictures.
	static std::unique_ptr<CAvEncoder> createJpeg(int width, int height);
	/// G.711 A-law, mono, `sampleRate` samples a second.
	static std::unique_ptr<CAvEncoder> createAlaw(int sampleRate);
	~CAvEncoder();
	CAvEncoder(const CAvEncoder&) = delete;
	CAvEncoder& operator=(const CAvEncoder&) = delete;

	/// A frame with buffers of the encoder's format (picture size or
	/// `samples` audio samples), owned by the caller.
	AvFramePtr makeFrame(int samples = 0) const;
	/// Encodes `frame` (borrowed) and appends the packets that come out.
	bool encode(AVFrame* frame, std::vector<AvPacketPtr>& packets);
	/// The encoder's output parameters, for a CPacketConverter.
	const AVCodecParameters* parameters() const { return m_parameters; }
	const char* codecName() const;

private:
	CAvEncoder() = default;
	/// An encoder with a fresh context for `codec`; null, with an error log
	/// line naming `kind`, when FFmpeg has no such codec (`codec` is null).
	static std::unique_ptr<CAvEncoder> allocate(const AVCodec* codec, const char* kind);
	bool open(const AVCodec* codec, AVDictionary** options);

	AvCodecContextPtr m_context;
	AVCodecParameters* m_parameters = nullptr;
};

} // namespace Sources
} // namespace Mirox

#endif
