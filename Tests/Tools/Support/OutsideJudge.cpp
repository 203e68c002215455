/*
 * Runs ffprobe and ffmpeg as child processes on a video file and turns what they print into values
 * that a test can compare. Each run follows the same path: look the program up, run it under one
 * shared time limit, check how it ended, then read its text output. decodeErrors reports a missing
 * program or a timeout in the string it returns, while the probing and picture functions record a
 * test failure and return an empty value.
 */
#include "OutsideJudge.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "TestVideo.h"
#include "ToolProcess.h"

namespace Mirox {
namespace StreamHost {
namespace Testing {

namespace {

const int kJudgeTimeoutMs = 120000;

// Pictures go out one each with the time they carry. Without the encoder
// time base taken from the file, ffmpeg 5.1 rounds times to the nominal
// frame rate, and two pictures closer than one frame apart (a reconnect, a
// held time moved on) then read as a muxing error, which is not a decoding one.
const char* const kOwnTimes[] = {"-fps_mode", "passthrough", "-enc_time_base", "-1"};

// ffprobe writes some numbers in its JSON as strings, such as "nb_read_frames": "25", and others
// such as width as plain numbers, so both forms are accepted. A missing field arrives as null and
// gives 0, which a caller can't tell from a real 0.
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
	// Both references point into parsed, so it must outlive them. With no video stream the lookup
	// yields null, and the result then has null codec and size and 0 frames, without a test
	// failure.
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
	std::vector<std::string> args = {ffmpeg, "-nostdin", "-v", "error", "-i", path};
	// ffmpeg applies options to the next file named, so these must come after the input and before
	// the output.
	args.insert(args.end(), std::begin(kOwnTimes), std::end(kOwnTimes));
	args.insert(args.end(), {"-f", "null", "-"});
	ToolRun run = runTool(args, kJudgeTimeoutMs);
	if (!run.finished)
		return "ffmpeg did not finish";
	// The exit code is added so that a run that fails without printing anything still doesn't look
	// like a clean decode.
	return run.output + run.errors + (run.exitCode != 0 ? "exit code " + std::to_string(run.exitCode) : "");
}

std::vector<DecodedPicture> decodedPictures(const std::string& path)
{
	std::vector<DecodedPicture> pictures;
	const std::string ffmpeg = findProgram("ffmpeg");
	if (ffmpeg.empty()) {
		ADD_FAILURE() << "ffmpeg is not installed";
		return pictures;
	}
	std::vector<std::string> args = {ffmpeg, "-nostdin", "-v", "error", "-i", path, "-map", "0:v:0"};
	args.insert(args.end(), std::begin(kOwnTimes), std::end(kOwnTimes));
	args.insert(args.end(), {"-f", "framemd5", "-"});
	ToolRun run = runTool(args, kJudgeTimeoutMs);
	if (!run.finished || run.exitCode != 0) {
		ADD_FAILURE() << "ffmpeg framemd5 failed on " << path << ": " << run.errors;
		return pictures;
	}
	// "#tb 0: 1/1000" gives the time base, then one line per picture:
	// stream, dts, pts, duration, size, md5.
	int64_t num = 1;
	int64_t den = 1000;
	std::istringstream lines(run.output);
	for (std::string line; std::getline(lines, line);) {
		// Must come before the skip of '#' lines below, which would otherwise swallow the time
		// base.
		if (line.compare(0, 7, "#tb 0: ") == 0) {
			const size_t slash = line.find('/');
			if (slash != std::string::npos) {
				num = std::atoll(line.substr(7, slash - 7).c_str());
				den = std::atoll(line.substr(slash + 1).c_str());
			}
			continue;
		}
		if (line.empty() || line[0] == '#')
			continue;
		std::vector<std::string> fields;
		std::istringstream row(line);
		// Columns are padded with spaces, so " 40" becomes "40". For an all-blank field the search
		// returns npos, which min cuts to the field's length.
		for (std::string field; std::getline(row, field, ',');)
			fields.push_back(field.erase(0, std::min(field.size(), field.find_first_not_of(' '))));
		if (fields.size() < 6 || den <= 0)
			continue;
		// Multiplying before dividing keeps the integer arithmetic from collapsing to 0: at
		// 1/90000, a pts of 3600 gives 3600 * 1 * 1000 / 90000 = 40 ms. Fractions of a millisecond
		// are dropped.
		pictures.push_back({std::atoll(fields[2].c_str()) * num * 1000 / den, fields[5]});
	}
	return pictures;
}

std::vector<std::string> decodedPictureMd5s(const std::string& path)
{
	std::vector<std::string> md5s;
	for (const DecodedPicture& picture : decodedPictures(path))
		md5s.push_back(picture.md5);
	return md5s;
}

} // namespace Testing
} // namespace StreamHost
} // namespace Mirox
