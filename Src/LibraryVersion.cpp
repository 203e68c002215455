#include "StreamHelperVersion.h"

namespace Mirox {
namespace Stream {

Infra::CVersion getLibraryVersion()
{
	return Infra::CVersion("StreamHelper", STREAMHELPER_VERSION_MAJOR, STREAMHELPER_VERSION_MINOR,
	                       STREAMHELPER_VERSION_PATCH, "", __DATE__);
}

} // namespace Stream
} // namespace Mirox
