#ifndef MIROX_STREAM_PLAYLIST_FILE_LIST_STREAM_HELPER_H
#define MIROX_STREAM_PLAYLIST_FILE_LIST_STREAM_HELPER_H

#include <json/value.h>

#include "Component/ComPtr.h"
#include "IFileListStreamHelper.h"
#include "Infra/FlexString.h"
#include "Infra/Signal.h"
#include "Infra/Time.h"
#include "Infra/Version.h"
#include "Playlist/PlaylistStream.h"
#include "Playlist/SyncGroup.h"

namespace Mirox {
namespace Stream {

/// A list of recorded files played as one timeline (see IFileListStreamHelper
/// for the contract).
///
/// Owns one playlist stream, which does the playing, and belongs to one sync
/// group at any time: a group of its own when it plays alone. Commands are
/// queued in the group and carried out by every member in the same pass on
/// the timeslice thread; queries go to the stream at once. The stream's
/// frames and notices are passed on to this helper's receivers, on the
/// thread that delivers them (a file's reader, the timeslice thread, or the
/// client thread of syncTo).
///
/// Threads: m_stream and m_group are not guarded: syncTo and destruction
/// must not overlap any other call on this helper, nor a syncTo of another
/// helper towards this one. During syncTo the helper briefly belongs to no
/// group, and commands issued then are dropped. Receivers must not call
/// syncTo or destroy a helper (a pass may be waiting for them); every other
/// operation may be called from a receiver. Destruction leaves the group
/// and detaches from the stream with waiting, so no handler of this helper
/// runs once it has returned.
class CFileListStreamHelper : public IFileListStreamHelper
{
public:
	/// A new helper over `count` files of `files` (borrowed, copied;
	/// nullable), playing alone (transfer full); never null.
	static CFileListStreamHelper* create(const MediaFileInfo* files, int count, const Json::Value& config);

	void destroy() override;
	Infra::CVersion getVersion() override;

	bool config(const Json::Value& config) override;
	bool attach(FrameProc proc) override;
	bool detach(FrameProc proc, bool wait) override;
	bool limitPlayTime(const TimeRange* ranges, unsigned int count) override;
	bool setSpeed(float speed) override;
	bool getSpeed(float& speed) override;
	bool play() override;
	bool pause() override;
	bool stepFrame(int count, bool longStep) override;
	bool playTime(const Infra::CTime& time) override;
	bool playFile(const char* name) override;
	bool playNextFile() override;
	bool playPrevFile() override;
	bool getPlayFileName(Infra::flex_string& name) override;
	bool getTime(Infra::CTime& time) override;
	bool syncTo(Component::TComPtr<IFileListStreamHelper> other) override;
	bool getSyncState(int& groupID) override;
	bool attachNotice(NoticeProc proc) override;
	bool detachNotice(NoticeProc proc, bool wait) override;
	bool getState(State& state) override;
	bool getError(int& error) override;

	CPlaylistStream* streamForTesting() const { return m_stream; }
	CSyncGroup* groupForTesting() const { return m_group; }

private:
	CFileListStreamHelper(const MediaFileInfo* files, int count, const Json::Value& config);
	~CFileListStreamHelper() override;

	void handleStreamFrame(const CMediaFrame& frame);
	void handleNoticeState(Notice notice);
	FrameProc streamFrameProc() const { return FrameProc(&CFileListStreamHelper::handleStreamFrame, this); }
	NoticeProc streamNoticeProc() const { return NoticeProc(&CFileListStreamHelper::handleNoticeState, this); }
	/// Hands `cmd` to the group; dropped while the helper is between groups.
	void queue(const CPlaylistStream::Command& cmd);

	Infra::TSignal1<const CMediaFrame&> m_frameSignal;
	Infra::TSignal1<Notice> m_noticeSignal;
	/// Owned.
	CPlaylistStream* m_stream;
	/// Shared with the other members; frees itself when its last member leaves.
	CSyncGroup* m_group;
};

} // namespace Stream
} // namespace Mirox

#endif
