/*
 * Plays several channels' recordings as one group: opening builds a helper per channel, attaches
 * the receivers and joins the helpers to the first one, which then takes the commands. Frames come
 * in on the helpers' threads through a tap that filters them by the span and feeds the statistics,
 * the snapshot queue, the played count and the spread; notices become text lines under a mutex.
 * The channel list is filled before any receiver is attached and emptied only after all are
 * detached, which is why the receivers can read it without a lock. Commands need an opened group,
 * since they go straight to the first channel.
 */
#include "PlaybackGroup.h"

#include <algorithm>
#include <cmath>

#include "ClipWriter.h"
#include "HelperClient.h"
#include "Infra/FlexString.h"
#include "Infra/Time.h"
#include "ShutdownSignal.h"

namespace Mirox {
namespace StreamHost {

namespace {

typedef Stream::IFileListStreamHelper IFileList;


// "/rec/ch0/a.dav" gives "a.dav"; a name without a slash is returned whole.
std::string baseName(const std::string& path)
{
	const size_t slash = path.rfind('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

void CPlaybackGroup::NoticeSink::onNotice(IFileList::Notice notice)
{
	// On the timeslice thread or a file reader's: only note it down.
	Channel& channel = *group->m_channels[index];
	if (!channel.watch.passes())
		return;
	std::string line = channel.name + ": " + HelperClient::noticeName(notice);
	if (notice == IFileList::noticeFileChanged) {
		Infra::flex_string name;
		if (channel.helper->getPlayFileName(name))
			line += ", " + baseName(name.c_str());
	} else if (notice == IFileList::noticeStateChanged) {
		IFileList::State state = IFileList::stateStopped;
		if (channel.helper->getState(state))
			line += " to " + std::string(HelperClient::stateName(state));
	}
	// Taken only after the helper has been asked for its name or state, so the lock covers nothing
	// but the append and takeEvents() is hardly held up.
	Infra::CPlainGuard lock(group->m_eventMutex);
	group->m_events.push_back(line);
}

CPlaybackGroup::~CPlaybackGroup()
{
	close();
}

// On failure the channels made so far stay in the list until close(), the next open() or the
// destructor clears them.
bool CPlaybackGroup::open(const std::vector<ChannelFiles>& channels, std::string& error)
{
	close();
	if (channels.empty()) {
		error = "no recordings to play";
		return false;
	}
	for (const ChannelFiles& files : channels) {
		std::unique_ptr<Channel> channel(new Channel);
		channel->name = files.name;
		channel->files = files.files;
		// Sorting has to precede mediaFileInfos(): the infos borrow their names from these
		// entries, so the list must not be changed afterwards.
		sortByStart(channel->files);
		if (channel->files.empty()) {
			error = files.name + ": no recordings to play";
			return false;
		}
		channel->infos = mediaFileInfos(channel->files);
		channel->helper = HelperClient::openFileList(channel->infos, error);
		if (!channel->helper)
			return false;
		for (const RecordingInfo& file : channel->files) {
			if (m_channels.empty() && m_firstUtcMs == 0 && m_endUtcMs == 0) {
				m_firstUtcMs = file.startUtcMs;
				m_endUtcMs = file.endUtcMs;
			}
			m_firstUtcMs = std::min(m_firstUtcMs, file.startUtcMs);
			m_endUtcMs = std::max(m_endUtcMs, file.endUtcMs);
		}
		// The channel lives on the heap, so this pointer and the address of its sink stay valid
		// when the unique_ptr moves into the list and when the list grows.
		Channel* raw = channel.get();
		channel->receiver.reset(new CAsyncFrameReceiver(
		    "snap" + files.name, [raw](const Stream::CMediaFrame& frame) { raw->snapshot.add(frame); }));
		channel->sink = NoticeSink{this, m_channels.size()};
		m_channels.push_back(std::move(channel));
	}
	// Made before the first attach, because a tap may report a frame as soon as it is attached.
	m_spread.reset(new CDeliverySpread(m_channels.size()));
	for (std::unique_ptr<Channel>& channel : m_channels) {
		// Set before attaching, so that close() also detaches the tap when only the notice
		// receiver was refused.
		channel->attached = true;
		channel->tap = FrameTap{this, static_cast<size_t>(&channel - &m_channels.front())};
		if (!channel->helper->attach(channel->tap.proc()) ||
		    !channel->helper->attachNotice(IFileList::NoticeProc(&NoticeSink::onNotice, &channel->sink))) {
			error = channel->name + ": the file list helper refused a receiver";
			return false;
		}
	}
	// The first channel is the leader and joins nobody; a group of one skips the loop.
	for (size_t i = 1; i < m_channels.size(); ++i) {
		if (!m_channels[i]->helper->syncTo(m_channels.front()->helper)) {
			error = m_channels[i]->name + ": cannot join the sync group of " + m_channels.front()->name;
			return false;
		}
	}
	return true;
}

// May be called repeatedly, and after an open() that failed halfway: channels that never got to
// attaching skip the detach. The spread object is kept, so its summary can still be read after
// closing.
void CPlaybackGroup::close()
{
	for (std::unique_ptr<Channel>& channel : m_channels) {
		if (!channel->attached)
			continue;
		// Detaching a receiver stops the whole group; with waiting, none of
		// ours runs once the calls return.
		channel->helper->detachNotice(IFileList::NoticeProc(&NoticeSink::onNotice, &channel->sink), true);
		channel->helper->detach(channel->tap.proc(), true);
		for (CClipWriter* clip : channel->clips)
			channel->helper->detach(clip->proc(), true);
		channel->clips.clear();
		channel->attached = false;
	}
	// The taps feed these receivers, so they are stopped only after the taps are detached.
	for (std::unique_ptr<Channel>& channel : m_channels)
		if (channel->receiver)
			channel->receiver->stop(false);
	// Members leave the leader's group before the leader goes.
	while (!m_channels.empty())
		m_channels.pop_back();
	// Cleared last, when no notice receiver is left that could add a line.
	Infra::CPlainGuard lock(m_eventMutex);
	m_events.clear();
}

// Called ahead of the leader's command, so that frames the command brings are matched afresh and
// not against those from before it. There is no spread object before the first open().
void CPlaybackGroup::command()
{
	if (m_spread)
		m_spread->restart();
}

void CPlaybackGroup::play()
{
	command();
	leader().play();
}

void CPlaybackGroup::pause()
{
	command();
	leader().pause();
}

void CPlaybackGroup::setSpeed(float speed)
{
	command();
	leader().setSpeed(speed);
}

// Polls every 20 ms and compares the floats exactly, which works for a helper that reports the
// value it was given. A false result does not take the command back: it has been issued already.
bool CPlaybackGroup::setSpeedAndWait(float speed, int timeoutMs)
{
	setSpeed(speed);
	// Commands run on the shared timeslice thread about every 100 ms.
	const int64_t deadline = CChannelStats::nowMs() + timeoutMs;
	while (CChannelStats::nowMs() < deadline) {
		float current = 0;
		if (leader().getSpeed(current) && current == speed)
			return true;
		if (CShutdownSignal::waitFor(20))
			return false;
	}
	return false;
}

void CPlaybackGroup::playTime(int64_t utcMs)
{
	command();
	// The helper is given whole seconds: 12900 ms becomes second 12.
	leader().playTime(Infra::CTime(static_cast<uint64_t>(utcMs / 1000)));
}

void CPlaybackGroup::stepFrame(int count)
{
	command();
	leader().stepFrame(count, false);
}

void CPlaybackGroup::playNextFile()
{
	command();
	leader().playNextFile();
}

void CPlaybackGroup::stop()
{
	command();
	// A detach-free stop: pause the group; close() stops it for good.
	leader().pause();
}

// The writer is listed only once the helper has accepted it, so close() and detachClip() deal with
// attached writers alone.
bool CPlaybackGroup::attachClip(size_t channel, CClipWriter& writer)
{
	if (channel >= m_channels.size() || !m_channels[channel]->helper->attach(writer.proc()))
		return false;
	m_channels[channel]->clips.push_back(&writer);
	return true;
}

// An unknown channel or a writer that is not attached there is ignored, which also spares the
// group the stop that a detach brings.
void CPlaybackGroup::detachClip(size_t channel, CClipWriter& writer)
{
	if (channel >= m_channels.size())
		return;
	std::vector<CClipWriter*>& clips = m_channels[channel]->clips;
	auto it = std::find(clips.begin(), clips.end(), &writer);
	if (it == clips.end())
		return;
	// This detach also stops the group's playback.
	m_channels[channel]->helper->detach(writer.proc(), true);
	clips.erase(it);
}

void CPlaybackGroup::tick()
{
	// The spread is measured frame by frame as the frames arrive.
}

int64_t CPlaybackGroup::maxSpreadMs() const
{
	return m_spread ? CDeliverySpread::maxWholeMs(m_spread->summary()) : -1;
}

std::string CPlaybackGroup::deliverySpreadText() const
{
	return CDeliverySpread::text(deliverySpread());
}

CDeliverySpread::Summary CPlaybackGroup::deliverySpread() const
{
	CDeliverySpread::Summary summary;
	if (m_spread)
		summary = m_spread->summary();
	else
		summary.channels = m_channels.size();
	return summary;
}

// Runs on the delivery thread. The arrival is counted before any test, so frames that are invalid
// or past the span still show that playback is moving.
void CPlaybackGroup::FrameTap::onFrame(const Stream::CMediaFrame& frame)
{
	Channel& channel = *group->m_channels[index];
	channel.arrived.fetch_add(1, std::memory_order_relaxed);
	if (!frame.valid())
		return;
	// Video only: every channel's video carries the same frame times, audio
	// packets need not fall on them.
	const bool video = frame.getType() != 'A';
	// Rounded, not cut off: 12.04 s times 1000 may come out just below 12040, and the channels
	// must agree on the millisecond for their frames to be matched.
	const int64_t utcMs = static_cast<int64_t>(std::llround(frame.getUtc() * 1000.0));
	// Video goes through accept() with its time, audio only asks whether the channel still passes
	// frames.
	if (video ? !channel.watch.accept(utcMs) : !channel.watch.passes())
		return;
	channel.stats.onFrame(frame);
	channel.receiver->proc()(frame);
	channel.played.onFrame(frame);
	if (video && group->m_spread)
		group->m_spread->delivered(index, utcMs, CDeliverySpread::nowUs());
}

// Each channel is given the range of its own recordings next to the span. All files are searched
// for the latest end, because sorting by start leaves open whether an earlier file ends later.
void CPlaybackGroup::endAtSpan(int64_t fromUtcMs, int64_t toUtcMs, bool forward)
{
	for (std::unique_ptr<Channel>& channel : m_channels) {
		int64_t first = channel->files.front().startUtcMs, end = channel->files.front().endUtcMs;
		for (const RecordingInfo& file : channel->files) {
			first = std::min(first, file.startUtcMs);
			end = std::max(end, file.endUtcMs);
		}
		// The count is reset before the watch is armed, so that frames accepted for the new span
		// are not wiped from it.
		channel->played.restart(fromUtcMs, toUtcMs);
		channel->watch.arm(fromUtcMs, toUtcMs, forward, first, end);
	}
}

// An empty group counts as not played.
bool CPlaybackGroup::spanPlayed() const
{
	for (size_t i = 0; i < m_channels.size(); ++i)
		if (!channelEnded(i))
			return false;
	return !m_channels.empty();
}

// The index is not checked here or in the other per-channel getters below; it must be less than
// size().
bool CPlaybackGroup::channelEnded(size_t channel) const
{
	return m_channels[channel]->watch.ended();
}

uint64_t CPlaybackGroup::framesPlayed(size_t channel) const
{
	return m_channels[channel]->played.count();
}

int64_t CPlaybackGroup::firstPlayedUtcMs(size_t channel) const
{
	return m_channels[channel]->played.firstUtcMs();
}

int64_t CPlaybackGroup::lastPlayedUtcMs(size_t channel) const
{
	return m_channels[channel]->played.lastUtcMs();
}

// Relaxed loads suffice, since the sum is only compared over time and orders no other data.
uint64_t CPlaybackGroup::framesArrived() const
{
	uint64_t frames = 0;
	for (const std::unique_ptr<Channel>& channel : m_channels)
		frames += channel->arrived.load(std::memory_order_relaxed);
	return frames;
}

std::vector<StatusRow> CPlaybackGroup::rows()
{
	std::vector<StatusRow> rows;
	for (size_t i = 0; i < m_channels.size(); ++i) {
		Channel& channel = *m_channels[i];
		StatusRow row;
		row.channel = channel.name;
		IFileList::State state = IFileList::stateStopped;
		channel.helper->getState(state);
		// The span's end takes precedence over the helper's state, because the helper may go on
		// playing after its channel has ended.
		row.state = channel.watch.ended() ? "ended" : HelperClient::stateName(state);
		float speed = 1;
		channel.helper->getSpeed(speed);
		row.speed = speed;
		const CChannelStats::Sample sample = channel.stats.sample();
		row.positionUtcMs = sample.lastUtcMs;
		row.framesPerSecond = sample.framesPerSecond;
		row.kilobitsPerSecond = sample.kilobitsPerSecond;
		row.lost = framesLost(i);
		Infra::flex_string name;
		if (channel.helper->getPlayFileName(name))
			row.note = baseName(name.c_str());
		rows.push_back(row);
	}
	return rows;
}

// Swapping hands over the lines and leaves an empty list in one step, so a line is returned once.
std::vector<std::string> CPlaybackGroup::takeEvents()
{
	Infra::CPlainGuard lock(m_eventMutex);
	std::vector<std::string> events;
	events.swap(m_events);
	return events;
}

std::vector<std::vector<Stream::CMediaFrame>> CPlaybackGroup::snapshot() const
{
	std::vector<std::vector<Stream::CMediaFrame>> frames;
	for (const std::unique_ptr<Channel>& channel : m_channels)
		frames.push_back(channel->snapshot.take());
	return frames;
}

int64_t CPlaybackGroup::positionUtcMs() const
{
	Infra::CTime time;
	if (m_channels.empty() || !leader().getTime(time))
		return 0;
	// The clock is read in whole seconds, so the position is a multiple of 1000 ms;
	// lastFrameUtcMs() gives the finer time of a frame.
	return static_cast<int64_t>(time.makeTime()) * 1000;
}

int64_t CPlaybackGroup::lastFrameUtcMs(size_t channel) const
{
	int64_t utcMs = 0, sinceMs = -1;
	m_channels[channel]->stats.latest(utcMs, sinceMs);
	return utcMs;
}

uint64_t CPlaybackGroup::framesDelivered(size_t channel) const
{
	return m_channels[channel]->receiver->received();
}

// Adds what the snapshot queue dropped to the losses of the clip writers attached now; a detached
// writer no longer counts.
uint64_t CPlaybackGroup::framesLost(size_t channel) const
{
	uint64_t lost = m_channels[channel]->receiver->dropped();
	for (CClipWriter* clip : m_channels[channel]->clips)
		lost += clip->framesLost();
	return lost;
}

std::string spreadText(int64_t spreadMs)
{
	return spreadMs >= 0 ? std::to_string(spreadMs) + " ms" : std::string("not measured");
}

} // namespace StreamHost
} // namespace Mirox
