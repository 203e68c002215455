#include "Infra/Function.h"

namespace Mirox {
namespace Infra {
namespace Detail {

namespace {
thread_local unsigned int t_currentReuse = 0;
} // namespace

void setCurrentFunctionReuse(unsigned int reuse)
{
	t_currentReuse = reuse;
}

unsigned int getCurrentFunctionReuse()
{
	return t_currentReuse;
}

} // namespace Detail
} // namespace Infra
} // namespace Mirox
