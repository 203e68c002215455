/*
 * Subclasses the GStreamer RTSP server's types so that requests reach this program's own code. The
 * server creates clients of the type defined here and gives them its shared settings; a client's
 * URL goes through the mount points to a path mapper, and the factory found there asks an element
 * maker for the pipeline. PLAY requests and their responses pass through the client's two hooks.
 * Maker and mapper are borrowed, so their owner has to keep them alive while they can still be
 * called.
 */
#include "ServeFactory.h"

#include <atomic>

extern "C" {
#include <gst/rtsp-server/rtsp-onvif-client.h>
#include <gst/rtsp-server/rtsp-onvif-media.h>
}

#include "PlayRequest.h"

namespace {

using Mirox::StreamHost::IServeElementMaker;
using Mirox::StreamHost::IServePathMapper;

// The parent must stay the first member, here and in the other instance and class structs, because
// GObject casts between the types by address.
struct ServeFactory
{
	GstRTSPOnvifMediaFactory parent;
	IServeElementMaker* maker; // borrowed
	gboolean backchannel;
};

struct ServeFactoryClass
{
	GstRTSPOnvifMediaFactoryClass parent_class;
};

GType serve_factory_get_type();

// Defines the type's get_type function and serve_factory_parent_class, and connects the init and
// class_init functions by their names; renaming one of them means renaming all.
G_DEFINE_TYPE(ServeFactory, serve_factory, GST_TYPE_RTSP_ONVIF_MEDIA_FACTORY)

ServeFactory* asServeFactory(gpointer factory)
{
	return G_TYPE_CHECK_INSTANCE_CAST(factory, serve_factory_get_type(), ServeFactory);
}

GstElement* createElement(GstRTSPMediaFactory* factory, const GstRTSPUrl* url)
{
	ServeFactory* self = asServeFactory(factory);
	GstRTSPContext* ctx = gst_rtsp_context_get_current();
	// The factory's own setting is not enough: the request being handled must ask for the back
	// channel too. The current context is null outside a request, and then the answer is no.
	const bool backchannel = self->backchannel && ctx && ctx->request &&
	                         gst_rtsp_onvif_media_factory_requires_backchannel(factory, ctx);
	return self->maker ? self->maker->makeElement(url, backchannel) : nullptr;
}

gboolean hasBackchannelSupport(GstRTSPOnvifMediaFactory* factory)
{
	return asServeFactory(factory)->backchannel;
}

// Without the back channel, media are made as a plain factory makes them.
GstRTSPMedia* construct(GstRTSPMediaFactory* factory, const GstRTSPUrl* url)
{
	// The parent class is the ONVIF factory, so the plain case skips one level and calls the base
	// factory's construct directly. Peeking takes no reference; the base class stays loaded as
	// long as this subclass does.
	GstRTSPMediaFactoryClass* klass =
	    asServeFactory(factory)->backchannel
	        ? GST_RTSP_MEDIA_FACTORY_CLASS(serve_factory_parent_class)
	        : GST_RTSP_MEDIA_FACTORY_CLASS(g_type_class_peek(GST_TYPE_RTSP_MEDIA_FACTORY));
	return klass->construct(factory, url);
}

void serve_factory_init(ServeFactory* self)
{
	self->maker = nullptr;
	self->backchannel = FALSE;
}

void serve_factory_class_init(ServeFactoryClass* klass)
{
	GST_RTSP_MEDIA_FACTORY_CLASS(klass)->create_element = createElement;
	GST_RTSP_MEDIA_FACTORY_CLASS(klass)->construct = construct;
	GST_RTSP_ONVIF_MEDIA_FACTORY_CLASS(klass)->has_backchannel_support = hasBackchannelSupport;
}

struct ServeMountPoints
{
	GstRTSPMountPoints parent;
	// GObject allocates the instance as zeroed memory and runs no C++ constructors, so the atomic
	// lives in a heap object made in init and deleted in finalize.
	std::atomic<IServePathMapper*>* mapper; // owned box, the pointee borrowed
};

struct ServeMountPointsClass
{
	GstRTSPMountPointsClass parent_class;
};

GType serve_mount_points_get_type();

G_DEFINE_TYPE(ServeMountPoints, serve_mount_points, GST_TYPE_RTSP_MOUNT_POINTS)

ServeMountPoints* asServeMountPoints(gpointer object)
{
	return G_TYPE_CHECK_INSTANCE_CAST(object, serve_mount_points_get_type(), ServeMountPoints);
}

gchar* makePath(GstRTSPMountPoints* mountPoints, const GstRTSPUrl* url)
{
	// Loaded once, so that the null check and the call see the same pointer even if the mapper is
	// detached in between.
	IServePathMapper* mapper = asServeMountPoints(mountPoints)->mapper->load();
	if (!mapper || !url || !url->abspath)
		return g_strdup("/not-found");
	// The caller frees the path with g_free, so both branches return a GLib copy.
	return g_strdup(mapper->mapPath(url).c_str());
}

void finalizeMountPoints(GObject* object)
{
	// The box must go before the parent's finalize runs, since the instance may not be touched
	// after that.
	delete asServeMountPoints(object)->mapper;
	G_OBJECT_CLASS(serve_mount_points_parent_class)->finalize(object);
}

void serve_mount_points_init(ServeMountPoints* self)
{
	self->mapper = new std::atomic<IServePathMapper*>(nullptr);
}

void serve_mount_points_class_init(ServeMountPointsClass* klass)
{
	G_OBJECT_CLASS(klass)->finalize = finalizeMountPoints;
	GST_RTSP_MOUNT_POINTS_CLASS(klass)->make_path = makePath;
}

struct ServeClient
{
	GstRTSPOnvifClient parent;
};

struct ServeClientClass
{
	GstRTSPOnvifClientClass parent_class;
};

GType serve_client_get_type();

// An ONVIF client: it accepts the back channel's Require header for a
// factory that offers it (and answers any other with 551).
G_DEFINE_TYPE(ServeClient, serve_client, GST_TYPE_RTSP_ONVIF_CLIENT)

GstRTSPStatusCode adjustPlayMode(GstRTSPClient*, GstRTSPContext* ctx, GstRTSPTimeRange** range, GstSeekFlags* flags,
                                 gdouble* rate, GstClockTime*, gboolean*)
{
	// A status other than OK refuses the PLAY and becomes the reply to the client. The trick mode
	// interval and the inclusive flag are left as they came.
	return Mirox::StreamHost::adjustPlayRequest(ctx, range, flags, rate);
}

GstRTSPStatusCode adjustPlayResponse(GstRTSPClient*, GstRTSPContext* ctx)
{
	Mirox::StreamHost::adjustPlayResponse(ctx);
	return GST_RTSP_STS_OK;
}

void serve_client_init(ServeClient*) {}

void serve_client_class_init(ServeClientClass* klass)
{
	// These replace the inherited hooks, and neither calls the parent class's version.
	GST_RTSP_CLIENT_CLASS(klass)->adjust_play_mode = adjustPlayMode;
	GST_RTSP_CLIENT_CLASS(klass)->adjust_play_response = adjustPlayResponse;
}

struct ServeServer
{
	GstRTSPServer parent;
};

struct ServeServerClass
{
	GstRTSPServerClass parent_class;
};

GType serve_server_get_type();

G_DEFINE_TYPE(ServeServer, serve_server, GST_TYPE_RTSP_SERVER)

// As the server's own, with a client of ours.
GstRTSPClient* createClient(GstRTSPServer* server)
{
	// A client's data waits when its connection is full, rather than being
	// dropped packet by packet (which leaves broken pictures): the client's
	// own pipeline then stops taking frames, and serve skips it to the next
	// keyframe.
	GstRTSPClient* client =
	    GST_RTSP_CLIENT(g_object_new(serve_client_get_type(), "drop-backlog", FALSE, nullptr));
	// Each getter returns a new reference or null, and each setter takes a reference of its own,
	// so the local one is dropped after every step.
	GstRTSPSessionPool* sessions = gst_rtsp_server_get_session_pool(server);
	gst_rtsp_client_set_session_pool(client, sessions);
	if (sessions)
		g_object_unref(sessions);
	GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
	gst_rtsp_client_set_mount_points(client, mounts);
	if (mounts)
		g_object_unref(mounts);
	gst_rtsp_client_set_content_length_limit(client, gst_rtsp_server_get_content_length_limit(server));
	GstRTSPAuth* auth = gst_rtsp_server_get_auth(server);
	// This override replaces the server's own wiring, so a setting left out here never reaches the
	// client. Without the auth object its requests would not be checked at all.
	gst_rtsp_client_set_auth(client, auth);
	if (auth)
		g_object_unref(auth);
	GstRTSPThreadPool* threads = gst_rtsp_server_get_thread_pool(server);
	gst_rtsp_client_set_thread_pool(client, threads);
	if (threads)
		g_object_unref(threads);
	return client;
}

void serve_server_init(ServeServer*) {}

void serve_server_class_init(ServeServerClass* klass)
{
	GST_RTSP_SERVER_CLASS(klass)->create_client = createClient;
}

} // namespace

