#ifndef MIROX_INFRA_TIME_H
#define MIROX_INFRA_TIME_H

#include <cstdint>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace Mirox {
namespace Infra {

/// Broken-down calendar time, UTC. `wday` (0 Sunday .. 6 Saturday) is filled
/// by conversions from CTime and ignored by conversions to it.
struct SystemTime
{
	int year;   ///< e.g. 2026
	int month;  ///< 1..12
	int day;    ///< 1..31
	int wday;   ///< 0..6
	int hour;   ///< 0..23
	int minute; ///< 0..59
	int second; ///< 0..59
};

/// Calendar time in whole seconds, UTC. A plain value: copy, compare.
///
/// The static clocks are the process's time base. getCurrentMilliSecond()
/// and getCurrentMicroSecond() read a monotonic clock; getCurrentTime()
/// reads the calendar. While a test has taken the clocks over
/// (CManualClockForTesting) all three read the test's time instead.
class CTime
{
public:
	/// 1970-01-01 00:00:00.
	CTime() = default;
	/// Seconds since 1970-01-01 00:00:00 UTC.
	explicit CTime(uint64_t seconds) : m_seconds(seconds) {}
	CTime(int year, int month, int day, int hour, int minute, int second);
	explicit CTime(const SystemTime& time);

	/// Seconds since 1970-01-01 00:00:00 UTC.
	uint64_t makeTime() const { return m_seconds; }
	SystemTime toSystemTime() const;

	int year() const;
	int month() const;
	int day() const;
	int hour() const;
	int minute() const;
	int second() const;

	/// "YYYY-MM-DDTHH:MM:SSZ".
	void format(char* buffer, unsigned int size) const;

	bool operator==(const CTime& o) const { return m_seconds == o.m_seconds; }
	bool operator!=(const CTime& o) const { return m_seconds != o.m_seconds; }
	bool operator<(const CTime& o) const { return m_seconds < o.m_seconds; }
	bool operator<=(const CTime& o) const { return m_seconds <= o.m_seconds; }
	bool operator>(const CTime& o) const { return m_seconds > o.m_seconds; }
	bool operator>=(const CTime& o) const { return m_seconds >= o.m_seconds; }

	/// Monotonic milliseconds and microseconds since an arbitrary origin.
	static uint64_t getCurrentMilliSecond();
	static uint64_t getCurrentMicroSecond();
	/// The calendar's current time, whole seconds, and in microseconds since 1970.
	static CTime getCurrentTime();
	static uint64_t getCurrentUtcMicroSecond();

	/// A cheap monotonic count for timing short calls: the CPU's time-stamp
	/// counter where it has one (x86, ARMv8), else steady nanoseconds. Its
	/// rate is measured once, on the first ticksToMicroSeconds(). It is never
	/// the manual test clock: it times real work.
	static uint64_t getCurrentTicks();
	/// `ticks` (a difference of getCurrentTicks) in microseconds.
	static uint64_t ticksToMicroSeconds(uint64_t ticks);

private:
	uint64_t m_seconds = 0;
};

#if defined(__x86_64__) || defined(__i386__)
inline uint64_t CTime::getCurrentTicks()
{
	return __rdtsc();
}
#elif defined(__aarch64__)
inline uint64_t CTime::getCurrentTicks()
{
	uint64_t ticks;
	asm volatile("mrs %0, cntvct_el0" : "=r"(ticks));
	return ticks;
}
#endif

} // namespace Infra
} // namespace Mirox

#endif
