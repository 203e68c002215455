/*
 * Plays the part of stream sources and of the factories that hand them out, so a test decides
 * which frames arrive and which calls fail. A factory copies the current server info, makes or
 * reuses a source and logs the request; its sources write their calls to the same log. Frames
 * queued by the test reach the proc given to start() on a thread that the first successful start()
 * creates. One mutex per source guards its state, and m_changed wakes both that thread and the
 * callers waiting for it. A process-wide count of living sources shows a test whether references
 * were released.
 */
#include "Support/FakeStreamSource.h"

#include <chrono>
#include <sstream>
#include <utility>

#include <gtest/gtest.h>

#include "Component/Factory.h"

namespace Mirox {
namespace Stream {
namespace Testing {

namespace {

// Keeps null apart from an empty string, and owns its text, so the record stays valid after the
// caller's buffer is gone.
std::optional<std::string> copyText(const char* text)
{
	if (!text)
		return std::nullopt;
	return std::string(text);
}

// Null prints bare and text prints quoted, so a null pointer and the text "null" can be told
// apart.
void describeText(std::ostream& out, const char* name, const std::optional<std::string>& text)
{
	out << ' ' << name << '=';
	if (text)
		out << '"' << *text << '"';
	else
		out << "null";
}

std::chrono::milliseconds realTimeout(int timeoutMs)
{
	return std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
}

struct LiveSources
{
	Infra::CMutex mutex;
	std::condition_variable_any changed;
	size_t count MIROX_GUARDED_BY(mutex) = 0;
};

LiveSources& liveSources()
{
	static LiveSources* live = new LiveSources; // never freed: sources may go during exit
	return *live;
}

void countLiveSource(bool born)
{
	LiveSources& live = liveSources();
	Infra::CGuard guard(live.mutex);
	if (born)
		++live.count;
	else
		--live.count;
	live.changed.notify_all();
}

} // namespace

// ---- RecordedServer -------------------------------------------------------

RecordedServer RecordedServer::copyOf(const Component::ServerInfo& server)
{
	RecordedServer copy;
	copy.address = copyText(server.address);
	copy.port = server.port;
	copy.userName = copyText(server.userName);
	copy.password = copyText(server.password);
	copy.reserved = server.reserved;
	copy.flag1 = server.flag1;
	copy.flag2 = server.flag2;
	copy.protocol = copyText(server.protocol);
	copy.url = copyText(server.url);
	// Pointers are tested, not contents: an address that points to an empty string makes `none`
	// false.
	copy.none = !server.address && server.port == 0 && !server.userName && !server.password && server.reserved == 0 &&
	            server.flag1 == 0 && server.flag2 == 0 && !server.protocol && !server.url;
	return copy;
}

std::string RecordedServer::describe() const
{
	if (none)
		return "none";
	std::ostringstream out;
	out << "{";
	describeText(out, "address", address);
	out << " port=" << port;
	describeText(out, "userName", userName);
	// Test passwords are not secret, but a habit is a habit: show only the length.
	out << " password=";
	if (password)
		out << "<" << password->size() << " chars>";
	else
		out << "null";
	out << " reserved=" << reserved << " flag1=" << unsigned(flag1) << " flag2=" << unsigned(flag2);
	describeText(out, "protocol", protocol);
	describeText(out, "url", url);
	out << " }";
	return out.str();
}

// ---- FakeCall ---------------------------------------------------------------

const char* kindName(FakeCall::Kind kind)
{
	switch (kind) {
	case FakeCall::create: return "create";
	case FakeCall::instance: return "instance";
	case FakeCall::instanceUrl: return "instanceUrl";
	case FakeCall::start: return "start";
	case FakeCall::stop: return "stop";
	case FakeCall::pause: return "pause";
	case FakeCall::resume: return "resume";
	case FakeCall::setSpeed: return "setSpeed";
	case FakeCall::seek: return "seek";
	case FakeCall::seekByTime: return "seekByTime";
	case FakeCall::stepFrame: return "stepFrame";
	case FakeCall::getTime: return "getTime";
	case FakeCall::getSpeed: return "getSpeed";
	case FakeCall::getError: return "getError";
	case FakeCall::config: return "config";
	}
	return "?";
}

std::ostream& operator<<(std::ostream& out, FakeCall::Kind kind)
{
	return out << kindName(kind);
}

// Prints the source and its call, such as Local#2 setSpeed(2). Kinds that fall to the default,
// such as pause, end after the name.
std::ostream& operator<<(std::ostream& out, const FakeCall& call)
{
	out << call.clsid << "#" << call.source << " " << kindName(call.kind);
	switch (call.kind) {
	case FakeCall::create:
		out << "(\"" << call.name << "\", \"" << call.family << "\") server " << call.server.describe();
		break;
	case FakeCall::instance:
		out << "(" << call.channel << ", " << int(call.type) << ", \"" << call.family << "\") server "
		    << call.server.describe();
		break;
	case FakeCall::instanceUrl:
		out << "(" << (call.url ? "\"" + *call.url + "\"" : std::string("null")) << ", " << call.mode
		    << ") server " << call.server.describe();
		break;
	case FakeCall::stop: out << (call.procMatchesStart ? "(started proc)" : "(other proc)"); break;
	case FakeCall::setSpeed: out << "(" << call.speed << ")"; break;
	case FakeCall::seek: out << "(" << call.offset << ", " << int(call.position) << ")"; break;
	case FakeCall::seekByTime: out << "(" << call.time.makeTime() << ")"; break;
	case FakeCall::stepFrame: out << "(" << call.count << ", " << call.longStep << ")"; break;
	case FakeCall::config: out << "(" << call.parameters.toStyledString() << ")"; break;
	default: break;
	}
	return out;
}

// ---- CFakeCallLog -----------------------------------------------------------

void CFakeCallLog::record(const FakeCall& call)
{
	Infra::CGuard guard(m_mutex);
	m_calls.push_back(call);
	m_changed.notify_all();
}

std::vector<FakeCall> CFakeCallLog::calls() const
{
	Infra::CGuard guard(m_mutex);
	return m_calls;
}

std::vector<FakeCall> CFakeCallLog::calls(FakeCall::Kind kind) const
{
	Infra::CGuard guard(m_mutex);
	std::vector<FakeCall> found;
	for (const FakeCall& call : m_calls)
		if (call.kind == kind)
			found.push_back(call);
	return found;
}

size_t CFakeCallLog::count(FakeCall::Kind kind) const
{
	Infra::CGuard guard(m_mutex);
	size_t n = 0;
	for (const FakeCall& call : m_calls)
		if (call.kind == kind)
			++n;
	return n;
}

// ADD_FAILURE is not fatal: with no match the test is marked failed but runs on with a blank call
// of the requested kind.
FakeCall CFakeCallLog::first(FakeCall::Kind kind) const
{
	Infra::CGuard guard(m_mutex);
	for (const FakeCall& call : m_calls)
		if (call.kind == kind)
			return call;
	ADD_FAILURE() << "no " << kindName(kind) << " call recorded";
	FakeCall none;
	none.kind = kind;
	return none;
}

std::vector<FakeCall::Kind> CFakeCallLog::kinds() const
{
	Infra::CGuard guard(m_mutex);
	std::vector<FakeCall::Kind> kinds;
	for (const FakeCall& call : m_calls)
		kinds.push_back(call.kind);
	return kinds;
}

// Recounts the whole log at each wake, so calls made before the wait count too. After clear() the
// count starts again from zero.
bool CFakeCallLog::waitFor(FakeCall::Kind kind, size_t count, int timeoutMs) const
{
	std::unique_lock<Infra::CMutex> lock(m_mutex);
	return m_changed.wait_for(lock, realTimeout(timeoutMs), [&]() MIROX_NO_THREAD_SAFETY_ANALYSIS {
		size_t n = 0;
		for (const FakeCall& call : m_calls)
			if (call.kind == kind)
				++n;
		return n >= count;
	});
}

void CFakeCallLog::clear()
{
	Infra::CGuard guard(m_mutex);
	m_calls.clear();
}

// ---- CFakeStreamSource ------------------------------------------------------

CFakeStreamSource::CFakeStreamSource(std::string clsid, int index, std::shared_ptr<CFakeCallLog> log,
                                     const FakeSourceSettings& settings)
    : m_clsid(std::move(clsid)), m_index(index), m_log(std::move(log)), m_settings(settings)
{
	countLiveSource(true);
}

CFakeStreamSource::~CFakeStreamSource()
{
	// The thread is moved out under the lock and joined after its release, since the loop needs
	// m_mutex to see m_quit and leave. Frames still queued are dropped.
	std::thread thread;
	{
		Infra::CGuard guard(m_mutex);
		m_quit = true;
		m_started = false;
		m_proc = FrameProc();
		thread = std::move(m_thread);
		m_changed.notify_all();
	}
	// Not joinable when the delivery thread itself is freeing the source.
	if (thread.joinable())
		thread.join();
	// Counted down after the join, so a test that sees the number fall knows that this source's
	// proc is no longer running.
	countLiveSource(false);
}

size_t CFakeStreamSource::liveCount()
{
	LiveSources& live = liveSources();
	Infra::CGuard guard(live.mutex);
	return live.count;
}

// Waits for exact equality, tested when the waiter wakes, so a value held only briefly can be
// missed. Wait for a number at which the count settles.
bool CFakeStreamSource::waitForLiveCount(size_t count, int timeoutMs)
{
	LiveSources& live = liveSources();
	std::unique_lock<Infra::CMutex> lock(live.mutex);
	return live.changed.wait_for(lock, realTimeout(timeoutMs),
	                             [&]() MIROX_NO_THREAD_SAFETY_ANALYSIS { return live.count == count; });
}

void CFakeStreamSource::destroy()
{
	{
		Infra::CGuard guard(m_mutex);
		if (onDeliveryThreadLocked()) {
			// The thread cannot join itself: it ends after the running proc and frees the source then.
			m_quit = true;
			m_freeOnExit = true;
			m_thread.detach();
			m_changed.notify_all();
			return;
		}
	}
	// Reached with the guard gone: the destructor locks m_mutex itself, and a guard must not
	// unlock a mutex that has been freed.
	delete this;
}

Infra::CVersion CFakeStreamSource::getVersion()
{
	return Infra::CVersion("FakeStreamSource", 1, 0, 0, "", __DATE__);
}

// Call with m_mutex held, as start() writes m_thread and m_threadId under it. Once destroy() has
// detached the thread, the answer is false even on that thread.
bool CFakeStreamSource::onDeliveryThreadLocked() const
{
	return m_thread.joinable() && std::this_thread::get_id() == m_threadId;
}

void CFakeStreamSource::record(FakeCall call) const
{
	call.clsid = m_clsid;
	call.source = m_index;
	m_log->record(call);
}

// An empty proc, a configured failure or a source that is quitting gives false and changes
// nothing, but is still logged. Starting again replaces the proc and keeps the thread. The log
// entry follows the wait for the start frames, so calls the proc makes on the source during those
// frames are logged before the start.
bool CFakeStreamSource::start(FrameProc proc)
{
	FakeCall call;
	call.kind = FakeCall::start;
	call.proc = proc;
	bool started = false;
	bool waitForStartFrames = false;
	size_t startFramesDone = 0;
	{
		Infra::CGuard guard(m_mutex);
		if (!m_settings.startFails && !proc.empty() && !m_quit) {
			m_proc = proc;
			m_startedProc = proc;
			m_started = true;
			// A new thread first has to get m_mutex, held here, so m_threadId is set before its
			// loop can run a proc.
			if (!m_thread.joinable()) {
				m_thread = std::thread([this]() { deliveryLoop(); });
				m_threadId = m_thread.get_id();
			}
			// On the delivery thread start() would be waiting for itself, so there the start
			// frames are kept for a later start().
			if (!m_startFrames.empty() && !onDeliveryThreadLocked()) {
				m_queue.insert(m_queue.end(), m_startFrames.begin(), m_startFrames.end());
				m_startFrames.clear();
				// The value m_delivered must reach once everything ahead is done: with 3
				// delivered, 1 in the proc, 1 queued and 2 start frames added, the queue holds 3
				// and the target is 3 + 1 + 3 = 7.
				startFramesDone = m_delivered + (m_inProc ? 1 : 0) + m_queue.size();
				waitForStartFrames = true;
			}
			m_changed.notify_all();
			started = true;
		}
	}
	if (waitForStartFrames) {
		// A stop in the meantime keeps the rest queued: start must not wait for them then.
		std::unique_lock<Infra::CMutex> lock(m_mutex);
		m_changed.wait_for(lock, realTimeout(kFakeWaitTimeoutMs), [&]() MIROX_NO_THREAD_SAFETY_ANALYSIS {
			return m_delivered >= startFramesDone || m_quit || !m_started;
		});
	}
	record(call);
	return started;
}

// Ends delivery whichever proc is passed; whether it matches the started one is only logged.
// m_startedProc is kept, so a second stop with the same proc still matches. Queued frames stay for
// the next start().
bool CFakeStreamSource::stop(FrameProc proc)
{
	FakeCall call;
	call.kind = FakeCall::stop;
	call.proc = proc;
	{
		std::unique_lock<Infra::CMutex> lock(m_mutex);
		call.procMatchesStart = !m_startedProc.empty() && proc == m_startedProc;
		m_started = false;
		m_proc = FrameProc();
		// From inside proc the running call is the caller's own: waiting for it would never end.
		if (!onDeliveryThreadLocked())
			m_changed.wait(lock, [this]() MIROX_NO_THREAD_SAFETY_ANALYSIS { return !m_inProc; });
	}
	// Recorded once proc is quiet, so a test that waited for the stop may rely on it.
	record(call);
	return true;
}

// The lock is released while proc runs, so the proc can call the source, and m_inProc tells stop()
// that a call is under way. Quitting wins over frames still queued.
void CFakeStreamSource::deliveryLoop()
{
	std::unique_lock<Infra::CMutex> lock(m_mutex);
	for (;;) {
		m_changed.wait(lock, [this]() MIROX_NO_THREAD_SAFETY_ANALYSIS {
			return m_quit || (m_started && !m_queue.empty());
		});
		if (m_quit)
			break;
		{
			CMediaFrame frame = m_queue.front();
			m_queue.pop_front();
			// Copied under the lock, because stop() may empty m_proc while the call is running.
			FrameProc proc = m_proc;
			m_inProc = true;
			lock.unlock();
			proc(frame);
			// The frame copy goes before the count moves, so a test that waited sees it released.
		}
		lock.lock();
		m_inProc = false;
		++m_delivered;
		m_changed.notify_all();
	}
	// Read under the lock, which is then released before the delete, since m_mutex is a member of
	// the object being freed.
	bool freeSelf = m_freeOnExit;
	lock.unlock();
	if (freeSelf)
		delete this;
}

bool CFakeStreamSource::recordControl(FakeCall call) const
{
	record(call);
	return settings().controlResult;
}

// `field` picks the setting to report, so the getters can share this code. One snapshot supplies
// both result and value, so a setter on another thread cannot come between them. On failure
// `value` is left as it was.
template <class T>
bool CFakeStreamSource::recordQuery(FakeCall::Kind kind, T FakeSourceSettings::*field, T& value) const
{
	FakeCall call;
	call.kind = kind;
	const FakeSourceSettings current = settings();
	if (current.controlResult)
		value = current.*field;
	record(call);
	return current.controlResult;
}

bool CFakeStreamSource::pause()
{
	FakeCall call;
	call.kind = FakeCall::pause;
	return recordControl(call);
}

bool CFakeStreamSource::resume()
{
	FakeCall call;
	call.kind = FakeCall::resume;
	return recordControl(call);
}

// Does not go through recordControl because a successful call also stores the speed: after
// setSpeed(2), getSpeed gives 2. A refused call leaves the earlier speed.
bool CFakeStreamSource::setSpeed(float speed)
{
	FakeCall call;
	call.kind = FakeCall::setSpeed;
	call.speed = speed;
	bool result;
	{
		Infra::CGuard guard(m_mutex);
		result = m_settings.controlResult;
		if (result)
			m_settings.speed = speed;
	}
	record(call);
	return result;
}

bool CFakeStreamSource::seek(int offset, Infra::CFile::SeekPosition position)
{
	FakeCall call;
	call.kind = FakeCall::seek;
	call.offset = offset;
	call.position = position;
	return recordControl(call);
}

// Leaves the stored time alone: getTime goes on reporting what setTime or the initial settings
// gave.
bool CFakeStreamSource::seekByTime(const Infra::CTime& time)
{
	FakeCall call;
	call.kind = FakeCall::seekByTime;
	call.time = time;
	return recordControl(call);
}

bool CFakeStreamSource::stepFrame(int count, bool longStep)
{
	FakeCall call;
	call.kind = FakeCall::stepFrame;
	call.count = count;
	call.longStep = longStep;
	return recordControl(call);
}

bool CFakeStreamSource::getTime(Infra::CTime& time)
{
	return recordQuery(FakeCall::getTime, &FakeSourceSettings::time, time);
}

bool CFakeStreamSource::getSpeed(float& speed)
{
	return recordQuery(FakeCall::getSpeed, &FakeSourceSettings::speed, speed);
}

bool CFakeStreamSource::getError(int& error)
{
	return recordQuery(FakeCall::getError, &FakeSourceSettings::error, error);
}

bool CFakeStreamSource::config(const Json::Value& parameters)
{
	FakeCall call;
	call.kind = FakeCall::config;
	call.parameters = parameters;
	return recordControl(call);
}

// Frames may be queued before start() or after stop(); they wait until the source is started.
void CFakeStreamSource::deliver(const CMediaFrame& frame)
{
	Infra::CGuard guard(m_mutex);
	m_queue.push_back(frame);
	m_changed.notify_all();
}

void CFakeStreamSource::breakStream()
{
	deliver(CMediaFrame());
}

// Held apart from the queue, so the loop needs no waking. A start() that fails keeps them for the
// next one.
void CFakeStreamSource::deliverOnNextStart(const CMediaFrame& frame)
{
	Infra::CGuard guard(m_mutex);
	m_startFrames.push_back(frame);
}

size_t CFakeStreamSource::delivered() const
{
	Infra::CGuard guard(m_mutex);
	return m_delivered;
}

// Leaves out the frame in the proc: with three queued and the first being handled, pending() is 2
// and delivered() still 0.
size_t CFakeStreamSource::pending() const
{
	Infra::CGuard guard(m_mutex);
	return m_queue.size();
}

bool CFakeStreamSource::waitForDelivered(size_t count, int timeoutMs) const
{
	std::unique_lock<Infra::CMutex> lock(m_mutex);
	return m_changed.wait_for(lock, realTimeout(timeoutMs),
	                          [&]() MIROX_NO_THREAD_SAFETY_ANALYSIS { return m_delivered >= count; });
}

bool CFakeStreamSource::started() const
{
	Infra::CGuard guard(m_mutex);
	return m_started;
}

// Still set after stop(), so a test can compare it later.
FrameProc CFakeStreamSource::startedProc() const
{
	Infra::CGuard guard(m_mutex);
	return m_startedProc;
}

void CFakeStreamSource::setStartFails(bool fails)
{
	Infra::CGuard guard(m_mutex);
	m_settings.startFails = fails;
}

// Applies to the getters as well: with false, getTime, getSpeed and getError fail too. start() has
// its own switch, and stop() returns true regardless.
void CFakeStreamSource::setControlResult(bool result)
{
	Infra::CGuard guard(m_mutex);
	m_settings.controlResult = result;
}

void CFakeStreamSource::setError(int error)
{
	Infra::CGuard guard(m_mutex);
	m_settings.error = error;
}

void CFakeStreamSource::setSpeedValue(float speed)
{
	Infra::CGuard guard(m_mutex);
	m_settings.speed = speed;
}

void CFakeStreamSource::setTime(const Infra::CTime& time)
{
	Infra::CGuard guard(m_mutex);
	m_settings.time = time;
}

FakeSourceSettings CFakeStreamSource::settings() const
{
	Infra::CGuard guard(m_mutex);
	return m_settings;
}

// ---- CFakeStreamSourceFactory -----------------------------------------------

CFakeStreamSourceFactory::CFakeStreamSourceFactory(const char* clsid, std::shared_ptr<CFakeCallLog> log)
    : m_clsid(clsid ? clsid : ""), m_log(log ? std::move(log) : std::make_shared<CFakeCallLog>())
{
	m_registered = registerFactory(IStreamSource::interfaceName());
}

CFakeStreamSourceFactory::~CFakeStreamSourceFactory()
{
	if (m_registered)
		unregisterFactory(IStreamSource::interfaceName());
	// m_sources releases the factory's references; sources still held elsewhere live on.
}

IStreamSource* CFakeStreamSourceFactory::create(const std::string& name, const std::string& family)
{
	FakeCall call;
	call.kind = FakeCall::create;
	call.name = name;
	call.family = family;
	return make(call, true, std::string());
}

IStreamSource* CFakeStreamSourceFactory::instance(int channel, StreamType type, const std::string& family)
{
	FakeCall call;
	call.kind = FakeCall::instance;
	call.channel = channel;
	call.type = type;
	call.family = family;
	std::ostringstream key;
	// The leading word keeps a channel request from sharing a key with a URL request. Channel 2,
	// type 0 and family "Local" give "channel 2 type 0 family Local".
	key << "channel " << channel << " type " << int(type) << " family " << family;
	return make(call, false, key.str());
}

IStreamSource* CFakeStreamSourceFactory::instance(const char* url, int mode)
{
	FakeCall call;
	call.kind = FakeCall::instanceUrl;
	call.url = copyText(url);
	call.mode = mode;
	std::ostringstream key;
	key << "url " << (url ? url : "(null)") << " mode " << mode;
	return make(call, false, key.str());
}

// Failed requests are logged too and return null. The entry is written after m_mutex is released,
// so a test woken by waitForSources may look before it is there; wait on the log when the entry
// matters.
IStreamSource* CFakeStreamSourceFactory::make(FakeCall call, bool isCreate, const std::string& key)
{
	call.clsid = m_clsid;
	call.server = RecordedServer::copyOf(Component::getCurrentServerInfo());
	CFakeStreamSource* made = nullptr;
	{
		Infra::CGuard guard(m_mutex);
		bool fails = isCreate ? m_createFails : m_instanceFails;
		if (!fails) {
			if (!isCreate && m_sharedInstance) {
				auto shared = m_shared.find(key);
				if (shared != m_shared.end()) {
					// m_shared holds positions in m_sources, which stay valid because that list
					// only grows.
					made = m_sources[shared->second].get();
					call.source = made->index();
				}
			}
			if (!made) {
				call.source = int(m_sources.size());
				made = new CFakeStreamSource(m_clsid, call.source, m_log, m_settings);
				m_sources.push_back(Component::TComPtr<CFakeStreamSource>::adopt(made));
				// Keys are noted even while sharing is off, and emplace keeps the first entry: two
				// unshared requests with one key make sources 0 and 1, and once sharing is turned
				// on the next gets source 0.
				if (!isCreate)
					m_shared.emplace(key, size_t(call.source));
			}
			// One reference for the caller besides the factory's own.
			made->addRef();
		}
		m_changed.notify_all();
	}
	m_log->record(call);
	return made;
}

void CFakeStreamSourceFactory::setCreateFails(bool fails)
{
	Infra::CGuard guard(m_mutex);
	m_createFails = fails;
}

void CFakeStreamSourceFactory::setInstanceFails(bool fails)
{
	Infra::CGuard guard(m_mutex);
	m_instanceFails = fails;
}

void CFakeStreamSourceFactory::setSharedInstance(bool shared)
{
	Infra::CGuard guard(m_mutex);
	m_sharedInstance = shared;
}

// Copied into sources made later; existing ones, including a shared one handed out again, keep
// their own.
void CFakeStreamSourceFactory::setSourceSettings(const FakeSourceSettings& settings)
{
	Infra::CGuard guard(m_mutex);
	m_settings = settings;
}

// The copies hold references, so the sources stay alive, and in liveCount(), until the caller
// drops them.
std::vector<Component::TComPtr<CFakeStreamSource>> CFakeStreamSourceFactory::sources() const
{
	Infra::CGuard guard(m_mutex);
	return m_sources;
}

Component::TComPtr<CFakeStreamSource> CFakeStreamSourceFactory::source(size_t index) const
{
	Infra::CGuard guard(m_mutex);
	if (index >= m_sources.size())
		return Component::TComPtr<CFakeStreamSource>();
	return m_sources[index];
}

Component::TComPtr<CFakeStreamSource> CFakeStreamSourceFactory::lastSource() const
{
	Infra::CGuard guard(m_mutex);
	if (m_sources.empty())
		return Component::TComPtr<CFakeStreamSource>();
	return m_sources.back();
}

size_t CFakeStreamSourceFactory::sourceCount() const
{
	Infra::CGuard guard(m_mutex);
	return m_sources.size();
}

// Counts sources made, so an instance() call that reuses a shared source does not raise the
// number. Failed requests do not either.
bool CFakeStreamSourceFactory::waitForSources(size_t count, int timeoutMs) const
{
	std::unique_lock<Infra::CMutex> lock(m_mutex);
	return m_changed.wait_for(lock, realTimeout(timeoutMs),
	                          [&]() MIROX_NO_THREAD_SAFETY_ANALYSIS { return m_sources.size() >= count; });
}

} // namespace Testing
} // namespace Stream
} // namespace Mirox
