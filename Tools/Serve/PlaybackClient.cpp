#include "PlaybackClient.h"

#include "ClientPipeline.h"
#include "HelperClient.h"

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

} // namespace

CPlaybackClient::CPlaybackClient(const Component::TComPtr<Stream::IFileStreamHelper>& helper,
                                 std::function<void(const std::string&)> onEnd)
	: m_helper(helper), m_onEnd(std::move(onEnd)), m_watch(std::make_shared<EndWatch>()),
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
		m_helper->detach(m_feed.proc(), true);
	m_feed.close();
	if (m_onEnd)
		m_onEnd(std::to_string(m_feed.pushed()) + " frames sent, " + std::to_string(m_feed.dropped()) +
		        " dropped");
}

void CPlaybackClient::destroy(gpointer client)
{
	delete static_cast<CPlaybackClient*>(client);
}

void CPlaybackClient::onNeedData(GstAppSrc*, guint, gpointer data)
{
	auto* client = static_cast<CPlaybackClient*>(data);
	if (client->m_watch->paused.exchange(false))
		client->m_helper->play();
}

void CPlaybackClient::onEnoughData(GstAppSrc*, gpointer data)
{
	auto* client = static_cast<CPlaybackClient*>(data);
	if (!client->m_watch->paused.exchange(true))
		client->m_helper->pause();
}

gboolean CPlaybackClient::onSeekData(GstAppSrc*, guint64 offset, gpointer data)
{
	auto* client = static_cast<CPlaybackClient*>(data);
	client->m_feed.rebase(offset);
	const int seconds = static_cast<int>(offset / (1000 * kNsPerMs));
	return client->m_helper->seek(seconds, Infra::CFile::begin) ? TRUE : FALSE;
}

GstElement* CPlaybackClient::open(const std::string& path, int64_t durationMs, std::function<void(const std::string&)> onEnd,
                                  std::string& error)
{
	Component::TComPtr<Stream::IFileStreamHelper> helper = HelperClient::openFile(path, error);
	if (!helper) {
		if (onEnd)
			onEnd("not started");
		return nullptr;
	}
	CPlaybackClient* client = new CPlaybackClient(helper, std::move(onEnd));
	if (!helper->attach(client->m_feed.proc())) {
		error = "the file stream helper refused a receiver";
		delete client;
		return nullptr;
	}
	client->m_attached = true;
	helper->play();
	const VideoCodec codec = client->m_feed.waitForCodec(kKeyframeWaitMs);
	if (codec == VideoCodec::unknown) {
		error = "no H.264 or H.265 keyframe in the recording";
		delete client;
		return nullptr;
	}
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
	client->m_feed.bind(pipeline.source);
	client->m_watch->endMs = durationMs > kEndMarginMs ? durationMs - kEndMarginMs : 0;
	// The check holds the feed, not the client: it may run after the client is gone.
	g_timeout_add_full(G_PRIORITY_DEFAULT, kEndCheckMs, &CPlaybackClient::checkEnd,
	                   new std::shared_ptr<EndWatch>(client->m_watch),
	                   [](gpointer watch) { delete static_cast<std::shared_ptr<EndWatch>*>(watch); });
	tieToPipeline(pipeline.bin, client, &CPlaybackClient::destroy);
	return pipeline.bin;
}

} // namespace StreamHost
} // namespace Mirox
