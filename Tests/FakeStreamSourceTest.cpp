// The fake stream source that the helpers' tests drive: delivery on its own
// thread, the stop guarantee, and what it records.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Component/Factory.h"
#include "Infra/Mutex.h"
#include "Support/FakeStreamSource.h"

namespace Mirox {
namespace Stream {
namespace Testing {
namespace {

using Component::ClassID;
using Component::ServerInfo;
using Component::TComPtr;

const char* const kClass = "Test.FakeStreamSource";

CMediaFrame frameNumber(int sequence)
{
	CMediaFrame frame(16);
	frame.setSequence(sequence);
	return frame;
}

/// A frame receiver that remembers what it got and on which thread.
class CReceiver
{
public:
	void onFrame(const CMediaFrame& frame)
	{
		{
			Infra::CGuard guard(m_mutex);
			m_sequences.push_back(frame.valid() ? frame.getSequence() : -1);
			m_threads.push_back(std::this_thread::get_id());
		}
		if (m_hook)
			m_hook(frame);
	}
	FrameProc proc() { return FrameProc(&CReceiver::onFrame, this); }

	std::vector<int> sequences() const
	{
		Infra::CGuard guard(m_mutex);
		return m_sequences;
	}
	std::vector<std::thread::id> threads() const
	{
		Infra::CGuard guard(m_mutex);
		return m_threads;
	}

