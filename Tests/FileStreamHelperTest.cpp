#include "FileStreamHelper.h"

#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Infra/Log.h"
#include "Infra/ManualClock.h"
#include "Support/FakeStreamSource.h"
#include "Support/Recorders.h"

namespace Mirox {
namespace Stream {
namespace {

using Component::TComPtr;
using Testing::CFakeStreamSource;
using Testing::CFakeStreamSourceFactory;
using Testing::CFrameRecorder;
using Testing::FakeCall;
using Testing::FakeSourceSettings;
using Testing::makeVideoFrame;
using Testing::TRecorder;
typedef IFileStreamHelper::State State;

Json::Value remoteDevice()
{
	Json::Value device;
	device["ProtocolType"] = "Mirox3";
	device["Address"] = "192.0.2.7";
	device["Port"] = 34567;
	device["UserName"] = "admin";
	device["Password"] = "secret";
	return device;
}

class FileStreamHelperTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE(m_local.registered());
		ASSERT_TRUE(m_remote.registered());
	}

	void build(const Json::Value& config = Json::Value())
	{
		m_helper = TComPtr<CFileStreamHelper>::adopt(CFileStreamHelper::create("/rec/ch1/0001.mkv", config));
		ASSERT_TRUE(m_helper);
		ASSERT_TRUE(m_helper->attachState(m_states.proc()));
		ASSERT_TRUE(m_helper->attach(m_frames.proc()));
	}

	State state()
	{
		State s = State::stateIdle;
		m_helper->getState(s);
		return s;
	}

	/// Breaks the stream and waits until the restart timer is armed.
	void breakStream()
	{
		const size_t before = m_states.count();
		m_local.lastSource()->breakStream();
		ASSERT_TRUE(m_states.waitFor(before + 1));
		ASSERT_TRUE(m_clock.waitForPendingWaits(1));
	}

	size_t starts() const { return m_local.log().count(FakeCall::start); }

