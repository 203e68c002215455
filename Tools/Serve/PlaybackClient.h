#ifndef MIROX_STREAMHOST_PLAYBACK_CLIENT_H
#define MIROX_STREAMHOST_PLAYBACK_CLIENT_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gst/gst.h>

#include "AppSrcFeed.h"
#include "RecordingIndex.h"

namespace Mirox {
namespace StreamHost {

/// What a playback client plays: one recording through a file stream
/// helper, or a channel's recordings as one timeline through a file list
/// helper. Any thread.
class IPlayer
{
public:
	virtual ~IPlayer() = default;
	virtual bool attach(const Infra::TFunction1<void, const Stream::CMediaFrame&>& proc) = 0;
	virtual void detach(const Infra::TFunction1<void, const Stream::CMediaFrame&>& proc) = 0;
	virtual void play() = 0;
	virtual void pause() = 0;
	/// Moves to `offsetMs` from the start; true once the frames that follow
	/// are of the new position.
	virtual bool seek(int64_t offsetMs) = 0;
	/// Above 0 forward, below 0 backward (keyframes only).
	virtual bool setSpeed(float speed) = 0;
};

/// One RTSP client playing a recording or a timeline with a helper of its
/// own. The pipeline paces the client: when its appsrc holds enough the
/// helper is paused, when it asks for data the helper plays again, so an
/// RTSP PAUSE (or a client that stops reading) pauses the helper too. A
/// seek of the pipeline (PLAY with a Range) seeks the helper; the keyframe
/// it lands on goes first, at the position asked for. A scale (PLAY with
/// Scale) sets the helper's speed. The helpers stop quietly at the end:
/// once nothing came for a second after the recording's last frame (or for
/// three seconds anywhere) while the helper plays, the stream ends (the
/// server sends the end to the client); a timeline also ends at its first
/// frame at or after its end.
///
/// The client belongs to its pipeline, like CLiveClient; the server finds
/// it with fromPipeline to apply a PLAY's range and scale.
class CPlaybackClient
{
public:
	static const int kKeyframeWaitMs = 5000;

	/// The pipeline (transfer full) or null with `error`, for one recording
	/// (`info` from readRecordingInfo; a zero duration when unknown).
	static GstElement* openFile(const std::string& path, const RecordingInfo& info,
	                            std::function<void(const std::string&)> onEnd, std::string& error);
	/// For `recordings` (of one channel, sorted) played from `startUtcMs`
	/// to `endUtcMs`.
	static GstElement* openTimeline(const std::vector<RecordingInfo>& recordings, int64_t startUtcMs,
	                                int64_t endUtcMs, std::function<void(const std::string&)> onEnd,
	                                std::string& error);
	/// The client of a pipeline made here, or null.
	static CPlaybackClient* fromPipeline(GstElement* bin);
	~CPlaybackClient();

	/// The calendar time of position 0 (ms), 0 when unknown.
	int64_t startUtcMs() const { return m_startUtcMs; }
	/// A PLAY's scale; false when the helper refuses it.
	bool setScale(double scale);
	double scale() const { return m_scale.load(); }

private:
	CPlaybackClient(std::unique_ptr<IPlayer> player, std::function<void(const std::string&)> onEnd);
	static GstElement* open(CPlaybackClient* client, int64_t durationMs, std::string& error);
	static void destroy(gpointer client);
	static void onNeedData(GstAppSrc* source, guint length, gpointer client);
	static void onEnoughData(GstAppSrc* source, gpointer client);
	static gboolean onSeekData(GstAppSrc* source, guint64 offset, gpointer client);

	static gboolean checkEnd(gpointer watch);
	void pauseForFlow(bool paused);

	// What the end-of-file check on the main loop shares with the client.
	struct EndWatch
	{
		std::shared_ptr<CAppSrcFeed> feed;
		std::atomic<bool> paused{false}; // by the pipeline's flow control
		std::atomic<bool> closed{false};
		int64_t endMs = 0;
	};

	std::unique_ptr<IPlayer> m_player;
	std::function<void(const std::string&)> m_onEnd;
	std::shared_ptr<EndWatch> m_watch;
	CAppSrcFeed& m_feed;
	bool m_attached = false;
	int64_t m_startUtcMs = 0;
	std::atomic<double> m_scale{1.0};
	std::mutex m_flowMutex;
};

} // namespace StreamHost
} // namespace Mirox

#endif
