// The component framework stand-in: factory registry, reference counting,
// TComPtr, the creation templates and the object table.

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Component/ClassID.h"
#include "Component/ComPtr.h"
#include "Component/Factory.h"
#include "Component/ObjectTable.h"
#include "Component/ServerInfo.h"
#include "Component/Unknown.h"
#include "IStreamSource.h"
#include "Infra/Assert.h"

namespace {

using namespace Mirox;
using Component::ClassID;
using Component::ClassIDList;
using Component::IFactoryUnknown;
using Component::IUnknown;
using Component::ServerInfo;
using Component::TComPtr;
using Stream::IStreamSource;
using Stream::StreamType;

// ---------------------------------------------------------------------------
// Test components

// Counts constructions and destructions of test objects.
struct LifeCounter
{
	std::atomic<int> created{0};
	std::atomic<int> destroyed{0};
	int alive() const { return created.load() - destroyed.load(); }
};

class CCounted : public IUnknown
{
public:
	explicit CCounted(LifeCounter& counter) : m_counter(counter) { ++m_counter.created; }
	~CCounted() override { ++m_counter.destroyed; }
	void destroy() override { delete this; }
	Infra::CVersion getVersion() override { return Infra::CVersion("Counted", 1, 0, 0, "", "today"); }

private:
	LifeCounter& m_counter;
};

// A second interface, for dynamic_pointer_cast.
class IExtra : public IUnknown
{
public:
	virtual int extra() = 0;
};

class CWithExtra : public IExtra
{
public:
	explicit CWithExtra(LifeCounter& counter) : m_counter(counter) { ++m_counter.created; }
	~CWithExtra() override { ++m_counter.destroyed; }
	void destroy() override { delete this; }
	Infra::CVersion getVersion() override { return Infra::CVersion(); }
	int extra() override { return 42; }

private:
	LifeCounter& m_counter;
};

// A stream source that records how it was made.
class CRecordingSource : public IStreamSource
{
public:
	std::string how;
	std::string serverAddress; ///< getCurrentServerInfo().address during creation

	void destroy() override { delete this; }
	Infra::CVersion getVersion() override { return Infra::CVersion(); }
	bool start(Infra::TFunction1<void, const Stream::CMediaFrame&>) override { return false; }
	bool stop(Infra::TFunction1<void, const Stream::CMediaFrame&>) override { return false; }
	bool pause() override { return false; }
	bool resume() override { return false; }
	bool setSpeed(float) override { return false; }
	bool seek(int, Infra::CFile::SeekPosition) override { return false; }
	bool seekByTime(const Infra::CTime&) override { return false; }
	bool stepFrame(int, bool) override { return false; }
	bool getTime(Infra::CTime&) override { return false; }
	bool getSpeed(float&) override { return false; }
	bool getError(int&) override { return false; }
	bool config(const Json::Value&) override { return false; }
};

std::string addressOf(const ServerInfo& server)
{
	return server.address ? server.address : "<none>";
}

// A source factory under a class id of the test's choice; registers for its lifetime.
class CRecordingSourceFactory : public IStreamSource::IFactory
{
public:
	explicit CRecordingSourceFactory(const char* clsid, bool refuse = false) : m_clsid(clsid), m_refuse(refuse)
	{
		m_registered = registerFactory(IStreamSource::interfaceName());
	}
	~CRecordingSourceFactory() override
	{
		if (m_registered)
			unregisterFactory(IStreamSource::interfaceName());
	}
	const char* clsid() const override { return m_clsid.c_str(); }
	bool registered() const { return m_registered; }

	IStreamSource* create(const std::string& name, const std::string& family) override
	{
		return make("create(" + name + "," + family + ")");
	}
	IStreamSource* instance(int channel, StreamType type, const std::string& family) override
	{
		return make("instance(" + std::to_string(channel) + "," + std::to_string(type) + "," + family + ")");
	}
	IStreamSource* instance(const char* url, int mode) override
	{
		return make(std::string("instance(") + (url ? url : "null") + "," + std::to_string(mode) + ")");
	}

private:
	IStreamSource* make(const std::string& how)
	{
		if (m_refuse)
			return nullptr;
		auto* source = new CRecordingSource;
		source->how = how;
		source->serverAddress = addressOf(Component::getCurrentServerInfo());
		return source;
	}

