/*
 * Runs an RTSP server, answers its admission, path and media requests, and takes it down in a
 * fixed order. For a DESCRIBE, admit only looks at the client counts; mapPath mounts a factory at
 * the first use of a path, and makeElement takes a client slot and builds the pipeline. The slot
 * comes back through the callback handed over with the client, or directly where no client was
 * made. m_mutex guards the counts and maps that client threads share, while a timer on the main
 * loop watches for shutdown and closes idle connections.
 */
#include "MediaServer.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BackChannel.h"
#include "CommandLine.h"
#include "CommandSupport.h"
#include "HelperClient.h"
#include "LiveClient.h"
#include "PlaybackClient.h"
#include "RecordingIndex.h"
#include "ServeAuth.h"
#include "ServedPath.h"
#include "ShutdownBound.h"
#include "ShutdownSignal.h"

namespace Mirox {
namespace StreamHost {

namespace {

const char* const kNotFoundPath = "/not-found";
const char* const kStreamNames[] = {"Main", "Extra1", "Extra2", "Extra3"};
// Mounts are added on request and not removed one by one, so this bounds what requests can make
// the server keep.
const size_t kMaxMountPoints = 4096;
// Frames kept in each live helper's queue: several seconds at 25 or 30
// frames a second, so that a joining client finds a keyframe in it.
const int kPreRecordFrames = 200;
const guint kTickMs = 100;
const int kMaxShutdownIterations = 10000;
// The end may wait this long for client threads; a thread that still waits
// then (a request held inside the RTSP server) is left behind.
const uint64_t kShutdownBoundMs = 5000;
const guint16 kFirstUdpPort = 20000;
const guint16 kLastUdpPort = 59999;

// Compares the text after the last dot, with ASCII capitals lowered: "a.b.MKV" passes as "mkv", a
// name without a dot fails.
bool hasMediaExtension(const std::string& name)
{
	const size_t dot = name.rfind('.');
	if (dot == std::string::npos)
		return false;
	std::string extension = name.substr(dot + 1);
	for (char& c : extension)
		c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
	return extension == "mkv" || extension == "mp4" || extension == "mov" || extension == "m4v";
}

// The RTSP context belongs to the thread that is handling a request; called from anywhere else
// this gives "?".
std::string clientAddress()
{
	GstRTSPContext* ctx = gst_rtsp_context_get_current();
	const char* ip = ctx && ctx->conn ? gst_rtsp_connection_get_ip(ctx->conn) : nullptr;
	return ip ? ip : "?";
}

// A status other than OK makes the server answer the DESCRIBE with it and build no media. A
// request without a URL has nothing to check and passes.
GstRTSPStatusCode admitDescribe(GstRTSPClient*, GstRTSPContext* ctx, gpointer server)
{
	return ctx && ctx->uri ? static_cast<CMediaServer*>(server)->admit(ctx->uri) : GST_RTSP_STS_OK;
}

const char* const kActiveKey = "streamhost-active-ms";
// A second or more of a main stream.
const int kSendBufferBytes = 256 * 1024;

int64_t monotonicMs()
{
	return g_get_monotonic_time() / 1000;
}

GstRTSPFilterResult closeEveryClient(GstRTSPServer*, GstRTSPClient*, gpointer)
{
	return GST_RTSP_FILTER_REMOVE;
}

/// The real path of `path` into `real`: false unless it is a directory (that
/// this process may write to, when `writable`).
bool realDirectory(const std::string& path, bool writable, std::string& real)
{
	// realpath allocates the result, or gives null for a path that does not resolve; free takes
	// both. `real` is written only on success.
	char* resolved = ::realpath(path.c_str(), nullptr);
	struct stat info;
	const bool directory = resolved && ::stat(resolved, &info) == 0 && S_ISDIR(info.st_mode) &&
	                       (!writable || ::access(resolved, W_OK) == 0);
	if (directory)
		real = resolved;
	std::free(resolved);
	return directory;
}

} // namespace

CMediaServer::CMediaServer(Options options) : m_options(std::move(options)) {}

CMediaServer::~CMediaServer() = default;

void CMediaServer::configureFactory(GstRTSPMediaFactory* factory) const
{
	// Unicast UDP and TCP interleaved in the RTSP connection are offered; multicast is not.
	gst_rtsp_media_factory_set_protocols(
	    factory, static_cast<GstRTSPLowerTrans>(GST_RTSP_LOWER_TRANS_UDP | GST_RTSP_LOWER_TRANS_TCP));
	if (m_pool)
		gst_rtsp_media_factory_set_address_pool(factory, m_pool);
	// With authentication on, the server checks a factory's permissions by role, so one without
	// these two grants would refuse clients that logged in correctly.
	if (m_auth) {
		gst_rtsp_media_factory_add_role(factory, kServeRole, GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN, TRUE,
		                                GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, nullptr);
	}
}

// True also when the mount was there before; false only when the table is full. The lock covers
// both the lookup and the insertion, so two clients asking for a new path at once get one factory.
bool CMediaServer::mountOnce(const std::string& mount)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	if (m_mounted.count(mount))
		return true;
	if (m_mounted.size() >= kMaxMountPoints)
		return false;
	// m_recorder is set before the server listens and stays set while it serves, so the answer
	// holds for the life of the factory.
	const bool backchannel = m_recorder && parseServedPath(mount).kind == ServedPath::live;
	GstRTSPMediaFactory* factory = newServeFactory(this, backchannel);
	configureFactory(factory);
	// The mount points take over the factory's reference, so it is not released here.
	gst_rtsp_mount_points_add_factory(m_mountPoints, mount.c_str(), factory);
	m_mounted.insert(mount);
	return true;
}

bool CMediaServer::resolveRecording(const std::string& name, std::string& path) const
{
	if (m_recordingsReal.empty() || !hasMediaExtension(name))
		return false;
	// Symbolic links are resolved: what is served must lie inside the
	// directory, whatever the name points at.
	char* real = ::realpath((m_options.recordingsDirectory + "/" + name).c_str(), nullptr);
	if (!real)
		return false;
	// `path` is filled even when the checks below fail; callers may use it only after true.
	path = real;
	std::free(real);
	struct stat info;
	// The separator is part of the comparison: with the directory "/rec", "/rec/a.mkv" passes, but
	// "/rec2/a.mkv" does not.
	return path.compare(0, m_recordingsReal.size() + 1, m_recordingsReal + "/") == 0 &&
	       ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The request is checked before anything is mounted, so names that do not exist use up no mount
// places. An unserved channel, a missing recording and a full mount table all end at the same
// not-found path.
std::string CMediaServer::mapPath(const GstRTSPUrl* url)
{
	const ServedPath served = parseServedPath(url->abspath);
	bool known = false;
	std::string file;
	switch (served.kind) {
	case ServedPath::live:
		known = m_options.channels.count(served.channel) > 0;
		break;
	case ServedPath::playbackFile:
		known = resolveRecording(served.fileName, file);
		break;
	case ServedPath::playbackList:
		// Only the directory is checked here; a channel without recordings in the asked span is
		// refused later, in makeTimeline.
		known = !m_recordingsReal.empty();
		break;
	case ServedPath::none:
		break;
	}
	if (!known || !mountOnce(served.mount))
		return kNotFoundPath;
	return served.mount + served.rest;
}

// The lock is held while the helper opens, so two first clients of one stream share a single
// helper instead of each opening one. A failed open is not stored, and the next client tries
// again.
Component::TComPtr<Stream::IRealStreamHelper> CMediaServer::liveHelper(int channel, int streamType, std::string& error)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	auto found = m_helpers.find({channel, streamType});
	if (found != m_helpers.end())
		return found->second;
	auto configured = m_options.channels.find(channel);
	if (configured == m_options.channels.end()) {
		error = "channel " + std::to_string(channel) + " is not served";
		return nullptr;
	}
	Json::Value config = configured->second;
	// `config` is a copy, so the options stay as given. streamType is used as an index unchecked
	// and must be 0 to 3; 1 selects "Extra1".
	config["VideoStream"] = kStreamNames[streamType];
	Component::TComPtr<Stream::IRealStreamHelper> helper = HelperClient::openLive(config, error);
	if (!helper)
		return nullptr;
	helper->adjustPreCount(kPreRecordFrames);
	m_helpers[{channel, streamType}] = helper;
	return helper;
}

// The check and the increment share one lock, so clients arriving together cannot pass the limit.
// Each slot taken must be given back exactly once.
bool CMediaServer::takeClientSlot()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	if (m_clients >= m_options.maxClients)
		return false;
	++m_clients;
	return true;
}

