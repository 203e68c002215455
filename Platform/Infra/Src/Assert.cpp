/*
 * Counts reported assertion failures in one process-wide total and logs each with its expression
 * and place.
 */
#include "Infra/Assert.h"

#include "Infra/Log.h"

#include <atomic>

namespace Mirox {
namespace Infra {
namespace Detail {

namespace {
std::atomic<unsigned long> g_assertionCount{0};
} // namespace

void reportAssertion(const char* expression, const char* file, int line)
{
	// Relaxed order suffices: the total publishes no other data, and concurrent reports still each
	// add one.
	g_assertionCount.fetch_add(1, std::memory_order_relaxed);
	logError("assertion failed: %s (%s:%d)\n", expression ? expression : "(null)", file ? file : "(null)", line);
}

unsigned long assertionCountForTesting()
{
	return g_assertionCount.load(std::memory_order_relaxed);
}

} // namespace Detail
} // namespace Infra
} // namespace Mirox
