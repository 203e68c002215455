#ifndef MIROX_SOURCES_RTSP_SESSION_H
#define MIROX_SOURCES_RTSP_SESSION_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AccessUnitAssembler.h"
#include "AvHandles.h"
#include "Infra/SequenceChecker.h"
#include "MediaFrame.h"
#include "PacketConverter.h"
#include "SenderClockMapper.h"
#include "StreamType.h"

namespace Mirox {
namespace Sources {

/// One connection to a network stream through FFmpeg's client (RTSP, or RTP
/// and MPEG-TS over UDP): opens it, reads its packets and turns them into
/// frames (CPacketConverter), and sends the playback requests PAUSE, PLAY
/// and PLAY with a range.
///
/// Only network protocols are opened: FFmpeg gets the protocol whitelist
/// "rtsp,rtsps,rtp,srtp,udp,tcp,tls", so neither the URL nor anything the
/// server answers makes it open a local file or reach another protocol.
///
/// Blocking: every FFmpeg call returns soon after `stopRequested` answers
/// true or the deadline (platform millisecond clock) has passed, through
/// FFmpeg's interrupt callback; it is asked while FFmpeg waits for the
/// network, many times a second.
///
/// Frames: video and audio of every stream, as CPacketConverter makes them
/// (Annex B, slot 0 = presentation time in ms); H.264 and H.265 pictures
/// are put together by CAccessUnitAssembler. An RTSP session of H.264 or H.265
/// video alone reads without FFmpeg's parser: the assembler does its
/// work, from NAL units and their fragments, each with its RTP time. Where
/// the parser runs (other sessions), FFmpeg gives the first picture after a
/// start or a seek no time: it is held until the next one arrives and
/// placed one picture before it. UTC time: CSenderClockMapper's,
/// from the frame's position and its arrival until the server's RTCP sender
/// report tells its wall clock (FFmpeg's start_time_realtime), then on the
/// sender's clock, moved to it without holding or repeating a time. A
/// sender's clock further than `senderClockBoundMs` from ours is not
/// trusted: the session logs one warning with the offset and keeps the
/// arrival-based times. In a session of several streams FFmpeg moves a
/// stream's positions at the sender's reports (onto the session's common
/// line, or by a report that disagrees with the one before): each stream's
/// mapper absorbs such a jump, so its frames stay one step apart (a debug
/// line names it).
///
/// Not thread-safe: one thread makes every call, and the session is closed
/// (TEARDOWN) by its destructor on that thread.
class CRtspSession
{
public:
	/// Transports, numbered as the connect modes of stream source creation.
	enum Transport
	{
		transportAuto = -1,      ///< FFmpeg's choice: UDP first, then TCP
		transportTcp = 0,        ///< RTP interleaved in the RTSP connection
		transportUdp = 1,
		transportMulticast = 2,
	};

	struct Options
	{
		std::string url;    ///< may hold credentials: never logged
		int transport = transportAuto;
		int channel = 0;
		Stream::StreamType streamType = Stream::streamTypeMain;
		/// The sender's clock is trusted up to this far from ours.
		int64_t senderClockBoundMs = CSenderClockMapper::kDefaultTrustBoundMs;
	};

	/// A frame read, with what the caller needs to pace and place it.
	struct Received
	{
		Stream::CMediaFrame frame;
		int64_t positionMs = 0; ///< the frame's time in the stream (slot 0)
		bool video = false;
	};

	enum ReadResult
	{
		readFrames = 0,      ///< zero or more frames (a packet may yield none)
		readEnd = 1,         ///< the server ended the stream (RTCP BYE)
		readFailed = 2,      ///< a network or protocol error, or the deadline passed
		readInterrupted = 3, ///< stopRequested answered true
	};

	/// `stopRequested` is borrowed for the life of the session and called on
	/// the session's thread only.
	CRtspSession(const Options& options, std::function<bool()> stopRequested);
	/// Closes the connection; a polite TEARDOWN gets kCloseTimeoutMs unless
	/// a stop was requested.
	~CRtspSession();
	CRtspSession(const CRtspSession&) = delete;
	CRtspSession& operator=(const CRtspSession&) = delete;

