/*
 * Converts between calendar fields and seconds since 1970 in UTC, and reads the current time. The
 * conversions go through a day count and plain integer arithmetic. The millisecond, microsecond
 * and calendar getters first look at the shared clock state: while a manual clock is active they
 * answer from it, otherwise from the steady clock or, for calendar time, the system clock. Tick
 * counts are scaled to microseconds by a rate determined once.
 */
#include "Infra/Time.h"

#include "ClockState.h"

#include <chrono>
#include <cstdio>

namespace Mirox {
namespace Infra {

namespace {

const int64_t kSecondsPerDay = 86400;

// Division rounded toward negative infinity, so that months and years
// before the origin land in the right period.
int64_t floorDiv(int64_t a, int64_t b)
{
	// C++ division truncates toward zero, so one is taken off when a remainder is left and the
	// signs differ: -1 / 12 gives -1 here, not 0.
	return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// Days since 1970-01-01 of a proleptic Gregorian date; a month outside 1..12
// is carried into the year first. Pure arithmetic: no time zone, no locale.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day)
{
	// Month 14 becomes February of the next year, month 0 December of the year before.
	year += floorDiv(month - 1, 12);
	month -= floorDiv(month - 1, 12) * 12;

	// Years are counted from March, which puts the leap day at the very end of the year.
	year -= month <= 2;
	const int64_t era = floorDiv(year, 400);
	const int64_t yearOfEra = year - era * 400;
	// The fraction gives the days before a month counted from March as 0: for April, (153 * 1 + 2)
	// / 5 = 31.
	const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
	const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
	// 400 Gregorian years have 146097 days. The last constant moves the origin from 0000-03-01 to
	// 1970-01-01, which yields 0.
	return era * 146097 + dayOfEra - 719468;
}

void civilFromDays(int64_t days, int64_t& year, int& month, int& day)
{
	days += 719468;
	const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
	const int64_t dayOfEra = days - era * 146097;
	// Removes the leap days before dividing by 365. The last term matters on the final day of an
	// era: 146096 gives 145999 / 365 = 399, where 146000 would give 400.
	const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
	const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
	// Reverses the month formula: day 30 gives 0 for March, day 31 gives 1 for April.
	const int64_t monthPrime = (5 * dayOfYear + 2) / 153;
	day = static_cast<int>(dayOfYear - (153 * monthPrime + 2) / 5 + 1);
	month = static_cast<int>(monthPrime < 10 ? monthPrime + 3 : monthPrime - 9);
	year = yearOfEra + era * 400 + (month <= 2);
}

uint64_t secondsFrom(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second)
{
	// Day and time fields are not range-checked but carry over: hour 25 is 01:00 on the next day.
	const int64_t seconds = daysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
	// Calendar time starts at 1970: earlier dates clamp to its origin.
	return seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
}

} // namespace

CTime::CTime(int year, int month, int day, int hour, int minute, int second)
	: m_seconds(secondsFrom(year, month, day, hour, minute, second))
{
}

CTime::CTime(const SystemTime& time)
	: m_seconds(secondsFrom(time.year, time.month, time.day, time.hour, time.minute, time.second))
{
}

SystemTime CTime::toSystemTime() const
{
	const uint64_t days = m_seconds / kSecondsPerDay;
	const uint64_t rest = m_seconds % kSecondsPerDay;
	SystemTime time{};
	int64_t year = 0;
	civilFromDays(static_cast<int64_t>(days), year, time.month, time.day);
	time.year = static_cast<int>(year);
	time.wday = static_cast<int>((days + 4) % 7); // 1970-01-01 was a Thursday
	time.hour = static_cast<int>(rest / 3600);
	time.minute = static_cast<int>(rest / 60 % 60);
	time.second = static_cast<int>(rest % 60);
	return time;
}

int CTime::year() const
{
	return toSystemTime().year;
}

int CTime::month() const
{
	return toSystemTime().month;
}

int CTime::day() const
{
	return toSystemTime().day;
}

int CTime::hour() const
{
	return static_cast<int>(m_seconds % kSecondsPerDay / 3600);
}

int CTime::minute() const
{
	return static_cast<int>(m_seconds / 60 % 60);
}

int CTime::second() const
{
	return static_cast<int>(m_seconds % 60);
}

void CTime::format(char* buffer, unsigned int size) const
{
	if (!buffer || size == 0)
		return;
	const SystemTime t = toSystemTime();
	// The full text with a four-digit year needs 21 bytes including the NUL; a smaller buffer gets
	// a truncated, still terminated text.
	std::snprintf(buffer, size, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

uint64_t CTime::getCurrentMilliSecond()
{
	Detail::ClockState& clock = Detail::clockState();
	// Acquire pairs with the release store that turns the manual clock on, so the start time
	// stored before it is visible here.
	if (clock.manual.load(std::memory_order_acquire))
		return clock.nowMs.load(std::memory_order_acquire);
	return Detail::realMilliSecond();
}

uint64_t CTime::getCurrentMicroSecond()
{
	Detail::ClockState& clock = Detail::clockState();
	if (clock.manual.load(std::memory_order_acquire))
		return clock.nowMs.load(std::memory_order_acquire) * 1000;
	using namespace std::chrono;
	return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

CTime CTime::getCurrentTime()
{
	return CTime(getCurrentUtcMicroSecond() / 1000000);
}

uint64_t CTime::getCurrentUtcMicroSecond()
{
	Detail::ClockState& clock = Detail::clockState();
	// The base is the calendar start minus the clock's start time. It may wrap below zero, but the
	// unsigned addition wraps back.
	if (clock.manual.load(std::memory_order_acquire))
		return clock.calendarBaseUs.load(std::memory_order_acquire) +
		       clock.nowMs.load(std::memory_order_acquire) * 1000;
	using namespace std::chrono;
	const int64_t us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
	return us > 0 ? static_cast<uint64_t>(us) : 0;
}

#if !defined(__x86_64__) && !defined(__i386__) && !defined(__aarch64__)
uint64_t CTime::getCurrentTicks()
{
	using namespace std::chrono;
	return static_cast<uint64_t>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}
#endif

namespace {

/// Ticks per microsecond of getCurrentTicks.
double measureTicksPerMicroSecond()
{
#if defined(__aarch64__)
	uint64_t frequency;
	asm volatile("mrs %0, cntfrq_el0" : "=r"(frequency));
	// A 24 MHz counter gives 24 ticks per microsecond. The fallback of 1 avoids a division by zero
	// later.
	return frequency > 0 ? static_cast<double>(frequency) / 1e6 : 1.0;
#elif defined(__x86_64__) || defined(__i386__)
	// Against the steady clock over 2 ms, once.
	using namespace std::chrono;
	const auto start = steady_clock::now();
	const uint64_t startTicks = CTime::getCurrentTicks();
	auto now = start;
	// The elapsed time is taken from the last reading, so running past 2 ms does no harm.
	while (now - start < milliseconds(2))
		now = steady_clock::now();
	const uint64_t ticks = CTime::getCurrentTicks() - startTicks;
	const double us = static_cast<double>(duration_cast<nanoseconds>(now - start).count()) / 1000.0;
	return ticks > 0 && us > 0 ? static_cast<double>(ticks) / us : 1.0;
#else
	// Here getCurrentTicks counts nanoseconds.
	return 1000.0;
#endif
}

} // namespace

uint64_t CTime::ticksToMicroSeconds(uint64_t ticks)
{
	// The first call pays for the measurement; concurrent callers wait for its result.
	static const double ticksPerUs = measureTicksPerMicroSecond();
	return static_cast<uint64_t>(static_cast<double>(ticks) / ticksPerUs);
}

namespace Detail {

// Reads real time even while a manual clock is active.
uint64_t realMilliSecond()
{
	using namespace std::chrono;
	return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace Detail
} // namespace Infra
} // namespace Mirox
