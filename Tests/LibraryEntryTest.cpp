#include "StreamComponentLibrary.h"

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Component/ClassID.h"
#include "Component/ComPtr.h"
#include "Component/Factory.h"
#include "Component/ObjectTable.h"
#include "Component/ServerInfo.h"
#include "Factories.h"
#include "IFileListStreamHelper.h"
#include "IFileStreamHelper.h"
#include "IRealStreamHelper.h"
#include "Infra/LastError.h"
#include "Infra/Log.h"
#include "RealStreamHelper.h"
#include "Support/FakeStreamSource.h"

namespace Mirox {
namespace Stream {
namespace {

using Component::ClassID;
using Component::ClassIDList;
using Component::ServerInfo;
using Component::TComPtr;
using Testing::CFakeStreamSourceFactory;
using Testing::FakeCall;

const char* const kHelperNames[] = {"FileStreamHelper", "RealStreamHelper", "FileListStreamHelper"};

Json::Value channel(int videoChannel)
{
	Json::Value config;
	config["VideoChannel"] = videoChannel;
	config["VideoStream"] = "Main";
	return config;
}

TComPtr<IRealStreamHelper> realHelper(const Json::Value& config)
{
	return Component::getComponentInstance<IRealStreamHelper, Json::Value>(config, ClassID::local, ServerInfo::none);
}

TComPtr<IFileStreamHelper> fileHelper(const std::string& name)
{
	return Component::createComponentObject<IFileStreamHelper, std::string, Json::Value>(
	        name, Json::Value(), ClassID::local, ServerInfo::none);
}

TComPtr<IFileListStreamHelper> fileListHelper()
{
	const IFileListStreamHelper::MediaFileInfo files[] = {
	        {"a.mkv", Infra::CTime(100), Infra::CTime(110), {0, 0, 0}},
	};
	return Component::createComponentObject<IFileListStreamHelper, const IFileListStreamHelper::MediaFileInfo*, int,
	                                        Json::Value>(files, 1, Json::Value(), ClassID::local, ServerInfo::none);
}

size_t sharedHelpers()
{
	return Component::TSingletonFactory<CRealStreamHelperFactory::CRealStreamHelperTag, CRealStreamHelper,
	                                    Json::Value>::table()
	        .size();
}

// --- Registration -----------------------------------------------------------

bool anyHelperFactoryRegistered()
{
	for (const char* name : kHelperNames) {
		if (Component::getComponentFactory(name, ClassID::local))
			return true;
	}
	return false;
}

void exitTellingWhetherFactoriesAreLeft()
{
	// Runs after the factories' destructors: they were built after this was registered.
	_exit(anyHelperFactoryRegistered() ? 3 : 0);
}

TEST(LibraryEntryDeathTest, FactoriesUnregisterAtExit)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
	        {
		        // The registry first, so that it outlives the check at exit.
		        anyHelperFactoryRegistered();
		        std::atexit(exitTellingWhetherFactoriesAreLeft);
		        initStreamComponentLibrary();
		        if (!anyHelperFactoryRegistered())
			        _exit(4);
		        std::exit(0);
	        },
	        ::testing::ExitedWithCode(0), "");
}

TEST(LibraryEntry, RegistersEachFactoryOnceUnderLocalHoweverOftenItIsCalled)
{
	initStreamComponentLibrary();
	std::vector<Component::IFactoryUnknown*> first;
	for (const char* name : kHelperNames) {
		first.push_back(Component::getComponentFactory(name, ClassID::local));
		ASSERT_NE(nullptr, first.back()) << name;
		EXPECT_STREQ("Local", first.back()->clsid()) << name;
	}
	std::vector<std::thread> callers;
	for (int i = 0; i < 4; ++i)
		callers.emplace_back([] { initStreamComponentLibrary(); });
	for (std::thread& caller : callers)
		caller.join();
	initStreamComponentLibrary();
	for (size_t i = 0; i < first.size(); ++i) {
		ClassIDList ids(kHelperNames[i]);
		ASSERT_EQ(1u, ids.count()) << kHelperNames[i];
		EXPECT_STREQ("Local", ids[0]);
		EXPECT_EQ(first[i], Component::getComponentFactory(kHelperNames[i], ClassID::local));
	}
	EXPECT_NE(nullptr, dynamic_cast<IFileStreamHelper::IFactory*>(first[0]));
	EXPECT_NE(nullptr, dynamic_cast<IRealStreamHelper::IFactory*>(first[1]));
	EXPECT_NE(nullptr, dynamic_cast<IFileListStreamHelper::IFactory*>(first[2]));
}

// --- Helpers through the framework -------------------------------------------

class LibraryEntryTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		initStreamComponentLibrary();
		ASSERT_TRUE(m_live.registered());
		ASSERT_TRUE(m_files.registered());
		ASSERT_EQ(0u, sharedHelpers());
	}

	size_t liveSources() const { return m_live.log().count(FakeCall::instance); }

	CFakeStreamSourceFactory m_live{"Local.MediaRealStream"};
	CFakeStreamSourceFactory m_files{"Local.MediaFileStream"};
};