void CMediaServer::releaseClientSlot()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	--m_clients;
}

// Nothing is reserved here: makeElement checks the client limit again when it takes the slot, as
// others may have come in between. With 16 clients on a stream, the next DESCRIBE for it gets 503.
GstRTSPStatusCode CMediaServer::admit(const GstRTSPUrl* url)
{
	const ServedPath served = parseServedPath(url->abspath ? url->abspath : "");
	std::string reason;
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		if (m_clients >= m_options.maxClients)
			reason = std::to_string(m_options.maxClients) + " clients at most (--max-clients)";
		else if (served.kind == ServedPath::live && m_liveClients[{served.channel, served.streamType}] >=
		                                                kReceiversPerChannel)
			reason = "the channel has " + std::to_string(kReceiversPerChannel) + " clients, as many as it takes";
	}
	if (reason.empty())
		return GST_RTSP_STS_OK;
	reportWarning("serve: client " + clientAddress() + ", " + served.mount + ": refused, " + reason);
	return GST_RTSP_STS_SERVICE_UNAVAILABLE;
}

// Needs m_recorder, which holds because mountOnce asks for a back channel only when there is one.
// A helper that refuses the recorder is dropped and not stored, so a later session starts afresh.
bool CMediaServer::openTalkback(int channel, std::string& error)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	if (m_talkbackHelpers.count(channel))
		return true;
	// A device description that names no family of its own: the talkback
	// goes to "Rtp.MediaRealStream", which serve provides.
	Json::Value config;
	config["VideoChannel"] = channel;
	config["VideoStream"] = "Talkback";
	config["DeviceInfo"]["ProtocolType"] = "Mirox3";
	Component::TComPtr<Stream::IRealStreamHelper> helper = HelperClient::openLive(config, error);
	if (!helper)
		return false;
	if (!helper->attach(m_recorder->proc())) {
		error = "the talkback helper of channel " + std::to_string(channel) + " takes no receiver";
		return false;
	}
	m_talkbackHelpers[channel] = helper;
	return true;
}

