#ifndef MIROX_STREAMHOST_TALKBACK_SOURCE_H
#define MIROX_STREAMHOST_TALKBACK_SOURCE_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "IStreamSource.h"

namespace Mirox {
namespace StreamHost {

/// Which channel's talkback a source delivers.
struct TalkbackKey
{
	int channel;

	bool operator==(const TalkbackKey& other) const { return channel == other.channel; }
};

/// "Rtp.MediaRealStream" in streamhost serve: the talkback (stream type 5)
/// of one channel, that is the audio that RTSP clients send to the channel
/// through the ONVIF back channel of its live URL. One source per channel
/// (the factory hands out the one instance); frames come in through
/// deliver() and go to every started procedure, in the order they started.
///
/// Frames: kind 'A', stream type 5, the channel, G.711 as the client sent it
/// (A-law or mu-law, 8000 Hz mono), one frame per RTP packet:
///   slot 0   milliseconds since the session's first packet (RTP time)
///   slot 2   the back-channel session's number (from 1, unique in the process)
///   slot 3   the RTP payload type: 8 A-law, 0 mu-law
///   UTC      when serve took the packet
/// A source delivers nothing while nobody talks: silence is no broken stream.
///
/// Threads: any thread; deliver() calls the procedures on the caller's
/// thread, one frame at a time. stop(proc) returns when proc is called no
/// more; called from inside a procedure it does not wait for itself.
class CTalkbackSource : public Stream::IStreamSource
{
public:
	/// RTP payload types of G.711.
	static const int kPayloadMulaw = 0;
	static const int kPayloadAlaw = 8;

	/// A new source with one reference (transfer full); null for a negative
	/// channel.
	static CTalkbackSource* create(const TalkbackKey& key);
	TalkbackKey key() const { return m_key; }

	/// A talkback frame of `channel` holding `size` bytes of `payload`
	/// (borrowed). An invalid frame for an empty payload.
	static Stream::CMediaFrame makeFrame(int channel, const uint8_t* payload, size_t size, uint64_t sessionMs,
	                                     uint64_t session, int payloadType, int64_t utcMs, int sequence);

	/// Hands `frame` to every started procedure; false when none is started.
	bool deliver(const Stream::CMediaFrame& frame);

	void destroy() override;
	Infra::CVersion getVersion() override;
	bool start(Infra::TFunction1<void, const Stream::CMediaFrame&> proc) override;
	bool stop(Infra::TFunction1<void, const Stream::CMediaFrame&> proc) override;
	/// A live stream: the playback controls return false.
	bool pause() override;
	bool resume() override;
	bool setSpeed(float speed) override;
	bool seek(int offset, Infra::CFile::SeekPosition position) override;
	bool seekByTime(const Infra::CTime& time) override;
	bool stepFrame(int count, bool longStep) override;
	/// The calendar time now.
	bool getTime(Infra::CTime& time) override;
	/// Always 1.
	bool getSpeed(float& speed) override;
	/// Always 0.
	bool getError(int& error) override;
	/// Takes no parameters.
	bool config(const Json::Value& parameters) override;

	size_t procCountForTesting();

private:
	explicit CTalkbackSource(const TalkbackKey& key) : m_key(key) {}
	~CTalkbackSource() override = default;
	bool started(const Infra::TFunction1<void, const Stream::CMediaFrame&>& proc);

	const TalkbackKey m_key;
	std::mutex m_deliveries; // one frame at a time
	std::mutex m_mutex;
	std::condition_variable m_delivered;
	std::vector<Infra::TFunction1<void, const Stream::CMediaFrame&>> m_procs; // under m_mutex
	std::thread::id m_delivering;                                          // under m_mutex; none between frames
};

} // namespace StreamHost
} // namespace Mirox

#endif
