#include "Component/Factory.h"

#include "Registry.h"

namespace Mirox {
namespace Component {

namespace {

// The server record of the creation call running on this thread, if any.
thread_local const ServerInfo* t_currentServer = nullptr;

} // namespace

IFactoryUnknown::~IFactoryUnknown()
{
	// A factory that forgot to unregister must not stay reachable as a
	// dangling pointer; a well-behaved one is already gone from the registry.
	Detail::CRegistry::instance().removeAll(this);
}

bool IFactoryUnknown::registerFactory(const char* interfaceName)
{
	return Detail::CRegistry::instance().add(interfaceName, clsid(), this);
}

bool IFactoryUnknown::unregisterFactory(const char* interfaceName)
{
	return Detail::CRegistry::instance().remove(interfaceName, clsid(), this);
}

IFactoryUnknown* getComponentFactory(const char* interfaceName, const ClassID& clsid, const ServerInfo& server)
{
	return Detail::CRegistry::instance().find(interfaceName, clsid.c_str());
}

const ServerInfo& getCurrentServerInfo()
{
	return t_currentServer ? *t_currentServer : ServerInfo::none;
}

namespace Detail {

CServerScope::CServerScope(const ServerInfo& server) : m_previous(t_currentServer)
{
	t_currentServer = &server;
}

CServerScope::~CServerScope()
{
	t_currentServer = m_previous;
}

} // namespace Detail
} // namespace Component
} // namespace Mirox
