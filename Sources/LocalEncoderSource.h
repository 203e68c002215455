#ifndef MIROX_SOURCES_LOCAL_ENCODER_SOURCE_H
#define MIROX_SOURCES_LOCAL_ENCODER_SOURCE_H

#include <condition_variable>
#include <cstdint>
#include <vector>

#include "DeliveryThread.h"
#include "IStreamSource.h"
#include "Infra/PlainMutex.h"

namespace Mirox {
namespace Sources {

/// Which stream of which channel a local encoder makes.
struct LocalEncoderKey
{
	int channel;
	Stream::StreamType type;

	bool operator==(const LocalEncoderKey& other) const { return channel == other.channel && type == other.type; }
};

/// "Local.MediaRealStream": the live stream of one channel of a machine
/// without a camera. It encodes a test pattern (CTestPattern: the channel
/// number and the time of day in large digits) with libavcodec:
///   main stream      H.264 1280x720, 25 frames a second, a keyframe every second
///   extra streams    H.264 640x360, 480x270, 320x180, likewise
///   snapshot         one JPEG picture of 1280x720 a second
///   talkback         G.711 A-law, 8000 Hz mono, one frame of 40 ms at a time
/// Frames are stamped with the platform's millisecond clock (slot 0) and the
/// calendar time at which they were made, and carry the channel and the
/// stream type. Frame times come from the platform's clock, so a test clock
/// drives the encoder.
///
/// One encoder serves every client of its channel and stream type (the
/// factory hands out the one instance). It encodes only while at least one
/// procedure is started on it, on a thread of its own, and delivers every
/// frame to every started procedure in the order they started; an idle
/// encoder holds no thread and no codec. Playback controls do not apply to
/// a live stream and return false.
///
/// Threads: every operation may be called from any thread, procedures
/// included. stop(proc) returns when proc is called no more; called from
/// inside a procedure it does not wait for itself. The last reference may
/// be released from inside a procedure.
class CLocalEncoderSource : public Stream::IStreamSource
{
public:
	/// How one stream type is made.
	struct Profile
	{
		int width;     ///< pixels; 0 for audio
		int height;
		int periodMs;  ///< one frame every periodMs
		int bitRate;   ///< bits a second (H.264 only)
	};
	/// The profile of a stream type (0 to 5).
	static Profile profileOf(Stream::StreamType type);

	/// A new encoder with one reference (transfer full); null for a negative
	/// channel or an unknown stream type.
	static CLocalEncoderSource* create(const LocalEncoderKey& key);
	LocalEncoderKey key() const { return m_key; }

	void destroy() override;
	Infra::CVersion getVersion() override;

	bool start(Infra::TFunction1<void, const Stream::CMediaFrame&> proc) override;
	bool stop(Infra::TFunction1<void, const Stream::CMediaFrame&> proc) override;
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
	bool getError(int& error) override;
	bool config(const Json::Value& parameters) override;

	/// Procedures started now (for tests and diagnostics; stale at once).
	size_t procCountForTesting();

private:
	explicit CLocalEncoderSource(const LocalEncoderKey& key);
	~CLocalEncoderSource() override;

	/// The delivery thread's loop: encodes and delivers while the run goes on.
	void encodeLoop();
	/// Ends the waits of the encoder's thread (the delivery thread's `wake`).
	void wake() MIROX_EXCLUDES(m_mutex);
	/// Hands `frame` to every started procedure while the run goes on.
	/// False when the object was destroyed inside a procedure. `procs` is the
	/// thread's own list to copy the procedures into, kept from frame to
	/// frame so that a frame allocates nothing.
	bool deliverLocked(Infra::CPlainLock& lock, const Stream::CMediaFrame& frame,
	                   std::vector<Infra::TFunction1<void, const Stream::CMediaFrame&>>& procs)
		MIROX_REQUIRES(m_mutex);

	const LocalEncoderKey m_key;
	// The delivery thread gives it up around every procedure call.
	Infra::CPlainMutex m_mutex;
	std::condition_variable m_wake;
	// The started procedures, in the order they started.
	std::vector<Infra::TFunction1<void, const Stream::CMediaFrame&>> m_procs MIROX_GUARDED_BY(m_mutex);
	int m_error MIROX_GUARDED_BY(m_mutex) = 0;
	// Runs while m_procs is not empty: the start that adds the first
	// procedure starts it and the stop that removes the last one stops it.
	// Last, so that it is the first to go: its loop uses every field above.
	CDeliveryThread m_delivery;
};

} // namespace Sources
} // namespace Mirox

#endif
