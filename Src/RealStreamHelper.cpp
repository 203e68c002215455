#include "RealStreamHelper.h"

#include "CreateStream.h"
#include "CreateStreamInternal.h"
#include "Component/ObjectTable.h"
#include "Factories.h"
#include "Infra/LastError.h"
#include "Infra/Log.h"

namespace Mirox {
namespace Stream {

namespace {

const char* const kSourceFile = "Src/RealStreamHelper";
const int kReceiverSlots = 16;
const int kFrameQueueCapacity = 1680;
const uint32_t kReconnectPeriodMs = 2000;
/// The timer service's callback timeout setting, passed on every start.
const uint32_t kTimerTimeoutMs = 60000;

typedef Component::TSingletonFactory<CRealStreamHelperFactory::CRealStreamHelperTag, CRealStreamHelper, Json::Value>
	SharedHelpers;

/// Builds the table of shared helpers while the library loads, so that it
/// exists before any request and is destroyed only at exit.
struct SharedHelpersCreator
{
	SharedHelpersCreator() { SharedHelpers::table(); }
} sharedHelpersCreator;

int channelOf(const Json::Value& config)
{
	if (!config.isObject())
		return 0;
	const Json::Value& channel = config["VideoChannel"];
	return channel.isInt() ? channel.asInt() : 0;
}

} // namespace

CRealStreamHelper* CRealStreamHelper::create(const Json::Value& config)
{
	return new CRealStreamHelper(config);
}

CRealStreamHelper::CRealStreamHelper(const Json::Value& config)
	: m_frameSignal(kReceiverSlots)
	, m_stateSignal(kReceiverSlots)
	, m_state(stateIdle)
	, m_error(0)
	, m_offline(true)
	, m_stopping(false)
	, m_live(false)
	, m_connectTimer("RealStreamHelperConnect")
	, m_delayTimer("RealStreamHelperDelay")
	, m_channel(0)
	, m_preRecord(false)
	, m_frameQueue(kFrameQueueCapacity)
{
	// A configuration that yields no source still builds a helper: its first
	// attach fails over to reconnection.
	setSource(Helper::getRealStream(config));
	m_config = config;
	m_channel = channelOf(config);
	m_frameQueue.limit(0);
}

CRealStreamHelper::~CRealStreamHelper()
{
	m_stopping = true;
	m_connectTimer.stopAndWait();
	Component::TComPtr<IStreamSource> source = takeSource();
	if (source)
		source->stop(frameProc());
	m_delayTimer.stopAndWait();
	m_connectTimer.stopAndWait();
	// A reconnect tick that ran while the timers were being stopped may have
	// created a source of its own; it was never started, but it must not
	// outlive this helper holding our frame procedure either.
	source = takeSource();
	if (source)
		source->stop(frameProc());
}

void CRealStreamHelper::destroy()
{
	delete this;
}

Infra::CVersion CRealStreamHelper::getVersion()
{
	return Infra::CVersion("RealStreamHelper", 1, 0, 0, "", "Mar 17 2017");
}

Json::Value CRealStreamHelper::key() const
{
	return m_config;
}

bool CRealStreamHelper::config(const Json::Value&)
{
	return true;
}

bool CRealStreamHelper::attach(FrameProc proc)
{
	Infra::CGuard guard(m_procMutex);
	const int result = m_frameSignal.attach(proc, Infra::TSignal1<const CMediaFrame&>::any);
	if (result == -2 || (result >= 1 && m_live))
		return true;
	if (result < 1) {
		Infra::logInfo("chan(%d)%s:%d: proc not attached!\n", m_channel, kSourceFile, __LINE__);
		return false;
	}

	// The first receiver: start the source.
	m_live = true;
	Component::TComPtr<IStreamSource> current = source();
	if (current && current->start(frameProc()))
		return true;

	Infra::logError("chan(%d)%s:%d: create stream source in start failed!\n", m_channel, kSourceFile, __LINE__);
	if (!current)
		Helper::reportMissingRealStreamSource(m_config);
	changeState(stateError);
	if (current) {
		takeSource();
		current->stop(frameProc());
	}
	if (!m_live)
		return true; // a state receiver detached the receiver again: stay stopped
	m_connectTimer.start(Infra::TFunction1<void, unsigned long>(&CRealStreamHelper::onReconnect, this), 0,
	                     kReconnectPeriodMs, 0, kTimerTimeoutMs);
	return true;
}

bool CRealStreamHelper::detach(FrameProc proc, bool wait)
{
	int result = -1;
	if (wait) {
		// The wait holds no lock of the helper: the receiver waited for may
		// attach or detach on this helper from inside its call.
		result = m_frameSignal.detach(proc, true);
		if (result != 0)
			return result >= 0; // not the last: whoever frees the last slot stops
	}
	Infra::CGuard guard(m_procMutex);
	if (!wait)
		result = m_frameSignal.detach(proc, false);
	// Attaches hold m_procMutex, so an empty signal here stays empty until the stop is over.
	if (result >= 0 && m_live && m_frameSignal.attachedCount() == 0)
		stopLocked();
	return result >= 0;
}

void CRealStreamHelper::stopLocked()
{
	m_live = false;
	m_stopping = true;
	m_connectTimer.stopAndWait();
	Component::TComPtr<IStreamSource> current = takeSource();
	if (current)
		current->stop(frameProc());
	else
		Infra::logError("%s:%d:stream source is null!\n", kSourceFile, __LINE__);
	m_delayTimer.stopAndWait();
	m_connectTimer.stopAndWait();
	m_stopping = false;
	m_offline = true;
	changeState(stateIdle);
	m_frameQueue.clear();
}

bool CRealStreamHelper::detachPendingForTesting(FrameProc proc)
{
	return m_frameSignal.detachPendingForTesting(proc);
}

bool CRealStreamHelper::getFrame(long long& seq, long long& lost, CMediaFrame& frame)
{
	frame = m_frameQueue.getFrame(seq, lost);
	return true;
}

bool CRealStreamHelper::getPreFrameSn(int seconds, long long& seq)
{
	seq = m_frameQueue.getPreFrameSn(seconds);
	return true;
}

bool CRealStreamHelper::adjustPreCount(int count)
{
	if (count == 0) {
		m_preRecord = false;
		m_frameQueue.clear();
	} else {
		m_preRecord = true;
		m_frameQueue.limit(count);
	}
	return true;
}

bool CRealStreamHelper::attachState(StateProc proc)
{
	const int result = m_stateSignal.attach(proc, Infra::TSignal1<State>::any);
	return result > 0 || result == -2;
}

bool CRealStreamHelper::detachState(StateProc proc, bool wait)
{
	return m_stateSignal.detach(proc, wait) >= 0;
}

bool CRealStreamHelper::getState(State& state)
{
	state = m_state;
	return true;
}

bool CRealStreamHelper::getError(int& error)
{
	error = m_error;
	return true;
}

void CRealStreamHelper::handle_frame(const CMediaFrame& frame)
{
	if (frame.valid()) {
		if (m_offline) {
			Infra::logInfo("chan(%d)%s:%d: online detected!\n", m_channel, kSourceFile, __LINE__);
			m_offline = false;
			changeState(stateOnline);
		}
		if (m_preRecord)
			m_frameQueue.putFrame(frame);
		m_frameSignal(frame);
		return;
	}

	// The stream broke. The source is dropped from the delay timer's thread:
	// stopping it here would wait for this very call.
	m_offline = true;
	changeState(stateError);
	m_frameQueue.clear();
	// Not live: a state receiver detached the last receiver on this thread
	// meanwhile, or another thread's last detach is stopping (it stops the
	// delay timer after this call has returned, so a timer armed here does
	// not outlive it either).
	if (!m_stopping && m_live)
		m_delayTimer.start(Infra::TFunction1<void, unsigned long>(&CRealStreamHelper::onDelay, this), 0, 0, 0,
		                   kTimerTimeoutMs);
}

void CRealStreamHelper::onDelay(unsigned long)
{
	m_connectTimer.stopAndWait();
	Component::TComPtr<IStreamSource> current = takeSource();
	// Keeps the source alive until it has been stopped, whoever else drops it.
	Component::TComPtr<Component::IUnknown> client = current.client();
	if (current)
		current->stop(frameProc());
	if (!m_stopping)
		m_connectTimer.start(Infra::TFunction1<void, unsigned long>(&CRealStreamHelper::onReconnect, this),
		                     kReconnectPeriodMs, kReconnectPeriodMs, 0, kTimerTimeoutMs);
	client.reset();
}

void CRealStreamHelper::onReconnect(unsigned long)
{
	if (!m_offline || m_stopping)
		m_connectTimer.stop(false);

	if (!source()) {
		Component::TComPtr<IStreamSource> created = Helper::getRealStream(m_config);
		if (!created)
			return;
		setSource(created);
	}
	if (m_stopping || !m_offline)
		return;

	Component::TComPtr<IStreamSource> current = source();
	if (!current)
		return;
	if (current->start(frameProc())) {
		m_connectTimer.stop(false);
		return;
	}
	// A source that does not start is dropped, so the next tick creates a new one.
	takeSource();
	current->stop(frameProc());
}

Component::TComPtr<IStreamSource> CRealStreamHelper::source() const
{
	Infra::CGuard guard(m_sourceMutex);
	return m_source;
}

void CRealStreamHelper::setSource(const Component::TComPtr<IStreamSource>& source)
{
	Infra::CGuard guard(m_sourceMutex);
	m_source = source;
}

Component::TComPtr<IStreamSource> CRealStreamHelper::takeSource()
{
	Component::TComPtr<IStreamSource> taken;
	Infra::CGuard guard(m_sourceMutex);
	taken.swap(m_source);
	return taken;
}

void CRealStreamHelper::changeState(State state)
{
	m_state = state;
	m_error = static_cast<int>(Infra::getLastError());
	m_stateSignal(state);
}

} // namespace Stream
} // namespace Mirox
