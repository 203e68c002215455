#include "Infra/Function.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

namespace {

using Mirox::Infra::TFunction0;
using Mirox::Infra::TFunction1;
namespace Detail = Mirox::Infra::Detail;

constexpr unsigned int kWildcard = 0xFFFFFFFFu;

// Records which function ran, on which `this`, with which argument.
struct Trace
{
	std::string function;
	const void* self = nullptr;
	int argument = 0;
};
Trace g_trace;

void record(const char* function, const void* self, int argument)
{
	g_trace.function = function;
	g_trace.self = self;
	g_trace.argument = argument;
}

struct Receiver
{
	void onValue(int v) { record("Receiver::onValue", this, v); }
	void onOther(int v) { record("Receiver::onOther", this, v); }
	void onTick() { record("Receiver::onTick", this, 0); }
	int padding = 0;
};

// Two bases whose only virtual function sits in the first vtable entry: the
// two member pointers have the same first word, and only the adjustment
// tells which subobject (and so which function) a delegate calls.
struct FirstBase
{
	virtual void onFirst(int v) { record("FirstBase::onFirst", this, v); }
	virtual ~FirstBase() = default;
	int first = 1;
};

struct SecondBase
{
	virtual void onSecond(int v) { record("SecondBase::onSecond", this, v); }
	void plainSecond(int v) { record("SecondBase::plainSecond", this, v); }
	virtual ~SecondBase() = default;
	int second = 2;
};

struct Derived : FirstBase, SecondBase
{
	void onFirst(int v) override { record("Derived::onFirst", static_cast<FirstBase*>(this), v); }
	void onSecond(int v) override { record("Derived::onSecond", static_cast<SecondBase*>(this), v); }
};

void freeValue(int v) { record("freeValue", nullptr, v); }
void freeOther(int v) { record("freeOther", nullptr, v); }
void freeTick() { record("freeTick", nullptr, 0); }

using Proc = TFunction1<void, int>;

TEST(FunctionTest, CallsTheBoundFunctionOnTheRightObject)
{
	Receiver receiver;
	Derived derived;
	FirstBase* asFirst = &derived;
	SecondBase* asSecond = &derived;

	struct Row
	{
		const char* what;
		Proc function;
		const char* expectFunction;
		const void* expectSelf;
	};
	const std::vector<Row> rows = {
	    {"plain member", Proc(&Receiver::onValue, &receiver), "Receiver::onValue", &receiver},
	    {"virtual member through the base's pointer", Proc(&FirstBase::onFirst, &derived), "Derived::onFirst", asFirst},
	    {"virtual member of the second base", Proc(&SecondBase::onSecond, &derived), "Derived::onSecond", asSecond},
	    {"plain member of the second base", Proc(&SecondBase::plainSecond, &derived), "SecondBase::plainSecond",
	     asSecond},
	    {"virtual member bound to a base pointer", Proc(&SecondBase::onSecond, asSecond), "Derived::onSecond",
	     asSecond},
	    {"free function", Proc(&freeValue), "freeValue", nullptr},
	    {"reuse-tagged member", Proc::withReuse(&Receiver::onOther, &receiver, 16), "Receiver::onOther", &receiver},
	};
	int argument = 100;
	for (const Row& row : rows) {
		SCOPED_TRACE(row.what);
		g_trace = Trace();
		// Calls go through copies, as signals make them.
		Proc copy;
		copy = row.function;
		copy(++argument);
		EXPECT_EQ(g_trace.function, row.expectFunction);
		EXPECT_EQ(g_trace.self, row.expectSelf);
		EXPECT_EQ(g_trace.argument, argument);
	}

	g_trace = Trace();
	const TFunction0<void> tick(&Receiver::onTick, &receiver);
	tick();
	EXPECT_EQ(g_trace.function, "Receiver::onTick");
	EXPECT_EQ(g_trace.self, &receiver);
	const TFunction0<void> freeTickProc(&freeTick);
	freeTickProc();
	EXPECT_EQ(g_trace.function, "freeTick");
}

TEST(FunctionTest, TaggedCallTellsTheInfrastructureItsTag)
{
	Receiver receiver;
	Proc::withReuse(&Receiver::onValue, &receiver, 21)(1);
	EXPECT_EQ(Detail::getCurrentFunctionReuse(), 21u);
	TFunction0<void>::withReuse(&Receiver::onTick, &receiver, 0x12345)();
	EXPECT_EQ(Detail::getCurrentFunctionReuse(), 0x12345u);
	// A plain member delegate carries no tag and leaves the last one alone.
	Proc(&Receiver::onValue, &receiver)(2);
	EXPECT_EQ(Detail::getCurrentFunctionReuse(), 0x12345u);
}

TEST(FunctionTest, Equality)
{
	Receiver a;
	Receiver b;
	Derived derived;

	struct Row
	{
		const char* what;
		Proc left;
		Proc right;
		bool equal;
	};
	const std::vector<Row> rows = {
	    {"member built afresh", Proc(&Receiver::onValue, &a), Proc(&Receiver::onValue, &a), true},
	    {"other object", Proc(&Receiver::onValue, &a), Proc(&Receiver::onValue, &b), false},
	    {"other member", Proc(&Receiver::onValue, &a), Proc(&Receiver::onOther, &a), false},
	    {"same first word, other adjustment", Proc(&FirstBase::onFirst, &derived),
	     Proc(&SecondBase::onSecond, &derived), false},
	    {"virtual member built afresh", Proc(&SecondBase::onSecond, &derived), Proc(&SecondBase::onSecond, &derived),
	     true},
	    {"member and free function", Proc(&Receiver::onValue, &a), Proc(&freeValue), false},
	    {"free function built afresh", Proc(&freeValue), Proc(&freeValue), true},
	    {"other free function", Proc(&freeValue), Proc(&freeOther), false},
	    {"empty and empty", Proc(), Proc(), true},
	    {"empty and member", Proc(), Proc(&Receiver::onValue, &a), false},
	    {"plain and tagged", Proc(&Receiver::onValue, &a), Proc::withReuse(&Receiver::onValue, &a, 16), false},
	    {"same tag", Proc::withReuse(&Receiver::onValue, &a, 16), Proc::withReuse(&Receiver::onValue, &a, 16), true},
	    {"other tag", Proc::withReuse(&Receiver::onValue, &a, 16), Proc::withReuse(&Receiver::onValue, &a, 17), false},
	    {"wildcard and tag", Proc::withReuse(&Receiver::onValue, &a, kWildcard),
	     Proc::withReuse(&Receiver::onValue, &a, 17), true},
	    {"tag and wildcard", Proc::withReuse(&Receiver::onValue, &a, 99),
	     Proc::withReuse(&Receiver::onValue, &a, kWildcard), true},
	    {"wildcard, other object", Proc::withReuse(&Receiver::onValue, &a, kWildcard),
	     Proc::withReuse(&Receiver::onValue, &b, 17), false},
	    {"wildcard, other member", Proc::withReuse(&Receiver::onValue, &a, kWildcard),
	     Proc::withReuse(&Receiver::onOther, &a, 17), false},
	    {"wildcard and plain member", Proc::withReuse(&Receiver::onValue, &a, kWildcard),
	     Proc(&Receiver::onValue, &a), false},
	    {"equal invalid kinds", Proc::withKindForTesting(&Receiver::onValue, &a, 5),
	     Proc::withKindForTesting(&Receiver::onOther, &b, 5), true},
	    {"other invalid kinds", Proc::withKindForTesting(&Receiver::onValue, &a, 5),
	     Proc::withKindForTesting(&Receiver::onValue, &a, 6), false},
	};
	// The premise of "same first word, other adjustment".
	void (Derived::*firstMember)(int) = &FirstBase::onFirst;
	void (Derived::*secondMember)(int) = &SecondBase::onSecond;
	const auto firstWords = Detail::horrible_cast<Detail::MemberWords>(firstMember);
	const auto secondWords = Detail::horrible_cast<Detail::MemberWords>(secondMember);
	ASSERT_EQ(firstWords.function, secondWords.function);
	ASSERT_NE(firstWords.adjustment, secondWords.adjustment);

	for (const Row& row : rows) {
		SCOPED_TRACE(row.what);
		EXPECT_EQ(row.left == row.right, row.equal);
		EXPECT_EQ(row.right == row.left, row.equal);
		EXPECT_EQ(row.left != row.right, !row.equal);
		Proc copy(row.left);
		EXPECT_EQ(copy == row.right, row.equal);
	}

	TFunction0<void> tick(&Receiver::onTick, &a);
	EXPECT_TRUE(tick == TFunction0<void>(&Receiver::onTick, &a));
	EXPECT_FALSE(tick == TFunction0<void>(&Receiver::onTick, &b));
	EXPECT_FALSE(tick == TFunction0<void>(&freeTick));
	EXPECT_TRUE(TFunction0<void>(&freeTick) == TFunction0<void>(&freeTick));
}

TEST(FunctionTest, NullPartsAndTagsBelowSixteenGiveEmptyDelegates)
{
	Receiver receiver;
	void (Receiver::*noMember)(int) = nullptr;
	const Receiver* noObject = nullptr;
	void (*noFree)(int) = nullptr;

	EXPECT_TRUE(Proc().empty());
	EXPECT_TRUE(Proc(noMember, &receiver).empty());
	EXPECT_TRUE(Proc(&Receiver::onValue, noObject).empty());
	EXPECT_TRUE(Proc(noFree).empty());
	for (unsigned int tag : {0u, 1u, 2u, 15u}) {
		SCOPED_TRACE(tag);
		EXPECT_TRUE(Proc::withReuse(&Receiver::onValue, &receiver, tag).empty());
	}
	EXPECT_EQ(Proc::withReuse(&Receiver::onValue, &receiver, 16).kind(), 16u);
	EXPECT_FALSE(Proc(&Receiver::onValue, &receiver).empty());
	EXPECT_TRUE(TFunction0<void>().empty());
}

TEST(FunctionTest, InvalidKindPrintsItsMessageAndCallsNothing)
{
	Receiver receiver;
	const std::string receiverType = typeid(const Receiver*).name();
	struct Row
	{
		Proc function;
		std::string message;
	};
	const std::vector<Row> rows = {
	    {Proc(), "FUNCTION_FUNCTION::operator() invalid function type : 0, typeid : (null)\n"},
	    {Proc::withKindForTesting(&Receiver::onValue, &receiver, 3),
	     "FUNCTION_FUNCTION::operator() invalid function type : 3, typeid : " + receiverType + "\n"},
	    {Proc::withKindForTesting(&Receiver::onValue, &receiver, 15),
	     "FUNCTION_FUNCTION::operator() invalid function type : 15, typeid : " + receiverType + "\n"},
	    {Proc::withReuse(&Receiver::onValue, &receiver, kWildcard),
	     "FUNCTION_FUNCTION::operator() invalid function type : 4294967295, typeid : " + receiverType + "\n"},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.message);
		g_trace = Trace();
		testing::internal::CaptureStdout();
		row.function(7);
		EXPECT_EQ(testing::internal::GetCapturedStdout(), row.message);
		EXPECT_EQ(g_trace.function, "");
	}

	testing::internal::CaptureStdout();
	TFunction0<void>::withKindForTesting(&Receiver::onTick, &receiver, 9)();
	EXPECT_EQ(testing::internal::GetCapturedStdout(),
	          "FUNCTION_FUNCTION::operator() invalid function type : 9, typeid : " + receiverType + "\n");
	EXPECT_EQ(g_trace.function, "");
}

TEST(FunctionTest, CopiesAreIndependentValues)
{
	Receiver a;
	Receiver b;
	Proc first(&Receiver::onValue, &a);
	Proc second(&Receiver::onOther, &b);
	Proc copy(first);
	Proc& same = copy;
	copy = same; // self-assignment keeps the value
	EXPECT_TRUE(copy == first);
	copy = second;
	EXPECT_TRUE(copy == second);
	EXPECT_FALSE(copy == first);
	EXPECT_TRUE(first == Proc(&Receiver::onValue, &a));
	g_trace = Trace();
	copy(5);
	EXPECT_EQ(g_trace.function, "Receiver::onOther");
	EXPECT_EQ(g_trace.self, &b);
}

} // namespace
