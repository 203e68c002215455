#ifndef MIROX_STREAM_FILE_STREAM_HELPER_H
#define MIROX_STREAM_FILE_STREAM_HELPER_H

#include <atomic>
#include <cstdint>
#include <string>

#include <json/value.h>

#include "IFileStreamHelper.h"
#include "IStreamSource.h"
#include "Component/ComPtr.h"
#include "Infra/Mutex.h"
#include "Infra/Signal.h"
#include "Infra/Timer.h"

namespace Mirox {
namespace Stream {

/// Plays one recorded file (see IFileStreamHelper for the contract).
///
/// A local file (null configuration) is read by "Local.MediaFileStream"; a
/// remote one by the source that stream source creation picks for the
/// device description. States: idle from construction; error when the
/// source delivers an invalid frame; running when a valid frame follows.
/// After a failure the source is restarted from a one-shot timer, first
/// after 2 s, then after twice the last delay, up to 1024 s; the first good
/// frame ends the restarts. A failure after that frame starts over from 2 s,
/// also when both come while the source is still being restarted.
///
/// Threads: clients call the operations; the source calls handle_frame on
/// its own thread; on_reconnect runs on the timer's thread. Destruction
/// stops the timer and the source, so no receiver and no callback of the
/// helper runs once it has returned.
class CFileStreamHelper : public IFileStreamHelper
{
public:
	/// A new helper (transfer full); never null.
	static CFileStreamHelper* create(const std::string& fileName, const Json::Value& config);

	void destroy() override;
	Infra::CVersion getVersion() override;

	bool config(const Json::Value& config) override;
	bool attach(FrameProc proc) override;
	bool detach(FrameProc proc, bool wait) override;
	bool play() override;
	bool pause() override;
	bool setSpeed(float speed) override;
	bool getSpeed(float& speed) override;
	bool seek(int offset, Infra::CFile::SeekPosition position) override;
	bool seekByTime(const Infra::CTime& time) override;
	bool stepFrame(int count, bool longStep) override;
	bool getTime(Infra::CTime& time) override;
	bool attachState(StateProc proc) override;
	bool detachState(StateProc proc, bool wait) override;
	bool getState(State& state) override;
	bool getError(int& error) const override;

private:
	CFileStreamHelper(const std::string& fileName, const Json::Value& config);
	~CFileStreamHelper() override;

	void handle_frame(const CMediaFrame& frame);
	void on_reconnect(unsigned long parameter);

	FrameProc frameProc() const { return FrameProc(&CFileStreamHelper::handle_frame, this); }
	Component::TComPtr<IStreamSource> createSource() const;
	Component::TComPtr<IStreamSource> source() const;
	/// Arms the restart timer for `delayMs`.
	void startRestartTimer(uint32_t delayMs);
	/// A good frame ends the restarts, whatever started them.
	void endRestarts();
	/// Arms the first delay unless a restart is armed or under way (that one
	/// decides at its end whether to arm again).
	void armFirstRestartLocked() MIROX_REQUIRES(m_restartMutex);

	Infra::TSignal1<const CMediaFrame&> m_frameSignal;
	const std::string m_fileName;
	const Json::Value m_config;
	/// The file's source; null only while none could be made (on_reconnect
	/// tries again). Calls into it are made on a copy taken under the mutex.
	Component::TComPtr<IStreamSource> m_source MIROX_GUARDED_BY(m_sourceMutex);
	Infra::TSignal1<State> m_stateSignal;
	/// The state last sent and the source's error then.
	std::atomic<State> m_state;
	std::atomic<int> m_error;
	const bool m_local;
	/// True once play() has started the source; later plays resume it.
	std::atomic<bool> m_started;
	/// True from an invalid frame until the next valid one (which sends
	/// running instead of being handed on).
	std::atomic<bool> m_stalled;
	Infra::CTimer m_reconnectTimer;
	/// The delay of the last restart armed: 2 s after a first failure,
	/// doubled on each restart that brought no good frame, up to 1024 s.
	std::atomic<uint32_t> m_interval;

	mutable Infra::CMutex m_sourceMutex;
	/// Orders a recovery against a restart that is about to re-arm the timer.
	/// Under it: at most one restart is armed or under way (m_reconnecting or
	/// the timer started), and a restart re-arms at its end only if no good
	/// frame came meanwhile (m_recoveries unchanged) or a new break followed
	/// the recovery (m_stalled).
	Infra::CMutex m_restartMutex;
	/// Good frames that ended a failure or a restart chain; a restart
	/// compares it across its stop and start.
	uint64_t m_recoveries MIROX_GUARDED_BY(m_restartMutex) = 0;
	/// on_reconnect is restarting the source: frames may arrive meanwhile, and
	/// a break among them is left to its end to re-arm.
	bool m_reconnecting MIROX_GUARDED_BY(m_restartMutex) = false;
	/// A restart chain is armed or running; read on every frame, so atomic.
	std::atomic<bool> m_restarting;
	/// Set once by the destructor: nothing is armed or restarted after it.
	std::atomic<bool> m_destroying;
};

} // namespace Stream
} // namespace Mirox

#endif
