#ifndef MIROX_STREAMHOST_VIDEO_DECODER_H
#define MIROX_STREAMHOST_VIDEO_DECODER_H

#include <memory>
#include <string>
#include <vector>

#include "AnnexB.h"
#include "MediaFrame.h"

struct AVFrame;

namespace Mirox {
namespace StreamHost {

/// A decoded picture, owned (freed with av_frame_free).
struct AvFrameDeleter
{
	void operator()(AVFrame* frame) const;
};
typedef std::unique_ptr<AVFrame, AvFrameDeleter> AvFramePtr;

/// Decodes a run of video frames with libavcodec, from a keyframe on, in
/// decoding order, and gives the picture shown last (the latest in
/// presentation order). The codec is read from the keyframe's parameter
/// sets. False with `error` when the run holds no keyframe, the codec is
/// unknown or the decoder gives no picture. Any thread; no shared state.
bool decodeLastPicture(const std::vector<Stream::CMediaFrame>& frames, AvFramePtr& picture, std::string& error);

} // namespace StreamHost
} // namespace Mirox

#endif
