#include "MediaFactories.h"

namespace Mirox {
namespace Testing {

namespace {

constexpr int kFramesPerSecond = 25;
constexpr int kKeyframeIntervalFrames = kFramesPerSecond;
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
	// in, H.265, and audio beside the video.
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
	} else if (m_quirk == "aac") {
		audio = " audiotestsrc is-live=true wave=ticks ! audio/x-raw,rate=16000,channels=1 ! voaacenc"
		        " ! rtpmp4gpay name=pay1 pt=97";
	}
	const std::string pipeline = "( videotestsrc is-live=true pattern=%s ! video/x-raw,width=%d,height=%d,framerate=%d/1 ! " +
	                             encoder + caps + payloader + audio + " )";
	gchar* launch = g_strdup_printf(pipeline.c_str(), main ? "smpte" : "ball", main ? 640 : 320, main ? 360 : 180,
		kFramesPerSecond, kKeyframeIntervalFrames);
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