void CMediaServer::closeTalkback()
{
	std::map<int, Component::TComPtr<Stream::IRealStreamHelper>> helpers;
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		// The helpers are moved out under the lock and detached without it, because detaching
		// waits and other threads may need m_mutex meanwhile.
		helpers.swap(m_talkbackHelpers);
	}
	for (auto& helper : helpers)
		helper.second->detach(m_recorder->proc(), true);
	helpers.clear();
	// Comes after every detach, so that none of these helpers still delivers to the recorder as
	// its sessions are finished.
	m_recorder->finishAll();
}

bool CMediaServer::addBackChannel(GstElement* element, int channel, const std::string& who, std::string& error)
{
	// The recorder is attached to the channel's helper before the client can send, so the start of
	// its audio has a receiver.
	if (!openTalkback(channel, error))
		return false;
	uint64_t session = 0;
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		// Numbers start at 1 and run across all channels; one whose back channel then fails is not
		// used again.
		session = ++m_talkbackSessions;
	}
	std::shared_ptr<CTalkbackRecorder> recorder = m_recorder;
	// The address is taken now, because the callback may run outside a request, where it could no
	// longer be found. The callback also holds its own share of the recorder.
	const std::string client = "client " + clientAddress();
	const bool made = CBackChannel::add(
	    element, channel, session, CTalkbackSourceFactory::sourceOf(channel),
	    [recorder, who, client](uint64_t number, const std::string& summary) {
		    reportInfo(who + ": talkback session " + std::to_string(number) + " ended, " + summary);
		    recorder->finish(number, client);
	    },
	    error);
	if (!made)
		return false;
	reportInfo(who + ": talkback session " + std::to_string(session) + " started (back channel)");
	return true;
}

