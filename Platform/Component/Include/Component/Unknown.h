#ifndef MIROX_COMPONENT_UNKNOWN_H
#define MIROX_COMPONENT_UNKNOWN_H

#include <atomic>

#include "Infra/Version.h"

namespace Mirox {
namespace Component {

namespace Detail {
class CObjectTable;
}

/// Base of every component. Virtual slots, in order: destructor, deleting
/// destructor, destroy, getVersion, addRef, release.
///
/// Reference counting: an object starts with one reference, owned by
/// whoever created it (the factories hand it to TComPtr, which adopts it).
/// addRef and release may be called from any thread; the release that takes
/// the count to 0 calls destroy(). An object stored in an object table
/// leaves it when its count reaches 0 or when it is destroyed, so a table
/// never hands out a dying object. Destroying a stored object directly
/// (destroy() without release) is only safe while no other thread can search
/// its table: the derived parts are gone before the base leaves the table.
class IUnknown
{
public:
	virtual ~IUnknown();
	/// Deletes the object (normally `delete this`).
	virtual void destroy() = 0;
	virtual Infra::CVersion getVersion() = 0;
	/// Returns the new count.
	virtual int addRef();
	/// Returns the new count; 0 means the object has been destroyed.
	virtual int release();

	/// The current count (for tests and diagnostics; stale at once).
	int refCount() const { return m_refs.load(); }

protected:
	IUnknown() = default;
	IUnknown(const IUnknown&) = delete;
	IUnknown& operator=(const IUnknown&) = delete;

private:
	friend class Detail::CObjectTable;
	std::atomic<int> m_refs{1};
	// The table holding this object, or null. Changed only under that
	// table's lock; atomic because release() reads it first to know which
	// lock to take.
	std::atomic<Detail::CObjectTable*> m_table{nullptr};
};

} // namespace Component
} // namespace Mirox

#endif
