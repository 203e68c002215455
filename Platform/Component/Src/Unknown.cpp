#include "Component/Unknown.h"

#include "Component/ObjectTable.h"

namespace Mirox {
namespace Component {

IUnknown::~IUnknown()
{
	// Destroyed without the last release (destroy() called directly): leave
	// the table now so that it holds no dangling pointer.
	Detail::CObjectTable* table = m_table.load(std::memory_order_acquire);
	if (table) {
		Infra::CGuard guard(table->m_mutex);
		table->eraseLocked(this);
	}
}

int IUnknown::addRef()
{
	return m_refs.fetch_add(1, std::memory_order_relaxed) + 1;
}

int IUnknown::release()
{
	// Any release that does not end the object needs no lock.
	int refs = m_refs.load(std::memory_order_relaxed);
	while (refs > 1) {
		if (m_refs.compare_exchange_weak(refs, refs - 1, std::memory_order_acq_rel, std::memory_order_relaxed))
			return refs - 1;
	}

	// Possibly the last reference. A stored object is decremented under its
	// table's lock: a find() running meanwhile either adds its reference first
	// (and the object lives on) or no longer sees the object.
	Detail::CObjectTable* table = m_table.load(std::memory_order_acquire);
	int left;
	if (table) {
		Infra::CGuard guard(table->m_mutex);
		left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
		if (left == 0)
			table->eraseLocked(this);
	} else {
		left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
	}
	// Destroyed outside the table's lock: a helper's teardown (stopping
	// sources and timers) must not block other requests.
	if (left == 0)
		destroy();
	return left;
}

} // namespace Component
} // namespace Mirox
