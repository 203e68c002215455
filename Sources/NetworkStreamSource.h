#ifndef MIROX_SOURCES_NETWORK_STREAM_SOURCE_H
#define MIROX_SOURCES_NETWORK_STREAM_SOURCE_H

#include <atomic>
#include <memory>
#include <string>

#include "IStreamSource.h"
#include "RtspReceiver.h"

namespace Mirox {
namespace Sources {

/// "General.MediaRealStream" and "Rtsp.MediaRealStream": a live stream of a
/// remote device or camera, received over RTSP (or RTP, MPEG-TS over UDP)
/// by a CRtspReceiver, which says how frames, breaks and stalls are
/// delivered.
///
/// start(proc) returns at once; connecting happens on the source's thread.
/// A connection that fails, a read error, or no frame for the stall time
/// delivers one invalid frame, and the run is over: the real stream helper
/// then drops the source and makes a new one. Playback controls do not
/// apply to a live stream and return false.
///
/// config() takes the parameter object of stream source creation (see
/// StreamParameters): "MainUrl" and "protocol" apply from the next start;
/// "EncryptParameters" is logged once as not supported.
///
/// Threads: as CRtspReceiver; every operation from any thread, proc
/// included. Every source has a connection of its own: a broken connection
/// is dropped by its holder, so sharing one would hand the next holder a
/// dead stream.
class CNetworkStreamSource : public Stream::IStreamSource
{
public:
	/// The credentials of the server record (secrets): put into a URL that
	/// config() gives without credentials of its own.
	struct Credentials
	{
		std::string userName;
		std::string password;
	};

	/// A new source (transfer full) with the class name `classID` (for its
	/// version), receiving `url` (checked by the caller; it may hold
	/// credentials) with `transport` (a connect mode, -1 to 2).
	static CNetworkStreamSource* create(const char* classID, const std::string& url, int transport, int channel,
	                                    Stream::StreamType type, const Credentials& credentials);

	void destroy() override;
	Infra::CVersion getVersion() override;

	bool start(Infra::TFunction1<void, const Stream::CMediaFrame&> proc) override;
	bool stop(Infra::TFunction1<void, const Stream::CMediaFrame&> proc) override;
	bool pause() override;
	bool resume() override;
	bool setSpeed(float speed) override;
	bool seek(int offset, Infra::CFile::SeekPosition position) override;
	bool seekByTime(const Infra::CTime& time) override;
	bool stepFrame(int count, bool longStep) override;
	/// The calendar time of the last frame delivered; before any, the time
	/// the source was made.
	bool getTime(Infra::CTime& time) override;
	/// Always 1.
	bool getSpeed(float& speed) override;
	/// The FFmpeg error code that ended the last run; 0 when none.
	bool getError(int& error) override;
	bool config(const Json::Value& parameters) override;

private:
	CNetworkStreamSource(const char* classID, std::shared_ptr<CRtspReceiver> receiver,
	                     const Credentials& credentials);
	~CNetworkStreamSource() override;

	const std::string m_classID;
	const std::shared_ptr<CRtspReceiver> m_receiver;
	const Credentials m_credentials;
	std::atomic<bool> m_encryptionLogged{false};
};

} // namespace Sources
} // namespace Mirox

#endif
