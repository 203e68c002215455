#ifndef MIROX_STREAMHOST_CLIP_WRITER_H
#define MIROX_STREAMHOST_CLIP_WRITER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "AsyncFrameReceiver.h"
#include "Infra/PlainMutex.h"
#include "MediaRecorder.h"

namespace Mirox {
namespace StreamHost {

/// Exports what a playback delivers into one file: a receiver of a file
/// list helper that writes the frames whose UTC time lies in [from, to)
/// while it is armed, on a thread of its own (CAsyncFrameReceiver). The
/// file starts at a keyframe; frames whose time does not move forward
/// (reverse play, a seek back) are left out, so the clip plays forward in
/// recorded time, gaps included as jumps of its timestamps.
///
/// Threads: arm, disarm and the getters from any thread; frames on the
/// receiver's thread. Detach proc() (with waiting) before finish().
class CClipWriter
{
public:
	/// `replace`: an existing file of that name is replaced; otherwise it is
	/// an error (prepare()).
	CClipWriter(const std::string& path, CMediaRecorder::Container container, const std::string& title,
	            bool replace = true);
	~CClipWriter();
	CClipWriter(const CClipWriter&) = delete;
	CClipWriter& operator=(const CClipWriter&) = delete;

	CAsyncFrameReceiver::FrameProc proc() const { return m_receiver->proc(); }

	/// Creates the file before any frame comes; false with error().
	bool prepare();
	/// Frames in [fromUtcMs, toUtcMs) are written from now on.
	void arm(int64_t fromUtcMs, int64_t toUtcMs);
	/// No more frames are written (the file stays open until finish()).
	void disarm();
	/// Writes out what is queued and finishes the file; true when it is
	/// complete. Idempotent.
	bool finish();

	const std::string& path() const { return m_path; }
	uint64_t framesWritten() const;
	int64_t firstUtcMs() const;
	int64_t lastUtcMs() const;
	/// True once a frame past `to` arrived after the clip began (or the
	/// writer failed).
	bool reachedEnd() const { return m_reachedEnd.load(); }
	uint64_t framesLost() const { return m_receiver->dropped(); }
	std::string error() const;

private:
	void consume(const Stream::CMediaFrame& frame);

	const std::string m_path;
	// Receiver-thread state.
	CMediaRecorder m_recorder;
	std::atomic<bool> m_reachedEnd{false};
	bool m_finished = false;

	mutable Infra::CPlainMutex m_mutex;
	bool m_armed MIROX_GUARDED_BY(m_mutex) = false;
	int64_t m_from MIROX_GUARDED_BY(m_mutex) = 0;
	int64_t m_to MIROX_GUARDED_BY(m_mutex) = 0;
	uint64_t m_frames MIROX_GUARDED_BY(m_mutex) = 0;
	int64_t m_firstUtcMs MIROX_GUARDED_BY(m_mutex) = 0;
	int64_t m_lastUtcMs MIROX_GUARDED_BY(m_mutex) = 0;
	std::string m_error MIROX_GUARDED_BY(m_mutex);

	std::unique_ptr<CAsyncFrameReceiver> m_receiver;
};

} // namespace StreamHost
} // namespace Mirox

#endif
