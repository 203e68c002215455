#ifndef MIROX_STREAM_HELPER_INTERFACE_H
#define MIROX_STREAM_HELPER_INTERFACE_H

#include "Infra/LastError.h"

namespace Mirox {
namespace Stream {

/// The last error left by an operation that an implementation does not
/// provide, and by every reserved slot of the helper interfaces.
const unsigned int errorNotImplemented = 0x10030010;

namespace Detail {

/// The default body of every helper interface operation and reserved slot.
inline bool notImplemented()
{
	Infra::setLastError(errorNotImplemented);
	return false;
}

} // namespace Detail
} // namespace Stream
} // namespace Mirox

#endif