	std::string m_clsid;
	bool m_refuse;
	bool m_registered = false;
};

// A factory of some other interface, registered under a name the test picks.
class CPlainFactory : public IFactoryUnknown
{
public:
	explicit CPlainFactory(const char* clsid) : m_clsid(clsid) {}
	const char* clsid() const override { return m_clsid; }

private:
	const char* m_clsid;
};

std::vector<std::string> idsOf(const char* interfaceName)
{
	ClassIDList list(interfaceName);
	std::vector<std::string> ids;
	for (size_t i = 0; i < list.count(); ++i)
		ids.push_back(list[i]);
	return ids;
}

// ---------------------------------------------------------------------------
// Registry

TEST(ComponentRegistryTest, ConstantsAreAsDeclared)
{
	EXPECT_STREQ(ClassID::local.c_str(), "Local");
	const ServerInfo& none = ServerInfo::none;
	EXPECT_EQ(none.address, nullptr);
	EXPECT_EQ(none.port, 0u);
	EXPECT_EQ(none.userName, nullptr);
	EXPECT_EQ(none.password, nullptr);
	EXPECT_EQ(none.reserved, 0u);
	EXPECT_EQ(none.flag1, 0u);
	EXPECT_EQ(none.flag2, 0u);
	EXPECT_EQ(none.protocol, nullptr);
	EXPECT_EQ(none.url, nullptr);
	EXPECT_STREQ(Component::getCurrentServerInfo().address, nullptr) << "no creation call is running";
}

TEST(ComponentRegistryTest, RegistersUnderInterfaceAndClassId)
{
	CPlainFactory local("Local");
	CPlainFactory other("Other");
	ASSERT_TRUE(local.registerFactory("Test.Registry"));
	ASSERT_TRUE(other.registerFactory("Test.Registry"));
	// The same class id under another interface name is another key.
	ASSERT_TRUE(local.registerFactory("Test.Registry2"));

	EXPECT_EQ(Component::getComponentFactory("Test.Registry", ClassID::local), &local);
	EXPECT_EQ(Component::getComponentFactory("Test.Registry", "Other"), &other);
	EXPECT_EQ(Component::getComponentFactory("Test.Registry2", ClassID::local), &local);
	EXPECT_EQ(Component::getComponentFactory("Test.Registry", "Missing"), nullptr);
	EXPECT_EQ(Component::getComponentFactory("Test.Unknown", ClassID::local), nullptr);
	EXPECT_EQ(Component::getComponentFactory(nullptr, ClassID::local), nullptr);

	// A taken key is refused and the first factory stays.
	CPlainFactory duplicate("Local");
	EXPECT_FALSE(duplicate.registerFactory("Test.Registry"));
	EXPECT_EQ(Component::getComponentFactory("Test.Registry", ClassID::local), &local);
	EXPECT_FALSE(duplicate.unregisterFactory("Test.Registry")) << "only the registered factory may unregister";
	EXPECT_FALSE(local.registerFactory(nullptr));

	EXPECT_TRUE(local.unregisterFactory("Test.Registry"));
	EXPECT_FALSE(local.unregisterFactory("Test.Registry"));
	EXPECT_EQ(Component::getComponentFactory("Test.Registry", ClassID::local), nullptr);
	EXPECT_EQ(Component::getComponentFactory("Test.Registry2", ClassID::local), &local);
	EXPECT_TRUE(other.unregisterFactory("Test.Registry"));
	EXPECT_TRUE(local.unregisterFactory("Test.Registry2"));
}

TEST(ComponentRegistryTest, ClassIdListIsASnapshotInRegistrationOrder)
{
	CPlainFactory b("B"), a("A"), c("C");
	ASSERT_TRUE(b.registerFactory("Test.List"));
	ASSERT_TRUE(a.registerFactory("Test.List"));
	ASSERT_TRUE(c.registerFactory("Test.ListOther"));

	ClassIDList before("Test.List");
	ASSERT_TRUE(c.registerFactory("Test.List"));
	EXPECT_EQ(before.count(), 2u);
	EXPECT_EQ(idsOf("Test.List"), (std::vector<std::string>{"B", "A", "C"}));

	ASSERT_TRUE(a.unregisterFactory("Test.List"));
	EXPECT_EQ(idsOf("Test.List"), (std::vector<std::string>{"B", "C"}));
	EXPECT_STREQ(before[1], "A") << "a snapshot keeps what it saw";
	EXPECT_TRUE(idsOf("Test.Nothing").empty());
	EXPECT_TRUE(idsOf(nullptr).empty());

	b.unregisterFactory("Test.List");
	c.unregisterFactory("Test.List");
	c.unregisterFactory("Test.ListOther");
}

TEST(ComponentRegistryTest, FactoryDestroyedWhileRegisteredIsNoLongerReachable)
{
	{
		CPlainFactory forgetful("Forgetful");
		ASSERT_TRUE(forgetful.registerFactory("Test.Forgetful"));
	}
	EXPECT_EQ(Component::getComponentFactory("Test.Forgetful", "Forgetful"), nullptr);
	EXPECT_TRUE(idsOf("Test.Forgetful").empty());
}

TEST(ComponentRegistryTest, ConcurrentRegistrationKeepsEveryKeyOnce)
{
	constexpr int kThreads = 8;
	constexpr int kFactoriesPerThread = 50;
	std::vector<std::string> names;
	for (int i = 0; i < kThreads * kFactoriesPerThread; ++i)
		names.push_back("F" + std::to_string(i));
	std::vector<std::unique_ptr<CPlainFactory>> factories;
	for (const std::string& name : names)
		factories.emplace_back(new CPlainFactory(name.c_str()));

	std::atomic<int> refused{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; ++t) {
		threads.emplace_back([&, t] {
			for (int i = 0; i < kFactoriesPerThread; ++i) {
				// Every thread also tries a key another thread owns.
				CPlainFactory& mine = *factories[t * kFactoriesPerThread + i];
				CPlainFactory rival(mine.clsid());
				bool first = mine.registerFactory("Test.Concurrent");
				bool second = rival.registerFactory("Test.Concurrent");
				EXPECT_TRUE(first);
				if (!second)
					++refused;
				ClassIDList snapshot("Test.Concurrent");
				EXPECT_GE(snapshot.count(), 1u);
			}
		});
	}
	for (std::thread& thread : threads)
		thread.join();
	EXPECT_EQ(refused.load(), kThreads * kFactoriesPerThread);
	std::vector<std::string> ids = idsOf("Test.Concurrent");
	EXPECT_EQ(ids.size(), names.size());
	EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), names.size());
	for (auto& factory : factories)
		EXPECT_TRUE(factory->unregisterFactory("Test.Concurrent"));
}

