#ifndef MIROX_COMPONENT_CLASS_ID_H
#define MIROX_COMPONENT_CLASS_ID_H

#include <cstddef>
#include <string>
#include <vector>

namespace Mirox {
namespace Component {

/// The class identifier under which a factory registers, such as "Local" or
/// "Rtsp.MediaRealStream". A value type.
class ClassID
{
public:
	/// "Local": the class of components built by this process's own factories.
	static const ClassID local;

	ClassID() = default;
	ClassID(const char* text) : m_text(text ? text : "") {}
	ClassID(const std::string& text) : m_text(text) {}

	const char* c_str() const { return m_text.c_str(); }
	const std::string& str() const { return m_text; }
	bool operator==(const ClassID& other) const { return m_text == other.m_text; }
	bool operator!=(const ClassID& other) const { return m_text != other.m_text; }

private:
	std::string m_text;
};

/// A snapshot of the class identifiers registered for one interface name,
/// in the order of registration, taken at construction.
class ClassIDList
{
public:
	explicit ClassIDList(const char* interfaceName);

	size_t count() const { return m_ids.size(); }
	/// Requires index < count().
	const char* operator[](size_t index) const { return m_ids[index].c_str(); }

private:
	std::vector<std::string> m_ids;
};

} // namespace Component
} // namespace Mirox

#endif
