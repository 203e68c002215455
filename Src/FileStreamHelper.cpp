#include "FileStreamHelper.h"

#include "CreateStream.h"
#include "Component/Factory.h"
#include "Infra/Log.h"

namespace Mirox {
namespace Stream {

namespace {

const int kReceiverSlots = 16;
const uint32_t kFirstRestartDelayMs = 2000;
/// Delays below this are doubled after each attempt, so they stop growing
/// at 1024 s: past that a dead file is retried about every 17 minutes.
const uint32_t kRestartGrowthLimitMs = 600000;

} // namespace

CFileStreamHelper* CFileStreamHelper::create(const std::string& fileName, const Json::Value& config)
{
	return new CFileStreamHelper(fileName, config);
}

CFileStreamHelper::CFileStreamHelper(const std::string& fileName, const Json::Value& config)
	: m_frameSignal(kReceiverSlots)
	, m_fileName(fileName)
	, m_config(config)
	, m_stateSignal(kReceiverSlots)
	, m_state(stateIdle)
	, m_error(0)
	, m_local(config.isNull())
	, m_started(false)
	, m_stalled(false)
	, m_reconnectTimer("File Stream Connect Timer")
	, m_interval(kFirstRestartDelayMs)
	, m_restarting(false)
	, m_destroying(false)
{
	Component::TComPtr<IStreamSource> created = createSource();
	if (created && !m_local) {
		int error = 0;
		if (created->getError(error))
			m_error = error;
	}
	Infra::CGuard guard(m_sourceMutex);
	m_source = created;
}

CFileStreamHelper::~CFileStreamHelper()
{
	// The restart timer goes first: a restart in progress would start the
	// source again after it had been stopped. A frame that breaks while the
	// source is being stopped arms nothing once m_destroying is set.
	m_destroying = true;
	m_reconnectTimer.stopAndWait();
	Component::TComPtr<IStreamSource> current = source();
	if (current)
		current->stop(frameProc());
	m_reconnectTimer.stopAndWait();
}

void CFileStreamHelper::destroy()
{
	delete this;
}

Infra::CVersion CFileStreamHelper::getVersion()
{
	return Infra::CVersion("FileStreamHelper", 1, 0, 0, "", "Mar 17 2017");
}

Component::TComPtr<IStreamSource> CFileStreamHelper::createSource() const
{
	if (m_local)
		return Component::createComponentObject<IStreamSource, std::string, char[6]>(
			m_fileName, "Mirox", Component::ClassID("Local.MediaFileStream"), Component::ServerInfo::none);
	return Helper::createFileStream(m_fileName, m_config);
}

Component::TComPtr<IStreamSource> CFileStreamHelper::source() const
{
	Infra::CGuard guard(m_sourceMutex);
	return m_source;
}

bool CFileStreamHelper::config(const Json::Value& parameters)
{
	Component::TComPtr<IStreamSource> current = source();
	return current && current->config(parameters);
}

bool CFileStreamHelper::attach(FrameProc proc)
{
	const int result = m_frameSignal.attach(proc, Infra::TSignal1<const CMediaFrame&>::any);
	return result > 0 || result == -2;
}

bool CFileStreamHelper::detach(FrameProc proc, bool wait)
{
	return m_frameSignal.detach(proc, wait) >= 0;
}

bool CFileStreamHelper::play()
{
	Component::TComPtr<IStreamSource> current = source();
	if (!current) {
		Infra::CGuard guard(m_restartMutex);
		armFirstRestartLocked();
		return false;
	}
	if (m_started)
		return current->resume();
	m_started = current->start(frameProc());
	return m_started;
}

bool CFileStreamHelper::pause()
{
	Component::TComPtr<IStreamSource> current = source();
	return current && current->pause();
}

bool CFileStreamHelper::setSpeed(float speed)
{
	Component::TComPtr<IStreamSource> current = source();
	return current && current->setSpeed(speed);
}

bool CFileStreamHelper::getSpeed(float& speed)
{
	Component::TComPtr<IStreamSource> current = source();
	return current && current->getSpeed(speed);
}

bool CFileStreamHelper::seek(int offset, Infra::CFile::SeekPosition position)
{
	if (!m_local)
		return false;
	Component::TComPtr<IStreamSource> current = source();
	return current && current->seek(offset, position);
}

bool CFileStreamHelper::seekByTime(const Infra::CTime& time)
{
	Component::TComPtr<IStreamSource> current = source();
	return current && current->seekByTime(time);
}

bool CFileStreamHelper::stepFrame(int count, bool longStep)
{
	Component::TComPtr<IStreamSource> current = source();
	return current && current->stepFrame(count, longStep);
}

bool CFileStreamHelper::getTime(Infra::CTime& time)
{
	Component::TComPtr<IStreamSource> current = source();
	return current && current->getTime(time);
}

bool CFileStreamHelper::attachState(StateProc proc)
{
	const int result = m_stateSignal.attach(proc, Infra::TSignal1<State>::any);
	return result > 0 || result == -2;
}

bool CFileStreamHelper::detachState(StateProc proc, bool wait)
{
	return m_stateSignal.detach(proc, wait) >= 0;
}

bool CFileStreamHelper::getState(State& state)
{
	state = m_state;
	return true;
}

bool CFileStreamHelper::getError(int& error) const
{
	error = m_error;
	return true;
}

void CFileStreamHelper::handle_frame(const CMediaFrame& frame)
{
	if (frame.valid()) {
		const bool recovered = m_stalled;
		if (recovered || m_restarting)
			endRestarts();
		if (!recovered) {
			m_frameSignal(frame);
			return;
		}
		m_state = stateRunning;
		Infra::logTrace("NULL packet>>stateRunning()\n");
		m_stateSignal(stateRunning);
		return; // the frame that ends a failure is not handed on
	}

	Component::TComPtr<IStreamSource> current = source();
	if (!m_local && current) {
		int error = 0;
		if (current->getError(error))
			m_error = error;
	}
	m_state = stateError;
	m_stateSignal(stateError);
	Infra::CGuard guard(m_restartMutex);
	m_stalled = true;
	armFirstRestartLocked();
}

void CFileStreamHelper::armFirstRestartLocked()
{
	// A restart under way decides at its end, under this mutex, from m_stalled
	// and the recovery count; arming here as well would cut its back-off short.
	if (m_destroying || m_reconnecting || m_reconnectTimer.isStarted())
		return;
	m_interval = kFirstRestartDelayMs;
	startRestartTimer(kFirstRestartDelayMs);
}

void CFileStreamHelper::endRestarts()
{
	// The timer is stopped without waiting: a restart in progress waits in the
	// source's stop for the frame being handled now, so waiting for it here
	// would deadlock; the recovery count keeps it from arming the timer again.
	Infra::CGuard guard(m_restartMutex);
	m_stalled = false;
	m_restarting = false;
	++m_recoveries;
	m_reconnectTimer.stop(false);
}

void CFileStreamHelper::on_reconnect(unsigned long)
{
	uint64_t recoveries;
	{
		Infra::CGuard guard(m_restartMutex);
		if (m_destroying)
			return;
		m_reconnecting = true;
		recoveries = m_recoveries;
	}

	// The mutex stays free while the source is stopped and started: its stop
	// waits for the frame being handled, and that frame may need the mutex.
	Component::TComPtr<IStreamSource> current = source();
	if (!current) {
		current = createSource();
		if (current) {
			Infra::CGuard guard(m_sourceMutex);
			m_source = current;
		}
	}
	if (current) {
		current->stop(frameProc());
		current->start(frameProc());
	}

	Infra::CGuard guard(m_restartMutex);
	m_reconnecting = false;
	if (!current || m_destroying)
		return; // nothing to restart: the chain ends here
	if (m_recoveries == recoveries) {
		// No good frame yet: try again later.
		uint32_t interval = m_interval;
		if (interval < kRestartGrowthLimitMs) {
			interval *= 2;
			m_interval = interval;
		}
		startRestartTimer(interval);
	} else if (m_stalled) {
		// The stream came back and broke again while it was being started:
		// that break begins a new run of restarts.
		m_interval = kFirstRestartDelayMs;
		startRestartTimer(kFirstRestartDelayMs);
	}
}

void CFileStreamHelper::startRestartTimer(uint32_t delayMs)
{
	m_restarting = true;
	m_reconnectTimer.start(Infra::TFunction1<void, unsigned long>(&CFileStreamHelper::on_reconnect, this), delayMs, 0,
	                       0, 0);
}

} // namespace Stream
} // namespace Mirox
