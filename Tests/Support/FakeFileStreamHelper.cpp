/*
 * Stands in for the file stream helpers a playlist opens: a registered factory makes helpers that
 * read no file, log the calls made on them and emit frames that the test supplies or that they
 * generate. Each helper owns a delivery thread, which sleeps on m_changed until a frame is queued,
 * streaming is due or the helper is being destroyed. Calls on a helper are logged first and take
 * effect afterwards, under its m_mutex where they change its own state. Factory and helpers share
 * one log with a mutex of its own, which gives a single order across threads.
 */
#include "Support/FakeFileStreamHelper.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "Component/ClassID.h"
#include "Component/Factory.h"

namespace Mirox {
namespace Stream {
namespace Testing {

namespace {

/// Real time between two streamed frames.
const int kStreamFrameIntervalUs = 500;

// A negative timeout becomes zero, so a wait tests its condition once and returns.
std::chrono::milliseconds realTimeout(int timeoutMs)
{
	return std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
}

/// A small video frame that says which helper streamed it.
CMediaFrame streamedFrame(int helper, int sequence)
{
	CMediaFrame frame(16);
	frame.setType('P');
	frame.setChannel(helper);
	frame.setSequence(sequence);
	return frame;
}

} // namespace

const char* kindName(FakeFileCall::Kind kind)
{
	switch (kind) {
	case FakeFileCall::create:
		return "create";
	case FakeFileCall::attach:
		return "attach";
	case FakeFileCall::detach:
		return "detach";
	case FakeFileCall::play:
		return "play";
	case FakeFileCall::pause:
		return "pause";
	case FakeFileCall::setSpeed:
		return "setSpeed";
	case FakeFileCall::seekByTime:
		return "seekByTime";
	case FakeFileCall::stepFrame:
		return "stepFrame";
	case FakeFileCall::getTime:
		return "getTime";
	}
	return "?";
}

std::ostream& operator<<(std::ostream& out, FakeFileCall::Kind kind)
{
	return out << kindName(kind);
}

// ---- CFakeFileCallLog ----------------------------------------------------

void CFakeFileCallLog::record(const FakeFileCall& call)
{
	Infra::CGuard guard(m_mutex);
	m_calls.push_back(call);
}

std::vector<FakeFileCall> CFakeFileCallLog::calls() const
{
	Infra::CGuard guard(m_mutex);
	return m_calls;
}

// Passing -1 finds the creations that returned null, as these keep the default index.
std::vector<FakeFileCall> CFakeFileCallLog::callsOf(int helper) const
{
	Infra::CGuard guard(m_mutex);
	std::vector<FakeFileCall> found;
	for (const FakeFileCall& call : m_calls) {
		if (call.helper == helper)
			found.push_back(call);
	}
	return found;
}

std::vector<FakeFileCall::Kind> CFakeFileCallLog::kindsOf(int helper) const
{
	std::vector<FakeFileCall::Kind> kinds;
	for (const FakeFileCall& call : callsOf(helper)) {
		if (call.kind != FakeFileCall::create)
			kinds.push_back(call.kind);
	}
	return kinds;
}

size_t CFakeFileCallLog::count(FakeFileCall::Kind kind) const
{
	Infra::CGuard guard(m_mutex);
	size_t n = 0;
	for (const FakeFileCall& call : m_calls) {
		if (call.kind == kind)
			++n;
	}
	return n;
}

// Only the log is emptied. Helper indexes go on from where they were, since the factory derives
// them from its own list.
void CFakeFileCallLog::clear()
{
	Infra::CGuard guard(m_mutex);
	m_calls.clear();
}

// ---- CFakeFileStreamHelper -----------------------------------------------

CFakeFileStreamHelper::CFakeFileStreamHelper(int index, std::string fileName, std::shared_ptr<CFakeFileCallLog> log,
                                             const FakeFileSettings& settings, bool streaming)
        : m_index(index), m_fileName(std::move(fileName)), m_log(std::move(log)), m_streaming(streaming),
          m_frames(16), m_settings(settings)
{
	m_thread = std::thread([this] { deliveryLoop(); });
}

// Setting m_quit under the mutex keeps the loop from missing it between testing its condition and
// going to sleep. The lock is released before the join because the loop must retake m_mutex to see
// the flag. Frames still queued are dropped.
CFakeFileStreamHelper::~CFakeFileStreamHelper()
{
	{
		Infra::CGuard guard(m_mutex);
		m_quit = true;
	}
	m_changed.notify_all();
	if (m_thread.get_id() == std::this_thread::get_id())
		m_thread.detach();
	else
		m_thread.join();
}

void CFakeFileStreamHelper::destroy()
{
	delete this;
}

Infra::CVersion CFakeFileStreamHelper::getVersion()
{
	return Infra::CVersion("FakeFileStreamHelper", 1, 0, 0, "", __DATE__);
}

void CFakeFileStreamHelper::record(FakeFileCall call) const
{
	call.helper = m_index;
	call.fileName = m_fileName;
	m_log->record(call);
}

bool CFakeFileStreamHelper::attach(FrameProc proc)
{
	FakeFileCall call;
	call.kind = FakeFileCall::attach;
	record(call);
	const int result = m_frames.attach(proc);
	return result > 0 || result == -2;
}

// Runs without m_mutex: with `wait` set, the signal may wait for a receiver that is itself calling
// into this helper and needs the mutex.
bool CFakeFileStreamHelper::detach(FrameProc proc, bool wait)
{
	FakeFileCall call;
	call.kind = FakeFileCall::detach;
	call.wait = wait;
	record(call);
	return m_frames.detach(proc, wait) >= 0;
}

// m_playing is set even when the configured result is false: play() then returns false, yet
// playing() is true and a streaming helper emits frames.
bool CFakeFileStreamHelper::play()
{
	FakeFileCall call;
	call.kind = FakeFileCall::play;
	record(call);
	Infra::CGuard guard(m_mutex);
	m_playing = true;
	m_changed.notify_all();
	return m_settings.playResult;
}

// No notify is needed, since clearing m_playing can only make the loop's wait condition false. A
// frame already being emitted may still complete and be counted after pause() has returned.
bool CFakeFileStreamHelper::pause()
{
	FakeFileCall call;
	call.kind = FakeFileCall::pause;
	record(call);
	Infra::CGuard guard(m_mutex);
	m_playing = false;
	return m_settings.pauseResult;
}

bool CFakeFileStreamHelper::setSpeed(float speed)
{
	FakeFileCall call;
	call.kind = FakeFileCall::setSpeed;
	call.speed = speed;
	record(call);
	return true;
}

// Nothing else moves m_time: a helper that has streamed for a while still reports the time sought
// last.
bool CFakeFileStreamHelper::seekByTime(const Infra::CTime& time)
{
	FakeFileCall call;
	call.kind = FakeFileCall::seekByTime;
	call.time = time;
	record(call);
	Infra::CGuard guard(m_mutex);
	m_time = time;
	return true;
}

bool CFakeFileStreamHelper::stepFrame(int count, bool longStep)
{
	FakeFileCall call;
	call.kind = FakeFileCall::stepFrame;
	call.count = count;
	call.longStep = longStep;
	record(call);
	return true;
}

bool CFakeFileStreamHelper::getTime(Infra::CTime& time)
{
	FakeFileCall call;
	call.kind = FakeFileCall::getTime;
	record(call);
	Infra::CGuard guard(m_mutex);
	if (!m_settings.getTimeResult)
		return false;
	time = m_time;
	return true;
}

void CFakeFileStreamHelper::deliver(const CMediaFrame& frame)
{
	Infra::CGuard guard(m_mutex);
	m_queue.push_back(frame);
	m_changed.notify_all();
}

size_t CFakeFileStreamHelper::delivered() const
{
	Infra::CGuard guard(m_mutex);
	return m_delivered;
}

// The count runs from construction, streamed frames included, so a later wait has to name the
// total: after 3 frames, waiting for 2 more means waitForDelivered(5).
bool CFakeFileStreamHelper::waitForDelivered(size_t count, int timeoutMs) const
{
	std::unique_lock<Infra::CMutex> lock(m_mutex);
	return m_changed.wait_for(lock, realTimeout(timeoutMs), [&]() MIROX_NO_THREAD_SAFETY_ANALYSIS {
		return m_delivered >= count;
	});
}

bool CFakeFileStreamHelper::playing() const
{
	Infra::CGuard guard(m_mutex);
	return m_playing;
}

void CFakeFileStreamHelper::setSettings(const FakeFileSettings& settings)
{
	Infra::CGuard guard(m_mutex);
	m_settings = settings;
}

// Queued frames go first and use up no sequence number: with streaming on and two frames queued,
// both are emitted before the next generated one, whose number follows the last generated.
void CFakeFileStreamHelper::deliveryLoop()
{
	std::unique_lock<Infra::CMutex> lock(m_mutex);
	for (;;) {
		m_changed.wait(lock, [&]() MIROX_NO_THREAD_SAFETY_ANALYSIS {
			return m_quit || !m_queue.empty() || (m_streaming && m_playing);
		});
		if (m_quit)
			return;
		CMediaFrame frame;
		const bool streamed = m_queue.empty();
		if (streamed) {
			frame = streamedFrame(m_index, ++m_sequence);
		} else {
			frame = m_queue.front();
			m_queue.pop_front();
		}
		// Emission runs unlocked so that a receiver can call back into the helper, and other
		// threads can queue frames, without blocking on m_mutex.
		lock.unlock();
		m_frames(frame);
		lock.lock();
		++m_delivered;
		m_changed.notify_all();
		if (streamed) {
			// A file is read at a frame rate, not flat out: the pause between
			// frames is where a waiting detach finds no call in progress.
			m_changed.wait_for(lock, std::chrono::microseconds(kStreamFrameIntervalUs),
			                   [&]() MIROX_NO_THREAD_SAFETY_ANALYSIS { return m_quit || !m_queue.empty(); });
		}
	}
}

// ---- CFakeFileStreamHelperFactory ----------------------------------------

CFakeFileStreamHelperFactory::CFakeFileStreamHelperFactory() : m_log(std::make_shared<CFakeFileCallLog>())
{
	m_registered = registerFactory(IFileStreamHelper::interfaceName());
}

CFakeFileStreamHelperFactory::~CFakeFileStreamHelperFactory()
{
	// The key is given back only if this object obtained it; otherwise it belongs to another
	// factory.
	if (m_registered)
		unregisterFactory(IFileStreamHelper::interfaceName());
}

const char* CFakeFileStreamHelperFactory::clsid() const
{
	return Component::ClassID::local.c_str();
}

// The index is the number of helpers made before, so failed creations take none: success, failure,
// success gives 0, -1 and 1. Recording under m_mutex keeps the create entries in index order and
// ahead of the calls on the new helper.
IFileStreamHelper* CFakeFileStreamHelperFactory::create(const std::string& fileName, const Json::Value& config)
{
	FakeFileCall call;
	call.kind = FakeFileCall::create;
	call.fileName = fileName;
	call.config = config;
	Infra::CManualClockForTesting* clock = nullptr;
	uint64_t takesMs = 0;
	{
		Infra::CGuard guard(m_mutex);
		if (std::this_thread::get_id() == m_createThread) {
			clock = m_createClock;
			takesMs = m_createMs;
		}
	}
	// Advanced with m_mutex released: the advance may wait for another thread that is itself
	// creating a helper here and needs the mutex.
	if (clock && takesMs > 0)
		clock->advance(takesMs);
	// Blocking comes before the failure test and the log entry, so a blocked creation is not in
	// the log yet, and a setCreateFails made meanwhile still decides its result.
	waitWhileBlocked(fileName);
	Infra::CGuard guard(m_mutex);
	if (m_failing.count(fileName)) {
		m_log->record(call);
		return nullptr;
	}
	call.helper = static_cast<int>(m_helpers.size());
	m_log->record(call);
	CFakeFileStreamHelper* helper =
	        new CFakeFileStreamHelper(call.helper, fileName, m_log, m_settings, m_streaming);
	// The factory's own reference; the caller gets the one the object starts with.
	m_helpers.push_back(Component::TComPtr<CFakeFileStreamHelper>(helper));
	return helper;
}

// m_blocked goes up before the wait so that a test can see the creation has arrived. wait_for
// releases m_mutex, which lets setCreateBlocks clear the name. On the timeout the creation goes on
// although the name is still blocked.
void CFakeFileStreamHelperFactory::waitWhileBlocked(const std::string& fileName)
{
	std::unique_lock<Infra::CMutex> lock(m_mutex);
	if (m_blocking.count(fileName) == 0)
		return;
	++m_blocked;
	m_blockChanged.notify_all();
	m_blockChanged.wait_for(lock, realTimeout(kFakeFileWaitTimeoutMs),
	                        [&]() MIROX_NO_THREAD_SAFETY_ANALYSIS { return m_blocking.count(fileName) == 0; });
	--m_blocked;
	m_blockChanged.notify_all();
}

void CFakeFileStreamHelperFactory::setCreateBlocks(const std::string& fileName, bool blocks)
{
	Infra::CGuard guard(m_mutex);
	if (blocks)
		m_blocking.insert(fileName);
	else
		m_blocking.erase(fileName);
	m_blockChanged.notify_all();
}

size_t CFakeFileStreamHelperFactory::blockedCreates() const
{
	Infra::CGuard guard(m_mutex);
	return m_blocked;
}

bool CFakeFileStreamHelperFactory::waitForBlockedCreates(size_t count, int timeoutMs) const
{
	std::unique_lock<Infra::CMutex> lock(m_mutex);
	return m_blockChanged.wait_for(lock, realTimeout(timeoutMs),
	                               [&]() MIROX_NO_THREAD_SAFETY_ANALYSIS { return m_blocked >= count; });
}

// Binds the delay to the calling thread, so call it on the thread that will create. A null clock
// or 0 ms turns the delay off.
void CFakeFileStreamHelperFactory::setCreateTakes(Infra::CManualClockForTesting* clock, uint64_t ms)
{
	Infra::CGuard guard(m_mutex);
	m_createClock = clock;
	m_createMs = ms;
	m_createThread = std::this_thread::get_id();
}

void CFakeFileStreamHelperFactory::setCreateFails(const std::string& fileName, bool fails)
{
	Infra::CGuard guard(m_mutex);
	if (fails)
		m_failing.insert(fileName);
	else
		m_failing.erase(fileName);
}

void CFakeFileStreamHelperFactory::setStreaming(bool streaming)
{
	Infra::CGuard guard(m_mutex);
	m_streaming = streaming;
}

// Copied into helpers made later; existing ones keep theirs until their own setSettings is called.
void CFakeFileStreamHelperFactory::setSettings(const FakeFileSettings& settings)
{
	Infra::CGuard guard(m_mutex);
	m_settings = settings;
}

size_t CFakeFileStreamHelperFactory::helperCount() const
{
	Infra::CGuard guard(m_mutex);
	return m_helpers.size();
}

Component::TComPtr<CFakeFileStreamHelper> CFakeFileStreamHelperFactory::helper(size_t index) const
{
	Infra::CGuard guard(m_mutex);
	return index < m_helpers.size() ? m_helpers[index] : Component::TComPtr<CFakeFileStreamHelper>();
}

Component::TComPtr<CFakeFileStreamHelper> CFakeFileStreamHelperFactory::lastHelper() const
{
	Infra::CGuard guard(m_mutex);
	return m_helpers.empty() ? Component::TComPtr<CFakeFileStreamHelper>() : m_helpers.back();
}

} // namespace Testing
} // namespace Stream
} // namespace Mirox
