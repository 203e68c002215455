#ifndef MIROX_COMPONENT_FACTORY_H
#define MIROX_COMPONENT_FACTORY_H

#include "Component/ClassID.h"
#include "Component/ComPtr.h"
#include "Component/ServerInfo.h"

namespace Mirox {
namespace Component {

/// Base of every factory. Virtual slots, in order: destructor, deleting
/// destructor, clsid; a nested IFactory of an interface adds its creation
/// operations after them.
///
/// A factory registers itself under an interface name (such as
/// "StreamSource" or "RealStreamHelper") and its clsid(); the pair is the
/// key. The registry holds factories by borrowed pointer: a factory must
/// unregister before it is destroyed. Registration is thread-safe.
class IFactoryUnknown
{
public:
	virtual ~IFactoryUnknown();
	virtual const char* clsid() const = 0;

	/// Registers this factory under (interfaceName, clsid()); a second
	/// factory for a taken key is refused (false).
	bool registerFactory(const char* interfaceName);
	/// Removes this factory's registration; false if it was not registered.
	bool unregisterFactory(const char* interfaceName);

protected:
	IFactoryUnknown() = default;
};

/// The factory registered under (interfaceName, clsid), or null. `server`
/// is not used to find the factory: the creation templates hand it on.
IFactoryUnknown* getComponentFactory(const char* interfaceName, const ClassID& clsid,
                                     const ServerInfo& server = ServerInfo::none);

/// During a creation call made through createComponentObject or
/// getComponentInstance, the server record the caller passed; otherwise
/// ServerInfo::none. Per thread; the record's texts are borrowed from the
/// caller and valid only during the call.
const ServerInfo& getCurrentServerInfo();

namespace Detail {

/// Sets getCurrentServerInfo() for the calling thread while it lives.
class CServerScope
{
public:
	explicit CServerScope(const ServerInfo& server);
	~CServerScope();
	CServerScope(const CServerScope&) = delete;
	CServerScope& operator=(const CServerScope&) = delete;

private:
	const ServerInfo* m_previous;
};

template <class I>
typename I::IFactory* findFactory(const ClassID& clsid, const ServerInfo& server)
{
	return dynamic_cast<typename I::IFactory*>(getComponentFactory(I::interfaceName(), clsid, server));
}

} // namespace Detail

/// A new object of interface I from the factory registered under
/// (I::interfaceName(), clsid): the factory's create(args...). Null when no
/// factory is registered, it is not an I::IFactory, or it returned null.
/// Creation operations hand over one reference (transfer full).
template <class I, class... Args>
TComPtr<I> createComponentObject(const Args&... args, const ClassID& clsid, const ServerInfo& server)
{
	typename I::IFactory* factory = Detail::findFactory<I>(clsid, server);
	if (!factory)
		return TComPtr<I>();
	Detail::CServerScope scope(server);
	return TComPtr<I>::adopt(factory->create(args...));
}

/// A shared object of interface I: the factory's instance(args...).
/// Otherwise as createComponentObject.
template <class I, class... Args>
TComPtr<I> getComponentInstance(const Args&... args, const ClassID& clsid, const ServerInfo& server)
{
	typename I::IFactory* factory = Detail::findFactory<I>(clsid, server);
	if (!factory)
		return TComPtr<I>();
	Detail::CServerScope scope(server);
	return TComPtr<I>::adopt(factory->instance(args...));
}

} // namespace Component
} // namespace Mirox

#endif
