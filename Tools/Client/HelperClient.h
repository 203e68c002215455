#ifndef MIROX_STREAMHOST_HELPER_CLIENT_H
#define MIROX_STREAMHOST_HELPER_CLIENT_H

#include <string>
#include <vector>

#include <json/value.h>

#include "Component/ComPtr.h"
#include "IFileListStreamHelper.h"
#include "IFileStreamHelper.h"
#include "IRealStreamHelper.h"

namespace Mirox {
namespace StreamHost {

/// How streamhost reaches the library, as any client of it would: it calls
/// the library's entry and the sources' entry once, then asks the component
/// framework for the factories "RealStreamHelper", "FileStreamHelper" and
/// "FileListStreamHelper" (class "Local") and adopts the reference each
/// creation hands over. Any thread.
namespace HelperClient {

/// Registers the helper factories and the FFmpeg stream sources (once).
void initialise();

/// Whether the stream sources make a source for a live configuration of a
/// device or URL at all (the library's own composition, getRealStream).
/// None for a URL they never accept (a scheme they do not play, a blank):
/// a helper would retry it every 2 s for ever. `reason` is then the
/// sources' own error line, when the installed log sink saw one. The local
/// encoder is not asked (its instance is shared).
bool sourcesAccept(const Json::Value& config, std::string& reason);

/// The shared real stream helper for `config`; null with `error` when the
/// framework has no factory or the factory refused.
Component::TComPtr<Stream::IRealStreamHelper> openLive(const Json::Value& config, std::string& error);

/// A file stream helper for one local recording (null configuration).
Component::TComPtr<Stream::IFileStreamHelper> openFile(const std::string& path, std::string& error);

/// A file list helper over `files` (borrowed during the call; the helper
/// copies them).
Component::TComPtr<Stream::IFileListStreamHelper> openFileList(
    const std::vector<Stream::IFileListStreamHelper::MediaFileInfo>& files, std::string& error);

const char* stateName(Stream::IRealStreamHelper::State state);
const char* stateName(Stream::IFileListStreamHelper::State state);
const char* noticeName(Stream::IFileListStreamHelper::Notice notice);

} // namespace HelperClient

} // namespace StreamHost
} // namespace Mirox

#endif
