#ifndef MIROX_STREAMHOST_SERVE_FACTORY_H
#define MIROX_STREAMHOST_SERVE_FACTORY_H

#include <string>

#include <gst/rtsp-server/rtsp-server.h>
// This header of GStreamer's lacks the C linkage block of the others.
extern "C" {
#include <gst/rtsp-server/rtsp-onvif-media-factory.h>
}

namespace Mirox {
namespace StreamHost {

/// What builds one client's pipeline for a request: a bin holding an
/// element "pay0" (transfer full), or null to refuse the request. With
/// `backchannel` (the client asked for the ONVIF back channel of a factory
/// that offers it) the bin also holds the bin "onvif-backchannel" (see
/// BackChannel.h). Called on the server's client threads.
class IServeElementMaker
{
public:
	virtual GstElement* makeElement(const GstRTSPUrl* url, bool backchannel) = 0;

protected:
	~IServeElementMaker() = default;
};

/// A media factory whose every media is made by `maker` (borrowed: it must
/// outlive the factory's use by the server). Media are never shared: each
/// client has a pipeline of its own, so a client that stops reading stalls
/// nothing but its own pipeline. The factory is an ONVIF media factory; it
/// offers the back channel (talkback) only with `backchannel`, and its media
/// are then ONVIF media (else plain ones, as without the back channel).
/// (transfer full)
GstRTSPMediaFactory* newServeFactory(IServeElementMaker* maker, bool backchannel);

/// Mount points that map a request path onto the path of a factory made on
/// first use: `mapPath` returns the mount path followed by the request's
/// rest ("/live/ch0/main/stream=0"), or a path where nothing is mounted.
class IServePathMapper
{
public:
	virtual std::string mapPath(const GstRTSPUrl* url) = 0;

protected:
	~IServePathMapper() = default;
};
/// (transfer full); `mapper` borrowed, detached with detachServeMountPoints
/// before it goes.
GstRTSPMountPoints* newServeMountPoints(IServePathMapper* mapper);

/// A server whose clients (ONVIF clients: they take the back channel's
/// Require header) hand a PLAY's range and scale to the playback
/// client of the media (see PlayRequest.h). (transfer full)
GstRTSPServer* newServeServer();
void detachServeMountPoints(GstRTSPMountPoints* mountPoints);

} // namespace StreamHost
} // namespace Mirox

#endif
