#ifndef MIROX_STREAMHOST_PLAYBACK_GROUP_H
#define MIROX_STREAMHOST_PLAYBACK_GROUP_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AsyncFrameReceiver.h"
#include "ChannelStats.h"
#include "DeliverySpread.h"
#include "Component/ComPtr.h"
#include "FrameSnapshot.h"
#include "IFileListStreamHelper.h"
#include "Infra/PlainMutex.h"
#include "PlaybackSpan.h"
#include "PlayedFrames.h"
#include "RecordingIndex.h"
#include "StatusTable.h"

namespace Mirox {
namespace StreamHost {

class CClipWriter;

/// Several channels' recordings played back in step: one file list helper
/// per channel, every one joined to the first one's sync group with syncTo,
/// so that a command given to the leader is carried out by all of them in
/// the same pass.
///
/// Per channel it attaches one receiver that hands each frame to the
/// statistics (counted on the delivery thread, atomics only), to a
/// non-blocking receiver that keeps the frames since the latest keyframe for
/// snapshots and to the spread, and a notice receiver whose notices become
/// event lines (takeEvents); optionally a clip writer. Once endAtSpan() is
/// given, a channel that has played its part of the span (CSpanWatch) hands
/// on no frame and no notice any more: what a file list plays after it
/// wraps around is not part of the playback.
///
/// It also measures how far apart the channels are in real time: for every
/// video frame time that all channels delivered, the spread between the
/// first and the last delivery (CDeliverySpread; a command starts the
/// matching afresh). maxSpreadMs() is the largest, -1 while none was
/// measured (one channel, or recordings without common frame times).
///
/// Threads: one thread (the command's) calls everything except the
/// receivers, which the helpers call on their threads. close() (or the
/// destructor) detaches every receiver with waiting before anything goes.
class CPlaybackGroup
{
public:
	struct ChannelFiles
	{
		std::string name;                   ///< "ch0"
		std::vector<RecordingInfo> files;   ///< in any order: sorted by start
	};

	CPlaybackGroup() = default;
	~CPlaybackGroup();
	CPlaybackGroup(const CPlaybackGroup&) = delete;
	CPlaybackGroup& operator=(const CPlaybackGroup&) = delete;

	/// Creates and synchronises the helpers; false with `error` on failure.
	bool open(const std::vector<ChannelFiles>& channels, std::string& error);
	void close();

	size_t size() const { return m_channels.size(); }
	/// The helper commands go to; requires size() > 0.
	Stream::IFileListStreamHelper& leader() const { return *m_channels.front()->helper; }
	/// The helper of one channel.
	Stream::IFileListStreamHelper& helper(size_t channel) const { return *m_channels[channel]->helper; }

	/// Commands, given to the leader; each restarts the settling time.
	void play();
	void pause();
	void setSpeed(float speed);
	/// setSpeed, then waits (up to `timeoutMs`) until the leader has carried
	/// it out: commands that read the speed when they are issued (playFile,
	/// playNextFile) must see the new one. False on timeout or Ctrl-C.
	bool setSpeedAndWait(float speed, int timeoutMs);
	void playTime(int64_t utcMs);
	void stepFrame(int count);
	void playNextFile();
	void stop();

	/// Attaches a clip writer (borrowed; it must outlive the attachment) to
	/// one channel, or detaches it (with waiting).
	bool attachClip(size_t channel, CClipWriter& writer);
	void detachClip(size_t channel, CClipWriter& writer);

	/// From now on each channel ends at the end of its part of the span
	/// [fromUtcMs, toUtcMs) played in the given direction, and counts the
	/// video frames it played in the span, each frame time once.
	void endAtSpan(int64_t fromUtcMs, int64_t toUtcMs, bool forward);
	/// Whether every channel has played its part of the span.
	bool spanPlayed() const;
	bool channelEnded(size_t channel) const;
	/// The video frames of the span a channel played, each frame time once,
	/// and the first and last of their times (0 when none); 0 before
	/// endAtSpan().
	uint64_t framesPlayed(size_t channel) const;
	int64_t firstPlayedUtcMs(size_t channel) const;
	int64_t lastPlayedUtcMs(size_t channel) const;
	/// Every frame that reached the group's receivers, played or not (for
	/// telling a stalled playback).
	uint64_t framesArrived() const;

	/// Call every few hundred ms (the spread needs no sampling any more).
	void tick();
	/// The largest delivery spread in whole ms (rounded up); -1 when none
	/// was measured.
	int64_t maxSpreadMs() const;
	/// Median, p99 and largest delivery spread, or why none was measured.
	std::string deliverySpreadText() const;
	CDeliverySpread::Summary deliverySpread() const;
	/// The status rows, one per channel.
	std::vector<StatusRow> rows();
	/// Lines for the notices that arrived since the last call.
	std::vector<std::string> takeEvents();
	/// The frames since each channel's latest keyframe, taken at one moment.
	std::vector<std::vector<Stream::CMediaFrame>> snapshot() const;
	/// The play position (the leader's clock), ms; 0 when unknown.
	int64_t positionUtcMs() const;
	/// The latest frame time of a channel, ms; 0 before any.
	int64_t lastFrameUtcMs(size_t channel) const;
	uint64_t framesDelivered(size_t channel) const;
	uint64_t framesLost(size_t channel) const;
	/// The time all channels' recordings cover: earliest start, latest end.
	int64_t firstUtcMs() const { return m_firstUtcMs; }
	int64_t endUtcMs() const { return m_endUtcMs; }

private:
	struct Channel;
	/// The notice receiver of one channel.
	struct NoticeSink
	{
		CPlaybackGroup* group;
		size_t index;
		void onNotice(Stream::IFileListStreamHelper::Notice notice);
	};
	/// The frame receiver of one channel, on its delivery thread.
	struct FrameTap
	{
		CPlaybackGroup* group;
		size_t index;
		void onFrame(const Stream::CMediaFrame& frame);
		Stream::IFileListStreamHelper::FrameProc proc() const
		{
			return Stream::IFileListStreamHelper::FrameProc(&FrameTap::onFrame, this);
		}
	};
	struct Channel
	{
		std::string name;
		std::vector<RecordingInfo> files;
		std::vector<Stream::IFileListStreamHelper::MediaFileInfo> infos; // names borrowed from files
		Component::TComPtr<Stream::IFileListStreamHelper> helper;
		CChannelStats stats;
		CFrameSnapshot snapshot;
		std::unique_ptr<CAsyncFrameReceiver> receiver;
		NoticeSink sink;
		FrameTap tap{nullptr, 0};
		CSpanWatch watch;
		CPlayedFrames played{0, 0}; ///< nothing until endAtSpan()
		std::atomic<uint64_t> arrived{0};
		std::vector<CClipWriter*> clips;
		bool attached = false;
	};

	void command();

	std::vector<std::unique_ptr<Channel>> m_channels;
	int64_t m_firstUtcMs = 0;
	int64_t m_endUtcMs = 0;
	std::unique_ptr<CDeliverySpread> m_spread;

	Infra::CPlainMutex m_eventMutex;
	std::vector<std::string> m_events MIROX_GUARDED_BY(m_eventMutex);
};

/// A spread of maxSpreadMs() for the summary: "N ms", or "not measured" for -1.
std::string spreadText(int64_t spreadMs);

} // namespace StreamHost
} // namespace Mirox

#endif
