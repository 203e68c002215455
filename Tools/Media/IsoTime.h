#ifndef MIROX_STREAMHOST_ISO_TIME_H
#define MIROX_STREAMHOST_ISO_TIME_H

#include <cstdint>
#include <string>

namespace Mirox {
namespace StreamHost {

/// Calendar times in streamhost are milliseconds since 1970-01-01T00:00:00Z
/// (UTC, no leap seconds), held in a signed 64-bit word.
///
/// Accepted text, ISO 8601: "2026-01-02T03:04:05Z", with an optional
/// fraction ("05.123Z", any number of digits, truncated to milliseconds),
/// 'T' or one space between date and time, the zone "Z", "+00:00", "+0000",
/// another offset (converted to UTC) or none (taken as UTC); a date alone
/// ("2026-01-02") is its midnight UTC. The basic form "20260102T030405Z", as
/// file names carry it, is accepted too. Fields out of range (month 13,
/// February 30, hour 24) are refused. Pure functions: any thread.
bool parseIsoTime(const std::string& text, int64_t& utcMs);

/// "2026-01-02T03:04:05.123Z", or without the fraction.
std::string formatIsoTime(int64_t utcMs, bool withMilliseconds = true);

/// "20260102T030405.123Z": the basic form, without colons, for file names.
std::string formatCompactTime(int64_t utcMs);

/// The calendar's current time.
int64_t currentUtcMs();

} // namespace StreamHost
} // namespace Mirox

#endif
