#ifndef MIROX_TESTING_RTSP_SERVED_PATHS_H
#define MIROX_TESTING_RTSP_SERVED_PATHS_H

#include <functional>
#include <set>
#include <string>

#include <gst/rtsp-server/rtsp-server.h>

#include "Infra/PlainMutex.h"
#include "MediaFactories.h"
#include "ServerOptions.h"

namespace Mirox {
namespace Testing {

/// The request paths rtsp-test-server answers, and the mount points that
/// hold a factory for each:
///   /live/ch{N}/{stream}  N from 0 to 9999, stream one of main, extra1,
///                         extra2, extra3, snapshot, talkback
///   /playback/{name}      a file of the recordings directory; a name with
///                         '/', "." or ".." or an unknown extension is not
///                         served
/// Request paths arrive as the client sent them, percent-encoded; the
/// mount path of a recording is its name decoded and encoded again in one
/// canonical way (',' and ';' escaped too, as RTP-Info separates with them).
/// A factory is made on the first request for its path and stays for the
/// life of the mount points, up to kMaxMountPoints of them. Anything else,
/// and every request after that limit, maps to a path where nothing is
/// mounted, which the server answers with 404.
///
/// Threads: the server calls mountPathFor from its client threads.
class CServedPaths
{
public:
	static constexpr size_t kMaxMountPoints = 4096;
	static constexpr const char* kNotFoundPath = "/not-found";

	explicit CServedPaths(const ServerOptions& options);
	/// The mount points must no longer be used by a server.
	~CServedPaths();
	CServedPaths(const CServedPaths&) = delete;
	CServedPaths& operator=(const CServedPaths&) = delete;

	/// The mount points to give the server. (transfer none)
	GstRTSPMountPoints* mountPoints() const { return m_mountPoints; }

	/// The path under which the mount points look up the request's
	/// `absolutePath` (control suffix such as "/stream=0" included); makes
	/// the factory on first use.
	std::string mountPathFor(const char* absolutePath);

private:
	// Splits "/live/ch{N}/{stream}[rest]" into its mount path and rest.
	static bool parseLive(const std::string& path, std::string& mount, std::string& rest);
	// Splits "/playback/{name}[rest]"; `name` comes back decoded.
	static bool parsePlayback(const std::string& path, std::string& name, std::string& rest);
	// Adds the factory that `make` returns at `mount` unless one is there;
	// false when the limit of mount points is reached.
	bool mountOnce(const std::string& mount, const std::function<GstRTSPMediaFactory*()>& make);

	ServerOptions m_options;
	CMediaFactories m_factories;
	GstRTSPMountPoints* m_mountPoints; // owned

	// The server's client threads ask for paths at the same time.
	Infra::CPlainMutex m_mutex;
	std::set<std::string> m_mounted MIROX_GUARDED_BY(m_mutex);
};

} // namespace Testing
} // namespace Mirox

#endif
