// The library as a host and its clients see it: the entry registers the
// factories, clients reach every helper by its factory name alone, and the
// stream sources behind the helpers are the test's fakes.

#include "StreamComponentLibrary.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Component/ClassID.h"
#include "Component/ComPtr.h"
#include "Component/Factory.h"
#include "Component/ServerInfo.h"
#include "IFileListStreamHelper.h"
#include "IFileStreamHelper.h"
#include "IRealStreamHelper.h"
#include "Infra/ManualClock.h"
#include "Infra/Time.h"
#include "Support/FakeStreamSource.h"
#include "Support/Recorders.h"
#include "Support/TimeslicePasses.h"

namespace Mirox {
namespace Stream {
namespace {

using Component::ClassID;
using Component::ServerInfo;
using Component::TComPtr;
using Infra::CTime;
using Testing::CFakeStreamSource;
using Testing::CFakeStreamSourceFactory;
using Testing::CFrameRecorder;
using Testing::FakeCall;
using Testing::FakeSourceSettings;
using Testing::makeVideoFrame;
using Testing::TRecorder;
typedef IFileListStreamHelper::Notice Notice;
typedef IFileListStreamHelper::State State;

const uint64_t kT0 = CTime(2026, 3, 1, 10, 0, 0).makeTime();

/// A client of one file list helper.
struct ListClient
{
	explicit ListClient(const TComPtr<IFileListStreamHelper>& helper) : helper(helper)
	{
		EXPECT_TRUE(helper->attach(frames.proc()));
		EXPECT_TRUE(helper->attachNotice(notices.proc()));
	}
	~ListClient()
	{
		helper->detachNotice(notices.proc(), true);
		helper->detach(frames.proc(), true);
	}

	State state() const
	{
		State s = IFileListStreamHelper::stateStopped;
		EXPECT_TRUE(helper->getState(s));
		return s;
	}
	std::string file() const
	{
		Infra::flex_string name;
		EXPECT_TRUE(helper->getPlayFileName(name));
		return name.str();
	}
	uint64_t time() const
	{
		CTime t;
		EXPECT_TRUE(helper->getTime(t));
		return t.makeTime();
	}

	TComPtr<IFileListStreamHelper> helper;
	CFrameRecorder frames;
	TRecorder<Notice> notices;
};

class EndToEndTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE(m_fileSources.registered());
		ASSERT_TRUE(m_liveSources.registered());
		initStreamComponentLibrary();
	}

	TComPtr<IFileListStreamHelper> fileList(const char* first, const char* second)
	{
		Component::IFactoryUnknown* factory = Component::getComponentFactory("FileListStreamHelper", ClassID::local);
		EXPECT_NE(nullptr, dynamic_cast<IFileListStreamHelper::IFactory*>(factory));
		const IFileListStreamHelper::MediaFileInfo files[] = {
		        {first, CTime(kT0), CTime(kT0 + 10), {0, 0, 0}},
		        {second, CTime(kT0 + 10), CTime(kT0 + 20), {0, 0, 0}},
		};
		TComPtr<IFileListStreamHelper> helper =
		        Component::createComponentObject<IFileListStreamHelper, const IFileListStreamHelper::MediaFileInfo*,
		                                         int, Json::Value>(files, 2, Json::Value(), ClassID::local,
		                                                           ServerInfo::none);
		// The first group starts the timeslice thread with a pass: let it end.
		EXPECT_TRUE(m_clock.waitForPendingWaits(1));
		return helper;
	}

	void pass() { ASSERT_TRUE(Testing::runPass(m_clock)); }

	/// The file source opened for `name` (the last one, if opened again).
	TComPtr<CFakeStreamSource> sourceOf(const std::string& name) const
	{
		TComPtr<CFakeStreamSource> found;
		for (const FakeCall& call : m_fileSources.log().calls(FakeCall::create)) {
			if (call.name == name && call.source >= 0)
				found = m_fileSources.source(static_cast<size_t>(call.source));
		}
		return found;
	}
	/// The kinds of calls on `source`, its creation left out, in order.
	std::vector<FakeCall::Kind> callsOn(const TComPtr<CFakeStreamSource>& source) const
	{
		std::vector<FakeCall::Kind> kinds;
		for (const FakeCall& call : m_fileSources.log().calls()) {
			if (call.source == source->index() && call.kind != FakeCall::create)
				kinds.push_back(call.kind);
		}
		return kinds;
	}

