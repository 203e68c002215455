#ifndef MIROX_STREAMHOST_CHANNEL_RECORDER_H
#define MIROX_STREAMHOST_CHANNEL_RECORDER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AsyncFrameReceiver.h"
#include "Component/ComPtr.h"
#include "IRealStreamHelper.h"
#include "Infra/PlainMutex.h"
#include "MediaRecorder.h"
#include "RecordingIndex.h"

namespace Mirox {
namespace StreamHost {

/// Records one live channel: a receiver of the channel's real stream helper
/// that writes its frames into files on a thread of its own (a
/// CAsyncFrameReceiver, so a slow disk never stalls the channel).
///
/// start(preSeconds) begins a recording with the pre-record: the frames of
/// the last `preSeconds` seconds are read from the helper's pre-record
/// queue (which the owner enables with adjustPreCount) and the file begins
/// at the first keyframe among them, or at the next keyframe to arrive
/// when there is none. Live frames then follow without repeating what the
/// queue gave. pause() ends the current file and records nothing until the
/// next start(): that leaves a gap in the recordings.
///
/// Files: in directory mode, one file per segment of `segmentSeconds`
/// (cut at the first keyframe after the segment's length), each named by
/// channel and UTC time (recordingFileName); with a fixed path, one file.
/// A recording never replaces a file: a segment whose name exists gets a
/// new one ("...Z-2.mkv"), and a fixed path that exists is an error unless
/// `overwrite`. A write error (a full disk) ends recording on this channel
/// at once: the file is finished with what reached the disk, the error kept
/// for error(), and the frames that could not be written are counted
/// (framesUnwritten). A file that holds no frame is removed and not listed.
///
/// Threads: start, pause and the getters from any thread; the frames and
/// the recording itself on the receiver's thread. Detach proc() from the
/// helper (with waiting) before stop() and destruction.
class CChannelRecorder
{
public:
	struct Options
	{
		std::string directory;  ///< directory mode: where the segments go
		std::string fixedPath;  ///< one file instead (its container from its name)
		int channel = 0;
		CMediaRecorder::Container container = CMediaRecorder::Container::matroska;
		int segmentSeconds = 0; ///< 0: no segments
		bool overwrite = false; ///< a fixed path may replace an existing file
		CAsyncFrameReceiver::Limits limits;
	};

	/// `helper` is the channel's helper (its pre-record queue is read); the
	/// recorder keeps a reference.
	CChannelRecorder(const Options& options, Component::TComPtr<Stream::IRealStreamHelper> helper);
	~CChannelRecorder();
	CChannelRecorder(const CChannelRecorder&) = delete;
	CChannelRecorder& operator=(const CChannelRecorder&) = delete;

	CAsyncFrameReceiver::FrameProc proc() const { return m_receiver->proc(); }

	void start(int preSeconds);
	void pause();
	/// Finishes the file being written, after the frames queued so far.
	void stop();

	bool recording() const;
	/// Files finished so far, in order.
	std::vector<RecordingInfo> recordings() const;
	/// The file being written, if any ("" otherwise).
	std::string currentFile() const;
	uint64_t framesRecorded() const;
	/// Frames this recorder's queue dropped plus those the pre-record queue
	/// had dropped before it was read.
	uint64_t framesLost() const;
	/// Video frames that were to be recorded but are not on the disk: those
	/// of the picture group a write error cut, and every one after it.
	uint64_t framesUnwritten() const;
	/// The first write error, "" when none.
	std::string error() const;

private:
	void consume(const Stream::CMediaFrame& frame);
	void beginRecording(int preSeconds);
	void endFile();
	/// Writes one frame, cutting segments; on the receiver's thread.
	void writeFrame(const Stream::CMediaFrame& frame);
	/// A new file for a recording that begins at `utcMs`; null (with the
	/// error kept) when none can be created.
	std::unique_ptr<CMediaRecorder> createFile(int64_t utcMs);
	/// Ends recording on this channel after a write error.
	void failLocked(const std::string& problem, uint64_t unwritten) MIROX_REQUIRES(m_mutex);

	const Options m_options;
	const Component::TComPtr<Stream::IRealStreamHelper> m_helper;

	// Receiver-thread state (stop() touches it only after the thread ended).
	std::unique_ptr<CMediaRecorder> m_file;
	bool m_active = false;
	// A write error ended a recording that was asked for: the frames that
	// arrive until pause() are the ones the disk did not take.
	bool m_failedWhileRecording = false;
	// The last frame handed to consume(), recording or not: where the live
	// stream stood when a pre-record is read.
	Stream::CMediaFrame m_lastDelivered;
	// The newest frame of the pre-record and the latest time among the
	// frames of it still to arrive live, until the live stream has passed
	// it; no frame otherwise.
	Stream::CMediaFrame m_preRecordEnd;
	int64_t m_preRecordEndUtcMs = INT64_MIN;

	mutable Infra::CPlainMutex m_mutex;
	bool m_recording MIROX_GUARDED_BY(m_mutex) = false;
	std::vector<RecordingInfo> m_recordings MIROX_GUARDED_BY(m_mutex);
	std::string m_currentFile MIROX_GUARDED_BY(m_mutex);
	uint64_t m_framesRecorded MIROX_GUARDED_BY(m_mutex) = 0;
	uint64_t m_queueLost MIROX_GUARDED_BY(m_mutex) = 0;
	uint64_t m_framesUnwritten MIROX_GUARDED_BY(m_mutex) = 0;
	std::string m_error MIROX_GUARDED_BY(m_mutex);

	// Last: it ends first, so its thread never sees the members above gone.
	std::unique_ptr<CAsyncFrameReceiver> m_receiver;
};

} // namespace StreamHost
} // namespace Mirox

#endif
