#ifndef MIROX_SOURCES_REMOTE_FILE_STREAM_SOURCE_H
#define MIROX_SOURCES_REMOTE_FILE_STREAM_SOURCE_H

#include <atomic>
#include <memory>
#include <string>

#include "IStreamSource.h"
#include "RtspReceiver.h"

namespace Mirox {
namespace Sources {

/// "Rtsp.MediaFileStream": a recording on a remote device, played over RTSP
/// by a CRtspReceiver in playback mode, which says how frames are paced and
/// placed in calendar time.
///
/// Controls: pause and resume are RTSP PAUSE and PLAY; seek, seekByTime and
/// seeks from the end are a PLAY with a range (while paused, at resume);
/// setSpeed paces delivery on our side (speeds above 0; the server sends at
/// its own pace, so faster play is bounded by it); stepFrame is not offered.
/// A failed connection, read or request, or no frame for the stall time
/// while playing, delivers one invalid frame; the end of the recording
/// stops delivery quietly.
///
/// Transport: TCP (RTP interleaved in the RTSP connection) unless config()
/// gives "protocol": a recording should arrive whole. "EncryptParameters"
/// is logged once as not supported.
///
/// Threads: as CRtspReceiver; every operation from any thread, proc
/// included.
class CRemoteFileStreamSource : public Stream::IStreamSource
{
public:
	/// A new source (transfer full) playing `url` (checked by the caller;
	/// it may hold credentials).
	static CRemoteFileStreamSource* create(const std::string& url);

	void destroy() override;
	Infra::CVersion getVersion() override;

	bool start(Infra::TFunction1<void, const Stream::CMediaFrame&> proc) override;
	bool stop(Infra::TFunction1<void, const Stream::CMediaFrame&> proc) override;
	bool pause() override;
	bool resume() override;
	bool setSpeed(float speed) override;
	/// `offset` seconds from the start, the current position or the end (the
	/// end once the server gave the length).
	bool seek(int offset, Infra::CFile::SeekPosition position) override;
	bool seekByTime(const Infra::CTime& time) override;
	bool stepFrame(int count, bool longStep) override;
	bool getTime(Infra::CTime& time) override;
	bool getSpeed(float& speed) override;
	bool getError(int& error) override;
	bool config(const Json::Value& parameters) override;

private:
	explicit CRemoteFileStreamSource(std::shared_ptr<CRtspReceiver> receiver);
	~CRemoteFileStreamSource() override;

	const std::shared_ptr<CRtspReceiver> m_receiver;
	std::atomic<bool> m_encryptionLogged{false};
};

} // namespace Sources
} // namespace Mirox

#endif
