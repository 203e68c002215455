#ifndef MIROX_SOURCES_REMOTE_FILE_STREAM_SOURCE_FACTORY_H
#define MIROX_SOURCES_REMOTE_FILE_STREAM_SOURCE_FACTORY_H

#include <string>

#include "IStreamSource.h"

namespace Mirox {
namespace Sources {

/// The factory of "Rtsp.MediaFileStream" (CRemoteFileStreamSource).
/// create(fileName, family) builds a new source for the recording
/// `fileName` on the device of the request's server record
/// (Component::getCurrentServerInfo): its URL comes from the playback URL
/// template of NetworkSettings, the file name percent-encoded as one path
/// segment (a '/' in it too), the record's user name and password
/// percent-encoded into the authority. Null, with an error log line, for an
/// empty file name or input that makes no usable URL. Log lines show URLs
/// only through redactUrl. Thread-safe.
class CRemoteFileStreamSourceFactory : public Stream::IStreamSource::IFactory
{
public:
	static const char* classID() { return "Rtsp.MediaFileStream"; }

	const char* clsid() const override { return classID(); }
	Stream::IStreamSource* create(const std::string& name, const std::string& family) override;
	/// Not a live source: null.
	Stream::IStreamSource* instance(int channel, Stream::StreamType type, const std::string& family) override;
	Stream::IStreamSource* instance(const char* url, int mode) override;
};

} // namespace Sources
} // namespace Mirox

#endif