// Once the slot is taken, every way out must free it once: either the client receives onEnd, or
// this method calls releaseClientSlot itself.
GstElement* CMediaServer::makeElement(const GstRTSPUrl* url, bool backchannel)
{
	const ServedPath served = parseServedPath(url->abspath ? url->abspath : "");
	const std::string who = "serve: client " + clientAddress() + ", " + served.mount;
	if (!takeClientSlot()) {
		reportWarning(who + ": refused, " + std::to_string(m_options.maxClients) + " clients at most (--max-clients)");
		return nullptr;
	}
	auto onEnd = [this, who](const std::string& summary) {
		releaseClientSlot();
		reportInfo(who + ": ended, " + summary);
	};
	std::string error;
	GstElement* element = nullptr;
	if (served.kind == ServedPath::live) {
		Component::TComPtr<Stream::IRealStreamHelper> helper = liveHelper(served.channel, served.streamType, error);
		const std::pair<int, int> key(served.channel, served.streamType);
		if (helper) {
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				// Counted before the client is opened, because the client's callback lowers the
				// count even when opening fails.
				++m_liveClients[key];
			}
			element = CLiveClient::open(helper,
			                            [this, onEnd, key](const std::string& summary) {
				                            {
					                            std::lock_guard<std::mutex> lock(m_mutex);
					                            --m_liveClients[key];
				                            }
				                            // Must stay outside the block above: onEnd locks
				                            // m_mutex again through releaseClientSlot, and a
				                            // std::mutex cannot be locked twice by one thread.
				                            onEnd(summary);
			                            },
			                            error);
			// The new bin still has a floating reference; ref_sink claims it so that the unref can
			// drop it and the client tied to the bin is deleted, which frees both counts.
			if (element && backchannel && !addBackChannel(element, served.channel, who, error)) {
				// The client's end runs as the pipeline goes.
				gst_object_unref(gst_object_ref_sink(element));
				element = nullptr;
			}
		} else {
			// No client was made to run onEnd, so the slot is freed directly.
			releaseClientSlot();
		}
	} else if (served.kind == ServedPath::playbackFile) {
		std::string path;
		RecordingInfo info;
		// Resolved again, since the file may have gone or changed after mapPath saw it.
		if (!resolveRecording(served.fileName, path)) {
			error = "no such recording";
			releaseClientSlot();
		} else {
			std::string infoError;
			// A file whose details cannot be read is still tried, with the details reset so that
			// no half-filled values are passed on.
			if (!readRecordingInfo(path, info, infoError))
				info = RecordingInfo();
			element = CPlaybackClient::openFile(path, info, onEnd, error);
		}
	} else if (served.kind == ServedPath::playbackList) {
		element = makeTimeline(served, url, onEnd, error);
		if (!element && error.empty())
			error = "no timeline";
	} else {
		error = "not served";
		releaseClientSlot();
	}
	if (!element) {
		reportWarning(who + ": refused, " + error);
		return nullptr;
	}
	reportInfo(who + ": started");
	return element;
}

// Takes the names first and closes the directory before any file is read. The channel is checked
// by name, which spares opening the other channels' files. A recording without readable details is
// left out, as its place in time is unknown.
std::vector<RecordingInfo> CMediaServer::channelRecordings(int channel, int64_t startUtcMs, int64_t endUtcMs) const
{
	std::vector<RecordingInfo> recordings;
	DIR* dir = ::opendir(m_recordingsReal.c_str());
	if (!dir)
		return recordings;
	std::vector<std::string> names;
	while (const dirent* entry = ::readdir(dir))
		names.push_back(entry->d_name);
	::closedir(dir);
	for (const std::string& name : names) {
		std::string path;
		if (channelOfFileName(name) != channel || !resolveRecording(name, path))
			continue;
		RecordingInfo info;
		std::string error;
		// The span is half open: for 1000 to 2000, a recording from 500 to 1000 or one starting at
		// 2000 stays out, while 1999 to 3000 is in.
		if (readRecordingInfo(path, info, error) && info.endUtcMs > startUtcMs && info.startUtcMs < endUtcMs)
			recordings.push_back(info);
	}
	sortByStart(recordings);
	return recordings;
}

