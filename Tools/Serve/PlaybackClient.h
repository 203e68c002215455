#ifndef MIROX_STREAMHOST_PLAYBACK_CLIENT_H
#define MIROX_STREAMHOST_PLAYBACK_CLIENT_H

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <gst/gst.h>

#include "AppSrcFeed.h"
#include "Component/ComPtr.h"
#include "IFileStreamHelper.h"

namespace Mirox {
namespace StreamHost {

/// One RTSP client playing one recording through a file stream helper of
/// its own. The pipeline paces the client: when its appsrc holds enough the
/// helper is paused, when it asks for data the helper plays again, so an
/// RTSP PAUSE (or a client that stops reading) pauses the helper too. A
/// seek of the pipeline (PLAY with a Range) seeks the helper by whole
/// seconds; the first keyframe after it is put at the position asked for.
/// The file source stops quietly at the end of the file: once nothing came
/// for a second after the recording's last frame (or for three seconds
/// anywhere) while the helper plays, the stream ends (the server sends the
/// end to the client).
///
/// The client belongs to its pipeline, like CLiveClient.
class CPlaybackClient
{
public:
	static const int kKeyframeWaitMs = 5000;

	/// The pipeline (transfer full) or null with `error`. `durationMs` of
	/// the recording, 0 when unknown.
	static GstElement* open(const std::string& path, int64_t durationMs, std::function<void(const std::string&)> onEnd,
	                        std::string& error);
	~CPlaybackClient();

private:
	CPlaybackClient(const Component::TComPtr<Stream::IFileStreamHelper>& helper, std::function<void(const std::string&)> onEnd);
	static void destroy(gpointer client);
	static void onNeedData(GstAppSrc* source, guint length, gpointer client);
	static void onEnoughData(GstAppSrc* source, gpointer client);
	static gboolean onSeekData(GstAppSrc* source, guint64 offset, gpointer client);

	static gboolean checkEnd(gpointer watch);

	// What the end-of-file check on the main loop shares with the client.
	struct EndWatch
	{
		std::shared_ptr<CAppSrcFeed> feed;
		std::atomic<bool> paused{false}; // by the pipeline's flow control
		std::atomic<bool> closed{false};
		int64_t endMs = 0;
	};

	Component::TComPtr<Stream::IFileStreamHelper> m_helper;
	std::function<void(const std::string&)> m_onEnd;
	std::shared_ptr<EndWatch> m_watch;
	CAppSrcFeed& m_feed;
	bool m_attached = false;
};

} // namespace StreamHost
} // namespace Mirox

#endif
