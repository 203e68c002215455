#ifndef MIROX_STREAM_PLAYLIST_PLAYLIST_H
#define MIROX_STREAM_PLAYLIST_PLAYLIST_H

#include <cstdint>
#include <string>
#include <vector>

#include "IFileListStreamHelper.h"
#include "Infra/Time.h"
#include "Playlist/TimeTable.h"

namespace Mirox {
namespace Stream {

/// The files one playlist stream plays as a single timeline, in the order
/// the client gave them (neither sorted nor filtered), a cursor on the file
/// to play, and a time table of the seconds all files cover together.
///
/// The files never change after construction; only the cursor and, through
/// setTimeLimit, the time table do. Lookups that find nothing return
/// MediaInfo::null, never a null pointer. Owned by one playlist stream; no
/// lock: its owner serialises all calls.
class CPlaylist
{
public:
	/// The playlist's own copy of one file.
	struct MediaInfo
	{
		std::string name;
		Infra::CTime startTime;
		Infra::CTime endTime;

		/// The empty record every failed lookup returns: empty name, times 0.
		static const MediaInfo null;
	};

	/// A new playlist (transfer full: free it with destroy). `infos` is
	/// borrowed and copied. Null `infos` or `count` <= 0 gives an empty list;
	/// a record without a name is kept with an empty one. A list size other
	/// than `count` (null `infos`, a negative count) is logged.
	static CPlaylist* creat(const IFileListStreamHelper::MediaFileInfo* infos, int count);
	/// Frees this playlist.
	void destroy();
	/// Frees `playlist`; nothing when it is null.
	static void destroy(CPlaylist* playlist);

	CPlaylist(const IFileListStreamHelper::MediaFileInfo* infos, int count);
	CPlaylist(const CPlaylist&) = delete;
	CPlaylist& operator=(const CPlaylist&) = delete;

	const TimeTable& getTimeTable() const { return m_time_table; }
	uint32_t getFileCount() const { return static_cast<uint32_t>(m_media_list.size()); }

	/// Cursor moves, wrapping at both ends; always true. On an empty list
	/// goPrev leaves the cursor at -1 and goNext at 0.
	bool goNext();
	bool goPrev();
	/// Cursor to the first file named exactly `name` (nullable); false and
	/// the cursor unchanged if there is none.
	bool goFile(const char* name);
	/// Cursor to the first file in list order with startTime <= t < endTime;
	/// false and the cursor unchanged if there is none.
	bool goTime(const Infra::CTime& t);

	/// The file under the cursor, or MediaInfo::null.
	const MediaInfo& getFile() const;
	/// File number `id`; out of range: the first file if `first`, else the
	/// last; MediaInfo::null on an empty list. The cursor stays.
	const MediaInfo& getMediaInfoByID(int id, bool first) const;
	/// The first file named exactly `name` (nullable), or MediaInfo::null.
	const MediaInfo& getMediaInfoByName(const char* name) const;
	/// The cursor: the index of the current file, -1 after goPrev on an
	/// empty list.
	int getFileIndex() const { return m_current; }

	/// Removes each span of `ranges` (borrowed; nullable when `count` is 0)
	/// from the time table; the file list stays.
	void setTimeLimit(const IFileListStreamHelper::TimeRange* ranges, unsigned int count);

private:
	~CPlaylist() = default;
	int indexOf(const char* name) const;

	std::vector<MediaInfo> m_media_list;
	int m_current;
	TimeTable m_time_table;
};

} // namespace Stream
} // namespace Mirox

#endif