TEST_F(LibraryEntryTest, EveryHelperComesWithItsVersionRecord)
{
	const std::vector<std::pair<std::string, TComPtr<Component::IUnknown>>> helpers = {
	        {"FileStreamHelper", fileHelper("/rec/1.mkv").client()},
	        {"RealStreamHelper", realHelper(channel(1)).client()},
	        {"FileListStreamHelper", fileListHelper().client()},
	};
	for (const auto& helper : helpers) {
		ASSERT_TRUE(helper.second) << helper.first;
		const Infra::CVersion version = helper.second->getVersion();
		EXPECT_EQ(helper.first, version.name());
		EXPECT_EQ(1, version.major());
		EXPECT_EQ(0, version.minor());
		EXPECT_EQ(0, version.patch());
		EXPECT_EQ("", version.revision());
		EXPECT_EQ("Mar 17 2017", version.date());
	}
}

TEST_F(LibraryEntryTest, FileAndFileListHelpersBelongToTheirClient)
{
	TComPtr<IFileStreamHelper> a = fileHelper("/rec/1.mkv");
	TComPtr<IFileStreamHelper> b = fileHelper("/rec/1.mkv");
	ASSERT_TRUE(a && b);
	EXPECT_NE(a.get(), b.get());
	EXPECT_EQ(1, a->refCount());
	TComPtr<IFileListStreamHelper> c = fileListHelper();
	TComPtr<IFileListStreamHelper> d = fileListHelper();
	ASSERT_TRUE(c && d);
	EXPECT_NE(c.get(), d.get());
	EXPECT_EQ(1, c->refCount());
}

TEST_F(LibraryEntryTest, EqualConfigurationsShareOneRealStreamHelper)
{
	Infra::CLogCaptureForTesting log;
	TComPtr<IRealStreamHelper> first = realHelper(channel(1));
	ASSERT_TRUE(first);
	EXPECT_TRUE(log.contains("tracepoint: Src/RealStreamHelper, ")) << log.all();

	// Equal by JSON value: built apart, members in another order.
	Json::Value same;
	same["VideoStream"] = "Main";
	same["VideoChannel"] = 1;
	TComPtr<IRealStreamHelper> again = realHelper(same);
	EXPECT_EQ(first.get(), again.get());
	EXPECT_EQ(2, first->refCount()) << "two clients; the table takes no reference";

	Json::Value other = channel(1);
	other["VideoStream"] = "Extra1";
	const std::vector<Json::Value> different = {channel(2), other, Json::Value(), Json::Value(1)};
	std::set<IRealStreamHelper*> distinct = {first.get()};
	std::vector<TComPtr<IRealStreamHelper>> kept;
	for (const Json::Value& config : different) {
		kept.push_back(realHelper(config));
		ASSERT_TRUE(kept.back()) << config.toStyledString();
		EXPECT_TRUE(distinct.insert(kept.back().get()).second) << config.toStyledString();
	}
	EXPECT_EQ(1 + different.size(), sharedHelpers());
}

