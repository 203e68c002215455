/*
 * Checks the small building blocks of the Infra library: the last error and reuse tag kept per
 * thread, the log and its capture, assertions, the version record and flex_string. The log tests
 * rest on two scope helpers: LogLevelScope sets a level and puts the former one back, and
 * StderrRedirect points the standard error descriptor at a temporary file that take() reads. A
 * capture records messages before the level filter while standard error shows them after it, so
 * several tests compare the two.
 */
#include "Infra/Assert.h"
#include "Infra/FlexString.h"
#include "Infra/Function.h"
#include "Infra/LastError.h"
#include "Infra/Log.h"
#include "Infra/Version.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace Mirox::Infra;

namespace {

// Sends standard error to a temporary file for the lifetime of the object.
class StderrRedirect
{
public:
	// dup keeps a second descriptor to the original standard error, which restore() later copies
	// back.
	StderrRedirect() : m_file(std::tmpfile()), m_saved(dup(STDERR_FILENO))
	{
		// Text still buffered must reach the original target before the descriptor is swapped, or
		// it would end up in the file.
		std::fflush(stderr);
		dup2(fileno(m_file), STDERR_FILENO);
	}
	// After take() the restore is a no-op, so the destructor then just closes the file.
	~StderrRedirect()
	{
		restore();
		std::fclose(m_file);
	}
	// Restores standard error and returns what was written meanwhile.
	std::string take()
	{
		// Restoring first flushes the last output into the file, so the read below sees all of it.
		restore();
		std::string text;
		// The duplicated descriptor shares its file offset with m_file, so after the writes the
		// position is at the end and has to go back to the start.
		std::rewind(m_file);
		char buffer[4096];
		size_t n = 0;
		// Reads in blocks until nothing is left: the 5012 bytes of the long-line test come as 4096
		// and then 916.
		while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0)
			text.append(buffer, n);
		return text;
	}

private:
	void restore()
	{
		// -1 marks a finished restore, which lets take() and the destructor both call this.
		if (m_saved < 0)
			return;
		// Must happen while the descriptor still leads to the file; flushed after dup2, the
		// captured text would go to the original target.
		std::fflush(stderr);
		dup2(m_saved, STDERR_FILENO);
		close(m_saved);
		m_saved = -1;
	}
	FILE* m_file;
	int m_saved;
};

// Restores the log level a test changes.
class LogLevelScope
{
public:
	// The old level is read in the initializer, before the body overwrites it.
	explicit LogLevelScope(LogLevel level) : m_saved(getLogLevel()) { setLogLevel(level); }
	~LogLevelScope() { setLogLevel(m_saved); }

private:
	LogLevel m_saved;
};

TEST(InfraMiscTest, LastErrorIsPerThread)
{
	setLastError(0x10030010u);
	// Starts at a value other than the expected 0, so the check passes only if the thread really
	// stored its result.
	unsigned int seenByOther = 1;
	std::thread other([&] {
		seenByOther = getLastError();
		setLastError(7);
	});
	other.join();
	EXPECT_EQ(seenByOther, 0u) << "each thread starts at 0";
	EXPECT_EQ(getLastError(), 0x10030010u) << "another thread's error does not leak in";
	// The test runs on the main thread, so the value is cleared for whatever runs there next.
	setLastError(0);
}

TEST(InfraMiscTest, FunctionReuseTagIsPerThread)
{
	Detail::setCurrentFunctionReuse(17);
	unsigned int seenByOther = 1;
	std::thread other([&] {
		seenByOther = Detail::getCurrentFunctionReuse();
		Detail::setCurrentFunctionReuse(99);
	});
	other.join();
	EXPECT_EQ(seenByOther, 0u);
	EXPECT_EQ(Detail::getCurrentFunctionReuse(), 17u);
}

TEST(InfraMiscTest, LogWritesLevelPrefixAndFiltersByLevel)
{
	LogLevelScope level(logLevelWarn);
	StderrRedirect redirect;
	logTrace("trace %d\n", 1);
	logDebug("debug %d\n", 2);
	logInfo("info %d\n", 3);
	logWarn("warn %s\n", "four");
	logError("error %d", 5);
	// The prefix belongs to the call and not to the line: "error 5" had no line break, so this
	// call adds a second "[error] " on the same line.
	logError("\n");
	EXPECT_EQ(redirect.take(), "[warn] warn four\n[error] error 5[error] \n");
}

TEST(InfraMiscTest, LogLevelNoneSilencesButCaptureStillRecords)
{
	LogLevelScope level(logLevelNone);
	// Even with the level at none the capture gets both messages, in call order and without the
	// level prefix.
	CLogCaptureForTesting capture;
	StderrRedirect redirect;
	logError("quiet error\n");
	logTrace("quiet trace\n");
	EXPECT_EQ(redirect.take(), "");
	const std::vector<LogLine> lines = capture.lines();
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(lines[0].level, logLevelError);
	EXPECT_EQ(lines[0].text, "quiet error\n");
	EXPECT_EQ(lines[1].level, logLevelTrace);
	EXPECT_EQ(capture.all(), "quiet error\nquiet trace\n");
}

