#include "Playlist/TimeTable.h"

#include <algorithm>

#include "Infra/Assert.h"

namespace Mirox {
namespace Stream {

namespace {

typedef std::vector<unsigned long long> Keys;

/// Insert and erase are one walk over the keys, mirrored by the parity `p`
/// of the side that changes: an even position holds a begin, so an insert
/// starts in a gap (p = 0); an odd one holds an end, so an erase starts
/// inside a range (p = 1).
void insert_erase_range(Keys& keys, const std::pair<unsigned long long, unsigned long long>& range, bool insert)
{
	const unsigned long long first = range.first;
	const unsigned long long second = range.second;
	if (first >= second)
		return;
	const size_t p = insert ? 0 : 1;
	const Keys::iterator loIt = std::lower_bound(keys.begin(), keys.end(), first);
	const Keys::iterator hiIt = std::lower_bound(loIt, keys.end(), second);
	size_t lo = static_cast<size_t>(loIt - keys.begin());
	const size_t hi = static_cast<size_t>(hiIt - keys.begin());
	// A key equal to `second` at `hi` touches the changed span: an insert
	// merges with the range it begins, an erase removes up to it.
	const bool touchesNext = hi != keys.size() && second >= keys[hi];

	if (lo == hi) {
		if (hi % 2 != p) {
			// insert into a range that covers it already, erase from a gap
		} else if (touchesNext) {
			keys[lo] = first;
		} else {
			const unsigned long long pair[2] = {first, second};
			keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(lo), pair, pair + 2);
		}
	} else {
		if (lo % 2 == p) {
			keys[lo] = first;
			++lo;
		}
		if (hi % 2 == p) {
			if (touchesNext) {
				keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(lo),
				           keys.begin() + static_cast<std::ptrdiff_t>(hi + 1));
			} else {
				keys[hi - 1] = second;
				keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(lo),
				           keys.begin() + static_cast<std::ptrdiff_t>(hi - 1));
			}
		} else {
			keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(lo), keys.begin() + static_cast<std::ptrdiff_t>(hi));
		}
	}
	MIROX_ASSERT_TEXT(keys.size() % 2 == 0, "keys.size() % 2 == 0");
}

} // namespace

TimeTable::Range TimeTable::get(size_t index) const
{
	const bool inRange = index < count();
	MIROX_ASSERT_TEXT(inRange, "index * 2 + 1 < m_keys.size()");
	if (!inRange)
		return Range(0, 0);
	return Range(m_keys[index * 2], m_keys[index * 2 + 1]);
}

size_t TimeTable::find(unsigned long long t) const
{
	return static_cast<size_t>(std::lower_bound(m_keys.begin(), m_keys.end(), t) - m_keys.begin()) / 2;
}

void TimeTable::insert(const Range& range)
{
	insert_erase_range(m_keys, range, true);
}

void TimeTable::erase(const Range& range)
{
	insert_erase_range(m_keys, range, false);
}

TimeTable& TimeTable::operator+=(const TimeTable& other)
{
	if (other.m_keys.empty() || this == &other)
		return *this;
	if (m_keys.empty()) {
		m_keys = other.m_keys;
		return *this;
	}
	Keys merged;
	merged.reserve(m_keys.size() + other.m_keys.size());
	size_t mine = 0;
	size_t theirs = 0;
	while (mine < m_keys.size() || theirs < other.m_keys.size()) {
		// The smaller begin first; on equal begins the other table's range.
		const bool takeTheirs =
		        mine >= m_keys.size() || (theirs < other.m_keys.size() && other.m_keys[theirs] <= m_keys[mine]);
		const Keys& from = takeTheirs ? other.m_keys : m_keys;
		size_t& at = takeTheirs ? theirs : mine;
		const unsigned long long begin = from[at];
		const unsigned long long end = from[at + 1];
		at += 2;
		if (merged.empty() || begin > merged.back()) {
			merged.push_back(begin);
			merged.push_back(end);
		} else if (end > merged.back()) {
			merged.back() = end;
		}
	}
	m_keys.swap(merged);
	return *this;
}

} // namespace Stream
} // namespace Mirox
