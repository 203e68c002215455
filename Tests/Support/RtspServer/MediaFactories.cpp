#include "MediaFactories.h"

namespace Mirox {
namespace Testing {

namespace {

constexpr int kFramesPerSecond = 25;
// The "1fps" camera: a picture a second, a keyframe every other one.
constexpr int kSlowFramesPerSecond = 1;
constexpr int kSlowKeyframeIntervalFrames = 2;
// The "clock-behind" camera's clock, behind ours.
constexpr GstClockTime kSenderClockBehind = 3 * GST_SECOND;
// From 1900 (NTP) to 1970 (Unix).
constexpr GstClockTime kNtpToUnixEpoch = 2208988800ULL * GST_SECOND;
// Ports for the UDP transport; RTP takes an even one and RTCP the next.
constexpr guint16 kFirstUdpPort = 20000;
constexpr guint16 kLastUdpPort = 59999;

// The file name reaches the pipeline as a property, never through the
// launch text, so that no name can change the pipeline.
void setRecordingLocation(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer userData)
{
	GstElement* element = gst_rtsp_media_get_element(media);
	if (element == nullptr)
		return;
	GstElement* source = gst_bin_get_by_name(GST_BIN(element), "file");
	if (source != nullptr) {
		g_object_set(source, "location", static_cast<const char*>(userData), nullptr);
		gst_object_unref(source);
	}
	gst_object_unref(element);
}

void freeLocation(gpointer data, GClosure*)
{
	g_free(data);
}

// The session's RTCP sender reports take their NTP time from the source
// named by `data` (an rtpbin "ntp-time-source" nick).
void setNtpTimeSource(GstBin*, GstElement* element, gpointer data)
{
	GstElementFactory* factory = gst_element_get_factory(element);
	if (factory != nullptr && g_strcmp0(GST_OBJECT_NAME(factory), "rtpbin") == 0)
		gst_util_set_object_arg(G_OBJECT(element), "ntp-time-source", static_cast<const char*>(data));
}

// The media adds its rtpbin to the pipeline when it is prepared, after
// this signal.
void watchForRtpBin(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer data)
{
	GstElement* element = gst_rtsp_media_get_element(media);
	if (element == nullptr)
		return;
	GstObject* pipeline = gst_object_get_parent(GST_OBJECT(element));
	if (pipeline != nullptr) {
		g_signal_connect(pipeline, "element-added", G_CALLBACK(setNtpTimeSource), data);
		gst_object_unref(pipeline);
	}
	gst_object_unref(element);
}

// A clock that reads NTP time (since 1900) `behind` behind the system's
// wall clock. (transfer full)
GstClock* makeNtpClockBehind(GstClockTime behind)
{
	GstClock* clock = GST_CLOCK(g_object_new(GST_TYPE_SYSTEM_CLOCK, "clock-type", GST_CLOCK_TYPE_REALTIME, nullptr));
	gst_object_ref_sink(clock);
	const GstClockTime internal = gst_clock_get_internal_time(clock);
	gst_clock_set_calibration(clock, internal, internal + kNtpToUnixEpoch - behind, 1, 1);
	return clock;
}

} // namespace

CMediaFactories::CMediaFactories(bool authenticationEnabled, const std::string& quirk)
	: m_authenticationEnabled(authenticationEnabled), m_quirk(quirk), m_pool(gst_rtsp_address_pool_new())
{
	gst_rtsp_address_pool_add_range(m_pool, "127.0.0.1", "127.0.0.1", kFirstUdpPort, kLastUdpPort, 0);
}

CMediaFactories::~CMediaFactories()
{
	g_object_unref(m_pool);
}

void CMediaFactories::configure(GstRTSPMediaFactory* factory) const
{
	// A UDP-only camera answers 461 (Unsupported Transport) to TCP.
	gst_rtsp_media_factory_set_protocols(factory, m_quirk == "udp-only" ? GST_RTSP_LOWER_TRANS_UDP
		: static_cast<GstRTSPLowerTrans>(GST_RTSP_LOWER_TRANS_UDP | GST_RTSP_LOWER_TRANS_TCP));
	gst_rtsp_media_factory_set_address_pool(factory, m_pool);
	// With a quirk, the clients of a path share one pipeline, so that a
	// reference client (ffmpeg) gets the very pictures the client under test
	// gets.
	gst_rtsp_media_factory_set_shared(factory, m_quirk.empty() ? FALSE : TRUE);
	// Cameras whose sender reports are off: behind ours, on Unix time in
	// the NTP field, or on their running time; and one that sends none.
	const char* ntpSource = m_quirk == "clock-behind"    ? "clock-time"
	                        : m_quirk == "unix-clock"    ? "unix"
	                        : m_quirk == "running-clock" ? "running-time"
	                                                     : nullptr;
	if (ntpSource != nullptr)
		g_signal_connect(factory, "media-configure", G_CALLBACK(watchForRtpBin), const_cast<char*>(ntpSource));
	if (m_quirk == "clock-behind") {
		GstClock* clock = makeNtpClockBehind(kSenderClockBehind);
		gst_rtsp_media_factory_set_clock(factory, clock);
		gst_object_unref(clock);
	}
	if (m_quirk == "no-rtcp")
		gst_rtsp_media_factory_set_enable_rtcp(factory, FALSE);
	if (m_authenticationEnabled) {
		gst_rtsp_media_factory_add_role(factory, kUserRole,
			GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN, TRUE,
			GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, nullptr);
	}
}

GstRTSPMediaFactory* CMediaFactories::makeLive(const std::string& stream) const
{
	const bool main = stream == "main";
	// The quirks of cameras: parameter sets only in the SDP (AVC form, none
	// in band), pictures of several slices, RTP timestamps that wrap 3 s
	// in, H.265, audio beside the video, and a picture a second.
	std::string encoder = "x264enc tune=zerolatency speed-preset=ultrafast bframes=0 threads=1 key-int-max=%d";
	std::string caps = " ! video/x-h264,profile=constrained-baseline";
	std::string payloader = " ! rtph264pay name=pay0 pt=96 config-interval=-1";
	std::string audio;
	if (m_quirk == "sdp-parameter-sets") {
		caps += ",stream-format=avc";
		payloader = " ! rtph264pay name=pay0 pt=96 config-interval=0";
	} else if (m_quirk == "sliced") {
		// x264 puts SPS and PPS in front of every IDR picture; the
		// payloader's own would go before each of its slices.
		encoder += " option-string=slices=4";
		payloader = " ! rtph264pay name=pay0 pt=96 config-interval=0";
	} else if (m_quirk == "wrap") {
		payloader += " timestamp-offset=" + std::to_string(4294967296ULL - 90000ULL * 3) + " seqnum-offset=65000";
	} else if (m_quirk == "h265") {
		encoder = "x265enc tune=zerolatency speed-preset=ultrafast key-int-max=%d";
		caps = "";
		payloader = " ! rtph265pay name=pay0 pt=96 config-interval=-1";
	} else if (m_quirk == "pcma") {
		audio = " audiotestsrc is-live=true wave=ticks ! audio/x-raw,rate=8000,channels=1 ! alawenc"
		        " ! rtppcmapay name=pay1 pt=8";
	} else if (m_quirk == "pcmu") {
		audio = " audiotestsrc is-live=true wave=ticks ! audio/x-raw,rate=8000,channels=1 ! mulawenc"
		        " ! rtppcmupay name=pay1 pt=0";
	} else if (m_quirk == "aac") {
		audio = " audiotestsrc is-live=true wave=ticks ! audio/x-raw,rate=16000,channels=1 ! voaacenc"
		        " ! rtpmp4gpay name=pay1 pt=97";
	}
	const std::string pipeline = "( videotestsrc is-live=true pattern=%s ! video/x-raw,width=%d,height=%d,framerate=%d/1 ! " +
	                             encoder + caps + payloader + audio + " )";
	const bool slow = m_quirk == "1fps";
	gchar* launch = g_strdup_printf(pipeline.c_str(), main ? "smpte" : "ball", main ? 640 : 320, main ? 360 : 180,
		slow ? kSlowFramesPerSecond : kFramesPerSecond, slow ? kSlowKeyframeIntervalFrames : kFramesPerSecond);
	GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
	gst_rtsp_media_factory_set_launch(factory, launch);
	g_free(launch);
	configure(factory);
	return factory;
}

GstRTSPMediaFactory* CMediaFactories::makePlayback(const std::string& path, bool matroska) const
{
	gchar* launch = g_strdup_printf(
		"( filesrc name=file ! %s ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=-1 )",
		matroska ? "matroskademux" : "qtdemux");
	GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
	gst_rtsp_media_factory_set_launch(factory, launch);
	g_free(launch);
	configure(factory);
	g_signal_connect_data(factory, "media-configure", G_CALLBACK(setRecordingLocation),
		g_strdup(path.c_str()), freeLocation, static_cast<GConnectFlags>(0));
	return factory;
}

} // namespace Testing
} // namespace Mirox
