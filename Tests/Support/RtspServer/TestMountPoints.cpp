/*
 * Subclasses GstRTSPMountPoints so that a request's URL is turned into a mount path by a
 * CServedPaths. newTestMountPoints creates the object and stores the pointer, makePath loads it
 * for each request, and detachTestMountPoints replaces it with null.
 */
#include "TestMountPoints.h"

#include <atomic>

#include "ServedPaths.h"

namespace {

struct TestMountPoints
{
	GstRTSPMountPoints parent;
	std::atomic<Mirox::Testing::CServedPaths*>* paths; // owned box, the pointee borrowed
};

struct TestMountPointsClass
{
	GstRTSPMountPointsClass parent_class;
};

GType test_mount_points_get_type();

G_DEFINE_TYPE(TestMountPoints, test_mount_points, GST_TYPE_RTSP_MOUNT_POINTS)

TestMountPoints* asTestMountPoints(gpointer object)
{
	return G_TYPE_CHECK_INSTANCE_CAST(object, test_mount_points_get_type(), TestMountPoints);
}

gchar* makePath(GstRTSPMountPoints* mountPoints, const GstRTSPUrl* url)
{
	Mirox::Testing::CServedPaths* paths = asTestMountPoints(mountPoints)->paths->load();
	if (paths == nullptr || url == nullptr || url->abspath == nullptr)
		return g_strdup(Mirox::Testing::CServedPaths::kNotFoundPath);
	return g_strdup(paths->mountPathFor(url->abspath).c_str());
}

void finalize(GObject* object)
{
	delete asTestMountPoints(object)->paths;
	// Chaining up comes last because the parent class releases the rest of the instance.
	G_OBJECT_CLASS(test_mount_points_parent_class)->finalize(object);
}

void test_mount_points_init(TestMountPoints* self)
{
	// GObject hands out the instance as raw memory and runs no C++ constructor, so the atomic is
	// built here in a box of its own and deleted in finalize.
	self->paths = new std::atomic<Mirox::Testing::CServedPaths*>(nullptr);
}

void test_mount_points_class_init(TestMountPointsClass* klass)
{
	G_OBJECT_CLASS(klass)->finalize = finalize;
	GST_RTSP_MOUNT_POINTS_CLASS(klass)->make_path = makePath;
}

} // namespace

namespace Mirox {
namespace Testing {

GstRTSPMountPoints* newTestMountPoints(CServedPaths* paths)
{
	auto* self = asTestMountPoints(g_object_new(test_mount_points_get_type(), nullptr));
	self->paths->store(paths);
	return &self->parent;
}

void detachTestMountPoints(GstRTSPMountPoints* mountPoints)
{
	asTestMountPoints(mountPoints)->paths->store(nullptr);
}

} // namespace Testing
} // namespace Mirox
