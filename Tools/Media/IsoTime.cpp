/*
 * Converts between ISO 8601 text and UTC milliseconds. Parsing walks the text once with a shared
 * position that the small readers advance only on success, lets the C library check the date, then
 * adds the time of day and takes off the zone offset. Formatting goes the other way: breakDown()
 * splits the number into calendar fields and format() prints them with a strftime pattern. There
 * is no state between calls.
 */
#include "IsoTime.h"

#include <cctype>
#include <cstdio>
#include <ctime>

#include "Infra/Time.h"

namespace Mirox {
namespace StreamHost {

namespace {

const int64_t kMsPerSecond = 1000;

/// Reads exactly `count` digits at `pos`.
bool readDigits(const std::string& text, size_t& pos, int count, int& value)
{
	if (pos + count > text.size())
		return false;
	value = 0;
	for (int i = 0; i < count; ++i) {
		char c = text[pos + i];
		if (!std::isdigit(static_cast<unsigned char>(c)))
			return false;
		value = value * 10 + (c - '0');
	}
	pos += count;
	return true;
}

// Steps over `c` when it is next; otherwise `pos` stays, so a caller can try another character.
bool accept(const std::string& text, size_t& pos, char c)
{
	if (pos < text.size() && text[pos] == c) {
		++pos;
		return true;
	}
	return false;
}

/// The calendar fields of a time, from the C library (UTC, no leap seconds).
bool breakDown(int64_t utcMs, std::tm& fields, int& millisecond)
{
	int64_t seconds = utcMs / kMsPerSecond;
	int64_t rest = utcMs % kMsPerSecond;
	// Division truncates towards zero, so times before 1970 need a floor: -1 ms gives second 0 and
	// rest -1, corrected to second -1 and 999 ms, which is 23:59:59.999 on the day before.
	if (rest < 0) {
		rest += kMsPerSecond;
		--seconds;
	}
	millisecond = static_cast<int>(rest);
	const std::time_t time = static_cast<std::time_t>(seconds);
	return gmtime_r(&time, &fields) != nullptr;
}

/// `pattern` (strftime) of the time, then ".123Z" or "Z".
std::string format(int64_t utcMs, const char* pattern, bool withMilliseconds)
{
	std::tm fields{};
	int millisecond = 0;
	if (!breakDown(utcMs, fields, millisecond))
		return "";
	char text[64];
	const size_t length = std::strftime(text, sizeof(text), pattern, &fields);
	char tail[16] = "Z";
	if (withMilliseconds)
		std::snprintf(tail, sizeof(tail), ".%03dZ", millisecond);
	return std::string(text, length) + tail;
}

} // namespace

bool parseIsoTime(const std::string& text, int64_t& utcMs)
{
	size_t pos = 0;
	int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
	if (!readDigits(text, pos, 4, year))
		return false;
	// The extended form separates the fields; the basic form does not.
	const bool extended = accept(text, pos, '-');
	// The first hyphen decides the form for the rest of the text: after it the second hyphen and
	// the colons are required, without it they are refused.
	if (!readDigits(text, pos, 2, month) || (extended && !accept(text, pos, '-')) || !readDigits(text, pos, 2, day))
		return false;
	// The C library's calendar normalises fields out of range (February 30
	// becomes March 2): a date is valid when it comes back unchanged.
	std::tm date{};
	date.tm_year = year - 1900;
	date.tm_mon = month - 1;
	date.tm_mday = day;
	const std::time_t midnight = timegm(&date);
	if (month < 1 || month > 12 || day < 1 || date.tm_year != year - 1900 || date.tm_mon != month - 1 ||
	    date.tm_mday != day)
		return false;
	int64_t fractionMs = 0;
	int64_t offsetMinutes = 0;
	if (pos < text.size()) {
		if (!accept(text, pos, 'T') && !(extended && accept(text, pos, ' ')))
			return false;
		if (!readDigits(text, pos, 2, hour) || (extended && !accept(text, pos, ':')) ||
		    !readDigits(text, pos, 2, minute) || (extended && !accept(text, pos, ':')) ||
		    !readDigits(text, pos, 2, second))
			return false;
		if (hour > 23 || minute > 59 || second > 59)
			return false;
		if (accept(text, pos, '.') || accept(text, pos, ',')) {
			int digits = 0;
			// Each digit is worth a tenth of the one before. ".5" gives 500, ".1239" gives 100 +
			// 20 + 3; from the fourth digit on the scale is 0, so further digits are read but add
			// nothing.
			int64_t scale = 100;
			while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
				fractionMs += (text[pos] - '0') * scale;
				scale /= 10;
				++pos;
				++digits;
			}
			if (digits == 0)
				return false;
		}
		if (accept(text, pos, 'Z') || accept(text, pos, 'z')) {
			// UTC
		} else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
			const int sign = text[pos] == '-' ? -1 : 1;
			++pos;
			int offsetHours = 0, offsetMins = 0;
			if (!readDigits(text, pos, 2, offsetHours))
				return false;
			// The colon is optional in either form: "+05:30" and "+0530" both give 330 minutes,
			// "-0530" gives -330.
			accept(text, pos, ':');
			if (!readDigits(text, pos, 2, offsetMins) || offsetHours > 23 || offsetMins > 59)
				return false;
			offsetMinutes = sign * (offsetHours * 60 + offsetMins);
		}
	}
	// Text left over is an error. `utcMs` is written only after this last check, so a refused text
	// leaves the caller's value alone.
	if (pos != text.size())
		return false;
	// Local time is ahead of UTC for a positive offset, hence the subtraction: 03:04:05+01:00
	// becomes 02:04:05Z.
	utcMs = static_cast<int64_t>(midnight) * kMsPerSecond + (hour * 3600 + minute * 60 + second) * kMsPerSecond +
	        fractionMs - offsetMinutes * 60 * kMsPerSecond;
	return true;
}

std::string formatIsoTime(int64_t utcMs, bool withMilliseconds)
{
	return format(utcMs, "%Y-%m-%dT%H:%M:%S", withMilliseconds);
}

std::string formatCompactTime(int64_t utcMs)
{
	return format(utcMs, "%Y%m%dT%H%M%S", true);
}

int64_t currentUtcMs()
{
	return static_cast<int64_t>(Infra::CTime::getCurrentUtcMicroSecond() / 1000);
}

} // namespace StreamHost
} // namespace Mirox