// The caller leaves the client slot to this method, so each early return runs onEnd to free it.
GstElement* CMediaServer::makeTimeline(const ServedPath& served, const GstRTSPUrl* url,
                                       const std::function<void(const std::string&)>& onEnd, std::string& error)
{
	int64_t startUtcMs = 0;
	int64_t endUtcMs = INT64_MAX;
	if (!parsePlaybackQuery(url->query ? url->query : "", startUtcMs, endUtcMs, error)) {
		onEnd("not started");
		return nullptr;
	}
	const std::vector<RecordingInfo> recordings = channelRecordings(served.channel, startUtcMs, endUtcMs);
	if (recordings.empty()) {
		error = "no recording of channel " + std::to_string(served.channel) + " in the span";
		onEnd("not started");
		return nullptr;
	}
	int64_t firstMs = recordings.front().startUtcMs;
	int64_t lastMs = recordings.front().endUtcMs;
	// The list is sorted by start, and the last to start need not be the last to end: with 1000 to
	// 9000 and 2000 to 3000, the end is 9000.
	for (const RecordingInfo& recording : recordings)
		lastMs = std::max(lastMs, recording.endUtcMs);
	// The asked span is cut to what is recorded: recordings from 1000 to 9000 and a request from 0
	// to 8000 give 1000 to 8000.
	return CPlaybackClient::openTimeline(recordings, std::max(startUtcMs, firstMs), std::min(endUtcMs, lastMs), onEnd,
	                                     error);
}

void CMediaServer::onNewSession(GstRTSPClient*, GstRTSPSession* session, gpointer self)
{
	gst_rtsp_session_set_timeout(session, static_cast<guint>(static_cast<CMediaServer*>(self)->m_options.idleTimeoutSeconds));
	// The timeout told to the client is the one that holds.
	g_object_set(session, "extra-timeout", 0u, nullptr);
}

