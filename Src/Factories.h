#ifndef MIROX_STREAM_FACTORIES_H
#define MIROX_STREAM_FACTORIES_H

#include <string>

#include <json/value.h>

#include "IFileListStreamHelper.h"
#include "IFileStreamHelper.h"
#include "IRealStreamHelper.h"

namespace Mirox {
namespace Stream {

/// The three factories of the library. Each registers itself under its
/// helper's interface name with class "Local" when constructed and
/// unregisters when destroyed; initStreamComponentLibrary builds them once
/// and they live until process exit. Their creation operations may be
/// called from any thread and hand over one reference (transfer full).

class CFileStreamHelperFactory : public IFileStreamHelper::IFactory
{
public:
	CFileStreamHelperFactory();
	~CFileStreamHelperFactory() override;
	const char* clsid() const override;
	/// A new helper for the file; each client owns its own.
	IFileStreamHelper* create(const std::string& fileName, const Json::Value& config) override;
};

class CRealStreamHelperFactory : public IRealStreamHelper::IFactory
{
public:
	/// Names the object table of shared real stream helpers.
	struct CRealStreamHelperTag
	{
	};

	CRealStreamHelperFactory();
	~CRealStreamHelperFactory() override;
	const char* clsid() const override;
	/// The live helper whose configuration equals `config` (JSON value
	/// equality), or a new one.
	IRealStreamHelper* instance(const Json::Value& config) override;
};

class CFileListStreamHelperFactory : public IFileListStreamHelper::IFactory
{
public:
	CFileListStreamHelperFactory();
	~CFileListStreamHelperFactory() override;
	const char* clsid() const override;
	/// A new helper over `count` files; the records are copied.
	IFileListStreamHelper* create(const IFileListStreamHelper::MediaFileInfo* files, int count,
	                              const Json::Value& config) override;
};

} // namespace Stream
} // namespace Mirox

#endif
