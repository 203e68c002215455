#ifndef MIROX_TESTS_SUPPORT_FAKE_STREAM_SOURCE_H
#define MIROX_TESTS_SUPPORT_FAKE_STREAM_SOURCE_H

// A fake stream source component for the helpers' tests.
//
// A CFakeStreamSourceFactory registers itself under "StreamSource" and a
// class id for its lifetime. Every factory and source call is recorded, with
// its arguments, in a CFakeCallLog that several factories may share. Sources
// deliver the frames a test hands them on a thread of their own, in order.
//
//   CFakeStreamSourceFactory rtsp("Rtsp.MediaRealStream");
//   ASSERT_TRUE(rtsp.registered());
//   ... the code under test creates a source and starts it ...
//   ASSERT_TRUE(rtsp.log().waitFor(FakeCall::start, 1));
//   TComPtr<CFakeStreamSource> source = rtsp.source(0);
//   source->deliver(makeFrame());
//   source->breakStream();                  // an invalid frame
//   ASSERT_TRUE(source->waitForDelivered(2)); // both have been handled
//   FakeCall made = rtsp.log().first(FakeCall::instance);
//   EXPECT_EQ(made.server.address, "10.0.0.2");
//
// Nothing here waits for time: waits are for calls and frames, with a
// real-time timeout, so the fake runs unchanged beside the manual clock.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include "Component/ComPtr.h"
#include "Component/ServerInfo.h"
#include "IStreamSource.h"
#include "Infra/Mutex.h"
#include "Infra/ThreadAnnotations.h"

namespace Mirox {
namespace Stream {
namespace Testing {

/// Generous real-time bound of every wait in the fake: a test that waits
/// this long has failed, it has not been slow.
const int kFakeWaitTimeoutMs = 10000;

using FrameProc = Infra::TFunction1<void, const CMediaFrame&>;

/// A copy of the server record a creation call saw. Texts are copied; a null
/// pointer stays an empty optional.
struct RecordedServer
{
	/// The record was ServerInfo::none (all zero); the fields are then zero too.
	bool none = true;
	std::optional<std::string> address;
	uint32_t port = 0;
	std::optional<std::string> userName;
	std::optional<std::string> password;
	uint32_t reserved = 0;
	uint8_t flag1 = 0;
	uint8_t flag2 = 0;
	std::optional<std::string> protocol;
	std::optional<std::string> url;

	static RecordedServer copyOf(const Component::ServerInfo& server);
	/// "none", or the fields one after another (the password shown as its length).
	std::string describe() const;
};

/// One recorded call. Only the fields of its kind are set.
struct FakeCall
{
	enum Kind
	{
		create,      ///< factory create(name, family)
		instance,    ///< factory instance(channel, type, family)
		instanceUrl, ///< factory instance(url, mode)
		start,
		stop,
		pause,
		resume,
		setSpeed,
		seek,
		seekByTime,
		stepFrame,
		getTime,
		getSpeed,
		getError,
		config,
	};

	Kind kind = create;
	std::string clsid; ///< class id of the factory that made the source (or was called)
	int source = -1;   ///< index of the source in its factory's sources(); -1 for factory calls

	// Factory calls. `source` there is the index of the source handed out, -1 when none.
	std::string name;
	std::string family;
	int channel = 0;
	StreamType type = streamTypeMain;
	std::optional<std::string> url;
	int mode = 0;
	RecordedServer server;

	// Source calls.
	FrameProc proc;                ///< start, stop
	bool procMatchesStart = false; ///< stop: `proc` equals the delegate of the last start
	float speed = 0;               ///< setSpeed
	int offset = 0;                ///< seek
	Infra::CFile::SeekPosition position = Infra::CFile::begin;
	Infra::CTime time;             ///< seekByTime
	int count = 0;                 ///< stepFrame
	bool longStep = false;
	Json::Value parameters;        ///< config
};

const char* kindName(FakeCall::Kind kind);
std::ostream& operator<<(std::ostream& out, FakeCall::Kind kind);
std::ostream& operator<<(std::ostream& out, const FakeCall& call);

/// The calls of one or more factories and their sources, in the order they
/// were made. Thread-safe.
class CFakeCallLog
{
public:
	void record(const FakeCall& call);

