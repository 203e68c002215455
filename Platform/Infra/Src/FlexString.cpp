/*
 * Stores a NUL-terminated string in an inline buffer and moves it to the heap once it outgrows
 * that. Construction from text, copying and assignment all go through append, which does the
 * growing. The data pointer is either the inline array or an owned heap block, and comparing the
 * two decides whether to free.
 */
#include "Infra/FlexString.h"

#include <cstring>

namespace Mirox {
namespace Infra {

flex_string::flex_string() : m_data(m_inline), m_size(0), m_capacity(inlineCapacity)
{
	m_inline[0] = '\0';
}

flex_string::flex_string(const char* text) : flex_string()
{
	append(text);
}

flex_string::flex_string(const flex_string& other) : flex_string()
{
	append(other.m_data, other.m_size);
}

flex_string& flex_string::operator=(const flex_string& other)
{
	if (this != &other) {
		clear();
		append(other.m_data, other.m_size);
	}
	return *this;
}

flex_string::~flex_string()
{
	if (m_data != m_inline)
		delete[] m_data;
}

void flex_string::clear()
{
	// Keeps a heap buffer for reuse: names are cleared and refilled often.
	m_size = 0;
	m_data[0] = '\0';
}

flex_string& flex_string::append(const char* text)
{
	if (!text)
		return *this;
	return append(text, std::strlen(text));
}

flex_string& flex_string::append(const char* text, size_t length)
{
	if (!text || length == 0)
		return *this;
	// m_size never exceeds m_capacity, so the subtraction cannot wrap.
	if (length > m_capacity - m_size) {
		// Copy into the new buffer before the old one goes: `text` may point
		// into this string.
		size_t needed = m_size + length;
		// With a capacity of 16 and 10 bytes used, adding 10 gives 32, while adding 30 gives 40.
		size_t capacity = m_capacity * 2 > needed ? m_capacity * 2 : needed;
		char* data = new char[capacity + 1];
		std::memcpy(data, m_data, m_size);
		std::memcpy(data + m_size, text, length);
		if (m_data != m_inline)
			delete[] m_data;
		m_data = data;
		m_capacity = capacity;
	} else {
		std::memmove(m_data + m_size, text, length);
	}
	m_size += length;
	m_data[m_size] = '\0';
	return *this;
}

bool flex_string::operator==(const flex_string& other) const
{
	return m_size == other.m_size && std::memcmp(m_data, other.m_data, m_size) == 0;
}

bool flex_string::operator==(const char* other) const
{
	// Null equals no string, not even an empty one.
	if (!other)
		return false;
	return std::strlen(other) == m_size && std::memcmp(m_data, other, m_size) == 0;
}

} // namespace Infra
} // namespace Mirox