// ---------------------------------------------------------------------------
// Creation templates, called exactly as the stream source creation calls them

class ComponentCreationTest : public ::testing::Test
{
protected:
	ComponentCreationTest()
	{
		m_server.address = "10.0.0.7";
		m_server.port = 554;
	}

	static std::string howOf(const TComPtr<IStreamSource>& source)
	{
		auto* recording = dynamic_cast<CRecordingSource*>(source.get());
		return recording ? recording->how : "<null>";
	}
	static std::string serverOf(const TComPtr<IStreamSource>& source)
	{
		auto* recording = dynamic_cast<CRecordingSource*>(source.get());
		return recording ? recording->serverAddress : "<null>";
	}

	ServerInfo m_server = ServerInfo::none;
};

TEST_F(ComponentCreationTest, EachCallShapeReachesItsFactoryOperation)
{
	CRecordingSourceFactory local("Local.MediaRealStream");
	CRecordingSourceFactory rtsp("Rtsp.MediaRealStream");
	CRecordingSourceFactory general("General.MediaRealStream");
	CRecordingSourceFactory file("Test.MediaFileStream");
	CRecordingSourceFactory rtspFile("Rtsp.MediaFileStream");
	ASSERT_TRUE(local.registered() && rtsp.registered() && general.registered() && file.registered() &&
	            rtspFile.registered());

	const int channel = 3;
	const StreamType type = Stream::streamTypeExtra1;
	const std::string family = "Mirox";
	const std::string fileName = "/rec/a.dav";
	const char* url = "rtsp://cam/main";
	const int mode = 1;

	TComPtr<IStreamSource> a = Component::getComponentInstance<IStreamSource, int, StreamType>(
		channel, type, ClassID("Local.MediaRealStream"), ServerInfo::none);
	TComPtr<IStreamSource> b = Component::getComponentInstance<IStreamSource, int, StreamType, std::string>(
		channel, type, family, ClassID("Rtsp.MediaRealStream"), m_server);
	TComPtr<IStreamSource> c = Component::getComponentInstance<IStreamSource, char const*, int>(
		url, mode, ClassID("General.MediaRealStream"), m_server);
	TComPtr<IStreamSource> d = Component::createComponentObject<IStreamSource, std::string, char[1]>(
		fileName, "", ClassID("Test.MediaFileStream"), m_server);
	TComPtr<IStreamSource> e = Component::createComponentObject<IStreamSource, std::string, std::string>(
		fileName, family, ClassID("Rtsp.MediaFileStream"), m_server);

	EXPECT_EQ(howOf(a), "instance(3,1,Mirox3)");
	EXPECT_EQ(howOf(b), "instance(3,1,Mirox)");
	EXPECT_EQ(howOf(c), "instance(rtsp://cam/main,1)");
	EXPECT_EQ(howOf(d), "create(/rec/a.dav,)");
	EXPECT_EQ(howOf(e), "create(/rec/a.dav,Mirox)");

	// The factory sees the caller's server record during the call, and only then.
	EXPECT_EQ(serverOf(a), "<none>");
	EXPECT_EQ(serverOf(b), "10.0.0.7");
	EXPECT_EQ(serverOf(e), "10.0.0.7");
	EXPECT_EQ(Component::getCurrentServerInfo().address, nullptr);

	// The factory's reference is adopted, not doubled.
	EXPECT_EQ(a->refCount(), 1);
}

