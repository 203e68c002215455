#include "StreamComponentLibrary.h"

#include "Component/ClassID.h"
#include "Component/ObjectTable.h"
#include "Factories.h"
#include "FileStreamHelper.h"
#include "Infra/Log.h"
#include "Playlist/FileListStreamHelper.h"
#include "RealStreamHelper.h"

namespace Mirox {
namespace Stream {

namespace {

const char* const kRealStreamHelperHeader = "Src/RealStreamHelper";

/// Registers `factory` under `name`; a name another factory holds already is
/// left to it, and said so.
void registerUnder(Component::IFactoryUnknown& factory, const char* name)
{
	if (!factory.registerFactory(name))
		Infra::logError("Src/LibraryEntry:%d: factory %s (%s) is registered already\n", __LINE__, name,
		                factory.clsid());
}

} // namespace

CFileStreamHelperFactory::CFileStreamHelperFactory()
{
	registerUnder(*this, IFileStreamHelper::interfaceName());
}

CFileStreamHelperFactory::~CFileStreamHelperFactory()
{
	unregisterFactory(IFileStreamHelper::interfaceName());
}

const char* CFileStreamHelperFactory::clsid() const
{
	return Component::ClassID::local.c_str();
}

IFileStreamHelper* CFileStreamHelperFactory::create(const std::string& fileName, const Json::Value& config)
{
	return CFileStreamHelper::create(fileName, config);
}

CRealStreamHelperFactory::CRealStreamHelperFactory()
{
	registerUnder(*this, IRealStreamHelper::interfaceName());
}

CRealStreamHelperFactory::~CRealStreamHelperFactory()
{
	unregisterFactory(IRealStreamHelper::interfaceName());
}

const char* CRealStreamHelperFactory::clsid() const
{
	return Component::ClassID::local.c_str();
}

IRealStreamHelper* CRealStreamHelperFactory::instance(const Json::Value& config)
{
	Infra::logDebug("tracepoint: %s, %d.\n", kRealStreamHelperHeader, __LINE__);
	return Component::TSingletonFactory<CRealStreamHelperTag, CRealStreamHelper, Json::Value>::create(config);
}

CFileListStreamHelperFactory::CFileListStreamHelperFactory()
{
	registerUnder(*this, IFileListStreamHelper::interfaceName());
}

CFileListStreamHelperFactory::~CFileListStreamHelperFactory()
{
	unregisterFactory(IFileListStreamHelper::interfaceName());
}

const char* CFileListStreamHelperFactory::clsid() const
{
	return Component::ClassID::local.c_str();
}

IFileListStreamHelper* CFileListStreamHelperFactory::create(const IFileListStreamHelper::MediaFileInfo* files, int count,
                                                            const Json::Value& config)
{
	return CFileListStreamHelper::create(files, count, config);
}

} // namespace Stream
} // namespace Mirox

extern "C" void initStreamComponentLibrary()
{
	// Function-local statics: built once, thread-safe, and destroyed at exit in
	// reverse order (file list, real, file), each unregistering its name.
	static Mirox::Stream::CFileStreamHelperFactory fileStreamHelperFactory;
	static Mirox::Stream::CRealStreamHelperFactory realStreamHelperFactory;
	static Mirox::Stream::CFileListStreamHelperFactory fileListStreamHelperFactory;
}
