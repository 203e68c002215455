#ifndef MIROX_STREAM_REAL_STREAM_HELPER_H
#define MIROX_STREAM_REAL_STREAM_HELPER_H

#include <atomic>

#include <json/value.h>

#include "IRealStreamHelper.h"
#include "IStreamSource.h"
#include "Component/ComPtr.h"
#include "Infra/Mutex.h"
#include "Infra/Signal.h"
#include "Infra/Timer.h"
#include "MediaFrameQueue.h"

namespace Mirox {
namespace Stream {

/// The live stream of one channel (see IRealStreamHelper for the contract).
///
/// States: idle until the first valid frame after a start; online on that
/// frame; error when the source fails to start or an invalid frame says the
/// stream broke. A break drops the source on the delay timer's thread (never
/// on the source's own thread) and the connect timer creates and starts a
/// new one every kReconnectPeriodMs until one starts; the next valid frame
/// brings the helper online. The last detach stops the source and both
/// timers and goes back to idle.
///
/// Threads: clients call the operations; the source calls handle_frame on
/// its own thread; onDelay and onReconnect run on the two timer threads.
/// Receivers are called on the source's thread with no lock of the helper
/// held. State receivers run on the thread that caused the change; those
/// told of the error of a first attach and of the idle state of a last
/// detach run with m_procMutex held, so they may attach and detach on that
/// thread but must not wait for another thread that does. A waiting detach
/// waits for the receiver's call without m_procMutex, so that receiver may
/// attach and detach from inside its call. Destruction stops
/// the source and waits for both timers, so no receiver and no callback of
/// the helper runs once it has returned.
class CRealStreamHelper : public IRealStreamHelper
{
public:
	static CRealStreamHelper* create(const Json::Value& config);
	/// This helper's identity among the shared helpers: its configuration.
	Json::Value key() const;

	void destroy() override;
	Infra::CVersion getVersion() override;

	bool config(const Json::Value& config) override;
	bool attach(FrameProc proc) override;
	bool detach(FrameProc proc, bool wait) override;
	bool getFrame(long long& seq, long long& lost, CMediaFrame& frame) override;
	bool getPreFrameSn(int seconds, long long& seq) override;
	bool adjustPreCount(int count) override;
	bool attachState(StateProc proc) override;
	bool detachState(StateProc proc, bool wait) override;
	bool getState(State& state) override;
	bool getError(int& error) override;

	/// True while a waiting detach of `proc` waits for its call to end.
	bool detachPendingForTesting(FrameProc proc);

private:
	explicit CRealStreamHelper(const Json::Value& config);
	~CRealStreamHelper() override;

	void handle_frame(const CMediaFrame& frame);
	void onReconnect(unsigned long parameter);
	void onDelay(unsigned long parameter);

	FrameProc frameProc() const { return FrameProc(&CRealStreamHelper::handle_frame, this); }
	Component::TComPtr<IStreamSource> source() const;
	void setSource(const Component::TComPtr<IStreamSource>& source);
	Component::TComPtr<IStreamSource> takeSource();
	/// The last detach: stops the source and both timers, goes back to idle.
	void stopLocked() MIROX_REQUIRES(m_procMutex);
	/// Records the state and the last error, then tells the state receivers.
	void changeState(State state);

	Infra::TSignal1<const CMediaFrame&> m_frameSignal;
	/// The source of the stream; null while none is made (the connect timer
	/// makes the next one) and from a last detach on.
	Component::TComPtr<IStreamSource> m_source MIROX_GUARDED_BY(m_sourceMutex);
	Infra::TSignal1<State> m_stateSignal;
	/// The state last sent and the platform's last error then.
	std::atomic<State> m_state;
	std::atomic<int> m_error;
	/// True from a start, a break or a last detach until the next valid
	/// frame, which sends online and turns it false.
	std::atomic<bool> m_offline;
	/// True while a last detach or the destruction stops the source and the
	/// timers: no timer is armed and no source is started meanwhile.
	std::atomic<bool> m_stopping;
	/// True from the attach that found no receiver (it starts the source) to
	/// the detach that leaves none (it stops the source): the helper serves
	/// receivers. Written with m_procMutex held, read anywhere: a reporter of
	/// an error that finds it false after the report does not reconnect (a
	/// state receiver detached the last receiver meanwhile). A waiting detach
	/// frees its slot before it takes m_procMutex, so the signal may be empty
	/// while this is still true: the stop is then on its way.
	std::atomic<bool> m_live;
	Infra::CTimer m_connectTimer;
	Infra::CTimer m_delayTimer;
	/// Constant after construction.
	Json::Value m_config;
	int m_channel;
	/// True while a pre-record count is set: valid frames go to the queue.
	std::atomic<bool> m_preRecord;
	CMediaFrameQueue m_frameQueue;
	Infra::CMutex m_procMutex; // serialises attach and detach, timer waits included
	mutable Infra::CMutex m_sourceMutex;
};

} // namespace Stream
} // namespace Mirox

#endif