TEST_F(ComponentCreationTest, MissingRefusingOrForeignFactoryYieldsNull)
{
	CRecordingSourceFactory refusing("Test.Refusing", true);
	CPlainFactory foreign("Test.Foreign");
	ASSERT_TRUE(foreign.registerFactory(IStreamSource::interfaceName()));

	for (const char* clsid : {"Test.Missing", "Test.Refusing", "Test.Foreign"}) {
		SCOPED_TRACE(clsid);
		EXPECT_FALSE((Component::getComponentInstance<IStreamSource, int, StreamType>(
			0, Stream::streamTypeMain, ClassID(clsid), ServerInfo::none)));
		EXPECT_FALSE((Component::createComponentObject<IStreamSource, std::string, char[1]>(
			std::string("x"), "", ClassID(clsid), m_server)));
	}
	EXPECT_EQ(Component::getCurrentServerInfo().address, nullptr);
	foreign.unregisterFactory(IStreamSource::interfaceName());
}

// ---------------------------------------------------------------------------
// Reference counting and TComPtr

TEST(ComponentRefCountTest, LastReleaseDestroys)
{
	LifeCounter counter;
	auto* object = new CCounted(counter);
	EXPECT_EQ(object->refCount(), 1);
	EXPECT_EQ(object->addRef(), 2);
	EXPECT_EQ(object->release(), 1);
	EXPECT_EQ(counter.destroyed.load(), 0);
	EXPECT_EQ(object->release(), 0);
	EXPECT_EQ(counter.destroyed.load(), 1);
}