	std::vector<FakeCall> calls() const;
	std::vector<FakeCall> calls(FakeCall::Kind kind) const;
	size_t count(FakeCall::Kind kind) const;
	/// The first call of `kind`; a default FakeCall (with an added test
	/// failure) when there is none.
	FakeCall first(FakeCall::Kind kind) const;
	/// The kinds of all calls in order, e.g. to compare with {create, start}.
	std::vector<FakeCall::Kind> kinds() const;
	/// Blocks until at least `count` calls of `kind` are recorded or the
	/// real-time timeout passes; true if they are.
	bool waitFor(FakeCall::Kind kind, size_t count, int timeoutMs = kFakeWaitTimeoutMs) const;
	void clear();

private:
	mutable Infra::CMutex m_mutex;
	mutable std::condition_variable_any m_changed;
	std::vector<FakeCall> m_calls MIROX_GUARDED_BY(m_mutex);
};

/// How a source behaves. A factory hands a copy to every source it makes
/// afterwards; a source's own values may be changed at any time.
struct FakeSourceSettings
{
	bool startFails = false;   ///< start() records the call and returns false
	bool controlResult = true; ///< result of pause .. config
	int error = 0;             ///< what getError fills
	float speed = 1.0f;        ///< what getSpeed fills; setSpeed changes it
	Infra::CTime time;         ///< what getTime fills
};

/// A fake stream source. Made by CFakeStreamSourceFactory; reference
/// counted like every component.
///
/// Delivery: deliver() and breakStream() append to a queue; while the
/// source is started, its delivery thread hands the queued frames to the
/// started proc one at a time, in order. Frames queued while the source is
/// stopped wait for the next start. stop(proc) returns only when proc is
/// called no more; called from inside proc it returns at once, and proc is
/// not called again after the running call.
///
/// All members may be called from any thread. The last release may come
/// from inside proc: the delivery thread then ends and frees the source.
class CFakeStreamSource : public IStreamSource
{
public:
	CFakeStreamSource(std::string clsid, int index, std::shared_ptr<CFakeCallLog> log,
	                  const FakeSourceSettings& settings);
	~CFakeStreamSource() override;

	// IUnknown
	void destroy() override;
	Infra::CVersion getVersion() override;

	// IStreamSource
	bool start(FrameProc proc) override;
	// stop and deliveryLoop wait on m_changed through std::unique_lock, which
	// the thread-safety analysis cannot follow.
	bool stop(FrameProc proc) override MIROX_NO_THREAD_SAFETY_ANALYSIS;
	bool pause() override;
	bool resume() override;
	bool setSpeed(float speed) override;
	bool seek(int offset, Infra::CFile::SeekPosition position) override;
	bool seekByTime(const Infra::CTime& time) override;
	bool stepFrame(int count, bool longStep) override;
	bool getTime(Infra::CTime& time) override;
	bool getSpeed(float& speed) override;
	bool getError(int& error) override;
	bool config(const Json::Value& parameters) override;

	// Test side.
	/// Queues a frame (shared, not copied) for delivery.
	void deliver(const CMediaFrame& frame);
	/// Queues an invalid frame: the stream breaks.
	void breakStream();
	/// Keeps a frame (an invalid one breaks the stream) for the next
	/// successful start, which queues it after anything pending and returns
	/// only once the delivery thread has handed it on: a source that delivers
	/// while it is being started. A start made from inside proc leaves it for
	/// a later one.
	void deliverOnNextStart(const CMediaFrame& frame);
	/// Frames whose proc call has returned, invalid ones included.
	size_t delivered() const;
	/// Frames queued and not yet handed to proc.
	size_t pending() const;
	/// Blocks until delivered() >= count or the real-time timeout passes.
	bool waitForDelivered(size_t count, int timeoutMs = kFakeWaitTimeoutMs) const;
	/// Started and not stopped since.
	bool started() const;
	/// The delegate of the last successful start (empty before one).
	FrameProc startedProc() const;

	void setStartFails(bool fails);
	void setControlResult(bool result);
	void setError(int error);
	void setSpeedValue(float speed);
	void setTime(const Infra::CTime& time);
	FakeSourceSettings settings() const;

	const std::string& clsid() const { return m_clsid; }
	int index() const { return m_index; }

	/// Fake sources alive in the process, and a wait for that number to drop
	/// to `count` (a source freed by its own delivery thread goes a moment
	/// after its last release).
	static size_t liveCount();
	static bool waitForLiveCount(size_t count, int timeoutMs = kFakeWaitTimeoutMs);

private:
	void deliveryLoop() MIROX_NO_THREAD_SAFETY_ANALYSIS;
	void record(FakeCall call) const;
	/// Records a control call; its result is the settings' controlResult.
	bool recordControl(FakeCall call) const;
	/// Records a query of `kind`; on success `value` is the settings' `field`.
	template <class T>
	bool recordQuery(FakeCall::Kind kind, T FakeSourceSettings::*field, T& value) const;
	bool onDeliveryThreadLocked() const MIROX_REQUIRES(m_mutex);

	const std::string m_clsid;
	const int m_index;
	const std::shared_ptr<CFakeCallLog> m_log;

