#ifndef MIROX_TESTS_SUPPORT_FAKE_FILE_STREAM_HELPER_H
#define MIROX_TESTS_SUPPORT_FAKE_FILE_STREAM_HELPER_H

// A fake file stream helper for the tests of the playlist stream, which opens
// each file through the framework's "FileStreamHelper" factory.
//
// A CFakeFileStreamHelperFactory registers itself under "FileStreamHelper"
// and "Local" for its lifetime, and records every creation and every call on
// the helpers it made, with their arguments, in creation order:
//
//   CFakeFileStreamHelperFactory files;
//   ASSERT_TRUE(files.registered());
//   files.setCreateFails("broken.mkv", true);
//   ... the code under test opens a file ...
//   TComPtr<CFakeFileStreamHelper> helper = files.lastHelper();
//   EXPECT_EQ(files.kinds(0), (std::vector<FakeFileCall::Kind>{FakeFileCall::attach, FakeFileCall::play}));
//   helper->deliver(makeVideoFrame(1));     // on the helper's own thread
//   ASSERT_TRUE(helper->waitForDelivered(1));
//
// A helper answers getTime with the time of its last seekByTime. Waits are for
// calls and frames with a real-time timeout, so the fake runs beside the
// manual clock unchanged.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include "Component/ComPtr.h"
#include "IFileStreamHelper.h"
#include "Infra/ManualClock.h"
#include "Infra/Mutex.h"
#include "Infra/Signal.h"
#include "Infra/ThreadAnnotations.h"
#include "Infra/Time.h"

namespace Mirox {
namespace Stream {
namespace Testing {

/// Generous real-time bound of every wait of the fake.
const int kFakeFileWaitTimeoutMs = 10000;

/// One recorded call; only the fields of its kind are set.
struct FakeFileCall
{
	enum Kind
	{
		create, ///< factory create(fileName, config); `helper` is -1 when it returned null
		attach,
		detach,
		play,
		pause,
		setSpeed,
		seekByTime,
		stepFrame,
		getTime,
	};

	Kind kind = create;
	int helper = -1;        ///< index of the helper in creation order
	std::string fileName;   ///< the helper's file (create: the name asked for)
	Json::Value config;     ///< create
	bool wait = false;      ///< detach
	float speed = 0;        ///< setSpeed
	Infra::CTime time;      ///< seekByTime
	int count = 0;          ///< stepFrame
	bool longStep = false;  ///< stepFrame
};

const char* kindName(FakeFileCall::Kind kind);
std::ostream& operator<<(std::ostream& out, FakeFileCall::Kind kind);

/// The calls of one factory and its helpers, in order. Thread-safe.
class CFakeFileCallLog
{
public:
	void record(const FakeFileCall& call);
	std::vector<FakeFileCall> calls() const;
	/// The calls on helper `helper` (its creation included), in order.
	std::vector<FakeFileCall> callsOf(int helper) const;
	/// The kinds of the calls on helper `helper`, its creation left out.
	std::vector<FakeFileCall::Kind> kindsOf(int helper) const;
	size_t count(FakeFileCall::Kind kind) const;
	void clear();

private:
	mutable Infra::CMutex m_mutex;
	std::vector<FakeFileCall> m_calls MIROX_GUARDED_BY(m_mutex);
};

/// Results the helper's operations give; changeable at any time.
struct FakeFileSettings
{
	bool playResult = true;
	bool pauseResult = true;
	bool getTimeResult = true;
};

/// A fake file stream helper, reference counted like every component.
///
/// Frames: deliver() queues a frame; the helper's own thread hands queued
/// frames to the attached receivers, in order. With streaming on, the thread
/// also emits a new frame every 0.5 ms of real time while the helper plays
/// (after play(), until pause()), as a file being read would: channel = the
/// helper's index, sequence = a count from 1. Receivers attach through the
/// real signal, so detach(proc, true) waits for a call running on the
/// delivery thread.
///
/// All members may be called from any thread. The factory keeps a
/// reference to every helper, so the last release never comes from the
/// helper's own thread.
class CFakeFileStreamHelper : public IFileStreamHelper
{
public:
	CFakeFileStreamHelper(int index, std::string fileName, std::shared_ptr<CFakeFileCallLog> log,
	                      const FakeFileSettings& settings, bool streaming);
	~CFakeFileStreamHelper() override;

	void destroy() override;
	Infra::CVersion getVersion() override;

	bool attach(FrameProc proc) override;
	bool detach(FrameProc proc, bool wait) override;
	bool play() override;
	bool pause() override;
	bool setSpeed(float speed) override;
	bool seekByTime(const Infra::CTime& time) override;
	bool stepFrame(int count, bool longStep) override;
	bool getTime(Infra::CTime& time) override;

	// Test side.
	void deliver(const CMediaFrame& frame);
	/// Frames whose emission has returned.
	size_t delivered() const;
	bool waitForDelivered(size_t count, int timeoutMs = kFakeFileWaitTimeoutMs) const;
	/// Receivers attached now.
	bool hasReceiver(const FrameProc& proc) { return m_frames.isAttached(proc); }
	/// Between play() and pause().
	bool playing() const;
	void setSettings(const FakeFileSettings& settings);

