#ifndef MIROX_SOURCES_LOCAL_STREAM_ENCODER_H
#define MIROX_SOURCES_LOCAL_STREAM_ENCODER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "AvEncoder.h"
#include "AvHandles.h"
#include "LocalEncoderSource.h"
#include "MediaFrame.h"
#include "PacketConverter.h"
#include "TestPattern.h"

namespace Mirox {
namespace Sources {

/// Makes the frames of one local encoder stream, one call per frame period:
/// draws the test pattern (or the talkback tone), encodes it, and converts
/// the packets into frames. The work of CLocalEncoderSource's thread without
/// the thread, so that it can be measured alone. Not thread-safe.
class CLocalStreamEncoder
{
public:
	/// An encoder for `key` whose clock time `clockOriginMs` (platform
	/// milliseconds) is calendar time `utcOriginMs`; null when the codec
	/// cannot be opened.
	static std::unique_ptr<CLocalStreamEncoder> create(const LocalEncoderKey& key, uint64_t clockOriginMs,
	                                                   int64_t utcOriginMs);
	~CLocalStreamEncoder();
	CLocalStreamEncoder(const CLocalStreamEncoder&) = delete;
	CLocalStreamEncoder& operator=(const CLocalStreamEncoder&) = delete;

	/// Makes frame number `index`, due at clock time `clockMs`, and appends
	/// its frames (normally one). False when encoding failed.
	bool produce(int64_t index, uint64_t clockMs, std::vector<Stream::CMediaFrame>& frames);

private:
	CLocalStreamEncoder(const LocalEncoderKey& key, const CTestPattern& pattern);
	void fillTone(int64_t index);

	const LocalEncoderKey m_key;
	const CTestPattern m_pattern;
	std::unique_ptr<CAvEncoder> m_encoder;
	std::unique_ptr<CPacketConverter> m_converter;
	AvFramePtr m_frame;
	uint64_t m_clockOriginMs = 0;
	int64_t m_utcOriginMs = 0;
	int m_samplesPerFrame = 0;
};

} // namespace Sources
} // namespace Mirox

#endif