	Infra::CManualClockForTesting m_clock;
	CFakeStreamSourceFactory m_fileSources{"Local.MediaFileStream"};
	CFakeStreamSourceFactory m_liveSources{"Local.MediaRealStream"};
};

TEST_F(EndToEndTest, TwoSynchronisedFileListsPlayInStepThroughTheFramework)
{
	ListClient a(fileList("a1.mkv", "a2.mkv"));
	ListClient b(fileList("b1.mkv", "b2.mkv"));
	ASSERT_TRUE(a.helper && b.helper);

	ASSERT_TRUE(b.helper->syncTo(a.helper));
	int groupOfA = 0, groupOfB = 0;
	EXPECT_TRUE(a.helper->getSyncState(groupOfA));
	EXPECT_TRUE(b.helper->getSyncState(groupOfB));
	EXPECT_GT(groupOfA, 0);
	EXPECT_EQ(groupOfA, groupOfB);
	EXPECT_EQ(std::vector<Notice>{IFileListStreamHelper::noticeSynced}, b.notices.values());

	// One command of one member, and both members carry it out in the same pass.
	EXPECT_TRUE(a.helper->play());
	pass();
	EXPECT_EQ(IFileListStreamHelper::statePlaying, a.state());
	EXPECT_EQ(IFileListStreamHelper::statePlaying, b.state());
	const TComPtr<CFakeStreamSource> a1 = sourceOf("a1.mkv");
	const TComPtr<CFakeStreamSource> b1 = sourceOf("b1.mkv");
	ASSERT_TRUE(a1 && b1);
	EXPECT_TRUE(a1->started());
	EXPECT_TRUE(b1->started());
	const std::vector<Notice> opened = {IFileListStreamHelper::noticeFileChanged,
	                                    IFileListStreamHelper::noticeStateChanged};
	EXPECT_EQ(opened, a.notices.values());
	EXPECT_EQ(IFileListStreamHelper::noticeStateChanged, b.notices.values().back());

	// Frames of each member's file reach that member's client.
	a1->deliver(makeVideoFrame(11));
	a1->deliver(makeVideoFrame(12));
	b1->deliver(makeVideoFrame(21));
	ASSERT_TRUE(a.frames.waitFor(2));
	ASSERT_TRUE(b.frames.waitFor(1));
	EXPECT_EQ((std::vector<int>{11, 12}), a.frames.sequences());
	EXPECT_EQ(std::vector<int>{21}, b.frames.sequences());

	// Commands of either member, one pass each, the same calls on both files.
	EXPECT_TRUE(b.helper->setSpeed(2.0f));
	EXPECT_TRUE(a.helper->pause());
	pass();
	EXPECT_EQ(callsOn(a1), callsOn(b1));
	EXPECT_EQ(FakeCall::setSpeed, callsOn(a1).back());
	EXPECT_EQ(IFileListStreamHelper::statePlaying, b.state()) << "the pause comes at the next pass";
	pass();
	EXPECT_EQ(callsOn(a1), callsOn(b1));
	EXPECT_EQ(FakeCall::pause, callsOn(a1).back());
	EXPECT_EQ(IFileListStreamHelper::statePaused, a.state());
	EXPECT_EQ(IFileListStreamHelper::statePaused, b.state());

	// A play-file command: the issuer plays its file, the other member the
	// file at the same time; both seek there at speed 2.
	FakeSourceSettings landed;
	landed.time = CTime(kT0 + 10);
	m_fileSources.setSourceSettings(landed);
	EXPECT_TRUE(a.helper->playFile("a2.mkv"));
	pass();
	EXPECT_EQ("a2.mkv", a.file());
	EXPECT_EQ("b2.mkv", b.file());
	EXPECT_EQ(kT0 + 10, a.time());
	EXPECT_EQ(kT0 + 10, b.time());
	const TComPtr<CFakeStreamSource> a2 = sourceOf("a2.mkv");
	const TComPtr<CFakeStreamSource> b2 = sourceOf("b2.mkv");
	ASSERT_TRUE(a2 && b2);
	EXPECT_FALSE(a1->started()) << "the old files are closed";
	EXPECT_FALSE(b1->started());
	EXPECT_EQ((std::vector<FakeCall::Kind>{FakeCall::setSpeed, FakeCall::start}), callsOn(a2));
	EXPECT_EQ((std::vector<FakeCall::Kind>{FakeCall::setSpeed, FakeCall::start, FakeCall::seekByTime, FakeCall::getTime}),
	          callsOn(b2));
	EXPECT_EQ(IFileListStreamHelper::statePlaying, a.state());
	EXPECT_EQ(IFileListStreamHelper::statePlaying, b.state());
	b2->deliver(makeVideoFrame(22));
	ASSERT_TRUE(b.frames.waitFor(2));
	EXPECT_EQ(22, b.frames.sequences().back());

	// Passes without a command leave both playing where they are.
	pass();
	pass();
	EXPECT_EQ("a2.mkv", a.file());
	EXPECT_EQ("b2.mkv", b.file());

	// Leaving: b plays alone again, and a's commands no longer reach it.
	ASSERT_TRUE(b.helper->syncTo(nullptr));
	EXPECT_EQ(IFileListStreamHelper::noticeUnsynced, b.notices.values().back());
	EXPECT_TRUE(b.helper->getSyncState(groupOfB));
	EXPECT_EQ(-1, groupOfB);
	EXPECT_TRUE(a.helper->pause());
	pass();
	EXPECT_EQ(IFileListStreamHelper::statePaused, a.state());
	EXPECT_EQ(IFileListStreamHelper::statePlaying, b.state());
}

TEST_F(EndToEndTest, LiveAndFileHelpersComeByTheirFactoryNamesAndDeliverFrames)
{
	Json::Value channel;
	channel["VideoChannel"] = 2;
	channel["VideoStream"] = "Main";
	ASSERT_NE(nullptr, Component::getComponentFactory("RealStreamHelper", ClassID::local));
	TComPtr<IRealStreamHelper> live =
	        Component::getComponentInstance<IRealStreamHelper, Json::Value>(channel, ClassID::local, ServerInfo::none);
	TComPtr<IRealStreamHelper> shared =
	        Component::getComponentInstance<IRealStreamHelper, Json::Value>(channel, ClassID::local, ServerInfo::none);
	ASSERT_TRUE(live);
	EXPECT_EQ(live.get(), shared.get()) << "one live helper per configuration";
	CFrameRecorder liveFrames;
	ASSERT_TRUE(live->attach(liveFrames.proc()));
	ASSERT_TRUE(m_liveSources.log().waitFor(FakeCall::start, 1));
	m_liveSources.lastSource()->deliver(makeVideoFrame(31));
	ASSERT_TRUE(liveFrames.waitFor(1));
	EXPECT_EQ(std::vector<int>{31}, liveFrames.sequences());
	EXPECT_TRUE(live->detach(liveFrames.proc(), true));

	ASSERT_NE(nullptr, Component::getComponentFactory("FileStreamHelper", ClassID::local));
	TComPtr<IFileStreamHelper> file = Component::createComponentObject<IFileStreamHelper, std::string, Json::Value>(
	        "/rec/ch2/0001.mkv", Json::Value(), ClassID::local, ServerInfo::none);
	ASSERT_TRUE(file);
	CFrameRecorder fileFrames;
	ASSERT_TRUE(file->attach(fileFrames.proc()));
	ASSERT_TRUE(file->play());
	TComPtr<CFakeStreamSource> source = sourceOf("/rec/ch2/0001.mkv");
	ASSERT_TRUE(source);
	source->deliver(makeVideoFrame(41));
	ASSERT_TRUE(fileFrames.waitFor(1));
	EXPECT_EQ(std::vector<int>{41}, fileFrames.sequences());
	EXPECT_TRUE(file->detach(fileFrames.proc(), true));
}

} // namespace
} // namespace Stream
} // namespace Mirox
