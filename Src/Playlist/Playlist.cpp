/*
 * Holds the files of one timeline in the order given, with an index as cursor, and derives a table
 * of covered seconds from their spans at construction. Cursor moves only change the index; the
 * owner then reads the file under it with getFile, so a move and its read belong together under
 * the owner's lock. Lookups by name share one linear search, and time limits shrink the table
 * without touching files or cursor.
 */
#include "Playlist/Playlist.h"

#include <cstring>

#include "Infra/Log.h"

namespace Mirox {
namespace Stream {

namespace {
const char* const kSourcePath = "Src/Playlist/Playlist";
}

// Lookups return references, so the value for a miss must outlive every call.
const CPlaylist::MediaInfo CPlaylist::MediaInfo::null;

CPlaylist* CPlaylist::creat(const IFileListStreamHelper::MediaFileInfo* infos, int count)
{
	return new CPlaylist(infos, count);
}

void CPlaylist::destroy()
{
	delete this;
}

void CPlaylist::destroy(CPlaylist* playlist)
{
	if (playlist)
		playlist->destroy();
}

CPlaylist::CPlaylist(const IFileListStreamHelper::MediaFileInfo* infos, int count) : m_current(0)
{
	// A null array with a positive count builds nothing; the size check
	// below then reports the mismatch.
	for (int i = 0; infos && i < count; ++i) {
		const IFileListStreamHelper::MediaFileInfo& info = infos[i];
		MediaInfo media;
		if (info.fileName) {
			media.name = info.fileName;
		} else {
			Infra::logError("%s:%d: file %d has no name, kept with an empty one\n", kSourcePath, __LINE__, i);
		}
		media.startTime = info.startTime;
		media.endTime = info.endTime;
		m_media_list.push_back(media);
		m_time_table.insert(TimeTable::Range(media.startTime.makeTime(), media.endTime.makeTime()));
	}
	if (static_cast<int>(m_media_list.size()) != count)
		Infra::logError("count:%d, m_media_list.size:%d\n", count, static_cast<int>(m_media_list.size()));
}

bool CPlaylist::goNext()
{
	++m_current;
	// With three files, index 2 becomes 3 and wraps to 0; a cursor left at -1 also lands on 0.
	if (m_current >= static_cast<int>(m_media_list.size()))
		m_current = 0;
	return true;
}

bool CPlaylist::goPrev()
{
	--m_current;
	if (m_current < 0)
		m_current = static_cast<int>(m_media_list.size()) - 1;
	return true;
}

int CPlaylist::indexOf(const char* name) const
{
	// Comparing a std::string with a null pointer is undefined, so null has to leave here.
	if (!name)
		return -1;
	for (size_t i = 0; i < m_media_list.size(); ++i) {
		if (m_media_list[i].name == name)
			return static_cast<int>(i);
	}
	return -1;
}

bool CPlaylist::goFile(const char* name)
{
	const int index = indexOf(name);
	if (index < 0)
		return false;
	m_current = index;
	return true;
}

bool CPlaylist::goTime(const Infra::CTime& t)
{
	for (size_t i = 0; i < m_media_list.size(); ++i) {
		// The end is exclusive: for spans 100-200 and 200-300, time 200 picks the second file.
		// Where spans overlap, the earlier entry wins.
		if (m_media_list[i].startTime <= t && t < m_media_list[i].endTime) {
			m_current = static_cast<int>(i);
			return true;
		}
	}
	return false;
}

const CPlaylist::MediaInfo& CPlaylist::getFile() const
{
	// The cast turns a cursor of -1 into a huge index, so one comparison rejects both ends.
	if (static_cast<unsigned int>(m_current) >= m_media_list.size())
		return MediaInfo::null;
	return m_media_list[static_cast<size_t>(m_current)];
}

const CPlaylist::MediaInfo& CPlaylist::getMediaInfoByID(int id, bool first) const
{
	if (m_media_list.empty())
		return MediaInfo::null;
	if (id >= 0 && static_cast<size_t>(id) < m_media_list.size())
		return m_media_list[static_cast<size_t>(id)];
	return first ? m_media_list.front() : m_media_list.back();
}

const CPlaylist::MediaInfo& CPlaylist::getMediaInfoByName(const char* name) const
{
	const int index = indexOf(name);
	return index < 0 ? MediaInfo::null : m_media_list[static_cast<size_t>(index)];
}

void CPlaylist::setTimeLimit(const IFileListStreamHelper::TimeRange* ranges, unsigned int count)
{
	if (!ranges) {
		if (count > 0)
			Infra::logError("%s:%d: %u time limits without an array, ignored\n", kSourcePath, __LINE__, count);
		return;
	}
	// Limits accumulate: a later call never restores seconds erased before.
	for (unsigned int i = 0; i < count; ++i)
		m_time_table.erase(TimeTable::Range(ranges[i].startTime.makeTime(), ranges[i].endTime.makeTime()));
}

} // namespace Stream
} // namespace Mirox