TEST(ComponentRefCountTest, ComPtrCopiesAddAndResetsRelease)
{
	LifeCounter counter;
	{
		TComPtr<IUnknown> first = TComPtr<IUnknown>::adopt(new CCounted(counter));
		ASSERT_TRUE(first);
		EXPECT_EQ(first->refCount(), 1);

		TComPtr<IUnknown> copy(first);
		EXPECT_EQ(first->refCount(), 2);
		EXPECT_TRUE(copy == first);

		TComPtr<IUnknown> assigned;
		assigned = copy;
		EXPECT_EQ(first->refCount(), 3);
		TComPtr<IUnknown>& same = assigned;
		assigned = same; // self-assignment keeps the count
		EXPECT_EQ(first->refCount(), 3);

		TComPtr<IUnknown> moved(std::move(assigned));
		EXPECT_FALSE(assigned);
		EXPECT_EQ(first->refCount(), 3);

		TComPtr<IUnknown> client = first.client();
		EXPECT_EQ(client.get(), first.get());
		EXPECT_EQ(first->refCount(), 4);

		client.reset();
		moved.reset();
		copy.reset();
		EXPECT_FALSE(copy);
		EXPECT_TRUE(copy == nullptr);
		EXPECT_EQ(first->refCount(), 1);
		EXPECT_EQ(counter.destroyed.load(), 0);

		// A borrowed pointer is taken with a reference of its own.
		TComPtr<IUnknown> borrowed(first.get());
		EXPECT_EQ(first->refCount(), 2);
		IUnknown* raw = borrowed.detach();
		EXPECT_FALSE(borrowed);
		EXPECT_EQ(raw->release(), 1);
	}
	EXPECT_EQ(counter.created.load(), 1);
	EXPECT_EQ(counter.destroyed.load(), 1);
}

TEST(ComponentRefCountTest, DynamicPointerCast)
{
	LifeCounter counter;
	TComPtr<IUnknown> extraAsUnknown = TComPtr<IUnknown>::adopt(new CWithExtra(counter));
	TComPtr<IUnknown> plain = TComPtr<IUnknown>::adopt(new CCounted(counter));

	TComPtr<IExtra> extra = Component::dynamic_pointer_cast<IExtra>(extraAsUnknown);
	ASSERT_TRUE(extra);
	EXPECT_EQ(extra->extra(), 42);
	EXPECT_EQ(extra->refCount(), 2);
	EXPECT_TRUE(extra == extraAsUnknown);

	EXPECT_FALSE(Component::dynamic_pointer_cast<IExtra>(plain));
	EXPECT_EQ(plain->refCount(), 1);
	EXPECT_FALSE(Component::dynamic_pointer_cast<IExtra>(TComPtr<IUnknown>()));

	// Converting back to the base adds a reference, as any copy does.
	TComPtr<IUnknown> back(extra);
	EXPECT_EQ(extra->refCount(), 3);
	extra.reset();
	back.reset();
	extraAsUnknown.reset();
	plain.reset();
	EXPECT_EQ(counter.alive(), 0);
}

TEST(ComponentRefCountTest, ConcurrentCopiesAndReleasesDestroyOnce)
{
	LifeCounter counter;
	constexpr int kThreads = 8;
	constexpr int kRounds = 200;
	for (int round = 0; round < kRounds; ++round) {
		TComPtr<IUnknown> shared = TComPtr<IUnknown>::adopt(new CCounted(counter));
		std::vector<std::thread> threads;
		for (int t = 0; t < kThreads; ++t) {
			// Each thread holds its own copy and drops it; the last one destroys.
			TComPtr<IUnknown> mine(shared);
			threads.emplace_back([copy = std::move(mine)]() mutable {
				TComPtr<IUnknown> another(copy);
				another.reset();
				copy.reset();
			});
		}
		shared.reset();
		for (std::thread& thread : threads)
			thread.join();
	}
	EXPECT_EQ(counter.created.load(), kRounds);
	EXPECT_EQ(counter.destroyed.load(), kRounds);
}

// ---------------------------------------------------------------------------
// Object table and TSingletonFactory

// A shared component found by an integer key.
template <class Tag>
class CKeyed : public IUnknown
{
public:
	static LifeCounter counter;
	static std::atomic<bool> refuse;

