#ifndef MIROX_COMPONENT_REGISTRY_H
#define MIROX_COMPONENT_REGISTRY_H

#include <string>
#include <vector>

#include "Infra/Mutex.h"
#include "Infra/ThreadAnnotations.h"

namespace Mirox {
namespace Component {

class IFactoryUnknown;

namespace Detail {

/// The process's table of registered factories, keyed by (interface name,
/// class id) and kept in registration order. Factories are borrowed: the
/// registry never owns or calls them beyond clsid() at registration.
///
/// All members are thread-safe. The registry is built on first use and never
/// destroyed, so factories held in statics may unregister at exit in any
/// order.
class CRegistry
{
public:
	static CRegistry& instance();

	/// False when either text is null or the key is taken.
	bool add(const char* interfaceName, const char* clsid, IFactoryUnknown* factory);
	/// Removes `factory`'s entry under (interfaceName, clsid); false if there is none.
	bool remove(const char* interfaceName, const char* clsid, const IFactoryUnknown* factory);
	/// Removes every entry of `factory`, whatever its key.
	void removeAll(const IFactoryUnknown* factory);
	/// The factory under the key, or null (borrowed).
	IFactoryUnknown* find(const char* interfaceName, const char* clsid);
	/// The class ids registered for `interfaceName`, in registration order.
	std::vector<std::string> classIds(const char* interfaceName);

private:
	CRegistry() = default;

	struct Entry
	{
		std::string interfaceName;
		std::string clsid;
		IFactoryUnknown* factory;
	};

	Infra::CMutex m_mutex;
	std::vector<Entry> m_entries MIROX_GUARDED_BY(m_mutex);
};

} // namespace Detail
} // namespace Component
} // namespace Mirox

#endif
