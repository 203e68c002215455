#ifndef MIROX_MEDIA_SOURCES_H
#define MIROX_MEDIA_SOURCES_H

// libMiroxMediaSources: stream source components over FFmpeg.
//
// A host calls initMiroxMediaSources() once it has loaded the library; it
// registers the factories of the library's sources with the component
// framework under the interface name "StreamSource":
//   "Local.MediaFileStream"  a recorded file      (factory create(fileName, family))
//   "Local.MediaRealStream"  the local encoder    (factory instance(channel, streamType, family))
//   "General.MediaRealStream" a live stream by URL (factory instance(url, connectMode))
//   "Rtsp.MediaRealStream"   a channel of a remote device over RTSP (factory instance(channel, streamType, family))
//   "Rtsp.MediaFileStream"   a recording on a remote device over RTSP (factory create(fileName, family))
// Calling it again does nothing; the factories unregister at process exit.
// Any thread may call it.

#define MIROX_MEDIA_SOURCES_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

MIROX_MEDIA_SOURCES_API void initMiroxMediaSources(void);

#ifdef __cplusplus
}
#endif

#endif
