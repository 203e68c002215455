#ifndef MIROX_TESTING_RTSP_TEST_MOUNT_POINTS_H
#define MIROX_TESTING_RTSP_TEST_MOUNT_POINTS_H

#include <gst/rtsp-server/rtsp-server.h>

namespace Mirox {
namespace Testing {

class CServedPaths;

/// Mount points whose request paths come from a CServedPaths: it maps a
/// URL to the path of its factory and mounts that factory on first use, so
/// that any channel number and any recording of the directory is served
/// without a list made in advance.
///
/// `paths` is borrowed and must outlive the mount points, or be detached
/// first; once detached, every request maps to a path where nothing is
/// mounted. (transfer full)
GstRTSPMountPoints* newTestMountPoints(CServedPaths* paths);
void detachTestMountPoints(GstRTSPMountPoints* mountPoints);

} // namespace Testing
} // namespace Mirox

#endif
