/*
 * Keeps one error code per thread, zero until that thread sets one.
 */
#include "Infra/LastError.h"

namespace Mirox {
namespace Infra {

namespace {
thread_local unsigned int t_lastError = 0;
} // namespace

unsigned int getLastError()
{
	return t_lastError;
}

void setLastError(unsigned int code)
{
	t_lastError = code;
}

} // namespace Infra
} // namespace Mirox
