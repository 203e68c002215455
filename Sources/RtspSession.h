#ifndef MIROX_SOURCES_RTSP_SESSION_H
#define MIROX_SOURCES_RTSP_SESSION_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AvHandles.h"
#include "Infra/SequenceChecker.h"
#include "MediaFrame.h"
#include "PacketConverter.h"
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
/// (Annex B, slot 0 = presentation time in ms). FFmpeg gives the first
/// picture after a start or a seek no time: it is held until the next one
/// arrives and placed one picture before it. UTC time: where the server
/// has sent an RTCP sender report, its wall-clock mapping of the RTP
/// timestamps (FFmpeg's start_time_realtime) plus the frame's time; before
/// that, the time the frame was received. Arrival times never go back (a
/// step back of the clock holds them); the sender's times follow the
/// presentation order, so a B picture is earlier than the reference before
/// it, but when the sender's clock takes over, no frame gets a time below
/// the last arrival time: those that would are held at it until the
/// sender's clock passes it.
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
	void setDeadline(uint64_t deadlineMs) { m_deadlineMs = deadlineMs; }
	/// An FFmpeg call gave up because the deadline had passed. The session is
	/// of no further use then: every later call fails at once.
	bool timedOut() const { return m_timedOut; }

	/// Connects and starts the stream (RTSP: DESCRIBE, SETUP, PLAY). 0, or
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
	/// What the session keeps of one stream of the connection.
	struct StreamState
	{
		bool tried = false; // a converter was asked for
		std::unique_ptr<CPacketConverter> converter;
		int64_t frameMs = 40; // one picture's time, from the stream's frame rate
		// The last time given from arrival times; kept once the sender's
		// clock takes over, as the floor of its times.
		int64_t lastArrivalUtcMs = 0;
		// A frame without a time, held until the next one tells it.
		bool hasHeld = false;
		Received held;
		int64_t heldUtcMs = 0;
	};

	static int interruptCallback(void* opaque);
	bool interrupted();
	/// The stream's state with its converter, or null for a stream of no use.
	StreamState* streamFor(int streamIndex);
	void applyWallClock();
	/// Sets the frame's slot 0 and UTC time and appends it.
	void emit(StreamState& stream, Received& received, int64_t receivedUtcMs, std::vector<Received>& frames);

	Options m_options;
	std::function<bool()> m_stopRequested;
	uint64_t m_deadlineMs = UINT64_MAX;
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
	bool m_wallClockKnown = false;
	int64_t m_wallClockOriginMs = 0;
	int m_error = 0;
	mutable Infra::CSequenceChecker m_sequence; // one thread makes every call
};

} // namespace Sources
} // namespace Mirox

#endif
