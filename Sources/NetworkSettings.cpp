/*
 * Takes RTSP time settings and URL templates from environment variables; a variable that is unset
 * or refused leaves the default that NetworkSettings starts with. The first call of
 * networkSettings() reads and checks the environment, and later calls reuse that result. An
 * override, guarded by a mutex, takes precedence over it while one is set. Callers get a copy, so
 * a later override does not alter settings they already hold.
 */
#include "NetworkSettings.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "Infra/Log.h"

namespace Mirox {
namespace Sources {

namespace {

const char* const kStallVariable = "MIROX_RTSP_STALL_TIMEOUT_MS";
const char* const kConnectVariable = "MIROX_RTSP_CONNECT_TIMEOUT_MS";
const char* const kSenderClockVariable = "MIROX_RTSP_SENDER_CLOCK_BOUND_MS";
const char* const kLiveTemplateVariable = "MIROX_RTSP_URL_TEMPLATE";
const char* const kPlaybackTemplateVariable = "MIROX_RTSP_PLAYBACK_URL_TEMPLATE";
const size_t kMaxTemplateLength = 512;

bool startsWith(const std::string& text, const char* prefix)
{
	return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Accepts decimal digits only: a sign, a space or a unit such as "5s" fails, and `value` is then
// left as it was.
bool parseMilliSeconds(const char* text, uint64_t& value)
{
	if (!text || *text == '\0')
		return false;
	uint64_t result = 0;
	for (const char* c = text; *c != '\0'; ++c) {
		// The bound is tested before the next digit goes in, so the result cannot wrap however
		// long the text is. With a maximum of 600000, "6000000" still passes here and is refused
		// by the caller's range check; an eighth digit would fail.
		if (*c < '0' || *c > '9' || result > NetworkSettings::kMaxStallTimeoutMs)
			return false;
		result = result * 10 + static_cast<uint64_t>(*c - '0');
	}
	value = result;
	return true;
}

// A time setting of 500 to 600000 ms from `variable`, when it is set.
void readMilliSeconds(const char* variable, uint64_t& setting)
{
	const char* text = std::getenv(variable);
	if (!text)
		return;
	uint64_t value = 0;
	// `setting` comes in holding the default, so a refused value leaves it in force and the
	// warning can print it. A variable set to an empty text is refused too, with the warning.
	if (parseMilliSeconds(text, value) && value >= NetworkSettings::kMinStallTimeoutMs &&
	    value <= NetworkSettings::kMaxStallTimeoutMs)
		setting = value;
	else
		Infra::logWarn("Sources/NetworkSettings:%d: %s must be %llu to %llu ms; using %llu\n", __LINE__, variable,
		               static_cast<unsigned long long>(NetworkSettings::kMinStallTimeoutMs),
		               static_cast<unsigned long long>(NetworkSettings::kMaxStallTimeoutMs),
		               static_cast<unsigned long long>(setting));
}

NetworkSettings readEnvironment()
{
	NetworkSettings settings;
	readMilliSeconds(kStallVariable, settings.stallTimeoutMs);
	readMilliSeconds(kConnectVariable, settings.connectTimeoutMs);
	readMilliSeconds(kSenderClockVariable, settings.senderClockBoundMs);
	// A template is not shown in the log: it is not a secret, but a bad one
	// may hold anything, control characters included.
	if (const char* live = std::getenv(kLiveTemplateVariable)) {
		if (isValidUrlTemplate(live, true))
			settings.liveUrlTemplate = live;
		else
			Infra::logWarn("Sources/NetworkSettings:%d: %s is not a usable URL template; using %s\n", __LINE__,
			               kLiveTemplateVariable, settings.liveUrlTemplate.c_str());
	}
	if (const char* playback = std::getenv(kPlaybackTemplateVariable)) {
		if (isValidUrlTemplate(playback, false))
			settings.playbackUrlTemplate = playback;
		else
			Infra::logWarn("Sources/NetworkSettings:%d: %s is not a usable URL template; using %s\n", __LINE__,
			               kPlaybackTemplateVariable, settings.playbackUrlTemplate.c_str());
	}
	return settings;
}

std::mutex g_mutex;
std::unique_ptr<NetworkSettings> g_override;

} // namespace

bool isValidUrlTemplate(const std::string& urlTemplate, bool live)
{
	if (urlTemplate.size() > kMaxTemplateLength)
		return false;
	if (!startsWith(urlTemplate, "rtsp://") && !startsWith(urlTemplate, "rtsps://"))
		return false;
	static const std::vector<const char*> kLivePlaceholders = {"{address}", "{port}", "{channel}", "{stream}"};
	static const std::vector<const char*> kPlaybackPlaceholders = {"{address}", "{port}", "{file}"};
	bool address = false;
	for (size_t i = 0; i < urlTemplate.size(); ++i) {
		const unsigned char c = static_cast<unsigned char>(urlTemplate[i]);
		// Refuses spaces, control characters and bytes outside ASCII. A '}' seen here closes
		// nothing, since the loop skips those of known placeholders.
		if (c <= 0x20 || c >= 0x7f || c == '}')
			return false;
		if (c != '{')
			continue;
		bool known = false;
		for (const char* placeholder : live ? kLivePlaceholders : kPlaybackPlaceholders) {
			const size_t length = std::char_traits<char>::length(placeholder);
			if (urlTemplate.compare(i, length, placeholder) == 0) {
				address = address || std::string(placeholder) == "{address}";
				// Stops on the closing brace, and the loop's own step moves past it: "{port}" at
				// 10 sets i to 15, and the scan resumes at 16.
				i += length - 1;
				known = true;
				break;
			}
		}
		if (!known)
			return false;
	}
	// Without "{address}" a template could not name the device to reach; the other placeholders
	// are optional.
	return address;
}

NetworkSettings networkSettings()
{
	// Read once: the environment of a running process does not change under us.
	static const NetworkSettings fromEnvironment = readEnvironment();
	std::lock_guard<std::mutex> lock(g_mutex);
	return g_override ? *g_override : fromEnvironment;
}

void setNetworkSettingsForTesting(const NetworkSettings* settings)
{
	std::lock_guard<std::mutex> lock(g_mutex);
	// Keeps its own copy, so the caller's object may go away; null brings the environment's
	// settings back.
	g_override.reset(settings ? new NetworkSettings(*settings) : nullptr);
}

} // namespace Sources
} // namespace Mirox
