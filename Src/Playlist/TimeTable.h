#ifndef MIROX_STREAM_PLAYLIST_TIME_TABLE_H
#define MIROX_STREAM_PLAYLIST_TIME_TABLE_H

#include <cstddef>
#include <utility>
#include <vector>

namespace Mirox {
namespace Stream {

/// A set of disjoint half-open ranges [begin, end) held as one sorted vector
/// of keys: begin of range i at 2i, its end at 2i + 1. The table has no unit;
/// this system fills it with calendar seconds (CTime::makeTime()).
///
/// Invariants after every operation: an even number of keys, ascending;
/// every range non-empty; ranges neither overlap nor touch (adding a range
/// that touches or overlaps another merges them).
///
/// Lookups are binary searches; insert and erase move at most one run of
/// keys. A plain value with no lock: its owner serialises access.
class TimeTable
{
public:
	typedef std::pair<unsigned long long, unsigned long long> Range;

	TimeTable() = default;

	void clear() { m_keys.clear(); }
	bool empty() const { return m_keys.empty(); }
	size_t count() const { return m_keys.size() / 2; }
	/// Range `index` as (begin, end). An index not below count() is a caller
	/// error: it is reported and (0, 0) comes back.
	Range get(size_t index) const;
	/// The range containing `t`, ends included, or else the first range after
	/// `t`; count() when `t` lies after every range.
	size_t find(unsigned long long t) const;
	/// Union with [range.first, range.second); an empty or reversed range
	/// changes nothing.
	void insert(const Range& range);
	/// Difference with [range.first, range.second).
	void erase(const Range& range);
	/// Union with `other`.
	TimeTable& operator+=(const TimeTable& other);

	bool operator==(const TimeTable& other) const { return m_keys == other.m_keys; }
	bool operator!=(const TimeTable& other) const { return m_keys != other.m_keys; }

private:
	std::vector<unsigned long long> m_keys;
};

} // namespace Stream
} // namespace Mirox

#endif
