#ifndef MIROX_STREAM_COMPONENT_LIBRARY_H
#define MIROX_STREAM_COMPONENT_LIBRARY_H

#include "StreamHelperExport.h"

/// The library's entry: registers the factories "FileStreamHelper",
/// "RealStreamHelper" and "FileListStreamHelper" (class "Local") with the
/// component framework. Call it once the host's platform libraries are up;
/// calling it again does nothing. Thread-safe. The factories unregister at
/// process exit.
extern "C" STREAMHELPER_API void initStreamComponentLibrary();

#endif
