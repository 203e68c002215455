/*
 * Converts between UTC milliseconds since 1970 and ISO 8601 text, in the extended form with
 * separators and the basic form without. Parsing walks the text with one position that readDigits
 * and accept move forward, then joins the fields through daysFromCivil. Formatting goes the other
 * way: breakDown splits the milliseconds into fields with the help of civilFromDays, and the two
 * format functions print them. No time zone is kept, since an offset in the text is folded into
 * the result.
 */
#include "IsoTime.h"

#include <cctype>
#include <cstdio>

#include "Infra/Time.h"

namespace Mirox {
namespace StreamHost {

namespace {

const int64_t kMsPerSecond = 1000;
const int64_t kMsPerDay = 86400 * kMsPerSecond;

bool isLeapYear(int year)
{
	// 2024 and 2000 are leap years, 1900 is not.
	return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month)
{
	// month must be 1 to 12, as it indexes the table; parseIsoTime tests the month before it calls
	// this.
	static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
	return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

/// Reads exactly `count` digits at `pos`.
bool readDigits(const std::string& text, size_t& pos, int count, int& value)
{
	// On failure pos stays where it was, but value may already hold part of the number.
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

bool accept(const std::string& text, size_t& pos, char c)
{
	if (pos < text.size() && text[pos] == c) {
		++pos;
		return true;
	}
	return false;
}

// Counts years from 1 March, which puts the leap day last, and works in eras of 400 years, or
// 146097 days. Day 0 shifts to 719468: era 4, day of era 135080, year of era 369, day of year 306,
// mp 10, which gives 1 January 1970.
void civilFromDays(int64_t days, int& year, int& month, int& day)
{
	// Howard Hinnant's civil_from_days.
	days += 719468;
	const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
	const int64_t dayOfEra = days - era * 146097;
	const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
	const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
	const int64_t mp = (5 * dayOfYear + 2) / 153;
	day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
	month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
	year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

struct Broken
{
	int year, month, day, hour, minute, second, millisecond;
};

Broken breakDown(int64_t utcMs)
{
	int64_t days = utcMs / kMsPerDay;
	int64_t rest = utcMs % kMsPerDay;
	// Division rounds toward zero, so times before 1970 leave a negative rest. For -1 the rest
	// becomes 86399999 and the day -1, which is 1969-12-31 at 23:59:59.999.
	if (rest < 0) {
		rest += kMsPerDay;
		--days;
	}
	Broken b{};
	civilFromDays(days, b.year, b.month, b.day);
	b.hour = static_cast<int>(rest / 3600000);
	b.minute = static_cast<int>(rest / 60000 % 60);
	b.second = static_cast<int>(rest / 1000 % 60);
	b.millisecond = static_cast<int>(rest % 1000);
	return b;
}

} // namespace

int64_t daysFromCivil(int year, int month, int day)
{
	// Howard Hinnant's days_from_civil.
	const int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
	// The - 399 makes the division round down for negative years. The inverse of civilFromDays:
	// 1970-01-01 gives y 1969, era 4, day of era 135080 and so day 0. The fields are not checked
	// here.
	const int64_t era = (y >= 0 ? y : y - 399) / 400;
	const int64_t yearOfEra = y - era * 400;
	const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
	const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
	return era * 146097 + dayOfEra - 719468;
}

// Writes utcMs only on success. A date alone means midnight, and a time without Z or offset is
// taken as UTC.
bool parseIsoTime(const std::string& text, int64_t& utcMs)
{
	size_t pos = 0;
	int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
	if (!readDigits(text, pos, 4, year))
		return false;
	// The extended form separates the fields; the basic form does not.
	const bool extended = accept(text, pos, '-');
	if (!readDigits(text, pos, 2, month) || (extended && !accept(text, pos, '-')) || !readDigits(text, pos, 2, day))
		return false;
	if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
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
			int64_t scale = 100;
			while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
				// Digits weigh 100, 10, 1 and then 0, so ".25" gives 250 and ".1239" gives 123:
				// further digits are accepted but cut off, not rounded.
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
			// The colon is optional in both forms, but the minutes are not: "+0200" and "+02:00"
			// pass, "+02" fails.
			accept(text, pos, ':');
			if (!readDigits(text, pos, 2, offsetMins) || offsetHours > 23 || offsetMins > 59)
				return false;
			offsetMinutes = sign * (offsetHours * 60 + offsetMins);
		}
	}
	// Refuses leftover text, such as a letter after the Z.
	if (pos != text.size())
		return false;
	// The offset is subtracted because local time runs ahead of UTC when it is positive: 12:30 at
	// +02:00 is 10:30 UTC.
	utcMs = daysFromCivil(year, month, day) * kMsPerDay + (hour * 3600 + minute * 60 + second) * kMsPerSecond +
	        fractionMs - offsetMinutes * 60 * kMsPerSecond;
	return true;
}

std::string formatIsoTime(int64_t utcMs, bool withMilliseconds)
{
	const Broken b = breakDown(utcMs);
	char text[40];
	if (withMilliseconds)
		std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", b.year, b.month, b.day, b.hour,
		              b.minute, b.second, b.millisecond);
	else
		std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02dZ", b.year, b.month, b.day, b.hour, b.minute,
		              b.second);
	return text;
}

// Has no colons or dashes, which suits file names, and parseIsoTime reads it back as the basic
// form for years 0 to 9999.
std::string formatCompactTime(int64_t utcMs)
{
	const Broken b = breakDown(utcMs);
	char text[40];
	std::snprintf(text, sizeof(text), "%04d%02d%02dT%02d%02d%02d.%03dZ", b.year, b.month, b.day, b.hour, b.minute,
	              b.second, b.millisecond);
	return text;
}

int64_t currentUtcMs()
{
	return static_cast<int64_t>(Infra::CTime::getCurrentUtcMicroSecond() / 1000);
}

} // namespace StreamHost
} // namespace Mirox
