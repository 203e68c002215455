#ifndef MIROX_STREAM_IREAL_STREAM_HELPER_H
#define MIROX_STREAM_IREAL_STREAM_HELPER_H

#include <json/value.h>

#include "Component/Factory.h"
#include "Component/Unknown.h"
#include "HelperInterface.h"
#include "Infra/Function.h"
#include "MediaFrame.h"
#include "StreamHelperExport.h"

namespace Mirox {
namespace Stream {

/// The live stream of one channel, shared by every client that asks with an
/// equal configuration (factory "RealStreamHelper", class "Local").
///
/// The first attached receiver starts the stream source; every frame reaches
/// every receiver on the source's thread; the last detach stops the source.
/// A broken stream is reported as stateError and reconnected every 2 s until
/// frames flow again (stateOnline). While pre-recording is on, recent frames
/// are kept in a queue that clients read by sequence number.
///
/// Threads: any thread may call any operation. Receivers run on the source's
/// thread and must not block it; after detach(proc, true) returns, proc is
/// not running on another thread and is not called again. A receiver must
/// not release the last reference to the helper: destruction waits for the
/// helper's timers, which may be waiting in the source's stop for that very
/// receiver.
///
/// Virtual slots: the six of IUnknown, ten operations, 22 reserved slots.
/// Operations an implementation does not provide, and the reserved slots,
/// return false with last error 0x10030010.
class STREAMHELPER_API IRealStreamHelper : public Component::IUnknown
{
public:
	static const char* interfaceName() { return "RealStreamHelper"; }

	enum State
	{
		stateError = -1, ///< the source failed to start, or the stream broke
		stateIdle = 0,   ///< no receiver yet, or the last one has detached
		stateOnline = 1, ///< the first valid frame after a (re)start has arrived
	};

	typedef Infra::TFunction1<void, const CMediaFrame&> FrameProc;
	typedef Infra::TFunction1<void, State> StateProc;

	/// Creation hands over one reference (transfer full) or null.
	class IFactory : public Component::IFactoryUnknown
	{
	public:
		virtual IRealStreamHelper* instance(const Json::Value& config) = 0;
	};

	virtual bool config(const Json::Value& /*config*/) { return Detail::notImplemented(); }
	virtual bool attach(FrameProc /*proc*/) { return Detail::notImplemented(); }
	virtual bool detach(FrameProc /*proc*/, bool /*wait*/) { return Detail::notImplemented(); }
	/// Reads the pre-record queue at `seq` (-1: the newest frame; 0: the
	/// oldest) and advances it; `lost` counts frames the queue dropped before
	/// the reader got to them. An empty frame: nothing to read for now.
	virtual bool getFrame(long long& /*seq*/, long long& /*lost*/, CMediaFrame& /*frame*/) { return Detail::notImplemented(); }
	/// The sequence number from which a reader sees the last `seconds` seconds.
	virtual bool getPreFrameSn(int /*seconds*/, long long& /*seq*/) { return Detail::notImplemented(); }
	/// 0 stops pre-recording and empties the queue; a count keeps that many
	/// recent frames (between 5 and 1680).
	virtual bool adjustPreCount(int /*count*/) { return Detail::notImplemented(); }
	virtual bool attachState(StateProc /*proc*/) { return Detail::notImplemented(); }
	virtual bool detachState(StateProc /*proc*/, bool /*wait*/) { return Detail::notImplemented(); }
	virtual bool getState(State& /*state*/) { return Detail::notImplemented(); }
	virtual bool getError(int& /*error*/) { return Detail::notImplemented(); }

	virtual bool rev_func22() { return Detail::notImplemented(); }
	virtual bool rev_func21() { return Detail::notImplemented(); }
	virtual bool rev_func20() { return Detail::notImplemented(); }
	virtual bool rev_func19() { return Detail::notImplemented(); }
	virtual bool rev_func18() { return Detail::notImplemented(); }
	virtual bool rev_func17() { return Detail::notImplemented(); }
	virtual bool rev_func16() { return Detail::notImplemented(); }
	virtual bool rev_func15() { return Detail::notImplemented(); }
	virtual bool rev_func14() { return Detail::notImplemented(); }
	virtual bool rev_func13() { return Detail::notImplemented(); }
	virtual bool rev_func12() { return Detail::notImplemented(); }
	virtual bool rev_func11() { return Detail::notImplemented(); }
	virtual bool rev_func10() { return Detail::notImplemented(); }
	virtual bool rev_func9() { return Detail::notImplemented(); }
	virtual bool rev_func8() { return Detail::notImplemented(); }
	virtual bool rev_func7() { return Detail::notImplemented(); }
	virtual bool rev_func6() { return Detail::notImplemented(); }
	virtual bool rev_func5() { return Detail::notImplemented(); }
	virtual bool rev_func4() { return Detail::notImplemented(); }
	virtual bool rev_func3() { return Detail::notImplemented(); }
	virtual bool rev_func2() { return Detail::notImplemented(); }
	virtual bool rev_func1() { return Detail::notImplemented(); }
};

} // namespace Stream
} // namespace Mirox

#endif
