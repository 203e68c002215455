#include "Registry.h"

#include <algorithm>

namespace Mirox {
namespace Component {
namespace Detail {

CRegistry& CRegistry::instance()
{
	// Deliberately never destroyed: factory statics unregister from their
	// destructors at exit, possibly after this file's statics are gone.
	static CRegistry* registry = new CRegistry;
	return *registry;
}

bool CRegistry::add(const char* interfaceName, const char* clsid, IFactoryUnknown* factory)
{
	if (!interfaceName || !clsid || !factory)
		return false;
	Infra::CGuard guard(m_mutex);
	for (const Entry& entry : m_entries) {
		if (entry.interfaceName == interfaceName && entry.clsid == clsid)
			return false;
	}
	m_entries.push_back(Entry{interfaceName, clsid, factory});
	return true;
}

bool CRegistry::remove(const char* interfaceName, const char* clsid, const IFactoryUnknown* factory)
{
	if (!interfaceName || !clsid)
		return false;
	Infra::CGuard guard(m_mutex);
	for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
		if (it->interfaceName == interfaceName && it->clsid == clsid && it->factory == factory) {
			m_entries.erase(it);
			return true;
		}
	}
	return false;
}

void CRegistry::removeAll(const IFactoryUnknown* factory)
{
	Infra::CGuard guard(m_mutex);
	m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
	                               [factory](const Entry& entry) { return entry.factory == factory; }),
	                m_entries.end());
}

IFactoryUnknown* CRegistry::find(const char* interfaceName, const char* clsid)
{
	if (!interfaceName || !clsid)
		return nullptr;
	Infra::CGuard guard(m_mutex);
	for (const Entry& entry : m_entries) {
		if (entry.interfaceName == interfaceName && entry.clsid == clsid)
			return entry.factory;
	}
	return nullptr;
}

std::vector<std::string> CRegistry::classIds(const char* interfaceName)
{
	std::vector<std::string> ids;
	if (!interfaceName)
		return ids;
	Infra::CGuard guard(m_mutex);
	for (const Entry& entry : m_entries) {
		if (entry.interfaceName == interfaceName)
			ids.push_back(entry.clsid);
	}
	return ids;
}

} // namespace Detail
} // namespace Component
} // namespace Mirox
