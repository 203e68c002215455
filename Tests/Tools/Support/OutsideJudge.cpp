#include "OutsideJudge.h"

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "TestVideo.h"
#include "ToolProcess.h"

namespace Mirox {
namespace StreamHost {
namespace Testing {

namespace {

const int kJudgeTimeoutMs = 120000;

double number(const Json::Value& value)
{
	if (value.isNumeric())
		return value.asDouble();
	if (value.isString())
		return std::atof(value.asCString());
	return 0;
}

} // namespace

Json::Value probeVideo(const std::string& path)
{
	const std::string ffprobe = findProgram("ffprobe");
	if (ffprobe.empty()) {
		ADD_FAILURE() << "ffprobe is not installed";
		return Json::Value();
	}
	ToolRun run = runTool({ffprobe, "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
	                       "stream=codec_name,width,height,nb_read_frames,start_time:format=format_name,duration,"
	                       "start_time:format_tags=creation_time",
	                       "-of", "json", path},
	                      kJudgeTimeoutMs);
	if (!run.finished || run.exitCode != 0) {
		ADD_FAILURE() << "ffprobe failed on " << path << ": " << run.errors;
		return Json::Value();
	}
	Json::Value parsed;
	Json::CharReaderBuilder builder;
	std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	std::string errors;
	if (!reader->parse(run.output.data(), run.output.data() + run.output.size(), &parsed, &errors)) {
		ADD_FAILURE() << "ffprobe output is not JSON: " << errors;
		return Json::Value();
	}
	const Json::Value& stream = parsed["streams"][0];
	const Json::Value& format = parsed["format"];
	Json::Value result;
	result["codec_name"] = stream["codec_name"];
	result["width"] = stream["width"];
	result["height"] = stream["height"];
	result["nb_read_frames"] = static_cast<int>(number(stream["nb_read_frames"]));
	result["start_time"] = number(stream["start_time"]);
	result["format_name"] = format["format_name"];
	result["duration"] = number(format["duration"]);
	result["creation_time"] = format["tags"]["creation_time"];
	return result;
}

std::string decodeErrors(const std::string& path)
{
	const std::string ffmpeg = findProgram("ffmpeg");
	if (ffmpeg.empty())
		return "ffmpeg is not installed";
	// The pictures go out with their own times: at the file's nominal frame
	// rate two pictures closer than one frame apart (a reconnect, a held
	// time moved on) would read as a muxing error, which is not a decoding one.
	ToolRun run = runTool({ffmpeg, "-nostdin", "-v", "error", "-i", path, "-fps_mode", "passthrough", "-f", "null", "-"},
	                      kJudgeTimeoutMs);
	if (!run.finished)
		return "ffmpeg did not finish";
	return run.output + run.errors + (run.exitCode != 0 ? "exit code " + std::to_string(run.exitCode) : "");
}

std::vector<std::string> decodedPictureMd5s(const std::string& path)
{
	std::vector<std::string> md5s;
	const std::string ffmpeg = findProgram("ffmpeg");
	if (ffmpeg.empty()) {
		ADD_FAILURE() << "ffmpeg is not installed";
		return md5s;
	}
	// Every decoded picture in presentation order, none dropped or repeated
	// to keep a frame rate.
	ToolRun run = runTool({ffmpeg, "-nostdin", "-v", "error", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough",
	                       "-f", "framemd5", "-"},
	                      kJudgeTimeoutMs);
	if (!run.finished || run.exitCode != 0) {
		ADD_FAILURE() << "ffmpeg framemd5 failed on " << path << ": " << run.errors;
		return md5s;
	}
	size_t start = 0;
	while (start < run.output.size()) {
		size_t end = run.output.find('\n', start);
		if (end == std::string::npos)
			end = run.output.size();
		const std::string line = run.output.substr(start, end - start);
		start = end + 1;
		if (line.empty() || line[0] == '#')
			continue;
		const size_t comma = line.rfind(',');
		if (comma != std::string::npos)
			md5s.push_back(line.substr(comma + 1 + (line[comma + 1] == ' ' ? 1 : 0)));
	}
	return md5s;
}

} // namespace Testing
} // namespace StreamHost
} // namespace Mirox