TEST_F(LibraryEntryTest, ConcurrentEqualRequestsYieldOneHelper)
{
	const int kClients = 8;
	std::vector<TComPtr<IRealStreamHelper>> got(kClients);
	std::vector<std::thread> clients;
	for (int i = 0; i < kClients; ++i)
		clients.emplace_back([&got, i] { got[i] = realHelper(channel(5)); });
	for (std::thread& client : clients)
		client.join();
	for (int i = 0; i < kClients; ++i) {
		ASSERT_TRUE(got[i]);
		EXPECT_EQ(got[0].get(), got[i].get()) << i;
	}
	EXPECT_EQ(1u, sharedHelpers());
	EXPECT_EQ(1u, liveSources()) << "one helper, one source";
}

TEST_F(LibraryEntryTest, AReleasedRealStreamHelperLeavesTheTableAndALaterRequestBuildsANewOne)
{
	TComPtr<IRealStreamHelper> helper = realHelper(channel(7));
	TComPtr<IRealStreamHelper> second = realHelper(channel(7));
	EXPECT_EQ(1u, liveSources());
	helper.reset();
	EXPECT_EQ(1u, sharedHelpers()) << "a client still holds it";
	second.reset();
	EXPECT_EQ(0u, sharedHelpers());
	TComPtr<IRealStreamHelper> fresh = realHelper(channel(7));
	ASSERT_TRUE(fresh);
	EXPECT_EQ(2u, liveSources()) << "a new helper with a new source";
	EXPECT_EQ(1, fresh->refCount());
}

// --- The conventions of the helper interfaces ---------------------------------

// The vtable index of a virtual member function: on the Itanium C++ ABI a
// pointer to a virtual member holds the slot's byte offset plus one.
template <class F>
long slotOf(F function)
{
	using Infra::Detail::MemberWords;
	const MemberWords words = Infra::Detail::horrible_cast<MemberWords>(function);
	if ((words.function & 1) == 0)
		return -1; // not virtual
	return static_cast<long>((words.function - 1) / sizeof(void*));
}

// Override nothing but what IUnknown leaves pure.
class BareRealHelper : public IRealStreamHelper
{
public:
	void destroy() override { delete this; }
	Infra::CVersion getVersion() override { return Infra::CVersion(); }
};
class BareFileHelper : public IFileStreamHelper
{
public:
	void destroy() override { delete this; }
	Infra::CVersion getVersion() override { return Infra::CVersion(); }
};

// A class's first new virtual lands right after its base's slots.
class RealSlotProbe : public BareRealHelper
{
public:
	virtual bool probe() { return true; }
};
class FileSlotProbe : public BareFileHelper
{
public:
	virtual bool probe() { return true; }
};

void frameProc(const CMediaFrame&) {}
void realStateProc(IRealStreamHelper::State) {}
void fileStateProc(IFileStreamHelper::State) {}

/// Checks IUnknown's six slots, then `slots` from 6 on, then 38 in all.
void expectSlots(long destroy, long getVersion, long addRef, long release,
                 const std::vector<std::pair<const char*, long>>& slots, long probe)
{
	EXPECT_EQ(2, destroy);
	EXPECT_EQ(3, getVersion);
	EXPECT_EQ(4, addRef);
	EXPECT_EQ(5, release);
	ASSERT_EQ(32u, slots.size()) << "operations and reserved slots after IUnknown's six";
	long expected = 6;
	for (const auto& slot : slots)
		EXPECT_EQ(expected++, slot.second) << slot.first;
	EXPECT_EQ(38, probe) << "slots in all";
}