	static CKeyed* create(const int& key)
	{
		if (refuse.load())
			return nullptr;
		// Widens the window in which a second creator could slip in.
		std::this_thread::yield();
		return new CKeyed(key);
	}
	int key() const { return m_key; }
	void destroy() override { delete this; }
	Infra::CVersion getVersion() override { return Infra::CVersion(); }

	~CKeyed() override
	{
		m_key = -1;
		++counter.destroyed;
	}

private:
	explicit CKeyed(int key) : m_key(key) { ++counter.created; }
	int m_key;
};
template <class Tag>
LifeCounter CKeyed<Tag>::counter;
template <class Tag>
std::atomic<bool> CKeyed<Tag>::refuse{false};

template <class Tag>
using KeyedFactory = Component::TSingletonFactory<Tag, CKeyed<Tag>, int>;

struct EqualKeysTag
{
};
struct LeaveTag
{
};
struct RefuseTag
{
};
struct ConcurrentTag
{
};
struct ChurnTag
{
};
struct ForeignTag
{
};

TEST(ComponentObjectTableTest, EqualKeysShareOneObjectAndDifferentKeysDoNot)
{
	using Factory = KeyedFactory<EqualKeysTag>;
	const int createdBefore = CKeyed<EqualKeysTag>::counter.created.load();
	CKeyed<EqualKeysTag>* one = Factory::create(1);
	CKeyed<EqualKeysTag>* again = Factory::create(1);
	CKeyed<EqualKeysTag>* two = Factory::create(2);
	ASSERT_NE(one, nullptr);
	EXPECT_EQ(one, again);
	EXPECT_NE(one, two);
	EXPECT_EQ(one->refCount(), 2) << "find hands the caller a reference of its own";
	EXPECT_EQ(Factory::table().size(), 2u);
	EXPECT_EQ(CKeyed<EqualKeysTag>::counter.created.load() - createdBefore, 2);

	// The table is the same function-local static that the key types name.
	EXPECT_EQ(&Factory::table(),
	          (&Component::Detail::singleton_default<Factory::singleton_tag, Component::Detail::CObjectTable>::instance()));

	one->release();
	again->release();
	two->release();
	EXPECT_EQ(Factory::table().size(), 0u);
	EXPECT_EQ(CKeyed<EqualKeysTag>::counter.alive(), 0);
}

TEST(ComponentObjectTableTest, ObjectLeavesTableOnLastReleaseOrDirectDestroy)
{
	using Factory = KeyedFactory<LeaveTag>;
	const int createdBefore = CKeyed<LeaveTag>::counter.created.load();
	CKeyed<LeaveTag>* first = Factory::create(5);
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(first->release(), 0);
	EXPECT_EQ(Factory::table().size(), 0u);

	// The next request builds a new object instead of finding the dead one.
	CKeyed<LeaveTag>* second = Factory::create(5);
	ASSERT_NE(second, nullptr);
	EXPECT_EQ(CKeyed<LeaveTag>::counter.created.load() - createdBefore, 2);
	EXPECT_EQ(second->key(), 5);

	// Destroyed without a release: it must leave as well.
	second->destroy();
	EXPECT_EQ(Factory::table().size(), 0u);
	CKeyed<LeaveTag>* third = Factory::create(5);
	ASSERT_NE(third, nullptr);
	EXPECT_EQ(third->key(), 5);
	EXPECT_EQ(CKeyed<LeaveTag>::counter.created.load() - createdBefore, 3);
	third->release();
	EXPECT_EQ(CKeyed<LeaveTag>::counter.alive(), 0);
}

TEST(ComponentObjectTableTest, FailedCreationLeavesTableUnchangedAndUnlocked)
{
	using Factory = KeyedFactory<RefuseTag>;
	CKeyed<RefuseTag>::refuse = true;
	EXPECT_EQ(Factory::create(1), nullptr);
	EXPECT_EQ(Factory::table().size(), 0u);
	CKeyed<RefuseTag>::refuse = false;

	// Another thread can still take the table's lock.
	CKeyed<RefuseTag>* made = nullptr;
	std::thread other([&] { made = Factory::create(1); });
	other.join();
	ASSERT_NE(made, nullptr);
	EXPECT_EQ(Factory::table().size(), 1u);
	made->release();
}

