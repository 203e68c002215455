#ifndef MIROX_STREAMHOST_SERVED_PATH_H
#define MIROX_STREAMHOST_SERVED_PATH_H

#include <cstdint>
#include <string>

namespace Mirox {
namespace StreamHost {

/// The request paths `streamhost serve` answers, in the shapes the
/// library's remote sources build ("rtsp://{address}:{port}/live/ch{channel}/{stream}"
/// and ".../playback/{file}"):
///   /live/ch{N}/{stream}                 N 0 to 1023; stream main, extra1, extra2, extra3
///   /playback/{name}                     a recording of the recordings directory
///   /playback/ch{N}?start=ISO&end=ISO    a channel's recordings from start to end
/// A request path may go on with a control part ("/stream=0"), which is
/// kept apart. Pure functions: any thread.
struct ServedPath
{
	enum Kind
	{
		none,         ///< not a path we serve
		live,         ///< channel, streamType
		playbackFile, ///< fileName
		playbackList, ///< channel, startUtcMs, endUtcMs (from the query, see parsePlaybackQuery)
	};
	Kind kind = none;
	int channel = -1;
	int streamType = 0;      ///< 0 main, 1 to 3 extra1 to extra3
	std::string streamName;  ///< "main", "extra1", ...
	std::string fileName;    ///< decoded; never holds '/' and is never "." or ".."
	std::string mount;       ///< canonical mount path ("/live/ch0/main", "/playback/ch0_x.mkv")
	std::string rest;        ///< what followed the mount path ("/stream=0" or "")
};

/// Splits a request path (percent-encoded as the client sent it, no query).
/// `none` for anything else: an unknown stream, a channel out of range, a
/// file name that is empty, "." or "..", holds '/' (also escaped), a NUL
/// or a control character, or a bad escape.
ServedPath parseServedPath(const std::string& path);

/// Reads "start=ISO&end=ISO" (either may be missing: then the recordings'
/// own start or end). False with `error` for an unknown key, a bad time, a
/// repeated key or an end before the start.
bool parsePlaybackQuery(const std::string& query, int64_t& startUtcMs, int64_t& endUtcMs, std::string& error);

/// Percent-decodes `text`; false on a bad escape.
bool percentDecode(const std::string& text, std::string& decoded);

} // namespace StreamHost
} // namespace Mirox

#endif
