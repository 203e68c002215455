/*
 * Passes create() straight on to CFileStreamSource, so the null for a file that does not open
 * reaches the caller unchanged, and answers both instance() forms with null whatever their
 * arguments.
 */
#include "FileStreamSourceFactory.h"

#include "FileStreamSource.h"

namespace Mirox {
namespace Sources {

Stream::IStreamSource* CFileStreamSourceFactory::create(const std::string& name, const std::string& family)
{
	return CFileStreamSource::create(name);
}

Stream::IStreamSource* CFileStreamSourceFactory::instance(int channel, Stream::StreamType type,
                                                          const std::string& family)
{
	return nullptr;
}

Stream::IStreamSource* CFileStreamSourceFactory::instance(const char* url, int mode)
{
	return nullptr;
}

} // namespace Sources
} // namespace Mirox
