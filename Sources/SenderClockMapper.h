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
/// Positions re-based by sender reports (setRebasedByReports): FFmpeg's RTP
/// client counts the positions of a stream of a session with several
/// streams from the stream's first timestamp until the stream's own first
/// report, then on the session's common line (the stream of the first
/// report sets it), and at each later report by that report's mapping: the
/// positions jump by the sender's offset between its streams, or by how far
/// its reports disagree. Once the sender's clock is known, a stream whose
/// positions come one regular step apart (two equal steps in a row) takes
/// a step that leaves that spacing as such a jump, and the jump is absorbed
/// (the frame goes one step after the one before), when:
/// - the step is not above zero, or short of the regular step by more than
///   half of it, or
/// - it is longer by more than half a step, not by whole steps (frames lost
///   or skipped leave whole steps) and not matched by the time between the
///   two arrivals.
/// A step that shows up twice in a row is the stream's new spacing, not a
/// jump; jumps further than the trust bound are not absorbed. The first
/// two steps of a stream are taken as they come. Streams with B pictures
/// (frames that come out of presentation order) must not be mapped so.
///
/// Not thread-safe: one thread maps a stream's frames.
class CSenderClockMapper
{
public:
	static constexpr int64_t kDefaultTrustBoundMs = 10000;

	explicit CSenderClockMapper(int64_t trustBoundMs = kDefaultTrustBoundMs) : m_trustBoundMs(trustBoundMs) {}

	/// The stream's positions may jump at sender reports (see above); off by
	/// default.
	void setRebasedByReports(bool rebased) { m_rebasedByReports = rebased; }
	bool rebasedByReports() const { return m_rebasedByReports; }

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

	/// How far the positions were moved back in all, by the jumps absorbed.
	int64_t absorbedMs() const { return m_absorbedMs; }

	/// Forgets everything, as for a new run of frames (after a seek); the
	/// stream keeps whether its positions are re-based.
	void reset();

private:
	int64_t offsetAt(int64_t positionMs) const;
	/// The jump (ms) that `positionMs` makes from the frame before, to be
	/// absorbed; 0 when none. Learns the stream's spacing.
	int64_t jumpAt(int64_t positionMs, int64_t arrivalUtcMs);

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
	// Jumps at sender reports.
	bool m_rebasedByReports = false;
	bool m_hasPrevious = false;
	int64_t m_previousPositionMs = 0; // as FFmpeg gave it
	int64_t m_previousArrivalMs = 0;
	int64_t m_previousStepMs = 0;
	int64_t m_regularStepMs = 0;      // 0: not known yet
	int64_t m_absorbedMs = 0;         // taken off every position
};

} // namespace Sources
} // namespace Mirox

#endif
