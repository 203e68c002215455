/*
 * Looks encoders up in a table keyed by channel and stream type, leaving the key's checks to
 * CLocalEncoderSource; requests by file name or URL get null.
 */
#include "LocalEncoderFactory.h"

#include "Component/ObjectTable.h"
#include "LocalEncoderSource.h"

namespace Mirox {
namespace Sources {

namespace {

// Holds nothing: as a template argument it makes this table a type of its own.
struct LocalEncoderTableTag
{
};
typedef Component::TSingletonFactory<LocalEncoderTableTag, CLocalEncoderSource, LocalEncoderKey> EncoderTable;

} // namespace

Stream::IStreamSource* CLocalEncoderFactory::create(const std::string& name, const std::string& family)
{
	return nullptr;
}

Stream::IStreamSource* CLocalEncoderFactory::instance(int channel, Stream::StreamType type, const std::string& family)
{
	return EncoderTable::create(LocalEncoderKey{channel, type});
}

Stream::IStreamSource* CLocalEncoderFactory::instance(const char* url, int mode)
{
	return nullptr;
}

} // namespace Sources
} // namespace Mirox
