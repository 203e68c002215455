// libStreamHelper.so as a host loads it: it resolves the platform's and
// jsoncpp's symbols from the host process, so it may need nothing but the
// system runtime, and it exports what its clients call.

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifndef STREAMHELPER_LIBRARY_PATH
#error "STREAMHELPER_LIBRARY_PATH names the built library (Tests/CMakeLists.txt)"
#endif
#ifndef STREAMHELPER_SANITIZE_BUILD
#define STREAMHELPER_SANITIZE_BUILD ""
#endif

namespace {

// Runs a command and returns its standard output; `status` gets its exit status.
std::string run(const std::string& command, int& status)
{
	std::string output;
	FILE* pipe = popen(command.c_str(), "r");
	if (!pipe) {
		status = -1;
		return output;
	}
	char buffer[4096];
	size_t got;
	while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
		output.append(buffer, got);
	status = pclose(pipe);
	return output;
}

std::vector<std::string> lines(const std::string& text)
{
	std::vector<std::string> result;
	size_t start = 0;
	while (start < text.size()) {
		size_t end = text.find('\n', start);
		if (end == std::string::npos)
			end = text.size();
		result.push_back(text.substr(start, end - start));
		start = end + 1;
	}
	return result;
}

bool startsWith(const std::string& text, const char* prefix)
{
	return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

std::vector<std::string> neededLibraries()
{
	int status = 0;
	std::string output = run(std::string("readelf -d '") + STREAMHELPER_LIBRARY_PATH + "'", status);
	EXPECT_EQ(status, 0) << output;
	std::vector<std::string> needed;
	for (const std::string& line : lines(output)) {
		if (line.find("(NEEDED)") == std::string::npos)
			continue;
		size_t open = line.find('[');
		size_t close = line.find(']', open);
		if (open != std::string::npos && close != std::string::npos)
			needed.push_back(line.substr(open + 1, close - open - 1));
	}
	return needed;
}

TEST(LibraryLinkageTest, NeedsOnlyTheSystemRuntime)
{
	std::vector<const char*> allowed = {"libstdc++.so", "libm.so", "libgcc_s.so", "libc.so", "ld-linux"};
	// The sanitizers bring their runtime with them.
	if (std::string(STREAMHELPER_SANITIZE_BUILD) != "") {
		allowed.push_back("libasan.so");
		allowed.push_back("libubsan.so");
		allowed.push_back("libtsan.so");
	}
	std::vector<std::string> needed = neededLibraries();
	bool sawLibc = false;
	for (const std::string& library : needed) {
		bool ok = false;
		for (const char* prefix : allowed)
			ok = ok || startsWith(library, prefix);
		EXPECT_TRUE(ok) << library << " must come from the host process, not be linked";
		sawLibc = sawLibc || startsWith(library, "libc.so");
	}
	EXPECT_TRUE(sawLibc) << "readelf output not understood";
}

TEST(LibraryLinkageTest, ExportsTheMediaFrame)
{
	int status = 0;
	std::string output = run(std::string("nm -D --defined-only '") + STREAMHELPER_LIBRARY_PATH + "'", status);
	ASSERT_EQ(status, 0) << output;
	// Clients build and read frames through these.
	for (const char* symbol : {"_ZN5Mirox6Stream11CMediaFrameC1Ej", "_ZN5Mirox6Stream11CMediaFrame7setTypeEi",
	                           "_ZNK5Mirox6Stream11CMediaFrame7getTypeEv", "_ZNK5Mirox6Stream11CMediaFrame6getUtcEv"})
		EXPECT_NE(output.find(std::string(" ") + symbol + "\n"), std::string::npos) << symbol;
}

} // namespace
