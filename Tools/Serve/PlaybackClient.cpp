#include "PlaybackClient.h"

#include <algorithm>
#include <cmath>

#include "ClientPipeline.h"
#include "Component/ComPtr.h"
#include "HelperClient.h"
#include "IFileListStreamHelper.h"
#include "IFileStreamHelper.h"

namespace Mirox {
namespace StreamHost {

namespace {

const size_t kMaxQueuedBytes = 4 * 1024 * 1024;
// The pipeline asks for more below this; the helper pauses above it.
const guint64 kAppSrcBytes = 1024 * 1024;
const guint64 kNsPerMs = 1000000;
const guint kEndCheckMs = 250;
// The end: nothing for a second once the last frame (within two frame
// intervals of the recording's end) went out; or nothing for three seconds
// wherever the stream was (a last frame that is not the latest in time, as
// with B pictures).
const int64_t kEndIdleMs = 1000;
const int64_t kEndMarginMs = 80;
const int64_t kLongIdleMs = 3000;
// Helpers deliver frames of the old position while they seek (a timeline's
// seeks later, on its own thread); the keyframe a seek lands on lies at
// most this far before the target.
const int64_t kLandingWindowMs = 10000;
const char* const kClientKey = "streamhost-playback";

typedef Infra::TFunction1<void, const Stream::CMediaFrame&> FrameProc;

class CFilePlayer : public IPlayer
{
public:
	explicit CFilePlayer(const Component::TComPtr<Stream::IFileStreamHelper>& helper) : m_helper(helper) {}
	bool attach(const FrameProc& proc) override { return m_helper->attach(proc); }
	void detach(const FrameProc& proc) override { m_helper->detach(proc, true); }
	void play() override { m_helper->play(); }
	void pause() override { m_helper->pause(); }
	bool seek(int64_t offsetMs) override
	{
		// The file source lands on the keyframe at or before the second, and
		// that is the next frame it delivers.
		return m_helper->seek(static_cast<int>(std::min<int64_t>(offsetMs / 1000, INT32_MAX)), Infra::CFile::begin);
	}
	bool setSpeed(float speed) override { return m_helper->setSpeed(speed); }

private:
	Component::TComPtr<Stream::IFileStreamHelper> m_helper;
};

class CTimelinePlayer : public IPlayer
{
public:
	CTimelinePlayer(const Component::TComPtr<Stream::IFileListStreamHelper>& helper, int64_t startUtcMs,
	                const std::vector<RecordingInfo>& recordings)
		: m_helper(helper), m_startUtcMs(startUtcMs), m_recordings(recordings)
	{
	}
	/// Where a seek to `utcMs` goes: there, or in a gap the next recording's start.
	int64_t landingUtcMs(int64_t utcMs) const
	{
		for (const RecordingInfo& recording : m_recordings) {
			if (utcMs < recording.startUtcMs)
				return recording.startUtcMs;
			if (utcMs < recording.endUtcMs)
				return utcMs;
		}
		return utcMs;
	}
	bool attach(const FrameProc& proc) override { return m_helper->attach(proc); }
	void detach(const FrameProc& proc) override { m_helper->detach(proc, true); }
	void play() override { m_helper->play(); }
	void pause() override { m_helper->pause(); }
	bool seek(int64_t offsetMs) override
	{
		return m_helper->playTime(Infra::CTime(static_cast<uint64_t>(landingUtcMs(m_startUtcMs + offsetMs) / 1000)));
	}
	bool setSpeed(float speed) override { return m_helper->setSpeed(speed); }

private:
	Component::TComPtr<Stream::IFileListStreamHelper> m_helper;
	const int64_t m_startUtcMs;
	const std::vector<RecordingInfo> m_recordings;
};

} // namespace

CPlaybackClient::CPlaybackClient(std::unique_ptr<IPlayer> player, std::function<void(const std::string&)> onEnd)
	: m_player(std::move(player)), m_onEnd(std::move(onEnd)), m_watch(std::make_shared<EndWatch>()),
	  m_feed(*(m_watch->feed = std::make_shared<CAppSrcFeed>(kMaxQueuedBytes)))
{
}

gboolean CPlaybackClient::checkEnd(gpointer data)
{
	auto* watch = static_cast<std::shared_ptr<EndWatch>*>(data);
	if ((*watch)->closed)
		return G_SOURCE_REMOVE;
	if (!(*watch)->paused && !(*watch)->feed->endWhenIdle(kEndIdleMs, (*watch)->endMs))
		(*watch)->feed->endWhenIdle(kLongIdleMs, 0);
	return G_SOURCE_CONTINUE;
}

CPlaybackClient::~CPlaybackClient()
{
	m_watch->closed = true;
	if (m_attached)
		m_player->detach(m_feed.proc());
	m_feed.close();
	if (m_onEnd)
		m_onEnd(std::to_string(m_feed.pushed()) + " frames sent, " + std::to_string(m_feed.dropped()) +
		        " dropped");
}

void CPlaybackClient::destroy(gpointer client)
{
	delete static_cast<CPlaybackClient*>(client);
}

CPlaybackClient* CPlaybackClient::fromPipeline(GstElement* bin)
{
	return bin ? static_cast<CPlaybackClient*>(g_object_get_data(G_OBJECT(bin), kClientKey)) : nullptr;
}

bool CPlaybackClient::setScale(double scale)
{
	if (!std::isfinite(scale) || scale == 0)
		return false;
	if (scale == m_scale.load())
		return true;
	if (!m_player->setSpeed(static_cast<float>(scale)))
		return false;
	m_scale = scale;
	m_feed.setScale(static_cast<float>(scale));
	return true;
}

void CPlaybackClient::pauseForFlow(bool paused)
{
	// One decision at a time: a pause from the delivering thread and a play
	// from the streaming thread must not cross, or the helper stays paused
	// while the pipeline waits for data.
	std::lock_guard<std::mutex> lock(m_flowMutex);
	if (m_watch->paused == paused)
		return;
	m_watch->paused = paused;
	if (paused)
		m_player->pause();
	else
		m_player->play();
}

void CPlaybackClient::onNeedData(GstAppSrc*, guint, gpointer data)
{
	auto* client = static_cast<CPlaybackClient*>(data);
	// After a seek appsrc has emptied its queue: what the seek landed on goes in now.
	client->m_feed.release();
	client->pauseForFlow(false);
}

void CPlaybackClient::onEnoughData(GstAppSrc*, gpointer data)
{
	static_cast<CPlaybackClient*>(data)->pauseForFlow(true);
}

gboolean CPlaybackClient::onSeekData(GstAppSrc*, guint64 offset, gpointer data)
{
	auto* client = static_cast<CPlaybackClient*>(data);
	const int64_t offsetMs = static_cast<int64_t>(offset / kNsPerMs);
	// Where the helper lands: the keyframe at or before the whole second of
	// the target (in a timeline's gap, at the next recording's start).
	if (auto* timeline = dynamic_cast<CTimelinePlayer*>(client->m_player.get())) {
		const int64_t landingMs = timeline->landingUtcMs(client->m_startUtcMs + offsetMs);
		client->m_feed.beginSeek(offset, landingMs - kLandingWindowMs, landingMs);
	} else {
		const int64_t landingMs = offsetMs / 1000 * 1000;
		client->m_feed.beginSeek(offset, landingMs - kLandingWindowMs, landingMs);
	}
	const bool moved = client->m_player->seek(offsetMs);
	if (!moved)
		client->m_feed.release();
	return moved ? TRUE : FALSE;
}

GstElement* CPlaybackClient::openFile(const std::string& path, const RecordingInfo& info,
                                      std::function<void(const std::string&)> onEnd, std::string& error)
{
	Component::TComPtr<Stream::IFileStreamHelper> helper = HelperClient::openFile(path, error);
	if (!helper) {
		if (onEnd)
			onEnd("not started");
		return nullptr;
	}
	CPlaybackClient* client = new CPlaybackClient(std::unique_ptr<IPlayer>(new CFilePlayer(helper)), std::move(onEnd));
	client->m_startUtcMs = info.startUtcMs;
	if (!client->m_player->attach(client->m_feed.proc())) {
		error = "the file stream helper refused a receiver";
		delete client;
		return nullptr;
	}
	client->m_attached = true;
	helper->play();
	return open(client, info.endUtcMs - info.startUtcMs, error);
}

GstElement* CPlaybackClient::openTimeline(const std::vector<RecordingInfo>& recordings, int64_t startUtcMs,
                                          int64_t endUtcMs, std::function<void(const std::string&)> onEnd,
                                          std::string& error)
{
	const std::vector<Stream::IFileListStreamHelper::MediaFileInfo> infos = mediaFileInfos(recordings);
	Component::TComPtr<Stream::IFileListStreamHelper> helper = HelperClient::openFileList(infos, error);
	if (!helper) {
		if (onEnd)
			onEnd("not started");
		return nullptr;
	}
	CPlaybackClient* client =
	    new CPlaybackClient(std::unique_ptr<IPlayer>(new CTimelinePlayer(helper, startUtcMs, recordings)),
	                        std::move(onEnd));
	client->m_startUtcMs = startUtcMs;
	client->m_feed.timeByUtc(endUtcMs);
	if (!client->m_player->attach(client->m_feed.proc())) {
		error = "the file list helper refused a receiver";
		delete client;
		return nullptr;
	}
	client->m_attached = true;
	helper->playTime(Infra::CTime(static_cast<uint64_t>(startUtcMs / 1000)));
	int64_t lastEndMs = startUtcMs;
	for (const RecordingInfo& recording : recordings)
		lastEndMs = std::max(lastEndMs, recording.endUtcMs);
	return open(client, std::min(endUtcMs, lastEndMs) - startUtcMs, error);
}

GstElement* CPlaybackClient::open(CPlaybackClient* client, int64_t durationMs, std::string& error)
{
	const VideoCodec codec = client->m_feed.waitForCodec(kKeyframeWaitMs);
	if (codec == VideoCodec::unknown) {
		error = "no H.264 or H.265 keyframe in the recordings";
		delete client;
		return nullptr;
	}
	if (durationMs < 0)
		durationMs = 0;
	ClientPipeline pipeline;
	if (!makeClientPipeline(codec, false, kAppSrcBytes, static_cast<guint64>(durationMs) * kNsPerMs, pipeline,
	                        error)) {
		delete client;
		return nullptr;
	}
	GstAppSrcCallbacks callbacks = {};
	callbacks.need_data = &CPlaybackClient::onNeedData;
	callbacks.enough_data = &CPlaybackClient::onEnoughData;
	callbacks.seek_data = &CPlaybackClient::onSeekData;
	gst_app_src_set_callbacks(pipeline.source, &callbacks, client, nullptr);
	client->m_feed.bind(pipeline.source, true);
	if (!client->m_feed.isByUtc())
		client->m_watch->endMs = durationMs > kEndMarginMs ? durationMs - kEndMarginMs : 0;
	// The check holds the feed, not the client: it may run after the client is gone.
	g_timeout_add_full(G_PRIORITY_DEFAULT, kEndCheckMs, &CPlaybackClient::checkEnd,
	                   new std::shared_ptr<EndWatch>(client->m_watch),
	                   [](gpointer watch) { delete static_cast<std::shared_ptr<EndWatch>*>(watch); });
	g_object_set_data(G_OBJECT(pipeline.bin), kClientKey, client);
	tieToPipeline(pipeline.bin, client, &CPlaybackClient::destroy);
	return pipeline.bin;
}

} // namespace StreamHost
} // namespace Mirox
