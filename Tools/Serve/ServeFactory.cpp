#include "ServeFactory.h"

#include <atomic>

namespace {

using Mirox::StreamHost::IServeElementMaker;
using Mirox::StreamHost::IServePathMapper;

struct ServeFactory
{
	GstRTSPMediaFactory parent;
	IServeElementMaker* maker; // borrowed
};

struct ServeFactoryClass
{
	GstRTSPMediaFactoryClass parent_class;
};

GType serve_factory_get_type();

G_DEFINE_TYPE(ServeFactory, serve_factory, GST_TYPE_RTSP_MEDIA_FACTORY)

GstElement* createElement(GstRTSPMediaFactory* factory, const GstRTSPUrl* url)
{
	auto* self = G_TYPE_CHECK_INSTANCE_CAST(factory, serve_factory_get_type(), ServeFactory);
	return self->maker ? self->maker->makeElement(url) : nullptr;
}

void serve_factory_init(ServeFactory* self)
{
	self->maker = nullptr;
}

void serve_factory_class_init(ServeFactoryClass* klass)
{
	GST_RTSP_MEDIA_FACTORY_CLASS(klass)->create_element = createElement;
}

struct ServeMountPoints
{
	GstRTSPMountPoints parent;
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
	IServePathMapper* mapper = asServeMountPoints(mountPoints)->mapper->load();
	if (!mapper || !url || !url->abspath)
		return g_strdup("/not-found");
	return g_strdup(mapper->mapPath(url).c_str());
}

void finalizeMountPoints(GObject* object)
{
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

} // namespace

namespace Mirox {
namespace StreamHost {

GstRTSPMediaFactory* newServeFactory(IServeElementMaker* maker)
{
	auto* self = G_TYPE_CHECK_INSTANCE_CAST(g_object_new(serve_factory_get_type(), nullptr), serve_factory_get_type(),
	                                        ServeFactory);
	self->maker = maker;
	gst_rtsp_media_factory_set_shared(&self->parent, FALSE);
	return &self->parent;
}

GstRTSPMountPoints* newServeMountPoints(IServePathMapper* mapper)
{
	ServeMountPoints* self = asServeMountPoints(g_object_new(serve_mount_points_get_type(), nullptr));
	self->mapper->store(mapper);
	return &self->parent;
}

void detachServeMountPoints(GstRTSPMountPoints* mountPoints)
{
	asServeMountPoints(mountPoints)->mapper->store(nullptr);
}

} // namespace StreamHost
} // namespace Mirox
