#ifndef MIROX_SOURCES_FILE_STREAM_SOURCE_FACTORY_H
#define MIROX_SOURCES_FILE_STREAM_SOURCE_FACTORY_H

#include <string>

#include "IStreamSource.h"

namespace Mirox {
namespace Sources {

/// The factory of "Local.MediaFileStream" (CFileStreamSource). Only create()
/// builds anything: a file source is never shared. Thread-safe.
class CFileStreamSourceFactory : public Stream::IStreamSource::IFactory
{
public:
	static const char* classID() { return "Local.MediaFileStream"; }

	const char* clsid() const override { return classID(); }
	/// A new source playing the file `name` (a path); the family is not
	/// used. Null, with an error log line, when the file does not open.
	Stream::IStreamSource* create(const std::string& name, const std::string& family) override;
	/// Not a live source: null.
	Stream::IStreamSource* instance(int channel, Stream::StreamType type, const std::string& family) override;
	Stream::IStreamSource* instance(const char* url, int mode) override;
};

} // namespace Sources
} // namespace Mirox

#endif
