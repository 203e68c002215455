#include "Playlist/FileListStreamHelper.h"

namespace Mirox {
namespace Stream {

namespace {

const int kSignalSlots = 8;

typedef CPlaylistStream::Command Command;

bool attachedOrThere(int result)
{
	// -2: the receiver was attached already.
	return result > 0 || result == -2;
}

} // namespace

uint64_t systimeToUint64(Infra::SystemTime time)
{
	return Infra::CTime(time.year, time.month, time.day, time.hour, time.minute, time.second).makeTime();
}

CFileListStreamHelper* CFileListStreamHelper::create(const MediaFileInfo* files, int count, const Json::Value& config)
{
	return new CFileListStreamHelper(files, count, config);
}

CFileListStreamHelper::CFileListStreamHelper(const MediaFileInfo* files, int count, const Json::Value& config)
	: m_frameSignal(kSignalSlots), m_noticeSignal(kSignalSlots),
	  m_stream(CPlaylistStream::create(files, count, config)), m_group(nullptr)
{
	if (m_stream) {
		m_stream->attach(streamFrameProc());
		m_stream->attachNotice(streamNoticeProc());
	}
	m_group = CSyncGroup::create();
	m_group->insertAndAddRef(m_stream);
}

CFileListStreamHelper::~CFileListStreamHelper()
{
	if (m_group)
		m_group->eraseAndRelease(m_stream);
	m_group = nullptr;
	if (m_stream) {
		m_stream->detachNotice(streamNoticeProc(), true);
		m_stream->detach(streamFrameProc(), true);
		CPlaylistStream::destroy(m_stream);
		m_stream = nullptr;
	}
}

void CFileListStreamHelper::destroy()
{
	delete this;
}

Infra::CVersion CFileListStreamHelper::getVersion()
{
	return Infra::CVersion("FileListStreamHelper", 1, 0, 0, "", "Mar 17 2017");
}

bool CFileListStreamHelper::config(const Json::Value& config)
{
	return true;
}

bool CFileListStreamHelper::attach(FrameProc proc)
{
	return attachedOrThere(m_frameSignal.attach(proc));
}

bool CFileListStreamHelper::detach(FrameProc proc, bool wait)
{
	// A receiver that goes away stops the whole group.
	if (m_group)
		queue(Command::make(Command::cmdStop, m_stream));
	return m_frameSignal.detach(proc, wait) >= 0;
}

bool CFileListStreamHelper::attachNotice(NoticeProc proc)
{
	return attachedOrThere(m_noticeSignal.attach(proc));
}

bool CFileListStreamHelper::detachNotice(NoticeProc proc, bool wait)
{
	return m_noticeSignal.detach(proc, wait) >= 0;
}

bool CFileListStreamHelper::limitPlayTime(const TimeRange* ranges, unsigned int count)
{
	if (m_group)
		m_group->limitPlayTime(ranges, count);
	return true;
}

bool CFileListStreamHelper::setSpeed(float speed)
{
	queue(Command::setSpeedTo(speed, m_stream));
	return true;
}

bool CFileListStreamHelper::getSpeed(float& speed)
{
	if (m_stream)
		m_stream->getSpeed(speed);
	return true;
}

bool CFileListStreamHelper::play()
{
	queue(Command::make(Command::cmdPlay, m_stream));
	return true;
}

bool CFileListStreamHelper::pause()
{
	queue(Command::make(Command::cmdPause, m_stream));
	return true;
}

bool CFileListStreamHelper::stepFrame(int count, bool longStep)
{
	queue(Command::stepFrame(count, longStep, m_stream));
	return true;
}

bool CFileListStreamHelper::playTime(const Infra::CTime& time)
{
	queue(Command::playTime(time.makeTime(), m_stream));
	return true;
}

bool CFileListStreamHelper::playFile(const char* name)
{
	if (!m_stream)
		return true;
	float speed = 0.0f;
	getSpeed(speed);
	const CPlaylist::MediaInfo info = m_stream->getMediaInfo(name);
	// Reverse play (a speed of 0 or below) starts a file at its end.
	const Infra::CTime& start = speed > 0 ? info.startTime : info.endTime;
	// The command keeps its own copy of the name: it outlives this call and
	// whatever becomes of this helper before every member has run it.
	queue(Command::playFile(info.name.c_str(), systimeToUint64(start.toSystemTime()), m_stream));
	return true;
}

bool CFileListStreamHelper::playNextFile()
{
	if (!m_stream)
		return true;
	const int index = m_stream->getFileIndex();
	// Past the last file comes the first.
	const CPlaylist::MediaInfo info = m_stream->getMediaInfo(index + 1, true);
	playFile(info.name.c_str());
	return true;
}

bool CFileListStreamHelper::playPrevFile()
{
	if (!m_stream)
		return true;
	const int index = m_stream->getFileIndex();
	// Before the first file comes the last.
	const CPlaylist::MediaInfo info = m_stream->getMediaInfo(index - 1, false);
	playFile(info.name.c_str());
	return true;
}

bool CFileListStreamHelper::getPlayFileName(Infra::flex_string& name)
{
	if (m_stream)
		m_stream->getPlayFileName(name);
	return true;
}

bool CFileListStreamHelper::getTime(Infra::CTime& time)
{
	return m_stream ? m_stream->getTime(time) : false;
}

bool CFileListStreamHelper::getState(State& state)
{
	if (m_stream)
		m_stream->getState(state);
	return true;
}

bool CFileListStreamHelper::getError(int& error)
{
	return true;
}

bool CFileListStreamHelper::getSyncState(int& groupID)
{
	groupID = m_group ? m_group->getGroupID() : -1;
	return true;
}

bool CFileListStreamHelper::syncTo(Component::TComPtr<IFileListStreamHelper> other)
{
	const Component::TComPtr<CFileListStreamHelper> target = Component::dynamic_pointer_cast<CFileListStreamHelper>(other);
	if (!target) {
		// Leave a shared group for one of this helper's own.
		if (!m_stream)
			return false;
		if (!m_group || m_group->getGroupID() == -1)
			return true;
		m_group->eraseAndRelease(m_stream);
		m_group = CSyncGroup::create();
		m_group->insertAndAddRef(m_stream);
		m_noticeSignal(noticeUnsynced);
		return true;
	}
	if (!m_stream || target.get() == this)
		return false;
	if (m_group)
		m_group->eraseAndRelease(m_stream);
	m_group = nullptr;

	// In no group now, so no pass touches the stream: bring it to the other
	// helper's position and speed directly before it joins.
	m_stream->pause();
	Infra::CTime time(0);
	State state = stateStopped;
	if (target->getTime(time) && target->getState(state)) {
		float speed = 0.0f;
		target->getSpeed(speed);
		if (state == statePlaying) {
			m_stream->setSpeed(speed);
			m_stream->playTime(time);
		} else if (state == statePaused) {
			m_stream->setSpeed(speed);
		}
	}

	CSyncGroup* group = target->m_group;
	if (!group) {
		// The other helper is itself between groups: a call that breaks the
		// contract, but this helper must not be left without a group.
		m_group = CSyncGroup::create();
		m_group->insertAndAddRef(m_stream);
		return false;
	}
	m_group = group;
	m_group->insertAndAddRef(m_stream);
	m_noticeSignal(noticeSynced);
	return true;
}

void CFileListStreamHelper::handleStreamFrame(const CMediaFrame& frame)
{
	m_frameSignal(frame);
}

void CFileListStreamHelper::handleNoticeState(Notice notice)
{
	m_noticeSignal(notice);
}

void CFileListStreamHelper::queue(const Command& cmd)
{
	if (m_group)
		m_group->insertCmd(cmd);
}

} // namespace Stream
} // namespace Mirox
