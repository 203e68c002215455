#ifndef MIROX_STREAM_ISTREAM_SOURCE_H
#define MIROX_STREAM_ISTREAM_SOURCE_H

#include <string>

#include <json/value.h>

#include "Component/Factory.h"
#include "Component/Unknown.h"
#include "Infra/File.h"
#include "Infra/Function.h"
#include "Infra/Time.h"
#include "MediaFrame.h"
#include "StreamHelperExport.h"
#include "StreamType.h"

namespace Mirox {
namespace Stream {

/// A stream source component of another library: it reads a file, a device
/// or an encoder and delivers frames. Registered under the interface name
/// "StreamSource" with a class identifier such as "Local.MediaRealStream".
///
/// Threads: the operations may be called from any thread. After a
/// successful start(proc), the source calls proc on a thread of its own for
/// every frame, and once with an invalid (empty) frame when the stream
/// breaks. stop(proc) returns only when proc is called no more, also when
/// called from inside proc. `proc` is borrowed by value: the delegate given
/// to stop equals the one given to start.
class STREAMHELPER_API IStreamSource : public Component::IUnknown
{
public:
	static const char* interfaceName() { return "StreamSource"; }

	/// Creation operations hand over one reference (transfer full) or null.
	/// During the call, Component::getCurrentServerInfo() is the server
	/// record of the request. Slots after the destructors and clsid:
	/// 3 create, 4 instance, 5 and 6 reserved, 7 instance by URL.
	class IFactory : public Component::IFactoryUnknown
	{
	public:
		/// A new object for a recorded file.
		virtual IStreamSource* create(const std::string& name, const std::string& family) = 0;
		/// The shared instance of a live channel. The local encoder is asked
		/// without a family, and its family is "Mirox3".
		virtual IStreamSource* instance(int channel, StreamType type, const std::string& family = "Mirox3") = 0;
		virtual IStreamSource* reserved5() { return nullptr; }
		virtual IStreamSource* reserved6() { return nullptr; }
		/// A live stream by URL; `mode`: 0 TCP, 1 UDP, 2 multicast, -1 the source's choice.
		virtual IStreamSource* instance(const char* url, int mode) = 0;
	};

	virtual bool start(Infra::TFunction1<void, const CMediaFrame&> proc) = 0;
	virtual bool stop(Infra::TFunction1<void, const CMediaFrame&> proc) = 0;
	virtual bool pause() = 0;
	virtual bool resume() = 0;
	virtual bool setSpeed(float speed) = 0;
	/// `offset` in seconds from `position`.
	virtual bool seek(int offset, Infra::CFile::SeekPosition position) = 0;
	virtual bool seekByTime(const Infra::CTime& time) = 0;
	virtual bool stepFrame(int count, bool longStep) = 0;
	/// The calendar time of the last frame delivered (or of the seek target).
	virtual bool getTime(Infra::CTime& time) = 0;
	virtual bool getSpeed(float& speed) = 0;
	virtual bool getError(int& error) = 0;
	virtual bool config(const Json::Value& parameters) = 0;
};

} // namespace Stream
} // namespace Mirox

#endif
