#ifndef MIROX_STREAMHOST_CLIENT_PIPELINE_H
#define MIROX_STREAMHOST_CLIENT_PIPELINE_H

#include <string>

#include <gst/app/gstappsrc.h>

#include "AnnexB.h"

namespace Mirox {
namespace StreamHost {

/// The pipeline of one RTSP client: an appsrc "src" that takes Annex B
/// access units, the codec's parser and RTP payloader "pay0" (parameter
/// sets sent with every keyframe). Live pipelines are live sources; the
/// others are seekable, with the recording's duration.

struct ClientPipeline
{
	GstElement* bin = nullptr;  ///< (transfer full) to the factory
	GstAppSrc* source = nullptr; ///< borrowed from the bin
};

/// False with `error` when the codec is unknown or GStreamer lacks an
/// element. `durationNs` 0: unknown.
bool makeClientPipeline(VideoCodec codec, bool live, guint64 maxBytes, guint64 durationNs, ClientPipeline& pipeline,
                        std::string& error);

/// Ties `object` (transfer full) to the bin: `destroy` runs when the bin
/// goes, after the server has let go of the client's media.
void tieToPipeline(GstElement* bin, void* object, GDestroyNotify destroy);

} // namespace StreamHost
} // namespace Mirox

#endif
