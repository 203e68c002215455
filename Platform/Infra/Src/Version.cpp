/*
 * Holds a name, a three-part version and an optional revision and date, with null texts stored as
 * empty. toString skips the empty ones: core 1.2.3 with revision r7 prints as "core 1.2.3 (r7)".
 */
#include "Infra/Version.h"

namespace Mirox {
namespace Infra {

CVersion::CVersion(const char* name, int major, int minor, int patch, const char* revision, const char* date)
	: m_name(name ? name : ""), m_major(major), m_minor(minor), m_patch(patch), m_revision(revision ? revision : ""),
	  m_date(date ? date : "")
{
}

std::string CVersion::toString() const
{
	std::string text = m_name + " " + std::to_string(m_major) + "." + std::to_string(m_minor) + "." +
	                   std::to_string(m_patch);
	if (!m_revision.empty())
		text += " (" + m_revision + ")";
	if (!m_date.empty())
		text += " " + m_date;
	return text;
}

} // namespace Infra
} // namespace Mirox