	Infra::CManualClockForTesting m_clock;
	CFakeStreamSourceFactory m_local{"Local.MediaFileStream"};
	CFakeStreamSourceFactory m_remote{"Rtsp.MediaFileStream"};
	TRecorder<State> m_states;
	CFrameRecorder m_frames;
	TComPtr<CFileStreamHelper> m_helper;
};

TEST_F(FileStreamHelperTest, LocalFilePlaysThroughTheLocalSourceWithEveryControl)
{
	FakeSourceSettings settings;
	settings.speed = 2.0f;
	settings.time = Infra::CTime(2026, 3, 1, 10, 0, 5);
	m_local.setSourceSettings(settings);
	build();

	FakeCall made = m_local.log().first(FakeCall::create);
	EXPECT_EQ(made.name, "/rec/ch1/0001.mkv");
	EXPECT_EQ(made.family, "Mirox");
	EXPECT_TRUE(made.server.none);

	EXPECT_TRUE(m_helper->play());
	EXPECT_TRUE(m_helper->play());
	EXPECT_EQ(m_local.log().count(FakeCall::start), 1u);
	EXPECT_EQ(m_local.log().count(FakeCall::resume), 1u) << "the second play resumes";

	EXPECT_TRUE(m_helper->seek(30, Infra::CFile::current));
	FakeCall seek = m_local.log().first(FakeCall::seek);
	EXPECT_EQ(seek.offset, 30);
	EXPECT_EQ(seek.position, Infra::CFile::current);
	EXPECT_TRUE(m_helper->pause());
	EXPECT_TRUE(m_helper->setSpeed(-4.0f));
	EXPECT_EQ(m_local.log().first(FakeCall::setSpeed).speed, -4.0f);
	EXPECT_TRUE(m_helper->seekByTime(Infra::CTime(2026, 3, 1, 10, 0, 0)));
	EXPECT_TRUE(m_helper->stepFrame(3, true));
	FakeCall step = m_local.log().first(FakeCall::stepFrame);
	EXPECT_EQ(step.count, 3);
	EXPECT_TRUE(step.longStep);
	Infra::CTime time;
	EXPECT_TRUE(m_helper->getTime(time));
	EXPECT_EQ(time, settings.time);
	Json::Value parameters;
	parameters["x"] = 1;
	EXPECT_TRUE(m_helper->config(parameters));
	EXPECT_EQ(m_local.log().first(FakeCall::config).parameters, parameters);

	m_local.lastSource()->setControlResult(false);
	EXPECT_FALSE(m_helper->pause()) << "the source's result is passed on";

	m_local.lastSource()->deliver(makeVideoFrame(1));
	m_local.lastSource()->deliver(makeVideoFrame(2));
	ASSERT_TRUE(m_frames.waitFor(2));
	EXPECT_EQ(m_frames.sequences(), (std::vector<int>{1, 2}));
	EXPECT_EQ(state(), State::stateIdle);
}

TEST_F(FileStreamHelperTest, RemoteFileComesFromStreamSourceCreationAndCannotSeek)
{
	FakeSourceSettings settings;
	settings.error = 42;
	m_remote.setSourceSettings(settings);
	build(remoteDevice());

	EXPECT_EQ(m_local.log().count(FakeCall::create), 0u);
	FakeCall made = m_remote.log().first(FakeCall::create);
	EXPECT_EQ(made.family, "Mirox");
	EXPECT_EQ(made.server.address, std::string("192.0.2.7"));
	int error = 0;
	EXPECT_TRUE(m_helper->getError(error));
	EXPECT_EQ(error, 42) << "read from the source at construction";

	EXPECT_FALSE(m_helper->seek(10, Infra::CFile::begin));
	EXPECT_EQ(m_remote.log().count(FakeCall::seek), 0u);
	EXPECT_TRUE(m_helper->play());
	EXPECT_TRUE(m_helper->seekByTime(Infra::CTime(2026, 3, 1, 0, 0, 0)));
}

TEST_F(FileStreamHelperTest, BreakThenGoodFrameGoesRunningAndDropsThatFrame)
{
	build();
	ASSERT_TRUE(m_helper->play());
	m_local.lastSource()->deliver(makeVideoFrame(1));
	ASSERT_TRUE(m_frames.waitFor(1));

	breakStream();
	EXPECT_EQ(state(), State::stateError);
	m_local.lastSource()->deliver(makeVideoFrame(2));
	m_local.lastSource()->deliver(makeVideoFrame(3));
	ASSERT_TRUE(m_frames.waitFor(2));
	EXPECT_EQ(m_frames.sequences(), (std::vector<int>{1, 3})) << "the frame that ends the failure is dropped";
	EXPECT_EQ(state(), State::stateRunning);
	EXPECT_EQ(m_states.values(), (std::vector<State>{State::stateError, State::stateRunning}));
	EXPECT_TRUE(Testing::waitForNoTimedWaits(m_clock)) << "the restarts ended";
	m_clock.advance(10000);
	EXPECT_EQ(starts(), 1u);
}

TEST_F(FileStreamHelperTest, RestartsBackOffFromTwoSecondsToEvery1024Seconds)
{
	build();
	ASSERT_TRUE(m_helper->play());
	breakStream();

	uint32_t delay = 2000;
	for (int attempt = 1; attempt <= 12; ++attempt) {
		ASSERT_TRUE(m_clock.waitForPendingWaits(1));
		const size_t before = starts();
		m_clock.advance(delay - 1);
		EXPECT_EQ(starts(), before) << "attempt " << attempt << " one millisecond early";
		m_clock.advance(1);
		EXPECT_EQ(starts(), before + 1) << "attempt " << attempt << " after " << delay << " ms";
		if (delay < 1024000)
			delay *= 2;
	}
	EXPECT_EQ(delay, 1024000u);
	EXPECT_EQ(state(), State::stateError);
}

TEST_F(FileStreamHelperTest, PlayWithoutASourceSchedulesOneRecreation)
{
	m_local.setCreateFails(true);
	build();
	EXPECT_FALSE(m_helper->play());
	EXPECT_FALSE(m_helper->play()) << "already scheduled";
	EXPECT_FALSE(m_helper->pause());
	EXPECT_FALSE(m_helper->seek(0, Infra::CFile::begin));
	float speed = 0;
	EXPECT_FALSE(m_helper->getSpeed(speed));
	Infra::CTime time;
	EXPECT_FALSE(m_helper->getTime(time));

	ASSERT_TRUE(m_clock.waitForPendingWaits(1));
	m_clock.advance(1999);
	EXPECT_EQ(m_local.log().count(FakeCall::create), 1u);
	m_clock.advance(1);
	EXPECT_EQ(m_local.log().count(FakeCall::create), 2u);
	EXPECT_TRUE(Testing::waitForNoTimedWaits(m_clock)) << "a source that cannot be created ends the chain";
}

TEST_F(FileStreamHelperTest, RecreatedSourceStopsRestartingOnceFramesFlow)
{
	m_local.setCreateFails(true);
	build();
	EXPECT_FALSE(m_helper->play());
	m_local.setCreateFails(false);
	ASSERT_TRUE(m_clock.waitForPendingWaits(1));
	m_clock.advance(2000);
	ASSERT_TRUE(m_local.lastSource());
	EXPECT_TRUE(m_local.lastSource()->started());

	m_local.lastSource()->deliver(makeVideoFrame(5));
	ASSERT_TRUE(m_frames.waitFor(1));
	EXPECT_TRUE(Testing::waitForNoTimedWaits(m_clock)) << "a healthy stream is not restarted again";
}

TEST_F(FileStreamHelperTest, ReceiversAreRefusedWhenFullOrEmpty)
{
	build();
	std::vector<CFrameRecorder> more(16);
	for (int i = 0; i < 15; ++i)
		EXPECT_TRUE(m_helper->attach(more[i].proc()));
	EXPECT_FALSE(m_helper->attach(more[15].proc()));
	EXPECT_TRUE(m_helper->attach(m_frames.proc()));
	EXPECT_FALSE(m_helper->attach(IFileStreamHelper::FrameProc()));
	EXPECT_FALSE(m_helper->detach(more[15].proc(), false));
	EXPECT_TRUE(m_helper->detach(more[0].proc(), false));
}

TEST_F(FileStreamHelperTest, DestructionDuringRestartsAndDeliveryLeavesNothingRunning)
{
	for (int round = 0; round < 20; ++round) {
		build();
		ASSERT_TRUE(m_helper->play());
		TComPtr<CFakeStreamSource> source = m_local.lastSource();
		std::thread feeder([&] {
			for (int i = 0; i < 50; ++i) {
				if (i % 10 == 0)
					source->breakStream();
				else
					source->deliver(makeVideoFrame(i));
			}
		});
		std::thread ticker([&] {
			for (int i = 0; i < 5; ++i)
				m_clock.advance(2000, 1000);
		});
		feeder.join();
		m_helper.reset();
		ticker.join();
		EXPECT_FALSE(source->started());
		EXPECT_TRUE(Testing::waitForNoTimedWaits(m_clock)) << "round " << round;
		m_frames.onCall(nullptr);
	}
}

/// Frames the source delivers while a restart is starting it, and what the
/// restart must leave behind.
struct FramesDuringRestart
{
	const char* name;
	std::vector<bool> valid; ///< one entry per frame; false breaks the stream
	State state;
	uint32_t nextRestartMs;  ///< 0: the restarts have ended
};

void PrintTo(const FramesDuringRestart& row, std::ostream* out)
{
	*out << row.name;
}

class FileStreamHelperRestartTest : public FileStreamHelperTest,
                                    public ::testing::WithParamInterface<FramesDuringRestart>
{
};

TEST_P(FileStreamHelperRestartTest, RestartLeavesTheRightRestartArmed)
{
	const FramesDuringRestart& row = GetParam();
	build();
	ASSERT_TRUE(m_helper->play());
	breakStream();
	TComPtr<CFakeStreamSource> source = m_local.lastSource();
	int sequence = 1;
	for (bool valid : row.valid)
		source->deliverOnNextStart(valid ? makeVideoFrame(sequence++) : CMediaFrame());

	m_clock.advance(2000);
	ASSERT_EQ(starts(), 2u);
	ASSERT_EQ(source->delivered(), 1 + row.valid.size()) << "handled before the restart finished";
	EXPECT_EQ(state(), row.state);

	if (row.nextRestartMs == 0) {
		EXPECT_TRUE(Testing::waitForNoTimedWaits(m_clock));
		m_clock.advance(10000);
		EXPECT_EQ(starts(), 2u);
		return;
	}
	EXPECT_EQ(m_clock.nextDeadlineMs(), m_clock.nowMs() + row.nextRestartMs);
	m_clock.advance(row.nextRestartMs - 1);
	EXPECT_EQ(starts(), 2u);
	m_clock.advance(1);
	EXPECT_EQ(starts(), 3u) << "restarted " << row.nextRestartMs << " ms later";

	const size_t states = m_states.count();
	source->deliver(makeVideoFrame(100));
	ASSERT_TRUE(m_states.waitFor(states + 1));
	EXPECT_EQ(state(), State::stateRunning);
	EXPECT_TRUE(Testing::waitForNoTimedWaits(m_clock)) << "the good frame ends the restarts";
}

INSTANTIATE_TEST_SUITE_P(
	Frames, FileStreamHelperRestartTest,
	::testing::Values(
		FramesDuringRestart{"GoodFrame", {true}, State::stateRunning, 0},
		// The stream recovered and broke again: a new run of restarts, from the first delay.
		FramesDuringRestart{"GoodFrameThenBreak", {true, false}, State::stateError, 2000},
		FramesDuringRestart{"GoodFrameThenBreakThenGoodFrame", {true, false, true}, State::stateRunning, 0},
		FramesDuringRestart{"BreakOnly", {false}, State::stateError, 4000}),
	[](const ::testing::TestParamInfo<FramesDuringRestart>& info) { return std::string(info.param.name); });

} // namespace
} // namespace Stream
} // namespace Mirox
