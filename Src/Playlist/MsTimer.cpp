#include "Playlist/MsTimer.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "Infra/Time.h"

namespace Mirox {
namespace Stream {

namespace {

/// The frozen reading of this thread, if any (CFrozenNow).
thread_local const unsigned long long* t_frozenNow = nullptr;

/// The product truncated toward zero. A product outside the 64-bit range
/// (an absurd speed) saturates and NaN moves nothing, where a plain
/// conversion would be undefined.
long long truncateProduct(long double product)
{
	const long double limit = 9223372036854775807.0L;
	if (std::isnan(product))
		return 0;
	if (product >= limit)
		return std::numeric_limits<long long>::max();
	if (product <= -limit)
		return -std::numeric_limits<long long>::max();
	return static_cast<long long>(product);
}

} // namespace

unsigned long long CMsTimer::now()
{
	return t_frozenNow ? *t_frozenNow : Infra::CTime::getCurrentMilliSecond();
}

CMsTimer::CFrozenNow::CFrozenNow(unsigned long long nowMs) : m_previous(t_frozenNow), m_nowMs(nowMs)
{
	t_frozenNow = &m_nowMs;
}

CMsTimer::CFrozenNow::~CFrozenNow()
{
	t_frozenNow = m_previous;
}

unsigned long long CMsTimer::State::positionAt(unsigned long long nowMs) const
{
	CMsTimer clock;
	clock.setState(*this);
	return clock.calc_elapsed(nowMs - last);
}

CMsTimer::State CMsTimer::state() const
{
	State state;
	state.base = m_base;
	state.last = m_last;
	state.speed = m_speed;
	state.paused = m_paused;
	return state;
}

void CMsTimer::setState(const State& state)
{
	m_base = state.base;
	m_last = state.last;
	m_speed = state.speed;
	m_paused = state.paused;
}

CMsTimer::CMsTimer() : m_base(0), m_last(0), m_speed(1.0), m_paused(true)
{
	reset(0, false);
}

void CMsTimer::reset(unsigned long long base, bool start)
{
	m_last = now();
	m_base = base;
	m_paused = !start;
}

void CMsTimer::start()
{
	update_base();
	m_paused = false;
}

void CMsTimer::pause()
{
	update_base();
	m_paused = true;
}

void CMsTimer::speed(double s)
{
	update_base();
	m_speed = s;
}

unsigned long long CMsTimer::elapsed() const
{
	return calc_elapsed(now() - m_last);
}

void CMsTimer::update_base()
{
	const unsigned long long current = now();
	m_base = calc_elapsed(current - m_last);
	m_last = current;
}

unsigned long long CMsTimer::calc_elapsed(unsigned long long wallMs) const
{
	if (m_paused)
		return m_base;
	const long long difference = static_cast<long long>(wallMs);
	const long long t = truncateProduct(static_cast<long double>(difference) * static_cast<long double>(m_speed));
	if (t >= 0) {
		const unsigned long long added = static_cast<unsigned long long>(t);
		// Saturate rather than wrap: a position past the 64-bit range is as
		// wrong as one below 0.
		if (added > std::numeric_limits<unsigned long long>::max() - m_base)
			return std::numeric_limits<unsigned long long>::max();
		return m_base + added;
	}
	const unsigned long long taken = 0ULL - static_cast<unsigned long long>(t);
	return m_base > taken ? m_base - taken : 0;
}

} // namespace Stream
} // namespace Mirox