// The handlers keep `self` as a bare pointer, so the server object must outlive its clients.
void CMediaServer::watchClient(GstRTSPServer*, GstRTSPClient* client, gpointer self)
{
	// A bounded send buffer: the system's would grow to megabytes for a
	// client that stopped reading, and hold its stream that long before the
	// client's pipeline stops taking frames and the skip to a keyframe starts.
	GstRTSPConnection* connection = gst_rtsp_client_get_connection(client);
	GSocket* socket = connection ? gst_rtsp_connection_get_write_socket(connection) : nullptr;
	if (socket) {
		const int bytes = kSendBufferBytes;
		::setsockopt(g_socket_get_fd(socket), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
	}
	g_signal_connect(client, "pre-describe-request", G_CALLBACK(admitDescribe), self);
	g_signal_connect(client, "new-session", G_CALLBACK(onNewSession), self);
	// The idle clock starts at the connection, so a client that never sets up a session is closed
	// too. The stamp is freed with the client.
	g_object_set_data_full(G_OBJECT(client), kActiveKey, new int64_t(monotonicMs()),
	                       [](gpointer ms) { delete static_cast<int64_t*>(ms); });
}

GstRTSPFilterResult CMediaServer::closeIdle(GstRTSPServer*, GstRTSPClient* client, gpointer self)
{
	auto* active = static_cast<int64_t*>(g_object_get_data(G_OBJECT(client), kActiveKey));
	if (!active)
		return GST_RTSP_FILTER_KEEP;
	// Without a filter function the call returns all sessions, each with a reference that has to
	// be released along with the list.
	GList* sessions = gst_rtsp_client_session_filter(client, nullptr, nullptr);
	const bool hasSession = sessions != nullptr;
	g_list_free_full(sessions, g_object_unref);
	const int64_t now = monotonicMs();
	// The stamp moves at every sweep that finds a session, so idle time counts from the last such
	// sweep. With 60 s and a stamp of 100000 ms, the connection goes at the first sweep from
	// 160000 ms on.
	if (hasSession) {
		*active = now;
		return GST_RTSP_FILTER_KEEP;
	}
	const int timeoutSeconds = static_cast<CMediaServer*>(self)->m_options.idleTimeoutSeconds;
	if (now - *active < static_cast<int64_t>(timeoutSeconds) * 1000)
		return GST_RTSP_FILTER_KEEP;
	GstRTSPConnection* connection = gst_rtsp_client_get_connection(client);
	const char* ip = connection ? gst_rtsp_connection_get_ip(connection) : nullptr;
	reportInfo(std::string("serve: client ") + (ip ? ip : "?") + ": closed, no session for " +
	           std::to_string(timeoutSeconds) + " s (--idle-timeout)");
	return GST_RTSP_FILTER_REMOVE;
}

// Runs every 100 ms on the main loop, so a shutdown request is seen within about that time; every
// tenth run, about once a second, does the idle sweep.
gboolean CMediaServer::tick(gpointer self)
{
	auto* server = static_cast<CMediaServer*>(self);
	if (CShutdownSignal::requested())
		g_main_loop_quit(server->m_loop);
	if (server->m_server && ++server->m_ticks % 10 == 0) {
		// Sessions that are not kept alive end after their timeout, then
		// connections left without a session are closed.
		GstRTSPSessionPool* sessions = gst_rtsp_server_get_session_pool(server->m_server);
		gst_rtsp_session_pool_cleanup(sessions);
		g_object_unref(sessions);
		gst_rtsp_server_client_filter(server->m_server, &CMediaServer::closeIdle, server);
	}
	// The timer has to stay alive, because run() removes it by its id at the end.
	return G_SOURCE_CONTINUE;
}

// Directories and the talkback class are checked before anything listens. From the listening step
// on, failure and normal end share one teardown, whose order matters: clients and their threads go
// before the helpers they use.
int CMediaServer::run()
{
	if (!m_options.recordingsDirectory.empty() &&
	    !realDirectory(m_options.recordingsDirectory, false, m_recordingsReal)) {
		reportError("serve: --recordings: " + m_options.recordingsDirectory + " is not a readable directory");
		return exitFailure;
	}
	if (!m_options.talkbackDirectory.empty()) {
		if (!realDirectory(m_options.talkbackDirectory, true, m_talkbackReal)) {
			reportError("serve: --talkback: " + m_options.talkbackDirectory + " is not a writable directory");
			return exitFailure;
		}
		HelperClient::initialise();
		m_talkbackRegistration.reset(new CTalkbackRegistration());
		if (!m_talkbackRegistration->registered()) {
			reportError("serve: --talkback: another stream source holds the class \"Rtp.MediaRealStream\"");
			m_talkbackRegistration.reset();
			return exitFailure;
		}
		// From here on a set m_recorder is what makes live mounts offer the back channel.
		m_recorder = std::make_shared<CTalkbackRecorder>(m_talkbackReal);
	}
	gst_init(nullptr, nullptr);
	GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
	m_loop = loop;
	m_server = newServeServer();
	const guint tickSource = g_timeout_add(kTickMs, &CMediaServer::tick, this);
	gst_rtsp_server_set_address(m_server, m_options.listen.host.c_str());
	gst_rtsp_server_set_service(m_server, std::to_string(m_options.listen.port).c_str());
	// One thread per client connection: a client waiting for its first
	// keyframe holds up no other.
	GstRTSPThreadPool* threads = gst_rtsp_server_get_thread_pool(m_server);
	// 64 clients give 68 threads; connections beyond the pool's maximum would share threads.
	gst_rtsp_thread_pool_set_max_threads(threads, m_options.maxClients + 4);
	g_object_unref(threads);
	// A wildcard host names no address to take UDP ports from, so the pool is made only for a
	// specific one. It must exist, like m_auth below, before the first factory is configured.
	if (m_options.listen.host != "0.0.0.0" && m_options.listen.host != "::") {
		m_pool = gst_rtsp_address_pool_new();
		gst_rtsp_address_pool_add_range(m_pool, m_options.listen.host.c_str(), m_options.listen.host.c_str(),
		                                kFirstUdpPort, kLastUdpPort, 0);
	}
	if (!m_options.user.empty()) {
		m_auth = newServeAuth(m_options.user, m_options.password);
		gst_rtsp_server_set_auth(m_server, m_auth);
	}
	g_signal_connect(m_server, "client-connected", G_CALLBACK(&CMediaServer::watchClient), this);

	m_mountPoints = newServeMountPoints(this);
	gst_rtsp_server_set_mount_points(m_server, m_mountPoints);

	int status = exitSuccess;
	std::unique_ptr<CShutdownBound> bound;
	GError* error = nullptr;
	GSource* listening = gst_rtsp_server_create_source(m_server, nullptr, &error);
	if (!listening) {
		reportError("serve: cannot listen on " + m_options.listen.host + ":" + std::to_string(m_options.listen.port) +
		            ": " + (error ? error->message : "unknown error"));
		g_clear_error(&error);
		status = exitFailure;
	} else {
		g_source_attach(listening, nullptr);
		// An IPv6 host needs brackets to keep its colons apart from the port: "::1" is printed as
		// "[::1]".
		const std::string host = m_options.listen.host.find(':') != std::string::npos ? "[" + m_options.listen.host + "]"
		                                                                              : m_options.listen.host;
		// The bound port is printed, not the configured one, so that port 0 shows the port the
		// system chose.
		reportInfo("serve: listening on rtsp://" + host + ":" + std::to_string(gst_rtsp_server_get_bound_port(m_server)) +
		           "/" + (m_auth ? " (digest authentication)" : ""));
		if (m_recorder)
			reportInfo("serve: talkback: the live URLs take the ONVIF back channel; each session's audio goes to " +
			           m_talkbackReal);
		g_main_loop_run(loop);
		reportInfo("serve: ending");
		// Armed only once the loop has ended, and kept through the whole teardown, since later
		// steps can wait for client threads as well.
		bound.reset(new CShutdownBound(kShutdownBoundMs, [] {
			reportError("serve: ending: a client request still waits after " +
			            std::to_string(kShutdownBoundMs / 1000) + " s; leaving without it");
			// _exit flushes no stdio buffers and runs no destructors, which might wait for the
			// stuck thread, so the output is flushed by hand.
			std::fflush(nullptr);
			::_exit(exitFailure);
		}));
		// Listening stops first, so no new client arrives while the present ones are closed.
		g_source_destroy(listening);
		g_source_unref(listening);
		gst_rtsp_server_client_filter(m_server, closeEveryClient, nullptr);
		// Handles the events that closing has queued, without blocking, and stops when none is
		// ready; the cap ends it if new ones keep coming.
		for (int i = 0; i < kMaxShutdownIterations && g_main_context_iteration(nullptr, FALSE); ++i) {
		}
	}
	// The server still holds a reference to the mount points, so they are cut off from this object
	// before being released.
	detachServeMountPoints(m_mountPoints);
	g_object_unref(m_mountPoints);
	// tick uses m_server, so the timer goes before the server does.
	g_source_remove(tickSource);
	g_object_unref(m_server);
	m_server = nullptr;
	if (m_auth)
		g_object_unref(m_auth);
	if (m_pool)
		g_object_unref(m_pool);
	// Waits for the client threads to end, which a request still held would delay until the bound
	// above runs out. The helpers are let go only after this.
	gst_rtsp_thread_pool_cleanup();
	g_main_loop_unref(loop);
	m_loop = nullptr;
	if (m_recorder)
		closeTalkback();
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_helpers.clear();
	}
	// The talkback helpers were opened through this registration, so it goes after them.
	m_talkbackRegistration.reset();
	// No bound exists when listening failed.
	if (bound)
		bound->finish();
	return status;
}

} // namespace StreamHost
} // namespace Mirox
