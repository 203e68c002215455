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

CMediaFactories::CMediaFactories(bool authenticationEnabled)
	: m_authenticationEnabled(authenticationEnabled), m_pool(gst_rtsp_address_pool_new())
{
	gst_rtsp_address_pool_add_range(m_pool, "127.0.0.1", "127.0.0.1", kFirstUdpPort, kLastUdpPort, 0);
}

CMediaFactories::~CMediaFactories()
{
	g_object_unref(m_pool);
}

void CMediaFactories::configure(GstRTSPMediaFactory* factory) const
{
	gst_rtsp_media_factory_set_protocols(factory,
		static_cast<GstRTSPLowerTrans>(GST_RTSP_LOWER_TRANS_UDP | GST_RTSP_LOWER_TRANS_TCP));
	gst_rtsp_media_factory_set_address_pool(factory, m_pool);
	gst_rtsp_media_factory_set_shared(factory, FALSE);
	if (m_authenticationEnabled) {
		gst_rtsp_media_factory_add_role(factory, kUserRole,
			GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN, TRUE,
			GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, nullptr);
	}
}

GstRTSPMediaFactory* CMediaFactories::makeLive(const std::string& stream) const
{
	const bool main = stream == "main";
	gchar* launch = g_strdup_printf(
		"( videotestsrc is-live=true pattern=%s"
		" ! video/x-raw,width=%d,height=%d,framerate=%d/1"
		" ! x264enc tune=zerolatency speed-preset=ultrafast bframes=0 threads=1 key-int-max=%d"
		" ! video/x-h264,profile=constrained-baseline"
		" ! rtph264pay name=pay0 pt=96 config-interval=-1 )",
		main ? "smpte" : "ball", main ? 640 : 320, main ? 360 : 180, kFramesPerSecond, kKeyframeIntervalFrames);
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
