#ifndef MIROX_STREAMHOST_MEDIA_SERVER_H
#define MIROX_STREAMHOST_MEDIA_SERVER_H

#include <functional>
#include <map>
#include <memory>
#include <vector>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <gst/rtsp-server/rtsp-server.h>
#include <json/value.h>

#include "Component/ComPtr.h"
#include "IRealStreamHelper.h"
#include "RecordingIndex.h"
#include "ServeFactory.h"
#include "ServedPath.h"
#include "ServeOptions.h"
#include "TalkbackRecorder.h"
#include "TalkbackSourceFactory.h"

namespace Mirox {
namespace StreamHost {

/// `streamhost serve`: GStreamer's RTSP server in front of the library's
/// helpers (see ServedPath.h for the paths). One real stream helper per
/// channel and stream, opened at the first client and kept; a file stream
/// helper per playback client. With a talkback directory the live URLs take
/// the ONVIF back channel: what a client sends is the channel's talkback
/// stream ("Rtp.MediaRealStream", registered while run() runs), whose real
/// stream helper is opened at the first back channel of the channel and
/// kept, with a CTalkbackRecorder as its receiver.
///
/// Threads: run() on the main thread; the server's client threads call
/// mapPath and makeElement.
class CMediaServer : public IServeElementMaker, public IServePathMapper
{
public:
	struct Options
	{
		ListenAddress listen;
		std::string recordingsDirectory; ///< empty: no playback
		/// Channel number to configuration of the real stream helper
		/// ("VideoStream" is set per requested stream).
		std::map<int, Json::Value> channels;
		int maxClients = 64;
		/// A connection without a session is closed, and a session not kept
		/// alive ends, after this long.
		int idleTimeoutSeconds = 60;
		std::string user;     ///< empty: no authentication
		std::string password; ///< with user
		/// Where each back-channel session's talkback goes (one Matroska
		/// file each); empty: the live URLs offer no back channel.
		std::string talkbackDirectory;
	};

	explicit CMediaServer(Options options);
	~CMediaServer();
	CMediaServer(const CMediaServer&) = delete;
	CMediaServer& operator=(const CMediaServer&) = delete;

	/// Listens and serves until a shutdown is requested; the exit code.
	/// Prints "serve: listening on rtsp://HOST:PORT/" once it listens.
	int run();

	std::string mapPath(const GstRTSPUrl* url) override;
	GstElement* makeElement(const GstRTSPUrl* url, bool backchannel) override;
	/// Before a DESCRIBE: 503 Service Unavailable when the request would go
	/// over --max-clients or over the receivers of the channel's helper, so
	/// that a client is told plainly; OK otherwise.
	GstRTSPStatusCode admit(const GstRTSPUrl* url);

	/// What the library's real stream helper takes: receivers per channel.
	static const int kReceiversPerChannel = 16;

private:
	bool mountOnce(const std::string& mount);
	bool resolveRecording(const std::string& name, std::string& path) const;
	/// The recordings of `channel` in the directory that reach into
	/// [startUtcMs, endUtcMs), sorted.
	std::vector<RecordingInfo> channelRecordings(int channel, int64_t startUtcMs, int64_t endUtcMs) const;
	GstElement* makeTimeline(const ServedPath& served, const GstRTSPUrl* url,
	                         const std::function<void(const std::string&)>& onEnd, std::string& error);
	static GstRTSPFilterResult closeIdle(GstRTSPServer* server, GstRTSPClient* client, gpointer self);
	static void onNewSession(GstRTSPClient* client, GstRTSPSession* session, gpointer self);
	static void watchClient(GstRTSPServer* server, GstRTSPClient* client, gpointer self);
	static gboolean tick(gpointer self);
	Component::TComPtr<Stream::IRealStreamHelper> liveHelper(int channel, int streamType, std::string& error);
	bool takeClientSlot();
	void releaseClientSlot();
	void configureFactory(GstRTSPMediaFactory* factory) const;
	/// Adds the back channel of a new live client of `channel` to its
	/// pipeline `element`; false with `error`.
	bool addBackChannel(GstElement* element, int channel, const std::string& who, std::string& error);
	bool openTalkback(int channel, std::string& error);
	void closeTalkback();

	Options m_options;
	std::string m_recordingsReal; // the directory with symbolic links resolved
	GstRTSPServer* m_server = nullptr;
	GstRTSPMountPoints* m_mountPoints = nullptr;
	GstRTSPAuth* m_auth = nullptr;
	GstRTSPAddressPool* m_pool = nullptr;
	GMainLoop* m_loop = nullptr;
	unsigned m_ticks = 0; // main loop only

	std::mutex m_mutex;
	std::set<std::string> m_mounted;
	std::map<std::pair<int, int>, Component::TComPtr<Stream::IRealStreamHelper>> m_helpers;
	int m_clients = 0;
	std::map<std::pair<int, int>, int> m_liveClients; // by channel and stream

	// Talkback (with a directory): the channels' talkback helpers, each
	// with the recorder as a receiver.
	std::string m_talkbackReal;
	std::unique_ptr<CTalkbackRegistration> m_talkbackRegistration; // main thread
	std::shared_ptr<CTalkbackRecorder> m_recorder;
	std::map<int, Component::TComPtr<Stream::IRealStreamHelper>> m_talkbackHelpers; // under m_mutex
	uint64_t m_talkbackSessions = 0;                                                // under m_mutex
};

} // namespace StreamHost
} // namespace Mirox

#endif
