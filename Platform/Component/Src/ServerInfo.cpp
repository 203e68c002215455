#include "Component/ServerInfo.h"

namespace Mirox {
namespace Component {

// Zero-initialised at compile time, so it is usable from any static initialiser.
const ServerInfo ServerInfo::none = {};

} // namespace Component
} // namespace Mirox