TEST(ComponentObjectTableTest, ForeignObjectInTableIsReportedNotReturned)
{
	using Factory = KeyedFactory<ForeignTag>;
	LifeCounter counter;
	TComPtr<IUnknown> stranger = TComPtr<IUnknown>::adopt(new CCounted(counter));
	Factory::table().insert(stranger.get());
	Factory::table().insert(stranger.get()); // a second insert of one object stores it once
	EXPECT_EQ(Factory::table().size(), 1u);

	unsigned long assertionsBefore = Infra::Detail::assertionCountForTesting();
	CKeyed<ForeignTag>* made = Factory::create(1);
	EXPECT_GT(Infra::Detail::assertionCountForTesting(), assertionsBefore);
	ASSERT_NE(made, nullptr);
	EXPECT_NE(static_cast<IUnknown*>(made), stranger.get());
	EXPECT_EQ(stranger->refCount(), 1) << "a failed match takes no reference";

	stranger.reset();
	EXPECT_EQ(Factory::table().size(), 1u);
	made->release();
	EXPECT_EQ(Factory::table().size(), 0u);
}

// Starts all threads at once, so that they really race.
class CStartLine
{
public:
	explicit CStartLine(int threads) : m_waiting(threads) {}
	void arriveAndWait()
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		if (--m_waiting == 0)
			m_go.notify_all();
		m_go.wait(lock, [this] { return m_waiting == 0; });
	}

private:
	std::mutex m_mutex;
	std::condition_variable m_go;
	int m_waiting;
};

TEST(ComponentObjectTableTest, ConcurrentRequestsWithEqualKeysYieldOneObject)
{
	using Factory = KeyedFactory<ConcurrentTag>;
	constexpr int kThreads = 16;
	constexpr int kRounds = 20;
	const int createdBefore = CKeyed<ConcurrentTag>::counter.created.load();
	for (int round = 0; round < kRounds; ++round) {
		CStartLine start(kThreads);
		std::vector<CKeyed<ConcurrentTag>*> got(kThreads, nullptr);
		std::vector<std::thread> threads;
		for (int t = 0; t < kThreads; ++t) {
			threads.emplace_back([&, t] {
				start.arriveAndWait();
				got[t] = Factory::create(round);
			});
		}
		for (std::thread& thread : threads)
			thread.join();

		ASSERT_NE(got[0], nullptr);
		for (CKeyed<ConcurrentTag>* object : got)
			EXPECT_EQ(object, got[0]);
		EXPECT_EQ(got[0]->refCount(), kThreads);
		EXPECT_EQ(CKeyed<ConcurrentTag>::counter.created.load() - createdBefore, round + 1);
		for (CKeyed<ConcurrentTag>* object : got)
			object->release();
		EXPECT_EQ(Factory::table().size(), 0u);
	}
	EXPECT_EQ(CKeyed<ConcurrentTag>::counter.alive(), 0);
}

// Requests and final releases race: a request must never get an object
// whose last reference is being dropped (the memory tools catch a reuse).
TEST(ComponentObjectTableTest, RequestsRacingLastReleasesNeverGetADyingObject)
{
	using Factory = KeyedFactory<ChurnTag>;
	constexpr int kThreads = 8;
	constexpr int kIterations = 3000;
	CStartLine start(kThreads);
	std::atomic<int> wrongKeys{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; ++t) {
		threads.emplace_back([&, t] {
			start.arriveAndWait();
			for (int i = 0; i < kIterations; ++i) {
				int key = (t + i) % 2;
				CKeyed<ChurnTag>* object = Factory::create(key);
				if (!object || object->key() != key || object->refCount() < 1)
					++wrongKeys;
				if (object)
					object->release();
			}
		});
	}
	for (std::thread& thread : threads)
		thread.join();
	EXPECT_EQ(wrongKeys.load(), 0);
	EXPECT_EQ(Factory::table().size(), 0u);
	EXPECT_EQ(CKeyed<ChurnTag>::counter.alive(), 0);
}

} // namespace