	int index() const { return m_index; }
	const std::string& fileName() const { return m_fileName; }

private:
	void deliveryLoop() MIROX_NO_THREAD_SAFETY_ANALYSIS;
	void record(FakeFileCall call) const;

	const int m_index;
	const std::string m_fileName;
	const std::shared_ptr<CFakeFileCallLog> m_log;
	const bool m_streaming;
	Infra::TSignal1<const CMediaFrame&> m_frames;

	mutable Infra::CMutex m_mutex;
	mutable std::condition_variable_any m_changed; // queue, playing, delivered, quit
	FakeFileSettings m_settings MIROX_GUARDED_BY(m_mutex);
	std::deque<CMediaFrame> m_queue MIROX_GUARDED_BY(m_mutex);
	Infra::CTime m_time MIROX_GUARDED_BY(m_mutex);
	bool m_playing MIROX_GUARDED_BY(m_mutex) = false;
	bool m_quit MIROX_GUARDED_BY(m_mutex) = false;
	size_t m_delivered MIROX_GUARDED_BY(m_mutex) = 0;
	int m_sequence MIROX_GUARDED_BY(m_mutex) = 0;
	std::thread m_thread;
};

/// A fake "FileStreamHelper" factory of class "Local", registered from
/// construction to destruction. Creation may be called from any thread.
class CFakeFileStreamHelperFactory : public IFileStreamHelper::IFactory
{
public:
	CFakeFileStreamHelperFactory();
	~CFakeFileStreamHelperFactory() override;
	CFakeFileStreamHelperFactory(const CFakeFileStreamHelperFactory&) = delete;
	CFakeFileStreamHelperFactory& operator=(const CFakeFileStreamHelperFactory&) = delete;

	/// False when another factory held the key already.
	bool registered() const { return m_registered; }

	const char* clsid() const override;
	IFileStreamHelper* create(const std::string& fileName, const Json::Value& config) override;

	// Knobs.
	/// create() of `fileName` records the call and returns null.
	void setCreateFails(const std::string& fileName, bool fails);
	/// Every creation from now on on the calling thread moves `clock`
	/// (borrowed; null: none) on by `ms` before it returns, as opening a real
	/// file takes time. Creations on other threads (a pass of the timeslice
	/// thread, which an advance of the test thread may be waiting for) take
	/// no time.
	void setCreateTakes(Infra::CManualClockForTesting* clock, uint64_t ms);
	/// While set, create() of `fileName` waits (up to the fake's real-time
	/// bound), as opening a file on a stalled disk or share would; clearing
	/// it lets the waiting creations go on.
	void setCreateBlocks(const std::string& fileName, bool blocks);
	/// Creations waiting in create() now.
	size_t blockedCreates() const;
	/// Waits until `count` creations wait in create(); false on the timeout.
	bool waitForBlockedCreates(size_t count, int timeoutMs = kFakeFileWaitTimeoutMs) const;
	/// Helpers made from now on stream frames while playing.
	void setStreaming(bool streaming);
	void setSettings(const FakeFileSettings& settings);

	// Inspection.
	CFakeFileCallLog& log() const { return *m_log; }
	size_t helperCount() const;
	/// The helper made `index`-th (from 0), or null.
	Component::TComPtr<CFakeFileStreamHelper> helper(size_t index) const;
	/// The helper made last, or null.
	Component::TComPtr<CFakeFileStreamHelper> lastHelper() const;
	/// Kinds of the calls on helper `index`, its creation left out.
	std::vector<FakeFileCall::Kind> kinds(int index) const { return m_log->kindsOf(index); }

private:
	void waitWhileBlocked(const std::string& fileName) MIROX_NO_THREAD_SAFETY_ANALYSIS;

	const std::shared_ptr<CFakeFileCallLog> m_log;
	bool m_registered = false;

	mutable Infra::CMutex m_mutex;
	std::set<std::string> m_failing MIROX_GUARDED_BY(m_mutex);
	std::set<std::string> m_blocking MIROX_GUARDED_BY(m_mutex);
	size_t m_blocked MIROX_GUARDED_BY(m_mutex) = 0;
	mutable std::condition_variable_any m_blockChanged; // m_blocking, m_blocked
	bool m_streaming MIROX_GUARDED_BY(m_mutex) = false;
	Infra::CManualClockForTesting* m_createClock MIROX_GUARDED_BY(m_mutex) = nullptr;
	uint64_t m_createMs MIROX_GUARDED_BY(m_mutex) = 0;
	std::thread::id m_createThread MIROX_GUARDED_BY(m_mutex);
	FakeFileSettings m_settings MIROX_GUARDED_BY(m_mutex);
	std::vector<Component::TComPtr<CFakeFileStreamHelper>> m_helpers MIROX_GUARDED_BY(m_mutex);
};

} // namespace Testing
} // namespace Stream
} // namespace Mirox

#endif
