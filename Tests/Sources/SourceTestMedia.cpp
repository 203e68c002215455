/*
 * Runs the ffmpeg and ffprobe command-line tools through the shell, to produce recordings and to
 * turn their text reports into expected values. Recordings go to one folder set up on first use,
 * and make() remembers its result by name, so that a recording is encoded once per process.
 * judgeFrames() and judgePictureTypes() both give times in milliseconds from the start of the
 * file, so their results can be matched by time. A tool that cannot run leaves an empty result
 * instead of raising an error.
 */
#include "SourceTestMedia.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/md5.h>
}

namespace Mirox {
namespace SourcesTest {

namespace {

// Held in make() for the whole ffmpeg run, so a second caller asking for the same name waits for
// the finished file instead of encoding it again.
std::mutex g_mutex;

void removeDirectory()
{
	// The overload with an error code does not throw on a file system error; an exception leaving
	// an exit handler would terminate the program.
	std::error_code ignored;
	std::filesystem::remove_all(CTestMedia::directory(), ignored);
}

// Inside single quotes the shell takes everything literally except the quote itself, which is
// written by closing, escaping and reopening: it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text)
{
	std::string result = "'";
	for (char c : text) {
		if (c == '\'')
			result += "'\\''";
		else
			result += c;
	}
	return result + "'";
}

} // namespace

const std::string& CTestMedia::directory()
{
	static const std::string folder = [] {
		char pattern[] = "/tmp/mirox-sources-XXXXXX";
		const char* made = mkdtemp(pattern);
		std::string path = made ? made : "/tmp";
		return path;
	}();
	// Registered after `folder` is constructed. Exit handlers and static destructors run in
	// reverse order, so removeDirectory() still finds the string alive.
	static bool cleanup = [] { return std::atexit(removeDirectory) == 0; }();
	(void)cleanup;
	return folder;
}

std::string CTestMedia::make(const std::string& name, const std::string& arguments)
{
	std::lock_guard<std::mutex> guard(g_mutex);
	static std::map<std::string, std::string> made;
	// The name alone is the key: a later call with the same name and other arguments gets the
	// first recording. A failure is remembered too, as an empty path, and is not tried again.
	auto found = made.find(name);
	if (found != made.end())
		return found->second;
	std::string path = directory() + "/" + name;
	std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments + " " + shellQuoted(path);
	std::string result = std::system(command.c_str()) == 0 ? path : std::string();
	made[name] = result;
	return result;
}

std::string CTestMedia::cut(const std::string& path, const std::string& name, uint64_t bytes)
{
	std::string target = directory() + "/" + name;
	std::ifstream in(path, std::ios::binary);
	std::ofstream out(target, std::ios::binary | std::ios::trunc);
	std::vector<char> buffer(static_cast<size_t>(bytes));
	in.read(buffer.data(), static_cast<std::streamsize>(bytes));
	// gcount() is what was really read, so a source shorter than `bytes` is copied whole, without
	// padding.
	out.write(buffer.data(), in.gcount());
	return target;
}

uint64_t CTestMedia::sizeOf(const std::string& path)
{
	std::error_code error;
	uintmax_t size = std::filesystem::file_size(path, error);
	return error ? 0 : static_cast<uint64_t>(size);
}

std::vector<JudgedFrame> judgeFrames(const std::string& path, const std::string& videoFilter)
{
	std::vector<JudgedFrame> frames;
	std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -i " + shellQuoted(path) + " -c copy -bsf:v " +
	                      videoFilter + " -f framemd5 -";
	FILE* pipe = popen(command.c_str(), "r");
	if (!pipe)
		return frames;
	std::map<int, AVRational> timeBases;
	std::map<int, bool> video;
	char line[4096];
	while (std::fgets(line, sizeof(line), pipe)) {
		int stream = 0;
		int num = 0;
		int den = 0;
		char kind[32] = {0};
		if (std::sscanf(line, "#tb %d: %d/%d", &stream, &num, &den) == 3) {
			timeBases[stream] = AVRational{num, den};
			continue;
		}
		if (std::sscanf(line, "#media_type %d: %31s", &stream, kind) == 2) {
			video[stream] = std::string(kind) == "video";
			continue;
		}
		if (line[0] == '#')
			continue;
		long long dts = 0;
		long long pts = 0;
		long long duration = 0;
		int size = 0;
		char hash[64] = {0};
		const int fields =
		    std::sscanf(line, "%d, %lld, %lld, %lld, %d, %32[0-9a-f]", &stream, &dts, &pts, &duration, &size, hash);
		if (fields != 6)
			continue;
		// The header lines with the time bases come before the packets. With a time base of
		// 1/12800, a pts of 512 becomes 40 ms.
		int64_t ms = av_rescale_q(pts, timeBases[stream], AVRational{1, 1000});
		frames.push_back({video[stream], ms > 0 ? ms : 0, size, hash});
	}
	pclose(pipe);
	return frames;
}

std::map<int64_t, char> judgePictureTypes(const std::string& path)
{
	// Times count from the file's start time, as in judgeFrames (ffmpeg's copy starts there).
	const std::string command = "ffprobe -v error -select_streams v:0 -show_entries "
	                            "frame=pts_time,pict_type:format=start_time -of csv=p=0 " +
	                            shellQuoted(path);
	FILE* pipe = popen(command.c_str(), "r");
	if (!pipe)
		return {};
	std::vector<std::pair<double, char>> frames;
	double start = 0;
	char line[512];
	while (std::fgets(line, sizeof(line), pipe)) {
		double seconds = 0;
		char type = 0;
		// A frame line has a time and a type, such as "0.040000,P"; a line without a comma is the
		// start time. The frames are kept in a list because the start time may arrive after them.
		if (std::sscanf(line, "%lf,%c", &seconds, &type) == 2)
			frames.emplace_back(seconds, type);
		else if (!std::strchr(line, ','))
			std::sscanf(line, "%lf", &start);
	}
	pclose(pipe);
	std::map<int64_t, char> types;
	// Rounding keeps the keys exact: 1.44 - 1.4 is not quite 0.04 in binary, but still gives 40.
	for (const auto& frame : frames)
		types[std::llround((frame.first - start) * 1000.0)] = frame.second;
	return types;
}

std::string md5Of(const uint8_t* data, size_t size)
{
	uint8_t digest[16];
	av_md5_sum(digest, data, size);
	// Room for 32 digits and a terminator; each snprintf writes two digits and a null that the
	// next one overwrites.
	char text[33];
	for (int i = 0; i < 16; ++i)
		std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
	return std::string(text, 32);
}

} // namespace SourcesTest
} // namespace Mirox