	/// Runs inside every proc call, after the frame is noted.
	std::function<void(const CMediaFrame&)> m_hook;

private:
	mutable Infra::CMutex m_mutex;
	std::vector<int> m_sequences MIROX_GUARDED_BY(m_mutex);
	std::vector<std::thread::id> m_threads MIROX_GUARDED_BY(m_mutex);
};

TComPtr<IStreamSource> createThroughFramework(const char* name = "a.mp4")
{
	return Component::createComponentObject<IStreamSource, std::string, std::string>(
	    std::string(name), std::string("Mirox"), ClassID(kClass), ServerInfo::none);
}

TEST(FakeStreamSourceTest, DeliversEveryFrameInOrderOnItsOwnThread)
{
	CFakeStreamSourceFactory factory(kClass);
	ASSERT_TRUE(factory.registered());
	TComPtr<IStreamSource> source = createThroughFramework();
	ASSERT_TRUE(source);
	TComPtr<CFakeStreamSource> fake = factory.source(0);
	ASSERT_EQ(static_cast<IStreamSource*>(fake.get()), source.get());

	// Frames handed over before start wait for it.
	fake->deliver(frameNumber(0));
	CReceiver receiver;
	ASSERT_TRUE(source->start(receiver.proc()));
	for (int i = 1; i < 200; ++i)
		fake->deliver(frameNumber(i));
	fake->breakStream();
	ASSERT_TRUE(fake->waitForDelivered(201));

	std::vector<int> expected;
	for (int i = 0; i < 200; ++i)
		expected.push_back(i);
	expected.push_back(-1);
	EXPECT_EQ(receiver.sequences(), expected);
	for (std::thread::id thread : receiver.threads())
		ASSERT_NE(thread, std::this_thread::get_id());
	EXPECT_EQ(fake->pending(), 0u);
	source->stop(receiver.proc());
}

TEST(FakeStreamSourceTest, StopFromInsideProcEndsDeliveryAfterThatCall)
{
	CFakeStreamSourceFactory factory(kClass);
	TComPtr<IStreamSource> source = createThroughFramework();
	ASSERT_TRUE(source);
	TComPtr<CFakeStreamSource> fake = factory.source(0);
	CReceiver receiver;
	receiver.m_hook = [&](const CMediaFrame& frame) {
		if (frame.getSequence() == 2)
			source->stop(receiver.proc());
	};
	ASSERT_TRUE(source->start(receiver.proc()));
	for (int i = 0; i < 10; ++i)
		fake->deliver(frameNumber(i));

	ASSERT_TRUE(factory.log().waitFor(FakeCall::stop, 1));
	ASSERT_TRUE(fake->waitForDelivered(3));
	EXPECT_EQ(receiver.sequences(), (std::vector<int>{0, 1, 2}));
	EXPECT_FALSE(fake->started());
	EXPECT_EQ(fake->pending(), 7u);
	EXPECT_TRUE(factory.log().first(FakeCall::stop).procMatchesStart);

	// A new start resumes with the frames that waited.
	receiver.m_hook = nullptr;
	ASSERT_TRUE(source->start(receiver.proc()));
	ASSERT_TRUE(fake->waitForDelivered(10));
	EXPECT_EQ(receiver.sequences(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
	source->stop(receiver.proc());
}

TEST(FakeStreamSourceTest, StopFromAnotherThreadWaitsForTheRunningProc)
{
	CFakeStreamSourceFactory factory(kClass);
	TComPtr<IStreamSource> source = createThroughFramework();
	ASSERT_TRUE(source);
	TComPtr<CFakeStreamSource> fake = factory.source(0);

	Infra::CMutex gateMutex;
	std::condition_variable_any gate;
	bool entered = false;
	bool released = false;
	std::atomic<bool> procRunning{false};
	CReceiver receiver;
	receiver.m_hook = [&](const CMediaFrame&) {
		procRunning = true;
		std::unique_lock<Infra::CMutex> lock(gateMutex);
		entered = true;
		gate.notify_all();
		gate.wait(lock, [&] { return released; });
		procRunning = false;
	};
	ASSERT_TRUE(source->start(receiver.proc()));
	fake->deliver(frameNumber(0));
	fake->deliver(frameNumber(1));
	{
		std::unique_lock<Infra::CMutex> lock(gateMutex);
		ASSERT_TRUE(gate.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
	}

	std::atomic<bool> procRanAfterStop{true};
	std::thread stopper([&] {
		source->stop(receiver.proc());
		procRanAfterStop = procRunning.load();
	});
	// stop has taken the source out of the started state and now waits for the proc.
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (fake->started() && std::chrono::steady_clock::now() < deadline)
		std::this_thread::yield();
	EXPECT_FALSE(fake->started());
	EXPECT_EQ(factory.log().count(FakeCall::stop), 0u) << "stop returned while proc was running";
	{
		Infra::CGuard guard(gateMutex);
		released = true;
		gate.notify_all();
	}
	stopper.join();
	EXPECT_FALSE(procRanAfterStop);
	EXPECT_EQ(fake->delivered(), 1u);
	EXPECT_EQ(fake->pending(), 1u);
}

TEST(FakeStreamSourceTest, LastReleaseInsideProcFreesTheSource)
{
	const size_t before = CFakeStreamSource::liveCount();
	TComPtr<IStreamSource> source;
	TComPtr<CFakeStreamSource> fake;
	{
		CFakeStreamSourceFactory factory(kClass);
		source = createThroughFramework();
		fake = factory.source(0);
	}
	ASSERT_TRUE(source);
	CReceiver receiver;
	// The receiver drops the source when the stream breaks, as a helper may do.
	receiver.m_hook = [&](const CMediaFrame& frame) {
		if (!frame.valid())
			source.reset();
	};
	ASSERT_TRUE(source->start(receiver.proc()));
	fake->deliver(frameNumber(0));
	ASSERT_TRUE(fake->waitForDelivered(1));
	fake->breakStream();
	fake.reset(); // the receiver's reference is now the last one
	ASSERT_TRUE(CFakeStreamSource::waitForLiveCount(before));
	EXPECT_EQ(receiver.sequences(), (std::vector<int>{0, -1}));
}

TEST(FakeStreamSourceTest, RecordsCreationCallsWithACopyOfTheServerRecord)
{
	auto log = std::make_shared<CFakeCallLog>();
	CFakeStreamSourceFactory live("Test.Live", log);
	CFakeStreamSourceFactory url("Test.Url", log);
	ASSERT_TRUE(live.registered() && url.registered());

	char address[] = "10.1.2.3";
	ServerInfo server = {};
	server.address = address;
	server.port = 554;
	server.password = "secret";
	server.flag2 = 1;
	server.protocol = "Mirox3.0-RPC";
	TComPtr<IStreamSource> a = Component::getComponentInstance<IStreamSource, int, StreamType, std::string>(
	    3, streamTypeExtra2, std::string("Mirox"), ClassID("Test.Live"), server);
	std::memset(address, 'x', sizeof address - 1); // the record keeps its own copy
	TComPtr<IStreamSource> b = Component::getComponentInstance<IStreamSource, char const*, int>(
	    "rtsp://cam/1", 1, ClassID("Test.Url"), ServerInfo::none);
	ASSERT_TRUE(a && b);

	std::vector<FakeCall> calls = log->calls();
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[0].kind, FakeCall::instance);
	EXPECT_EQ(calls[0].clsid, "Test.Live");
	EXPECT_EQ(calls[0].source, 0);
	EXPECT_EQ(calls[0].channel, 3);
	EXPECT_EQ(calls[0].type, streamTypeExtra2);
	EXPECT_EQ(calls[0].family, "Mirox");
	EXPECT_FALSE(calls[0].server.none);
	EXPECT_EQ(calls[0].server.address, std::optional<std::string>("10.1.2.3"));
	EXPECT_EQ(calls[0].server.port, 554u);
	EXPECT_EQ(calls[0].server.userName, std::nullopt);
	EXPECT_EQ(calls[0].server.password, std::optional<std::string>("secret"));
	EXPECT_EQ(calls[0].server.flag2, 1);
	EXPECT_EQ(calls[0].server.protocol, std::optional<std::string>("Mirox3.0-RPC"));
	EXPECT_EQ(calls[0].server.describe().find("secret"), std::string::npos);

	EXPECT_EQ(calls[1].kind, FakeCall::instanceUrl);
	EXPECT_EQ(calls[1].clsid, "Test.Url");
	EXPECT_EQ(calls[1].url, std::optional<std::string>("rtsp://cam/1"));
	EXPECT_EQ(calls[1].mode, 1);
	EXPECT_TRUE(calls[1].server.none);
	EXPECT_EQ(calls[1].server.describe(), "none");
}

TEST(FakeStreamSourceTest, KnobsShapeWhatTheFactoryAndSourcesDo)
{
	CFakeStreamSourceFactory factory(kClass);
	// The local encoder is asked without a family.
	auto instance = [] {
		return Component::getComponentInstance<IStreamSource, int, StreamType>(1, streamTypeMain, ClassID(kClass),
		                                                                      ServerInfo::none);
	};

	factory.setCreateFails(true);
	factory.setInstanceFails(true);
	EXPECT_FALSE(createThroughFramework());
	EXPECT_FALSE(instance());
	EXPECT_EQ(factory.log().kinds(), (std::vector<FakeCall::Kind>{FakeCall::create, FakeCall::instance}));
	EXPECT_EQ(factory.log().first(FakeCall::instance).family, "Mirox3");
	EXPECT_EQ(factory.log().first(FakeCall::instance).source, -1);
	EXPECT_EQ(factory.sourceCount(), 0u);

	factory.setInstanceFails(false);
	TComPtr<IStreamSource> first = instance();
	TComPtr<IStreamSource> second = instance();
	ASSERT_TRUE(first && second);
	EXPECT_NE(first.get(), second.get());
	factory.setSharedInstance(true);
	TComPtr<IStreamSource> shared = instance();
	EXPECT_EQ(shared.get(), first.get());
	EXPECT_EQ(factory.sourceCount(), 2u);

	FakeSourceSettings settings;
	settings.startFails = true;
	settings.error = 0x1234;
	settings.speed = 4.0f;
	settings.time = Infra::CTime(2026, 1, 2, 3, 4, 5);
	factory.setSourceSettings(settings);
	factory.setCreateFails(false);
	TComPtr<IStreamSource> file = createThroughFramework();
	ASSERT_TRUE(file);
	CReceiver receiver;
	EXPECT_FALSE(file->start(receiver.proc()));
	int error = 0;
	float speed = 0;
	Infra::CTime time;
	EXPECT_TRUE(file->getError(error));
	EXPECT_TRUE(file->getSpeed(speed));
	EXPECT_TRUE(file->getTime(time));
	EXPECT_EQ(error, 0x1234);
	EXPECT_EQ(speed, 4.0f);
	EXPECT_EQ(time, settings.time);
	EXPECT_TRUE(file->setSpeed(0.5f));
	EXPECT_TRUE(file->getSpeed(speed));
	EXPECT_EQ(speed, 0.5f);

	factory.lastSource()->setControlResult(false);
	EXPECT_FALSE(file->pause());
	EXPECT_FALSE(file->seek(-5, Infra::CFile::end));
	Json::Value parameters;
	parameters["MainUrl"] = "rtsp://cam/1";
	EXPECT_FALSE(file->config(parameters));

	FakeCall seek = factory.log().first(FakeCall::seek);
	EXPECT_EQ(seek.offset, -5);
	EXPECT_EQ(seek.position, Infra::CFile::end);
	EXPECT_EQ(seek.source, 2);
	EXPECT_EQ(factory.log().first(FakeCall::config).parameters, parameters);
	EXPECT_EQ(factory.log().first(FakeCall::start).proc, receiver.proc());
	EXPECT_FALSE(factory.lastSource()->started());

	// A stop with another delegate than the started one is noted.
	CReceiver other;
	factory.source(0)->start(receiver.proc());
	factory.source(0)->stop(other.proc());
	EXPECT_FALSE(factory.log().first(FakeCall::stop).procMatchesStart);
}

} // namespace
} // namespace Testing
} // namespace Stream
} // namespace Mirox
