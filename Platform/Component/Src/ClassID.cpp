#include "Component/ClassID.h"

#include "Registry.h"

namespace Mirox {
namespace Component {

const ClassID ClassID::local("Local");

ClassIDList::ClassIDList(const char* interfaceName) : m_ids(Detail::CRegistry::instance().classIds(interfaceName)) {}

} // namespace Component
} // namespace Mirox
