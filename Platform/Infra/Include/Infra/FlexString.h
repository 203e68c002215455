#ifndef MIROX_INFRA_FLEX_STRING_H
#define MIROX_INFRA_FLEX_STRING_H

#include <cstddef>
#include <string>

namespace Mirox {
namespace Infra {

/// A NUL-terminated string that keeps up to 31 characters in the object
/// itself and moves to the heap only beyond that. A value type.
class flex_string
{
public:
	static const size_t inlineCapacity = 31;

	flex_string();
	flex_string(const char* text);
	flex_string(const flex_string& other);
	flex_string& operator=(const flex_string& other);
	~flex_string();

	void clear();
	flex_string& append(const char* text);
	flex_string& append(const char* text, size_t length);
	const char* c_str() const { return m_data; }
	size_t size() const { return m_size; }
	bool empty() const { return m_size == 0; }
	/// True while the characters live in the in-object buffer.
	bool isInline() const { return m_data == m_inline; }
	std::string str() const { return std::string(m_data, m_size); }

	bool operator==(const flex_string& other) const;
	bool operator!=(const flex_string& other) const { return !(*this == other); }
	bool operator==(const char* other) const;

private:
	char* m_data;
	size_t m_size;
	size_t m_capacity;
	char m_inline[inlineCapacity + 1];
};

} // namespace Infra
} // namespace Mirox

#endif