	mutable Infra::CMutex m_mutex;
	mutable std::condition_variable_any m_changed; // queue, started, in-proc, delivered, quit
	FakeSourceSettings m_settings MIROX_GUARDED_BY(m_mutex);
	std::deque<CMediaFrame> m_queue MIROX_GUARDED_BY(m_mutex);
	std::deque<CMediaFrame> m_startFrames MIROX_GUARDED_BY(m_mutex);
	FrameProc m_proc MIROX_GUARDED_BY(m_mutex);
	FrameProc m_startedProc MIROX_GUARDED_BY(m_mutex);
	bool m_started MIROX_GUARDED_BY(m_mutex) = false;
	bool m_inProc MIROX_GUARDED_BY(m_mutex) = false;
	size_t m_delivered MIROX_GUARDED_BY(m_mutex) = 0;
	bool m_quit MIROX_GUARDED_BY(m_mutex) = false;
	/// Set when the last reference went away on the delivery thread: the
	/// thread frees the source when it ends.
	bool m_freeOnExit MIROX_GUARDED_BY(m_mutex) = false;
	std::thread m_thread MIROX_GUARDED_BY(m_mutex);
	std::thread::id m_threadId MIROX_GUARDED_BY(m_mutex);
};

/// A fake factory of stream sources, registered under "StreamSource" and
/// `clsid` from construction to destruction.
///
/// It keeps one reference to every source it made, so that a test can
/// inspect a source after the code under test has dropped it (a refCount()
/// of 1 then means only the factory holds it). Its sources keep the log
/// alive and keep working after the factory is gone.
///
/// Creation calls may come from any thread; the knobs may be set at any time.
class CFakeStreamSourceFactory : public IStreamSource::IFactory
{
public:
	explicit CFakeStreamSourceFactory(const char* clsid,
	                                  std::shared_ptr<CFakeCallLog> log = std::make_shared<CFakeCallLog>());
	~CFakeStreamSourceFactory() override;
	CFakeStreamSourceFactory(const CFakeStreamSourceFactory&) = delete;
	CFakeStreamSourceFactory& operator=(const CFakeStreamSourceFactory&) = delete;

	/// False when another factory held the key already.
	bool registered() const { return m_registered; }

	// IFactoryUnknown / IStreamSource::IFactory
	const char* clsid() const override { return m_clsid.c_str(); }
	IStreamSource* create(const std::string& name, const std::string& family) override;
	IStreamSource* instance(int channel, StreamType type, const std::string& family) override;
	IStreamSource* instance(const char* url, int mode) override;

	// Knobs.
	/// create() records the call and returns null.
	void setCreateFails(bool fails);
	/// Both instance() operations record the call and return null.
	void setInstanceFails(bool fails);
	/// instance() returns the one source made for equal arguments (a new
	/// reference to it) instead of a new source per call. Off by default.
	void setSharedInstance(bool shared);
	/// Settings of the sources made from now on.
	void setSourceSettings(const FakeSourceSettings& settings);

	// Inspection.
	CFakeCallLog& log() const { return *m_log; }
	const std::shared_ptr<CFakeCallLog>& sharedLog() const { return m_log; }
	std::vector<Component::TComPtr<CFakeStreamSource>> sources() const;
	/// The source made `index`-th (from 0), or null.
	Component::TComPtr<CFakeStreamSource> source(size_t index) const;
	/// The source made last, or null.
	Component::TComPtr<CFakeStreamSource> lastSource() const;
	size_t sourceCount() const;
	/// Blocks until at least `count` sources were made or the timeout passes.
	bool waitForSources(size_t count, int timeoutMs = kFakeWaitTimeoutMs) const;

private:
	/// A new source, or the shared one for `key` (instance calls); null when
	/// the knob of the call's kind says so. Records `call` with the server
	/// record and the index of the source handed out.
	IStreamSource* make(FakeCall call, bool isCreate, const std::string& key);

	const std::string m_clsid;
	const std::shared_ptr<CFakeCallLog> m_log;
	bool m_registered = false;

	mutable Infra::CMutex m_mutex;
	mutable std::condition_variable_any m_changed; // sources
	bool m_createFails MIROX_GUARDED_BY(m_mutex) = false;
	bool m_instanceFails MIROX_GUARDED_BY(m_mutex) = false;
	bool m_sharedInstance MIROX_GUARDED_BY(m_mutex) = false;
	FakeSourceSettings m_settings MIROX_GUARDED_BY(m_mutex);
	std::vector<Component::TComPtr<CFakeStreamSource>> m_sources MIROX_GUARDED_BY(m_mutex);
	std::map<std::string, size_t> m_shared MIROX_GUARDED_BY(m_mutex); // key -> index in m_sources
};

} // namespace Testing
} // namespace Stream
} // namespace Mirox

#endif
