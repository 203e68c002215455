#ifndef MIROX_INFRA_VERSION_H
#define MIROX_INFRA_VERSION_H

#include <string>

namespace Mirox {
namespace Infra {

/// A component's version record: name, three numbers, a revision text and
/// the build date. A plain value.
class CVersion
{
public:
	CVersion() = default;
	CVersion(const char* name, int major, int minor, int patch, const char* revision, const char* date);

	const std::string& name() const { return m_name; }
	int major() const { return m_major; }
	int minor() const { return m_minor; }
	int patch() const { return m_patch; }
	const std::string& revision() const { return m_revision; }
	const std::string& date() const { return m_date; }

	/// "NAME MAJOR.MINOR.PATCH" plus " (REVISION)" when there is one, then " DATE".
	std::string toString() const;

private:
	std::string m_name;
	int m_major = 0;
	int m_minor = 0;
	int m_patch = 0;
	std::string m_revision;
	std::string m_date;
};

} // namespace Infra
} // namespace Mirox

#endif
