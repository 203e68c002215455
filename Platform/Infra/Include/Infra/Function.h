#ifndef MIROX_INFRA_FUNCTION_H
#define MIROX_INFRA_FUNCTION_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <typeinfo>

namespace Mirox {
namespace Infra {
namespace Detail {

/// Tells the infrastructure which reuse tag the delegate about to run
/// carries (kinds 16 and above). The calling thread's tag stays set until
/// the next tagged call on that thread.
void setCurrentFunctionReuse(unsigned int reuse);
/// The calling thread's last tag; 0 before any tagged call.
unsigned int getCurrentFunctionReuse();

/// Copies the bits of one value into another of the same size. Used to
/// store a pointer to member of any class as a pointer to member of the
/// delegate's placeholder class: the two words (address or vtable offset
/// plus one, and the this-adjustment) are kept unchanged.
template <class To, class From>
inline To horrible_cast(const From& from)
{
	static_assert(sizeof(To) == sizeof(From), "horrible_cast needs types of one size");
	static_assert(std::is_trivially_copyable<From>::value && std::is_trivially_copyable<To>::value,
	              "horrible_cast copies bits");
	To to;
	std::memcpy(&to, &from, sizeof(To));
	return to;
}

/// The two words of a pointer to member function on this platform.
struct MemberWords
{
	uintptr_t function;   ///< address, or vtable offset plus one for a virtual function
	uintptr_t adjustment; ///< added to the object pointer to form `this`
};

/// Delegate kinds. 3 to 15 are invalid; 16 and above carry a reuse tag.
enum : unsigned int
{
	functionEmpty = 0,
	functionMember = 1,
	functionFree = 2,
	functionReuseFirst = 16,
	functionWildcard = 0xFFFFFFFFu,
};

/// Fields and rules common to TFunction0 and TFunction1.
struct FunctionBase
{
	uintptr_t m_function = 0;
	uintptr_t m_adjustment = 0;
	const void* m_object = nullptr;
	unsigned int m_kind = functionEmpty;
	const char* m_typeName = nullptr;

	bool equals(const FunctionBase& other) const
	{
		if (m_kind >= functionReuseFirst && other.m_kind >= functionReuseFirst) {
			if (m_kind == other.m_kind || m_kind == functionWildcard || other.m_kind == functionWildcard)
				return sameMember(other);
			return false;
		}
		if (m_kind != other.m_kind)
			return false;
		if (m_kind == functionMember)
			return sameMember(other);
		if (m_kind == functionFree)
			return m_function == other.m_function;
		return true;
	}

	/// Kinds that call a member function: plain (1) and reuse-tagged ones.
	bool callsMember() const
	{
		return m_kind == functionMember || (m_kind >= functionReuseFirst && m_kind != functionWildcard);
	}

	/// A tagged delegate tells the infrastructure its tag before it runs.
	void announceReuse() const
	{
		if (m_kind != functionMember)
			setCurrentFunctionReuse(m_kind);
	}

	/// Stores `member` bound to `object` with `kind`; a null member or object
	/// leaves the delegate empty. `C`, the object's class, names it in reports.
	template <class C, class Member>
	void bindMember(Member member, const C* object, unsigned int kind)
	{
		static_assert(sizeof(Member) == sizeof(MemberWords), "two-word member pointers");
		if (!member || !object)
			return;
		const MemberWords words = horrible_cast<MemberWords>(member);
		m_function = words.function;
		m_adjustment = words.adjustment;
		m_object = object;
		m_kind = kind;
		m_typeName = typeid(const C*).name();
	}

	/// Stores a free function; a null one leaves the delegate empty.
	template <class Free>
	void bindFree(Free function)
	{
		if (function) {
			m_function = reinterpret_cast<uintptr_t>(function);
			m_kind = functionFree;
		}
	}

	bool sameMember(const FunctionBase& other) const
	{
		return m_function == other.m_function && (m_function == 0 || m_adjustment == other.m_adjustment) &&
		       m_object == other.m_object;
	}

	/// Invalid kinds (0, 3 to 15, the wildcard) only report themselves: no
	/// function can be called for them.
	void reportInvalidKind() const
	{
		std::printf("FUNCTION_FUNCTION::operator() invalid function type : %u, typeid : %s\n", m_kind,
		            m_typeName ? m_typeName : "(null)");
	}
};

} // namespace Detail

template <class R, class A>
class TFunction1;
template <class R>
class TFunction0;

/// Calls a member function through the placeholder class: `object` plus the
/// adjustment is `this`; an odd first word selects the vtable entry at that
/// word minus one. The compiler's pointer-to-member call does exactly that.
///
/// Inlined into a caller that knows the bound object, GCC sees the vtable
/// read of the virtual branch on an object without one and warns; that
/// branch runs only for a virtual function, whose object has a vtable.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#endif
template <class R, class A>
struct mem_function_void_invoker1
{
	template <class X>
	static void invoke(X* object, void (X::*function)(A), A argument)
	{
		(object->*function)(argument);
	}
};

template <class R>
struct mem_function_void_invoker0
{
	template <class X>
	static void invoke(X* object, void (X::*function)())
	{
		(object->*function)();
	}
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

template <class R, class A>
struct function_void_invoker1
{
	static void invoke(void (*function)(A), A argument) { function(argument); }
};

template <class R>
struct function_void_invoker0
{
	static void invoke(void (*function)()) { function(); }
};

/// A delegate with one argument: a member function bound to an object, or a
/// free function. A small value of five words (function, adjustment, object,
/// kind, type name): copy it, pass it, compare it. Two delegates built from
/// the same member function and object are equal, so a delegate built afresh
/// for detach finds the one given to attach. A null function or object gives
/// an empty delegate, which signals refuse.
///
/// The object is borrowed: the delegate does not keep it alive. Copies are
/// independent values and may be used on any thread.
template <class A>
class TFunction1<void, A> : private Detail::FunctionBase
{
public:
	/// Placeholder class for the stored pointer to member.
	class X
	{
	};
	typedef void (X::*MemberFunction)(A);
	typedef void (*FreeFunction)(A);

