/*
 * Runs one RTSP connection at a time on a delivery thread and hands its frames to a single proc,
 * paced by the clock for a recording and as they arrive for a live stream. Pause, speed and seek
 * calls only change state under m_mutex and wake the thread, which talks to the server. Functions
 * ending in Locked expect m_mutex held; several let it go around network requests and proc, so the
 * state may have changed when they go on. An error ends the run with one empty frame, while the
 * end of a recording keeps the connection for a later seek.
 */
#include "RtspReceiver.h"

#include <algorithm>
#include <cmath>

#include "Infra/Clock.h"
#include "Infra/Log.h"
#include "Infra/Time.h"
#include "NetworkUrl.h"

namespace Mirox {
namespace Sources {

namespace {

uint64_t nowMs()
{
	return Infra::CTime::getCurrentMilliSecond();
}

// Calendar time, for placing a recording; deadlines and pacing use nowMs().
int64_t nowUtcMs()
{
	return static_cast<int64_t>(Infra::CTime::getCurrentUtcMicroSecond() / 1000);
}

} // namespace

std::shared_ptr<CRtspReceiver> CRtspReceiver::create(const Options& options)
{
	// Owned by a shared_ptr from the beginning, because start() calls shared_from_this().
	return std::shared_ptr<CRtspReceiver>(new CRtspReceiver(options));
}

CRtspReceiver::CRtspReceiver(const Options& options)
	: m_playback(options.playback)
	, m_stallTimeoutMs(options.stallTimeoutMs)
	, m_connectTimeoutMs(options.connectTimeoutMs)
	, m_senderClockBoundMs(options.senderClockBoundMs)
	, m_channel(options.channel)
	, m_streamType(options.streamType)
	, m_url(options.url)
	, m_transport(options.transport)
	, m_delivery(options.playback ? "RtspPlayback" : "RtspLive",
	             Infra::TFunction0<void>(&CRtspReceiver::threadMain, this),
	             Infra::TFunction0<void>(&CRtspReceiver::wake, this))
{
	Infra::CPlainGuard guard(m_mutex);
	// A provisional start of the recording: time queries and seeks have a calendar base before the
	// first frame supplies a better one.
	m_startUtcMs = nowUtcMs();
	m_timeUtcMs = m_startUtcMs;
}

// The delivery thread holds a reference while it runs: this runs either
// after it has ended, or on it as it lets its reference go.
CRtspReceiver::~CRtspReceiver() = default;

void CRtspReceiver::setUrl(const std::string& url)
{
	Infra::CPlainGuard guard(m_mutex);
	m_url = url;
}

void CRtspReceiver::setTransport(int transport)
{
	Infra::CPlainGuard guard(m_mutex);
	m_transport = transport;
}

void CRtspReceiver::wake()
{
	Infra::CPlainGuard guard(m_mutex);
	wakeLocked();
}

void CRtspReceiver::wakeLocked()
{
	// The counter lets a waiter tell a command from a spurious wakeup: it goes on when the value
	// differs from the one it noted before waiting.
	++m_generation;
	m_wake.notify_all();
}

// Starting again with the same proc succeeds and changes nothing; a different one is refused until
// the run is over. A pause or seek asked for before the start is kept, and the thread applies it
// once connected.
bool CRtspReceiver::start(FrameProc proc)
{
	if (proc.empty())
		return false;
	CDeliveryThread::CControl control(m_delivery);
	{
		Infra::CPlainGuard guard(m_mutex);
		if (m_shutDown)
			return false;
		if (!m_proc.empty()) {
			if (proc != m_proc)
				Infra::logError("Sources/RtspReceiver:%d: already started for another receiver\n", __LINE__);
			return proc == m_proc;
		}
		m_proc = proc;
		m_error = 0;
		m_pending.clear();
		m_sessionPaused = false;
		m_atEnd = false;
		m_pacer.restart();
		m_pacer.forgetLast();
		// A new thread holds the receiver until it ends; the thread itself,
		// restarted from inside proc, holds it already.
		if (!m_delivery.onThread())
			m_self = shared_from_this();
	}
	if (m_delivery.start())
		return true;
	Infra::CPlainGuard guard(m_mutex);
	Infra::logError("Sources/RtspReceiver:%d: no thread for the stream\n", __LINE__);
	m_proc = FrameProc();
	// With no thread to take it over, m_self would keep the receiver alive for good.
	m_self.reset();
	return false;
}

bool CRtspReceiver::stop(FrameProc proc)
{
	CDeliveryThread::CControl control(m_delivery);
	bool wasStarted = false;
	{
		Infra::CPlainGuard guard(m_mutex);
		if (!m_proc.empty() && proc != m_proc)
			return false;
		wasStarted = !m_proc.empty();
		// Cleared first, so that the thread finds no proc to deliver to. The guard ends before
		// m_delivery.stop(), because the thread waited for there takes m_mutex itself on its way
		// out.
		m_proc = FrameProc();
	}
	// Also a run that ended by itself may still be closing its connection:
	// the stop waits for its thread.
	m_delivery.stop();
	return wasStarted;
}

void CRtspReceiver::shutdown()
{
	CDeliveryThread::CControl control(m_delivery);
	{
		Infra::CPlainGuard guard(m_mutex);
		// Unlike stop(), this is final: a later start() returns false.
		m_shutDown = true;
		m_proc = FrameProc();
	}
	m_delivery.stop();
}

bool CRtspReceiver::pause()
{
	if (!m_playback)
		return false;
	Infra::CPlainGuard guard(m_mutex);
	m_paused = true;
	wakeLocked();
	return true;
}

bool CRtspReceiver::resume()
{
	if (!m_playback)
		return false;
	Infra::CPlainGuard guard(m_mutex);
	m_paused = false;
	wakeLocked();
	return true;
}

bool CRtspReceiver::setSpeed(float speed)
{
	if (!m_playback || !std::isfinite(speed) || speed <= 0)
		return false;
	Infra::CPlainGuard guard(m_mutex);
	m_speed = speed;
	// The old anchor does not fit a new rate: 5000 ms into play at rate 1, a change to 0.5 would
	// make the next frame due at 10000 ms, a freeze of five seconds.
	m_pacer.restart();
	wakeLocked();
	return true;
}

float CRtspReceiver::speed()
{
	Infra::CPlainGuard guard(m_mutex);
	return m_speed;
}

bool CRtspReceiver::seekToPosition(int64_t positionMs)
{
	if (!m_playback)
		return false;
	Infra::CPlainGuard guard(m_mutex);
	m_seekPending = true;
	m_seekTargetMs = std::max<int64_t>(positionMs, 0);
	// Set at once, not when the server has answered, so that relative seeks add up: from 30000 ms,
	// two quick seeks by 10 seconds go to 40000 and then 50000.
	m_positionMs = m_seekTargetMs;
	m_timeUtcMs = m_startUtcMs + m_seekTargetMs;
	wakeLocked();
	return true;
}

bool CRtspReceiver::seekToUtc(int64_t utcMs)
{
	if (!m_playback)
		return false;
	Infra::CPlainGuard guard(m_mutex);
	// From now on the calendar time of a position no longer moves: the
	// target must land where the caller meant it.
	m_startFixed = true;
	m_seekPending = true;
	// With the start at 1000000, a time of 1060000 is position 60000; a time before the start goes
	// to position 0.
	m_seekTargetMs = std::max<int64_t>(utcMs - m_startUtcMs, 0);
	m_positionMs = m_seekTargetMs;
	m_timeUtcMs = m_startUtcMs + m_seekTargetMs;
	wakeLocked();
	return true;
}

int64_t CRtspReceiver::positionMs()
{
	Infra::CPlainGuard guard(m_mutex);
	return m_positionMs;
}

int64_t CRtspReceiver::durationMs()
{
	Infra::CPlainGuard guard(m_mutex);
	return m_durationMs;
}

int64_t CRtspReceiver::timeUtcMs()
{
	Infra::CPlainGuard guard(m_mutex);
	return m_timeUtcMs;
}

int CRtspReceiver::error()
{
	Infra::CPlainGuard guard(m_mutex);
	return m_error;
}

void CRtspReceiver::threadMain()
{
	std::shared_ptr<CRtspReceiver> self;
	{
		Infra::CPlainGuard guard(m_mutex);
		// Moving the reference out of m_self ends the receiver's ownership of itself; from here
		// the thread's stack holds it.
		self.swap(m_self);
	}
	// A run that ends by itself and is started again from inside proc
	// connects afresh on this thread.
	while (m_delivery.running())
		connectAndRun();
	// Letting `self` go may destroy the receiver here, on its own thread.
}

// Makes one connection and runs it to its end. URL and transport are copied under the lock, so a
// change made later counts from the next connection.
void CRtspReceiver::connectAndRun()
{
	CRtspSession::Options options;
	{
		Infra::CPlainGuard guard(m_mutex);
		options.url = m_url;
		options.transport = m_transport;
	}
	options.channel = m_channel;
	options.streamType = m_streamType;
	options.senderClockBoundMs = m_senderClockBoundMs;
	const std::string shownUrl = redactUrl(options.url);
	// The callback turns true once a stop is asked for, so that the session can give up a blocking
	// call before its deadline.
	CRtspSession session(options, [this] { return !m_delivery.running(); });
	const uint64_t connectMs = nowMs();
	// Automatic transport gets extra time for its first frame; runSession drops the allowance once
	// frames have come.
	const uint64_t graceMs = options.transport == CRtspSession::transportAuto ? kAutoTransportGraceMs : 0;
	session.setDeadline(connectMs + m_connectTimeoutMs);
	Infra::logDebug("Sources/RtspReceiver:%d: connecting to %s\n", __LINE__, shownUrl.c_str());
	int error = session.open();
	// A missed deadline is reported as ETIMEDOUT, whatever code open() returned.
	if (error != 0 && session.timedOut())
		error = AVERROR(ETIMEDOUT);
	Infra::CPlainLock lock(m_mutex);
	if (error != 0) {
		failLocked(lock, error, "cannot connect to", shownUrl);
	} else if (runningLocked()) {
		Infra::logInfo("Sources/RtspReceiver:%d: connected to %s\n", __LINE__, shownUrl.c_str());
		m_durationMs = session.durationMs();
		m_lastProgressMs = nowMs();
		runSession(lock, session, shownUrl, graceMs);
	}
	// The lock ends first: the session closes (TEARDOWN) without it.
}

// Each round does one thing, a wait, a read or a delivery, and then starts over with the commands.
// A seek or pause that arrives during a wait or read is thus applied before the next frame goes
// out.
void CRtspReceiver::runSession(Infra::CPlainLock& lock, CRtspSession& session,
                               const std::string& shownUrl, uint64_t firstFrameGraceMs)
{
	uint64_t graceMs = firstFrameGraceMs;
	std::vector<CRtspSession::Received> frames;
	while (runningLocked()) {
		if (m_playback && !applyCommandsLocked(lock, session, shownUrl))
			return;
		if (!runningLocked())
			return;
		// At the end of a recording the thread waits instead of finishing: a seek clears m_atEnd,
		// and play goes on over the same connection.
		if (m_playback && (m_sessionPaused || (m_atEnd && m_pending.empty()))) {
			const uint64_t generation = m_generation;
			Infra::waitUntilMilliSecond(lock.native(), m_wake, UINT64_MAX, [&]() MIROX_REQUIRES(m_mutex) {
				return m_generation != generation || !runningLocked();
			});
			continue;
		}
		if (m_pending.empty()) {
			if (!readLocked(lock, session, shownUrl, graceMs, frames))
				return;
			if (!m_pending.empty())
				graceMs = 0;
			continue;
		}
		if (m_playback) {
			const uint64_t due = dueTimeLocked(m_pending.front());
			if (nowMs() < due) {
				const uint64_t generation = m_generation;
				Infra::waitUntilMilliSecond(lock.native(), m_wake, due, [&]() MIROX_REQUIRES(m_mutex) {
					return m_generation != generation || !runningLocked();
				});
				// Starts over rather than delivering: a command may have dropped this frame or
				// changed its due time.
				continue;
			}
		}
		if (!deliverFrontLocked(lock))
			return;
	}
}

bool CRtspReceiver::applyCommandsLocked(Infra::CPlainLock& lock, CRtspSession& session,
                                        const std::string& shownUrl)
{
	if (m_seekPending) {
		// Cleared, and the target copied, before the lock is let go: a seek that arrives during
		// the request sets the flag again and stays pending for a later round.
		m_seekPending = false;
		const int64_t targetMs = m_seekTargetMs;
		m_pending.clear();
		m_atEnd = false;
		m_pacer.restart();
		m_pacer.forgetLast();
		int error = 0;
		{
			Infra::CPlainUnlock unlocked(lock, m_mutex);
			session.setDeadline(nowMs() + m_stallTimeoutMs);
			error = session.seek(targetMs);
		}
		if (!runningLocked())
			return false;
		if (error != 0) {
			failLocked(lock, error, "cannot seek in", shownUrl);
			return false;
		}
		m_lastProgressMs = nowMs();
	}
	if (m_paused != m_sessionPaused) {
		// Noted before unlocking, since m_paused may change during the request and m_sessionPaused
		// must record what the server was asked to do.
		const bool pausing = m_paused;
		int error = 0;
		{
			Infra::CPlainUnlock unlocked(lock, m_mutex);
			session.setDeadline(nowMs() + m_stallTimeoutMs);
			error = pausing ? session.pause() : session.play();
		}
		if (!runningLocked())
			return false;
		if (error != 0) {
			failLocked(lock, error, pausing ? "cannot pause" : "cannot resume", shownUrl);
			return false;
		}
		m_sessionPaused = pausing;
		// The clock ran on during the pause. With the old anchor, frames after an 800 ms pause
		// would be overdue by as much, within kMaxLagMs, and go out in a rush.
		m_pacer.restart();
		// Time spent paused is no stall.
		m_lastProgressMs = nowMs();
	}
	return true;
}

bool CRtspReceiver::readLocked(Infra::CPlainLock& lock, CRtspSession& session,
                               const std::string& shownUrl, uint64_t graceMs,
                               std::vector<CRtspSession::Received>& frames)
{
	// Counted from the last progress, not from now, so reads that bring no frames do not extend
	// it: with progress at 10000 and a stall time of 5000, the limit stays 15000.
	const uint64_t deadline = m_lastProgressMs + m_stallTimeoutMs + graceMs;
	CRtspSession::ReadResult result = CRtspSession::readFailed;
	{
		Infra::CPlainUnlock unlocked(lock, m_mutex);
		session.setDeadline(deadline);
		frames.clear();
		result = session.read(frames);
	}
	// A stop and a start meanwhile: the state belongs to the new run now,
	// and what this read brought is of the old connection.
	if (!runningLocked())
		return false;
	switch (result) {
	case CRtspSession::readInterrupted:
		return false;
	case CRtspSession::readEnd:
		// A recording is expected to end, and false here would close the connection; for a live
		// stream the end is a failure.
		if (m_playback) {
			Infra::logInfo("Sources/RtspReceiver:%d: end of %s\n", __LINE__, shownUrl.c_str());
			m_atEnd = true;
			return true;
		}
		failLocked(lock, AVERROR_EOF, "the server ended the stream", shownUrl);
		return false;
	case CRtspSession::readFailed:
		failLocked(lock, session.lastError(),
		           session.timedOut() ? "no frame within the stall time from" : "lost the stream from", shownUrl);
		return false;
	case CRtspSession::readFrames:
		break;
	}
	if (!frames.empty())
		m_lastProgressMs = nowMs();
	// If a seek came during the read, these frames are from the old position; applyCommandsLocked
	// clears them in the next round.
	for (CRtspSession::Received& received : frames)
		m_pending.push_back(std::move(received));
	frames.clear();
	return true;
}

bool CRtspReceiver::deliverFrontLocked(Infra::CPlainLock& lock)
{
	// A copy, because m_proc may be cleared or replaced while proc runs without the lock.
	const FrameProc proc = m_proc;
	if (proc.empty() || !m_delivery.claim(proc))
		return false;
	CRtspSession::Received next = std::move(m_pending.front());
	m_pending.pop_front();
	if (m_playback) {
		placeInRecordingLocked(next);
		m_pacer.delivered(next.positionMs);
	}
	// Set before the call, so that proc can ask for the position of its own frame and a seek made
	// inside proc is not overwritten afterwards.
	m_positionMs = next.positionMs;
	m_timeUtcMs = static_cast<int64_t>(std::llround(next.frame.getUtc() * 1000.0));
	m_delivery.callClaimed(lock, m_mutex, proc, next.frame);
	if (!runningLocked())
		return false;
	// Time spent pacing a recording, or in proc, is no silence of the network.
	if (m_pending.empty())
		m_lastProgressMs = nowMs();
	return true;
}

// Ends the run with an error. m_error is set and m_proc cleared before the call, so that proc can
// read error() and may call start() itself, which would otherwise find the old proc still set and
// begin nothing.
void CRtspReceiver::failLocked(Infra::CPlainLock& lock, int error, const char* what, const std::string& shownUrl)
{
	const FrameProc proc = m_proc;
	if (proc.empty() || !m_delivery.claim(proc))
		return; // stopped: no frame more
	m_error = error;
	Infra::logError("Sources/RtspReceiver:%d: %s %s: %s\n", __LINE__, what, shownUrl.c_str(),
	                avErrorText(error).c_str());
	// The run is over: proc gets this one frame more, and a later start()
	// connects afresh.
	m_proc = FrameProc();
	m_delivery.stop();
	m_delivery.callClaimed(lock, m_mutex, proc, Stream::CMediaFrame());
}

void CRtspReceiver::placeInRecordingLocked(CRtspSession::Received& next)
{
	if (!m_startFixed) {
		// A first frame at position 5000 with UTC 1700000005000 puts the start at 1700000000000.
		// Later frames get their time from this start and their position, not from the UTC they
		// came with.
		m_startUtcMs = static_cast<int64_t>(std::llround(next.frame.getUtc() * 1000.0)) - next.positionMs;
		m_startFixed = true;
	}
	setUtcMilliSeconds(next.frame, m_startUtcMs + next.positionMs);
}

uint64_t CRtspReceiver::dueTimeLocked(const CRtspSession::Received& next)
{
	// Not a plain query: asking can set the pacer's anchor, so ask only about the frame to be
	// delivered next.
	return m_pacer.dueMs(nowMs(), next.positionMs, m_speed);
}

} // namespace Sources
} // namespace Mirox
