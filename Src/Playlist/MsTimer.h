#ifndef MIROX_STREAM_PLAYLIST_MS_TIMER_H
#define MIROX_STREAM_PLAYLIST_MS_TIMER_H

namespace Mirox {
namespace Stream {

/// The play clock of a playlist stream: a position in milliseconds that
/// advances at speed() times the wall clock (CTime::getCurrentMilliSecond)
/// while running and stands still while paused. Any speed is taken,
/// including 0 and negative ones (reverse play); the position never goes
/// below 0 and never wraps.
///
/// States: a new clock is paused at 0 with speed 1.0. start(), and reset()
/// with start true, make it run; pause(), and reset() with start false,
/// pause it. Only reset() sets the position; every change of speed or state
/// keeps the position reached so far, so only time after the change is
/// affected.
///
/// No lock and no thread of its own: calls on one clock must not overlap
/// (its owner serialises them).
class CMsTimer
{
public:
	/// The four values that make a clock: two clocks with equal states give
	/// the same position at every moment.
	struct State
	{
		unsigned long long base = 0;
		unsigned long long last = 0;
		double speed = 1.0;
		bool paused = true;

		bool operator==(const State& other) const
		{
			return base == other.base && last == other.last && speed == other.speed && paused == other.paused;
		}
		bool operator!=(const State& other) const { return !(*this == other); }
		/// The position at wall-clock time `nowMs`.
		unsigned long long positionAt(unsigned long long nowMs) const;
	};

	/// While one lives, every clock read on this thread reads `nowMs` instead
	/// of the wall clock: the members of a sync group that change their
	/// clocks in one pass take them from one reading, however long the pass.
	/// Scopes nest; the innermost holds.
	class CFrozenNow
	{
	public:
		explicit CFrozenNow(unsigned long long nowMs);
		~CFrozenNow();
		CFrozenNow(const CFrozenNow&) = delete;
		CFrozenNow& operator=(const CFrozenNow&) = delete;

	private:
		const unsigned long long* m_previous;
		unsigned long long m_nowMs;
	};
	/// The wall clock, or the frozen reading of this thread.
	static unsigned long long now();

	/// Paused at position 0, speed 1.0.
	CMsTimer();

	/// Position `base` ms from now on, running when `start`; speed unchanged.
	void reset(unsigned long long base, bool start);
	void start();
	void pause();
	void speed(double s);
	/// The current play position in milliseconds.
	unsigned long long elapsed() const;

	double speed() const { return m_speed; }
	bool paused() const { return m_paused; }
	State state() const;
	/// Takes another clock's state as it stands (a sync group's common base).
	void setState(const State& state);

private:
	/// Folds the position reached so far into m_base: one clock reading for
	/// both fields, so no wall time is lost or counted twice.
	void update_base();
	/// The position `wallMs` wall-clock milliseconds after m_last. The
	/// difference is taken as signed: a clock that stepped back counts
	/// backwards.
	unsigned long long calc_elapsed(unsigned long long wallMs) const;

	unsigned long long m_base; ///< position in ms at the moment m_last
	unsigned long long m_last; ///< wall clock in ms when m_base was fixed
	double m_speed;            ///< position ms per wall-clock ms
	bool m_paused;
};

} // namespace Stream
} // namespace Mirox

#endif