	TFunction1() = default;

	/// Binds `function` to `object`. `function` may belong to a base of C.
	template <class C, class B>
	TFunction1(void (B::*function)(A), const C* object)
	{
		bind(function, object, Detail::functionMember);
	}

	/// Binds a free function.
	TFunction1(FreeFunction function) { bindFree(function); }

	/// A member delegate carrying the reuse tag `reuse` (16 or above; the
	/// wildcard 0xFFFFFFFF matches every tag of the same member and object).
	/// A tag below 16 is no tag and gives an empty delegate: kind 2 would
	/// call the member pointer as a free function.
	template <class C, class B>
	static TFunction1 withReuse(void (B::*function)(A), const C* object, unsigned int reuse)
	{
		TFunction1 f;
		if (reuse >= Detail::functionReuseFirst)
			f.bind(function, object, reuse);
		return f;
	}

	/// A member delegate of any kind, invalid ones (3 to 15) included.
	template <class C, class B>
	static TFunction1 withKindForTesting(void (B::*function)(A), const C* object, unsigned int kind)
	{
		TFunction1 f;
		f.bind(function, object, kind);
		return f;
	}

	TFunction1(const TFunction1&) = default;
	TFunction1& operator=(const TFunction1& other)
	{
		if (this != &other)
			static_cast<Detail::FunctionBase&>(*this) = other;
		return *this;
	}

	void operator()(A argument) const
	{
		if (callsMember()) {
			announceReuse();
			Detail::MemberWords words = {m_function, m_adjustment};
			mem_function_void_invoker1<void, A>::invoke(static_cast<X*>(const_cast<void*>(m_object)),
			                                            Detail::horrible_cast<MemberFunction>(words), argument);
		} else if (m_kind == Detail::functionFree) {
			function_void_invoker1<void, A>::invoke(reinterpret_cast<FreeFunction>(m_function), argument);
		} else {
			reportInvalidKind();
		}
	}

	bool operator==(const TFunction1& other) const { return equals(other); }
	bool operator!=(const TFunction1& other) const { return !equals(other); }

	bool empty() const { return m_kind == Detail::functionEmpty; }
	unsigned int kind() const { return m_kind; }
	const void* object() const { return m_object; }

private:
	template <class C, class B>
	void bind(void (B::*function)(A), const C* object, unsigned int kind)
	{
		static_assert(std::is_base_of<B, C>::value, "the member function must belong to the object's class");
		// As a member of C, so that the stored adjustment is the one for C's `this`.
		bindMember(static_cast<void (C::*)(A)>(function), object, kind);
	}
};

/// A delegate without argument; see TFunction1.
template <>
class TFunction0<void> : private Detail::FunctionBase
{
public:
	class X
	{
	};
	typedef void (X::*MemberFunction)();
	typedef void (*FreeFunction)();

	TFunction0() = default;

	template <class C, class B>
	TFunction0(void (B::*function)(), const C* object)
	{
		bind(function, object, Detail::functionMember);
	}

	TFunction0(FreeFunction function) { bindFree(function); }

	template <class C, class B>
	static TFunction0 withReuse(void (B::*function)(), const C* object, unsigned int reuse)
	{
		TFunction0 f;
		if (reuse >= Detail::functionReuseFirst)
			f.bind(function, object, reuse);
		return f;
	}

	template <class C, class B>
	static TFunction0 withKindForTesting(void (B::*function)(), const C* object, unsigned int kind)
	{
		TFunction0 f;
		f.bind(function, object, kind);
		return f;
	}

	TFunction0(const TFunction0&) = default;
	TFunction0& operator=(const TFunction0& other)
	{
		if (this != &other)
			static_cast<Detail::FunctionBase&>(*this) = other;
		return *this;
	}

	void operator()() const
	{
		if (callsMember()) {
			announceReuse();
			Detail::MemberWords words = {m_function, m_adjustment};
			mem_function_void_invoker0<void>::invoke(static_cast<X*>(const_cast<void*>(m_object)),
			                                         Detail::horrible_cast<MemberFunction>(words));
		} else if (m_kind == Detail::functionFree) {
			function_void_invoker0<void>::invoke(reinterpret_cast<FreeFunction>(m_function));
		} else {
			reportInvalidKind();
		}
	}

	bool operator==(const TFunction0& other) const { return equals(other); }
	bool operator!=(const TFunction0& other) const { return !equals(other); }

	bool empty() const { return m_kind == Detail::functionEmpty; }
	unsigned int kind() const { return m_kind; }
	const void* object() const { return m_object; }

private:
	template <class C, class B>
	void bind(void (B::*function)(), const C* object, unsigned int kind)
	{
		static_assert(std::is_base_of<B, C>::value, "the member function must belong to the object's class");
		// As a member of C, so that the stored adjustment is the one for C's `this`.
		bindMember(static_cast<void (C::*)()>(function), object, kind);
	}
};

} // namespace Infra
} // namespace Mirox

#endif
