// A small GStreamer client that talks to a live URL of streamhost serve:
// rtspsrc asks for the ONVIF back channel and pushes a tone (A-law or
// mu-law, 8000 Hz mono) for some seconds, then tears the session down.
//
//   streamhost-talkback-client URL alaw|mulaw SECONDS HZ [--no-backchannel]
//
// Exit code 0 once the tone was pushed (or, without the back channel, once
// the stream played that long); 1 on an error of the session; 2 on a time
// out; 3 on bad arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

namespace {

// State shared by all callbacks, each of which gets it as its data pointer. It lives on main's
// stack, which outlasts the main loop.
struct Client
{
	GMainLoop* loop = nullptr;
	GstElement* pipeline = nullptr;
	GstElement* source = nullptr;
	GstElement* back = nullptr;
	std::string codec;
	int seconds = 2;
	int hz = 1000;
	bool backchannel = true;
	// Stays -1 until selectStream() accepts a back channel; newSample() pushes only from 0 up.
	int streamId = -1;
	bool started = false;
	int pushed = 0;
	int refused = 0;
	// Starts as the time-out code, so quit() can end the loop without setting anything; finish()
	// and the error paths overwrite it.
	int exitCode = 2;
};

gboolean quit(gpointer data)
{
	g_main_loop_quit(static_cast<Client*>(data)->loop);
	return G_SOURCE_REMOVE;
}

gboolean finish(gpointer data)
{
	auto* client = static_cast<Client*>(data);
	client->exitCode = 0;
	g_main_loop_quit(client->loop);
	return G_SOURCE_REMOVE;
}

// Decides for each stream of the session description whether rtspsrc sets it up. rtspsrc passes
// the description's attributes on as caps fields with an "a-" prefix, and "sendonly" marks the
// ONVIF back channel. Ordinary media streams are all accepted; a back channel is accepted only in
// the codec asked for, and the first match gives the stream id.
gboolean selectStream(GstElement*, guint id, GstCaps* caps, gpointer data)
{
	auto* client = static_cast<Client*>(data);
	const GstStructure* s = gst_caps_get_structure(caps, 0);
	if (!gst_structure_has_field(s, "a-sendonly"))
		return TRUE;
	const char* name = gst_structure_get_string(s, "encoding-name");
	const bool wanted = name && ((client->codec == "alaw" && std::strcmp(name, "PCMA") == 0) ||
	                             (client->codec == "mulaw" && std::strcmp(name, "PCMU") == 0));
	if (wanted && client->streamId < 0)
		client->streamId = static_cast<int>(id);
	return wanted ? TRUE : FALSE;
}

// Runs on the tone pipeline's streaming thread for each RTP packet the payloader makes, and hands
// the packet to rtspsrc.
GstFlowReturn newSample(GstAppSink* sink, gpointer data)
{
	auto* client = static_cast<Client*>(data);
	GstSample* sample = gst_app_sink_pull_sample(sink);
	if (!sample)
		return GST_FLOW_OK;
	// Starting from an error makes a packet count as refused when there is no back channel or the
	// signal leaves the result alone.
	GstFlowReturn result = GST_FLOW_ERROR;
	// The action signal of GStreamer 1.22 takes the sample over (later
	// versions may not: a sample of our own, so that appsink's is left
	// alone, is then left behind, which a short test client can afford).
	GstSample* ours =
	    gst_sample_new(gst_sample_get_buffer(sample), gst_sample_get_caps(sample), nullptr, nullptr);
	gst_sample_unref(sample);
	if (client->streamId >= 0)
		g_signal_emit_by_name(client->source, "push-backchannel-sample", client->streamId, ours, &result);
	else
		gst_sample_unref(ours);
	if (result == GST_FLOW_OK)
		++client->pushed;
	else
		++client->refused;
	// A refused packet is only counted; returning an error here would stop the tone pipeline
	// before its end of stream, which is what leads to finish().
	return GST_FLOW_OK;
}

void startTalking(Client* client)
{
	// padAdded() calls this for every stream's pad, but the tone or the timer must start only
	// once.
	if (client->started)
		return;
	client->started = true;
	if (!client->backchannel) {
		g_timeout_add(static_cast<guint>(client->seconds * 1000), finish, client);
		return;
	}
	const bool alaw = client->codec == "alaw";
	// 160 samples at 8000 Hz last 20 ms, so 50 buffers make a second: 2 seconds give 100 buffers,
	// then end of stream. The live source sets the pace, so the appsink need not wait for the
	// clock.
	gchar* launch = g_strdup_printf(
	    "audiotestsrc is-live=true wave=sine freq=%d volume=0.5 samplesperbuffer=160 num-buffers=%d ! "
	    "audio/x-raw,format=S16LE,rate=8000,channels=1 ! %s ! %s ! appsink name=out emit-signals=true sync=false",
	    client->hz, client->seconds * 50, alaw ? "alawenc" : "mulawenc", alaw ? "rtppcmapay" : "rtppcmupay");
	GError* error = nullptr;
	client->back = gst_parse_launch(launch, &error);
	g_free(launch);
	if (!client->back) {
		std::fprintf(stderr, "talkback-client: %s\n", error ? error->message : "no pipeline");
		g_clear_error(&error);
		client->exitCode = 1;
		g_main_loop_quit(client->loop);
		return;
	}
	// The lookup returns a reference of its own, which is released once the signal is connected;
	// the bin keeps the element.
	GstElement* out = gst_bin_get_by_name(GST_BIN(client->back), "out");
	g_signal_connect(out, "new-sample", G_CALLBACK(newSample), client);
	gst_object_unref(out);
	GstBus* bus = gst_element_get_bus(client->back);
	gst_bus_add_watch(
	    bus,
	    [](GstBus*, GstMessage* message, gpointer data) -> gboolean {
		    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS)
			    g_timeout_add(300, finish, data); // the last packets reach serve
		    return TRUE;
	    },
	    client);
	gst_object_unref(bus);
	gst_element_set_state(client->back, GST_STATE_PLAYING);
}