TEST(InfraMiscTest, LongLinesAreWrittenWhole)
{
	LogLevelScope level(logLevelInfo);
	CLogCaptureForTesting capture;
	StderrRedirect redirect;
	const std::string longText(5000, 'x');
	logInfo("%s|end\n", longText.c_str());
	EXPECT_EQ(redirect.take(), "[info] " + longText + "|end\n");
	EXPECT_EQ(capture.lines().at(0).text, longText + "|end\n");
}

TEST(InfraMiscTest, ParsesLevelNamesAndNumbers)
{
	// In the failing rows the level repeats the preset logLevelInfo, because a failed parse must
	// leave its output untouched. "6" is one past the highest number and "44" has a valid digit
	// followed by a second one.
	const struct
	{
		const char* text;
		bool ok;
		LogLevel level;
	} rows[] = {
		{"trace", true, logLevelTrace}, {"DEBUG", true, logLevelDebug}, {"info", true, logLevelInfo},
		{"Warn", true, logLevelWarn},   {"error", true, logLevelError}, {"none", true, logLevelNone},
		{"0", true, logLevelTrace},     {"5", true, logLevelNone},      {"6", false, logLevelInfo},
		{"", false, logLevelInfo},      {"warning", false, logLevelInfo}, {"44", false, logLevelInfo},
	};
	for (const auto& row : rows) {
		LogLevel level = logLevelInfo;
		EXPECT_EQ(parseLogLevel(row.text, level), row.ok) << row.text;
		EXPECT_EQ(level, row.level) << row.text;
	}
	// Uses another preset than the table, to show that null leaves the variable as it was.
	LogLevel level = logLevelWarn;
	EXPECT_FALSE(parseLogLevel(nullptr, level));
	EXPECT_EQ(level, logLevelWarn);
}

TEST(InfraMiscTest, CapturesNestAndTheInnermostRecords)
{
	CLogCaptureForTesting outer;
	logInfo("before inner\n");
	{
		CLogCaptureForTesting inner;
		logInfo("inside inner\n");
		EXPECT_EQ(inner.count("inside"), 1u);
		EXPECT_FALSE(inner.contains("before"));
	}
	logInfo("after inner\n");
	EXPECT_TRUE(outer.contains("before inner"));
	EXPECT_FALSE(outer.contains("inside inner"));
	EXPECT_TRUE(outer.contains("after inner"));
	outer.clear();
	EXPECT_TRUE(outer.lines().empty());
}

TEST(InfraMiscTest, CaptureAndStderrFromManyThreadsKeepEveryLineWhole)
{
	LogLevelScope level(logLevelInfo);
	CLogCaptureForTesting capture;
	StderrRedirect redirect;
	const int kThreads = 8;
	const int kLines = 200;
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; ++t)
		threads.emplace_back([t] {
			for (int i = 0; i < kLines; ++i)
				logInfo("thread %d line %d %s\n", t, i, "payload-payload-payload-payload");
		});
	for (std::thread& thread : threads)
		thread.join();
	const std::string written = redirect.take();

	// 8 threads with 200 lines each make 1600 records.
	EXPECT_EQ(capture.lines().size(), static_cast<size_t>(kThreads * kLines));
	std::set<std::string> expected;
	for (int t = 0; t < kThreads; ++t)
		for (int i = 0; i < kLines; ++i)
			expected.insert("[info] thread " + std::to_string(t) + " line " + std::to_string(i) +
			                " payload-payload-payload-payload");
	std::istringstream lines(written);
	// The threads interleave in no fixed order, so the lines are compared as sets. A torn or
	// merged line would show up as an unknown entry and leave an expected one missing.
	std::set<std::string> seen;
	for (std::string line; std::getline(lines, line);)
		seen.insert(line);
	EXPECT_EQ(seen, expected);
	EXPECT_EQ(capture.count("thread 3 line "), static_cast<size_t>(kLines));
}

TEST(InfraMiscTest, AssertionReportsAtErrorLevelAndCounts)
{
	CLogCaptureForTesting capture;
	// The count runs on across the whole process, so the checks use the difference from this
	// starting value.
	const unsigned long before = Detail::assertionCountForTesting();
	MIROX_ASSERT(1 + 1 == 2);
	EXPECT_EQ(Detail::assertionCountForTesting(), before);
	// Has to stay directly above the failing assertion, since the expected message contains that
	// assertion's line number.
	const int line = __LINE__ + 1;
	MIROX_ASSERT(2 + 2 == 5);
	MIROX_ASSERT_TEXT(false, "count > 0");
	EXPECT_EQ(Detail::assertionCountForTesting(), before + 2);
	const std::vector<LogLine> lines = capture.lines();
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(lines[0].level, logLevelError);
	EXPECT_EQ(lines[0].text, "assertion failed: 2 + 2 == 5 (" + std::string(__FILE__) + ":" + std::to_string(line) + ")\n");
	EXPECT_NE(lines[1].text.find("assertion failed: count > 0 ("), std::string::npos);
	// Null expression and file are printed as "(null)" instead of being read as strings.
	Detail::reportAssertion(nullptr, nullptr, 0);
	EXPECT_TRUE(capture.contains("assertion failed: (null) ((null):0)"));
}

