#ifndef MIROX_STREAMHOST_MEDIA_RECORDER_H
#define MIROX_STREAMHOST_MEDIA_RECORDER_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AnnexB.h"
#include "MediaFrame.h"
#include "RecordingFile.h"

struct AVFormatContext;
struct AVPacket;

namespace Mirox {
namespace StreamHost {

/// Writes the video frames of one stream (H.264 or H.265 in Annex B form)
/// into a Matroska or MP4 file with libavformat.
///
/// The file is created at the first keyframe; frames before it are skipped.
/// The codec, the picture size and the parameter sets come from that
/// keyframe. Timestamps are the frames' UTC times in milliseconds relative
/// to the first frame written, and the container's creation_time is the
/// first frame's UTC time, so that a reader of the file (the file source
/// among them) finds the calendar time of every frame. Audio and auxiliary
/// frames are not recorded: the frame header names no audio codec.
///
/// Frames may carry B pictures: decoding times are derived from the
/// presentation times with a reorder window of two frames. A frame whose
/// time does not move forward is skipped only when it is a real repeat (the
/// same payload as one of the last frames written, or a time far behind,
/// after a seek back); another picture with such a time is written one
/// frame after the frames before it.
///
/// Crashes: at every keyframe the picture group before it is closed (a
/// Matroska cluster, or an MP4 fragment when `fragmented`) and synced to
/// the disk, so that a file whose writer was killed plays every frame up
/// to at most one keyframe interval before the kill. framesOnDisk() counts
/// the frames that are safe so.
///
/// Errors (the file cannot be created, the disk is full, a write fails) are
/// kept in error(); the recorder then writes nothing more, and finish()
/// still writes the trailer and closes the file, so that what was written
/// stays readable. A file that ends up holding no frame is removed.
///
/// Not thread-safe: one thread (a receiver's) uses a recorder.
class CMediaRecorder
{
public:
	enum class Container
	{
		matroska,
		mp4,
	};

	struct Options
	{
		std::string path;
		Container container = Container::matroska;
		std::string title; ///< the container's title tag; empty: none
		/// Refuse to replace an existing regular file (alreadyExists()).
		bool createNew = false;
		/// With createNew: names tried (numberedPath) when another writer
		/// takes the path between prepare() and the first picture group
		/// reaching the disk; 1: that is a failure ("exists already").
		int nameTries = 1;
		/// MP4 only: one fragment per keyframe instead of one index at the
		/// end, so that a killed recording keeps what was synced.
		bool fragmented = false;
		/// A disk with this many bytes of room for the file; -1: no limit.
		int64_t spaceForTesting = -1;
	};

	/// Matroska for ".mkv", MP4 for ".mp4", ".m4v" and ".mov" (any case);
	/// false for other names.
	static bool containerForPath(const std::string& path, Container& container);

	explicit CMediaRecorder(const Options& options);
	/// Finishes the file.
	~CMediaRecorder();
	CMediaRecorder(const CMediaRecorder&) = delete;
	CMediaRecorder& operator=(const CMediaRecorder&) = delete;

	/// Creates the file now, before the first keyframe comes (which writes
	/// the header); false with error() when it cannot be created.
	bool prepare();
	/// Writes one frame (skipping what cannot start or continue a file);
	/// false once the recorder has failed.
	bool write(const Stream::CMediaFrame& frame);
	/// Writes the trailer and closes the file. True when the file is
	/// complete (or was never started). Idempotent.
	bool finish();

	/// The file's name: the path of the options, or the numbered name it got
	/// when that was taken meanwhile.
	const std::string& path() const { return m_path; }
	/// True once the file was created (its header written).
	bool started() const { return m_headerWritten; }
	bool failed() const { return !m_error.empty(); }
	/// The file could not be created because a regular file of that name
	/// exists (with `createNew`).
	bool alreadyExists() const { return m_exists; }
	const std::string& error() const { return m_error; }
	uint64_t framesWritten() const { return m_framesWritten; }
	uint64_t framesSkipped() const { return m_framesSkipped; }
	/// Frames synced to the disk in closed picture groups (all of them once
	/// the file was finished without error).
	uint64_t framesOnDisk() const { return m_framesOnDisk; }
	/// UTC of the first and the last frame written, ms; 0 before any.
	int64_t firstUtcMs() const { return m_firstUtcMs; }
	int64_t lastUtcMs() const { return m_lastUtcMs; }
	/// The time the file covers: up to the end of its last frame.
	int64_t endUtcMs() const { return m_lastUtcMs + m_lastDurationMs; }
	VideoCodec codec() const { return m_codec; }
	int width() const { return m_width; }
	int height() const { return m_height; }

private:
	bool open(const Stream::CMediaFrame& keyframe);
	/// Closes the picture group written so far and syncs it to the disk.
	bool syncGroup();
	/// Names a file made without a name, once it holds frames on the disk.
	bool publish();
	void fail(const std::string& what, int averror);
	void close();

	const Options m_options;
	std::string m_path;
	std::unique_ptr<CRecordingFile> m_file;
	AVFormatContext* m_context = nullptr;
	AVPacket* m_packet = nullptr;
	bool m_finished = false;
	bool m_headerWritten = false;
	std::string m_error;
	bool m_exists = false;
	VideoCodec m_codec = VideoCodec::unknown;
	int m_width = 0;
	int m_height = 0;
	uint64_t m_framesWritten = 0;
	uint64_t m_framesSkipped = 0;
	uint64_t m_framesOnDisk = 0;
	int64_t m_firstUtcMs = 0;
	int64_t m_lastUtcMs = 0;
	int64_t m_lastDurationMs = 40; // the frame duration
	bool m_durationKnown = false;
	int64_t m_previousPts = 0;     // of the frame written last
	// Decoding times: the smallest of the last presentation times.
	std::vector<int64_t> m_reorder;
	int64_t m_lastDts = INT64_MIN;
	int64_t m_lastPts = INT64_MIN; // the latest presentation time written
	// Digests of the payloads of the frames written last, to tell a real
	// repeat from a new picture whose time did not move forward.
	std::vector<std::pair<uint64_t, int64_t>> m_recentDigests; ///< payload digest, the frame's own time
	size_t m_nextDigest = 0;
};

/// Picture size of an Annex B keyframe as libavcodec's parser reads it from
/// the parameter sets and the first slice; false when it cannot.
bool readPictureSize(const uint8_t* data, size_t size, VideoCodec codec, int& width, int& height);

/// The UTC time of a frame in whole milliseconds.
int64_t frameUtcMs(const Stream::CMediaFrame& frame);

} // namespace StreamHost
} // namespace Mirox

#endif
