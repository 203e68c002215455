#ifndef MIROX_STREAM_IFILE_STREAM_HELPER_H
#define MIROX_STREAM_IFILE_STREAM_HELPER_H

#include <string>

#include <json/value.h>

#include "Component/Factory.h"
#include "Component/Unknown.h"
#include "HelperInterface.h"
#include "Infra/File.h"
#include "Infra/Function.h"
#include "Infra/Time.h"
#include "MediaFrame.h"
#include "StreamHelperExport.h"

namespace Mirox {
namespace Stream {

/// Plays one recorded file (factory "FileStreamHelper", class "Local"). A
/// null configuration means a local file; otherwise the configuration is
/// the device description of a remote recording.
///
/// Playback controls are forwarded to the file's stream source. When the
/// source breaks (an invalid frame), the helper reports stateError and
/// restarts it after 2 s, 4 s, 8 s ... up to every 1024 s, until a valid
/// frame arrives (stateRunning).
///
/// Threads: any thread may call any operation; receivers run on the
/// source's thread; after detach(proc, true) returns, proc is not running on
/// another thread and is not called again. Each client owns its helper; a
/// receiver must not release the last reference to it (destruction waits for
/// a restart in progress, which may be waiting in the source's stop for that
/// very receiver).
///
/// Virtual slots: the six of IUnknown, 15 operations, 17 reserved slots.
/// Operations an implementation does not provide, and the reserved slots,
/// return false with last error 0x10030010.
class STREAMHELPER_API IFileStreamHelper : public Component::IUnknown
{
public:
	static const char* interfaceName() { return "FileStreamHelper"; }

	enum State
	{
		stateError = -1,  ///< the source broke; restarts are running
		stateIdle = 0,    ///< initial; no failure seen yet
		stateRunning = 1, ///< a valid frame arrived after a failure
	};

	typedef Infra::TFunction1<void, const CMediaFrame&> FrameProc;
	typedef Infra::TFunction1<void, State> StateProc;

	/// Creation hands over one reference (transfer full) or null.
	class IFactory : public Component::IFactoryUnknown
	{
	public:
		virtual IFileStreamHelper* create(const std::string& fileName, const Json::Value& config) = 0;
	};

	virtual bool config(const Json::Value& /*config*/) { return Detail::notImplemented(); }
	virtual bool attach(FrameProc /*proc*/) { return Detail::notImplemented(); }
	virtual bool detach(FrameProc /*proc*/, bool /*wait*/) { return Detail::notImplemented(); }
	/// The first call starts the source; later calls resume it.
	virtual bool play() { return Detail::notImplemented(); }
	virtual bool pause() { return Detail::notImplemented(); }
	virtual bool setSpeed(float /*speed*/) { return Detail::notImplemented(); }
	virtual bool getSpeed(float& /*speed*/) { return Detail::notImplemented(); }
	/// Local files only: `offset` seconds from `position`.
	virtual bool seek(int /*offset*/, Infra::CFile::SeekPosition /*position*/) { return Detail::notImplemented(); }
	virtual bool seekByTime(const Infra::CTime& /*time*/) { return Detail::notImplemented(); }
	virtual bool stepFrame(int /*count*/, bool /*longStep*/) { return Detail::notImplemented(); }
	virtual bool getTime(Infra::CTime& /*time*/) { return Detail::notImplemented(); }
	virtual bool attachState(StateProc /*proc*/) { return Detail::notImplemented(); }
	virtual bool detachState(StateProc /*proc*/, bool /*wait*/) { return Detail::notImplemented(); }
	virtual bool getState(State& /*state*/) { return Detail::notImplemented(); }
	virtual bool getError(int& /*error*/) const { return Detail::notImplemented(); }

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