TEST(HelperInterfaces, RealStreamHelperHasThirtyEightSlotsInTheFixedOrder)
{
	typedef IRealStreamHelper I;
	std::vector<std::pair<const char*, long>> slots = {
	        {"config", slotOf(&I::config)},
	        {"attach", slotOf(&I::attach)},
	        {"detach", slotOf(&I::detach)},
	        {"getFrame", slotOf(&I::getFrame)},
	        {"getPreFrameSn", slotOf(&I::getPreFrameSn)},
	        {"adjustPreCount", slotOf(&I::adjustPreCount)},
	        {"attachState", slotOf(&I::attachState)},
	        {"detachState", slotOf(&I::detachState)},
	        {"getState", slotOf(&I::getState)},
	        {"getError", slotOf(&I::getError)},
	        {"rev_func22", slotOf(&I::rev_func22)},
	        {"rev_func21", slotOf(&I::rev_func21)},
	        {"rev_func20", slotOf(&I::rev_func20)},
	        {"rev_func19", slotOf(&I::rev_func19)},
	        {"rev_func18", slotOf(&I::rev_func18)},
	        {"rev_func17", slotOf(&I::rev_func17)},
	        {"rev_func16", slotOf(&I::rev_func16)},
	        {"rev_func15", slotOf(&I::rev_func15)},
	        {"rev_func14", slotOf(&I::rev_func14)},
	        {"rev_func13", slotOf(&I::rev_func13)},
	        {"rev_func12", slotOf(&I::rev_func12)},
	        {"rev_func11", slotOf(&I::rev_func11)},
	        {"rev_func10", slotOf(&I::rev_func10)},
	        {"rev_func9", slotOf(&I::rev_func9)},
	        {"rev_func8", slotOf(&I::rev_func8)},
	        {"rev_func7", slotOf(&I::rev_func7)},
	        {"rev_func6", slotOf(&I::rev_func6)},
	        {"rev_func5", slotOf(&I::rev_func5)},
	        {"rev_func4", slotOf(&I::rev_func4)},
	        {"rev_func3", slotOf(&I::rev_func3)},
	        {"rev_func2", slotOf(&I::rev_func2)},
	        {"rev_func1", slotOf(&I::rev_func1)},
	};
	expectSlots(slotOf(&I::destroy), slotOf(&I::getVersion), slotOf(&I::addRef), slotOf(&I::release), slots,
	            slotOf(&RealSlotProbe::probe));
	EXPECT_EQ(3, slotOf(&I::IFactory::instance)) << "after two destructors and clsid";
	EXPECT_EQ(2, slotOf(&Component::IFactoryUnknown::clsid));
}

TEST(HelperInterfaces, FileStreamHelperHasThirtyEightSlotsInTheFixedOrder)
{
	typedef IFileStreamHelper I;
	std::vector<std::pair<const char*, long>> slots = {
	        {"config", slotOf(&I::config)},
	        {"attach", slotOf(&I::attach)},
	        {"detach", slotOf(&I::detach)},
	        {"play", slotOf(&I::play)},
	        {"pause", slotOf(&I::pause)},
	        {"setSpeed", slotOf(&I::setSpeed)},
	        {"getSpeed", slotOf(&I::getSpeed)},
	        {"seek", slotOf(&I::seek)},
	        {"seekByTime", slotOf(&I::seekByTime)},
	        {"stepFrame", slotOf(&I::stepFrame)},
	        {"getTime", slotOf(&I::getTime)},
	        {"attachState", slotOf(&I::attachState)},
	        {"detachState", slotOf(&I::detachState)},
	        {"getState", slotOf(&I::getState)},
	        {"getError", slotOf(&I::getError)},
	        {"rev_func17", slotOf(&I::rev_func17)},
	        {"rev_func16", slotOf(&I::rev_func16)},
	        {"rev_func15", slotOf(&I::rev_func15)},
	        {"rev_func14", slotOf(&I::rev_func14)},
	        {"rev_func13", slotOf(&I::rev_func13)},
	        {"rev_func12", slotOf(&I::rev_func12)},
	        {"rev_func11", slotOf(&I::rev_func11)},
	        {"rev_func10", slotOf(&I::rev_func10)},
	        {"rev_func9", slotOf(&I::rev_func9)},
	        {"rev_func8", slotOf(&I::rev_func8)},
	        {"rev_func7", slotOf(&I::rev_func7)},
	        {"rev_func6", slotOf(&I::rev_func6)},
	        {"rev_func5", slotOf(&I::rev_func5)},
	        {"rev_func4", slotOf(&I::rev_func4)},
	        {"rev_func3", slotOf(&I::rev_func3)},
	        {"rev_func2", slotOf(&I::rev_func2)},
	        {"rev_func1", slotOf(&I::rev_func1)},
	};
	expectSlots(slotOf(&I::destroy), slotOf(&I::getVersion), slotOf(&I::addRef), slotOf(&I::release), slots,
	            slotOf(&FileSlotProbe::probe));
	EXPECT_EQ(3, slotOf(&I::IFactory::create)) << "after two destructors and clsid";
}

