#include "CommandLine.h"

#include <gtest/gtest.h>

namespace Mirox {
namespace StreamHost {
namespace {

CommandSpec demoSpec()
{
	CommandSpec spec;
	spec.name = "demo";
	spec.summary = "the main job";
	spec.positional = "FILE...";
	spec.minPositional = 0;
	spec.maxPositional = 2;
	spec.options = {
	    {"channels", OptionKind::integer, "N", "channels to run", 1, 16},
	    {"speed", OptionKind::number, "X", "play speed", -16, 16},
	    {"dir", OptionKind::text, "DIR", "where recordings go"},
	    {"from", OptionKind::time, "TIME", "start"},
	    {"quiet", OptionKind::flag, "", "no table"},
	};
	return spec;
}

TEST(CommandLineTest, TakesOptionsInEitherFormAndAnywhere)
{
	CParsedArguments parsed;
	std::string error;
	ASSERT_TRUE(parseCommandLine(demoSpec(),
	                             {"a.mkv", "--channels", "3", "--speed=-2.5", "--from", "2026-01-02T03:04:05Z",
	                              "--quiet", "--dir=out", "--", "--b.mkv"},
	                             parsed, error))
	    << error;
	EXPECT_EQ(parsed.integer("channels", 0), 3);
	EXPECT_DOUBLE_EQ(parsed.number("speed", 0), -2.5);
	EXPECT_EQ(parsed.time("from", 0), 1767323045000LL);
	EXPECT_TRUE(parsed.has("quiet"));
	EXPECT_EQ(parsed.text("dir", ""), "out");
	EXPECT_EQ(parsed.positional(), (std::vector<std::string>{"a.mkv", "--b.mkv"}));
	EXPECT_FALSE(parsed.helpRequested());
}

TEST(CommandLineTest, DefaultsApplyToOptionsNotGiven)
{
	CParsedArguments parsed;
	std::string error;
	ASSERT_TRUE(parseCommandLine(demoSpec(), {}, parsed, error));
	EXPECT_EQ(parsed.integer("channels", 4), 4);
	EXPECT_DOUBLE_EQ(parsed.number("speed", 1.0), 1.0);
	EXPECT_EQ(parsed.text("dir", "streamhost-demo"), "streamhost-demo");
	EXPECT_FALSE(parsed.has("quiet"));
}

struct ErrorCase
{
	std::vector<std::string> args;
	const char* mustContain;
};

TEST(CommandLineTest, ErrorsNameTheOptionAtFault)
{
	const ErrorCase cases[] = {
	    {{"--channels", "0"}, "--channels: '0' is not a whole number from 1 to 16"},
	    {{"--channels", "17"}, "--channels: '17' is not a whole number from 1 to 16"},
	    {{"--channels", "two"}, "--channels: 'two'"},
	    {{"--channels", "3x"}, "--channels: '3x'"},
	    {{"--channels"}, "--channels needs a value (N)"},
	    {{"--speed", "nan"}, "--speed: 'nan' is not a number"},
	    {{"--speed", "100"}, "--speed: '100' is not a number from -16 to 16"},
	    {{"--from", "noon"}, "--from: 'noon' is not an ISO 8601 UTC time"},
	    {{"--dir="}, "--dir: the value is empty"},
	    {{"--quiet=yes"}, "--quiet takes no value"},
	    {{"--colour", "red"}, "unknown option --colour for 'demo'"},
	    {{"-x"}, "unknown option -x"},
	    {{"--channels", "2", "--channels", "3"}, "--channels is given more than once"},
	    {{"a", "b", "c"}, "unexpected argument 'c'"},
	    {{"--log-level", "loud"}, "--log-level: 'loud' is not one of trace, debug, info, warn, error, none"},
	};
	for (const ErrorCase& c : cases) {
		CParsedArguments parsed;
		std::string error;
		EXPECT_FALSE(parseCommandLine(demoSpec(), c.args, parsed, error)) << c.mustContain;
		EXPECT_NE(error.find(c.mustContain), std::string::npos) << "error: " << error;
	}
}

TEST(CommandLineTest, MissingPositionalArgumentsShowTheUsage)
{
	CommandSpec spec = demoSpec();
	spec.name = "probe";
	spec.positional = "FILE|URL";
	spec.minPositional = 1;
	spec.maxPositional = 1;
	CParsedArguments parsed;
	std::string error;
	EXPECT_FALSE(parseCommandLine(spec, {}, parsed, error));
	EXPECT_NE(error.find("missing FILE|URL"), std::string::npos) << error;
	EXPECT_NE(error.find("usage: streamhost probe FILE|URL"), std::string::npos) << error;
	// --help wins over a missing argument.
	EXPECT_TRUE(parseCommandLine(spec, {"--help"}, parsed, error));
	EXPECT_TRUE(parsed.helpRequested());
}

TEST(CommandLineTest, HelpListsEveryOptionWithTheCommonOnes)
{
	const std::string help = formatHelp(demoSpec());
	for (const char* text : {"usage: streamhost demo FILE... [--channels N]", "--speed X", "--from TIME", "--quiet",
	                         "--log-level LEVEL", "--help"})
		EXPECT_NE(help.find(text), std::string::npos) << text << "\n" << help;
}

} // namespace
} // namespace StreamHost
} // namespace Mirox