	/// FFmpeg calls give up once the platform clock reaches `deadlineMs`
	/// (UINT64_MAX: never).
	void setDeadline(uint64_t deadlineMs)
	{
		m_deadlineMs = deadlineMs;
		m_clockReadTicks = 0;
	}
	/// An FFmpeg call gave up because the deadline had passed. The session is
	/// of no further use then: every later call fails at once.
	bool timedOut() const { return m_timedOut; }

	/// Connects and starts the stream (RTSP: DESCRIBE, SETUP, PLAY). A
	/// server that refuses TCP or UDP (461) is asked for the other. 0, or
	/// the FFmpeg error code.
	int open();
	/// Reads the next packet and appends its frames to `frames`.
	ReadResult read(std::vector<Received>& frames);
	/// RTSP PAUSE and PLAY; 0 or the FFmpeg error code.
	int pause();
	int play();
	/// Moves to `positionMs` in the stream: RTSP PLAY with a range, at once
	/// while playing, at the next play() while paused. 0 or the error code.
	int seek(int64_t positionMs);
	/// The stream's length from the server's description; -1 if unknown.
	int64_t durationMs() const;
	/// The FFmpeg error code of the last failure; 0 when none.
	int lastError() const { return m_error; }

	/// Time a polite TEARDOWN gets when the session closes.
	static const uint64_t kCloseTimeoutMs = 500;

private:
	/// The deadline is noticed at most this late.
	static const uint64_t kClockReadIntervalUs = 1000;

	/// What the session keeps of one stream of the connection.
	struct StreamState
	{
		bool tried = false; // a converter was asked for
		std::unique_ptr<CPacketConverter> converter;
		// H.264 and H.265: one frame per picture, with parameter sets.
		std::unique_ptr<CAccessUnitAssembler> assembler;
		int64_t frameMs = 40; // one picture's time, from the stream's frame rate
		CSenderClockMapper clock;
		// A frame without a time, held until the next one tells it.
		bool hasHeld = false;
		Received held;
		int64_t heldUtcMs = 0;
	};

	int openWith(int transport);
	static int interruptCallback(void* opaque);
	bool interrupted();
	/// The stream's state with its converter, or null for a stream of no use.
	StreamState* streamFor(int streamIndex);
	void applyWallClock();
	/// Sets the frame's slot 0 and UTC time and appends it.
	void emit(StreamState& stream, Received& received, int64_t receivedUtcMs, std::vector<Received>& frames);
	/// Places a converted frame (holding one without a time) and emits it.
	void deliver(StreamState& stream, const Stream::CMediaFrame& frame, bool timed, int64_t receivedUtcMs,
	             std::vector<Received>& frames);
	/// The stream ended: the pictures the assemblers hold go out.
	void flushAssemblers(std::vector<Received>& frames);

	Options m_options;
	std::function<bool()> m_stopRequested;
	uint64_t m_deadlineMs = UINT64_MAX;
	// The cycle count at the last look at the platform clock (0: look at
	// the next call); the interrupt callback looks at most once a
	// millisecond (see interrupted()).
	uint64_t m_clockReadTicks = 0;
	bool m_timedOut = false;
	AvInputPtr m_format;
	AvPacketPtr m_packet;
	// By stream index; a converter is made when a stream's first packet
	// arrives, since MPEG-TS announces its streams only while it is read.
	std::vector<StreamState> m_streams;
	// The frames of the packet at hand: kept from packet to packet so that
	// a read allocates no list, and emptied after each so that it holds no
	// frame.
	std::vector<Stream::CMediaFrame> m_converted;
	std::vector<CAccessUnitAssembler::Unit> m_units;
	bool m_wallClockKnown = false;
	int64_t m_wallClockOriginMs = 0;
	bool m_untrustedClockLogged = false;
	bool m_ended = false; // the stream ended after the frames handed out last
	int m_error = 0;
	mutable Infra::CSequenceChecker m_sequence; // one thread makes every call
};

} // namespace Sources
} // namespace Mirox

#endif
