/*
 * Builds the GStreamer bin that carries one client's access units from an appsrc through a parser
 * to an RTP payloader, and ties a client object's lifetime to such a bin. On success the caller
 * gets the bin's reference and a source pointer that is valid only while the bin lives.
 */
#include "ClientPipeline.h"

namespace Mirox {
namespace StreamHost {

bool makeClientPipeline(VideoCodec codec, bool live, guint64 maxBytes, guint64 durationNs, ClientPipeline& pipeline,
                        std::string& error)
{
	const bool h265 = codec == VideoCodec::h265;
	if (codec == VideoCodec::unknown) {
		error = "the stream is neither H.264 nor H.265";
		return false;
	}
	// The launch text is fixed: nothing a client sends goes into it.
	gchar* launch = g_strdup_printf(
	    "( appsrc name=src format=time is-live=%s stream-type=%s block=false max-bytes=%" G_GUINT64_FORMAT
	    " caps=video/%s,stream-format=byte-stream,alignment=au ! %s ! %s name=pay0 pt=96 config-interval=-1 )",
	    live ? "true" : "false", live ? "stream" : "seekable", maxBytes, h265 ? "x-h265" : "x-h264",
	    h265 ? "h265parse" : "h264parse", h265 ? "rtph265pay" : "rtph264pay");
	GError* parseError = nullptr;
	GstElement* bin = gst_parse_launch_full(launch, nullptr, GST_PARSE_FLAG_PLACE_IN_BIN, &parseError);
	g_free(launch);
	// The parser can hand back a bin and still set an error, so either sign counts as failure and
	// a partial bin is dropped here.
	if (!bin || parseError) {
		error = std::string("cannot build the pipeline: ") + (parseError ? parseError->message : "unknown error");
		g_clear_error(&parseError);
		if (bin)
			gst_object_unref(bin);
		return false;
	}
	GstElement* source = gst_bin_get_by_name(GST_BIN(bin), "src");
	if (!source) {
		gst_object_unref(bin);
		error = "cannot build the pipeline: no appsrc";
		return false;
	}
	if (durationNs > 0)
		gst_app_src_set_duration(GST_APP_SRC(source), static_cast<GstClockTime>(durationNs));
	pipeline.bin = bin;
	pipeline.source = GST_APP_SRC(source);
	gst_object_unref(source); // the bin keeps it
	return true;
}

void tieToPipeline(GstElement* bin, void* object, GDestroyNotify destroy)
{
	// Setting this key a second time would destroy the object tied before, so a bin carries one
	// object.
	g_object_set_data_full(G_OBJECT(bin), "streamhost-client", object, destroy);
}

} // namespace StreamHost
} // namespace Mirox
