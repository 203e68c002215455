/*
 * Finds the secrets in a fuzz input and aborts the run when one of them shows in what the tested
 * code puts out. A scan of a URL or of a JSON tree yields the secrets and the remaining text;
 * judgedSecrets then uses that remainder to drop secrets that also stand elsewhere. The survivors
 * go to one of two checks: a plain search of an output, or a search confirmed by a second run on a
 * changed input. Both search the output with its masks cut out.
 */
#include "FuzzSupport.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

namespace Mirox {
namespace Fuzz {

namespace {

std::string lower(std::string text)
{
	for (char& c : text)
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	return text;
}

void take(SecretScan& scan, size_t begin, size_t end)
{
	// An empty value, as in "key=&a=1", gives begin equal to end and is no secret.
	if (begin >= end || end > scan.rest.size())
		return;
	scan.secrets.push_back(scan.rest.substr(begin, end - begin));
}

bool isSecretParameter(const std::string& name)
{
	const std::string lowered = lower(name);
	for (const char* secret : {"password", "passwd", "pwd", "pass", "token", "secret", "psk", "key", "auth"})
		if (lowered == secret)
			return true;
	return false;
}

// A shorter list than for query parameters: a member named "key", "auth", "pwd" or "pass" is
// ordinary text.
bool isSecretMember(const std::string& name)
{
	const std::string lowered = lower(name);
	for (const char* secret : {"password", "passwd", "psk", "token", "secret"})
		if (lowered == secret)
			return true;
	return false;
}

void scanJsonInto(const Json::Value& value, SecretScan& scan)
{
	if (value.isObject()) {
		for (Json::Value::const_iterator member = value.begin(); member != value.end(); ++member) {
			const std::string name = member.name();
			const SecretScan inName = scanUrl(name);
			scan.secrets.insert(scan.secrets.end(), inName.secrets.begin(), inName.secrets.end());
			scan.rest += inName.rest + "\n";
			// An object or array under such a name has no single text, so it falls through to the
			// recursion and is scanned like the rest.
			if (isSecretMember(name) && (member->isString() || member->isNumeric())) {
				scan.secrets.push_back(member->asString());
				// The value must stay out of rest, or judgedSecrets would find it there and drop
				// the secret.
				continue;
			}
			scanJsonInto(*member, scan);
		}
	} else if (value.isArray()) {
		for (Json::ArrayIndex i = 0; i < value.size(); ++i)
			scanJsonInto(value[i], scan);
	} else if (value.isString()) {
		const SecretScan inText = scanUrl(value.asString());
		scan.secrets.insert(scan.secrets.end(), inText.secrets.begin(), inText.secrets.end());
		// The newline keeps neighbouring texts from joining into a match that no single text
		// holds.
		scan.rest += inText.rest + "\n";
	} else if (!value.isNull()) {
		scan.rest += value.asString() + "\n";
	}
}

} // namespace

namespace {
std::string shownText(const std::string& output);
}

void fail(const std::string& what, const std::string& where)
{
	std::fprintf(stderr, "FUZZ PROPERTY FAILED: %s\n--- in ---\n%s\n--- end ---\n", what.c_str(), where.c_str());
	std::fflush(stderr);
	std::abort();
}

SecretScan scanUrl(const std::string& text)
{
	SecretScan scan;
	scan.rest = text;
	// FFmpeg reads the text up to its first NUL.
	const std::string url(text.c_str());
	// Each part is a piece of the URL, so buffers of its full length plus the NUL never cut one
	// short.
	std::vector<char> proto(url.size() + 1), auth(url.size() + 1), host(url.size() + 1), path(url.size() + 1);
	int port = -1;
	av_url_split(proto.data(), static_cast<int>(proto.size()), auth.data(), static_cast<int>(auth.size()),
	             host.data(), static_cast<int>(host.size()), &port, path.data(), static_cast<int>(path.size()),
	             url.c_str());
	std::vector<std::pair<size_t, size_t>> spans;
	const std::string userInfo = auth.data();
	if (!userInfo.empty()) {
		size_t start = url.find(':') + 1;
		for (int slash = 0; slash < 2 && start < url.size() && url[start] == '/'; ++slash)
			++start;
		if (url.compare(start, userInfo.size(), userInfo) != 0)
			fail("av_url_split's user information is not where it was expected", url);
		const size_t colon = userInfo.find(':');
		if (colon != std::string::npos)
			spans.emplace_back(start + colon + 1, start + userInfo.size());
	}
	const std::string pathText = path.data();
	// The path is the tail of the URL, so its length alone gives its offset.
	const size_t pathStart = url.size() - pathText.size();
	const size_t question = url.find('?', pathStart);
	if (!pathText.empty() && question != std::string::npos) {
		size_t end = url.find('#', question);
		if (end == std::string::npos)
			end = url.size();
		size_t position = question + 1;
		while (position < end) {
			size_t pairEnd = url.find('&', position);
			if (pairEnd == std::string::npos || pairEnd > end)
				pairEnd = end;
			const size_t equals = url.find('=', position);
			// For "a&key=x" the first '=' lies beyond the end of "a", so that pair is skipped;
			// npos fails the comparison too.
			if (equals < pairEnd && isSecretParameter(url.substr(position, equals - position)))
				spans.emplace_back(equals + 1, pairEnd);
			position = pairEnd + 1;
		}
	}
	// Copies are taken from rest, so this has to finish before the loop below overwrites the
	// spans, byte for byte so that offsets hold.
	for (const auto& span : spans)
		take(scan, span.first, span.second);
	for (const auto& span : spans)
		for (size_t i = span.first; i < span.second; ++i)
			scan.rest[i] = '\n';
	return scan;
}

SecretScan scanJson(const Json::Value& value)
{
	SecretScan scan;
	scanJsonInto(value, scan);
	return scan;
}

std::vector<std::string> judgedSecrets(const SecretScan& scan)
{
	std::vector<std::string> judged;
	auto judge = [&](const std::string& secret) {
		if (secret.size() < 6)
			return;
		bool plain = true;
		for (unsigned char c : secret)
			plain = plain && c > 0x20 && c < 0x7f && c != '*' && c != '\\' && c != '"' && c != '.';
		if (plain && scan.rest.find(secret) == std::string::npos)
			judged.push_back(secret);
	};
	for (const std::string& secret : scan.secrets) {
		judge(secret);
		// A rule that stops at a separator leaks what follows it, or what
		// precedes it: the pieces are judged too.
		size_t start = 0;
		// Running to size() inclusive closes the last piece: "abcdef@ghijkl" is judged whole, then
		// as "abcdef" and "ghijkl". A NUL byte also separates, since strchr matches the
		// terminator.
		for (size_t i = 0; i <= secret.size(); ++i) {
			if (i < secret.size() && !std::strchr("@/?#:&;=", secret[i]))
				continue;
			// False only when no separator was met, where the piece is the whole secret already
			// judged above.
			if (start > 0 || i < secret.size())
				judge(secret.substr(start, i - start));
			start = i + 1;
		}
	}
	return judged;
}

void expectNoSecret(const std::vector<std::string>& secrets, const std::string& output, const std::string& where)
{
	const std::string shown = shownText(output);
	for (const std::string& secret : secrets)
		if (shown.find(secret) != std::string::npos)
			fail("the secret \"" + secret + "\" reached " + where, output);
}

namespace {

std::string shownText(const std::string& output)
{
	std::string shown = output;
	for (size_t mask = shown.find("***"); mask != std::string::npos; mask = shown.find("***", mask))
		shown.replace(mask, 3, "\n");
	return shown;
}

// Keeps length and character classes while changing every letter and digit: "Abc123" becomes
// "Nop678".
std::string rotated(const std::string& text)
{
	std::string result = text;
	for (char& c : result) {
		if (c >= 'a' && c <= 'z')
			c = static_cast<char>('a' + (c - 'a' + 13) % 26);
		else if (c >= 'A' && c <= 'Z')
			c = static_cast<char>('A' + (c - 'A' + 13) % 26);
		else if (c >= '0' && c <= '9')
			c = static_cast<char>('0' + (c - '0' + 5) % 10);
	}
	return result;
}

} // namespace

void expectNoLeak(const std::string& input, const std::vector<std::string>& secrets, const Shown& shown,
                  const std::string& where)
{
	const std::string output = shown(input);
	const std::string visible = shownText(output);
	for (const std::string& secret : secrets) {
		// The second run is paid for only when the secret is visible in the first.
		if (visible.find(secret) == std::string::npos)
			continue;
		const std::string other = rotated(secret);
		// A secret made of punctuation alone does not change, so a second run could prove nothing.
		if (other == secret)
			continue;
		std::string changed = input;
		for (size_t at = changed.find(secret); at != std::string::npos; at = changed.find(secret, at + other.size()))
			changed.replace(at, secret.size(), other);
		// With the secret "password" changed to "cnffjbeq", a fixed message containing "password"
		// still shows it and passes; if it is gone, the output took it from the input.
		if (shownText(shown(changed)).find(secret) == std::string::npos)
			fail("the secret \"" + secret + "\" reached " + where, output);
	}
}

} // namespace Fuzz
} // namespace Mirox
