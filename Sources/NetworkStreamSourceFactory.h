#ifndef MIROX_SOURCES_NETWORK_STREAM_SOURCE_FACTORY_H
#define MIROX_SOURCES_NETWORK_STREAM_SOURCE_FACTORY_H

#include <string>

#include "IStreamSource.h"

namespace Mirox {
namespace Sources {

/// The factory of a live network source class (CNetworkStreamSource),
/// registered once as "General.MediaRealStream" and once as
/// "Rtsp.MediaRealStream". Both creation forms build a new source with a
/// connection of its own; the server record of the request
/// (Component::getCurrentServerInfo) gives the device and its credentials:
///
/// - instance(url, mode): the stream at `url` (rtsp, rtsps, rtp, srtp, udp,
///   tcp or tls; see checkStreamUrl) with the connect mode (0 TCP, 1 UDP,
///   2 multicast, -1 and any other value FFmpeg's choice). The record's user
///   name and password go into a URL that has no credentials of its own.
/// - instance(channel, type, family): the stream of a channel of the device
///   at the record's address and port (0: the RTSP default), its URL made
///   from the live URL template of NetworkSettings, the credentials
///   percent-encoded into it. FFmpeg chooses the transport.
///
/// Null, with an error log line, for input that makes no usable URL. Log
/// lines show URLs only through redactUrl. Thread-safe.
class CNetworkStreamSourceFactory : public Stream::IStreamSource::IFactory
{
public:
	static const char* generalClassID() { return "General.MediaRealStream"; }
	static const char* rtspClassID() { return "Rtsp.MediaRealStream"; }

	/// `classID` is borrowed: one of the two above.
	explicit CNetworkStreamSourceFactory(const char* classID) : m_classID(classID) {}

	const char* clsid() const override { return m_classID; }
	/// Not a file source: null.
	Stream::IStreamSource* create(const std::string& name, const std::string& family) override;
	Stream::IStreamSource* instance(int channel, Stream::StreamType type, const std::string& family) override;
	Stream::IStreamSource* instance(const char* url, int mode) override;

private:
	const char* const m_classID;
};

} // namespace Sources
} // namespace Mirox

#endif