namespace Mirox {
namespace StreamHost {

GstRTSPMediaFactory* newServeFactory(IServeElementMaker* maker, bool backchannel)
{
	ServeFactory* self = asServeFactory(g_object_new(serve_factory_get_type(), nullptr));
	self->maker = maker;
	self->backchannel = backchannel ? TRUE : FALSE;
	GstRTSPMediaFactory* factory = GST_RTSP_MEDIA_FACTORY(self);
	// Media are not shared, so each client gets a pipeline of its own and can seek, pause and
	// scale without affecting others.
	gst_rtsp_media_factory_set_shared(factory, FALSE);
	// Has to match the choice in construct: ONVIF media are used only where the ONVIF construct
	// runs.
	if (backchannel)
		gst_rtsp_media_factory_set_media_gtype(factory, GST_TYPE_RTSP_ONVIF_MEDIA);
	return factory;
}

GstRTSPMountPoints* newServeMountPoints(IServePathMapper* mapper)
{
	ServeMountPoints* self = asServeMountPoints(g_object_new(serve_mount_points_get_type(), nullptr));
	// Until this store the box holds null and every URL maps to "/not-found".
	self->mapper->store(mapper);
	return &self->parent;
}

GstRTSPServer* newServeServer()
{
	return GST_RTSP_SERVER(g_object_new(serve_server_get_type(), nullptr));
}

void detachServeMountPoints(GstRTSPMountPoints* mountPoints)
{
	// From here on new lookups give "/not-found". It does not wait for a mapPath call already
	// running on another thread.
	asServeMountPoints(mountPoints)->mapper->store(nullptr);
}

} // namespace StreamHost
} // namespace Mirox
