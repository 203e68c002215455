#ifndef MIROX_STREAMHOST_LIVE_CLIENT_H
#define MIROX_STREAMHOST_LIVE_CLIENT_H

#include <functional>
#include <string>

#include <gst/gst.h>

#include "AppSrcFeed.h"
#include "Component/ComPtr.h"
#include "IRealStreamHelper.h"

namespace Mirox {
namespace StreamHost {

/// One RTSP client of a live channel: a receiver of the channel's shared
/// real stream helper, so the helper's fan-out and its receiver limit are
/// what the client meets. A joining client starts at the last keyframe of
/// the helper's pre-record queue (or, with nothing queued, at the next
/// keyframe), then takes the frames as they come.
///
/// The client belongs to its pipeline: it is detached (with waiting) and
/// deleted when the server lets go of the pipeline, which calls `onEnd`.
class CLiveClient
{
public:
	/// How long a first client waits for a keyframe to learn the codec.
	static const int kKeyframeWaitMs = 10000;
	/// What a joining client reads of the pre-record queue.
	static const int kQueueSeconds = 6;

	/// The pipeline for a new client (transfer full), or null with `error`
	/// (the helper refused the receiver, or no keyframe came). Blocks up to
	/// kKeyframeWaitMs; on a server client thread.
	static GstElement* open(const Component::TComPtr<Stream::IRealStreamHelper>& helper, std::function<void(const std::string&)> onEnd,
	                        std::string& error);
	~CLiveClient();

private:
	CLiveClient(const Component::TComPtr<Stream::IRealStreamHelper>& helper, std::function<void(const std::string&)> onEnd);
	std::vector<Stream::CMediaFrame> fromLastKeyframe();
	static void destroy(gpointer client);

	Component::TComPtr<Stream::IRealStreamHelper> m_helper;
	std::function<void(const std::string&)> m_onEnd;
	CAppSrcFeed m_feed;
	bool m_attached = false;
};

} // namespace StreamHost
} // namespace Mirox

#endif
