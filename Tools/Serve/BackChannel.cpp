#include "BackChannel.h"

#include <gst/app/gstappsink.h>
#include <gst/rtp/gstrtpbuffer.h>

#include "Infra/Time.h"

namespace Mirox {
namespace StreamHost {

namespace {

const int kClockRateHz = 8000;
// The launch text is fixed: nothing a client sends goes into it.
const char* const kLaunch =
    "capsfilter name=depay_backchannel caps=\""
    "application/x-rtp,media=audio,payload=8,clock-rate=8000,encoding-name=PCMA;"
    "application/x-rtp,media=audio,payload=0,clock-rate=8000,encoding-name=PCMU\" "
    "! appsink name=talkback sync=false async=false max-buffers=64 drop=true";

void destroySession(gpointer session)
{
	delete static_cast<CBackChannel*>(session);
}

} // namespace

CBackChannel::CBackChannel(int channel, uint64_t session, Component::TComPtr<CTalkbackSource> source,
                           std::function<void(uint64_t, const std::string&)> onEnd)
	: m_channel(channel), m_session(session), m_source(std::move(source)), m_onEnd(std::move(onEnd))
{
}

CBackChannel::~CBackChannel()
{
	if (m_sink) {
		// The pipeline has stopped; the sink may outlive it.
		GstAppSinkCallbacks none = {};
		gst_app_sink_set_callbacks(m_sink, &none, nullptr, nullptr);
		gst_object_unref(m_sink);
	}
	if (m_onEnd)
		m_onEnd(m_session, std::to_string(m_frames) + " talkback packets, " + std::to_string(m_dropped) + " dropped");
}

bool CBackChannel::add(GstElement* pipeline, int channel, uint64_t session, Component::TComPtr<CTalkbackSource> source,
                       std::function<void(uint64_t, const std::string&)> onEnd, std::string& error)
{
	GError* parseError = nullptr;
	GstElement* bin = gst_parse_bin_from_description_full(kLaunch, FALSE, nullptr, GST_PARSE_FLAG_PLACE_IN_BIN,
	                                                      &parseError);
	if (!bin || parseError) {
		error = std::string("cannot build the back channel: ") + (parseError ? parseError->message : "unknown error");
		g_clear_error(&parseError);
		if (bin)
			gst_object_unref(bin);
		return false;
	}
	GstElement* depay = gst_bin_get_by_name(GST_BIN(bin), "depay_backchannel");
	GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "talkback");
	GstPad* pad = depay ? gst_element_get_static_pad(depay, "sink") : nullptr;
	if (!depay || !sink || !pad) {
		if (pad)
			gst_object_unref(pad);
		if (depay)
			gst_object_unref(depay);
		if (sink)
			gst_object_unref(sink);
		gst_object_unref(bin);
		error = "cannot build the back channel";
		return false;
	}
	gst_element_add_pad(bin, gst_ghost_pad_new("sink", pad));
	gst_object_unref(pad);
	gst_object_unref(depay);
	gst_object_set_name(GST_OBJECT(bin), "onvif-backchannel");
	auto* self = new CBackChannel(channel, session, std::move(source), std::move(onEnd));
	GstAppSinkCallbacks callbacks = {};
	callbacks.new_sample = [](GstAppSink* appsink, gpointer data) {
		return CBackChannel::onSample(GST_ELEMENT(appsink), data);
	};
	gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, self, nullptr);
	self->m_sink = GST_APP_SINK(sink); // the reference from the lookup
	gst_bin_add(GST_BIN(pipeline), bin);
	// The session ends with the pipeline, after its streaming has stopped.
	g_object_set_data_full(G_OBJECT(pipeline), "streamhost-talkback", self, destroySession);
	return true;
}

GstFlowReturn CBackChannel::onSample(GstElement* sink, gpointer self)
{
	GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
	if (!sample)
		return GST_FLOW_OK;
	GstBuffer* buffer = gst_sample_get_buffer(sample);
	if (buffer)
		static_cast<CBackChannel*>(self)->take(buffer);
	gst_sample_unref(sample);
	return GST_FLOW_OK;
}

void CBackChannel::take(GstBuffer* buffer)
{
	GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
	if (!buffer || !gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) {
		++m_dropped;
		return;
	}
	const int payloadType = gst_rtp_buffer_get_payload_type(&rtp);
	const uint32_t rtpTime = gst_rtp_buffer_get_timestamp(&rtp);
	const auto* payload = static_cast<const uint8_t*>(gst_rtp_buffer_get_payload(&rtp));
	const size_t size = gst_rtp_buffer_get_payload_len(&rtp);
	const int sequence = gst_rtp_buffer_get_seq(&rtp);
	bool keep = payload && size > 0 &&
	            (payloadType == CTalkbackSource::kPayloadAlaw || payloadType == CTalkbackSource::kPayloadMulaw);
	if (keep && m_payloadType < 0) {
		m_payloadType = payloadType;
		m_lastRtpTime = rtpTime;
	}
	if (keep && payloadType != m_payloadType)
		keep = false;
	if (keep) {
		// RTP time wraps at 2^32: the step is taken signed.
		const int64_t next = m_samples + static_cast<int32_t>(rtpTime - m_lastRtpTime);
		if (next < 0 || (m_frames > 0 && next <= m_samples)) {
			keep = false;
		} else {
			m_samples = next;
			m_lastRtpTime = rtpTime;
		}
	}
	if (keep) {
		const int64_t utcMs = static_cast<int64_t>(Infra::CTime::getCurrentUtcMicroSecond() / 1000);
		Stream::CMediaFrame frame =
		    CTalkbackSource::makeFrame(m_channel, payload, size, static_cast<uint64_t>(m_samples * 1000 / kClockRateHz),
		                               m_session, payloadType, utcMs, sequence);
		if (frame.valid() && m_source)
			m_source->deliver(frame);
		++m_frames;
	} else {
		++m_dropped;
	}
	gst_rtp_buffer_unmap(&rtp);
}

} // namespace StreamHost
} // namespace Mirox