template <class I>
void expectNotImplemented(I& helper, const std::vector<std::pair<const char*, std::function<bool(I&)>>>& calls)
{
	ASSERT_EQ(32u, calls.size());
	for (const auto& call : calls) {
		Infra::setLastError(0);
		EXPECT_FALSE(call.second(helper)) << call.first;
		EXPECT_EQ(0x10030010u, Infra::getLastError()) << call.first;
	}
}

TEST(HelperInterfaces, EveryRealStreamHelperDefaultAndReservedSlotIsNotImplemented)
{
	typedef IRealStreamHelper I;
	long long seq = 0, lost = 0;
	int number = 0;
	CMediaFrame frame;
	I::State state = I::stateIdle;
	const I::FrameProc frames(&frameProc);
	const I::StateProc states(&realStateProc);
	const std::vector<std::pair<const char*, std::function<bool(I&)>>> calls = {
	        {"config", [](I& h) { return h.config(Json::Value()); }},
	        {"attach", [&](I& h) { return h.attach(frames); }},
	        {"detach", [&](I& h) { return h.detach(frames, true); }},
	        {"getFrame", [&](I& h) { return h.getFrame(seq, lost, frame); }},
	        {"getPreFrameSn", [&](I& h) { return h.getPreFrameSn(5, seq); }},
	        {"adjustPreCount", [](I& h) { return h.adjustPreCount(10); }},
	        {"attachState", [&](I& h) { return h.attachState(states); }},
	        {"detachState", [&](I& h) { return h.detachState(states, false); }},
	        {"getState", [&](I& h) { return h.getState(state); }},
	        {"getError", [&](I& h) { return h.getError(number); }},
	        {"rev_func22", [](I& h) { return h.rev_func22(); }},
	        {"rev_func21", [](I& h) { return h.rev_func21(); }},
	        {"rev_func20", [](I& h) { return h.rev_func20(); }},
	        {"rev_func19", [](I& h) { return h.rev_func19(); }},
	        {"rev_func18", [](I& h) { return h.rev_func18(); }},
	        {"rev_func17", [](I& h) { return h.rev_func17(); }},
	        {"rev_func16", [](I& h) { return h.rev_func16(); }},
	        {"rev_func15", [](I& h) { return h.rev_func15(); }},
	        {"rev_func14", [](I& h) { return h.rev_func14(); }},
	        {"rev_func13", [](I& h) { return h.rev_func13(); }},
	        {"rev_func12", [](I& h) { return h.rev_func12(); }},
	        {"rev_func11", [](I& h) { return h.rev_func11(); }},
	        {"rev_func10", [](I& h) { return h.rev_func10(); }},
	        {"rev_func9", [](I& h) { return h.rev_func9(); }},
	        {"rev_func8", [](I& h) { return h.rev_func8(); }},
	        {"rev_func7", [](I& h) { return h.rev_func7(); }},
	        {"rev_func6", [](I& h) { return h.rev_func6(); }},
	        {"rev_func5", [](I& h) { return h.rev_func5(); }},
	        {"rev_func4", [](I& h) { return h.rev_func4(); }},
	        {"rev_func3", [](I& h) { return h.rev_func3(); }},
	        {"rev_func2", [](I& h) { return h.rev_func2(); }},
	        {"rev_func1", [](I& h) { return h.rev_func1(); }},
	};
	TComPtr<BareRealHelper> helper = TComPtr<BareRealHelper>::adopt(new BareRealHelper);
	expectNotImplemented<I>(*helper, calls);
	EXPECT_EQ(0, seq);
	EXPECT_EQ(0, number);
}

