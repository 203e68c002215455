#include "Redaction.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include <strings.h>

namespace Mirox {
namespace Redaction {

namespace {

// Parts of names that always mean a secret, and parts that mean one for a
// single value (an "Auth" object holds settings; its own members say which
// of them are secret).
const char* const kSecretParts[] = {"pass", "pwd", "psk", "secret", "token", "key", "cred"};
const char* const kSecretValueParts[] = {"auth", "sig"};

typedef std::vector<bool> Hidden;

int hexValue(unsigned char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

/// Percent-decoded and lower case.
std::string normalName(const std::string& name)
{
	std::string result;
	result.reserve(name.size());
	for (size_t i = 0; i < name.size(); ++i) {
		unsigned char c = static_cast<unsigned char>(name[i]);
		if (c == '%' && i + 2 < name.size() && hexValue(static_cast<unsigned char>(name[i + 1])) >= 0 &&
		    hexValue(static_cast<unsigned char>(name[i + 2])) >= 0) {
			c = static_cast<unsigned char>(hexValue(static_cast<unsigned char>(name[i + 1])) * 16 +
			                               hexValue(static_cast<unsigned char>(name[i + 2])));
			i += 2;
		}
		result += static_cast<char>(std::tolower(c));
	}
	return result;
}

bool containsAny(const std::string& lowered, const char* const* parts, size_t count)
{
	for (size_t i = 0; i < count; ++i)
		if (lowered.find(parts[i]) != std::string::npos)
			return true;
	return false;
}

bool isStrongSecretName(const std::string& name)
{
	const std::string lowered = normalName(name);
	return containsAny(lowered, kSecretParts, sizeof(kSecretParts) / sizeof(kSecretParts[0]));
}

/// Blanks, control characters and NUL end a word: no URL that reaches a
/// connection holds them.
bool endsWord(unsigned char c)
{
	return c <= 0x20 || c == 0x7f;
}

bool isSchemeCharacter(unsigned char c)
{
	return std::isalnum(c) || c == '+' || c == '-' || c == '.';
}

/// Characters of a parameter name in "name=value".
bool isNameCharacter(unsigned char c)
{
	return std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == '%' || c == '+' || c == '[' || c == ']';
}

void hide(Hidden& hidden, size_t begin, size_t end)
{
	for (size_t i = begin; i < end && i < hidden.size(); ++i)
		hidden[i] = true;
}

/// From the first "://" up to the last '@' after it.
void hideAfterFirstAuthority(const std::string& text, Hidden& hidden)
{
	const size_t scheme = text.find("://");
	const size_t at = text.rfind('@');
	if (scheme != std::string::npos && at != std::string::npos && at > scheme + 3)
		hide(hidden, scheme + 3, at);
}

/// The user information as FFmpeg's URL splitter takes it: the protocol
/// runs to the first ':', at most two '/' follow, the authority runs to the
/// first '/', '?' or '#', and the user information to its last '@'. Returns
/// where that authority ends (npos without a ':').
size_t hideSplitterUserInfo(const std::string& text, Hidden& hidden)
{
	const size_t colon = text.find(':');
	if (colon == std::string::npos)
		return std::string::npos;
	size_t start = colon + 1;
	for (int slash = 0; slash < 2 && start < text.size() && text[start] == '/'; ++slash)
		++start;
	size_t authorityEnd = text.find_first_of("/?#", start);
	if (authorityEnd == std::string::npos)
		authorityEnd = text.size();
	const size_t at = text.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
	if (at != std::string::npos && at >= start && at < authorityEnd)
		hide(hidden, start, at);
	return authorityEnd;
}

/// For each '@': the word before it, when it holds a ':' (a password may
/// follow one, or a scheme precede the user name), is hidden after a leading
/// "scheme:" with one or two '/', else after its first "://", else whole.
void hideWordsBeforeAt(const std::string& text, Hidden& hidden)
{
	const size_t npos = std::string::npos;
	size_t word = 0;         // where the current word begins
	size_t colon = npos;     // its first ':'
	size_t authority = npos; // after its first "://"
	size_t scheme = npos;    // after a leading "scheme:/" or "scheme://"
	for (size_t i = 0; i < text.size(); ++i) {
		const unsigned char c = static_cast<unsigned char>(text[i]);
		if (endsWord(c)) {
			word = i + 1;
			colon = authority = scheme = npos;
			continue;
		}
		if (c == ':' && colon == npos) {
			colon = i;
			bool leadingScheme = i > word && std::isalpha(static_cast<unsigned char>(text[word]));
			for (size_t k = word; leadingScheme && k < i; ++k)
				leadingScheme = isSchemeCharacter(static_cast<unsigned char>(text[k]));
			if (leadingScheme && i + 1 < text.size() && text[i + 1] == '/')
				scheme = i + 2 < text.size() && text[i + 2] == '/' ? i + 3 : i + 2;
		}
		if (c == ':' && authority == npos && text.compare(i, 3, "://") == 0)
			authority = i + 3;
		if (c != '@' || colon == npos)
			continue;
		size_t start = word;
		if (scheme != npos && scheme <= i)
			start = scheme;
		else if (authority != npos && authority <= i)
			start = authority;
		hide(hidden, start, i);
	}
}

/// The query that begins at `question` (a '?'), up to its '#': values of
/// secret parameters, and parameters without a name (a key of their own).
void hideQuery(const std::string& text, size_t question, Hidden& hidden)
{
	if (question == std::string::npos)
		return;
	size_t queryEnd = text.find('#', question);
	if (queryEnd == std::string::npos)
		queryEnd = text.size();
	size_t position = question + 1;
	while (position < queryEnd) {
		size_t end = text.find_first_of("&;", position);
		if (end == std::string::npos || end > queryEnd)
			end = queryEnd;
		size_t equals = position;
		while (equals < end && text[equals] != '=')
			++equals;
		if (equals >= end) {
			hide(hidden, position, end);
		} else if (isSecretName(text.substr(position, equals - position))) {
			// A server that splits the query at '&' only reads what follows
			// a ';' as part of the secret.
			size_t valueEnd = text.find('&', equals);
			if (valueEnd == std::string::npos || valueEnd > queryEnd)
				valueEnd = queryEnd;
			hide(hidden, equals + 1, valueEnd);
		}
		position = end + 1;
	}
}

/// Every "name=value" whose name is secret, wherever it stands.
void hideSecretPairs(const std::string& text, Hidden& hidden)
{
	size_t lastEnd = 0; // a value that began before `equals` and ended here
	for (size_t equals = text.find('='); equals != std::string::npos; equals = text.find('=', equals + 1)) {
		size_t name = equals;
		while (name > 0 && isNameCharacter(static_cast<unsigned char>(text[name - 1])))
			--name;
		if (name == equals || !isSecretName(text.substr(name, equals - name)))
			continue;
		size_t end = equals < lastEnd ? lastEnd : equals + 1;
		while (end < text.size() && !endsWord(static_cast<unsigned char>(text[end])) && text[end] != '&' &&
		       text[end] != '#')
			++end;
		hide(hidden, equals + 1, end);
		lastEnd = end;
	}
}

/// The value of every "Authorization:" header (and "Proxy-Authorization:"),
/// in any letter case, from its first non-blank byte to the end of its line:
/// basic credentials are the password in base64, and a digest answer is as
/// good as one for its nonce.
void hideAuthorizationValues(const std::string& text, Hidden& hidden)
{
	static const char kHeader[] = "authorization:";
	const size_t headerLength = sizeof kHeader - 1;
	for (size_t at = 0; at + headerLength <= text.size(); ++at) {
		if (strncasecmp(text.c_str() + at, kHeader, headerLength) != 0)
			continue;
		size_t value = at + headerLength;
		while (value < text.size() && (text[value] == ' ' || text[value] == '\t'))
			++value;
		size_t end = text.find_first_of("\r\n", value);
		if (end == std::string::npos)
			end = text.size();
		hide(hidden, value, end);
		at = end - 1;
	}
}

Hidden hiddenBytes(const std::string& text)
{
	Hidden hidden(text.size(), false);
	hideAfterFirstAuthority(text, hidden);
	const size_t splitterAuthorityEnd = hideSplitterUserInfo(text, hidden);
	hideWordsBeforeAt(text, hidden);
	// With a raw '?' in a password, an '@' in a query, or a '?' or '#'
	// before the first ':', the query reads more than one way (from the
	// first '?', from the first '?' after the last '@', from the first '?'
	// after the authority FFmpeg's splitter finds), and its secrets are
	// hidden in each.
	hideQuery(text, text.find('?'), hidden);
	const size_t at = text.rfind('@');
	if (at != std::string::npos)
		hideQuery(text, text.find('?', at), hidden);
	if (splitterAuthorityEnd != std::string::npos)
		hideQuery(text, text.find('?', splitterAuthorityEnd), hidden);
	hideSecretPairs(text, hidden);
	hideAuthorizationValues(text, hidden);
	return hidden;
}

void appendEscaped(std::string& shown, unsigned char c)
{
	char escaped[5];
	std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
	shown += escaped;
}

} // namespace

bool isSecretName(const std::string& name)
{
	const std::string lowered = normalName(name);
	return containsAny(lowered, kSecretParts, sizeof(kSecretParts) / sizeof(kSecretParts[0])) ||
	       containsAny(lowered, kSecretValueParts, sizeof(kSecretValueParts) / sizeof(kSecretValueParts[0]));
}

std::string redactText(const std::string& text)
{
	const Hidden hidden = hiddenBytes(text);
	std::string shown;
	shown.reserve(text.size());
	for (size_t i = 0; i < text.size(); ++i) {
		if (!hidden[i]) {
			shown += text[i];
			continue;
		}
		while (i + 1 < text.size() && hidden[i + 1])
			++i;
		shown += kMask;
	}
	return shown;
}

std::string redactForLog(const std::string& text, size_t maxLength)
{
	const Hidden hidden = hiddenBytes(text);
	std::string shown;
	for (size_t i = 0; i < text.size(); ++i) {
		if (shown.size() >= maxLength) {
			shown += "...";
			break;
		}
		if (hidden[i]) {
			while (i + 1 < text.size() && hidden[i + 1])
				++i;
			shown += kMask;
			continue;
		}
		const unsigned char c = static_cast<unsigned char>(text[i]);
		if (c < 0x20 || c == 0x7f) {
			appendEscaped(shown, c);
			shown += "...";
			break;
		}
		if (c > 0x7f)
			appendEscaped(shown, c);
		else
			shown += static_cast<char>(c);
	}
	return shown;
}

Json::Value redactJson(const Json::Value& value)
{
	if (value.isObject()) {
		Json::Value result(Json::objectValue);
		for (Json::Value::const_iterator member = value.begin(); member != value.end(); ++member) {
			const std::string name = member.name();
			const bool container = member->isObject() || member->isArray();
			const bool secret = container ? isStrongSecretName(name) : isSecretName(name);
			result[redactText(name)] = secret ? Json::Value(kMask) : redactJson(*member);
		}
		return result;
	}
	if (value.isArray()) {
		Json::Value result(Json::arrayValue);
		for (Json::ArrayIndex i = 0; i < value.size(); ++i)
			result.append(redactJson(value[i]));
		return result;
	}
	if (value.isString())
		return Json::Value(redactText(value.asString()));
	return value;
}

} // namespace Redaction
} // namespace Mirox
