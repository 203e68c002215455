#ifndef MIROX_COMPONENT_OBJECT_TABLE_H
#define MIROX_COMPONENT_OBJECT_TABLE_H

#include <vector>

#include "Component/Unknown.h"
#include "Infra/Assert.h"
#include "Infra/Mutex.h"

namespace Mirox {
namespace Component {
namespace Detail {

/// What a table is searched with: answers whether a stored object is the one
/// wanted. Virtual slots: destructor, deleting destructor, same_as.
class key_base
{
public:
	virtual ~key_base() = default;
	virtual bool same_as(IUnknown* object) const = 0;
};

/// A key that finds the T whose key() equals a copy of the wanted K.
template <class T, class K>
class key_wrapper : public key_base
{
public:
	explicit key_wrapper(const K& key) : m_key(key) {}
	bool same_as(IUnknown* object) const override
	{
		T* typed = dynamic_cast<T*>(object);
		MIROX_ASSERT_TEXT(typed != nullptr, "dynamic_cast<T*>(object)");
		return typed != nullptr && typed->key() == m_key;
	}

private:
	K m_key;
};

/// A table of shared components, such as one helper per configuration.
///
/// Callers bracket a find-or-create with lock() and unlock() so that equal
/// requests yield one object. find() returns a stored object with one new
/// reference for the caller (transfer full). An object leaves the table
/// when its last reference is released or when it is destroyed; both take
/// the table's lock, so find() never returns a dying object. The table must
/// outlive its objects.
class CObjectTable
{
public:
	CObjectTable() = default;
	~CObjectTable();
	CObjectTable(const CObjectTable&) = delete;
	CObjectTable& operator=(const CObjectTable&) = delete;

	void lock() MIROX_ACQUIRE(m_mutex) { m_mutex.enter(); }
	void unlock() MIROX_RELEASE(m_mutex) { m_mutex.leave(); }

	/// The first stored object for which key.same_as is true, with a new
	/// reference; null when none.
	IUnknown* find(const key_base& key);
	/// Makes `object` findable until it is destroyed. Takes no reference.
	void insert(IUnknown* object);
	/// Number of stored objects.
	size_t size();

private:
	friend class Component::IUnknown;
	/// Called by IUnknown under the table's lock.
	void eraseLocked(IUnknown* object) MIROX_REQUIRES(m_mutex);

	Infra::CMutex m_mutex;
	std::vector<IUnknown*> m_objects MIROX_GUARDED_BY(m_mutex);
};

/// One function-local static instance of T per Tag, built on first use and
/// destroyed at exit.
template <class Tag, class T>
struct singleton_default
{
	static T& instance()
	{
		static T object;
		return object;
	}
};

} // namespace Detail

/// Builds or finds the one T for a key K in the table named by Tag. T needs
/// `static T* create(const K&)` (transfer full) and `K key() const`.
template <class Tag, class T, class K>
struct TSingletonFactory
{
	struct singleton_tag
	{
	};

	static Detail::CObjectTable& table()
	{
		return Detail::singleton_default<singleton_tag, Detail::CObjectTable>::instance();
	}

	/// The stored T whose key equals `key`, or a new one; with one reference
	/// for the caller. Null when creation fails. Lookup, creation and
	/// insertion happen under the table's lock.
	static T* create(const K& key)
	{
		Detail::CObjectTable& objects = table();
		objects.lock();
		IUnknown* object = objects.find(Detail::key_wrapper<T, K>(key));
		if (!object) {
			object = T::create(key);
			if (!object) {
				objects.unlock();
				return nullptr;
			}
			objects.insert(object);
		}
		objects.unlock();
		T* typed = dynamic_cast<T*>(object);
		MIROX_ASSERT_TEXT(typed != nullptr, "dynamic_cast<object_type*>(obj)");
		return typed;
	}
};

} // namespace Component
} // namespace Mirox

#endif