// Gives each received stream a sink that throws the data away, since an unlinked pad would make
// rtspsrc fail with a flow error. The first pad also shows that the session is set up, so talking
// starts from here.
void padAdded(GstElement*, GstPad* pad, gpointer data)
{
	auto* client = static_cast<Client*>(data);
	GstElement* sink = gst_element_factory_make("fakesink", nullptr);
	// Without async the sink does not wait for a first buffer, so adding it does not hold up the
	// pipeline's state change.
	g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
	gst_bin_add(GST_BIN(client->pipeline), sink);
	// The pipeline is already being started when the pad appears; a newly added element does not
	// follow its state by itself.
	gst_element_sync_state_with_parent(sink);
	GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
	gst_pad_link(pad, sinkPad);
	gst_object_unref(sinkPad);
	startTalking(client);
}

gboolean onBus(GstBus*, GstMessage* message, gpointer data)
{
	auto* client = static_cast<Client*>(data);
	if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
		GError* error = nullptr;
		gst_message_parse_error(message, &error, nullptr);
		std::fprintf(stderr, "talkback-client: error: %s\n", error ? error->message : "unknown");
		g_clear_error(&error);
		client->exitCode = 1;
		g_main_loop_quit(client->loop);
	}
	return TRUE;
}

} // namespace

int main(int argc, char** argv)
{
	if (argc < 5 || argc > 6 || (std::strcmp(argv[2], "alaw") != 0 && std::strcmp(argv[2], "mulaw") != 0) ||
	    (argc == 6 && std::strcmp(argv[5], "--no-backchannel") != 0)) {
		std::fprintf(stderr, "usage: %s URL alaw|mulaw SECONDS HZ [--no-backchannel]\n", argv[0]);
		return 3;
	}
	gst_init(nullptr, nullptr);
	Client client;
	client.codec = argv[2];
	client.seconds = std::atoi(argv[3]);
	client.hz = std::atoi(argv[4]);
	client.backchannel = argc == 5;
	// The tone stays below 4000 Hz, half the sample rate. atoi gives 0 for text that is no number,
	// which these ranges refuse as well.
	if (client.seconds < 1 || client.seconds > 60 || client.hz < 50 || client.hz > 3900)
		return 3;
	client.loop = g_main_loop_new(nullptr, FALSE);
	client.pipeline = gst_pipeline_new("client");
	client.source = gst_element_factory_make("rtspsrc", "src");
	if (!client.source) {
		std::fprintf(stderr, "talkback-client: no rtspsrc\n");
		return 1;
	}
	g_object_set(client.source, "location", argv[1], "protocols", 4 /* TCP */, "latency", 0, nullptr);
	// The property is an enumeration; this call sets it from the value's name.
	if (client.backchannel)
		gst_util_set_object_arg(G_OBJECT(client.source), "backchannel", "onvif");
	g_signal_connect(client.source, "select-stream", G_CALLBACK(selectStream), &client);
	g_signal_connect(client.source, "pad-added", G_CALLBACK(padAdded), &client);
	gst_bin_add(GST_BIN(client.pipeline), client.source);
	GstBus* bus = gst_element_get_bus(client.pipeline);
	gst_bus_add_watch(bus, onBus, &client);
	gst_object_unref(bus);
	// The deadline leaves 15 seconds for connecting and closing on top of the talking time: 2
	// seconds of tone give 17.
	g_timeout_add(static_cast<guint>((client.seconds + 15) * 1000), quit, &client);
	gst_element_set_state(client.pipeline, GST_STATE_PLAYING);
	g_main_loop_run(client.loop);
	// The tone pipeline stops first, so that newSample() no longer pushes into rtspsrc while that
	// shuts down and the counters are final when printed.
	if (client.back)
		gst_element_set_state(client.back, GST_STATE_NULL);
	gst_element_set_state(client.pipeline, GST_STATE_NULL);
	if (client.back)
		gst_object_unref(client.back);
	gst_object_unref(client.pipeline);
	g_main_loop_unref(client.loop);
	std::printf("talkback-client: pushed %d packets, %d refused, back channel stream %d\n", client.pushed,
	            client.refused, client.streamId);
	// Reaching the end of the tone is not enough: if not one packet was accepted, the run counts
	// as failed.
	if (client.exitCode == 0 && client.backchannel && client.pushed == 0)
		client.exitCode = 1;
	return client.exitCode;
}
