/*
 * Parses a command's arguments against its CommandSpec and builds the usage and help texts from
 * the same spec. parseCommandLine() sorts arguments into options and positionals, findOption()
 * looks up each name, and takeValue() checks the value and stores it by kind. The accessors of
 * CParsedArguments then read the converted values without parsing again. Parsing stops at the
 * first error, whose message names the argument at fault, and the result may then be partly
 * filled.
 */
#include "CommandLine.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "Infra/Log.h"
#include "IsoTime.h"

namespace Mirox {
namespace StreamHost {

namespace {

const OptionSpec kHelpOption{"help", OptionKind::flag, "", "show this help and exit"};
const OptionSpec kLogLevelOption{"log-level", OptionKind::level, "LEVEL",
                                 "log level: trace, debug, info, warn, error or none (default: MIROX_LOG_LEVEL, "
                                 "else warn)"};

const OptionSpec kLogFormatOption{"log-format", OptionKind::text, "FORMAT",
                                  "log lines as text (default) or json (JSON Lines, for log collectors)"};
const OptionSpec kStatusOption{"status", OptionKind::text, "FORMAT",
                               "status lines off a terminal: text (key=value, default) or jsonl (one JSON object "
                               "a line)"};
// Accepted by every command and listed in this order at the end of its help.
const OptionSpec* const kCommonOptions[] = {&kLogLevelOption, &kLogFormatOption, &kStatusOption, &kHelpOption};

/// The values a common text option takes; empty: any.
std::vector<std::string> choicesOf(const OptionSpec& option)
{
	// Options are told apart by address, so this works only with the constants themselves, not
	// with copies of them.
	if (&option == &kLogFormatOption)
		return {"text", "json"};
	if (&option == &kStatusOption)
		return {"text", "jsonl"};
	return {};
}

const OptionSpec* findOption(const CommandSpec& spec, const std::string& name)
{
	// Common options are searched first, so a command's own option of the same name would never be
	// found.
	for (const OptionSpec* option : kCommonOptions)
		if (option->name == name)
			return option;
	for (const OptionSpec& option : spec.options)
		if (option.name == name)
			return &option;
	return nullptr;
}

std::string formatBound(double value, bool integer)
{
	std::ostringstream out;
	if (integer)
		out << static_cast<long long>(value);
	else
		out << value;
	return out.str();
}

std::string rangeText(const OptionSpec& option)
{
	const bool integer = option.kind == OptionKind::integer;
	const std::string what = integer ? "a whole number" : "a number";
	// A range applies only when the minimum is below the maximum; equal bounds mean no limit, here
	// and in inRange().
	if (option.minimum < option.maximum)
		return what + " from " + formatBound(option.minimum, integer) + " to " + formatBound(option.maximum, integer);
	return what;
}

bool inRange(const OptionSpec& option, double value)
{
	return !(option.minimum < option.maximum) || (value >= option.minimum && value <= option.maximum);
}

} // namespace

/// Fills a CParsedArguments (its friend).
struct ParsedArgumentsWriter
{
	static bool& help(CParsedArguments& p) { return p.m_help; }
	static std::map<std::string, std::string>& values(CParsedArguments& p) { return p.m_values; }
	static std::map<std::string, long long>& integers(CParsedArguments& p) { return p.m_integers; }
	static std::map<std::string, double>& numbers(CParsedArguments& p) { return p.m_numbers; }
	static std::map<std::string, int64_t>& times(CParsedArguments& p) { return p.m_times; }
	static std::vector<std::string>& positional(CParsedArguments& p) { return p.m_positional; }
};

namespace {

/// Checks and stores one option value; false with `error` set.
bool takeValue(const OptionSpec& option, const std::string& value, CParsedArguments& parsed, std::string& error)
{
	const std::string quoted = "'" + value + "'";
	switch (option.kind) {
	case OptionKind::flag:
		break;
	case OptionKind::integer: {
		// strtoll reports overflow through errno but doesn't clear it on success, so an old error
		// would otherwise reject a good value.
		errno = 0;
		char* end = nullptr;
		long long result = std::strtoll(value.c_str(), &end, 10);
		// The end pointer must have reached the terminator: 12x stops at the x and is refused.
		if (value.empty() || errno != 0 || *end != '\0' || !inRange(option, static_cast<double>(result))) {
			error = "--" + option.name + ": " + quoted + " is not " + rangeText(option);
			return false;
		}
		ParsedArgumentsWriter::integers(parsed)[option.name] = result;
		break;
	}
	case OptionKind::number: {
		errno = 0;
		char* end = nullptr;
		double result = std::strtod(value.c_str(), &end);
		// strtod also reads inf and nan without an error, and without a range nothing else would
		// stop them.
		if (value.empty() || errno != 0 || *end != '\0' || !std::isfinite(result) || !inRange(option, result)) {
			error = "--" + option.name + ": " + quoted + " is not " + rangeText(option);
			return false;
		}
		ParsedArgumentsWriter::numbers(parsed)[option.name] = result;
		break;
	}
	case OptionKind::text: {
		if (value.empty()) {
			error = "--" + option.name + ": the value is empty";
			return false;
		}
		const std::vector<std::string> choices = choicesOf(option);
		if (!choices.empty() && std::find(choices.begin(), choices.end(), value) == choices.end()) {
			std::string list;
			for (const std::string& choice : choices)
				list += (list.empty() ? "" : ", ") + choice;
			error = "--" + option.name + ": " + quoted + " is not one of " + list;
			return false;
		}
		break;
	}
	case OptionKind::time: {
		int64_t result = 0;
		if (!parseIsoTime(value, result)) {
			error = "--" + option.name + ": " + quoted +
			        " is not an ISO 8601 UTC time (such as 2026-01-02T03:04:05Z)";
			return false;
		}
		ParsedArgumentsWriter::times(parsed)[option.name] = result;
		break;
	}
	case OptionKind::level: {
		// The level is only checked here; what is kept is its text.
		Infra::LogLevel level;
		if (!parseLogLevel(value.c_str(), level)) {
			error = "--" + option.name + ": " + quoted + " is not one of trace, debug, info, warn, error, none";
			return false;
		}
		break;
	}
	}
	// The raw text is stored for each kind, flags included with an empty value. Its presence marks
	// the option as given, which the check for repeated options relies on.
	ParsedArgumentsWriter::values(parsed)[option.name] = value;
	return true;
}

} // namespace

long long CParsedArguments::integer(const std::string& name, long long fallback) const
{
	// Only integer options are in this map; asking for an option of another kind returns the
	// fallback, as it does for one not given.
	auto it = m_integers.find(name);
	return it == m_integers.end() ? fallback : it->second;
}

double CParsedArguments::number(const std::string& name, double fallback) const
{
	auto it = m_numbers.find(name);
	return it == m_numbers.end() ? fallback : it->second;
}

std::string CParsedArguments::text(const std::string& name, const std::string& fallback) const
{
	// Reads the raw text, so it also works for numbers, times and levels, exactly as they were
	// typed.
	auto it = m_values.find(name);
	return it == m_values.end() ? fallback : it->second;
}

int64_t CParsedArguments::time(const std::string& name, int64_t fallback) const
{
	auto it = m_times.find(name);
	return it == m_times.end() ? fallback : it->second;
}

bool parseCommandLine(const CommandSpec& spec, const std::vector<std::string>& args, CParsedArguments& parsed,
                      std::string& error)
{
	// Starts from an empty result, so nothing from an earlier parse remains.
	parsed = CParsedArguments();
	bool& help = ParsedArgumentsWriter::help(parsed);
	std::map<std::string, std::string>& values = ParsedArgumentsWriter::values(parsed);
	std::vector<std::string>& positional = ParsedArgumentsWriter::positional(parsed);
	bool optionsEnded = false;
	for (size_t i = 0; i < args.size(); ++i) {
		const std::string& arg = args[i];
		// An empty argument and a single dash are too short to be options and count as positional.
		if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
			positional.push_back(arg);
			continue;
		}
		// The first -- is dropped and everything after it is positional, even if it starts with a
		// dash.
		if (arg == "--") {
			optionsEnded = true;
			continue;
		}
		if (arg[1] != '-') {
			if (arg == "-h") {
				help = true;
				continue;
			}
			// A negative number is a value only after an option that takes one.
			error = "unknown option " + arg + " (options are written --name)";
			return false;
		}
		std::string name = arg.substr(2);
		std::string value;
		bool hasValue = false;
		// Split at the first equals sign, so --name=a=b gives the value a=b, and --name= gives an
		// empty value rather than none.
		const size_t equals = name.find('=');
		if (equals != std::string::npos) {
			value = name.substr(equals + 1);
			name = name.substr(0, equals);
			hasValue = true;
		}
		const OptionSpec* option = findOption(spec, name);
		if (!option) {
			error = "unknown option --" + name + " for '" + spec.name + "' (see streamhost " + spec.name + " --help)";
			return false;
		}
		if (option->kind == OptionKind::flag) {
			if (hasValue) {
				error = "--" + name + " takes no value";
				return false;
			}
		} else if (!hasValue) {
			if (i + 1 >= args.size()) {
				error = "--" + name + " needs a value (" + option->valueName + ")";
				return false;
			}
			// The next argument is taken whatever it looks like, so a negative number such as -5
			// can follow its option.
			value = args[++i];
		}
		// Help is never stored in values, so its own mark is checked as well.
		if (values.count(name) || (name == kHelpOption.name && help)) {
			error = "--" + name + " is given more than once";
			return false;
		}
		if (name == kHelpOption.name) {
			help = true;
			continue;
		}
		if (!takeValue(*option, value, parsed, error))
			return false;
	}
	// Help skips the positional checks below, so it can be asked for without the required
	// arguments. Option errors met in the loop still fail.
	if (help)
		return true;
	const int count = static_cast<int>(positional.size());
	if (count < spec.minPositional) {
		error = spec.positional.empty() ? "missing arguments" : "missing " + spec.positional;
		error += " (usage: " + formatUsage(spec) + ")";
		return false;
	}
	// A negative maximum means no upper limit. With a maximum of 1 and three arguments, the
	// message names positional[1], the first one too many.
	if (spec.maxPositional >= 0 && count > spec.maxPositional) {
		error = "unexpected argument '" + positional[spec.maxPositional] + "' (usage: " + formatUsage(spec) +
		        ")";
		return false;
	}
	return true;
}

std::string formatUsage(const CommandSpec& spec)
{
	std::string usage = "streamhost " + spec.name;
	if (!spec.positional.empty())
		usage += " " + spec.positional;
	// Only the command's own options appear here; the common ones are left to formatHelp().
	for (const OptionSpec& option : spec.options) {
		usage += " [--" + option.name;
		if (option.kind != OptionKind::flag)
			usage += " " + option.valueName;
		usage += "]";
	}
	return usage;
}

std::string formatHelp(const CommandSpec& spec)
{
	std::ostringstream out;
	out << "usage: " << formatUsage(spec) << "\n\n" << spec.summary << "\n\noptions:\n";
	std::vector<const OptionSpec*> all;
	for (const OptionSpec& option : spec.options)
		all.push_back(&option);
	for (const OptionSpec* option : kCommonOptions)
		all.push_back(option);
	for (const OptionSpec* option : all) {
		std::string left = "  --" + option->name;
		if (option->kind != OptionKind::flag)
			left += " " + option->valueName;
		out << left;
		const size_t column = 26;
		// Help texts start at column 26 with at least two spaces before them. "  --log-level
		// LEVEL" has 19 characters and gets 7 spaces; a left part above 24 puts its help on the
		// next line.
		if (left.size() + 2 > column)
			out << "\n" << std::string(column, ' ');
		else
			out << std::string(column - left.size(), ' ');
		out << option->help << "\n";
	}
	if (!spec.details.empty())
		out << "\n" << spec.details;
	// Adds the final newline only where the details don't bring their own.
	if (spec.details.empty() || spec.details.back() != '\n')
		out << "\n";
	return out.str();
}

} // namespace StreamHost
} // namespace Mirox
