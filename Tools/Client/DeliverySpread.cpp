#include "DeliverySpread.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace Mirox {
namespace StreamHost {

CDeliverySpread::CDeliverySpread(size_t channels) : m_channels(channels) {}

int64_t CDeliverySpread::nowUs()
{
	return std::chrono::duration_cast<std::chrono::microseconds>(
	               std::chrono::steady_clock::now().time_since_epoch())
	        .count();
}

void CDeliverySpread::delivered(size_t channel, int64_t frameUtcMs, int64_t deliveredUs)
{
	if (m_channels < 2 || channel >= m_channels)
		return;
	Infra::CPlainGuard guard(m_mutex);
	Pending& pending = m_pending[frameUtcMs];
	if (pending.times.empty())
		pending.times.assign(m_channels, -1);
	// A time a channel delivers twice (audio beside video, a seek back) counts
	// at its first delivery.
	if (pending.times[channel] >= 0)
		return;
	pending.times[channel] = deliveredUs;
	if (++pending.seen == m_channels) {
		const auto range = std::minmax_element(pending.times.begin(), pending.times.end());
		m_spreadsMs.push_back(static_cast<double>(*range.second - *range.first) / 1000.0);
		m_pending.erase(frameUtcMs);
		return;
	}
	while (m_pending.size() > kMaxPending) {
		m_pending.erase(m_pending.begin());
		++m_unmatched;
	}
}

void CDeliverySpread::restart()
{
	Infra::CPlainGuard guard(m_mutex);
	m_unmatched += m_pending.size();
	m_pending.clear();
}

CDeliverySpread::Summary CDeliverySpread::summary() const
{
	Summary summary;
	summary.channels = m_channels;
	std::vector<double> spreads;
	{
		Infra::CPlainGuard guard(m_mutex);
		spreads = m_spreadsMs;
		summary.unmatched = m_unmatched + m_pending.size();
	}
	summary.samples = spreads.size();
	if (spreads.empty())
		return summary;
	std::sort(spreads.begin(), spreads.end());
	auto at = [&spreads](double fraction) {
		const size_t index = static_cast<size_t>(std::ceil(fraction * static_cast<double>(spreads.size()))) - 1;
		return spreads[std::min(index, spreads.size() - 1)];
	};
	summary.medianMs = at(0.5);
	summary.p99Ms = at(0.99);
	summary.maxMs = spreads.back();
	return summary;
}

std::string CDeliverySpread::text(const Summary& summary)
{
	if (summary.channels < 2)
		return "not measured (one list: nothing to compare)";
	if (summary.samples == 0)
		return "not measured (no frame time was delivered by every list: the recordings do not share frame times)";
	char buffer[160];
	std::snprintf(buffer, sizeof buffer, "median %.2f ms, p99 %.2f ms, max %.2f ms over %zu frame times",
	              summary.medianMs, summary.p99Ms, summary.maxMs, summary.samples);
	return buffer;
}

int64_t CDeliverySpread::maxWholeMs(const Summary& summary)
{
	if (summary.channels < 2 || summary.samples == 0)
		return -1;
	return static_cast<int64_t>(std::ceil(summary.maxMs));
}

} // namespace StreamHost
} // namespace Mirox
