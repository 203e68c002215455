#ifndef MIROX_SOURCES_SENDER_CLOCK_MAPPER_H
#define MIROX_SOURCES_SENDER_CLOCK_MAPPER_H

#include <cstdint>

namespace Mirox {
namespace Sources {

/// Gives the frames of one stream of a network session their calendar (UTC)
/// times, in ms since 1970, from their positions in the stream (the RTP
/// timestamps, in ms) and, once the sender has told it (an RTCP sender
/// report), the sender's clock.
///
/// Every time is position + an offset. Until the sender's clock is known the
/// offset is taken from the first frame's arrival, so that pictures keep the
/// spacing of their RTP timestamps (a burst of frames read at once still
/// gets distinct times). When the sender's clock becomes known:
/// - it is not trusted when it is further than the trust bound from the
///   arrival-based times (a camera that sends its running time
///   or a clock years off): the arrival-based times stay, and
///   senderClockTrusted() answers false;
/// - ahead of our times, the offset jumps forward to it;
/// - behind them (by the latency, as a rule), the offset stays: going back
///   to the sender's clock would hold or squeeze the times of the pictures
///   at the switch (and a player that counts in frame ticks then sees two
///   pictures on one tick). The times keep following the RTP timestamps,
///   which run on the sender's clock.
/// Frames at positions up to the highest position mapped before the switch
/// (B pictures that come late in decoding order) keep the offset in force
/// before it, so the presentation order of the times holds across the
/// switch.
///
/// A position that leaves the arrival time by more than the trust bound
/// before the sender's clock is known (a jump in the stream's timestamps)
/// moves the offset so that the frame comes after everything mapped so far.
///
/// Not thread-safe: one thread maps a stream's frames.
class CSenderClockMapper
{
public:
	static constexpr int64_t kDefaultTrustBoundMs = 10000;

	explicit CSenderClockMapper(int64_t trustBoundMs = kDefaultTrustBoundMs) : m_trustBoundMs(trustBoundMs) {}

	/// The sender's clock: position 0 happened at `originUtcMs`. Takes effect
	/// at the next map(); later calls are ignored.
	void setSenderOrigin(int64_t originUtcMs);

	/// The UTC time of the frame at `positionMs` that arrived at
	/// `arrivalUtcMs` (our clock).
	int64_t map(int64_t positionMs, int64_t arrivalUtcMs);

	/// After the switch was judged: whether the sender's clock is used, and
	/// how far (sender minus ours, ms) it was from the arrival-based times.
	bool senderClockJudged() const { return m_judged; }
	bool senderClockTrusted() const { return m_trusted; }
	int64_t senderOffsetMs() const { return m_senderOffsetMs; }

	/// Forgets everything, as for a new run of frames (after a seek).
	void reset();

private:
	int64_t offsetAt(int64_t positionMs) const;

	int64_t m_trustBoundMs;
	bool m_started = false;
	int64_t m_offsetMs = 0;     // before the switch, or when the sender is not trusted
	int64_t m_maxPositionMs = 0;
	int64_t m_lastUtcMs = 0;    // the highest time handed out
	bool m_senderKnown = false;
	int64_t m_senderOriginMs = 0;
	bool m_judged = false;
	bool m_trusted = false;
	int64_t m_senderOffsetMs = 0;
	int64_t m_switchPositionMs = 0; // the highest position mapped before the switch
};

} // namespace Sources
} // namespace Mirox

#endif