TEST(HelperInterfaces, EveryFileStreamHelperDefaultAndReservedSlotIsNotImplemented)
{
	typedef IFileStreamHelper I;
	float speed = 0;
	int number = 0;
	Infra::CTime time;
	I::State state = I::stateIdle;
	const I::FrameProc frames(&frameProc);
	const I::StateProc states(&fileStateProc);
	const std::vector<std::pair<const char*, std::function<bool(I&)>>> calls = {
	        {"config", [](I& h) { return h.config(Json::Value()); }},
	        {"attach", [&](I& h) { return h.attach(frames); }},
	        {"detach", [&](I& h) { return h.detach(frames, true); }},
	        {"play", [](I& h) { return h.play(); }},
	        {"pause", [](I& h) { return h.pause(); }},
	        {"setSpeed", [](I& h) { return h.setSpeed(2.0f); }},
	        {"getSpeed", [&](I& h) { return h.getSpeed(speed); }},
	        {"seek", [](I& h) { return h.seek(5, Infra::CFile::begin); }},
	        {"seekByTime", [](I& h) { return h.seekByTime(Infra::CTime(5)); }},
	        {"stepFrame", [](I& h) { return h.stepFrame(1, false); }},
	        {"getTime", [&](I& h) { return h.getTime(time); }},
	        {"attachState", [&](I& h) { return h.attachState(states); }},
	        {"detachState", [&](I& h) { return h.detachState(states, false); }},
	        {"getState", [&](I& h) { return h.getState(state); }},
	        {"getError", [&](I& h) { return h.getError(number); }},
	        {"rev_func17", [](I& h) { return h.rev_func17(); }},
	        {"rev_func16", [](I& h) { return h.rev_func16(); }},
	        {"rev_func15", [](I& h) { return h.rev_func15(); }},
	        {"rev_func14", [](I& h) { return h.rev_func14(); }},
	        {"rev_func13", [](I& h) { return h.rev_func13(); }},
	        {"rev_func12", [](I& h) { return h.rev_func12(); }},
	        {"rev_func11", [](I& h) { return h.rev_func11(); }},
	        {"rev_func10", [](I& h) { return h.rev_func10(); }},
	        {"rev_func9", [](I& h) { return h.rev_func9(); }},
	        {"rev_func8", [](I& h) { return h.rev_func8(); }},
	        {"rev_func7", [](I& h) { return h.rev_func7(); }},
	        {"rev_func6", [](I& h) { return h.rev_func6(); }},
	        {"rev_func5", [](I& h) { return h.rev_func5(); }},
	        {"rev_func4", [](I& h) { return h.rev_func4(); }},
	        {"rev_func3", [](I& h) { return h.rev_func3(); }},
	        {"rev_func2", [](I& h) { return h.rev_func2(); }},
	        {"rev_func1", [](I& h) { return h.rev_func1(); }},
	};
	TComPtr<BareFileHelper> helper = TComPtr<BareFileHelper>::adopt(new BareFileHelper);
	expectNotImplemented<I>(*helper, calls);
	EXPECT_EQ(0.0f, speed);
	EXPECT_EQ(0, number);
}

TEST_F(LibraryEntryTest, TheReservedSlotsOfRealHelpersStayNotImplemented)
{
	// rev_func1 is never overridden: real helpers answer with the interface's default.
	TComPtr<IRealStreamHelper> real = realHelper(channel(1));
	TComPtr<IFileStreamHelper> file = fileHelper("/rec/1.mkv");
	TComPtr<IFileListStreamHelper> list = fileListHelper();
	ASSERT_TRUE(real && file && list);
	const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
	        {"RealStreamHelper", [&] { return real->rev_func1(); }},
	        {"FileStreamHelper", [&] { return file->rev_func1(); }},
	        {"FileListStreamHelper", [&] { return list->rev_func1(); }},
	        {"FileListStreamHelper rev_func11", [&] { return list->rev_func11(); }},
	};
	for (const auto& call : calls) {
		Infra::setLastError(0);
		EXPECT_FALSE(call.second()) << call.first;
		EXPECT_EQ(0x10030010u, Infra::getLastError()) << call.first;
	}
}

} // namespace
} // namespace Stream
} // namespace Mirox
