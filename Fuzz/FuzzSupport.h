#ifndef MIROX_FUZZ_SUPPORT_H
#define MIROX_FUZZ_SUPPORT_H

#include <functional>
#include <string>
#include <vector>

#include <json/value.h>

namespace Mirox {
namespace Fuzz {

// What the targets check beyond "no crash": that no secret of the input
// reaches a log line or an output. Secrets are found independently of the
// redaction rule, the way FFmpeg reads a URL and by plain member names; a
// secret is judged only when it is long enough not to occur by chance and
// does not also stand in the input outside every secret.

/// Ends the run (abort) with a message naming what leaked where.
[[noreturn]] void fail(const std::string& what, const std::string& where);

/// Secrets in one text and the text with them taken out.
struct SecretScan
{
	std::vector<std::string> secrets;
	std::string rest; ///< the text, every secret replaced by '\n'
};

/// The password FFmpeg's av_url_split finds in `text` (after the first ':'
/// of its user information) and the values of query parameters named
/// password, passwd, pwd, pass, token, secret, psk, key or auth.
SecretScan scanUrl(const std::string& text);

/// The secrets of a configuration: values of members named (in any case)
/// password, passwd, psk, token or secret, as text, and the secrets of
/// scanUrl in every text and member name.
SecretScan scanJson(const Json::Value& value);

/// Secrets worth judging: at least 6 bytes of printable ASCII without '*',
/// '\\', '"' or '.' (so that masks, escapes and cuts cannot make them), and
/// not found in `rest`.
std::vector<std::string> judgedSecrets(const SecretScan& scan);

/// Fails when a judged secret stands in `output`; "***" counts as a
/// separator.
void expectNoSecret(const std::vector<std::string>& secrets, const std::string& output, const std::string& where);

/// What a target shows (log lines, outputs) for an input.
typedef std::function<std::string(const std::string& input)> Shown;

/// Fails when a judged secret of `input` stands in what `shown` gives for
/// it, and it is the input's: run again with every copy of the secret in the
/// input changed (letters and digits rotated), it is gone. So constant texts
/// ("password" in a message) are no finding.
void expectNoLeak(const std::string& input, const std::vector<std::string>& secrets, const Shown& shown,
                  const std::string& where);

} // namespace Fuzz
} // namespace Mirox

#endif
