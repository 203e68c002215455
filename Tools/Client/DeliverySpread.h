#ifndef MIROX_STREAMHOST_DELIVERY_SPREAD_H
#define MIROX_STREAMHOST_DELIVERY_SPREAD_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Infra/PlainMutex.h"

namespace Mirox {
namespace StreamHost {

/// How far apart in real time several channels hand out the frame of one
/// time: for every frame time that each channel delivered, the spread is the
/// latest delivery minus the earliest. It needs recordings whose frames carry
/// the same times on every channel (copies of one clip, cameras on one clock);
/// where no frame time is delivered by every channel there is nothing to
/// measure, and summary() says so.
///
/// Threads: delivered() may be called from any thread (the channels'
/// delivery threads); the rest from any thread too.
class CDeliverySpread
{
public:
	struct Summary
	{
		size_t channels = 0;
		size_t samples = 0;    ///< frame times delivered by every channel
		size_t unmatched = 0;  ///< frame times some channel never delivered
		double medianMs = 0;
		double p99Ms = 0;
		double maxMs = 0;
	};

	explicit CDeliverySpread(size_t channels);

	/// A frame of `channel` with calendar time `frameUtcMs` went out at
	/// `deliveredUs` (microseconds on one monotonic clock for all channels).
	void delivered(size_t channel, int64_t frameUtcMs, int64_t deliveredUs);
	/// Frame times not yet delivered by every channel are forgotten (after a
	/// command: a time delivered again after a seek must not be taken for the
	/// one before). Samples stay.
	void restart();
	Summary summary() const;

	/// Microseconds of the monotonic clock delivered() expects.
	static int64_t nowUs();
	/// "median 0.3 ms, p99 1.1 ms, max 2.4 ms over 812 frame times", or
	/// "not measured (...)" with the reason.
	static std::string text(const Summary& summary);
	/// The largest spread in whole ms (rounded up), -1 when none was measured.
	static int64_t maxWholeMs(const Summary& summary);

private:
	struct Pending
	{
		std::vector<int64_t> times; ///< per channel; -1: not yet
		size_t seen = 0;
	};

	/// Frame times waiting for the other channels; the oldest go past this.
	static const size_t kMaxPending = 4096;

	const size_t m_channels;
	mutable Infra::CPlainMutex m_mutex;
	std::map<int64_t, Pending> m_pending MIROX_GUARDED_BY(m_mutex);
	std::vector<double> m_spreadsMs MIROX_GUARDED_BY(m_mutex);
	size_t m_unmatched MIROX_GUARDED_BY(m_mutex) = 0;
};

} // namespace StreamHost
} // namespace Mirox

#endif
