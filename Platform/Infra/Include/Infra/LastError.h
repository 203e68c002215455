#ifndef MIROX_INFRA_LAST_ERROR_H
#define MIROX_INFRA_LAST_ERROR_H

namespace Mirox {
namespace Infra {

/// The calling thread's last error code. Each thread has its own, starting
/// at 0; nothing but setLastError changes it.
unsigned int getLastError();
void setLastError(unsigned int code);

} // namespace Infra
} // namespace Mirox

#endif
