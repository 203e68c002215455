#ifndef MIROX_SOURCES_MEDIA_FILE_READER_H
#define MIROX_SOURCES_MEDIA_FILE_READER_H

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AvHandles.h"
#include "MediaFrame.h"
#include "PacketConverter.h"

namespace Mirox {
namespace Sources {

/// One recorded file opened through FFmpeg: reads its packets in file order,
/// finds keyframes for seeking and reverse play, and converts packets into
/// frames. Of the file's streams it uses the best video stream and the best
/// audio stream; the video stream (the audio stream in a file without video)
/// is the reference stream whose keyframes seeks land on.
///
/// Opening: the name is a path and nothing else. Only regular files are
/// opened, only through FFmpeg's file protocol (names such as "concat:..."
/// or "http://..." are file names too), and only by the demuxers of media
/// containers and raw video streams, so that neither a name nor a file's
/// content makes FFmpeg read anything but the named file.
///
/// Calendar time: the file's first timestamp happened at the container's
/// creation time when it carries one; otherwise at the file's modification
/// time less its duration (a recorder writes the file up to its end).
///
/// Not thread-safe: its owner serialises every call.
class CMediaFileReader
{
public:
	enum ReadResult
	{
		readPacket = 0, ///< a packet of a used stream
		readEnd = 1,    ///< the end of a complete file
		readBroken = 2, ///< a read error, or a file that ends before its declared length
		readInterrupted = 3, ///< cut short by the interrupt callback (what was being read is dropped); the
		                     ///< place in the file is unknown until the next seekToKey, findKeyBefore or rewind
	};

	/// The file opened, or null (with an error log line) when it is missing,
	/// not a regular file, empty, unreadable or not media.
	static std::unique_ptr<CMediaFileReader> open(const std::string& path);
	~CMediaFileReader();
	CMediaFileReader(const CMediaFileReader&) = delete;
	CMediaFileReader& operator=(const CMediaFileReader&) = delete;

	/// While `interrupt` returns true, reads in progress give up (as
	/// readInterrupted, or a false seek). `interrupt` is called on the
	/// reading thread; set it before reading starts.
	void setInterrupt(std::function<bool()> interrupt) { m_interrupt = std::move(interrupt); }
	/// Whether the last read or seek was cut short by the interrupt.
	bool interrupted() const { return m_interrupted; }

	/// The next packet in file order (after a seek: starting with the
	/// keyframe it landed on).
	ReadResult read(AvPacketPtr& packet);
	/// The FFmpeg error code of the last broken read; 0 when none.
	int lastError() const { return m_error; }

	/// Lands on the last reference keyframe at or before `limitMs` (ms since
	/// the file's start; the first keyframe when none is that early): the
	/// next read returns it. `keyMs` is its time. False when the file has no
	/// keyframe to land on or cannot seek.
	bool seekToKey(int64_t limitMs, int64_t& keyMs);
	/// The last reference keyframe whose timestamp is before `limit` (in the
	/// reference stream's time base; INT64_MAX: the file's last keyframe),
	/// read out of the file. Reads after it are undefined until the next
	/// seek. False when there is none.
	bool findKeyBefore(int64_t limit, AvPacketPtr& key);
	/// Back to the file's start: the next read returns its first packet.
	void rewind();

	bool isReference(const AVPacket& packet) const { return packet.stream_index == m_referenceIndex; }
	static bool isKey(const AVPacket& packet) { return (packet.flags & AV_PKT_FLAG_KEY) != 0; }
	bool isVideo(const AVPacket& packet) const;
	/// Presentation and decoding times of a packet in ms since the file's
	/// start; `fallbackMs` when the packet has no timestamp.
	int64_t presentationMs(const AVPacket& packet, int64_t fallbackMs) const;
	int64_t decodingMs(const AVPacket& packet, int64_t fallbackMs) const;
	/// Ms since the file's start of a timestamp of the reference stream.
	int64_t referenceMs(int64_t timestamp) const;
	/// Calendar time of a time since the file's start, ms since 1970.
	int64_t toUtcMs(int64_t ms) const { return m_startUtcMs + (ms > 0 ? ms : 0); }

	/// Converts a packet read from this file into frames (normally one).
	bool convert(const AVPacket& packet, std::vector<Stream::CMediaFrame>& frames);

	/// Calendar time of the file's start, ms since 1970.
	int64_t startUtcMs() const { return m_startUtcMs; }
	/// The file's length in ms; -1 when unknown.
	int64_t durationMs() const { return m_durationMs; }
	bool hasVideo() const { return m_videoIndex >= 0; }

private:
	CMediaFileReader() = default;
	bool setUp(const std::string& path);
	static int interruptCallback(void* reader);
	CPacketConverter* converterOf(const AVPacket& packet) const;
	ReadResult demux(AVPacket* packet);
	ReadResult endOfFile();
	/// Clears an interruption that the I/O context still holds; every seek
	/// does so first.
	void forgetInterruption();
	bool seekTo(int64_t timestamp);
	void seekToStart();
	void flushAll();
	/// A keyframe search's bound: a timestamp of the reference stream
	/// (INT64_MAX: none), and whether a packet at it is still before it.
	struct ScanLimit
	{
		int64_t timestamp;
		bool inclusive;
	};
	CPacketConverter* referenceConverter() const;
	/// A reference packet decoded past the limit: the search reads no further.
	bool pastLimit(const AVPacket& packet, const ScanLimit& limit) const;
	/// A reference keyframe shown before the limit: a place to land on.
	bool landsOn(const AVPacket& packet, const ScanLimit& limit) const;
	/// Seeks `backMs` before `limit` (before the file's end for INT64_MAX);
	/// true when that is the file's start, so that no search reaches
	/// further back.
	bool seekBefore(int64_t limit, int64_t backMs);
	/// Reads up to the limit, keeping the last keyframe to land on and, with
	/// `following`, every packet after it up to the first one past the limit.
	ReadResult scanPass(const ScanLimit& limit, AvPacketPtr& key, std::deque<AvPacketPtr>* following);
	/// Reads forward from a point before `limit` and picks the last
	/// reference keyframe before it (at or before it when `inclusive`);
	/// with `following`, keeps every packet after that keyframe up to the
	/// first reference packet past the limit. Each search that finds none
	/// starts four times further back, the last one at the file's start.
	bool scan(int64_t limit, bool inclusive, AvPacketPtr& key, std::deque<AvPacketPtr>* following);
	/// Reads from the file's start up to its first reference keyframe.
	bool landOnFirstKey(AvPacketPtr& key);

	AvInputPtr m_format;
	int m_videoIndex = -1;
	int m_audioIndex = -1;
	int m_referenceIndex = -1;
	std::unique_ptr<CPacketConverter> m_videoConverter;
	std::unique_ptr<CPacketConverter> m_audioConverter;
	// Packets read ahead by a seek; read() hands them out first.
	std::deque<AvPacketPtr> m_queue;
	int64_t m_startUs = 0;
	int64_t m_startUtcMs = 0;
	int64_t m_durationMs = -1;
	// The declared length can be trusted to tell a cut file from a whole one.
	bool m_lengthKnown = false;
	int64_t m_readEndMs = -1; // the latest end of a packet read so far
	bool m_sawCorrupt = false;
	int m_error = 0;
	std::function<bool()> m_interrupt;
	bool m_interrupted = false;
};

} // namespace Sources
} // namespace Mirox

#endif
