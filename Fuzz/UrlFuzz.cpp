// URL text into the checks before FFmpeg sees a URL, the redaction of log
// lines and output (streamhost's description of a URL too), credentials and
// the URL templates. Beyond "no crash":
// the redacted text never shows the password FFmpeg's av_url_split finds
// (nor a secret query value), nor credentials that a source put in; a URL
// that passes the check is one FFmpeg reads as we do.

#include <cstdint>
#include <cstring>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "FuzzSupport.h"
#include "Infra/Log.h"
#include "LiveConfig.h"
#include "NetworkSettings.h"
#include "NetworkUrl.h"
#include "Redaction.h"

using namespace Mirox;

namespace {

const char* const kPassword = "Zk8pW2-Cred_Qx";

void expectNoCredential(const std::string& url, const std::string& where)
{
	Fuzz::expectNoSecret({kPassword}, Sources::redactUrl(url), where);
	Fuzz::expectNoSecret({kPassword}, Redaction::redactText(url), where);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	Infra::setLogLevel(Infra::logLevelNone);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const std::string text(reinterpret_cast<const char*>(data), size);
	const std::vector<std::string> secrets = Fuzz::judgedSecrets(Fuzz::scanUrl(text));
	Fuzz::expectNoLeak(text, secrets, [](const std::string& url) {
		return Sources::redactUrl(url) + "\n" + Redaction::redactText(url) + "\n" +
		       Redaction::redactText("cannot open " + url + ": no route") + "\n" + StreamHost::describeLiveUrl(url) +
		       "\n" + StreamHost::describeLiveConfig(StreamHost::urlLiveConfig(url));
	}, "the log text, the redacted text or a message");

	std::string reason;
	if (Sources::checkStreamUrl(text, reason)) {
		char scheme[16];
		char host[8];
		char path[8];
		int port = -1;
		av_url_split(scheme, sizeof(scheme), nullptr, 0, host, sizeof(host), &port, path, sizeof(path),
		             text.c_str());
		if (text.compare(0, std::strlen(scheme), scheme) != 0 || text.compare(std::strlen(scheme), 3, "://") != 0)
			Fuzz::fail("a URL passed whose scheme FFmpeg reads otherwise", text);
		if (text.size() != std::strlen(text.c_str()))
			Fuzz::fail("a URL with a NUL passed", text);
	} else {
		Fuzz::expectNoLeak(text, secrets, [](const std::string& url) {
			std::string why;
			Sources::checkStreamUrl(url, why);
			return why;
		}, "the reason of a refused URL");
	}

	const bool own = text.find(kPassword) != std::string::npos;
	std::string withCredentials;
	if (!own && Sources::addCredentials(text, "admin", kPassword, withCredentials, reason))
		expectNoCredential(withCredentials, "a URL with credentials put in");

	// The text as a template of live and playback URLs.
	Sources::UrlFields fields;
	fields.host = "10.0.0.1";
	fields.port = static_cast<uint32_t>(size % 3 == 0 ? 0 : 8554);
	fields.channel = 3;
	fields.stream = "main";
	fields.file = text.substr(0, 16);
	for (bool live : {true, false}) {
		const bool valid = Sources::isValidUrlTemplate(text, live);
		std::string url;
		if (!Sources::expandUrlTemplate(text, fields, url))
			continue;
		if (valid && (url.find('{') != std::string::npos || url.find('}') != std::string::npos))
			Fuzz::fail("a valid template left a placeholder", text);
		if (!own && Sources::addCredentials(url, "admin", kPassword, withCredentials, reason))
			expectNoCredential(withCredentials, "a URL made from a template");
	}
	return 0;
}
