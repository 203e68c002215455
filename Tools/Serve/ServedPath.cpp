/*
 * Sorts a request path into a live stream, a recording or a channel's timeline, and builds the
 * mount path it belongs to. parseServedPath looks for slashes while the text is still encoded and
 * decodes only the file name afterwards, so "%2F" does not split a segment but is refused by
 * isSafeFileName. The result stays `none` until a form has passed its checks. The query takes a
 * separate way through parsePlaybackQuery, which shares percentDecode.
 */
#include "ServedPath.h"

#include <cstring>

#include "IsoTime.h"

namespace Mirox {
namespace StreamHost {

namespace {

const char* const kLivePrefix = "/live/ch";
const char* const kPlaybackPrefix = "/playback/";
const char* const kStreamNames[] = {"main", "extra1", "extra2", "extra3"};
const int kMaxChannel = 1023;
const size_t kMaxFileNameBytes = 255;
const size_t kMaxChannelDigits = 4;

bool startsWith(const std::string& text, const char* prefix)
{
	return text.compare(0, std::strlen(prefix), prefix) == 0;
}

int hexValue(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

// The decimal channel number at `position`; `position` moves past it.
bool readChannel(const std::string& path, size_t& position, int& channel)
{
	size_t digits = 0;
	long value = 0;
	while (position < path.size() && path[position] >= '0' && path[position] <= '9') {
		// Four digits at most bound `value` to 9999. Leading zeros count as digits: "0001" is
		// channel 1, "00001" is refused.
		if (++digits > kMaxChannelDigits)
			return false;
		value = value * 10 + (path[position] - '0');
		++position;
	}
	if (digits == 0 || value > kMaxChannel)
		return false;
	channel = static_cast<int>(value);
	return true;
}

// Expects the decoded name, so that an escape is judged by the byte it stands for. The cast lets
// UTF-8 bytes above 0x7f pass where char is signed.
bool isSafeFileName(const std::string& name)
{
	if (name.empty() || name == "." || name == ".." || name.size() > kMaxFileNameBytes)
		return false;
	for (char c : name)
		if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
			return false;
	return true;
}

} // namespace

// A '+' stays a plus and does not become a space. On false, `decoded` holds what came before the
// bad escape.
bool percentDecode(const std::string& text, std::string& decoded)
{
	decoded.clear();
	for (size_t i = 0; i < text.size(); ++i) {
		if (text[i] != '%') {
			decoded += text[i];
			continue;
		}
		// Both digits must be there: "%4" has size 2 and fails at once, while "%41" has size 3 and
		// gives 4 * 16 + 1 = 65, 'A'.
		if (i + 2 >= text.size())
			return false;
		const int high = hexValue(text[i + 1]);
		const int low = hexValue(text[i + 2]);
		if (high < 0 || low < 0)
			return false;
		decoded += static_cast<char>(high * 16 + low);
		i += 2;
	}
	return true;
}

ServedPath parseServedPath(const std::string& path)
{
	ServedPath result;
	if (startsWith(path, kLivePrefix)) {
		size_t position = std::strlen(kLivePrefix);
		int channel = -1;
		// The slash is required, so "/live/ch3" without a stream stays `none`.
		if (!readChannel(path, position, channel) || position >= path.size() || path[position] != '/')
			return result;
		++position;
		const size_t end = path.find('/', position);
		const std::string stream = path.substr(position, end == std::string::npos ? std::string::npos : end - position);
		// The index in kStreamNames becomes streamType ("extra2" gives 2), so the order of that
		// array matters, and the bound here must follow its length.
		for (int type = 0; type < 4; ++type) {
			if (stream != kStreamNames[type])
				continue;
			result.kind = ServedPath::live;
			result.channel = channel;
			result.streamType = type;
			result.streamName = stream;
			// Built from the number and not from the client's digits: "/live/ch007/main/stream=0"
			// gives the mount "/live/ch7/main" and the rest "/stream=0", so different spellings
			// share one mount.
			result.mount = std::string(kLivePrefix) + std::to_string(channel) + "/" + stream;
			result.rest = end == std::string::npos ? "" : path.substr(end);
		}
		return result;
	}
	if (!startsWith(path, kPlaybackPrefix))
		return result;
	const size_t position = std::strlen(kPlaybackPrefix);
	const size_t end = path.find('/', position);
	const std::string encoded = path.substr(position, end == std::string::npos ? std::string::npos : end - position);
	const std::string rest = end == std::string::npos ? "" : path.substr(end);
	// "ch{N}" alone is a channel's timeline; a recording's name always has more.
	if (startsWith(encoded, "ch")) {
		size_t at = 2;
		int channel = -1;
		// The number must fill the segment: "ch5" ends at 3, its size, while "ch0_x.mkv" stops at
		// 3 with more to come and is read as a file name below. So is "ch5000", whose number is
		// out of range.
		if (readChannel(encoded, at, channel) && at == encoded.size()) {
			result.kind = ServedPath::playbackList;
			result.channel = channel;
			result.mount = std::string(kPlaybackPrefix) + "ch" + std::to_string(channel);
			result.rest = rest;
			return result;
		}
	}
	std::string name;
	if (!percentDecode(encoded, name) || !isSafeFileName(name))
		return result;
	result.kind = ServedPath::playbackFile;
	result.fileName = name;
	// Keeps the encoded spelling, unlike fileName, so that the mount still matches the text of the
	// request path.
	result.mount = std::string(kPlaybackPrefix) + encoded;
	result.rest = rest;
	return result;
}

// The two times are written along the way, so after false they may hold defaults or a value
// already read; use them only after true.
bool parsePlaybackQuery(const std::string& query, int64_t& startUtcMs, int64_t& endUtcMs, std::string& error)
{
	bool haveStart = false, haveEnd = false;
	startUtcMs = 0;
	// With the start at 0 this default leaves the range open, so a missing key limits nothing on
	// its side.
	endUtcMs = INT64_MAX;
	size_t position = 0;
	while (position < query.size()) {
		size_t end = query.find('&', position);
		if (end == std::string::npos)
			end = query.size();
		const std::string pair = query.substr(position, end - position);
		// Moved on before any `continue`, so an empty part as in "start=X&&end=Y" is skipped
		// without looping forever.
		position = end + 1;
		if (pair.empty())
			continue;
		const size_t equals = pair.find('=');
		const std::string key = pair.substr(0, equals);
		std::string value;
		if (equals == std::string::npos || !percentDecode(pair.substr(equals + 1), value)) {
			error = "a query part is not KEY=VALUE";
			return false;
		}
		// Points at the flag of the key found, or is null for an unknown key. Keys are compared as
		// sent; only values are decoded.
		bool* seen = key == "start" ? &haveStart : key == "end" ? &haveEnd : nullptr;
		if (!seen) {
			error = "unknown query key (start and end are known)";
			return false;
		}
		if (*seen) {
			error = key + " is given more than once";
			return false;
		}
		*seen = true;
		int64_t time = 0;
		if (!parseIsoTime(value, time)) {
			error = key + " is not an ISO 8601 time";
			return false;
		}
		(key == "start" ? startUtcMs : endUtcMs) = time;
	}
	// Equal times are refused too, since such a range would be empty.
	if (endUtcMs <= startUtcMs) {
		error = "end is not after start";
		return false;
	}
	return true;
}

} // namespace StreamHost
} // namespace Mirox
