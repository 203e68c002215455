#ifndef MIROX_STREAM_IFILE_LIST_STREAM_HELPER_H
#define MIROX_STREAM_IFILE_LIST_STREAM_HELPER_H

#include <cstdint>

#include <json/value.h>

#include "Component/ComPtr.h"
#include "Component/Factory.h"
#include "Component/Unknown.h"
#include "HelperInterface.h"
#include "Infra/FlexString.h"
#include "Infra/Function.h"
#include "Infra/Time.h"
#include "MediaFrame.h"
#include "StreamHelperExport.h"

namespace Mirox {
namespace Stream {

/// Plays a list of recorded files as one timeline: play, pause, speed,
/// frame steps, seek by time, next and previous file, time limits, and
/// synchronised playback of several lists (syncTo). Registered under
/// "FileListStreamHelper" with the class identifier "Local".
///
/// Commands (play, pause, setSpeed, stepFrame, playTime, playFile,
/// playNextFile, playPrevFile) are queued and carried out later on the
/// shared timeslice thread by every helper of the sync group; they return
/// true when queued, and the outcome shows in notices and getState. Queries
/// answer at once. Any client thread may call the operations, except that
/// syncTo and destruction must not overlap other calls on the same helper.
///
/// Frames and notices reach attached receivers on the file reader's thread,
/// on the timeslice thread, and on the thread that calls syncTo. Receivers
/// are borrowed delegates; a detach with `wait` returns only when no call of
/// that receiver runs on another thread. A receiver must not call syncTo or
/// destroy a helper: both wait for a pass of the sync group in progress, and
/// that pass may be waiting for the receiver's call to end.
///
/// 38 virtual slots: IUnknown's six (two destructors, destroy, getVersion,
/// addRef, release), the 21 operations below in this order, then the
/// reserved slots rev_func11 down to rev_func1. The default of every
/// operation and every reserved slot sets the last error to
/// errorNotImplemented and returns false; reserved slots are never
/// overridden.
class STREAMHELPER_API IFileListStreamHelper : public Component::IUnknown
{
public:
	static const char* interfaceName() { return "FileListStreamHelper"; }

	/// One file of the list as the client describes it.
	struct MediaFileInfo
	{
		const char* fileName;    ///< NUL-terminated, borrowed; copied by the helper, and the name it opens
		Infra::CTime startTime;  ///< first recorded moment of the file
		Infra::CTime endTime;    ///< just after the last recorded moment
		uint32_t reserved[3];    ///< not read by this library
	};

	/// A span of time [startTime, endTime).
	struct TimeRange
	{
		Infra::CTime startTime;
		Infra::CTime endTime; ///< exclusive
	};

	/// Playback state. A successful opening of a file or a playTime moves to
	/// playing; a pause the file reader accepts moves to paused; stop,
	/// destruction or a failed opening closes the file and moves to stopped.
	enum State : int32_t
	{
		stateStopped = 0, ///< no file is open
		statePlaying = 1, ///< a file is open and playing
		statePaused = 2,  ///< a file is open and paused
	};

	enum Notice : int32_t
	{
		noticeStateChanged = 0, ///< the state changed; read it with getState
		noticeFileChanged = 1,  ///< a new file was opened and its playback started
		noticeSynced = 2,       ///< this helper joined another helper's sync group
		noticeUnsynced = 3,     ///< this helper left a shared group for one of its own
	};

	/// Slots after IFactoryUnknown's (two destructors, clsid): create.
	class IFactory : public Component::IFactoryUnknown
	{
	public:
		/// A new helper over `count` files of `files` (borrowed, copied; null
		/// or a count <= 0 gives an empty list), configured with `config`.
		/// Hands over one reference (transfer full), or null.
		virtual IFileListStreamHelper* create(const MediaFileInfo* files, int count, const Json::Value& config) = 0;
	};

	typedef Infra::TFunction1<void, const CMediaFrame&> FrameProc;
	typedef Infra::TFunction1<void, Notice> NoticeProc;

	/// Has no effect.
	virtual bool config(const Json::Value& /*config*/) { return Detail::notImplemented(); }
	/// Adds a frame receiver; true also when it was attached already.
	virtual bool attach(FrameProc /*proc*/) { return Detail::notImplemented(); }
	/// Removes a frame receiver and stops playback of the whole sync group.
	virtual bool detach(FrameProc /*proc*/, bool /*wait*/) { return Detail::notImplemented(); }
	/// Adds the given spans to the time the whole sync group may play (the
	/// union of its members' files); positions outside that time are jumped
	/// over. The spans last until a member leaves the group. `ranges` is
	/// borrowed; null with a count above 0 adds nothing.
	virtual bool limitPlayTime(const TimeRange* /*ranges*/, unsigned int /*count*/) { return Detail::notImplemented(); }
	/// A speed above 0 plays forward, any other value in reverse.
	virtual bool setSpeed(float /*speed*/) { return Detail::notImplemented(); }
	virtual bool getSpeed(float& /*speed*/) { return Detail::notImplemented(); }
	virtual bool play() { return Detail::notImplemented(); }
	virtual bool pause() { return Detail::notImplemented(); }
	/// Only while paused: moves by `count` frames (long steps: 2 s each).
	virtual bool stepFrame(int /*count*/, bool /*longStep*/) { return Detail::notImplemented(); }
	virtual bool playTime(const Infra::CTime& /*time*/) { return Detail::notImplemented(); }
	/// `name` is borrowed; it must equal a file name of the list exactly.
	virtual bool playFile(const char* /*name*/) { return Detail::notImplemented(); }
	/// After the last file comes the first.
	virtual bool playNextFile() { return Detail::notImplemented(); }
	/// Before the first file comes the last.
	virtual bool playPrevFile() { return Detail::notImplemented(); }
	virtual bool getPlayFileName(Infra::flex_string& /*name*/) { return Detail::notImplemented(); }
	/// The play position, whole seconds.
	virtual bool getTime(Infra::CTime& /*time*/) { return Detail::notImplemented(); }
	/// Joins the sync group of `other`; a null `other`, or one of another
	/// kind, leaves a shared group for a group of this helper's own.
	virtual bool syncTo(Component::TComPtr<IFileListStreamHelper> /*other*/) { return Detail::notImplemented(); }
	/// -1 while playing alone, otherwise the identifier of the shared group.
	virtual bool getSyncState(int& /*groupID*/) { return Detail::notImplemented(); }
	virtual bool attachNotice(NoticeProc /*proc*/) { return Detail::notImplemented(); }
	virtual bool detachNotice(NoticeProc /*proc*/, bool /*wait*/) { return Detail::notImplemented(); }
	virtual bool getState(State& /*state*/) { return Detail::notImplemented(); }
	virtual bool getError(int& /*error*/) { return Detail::notImplemented(); }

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

protected:
	IFileListStreamHelper() = default;
};

/// Seconds since 1970-01-01 UTC of a broken-down time; its day of the week
/// is ignored.
STREAMHELPER_API uint64_t systimeToUint64(Infra::SystemTime time);

} // namespace Stream
} // namespace Mirox

#endif
