#ifndef MIROX_STREAMHOST_COMMAND_LINE_H
#define MIROX_STREAMHOST_COMMAND_LINE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Mirox {
namespace StreamHost {

/// What a process of streamhost returns.
enum ExitCode
{
	exitSuccess = 0, ///< done, or ended by Ctrl-C after finishing its files
	exitFailure = 1, ///< a runtime failure: a file that cannot be written, no stream, ...
	exitUsage = 2,   ///< a bad command line or configuration
};

/// The value an option takes.
enum class OptionKind
{
	flag,    ///< no value
	integer, ///< a whole number within [minimum, maximum]
	number,  ///< a finite decimal number within [minimum, maximum]
	text,    ///< any text
	time,    ///< an ISO 8601 UTC time (see IsoTime.h), in ms since 1970
	level,   ///< a log level name: trace, debug, info, warn, error, none
};

struct OptionSpec
{
	std::string name;      ///< without dashes: "channels" is given as --channels
	OptionKind kind;
	std::string valueName; ///< "N", "SECONDS", "FILE" in the help text
	std::string help;
	double minimum = 0;    ///< integer and number: the range, when minimum < maximum
	double maximum = 0;
};

/// One command: its name, its positional arguments and its options. Every
/// command also takes --help, --log-level LEVEL, --log-format text|json and
/// --status text|jsonl.
struct CommandSpec
{
	std::string name;       ///< "demo"
	std::string summary;    ///< one line for the overview
	std::string positional; ///< "FILE..." in the usage line; empty when none
	int minPositional = 0;
	int maxPositional = 0;  ///< -1: no limit
	std::vector<OptionSpec> options;
	std::string details;    ///< more help text, printed after the options
};

/// The result of parsing one command's arguments.
class CParsedArguments
{
public:
	bool helpRequested() const { return m_help; }
	bool has(const std::string& name) const { return m_values.count(name) > 0; }
	/// The option's value, or `fallback` when it was not given. The kind must
	/// be the option's own (checked by the parser).
	long long integer(const std::string& name, long long fallback) const;
	double number(const std::string& name, double fallback) const;
	std::string text(const std::string& name, const std::string& fallback) const;
	int64_t time(const std::string& name, int64_t fallback) const;
	const std::vector<std::string>& positional() const { return m_positional; }

private:
	friend struct ParsedArgumentsWriter;
	bool m_help = false;
	std::map<std::string, std::string> m_values;
	std::map<std::string, long long> m_integers;
	std::map<std::string, double> m_numbers;
	std::map<std::string, int64_t> m_times;
	std::vector<std::string> m_positional;
};

/// Parses `args` (the words after the command name) against `spec`.
/// Options may come before, between and after positional arguments, as
/// "--name value" or "--name=value"; "--" ends the options. On a mistake it
/// returns false with one line in `error` that names the option or argument
/// at fault ("--channels: '0' is not a whole number from 1 to 16"). With
/// --help it returns true and stops checking positional counts.
bool parseCommandLine(const CommandSpec& spec, const std::vector<std::string>& args, CParsedArguments& parsed,
                      std::string& error);

/// "usage: streamhost demo [--channels N] ..." and the option list.
std::string formatHelp(const CommandSpec& spec);
/// The one-line usage of the command.
std::string formatUsage(const CommandSpec& spec);

} // namespace StreamHost
} // namespace Mirox

#endif
