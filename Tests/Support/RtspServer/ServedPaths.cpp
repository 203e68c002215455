/*
 * Turns the path of an RTSP request into the path of a mount point, and builds the media factory
 * behind it when the path is first asked for. mountPathFor tries the live form, then the playback
 * form; each parser splits the request into a part that names the media and a rest that is passed
 * through. The media part is rewritten into one canonical spelling, since it is the key of both
 * the mount points and m_mounted. Parsing touches no shared state; mountOnce takes the lock for
 * the lookup and the insertion.
 */
#include "ServedPaths.h"

#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "TestMountPoints.h"

namespace Mirox {
namespace Testing {

namespace {

constexpr const char* kLivePrefix = "/live/ch";
constexpr const char* kPlaybackPrefix = "/playback/";
// Leading zeros count as digits, so "ch0007" passes and "ch00007" does not. Four digits also keep
// the channel number far from overflow.
constexpr size_t kMaxChannelDigits = 4;
constexpr size_t kMaxFileNameBytes = 255;
constexpr const char* kLiveStreams[] = {"main", "extra1", "extra2", "extra3", "snapshot", "talkback"};

bool startsWith(const std::string& text, const char* prefix)
{
	// compare() clamps the length to the end of the text, so a text shorter than the prefix is
	// simply unequal.
	return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Folds ASCII letters only, whatever the locale: "Door.Cam.MKV" gives "mkv". A name without a dot,
// or ending in one, gives an empty extension.
std::string lowerExtension(const std::string& name)
{
	const size_t dot = name.rfind('.');
	if (dot == std::string::npos)
		return "";
	std::string extension = name.substr(dot + 1);
	for (char& c : extension)
		c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
	return extension;
}

bool isRegularFile(const std::string& path)
{
	struct stat info {};
	return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

CServedPaths::CServedPaths(const ServerOptions& options)
	: m_options(options), m_factories(options.authenticationEnabled(), options.quirk), m_mountPoints(newTestMountPoints(this))
{
}

CServedPaths::~CServedPaths()
{
	// The mount points were given `this`, and the unref drops only our own reference, so the
	// detaching has to come first in case another holder keeps them alive.
	detachTestMountPoints(m_mountPoints);
	g_object_unref(m_mountPoints);
}

bool CServedPaths::parseLive(const std::string& path, std::string& mount, std::string& rest)
{
	if (!startsWith(path, kLivePrefix))
		return false;
	size_t position = std::strlen(kLivePrefix);
	unsigned channel = 0;
	size_t digits = 0;
	while (position < path.size() && path[position] >= '0' && path[position] <= '9') {
		if (++digits > kMaxChannelDigits)
			return false;
		channel = channel * 10 + static_cast<unsigned>(path[position] - '0');
		++position;
	}
	if (digits == 0 || position >= path.size() || path[position] != '/')
		return false;
	++position;
	const size_t end = path.find('/', position);
	const std::string stream = path.substr(position, end == std::string::npos ? std::string::npos : end - position);
	bool known = false;
	for (const char* name : kLiveStreams)
		known = known || stream == name;
	if (!known)
		return false;
	// The number is printed afresh, so "/live/ch007/main/stream=0" gives the mount
	// "/live/ch7/main" and the rest "/stream=0"; both spellings share one factory.
	mount = std::string(kLivePrefix) + std::to_string(channel) + "/" + stream;
	rest = end == std::string::npos ? "" : path.substr(end);
	return true;
}

bool CServedPaths::parsePlayback(const std::string& path, std::string& name, std::string& rest)
{
	if (!startsWith(path, kPlaybackPrefix))
		return false;
	const size_t position = std::strlen(kPlaybackPrefix);
	const size_t end = path.find('/', position);
	// The split comes before the decoding, so only a literal '/' ends the name.
	const std::string encoded = path.substr(position, end == std::string::npos ? std::string::npos : end - position);
	// Null for a bad escape and for an escaped '/' or NUL.
	gchar* decoded = g_uri_unescape_string(encoded.c_str(), "/");
	if (decoded == nullptr)
		return false;
	name = decoded;
	g_free(decoded);
	// Checked on the decoded name, because "%2E%2E" becomes ".." only there; the length limit
	// counts decoded bytes too.
	if (name.empty() || name == "." || name == ".." || name.size() > kMaxFileNameBytes ||
	    name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
		return false;
	rest = end == std::string::npos ? "" : path.substr(end);
	return true;
}

bool CServedPaths::mountOnce(const std::string& mount, const std::function<GstRTSPMediaFactory*()>& make)
{
	// Held from the lookup to the insertion, so two clients that ask for a new path together get
	// one factory between them.
	Infra::CPlainGuard lock(m_mutex);
	if (m_mounted.count(mount) != 0)
		return true;
	// Tested after the lookup: at the limit, paths already mounted still work and only new ones
	// are refused.
	if (m_mounted.size() >= kMaxMountPoints) {
		std::fprintf(stderr, "rtsp-test-server: no more than %zu mount points\n", kMaxMountPoints);
		return false;
	}
	// The mount points take their own lock; the server does not hold it
	// while it asks us for a path.
	gst_rtsp_mount_points_add_factory(m_mountPoints, mount.c_str(), make());
	m_mounted.insert(mount);
	return true;
}

std::string CServedPaths::mountPathFor(const char* absolutePath)
{
	const std::string path = absolutePath != nullptr ? absolutePath : "";
	std::string mount;
	std::string rest;
	if (parseLive(path, mount, rest)) {
		// Taken from the canonical mount, whose last segment is the stream name parseLive
		// accepted.
		const std::string stream = mount.substr(mount.rfind('/') + 1);
		if (mountOnce(mount, [&] { return m_factories.makeLive(stream); }))
			return mount + rest;
		return kNotFoundPath;
	}
	std::string name;
	if (!m_options.recordingsDirectory.empty() && parsePlayback(path, name, rest)) {
		const std::string extension = lowerExtension(name);
		const bool matroska = extension == "mkv" || extension == "webm";
		const bool mp4 = extension == "mp4" || extension == "mov" || extension == "m4v";
		const std::string file = m_options.recordingsDirectory + "/" + name;
		// Runs on every request, before the lookup in mountOnce, so a recording deleted after its
		// first use is no longer found although its factory stays mounted.
		if ((matroska || mp4) && isRegularFile(file)) {
			// The server builds its Content-Base from this path: it must be
			// a valid URL path, so the name is encoded again, one way for all
			// the spellings a client may use.
			gchar* escaped = g_uri_escape_string(name.c_str(), "!$&'()*+=:@", FALSE);
			mount = kPlaybackPrefix + std::string(escaped);
			g_free(escaped);
			if (mountOnce(mount, [&] { return m_factories.makePlayback(file, matroska); }))
				return mount + rest;
		}
	}
	return kNotFoundPath;
}

} // namespace Testing
} // namespace Mirox
