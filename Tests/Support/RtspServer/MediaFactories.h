#ifndef MIROX_TESTING_RTSP_MEDIA_FACTORIES_H
#define MIROX_TESTING_RTSP_MEDIA_FACTORIES_H

#include <string>

#include <gst/rtsp-server/rtsp-server.h>

namespace Mirox {
namespace Testing {

/// Makes the media factories of rtsp-test-server. Every factory allows
/// unicast UDP and TCP (interleaved) transports, binds its UDP ports on
/// 127.0.0.1, and, when authentication is on, admits only the role that
/// the server's basic-authentication token carries.
///
/// Threads: any thread; the pool is shared by the factories and is
/// thread-safe itself.
class CMediaFactories
{
public:
	/// Role of the authenticated user.
	static constexpr const char* kUserRole = "user";

	/// `quirk`: a camera quirk of the live paths (ServerOptions); empty: none.
	CMediaFactories(bool authenticationEnabled, const std::string& quirk = std::string());
	~CMediaFactories();
	CMediaFactories(const CMediaFactories&) = delete;
	CMediaFactories& operator=(const CMediaFactories&) = delete;

	/// A live test pattern: H.264, 25 fps, a keyframe every second; the main
	/// stream is 640x360, the others 320x180 so that a client can tell them
	/// apart. Each client gets a pipeline of its own. (transfer full)
	GstRTSPMediaFactory* makeLive(const std::string& stream) const;

	/// A recording: `path` (a Matroska file when `matroska`, else MP4 or
	/// QuickTime) with one H.264 video stream, paused and seekable, one
	/// pipeline per client. (transfer full)
	GstRTSPMediaFactory* makePlayback(const std::string& path, bool matroska) const;

private:
	void configure(GstRTSPMediaFactory* factory) const;

	bool m_authenticationEnabled;
	std::string m_quirk;
	GstRTSPAddressPool* m_pool; // owned
};

} // namespace Testing
} // namespace Mirox

#endif
