#ifndef MIROX_STREAMHOST_BACK_CHANNEL_H
#define MIROX_STREAMHOST_BACK_CHANNEL_H

#include <cstdint>
#include <functional>
#include <string>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include "Component/ComPtr.h"
#include "TalkbackSource.h"

namespace Mirox {
namespace StreamHost {

/// The ONVIF back channel of one live client: the bin "onvif-backchannel"
/// that GStreamer's ONVIF media takes for the talkback a client sends (its
/// element "depay_backchannel" offers G.711, A-law as payload type 8 and
/// mu-law as 0, 8000 Hz mono). Each RTP packet it takes becomes a talkback
/// frame of the channel's source (see CTalkbackSource); packets of another
/// payload type than the session's first, packets that are no RTP, and
/// packets that go back in time are dropped and counted.
///
/// The session belongs to the client's pipeline (not to the bin, which the
/// ONVIF media moves into a bin of its own that GStreamer 1.22 never lets
/// go of): when the server lets go of the client's media, `onEnd` is called
/// with the session's number, after its last frame.
class CBackChannel
{
public:
	/// Adds the bin to `pipeline` (the client's, before the server takes
	/// it); false with `error`.
	static bool add(GstElement* pipeline, int channel, uint64_t session, Component::TComPtr<CTalkbackSource> source,
	                std::function<void(uint64_t session, const std::string& summary)> onEnd, std::string& error);
	~CBackChannel();

	/// One RTP packet (borrowed). Streaming thread; also for tests.
	void take(GstBuffer* buffer);
	int64_t frames() const { return m_frames; }
	int64_t dropped() const { return m_dropped; }

	CBackChannel(int channel, uint64_t session, Component::TComPtr<CTalkbackSource> source,
	             std::function<void(uint64_t, const std::string&)> onEnd);

private:
	static GstFlowReturn onSample(GstElement* sink, gpointer self);

	GstAppSink* m_sink = nullptr; // a reference
	const int m_channel;
	const uint64_t m_session;
	Component::TComPtr<CTalkbackSource> m_source;
	std::function<void(uint64_t, const std::string&)> m_onEnd;
	int m_payloadType = -1;  // the session's, from its first packet
	uint32_t m_lastRtpTime = 0;
	int64_t m_samples = 0;   // RTP time since the first packet
	int64_t m_frames = 0;
	int64_t m_dropped = 0;
};

} // namespace StreamHost
} // namespace Mirox

#endif
