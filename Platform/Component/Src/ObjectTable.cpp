#include "Component/ObjectTable.h"

#include <algorithm>

namespace Mirox {
namespace Component {
namespace Detail {

CObjectTable::~CObjectTable()
{
	// Objects still alive at exit must not reach back into a dead table.
	Infra::CGuard guard(m_mutex);
	for (IUnknown* object : m_objects)
		object->m_table.store(nullptr, std::memory_order_release);
	m_objects.clear();
}

IUnknown* CObjectTable::find(const key_base& key)
{
	Infra::CGuard guard(m_mutex);
	for (IUnknown* object : m_objects) {
		if (key.same_as(object)) {
			// Every stored object has a count of at least 1: the final
			// decrement happens under this lock and removes it.
			object->addRef();
			return object;
		}
	}
	return nullptr;
}

void CObjectTable::insert(IUnknown* object)
{
	if (!object)
		return;
	Infra::CGuard guard(m_mutex);
	CObjectTable* previous = object->m_table.load(std::memory_order_acquire);
	if (previous == this)
		return;
	// An object lives in one table at most; membership of another is a
	// caller's mistake that would leave a stale entry behind.
	MIROX_ASSERT_TEXT(previous == nullptr, "object already stored in another table");
	if (previous)
		return;
	m_objects.push_back(object);
	object->m_table.store(this, std::memory_order_release);
}

size_t CObjectTable::size()
{
	Infra::CGuard guard(m_mutex);
	return m_objects.size();
}

void CObjectTable::eraseLocked(IUnknown* object)
{
	m_objects.erase(std::remove(m_objects.begin(), m_objects.end(), object), m_objects.end());
	object->m_table.store(nullptr, std::memory_order_release);
}

} // namespace Detail
} // namespace Component
} // namespace Mirox
