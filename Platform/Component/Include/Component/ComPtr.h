#ifndef MIROX_COMPONENT_COM_PTR_H
#define MIROX_COMPONENT_COM_PTR_H

#include <cstddef>

#include "Component/Unknown.h"

namespace Mirox {
namespace Component {

/// A counted reference to a component. A copy adds a reference, reset and
/// destruction release it. Handles are not synchronised: a handle shared by
/// threads needs its owner's lock, and a copy taken under that lock may
/// then be used without it.
template <class T>
class TComPtr
{
public:
	TComPtr() = default;
	TComPtr(std::nullptr_t) {}
	/// Takes a new reference to `object` (borrowed).
	explicit TComPtr(T* object) : m_object(object)
	{
		if (m_object)
			m_object->addRef();
	}
	/// Takes over the reference the caller holds on `object` (transfer full).
	static TComPtr adopt(T* object)
	{
		TComPtr p;
		p.m_object = object;
		return p;
	}

	TComPtr(const TComPtr& other) : TComPtr(other.m_object) {}
	template <class U>
	TComPtr(const TComPtr<U>& other) : TComPtr(other.get())
	{
	}
	TComPtr(TComPtr&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
	TComPtr& operator=(const TComPtr& other)
	{
		TComPtr copy(other);
		swap(copy);
		return *this;
	}
	TComPtr& operator=(TComPtr&& other) noexcept
	{
		TComPtr moved(static_cast<TComPtr&&>(other));
		swap(moved);
		return *this;
	}
	~TComPtr() { reset(); }

	/// Releases the reference; the handle becomes null.
	void reset()
	{
		T* object = m_object;
		m_object = nullptr;
		if (object)
			object->release();
	}
	/// Gives up the reference without releasing it (transfer full to the caller).
	T* detach()
	{
		T* object = m_object;
		m_object = nullptr;
		return object;
	}
	void swap(TComPtr& other) noexcept
	{
		T* object = m_object;
		m_object = other.m_object;
		other.m_object = object;
	}

	T* get() const { return m_object; }
	T* operator->() const { return m_object; }
	T& operator*() const { return *m_object; }
	explicit operator bool() const { return m_object != nullptr; }
	bool operator!() const { return m_object == nullptr; }

	/// A new counted reference to the same object as the client base.
	TComPtr<IUnknown> client() const { return TComPtr<IUnknown>(m_object); }

private:
	T* m_object = nullptr;
};

template <class T, class U>
inline bool operator==(const TComPtr<T>& a, const TComPtr<U>& b)
{
	return static_cast<const IUnknown*>(a.get()) == static_cast<const IUnknown*>(b.get());
}
template <class T>
inline bool operator==(const TComPtr<T>& a, std::nullptr_t)
{
	return !a;
}
template <class T>
inline bool operator!=(const TComPtr<T>& a, std::nullptr_t)
{
	return static_cast<bool>(a);
}

/// A reference of another interface to the same object, or null when the
/// object is null or does not implement T.
template <class T, class U>
inline TComPtr<T> dynamic_pointer_cast(const TComPtr<U>& object)
{
	return TComPtr<T>(dynamic_cast<T*>(object.get()));
}

} // namespace Component
} // namespace Mirox

#endif