TEST(InfraMiscTest, VersionRecord)
{
	const CVersion version("StreamHelper", 1, 0, 0, "", "Jan  1 2026");
	EXPECT_EQ(version.name(), "StreamHelper");
	EXPECT_EQ(version.major(), 1);
	EXPECT_EQ(version.minor(), 0);
	EXPECT_EQ(version.patch(), 0);
	EXPECT_EQ(version.revision(), "");
	EXPECT_EQ(version.toString(), "StreamHelper 1.0.0 Jan  1 2026");
	EXPECT_EQ(CVersion("x", 2, 3, 4, "r5", "d").toString(), "x 2.3.4 (r5) d");
	// Null parts count as empty: the blank after the name stays, while the parentheses of the
	// revision and the date drop out.
	EXPECT_EQ(CVersion(nullptr, 0, 0, 0, nullptr, nullptr).toString(), " 0.0.0");
}

TEST(InfraMiscTest, FlexStringKeepsThirtyOneCharactersInline)
{
	const std::string text31(31, 'a');
	flex_string s(text31.c_str());
	EXPECT_TRUE(s.isInline());
	EXPECT_EQ(s.size(), 31u);
	EXPECT_EQ(s.str(), text31);
	s.append("b");
	EXPECT_FALSE(s.isInline()) << "the 32nd character moves it to the heap";
	EXPECT_EQ(s.size(), 32u);
	EXPECT_EQ(s.str(), text31 + "b");
	EXPECT_EQ(s.c_str()[32], '\0');

	flex_string built;
	EXPECT_TRUE(built.empty());
	EXPECT_STREQ(built.c_str(), "");
	// The piece lengths run from 1 to 10, which adds 55 characters per ten rounds and 550 in a
	// hundred.
	for (int i = 0; i < 100; ++i)
		built.append("0123456789", 1 + i % 10);
	EXPECT_EQ(built.size(), 550u);
	// Measuring up to the terminator gives the same length, so no stray zero sits between the
	// pieces.
	EXPECT_EQ(std::string(built.c_str()).size(), 550u);
}

TEST(InfraMiscTest, FlexStringCopiesAreIndependent)
{
	// The lengths lie on both sides of the inline limit: 31 still fits inline, 32 does not.
	for (size_t length : {0u, 5u, 31u, 32u, 200u}) {
		const std::string text(length, 'q');
		flex_string original(text.c_str());
		flex_string copy(original);
		EXPECT_EQ(copy, original);
		EXPECT_EQ(copy.isInline(), length <= flex_string::inlineCapacity);
		// Different addresses show that the copy has storage of its own, inline or on the heap.
		EXPECT_NE(copy.c_str(), original.c_str());
		original.clear();
		original.append("changed");
		EXPECT_EQ(copy.str(), text) << length;

		flex_string assigned("short");
		assigned = copy;
		EXPECT_EQ(assigned.str(), text);
		// The reference makes source and target the same object; the content must survive such an
		// assignment.
		const flex_string& self = assigned;
		assigned = self;
		EXPECT_EQ(assigned.str(), text);
	}
}

TEST(InfraMiscTest, FlexStringAppendsFromItselfAndToleratesNull)
{
	flex_string s("0123456789abcdefghij"); // 20 characters
	s.append(s.c_str(), s.size());         // grows past the inline buffer while reading itself
	EXPECT_EQ(s.str(), "0123456789abcdefghij0123456789abcdefghij");
	s.append(s.c_str());
	EXPECT_EQ(s.size(), 80u);

	flex_string n(nullptr);
	// Null adds nothing even when a length of 5 comes with it, and neither does a valid pointer
	// with length 0.
	n.append(nullptr).append(nullptr, 5).append("x", 0);
	EXPECT_TRUE(n.empty());
	// A string built from null is an empty string, yet it does not compare equal to a null
	// pointer.
	EXPECT_FALSE(n == nullptr);
	EXPECT_TRUE(n == "");

	flex_string a("abc");
	EXPECT_TRUE(a == "abc");
	EXPECT_FALSE(a == "abcd");
	EXPECT_TRUE(a != flex_string("abd"));
	a.clear();
	EXPECT_TRUE(a.empty());
	EXPECT_STREQ(a.c_str(), "");
}

} // namespace
