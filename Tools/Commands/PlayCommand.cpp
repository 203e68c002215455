#include "PlayCommand.h"

#include <cstdio>
#include <memory>

#include <sys/stat.h>

#include "ClipWriter.h"
#include "CommandSupport.h"
#include "HelperClient.h"
#include "IsoTime.h"
#include "PlaybackGroup.h"
#include "PlaybackSpan.h"
#include "PlayedFrames.h"
#include "RecordingIndex.h"
#include "ShutdownSignal.h"
#include "StatusTable.h"

namespace Mirox {
namespace StreamHost {

namespace {

const int64_t kLineIntervalMs = 1000;

/// The input that `out` is (the same file, by any name), or "".
std::string inputThatIs(const std::string& out, const std::vector<std::string>& inputs)
{
	struct stat target;
	if (stat(out.c_str(), &target) != 0)
		return "";
	for (const std::string& input : inputs) {
		struct stat status;
		if (stat(input.c_str(), &status) == 0 && status.st_dev == target.st_dev && status.st_ino == target.st_ino)
			return input;
	}
	return "";
}

bool exists(const std::string& path)
{
	struct stat status;
	return lstat(path.c_str(), &status) == 0;
}

} // namespace

const CommandSpec& playCommandSpec()
{
	static const CommandSpec spec = [] {
		CommandSpec s;
		s.name = "play";
		s.summary = "play recordings as one file list timeline, with a progress bar, and export the span";
		s.positional = "FILE...";
		s.minPositional = 1;
		s.maxPositional = -1;
		s.options = {
		    {"speed", OptionKind::number, "X", "play speed, above 0 forward, below 0 backward (default 1)", -16, 16},
		    {"from", OptionKind::time, "TIME", "start here (default: the first recording's start)"},
		    {"to", OptionKind::time, "TIME", "end here (default: the last recording's end)"},
		    {"out", OptionKind::text, "FILE", "export the played span to FILE (.mkv or .mp4); forward play only"},
		    {"overwrite", OptionKind::flag, "", "let --out replace an existing file (never one of the inputs)"},
		};
		s.details = "The files are one channel's recordings, in any order; each one's time comes from its\n"
		            "container (creation_time) or else from its modification time. Gaps between them are skipped.\n"
		            "TIME is ISO 8601 in UTC, such as 2026-01-02T03:04:05Z.\n";
		s.details += playbackLogNote();
		return s;
	}();
	return spec;
}

int runPlayCommand(const CParsedArguments& arguments)
{
	const float speed = static_cast<float>(arguments.number("speed", 1.0));
	if (speed == 0.0f) {
		reportError("play: --speed: 0 plays nothing; give a speed above 0 (forward) or below 0 (backward)");
		return exitUsage;
	}
	const std::string out = arguments.text("out", "");
	CMediaRecorder::Container container = CMediaRecorder::Container::matroska;
	if (!out.empty()) {
		if (!CMediaRecorder::containerForPath(out, container)) {
			reportError("play: --out: '" + out + "' must end in .mkv or .mp4");
			return exitUsage;
		}
		if (speed < 0) {
			reportError("play: --out exports forward play only; give a speed above 0");
			return exitUsage;
		}
		// Writing the export would destroy what it is made from.
		const std::string input = inputThatIs(out, arguments.positional());
		if (!input.empty()) {
			reportError("play: --out: '" + out + "' is the input '" + input + "'; give another file");
			return exitUsage;
		}
		if (!arguments.has("overwrite") && exists(out)) {
			reportError("play: --out: '" + out + "' exists; give --overwrite to replace it");
			return exitUsage;
		}
	}
	std::vector<RecordingInfo> files;
	for (const std::string& path : arguments.positional()) {
		RecordingInfo info;
		std::string error;
		if (!readRecordingInfo(path, info, error)) {
			reportError("play: " + error);
			return exitFailure;
		}
		files.push_back(info);
	}
	sortByStart(files);
	const int64_t first = files.front().startUtcMs;
	int64_t last = files.front().endUtcMs;
	for (const RecordingInfo& file : files)
		last = std::max(last, file.endUtcMs);
	const int64_t from = arguments.time("from", first);
	const int64_t to = arguments.time("to", last);
	if (from >= to) {
		reportError("play: --from " + formatIsoTime(from) + " is not before --to " + formatIsoTime(to));
		return exitUsage;
	}
	if (from >= last || to <= first) {
		reportError("play: the recordings cover " + formatIsoTime(first) + " to " + formatIsoTime(last) +
		            "; the span asked for lies outside");
		return exitUsage;
	}

	// The export's file is made before anything plays, so that a file that
	// cannot be written ends the command at once.
	std::unique_ptr<CClipWriter> clip;
	if (!out.empty()) {
		clip.reset(new CClipWriter(out, container, "streamhost export", arguments.has("overwrite")));
		if (!clip->prepare()) {
			reportError("play: --out: " + clip->error());
			return exitFailure;
		}
	}
	HelperClient::initialise();
	CPlaybackGroup group;
	std::string error;
	if (!group.open({CPlaybackGroup::ChannelFiles{"play", files}}, error)) {
		reportError("play: " + error);
		return exitFailure;
	}
	if (clip) {
		clip->arm(from, to);
		group.attachClip(0, *clip);
	}
	CPlayedFrames playedFrames(from, to);
	group.helper(0).attach(playedFrames.proc());
	reportInfo("play: " + std::to_string(files.size()) + " file(s), " + formatIsoTime(from) + " to " +
	           formatIsoTime(to) + " at speed " + std::to_string(speed).substr(0, 5));

	const bool terminal = CStatusTable::isTerminal(stdout);
	int64_t lastLineMs = -kLineIntervalMs;
	auto tick = [&] {
		for (const std::string& event : group.takeEvents()) {
			if (terminal)
				std::fputs("\r\x1b[2K", stdout);
			std::printf("%s\n", event.c_str());
		}
		const int64_t position = group.lastFrameUtcMs(0);
		const std::string bar = progressBar(from, to, position, speed);
		const std::string where = position > 0 ? formatIsoTime(position) : "-";
		if (terminal) {
			std::printf("\r\x1b[2K%s  %s  x%.2f", bar.c_str(), where.c_str(), speed);
		} else if (CChannelStats::nowMs() - lastLineMs >= kLineIntervalMs) {
			lastLineMs = CChannelStats::nowMs();
			std::printf("progress %s position=%s\n", bar.c_str(), where.c_str());
		}
		std::fflush(stdout);
	};
	const PlaybackEnd end = playSpan(group, from, to, speed, tick);
	// The statistics see a frame before the clip's receiver, the next in
	// line: let the clip take the frame that ended the span.
	for (int waited = 0; clip && end == PlaybackEnd::reached && waited < 2000; waited += 20) {
		if (clip->reachedEnd() || clip->lastUtcMs() >= group.lastFrameUtcMs(0) || CShutdownSignal::waitFor(20))
			break;
	}
	tick();
	if (terminal)
		std::printf("\n");
	const uint64_t lost = group.framesLost(0);
	group.helper(0).detach(playedFrames.proc(), true);
	const uint64_t played = playedFrames.count();
	group.close();
	reportInfo("play: " + std::string(playbackEndName(end)) + ", " + std::to_string(played) + " frames played, " +
	           std::to_string(lost) + " lost");
	int result = end == PlaybackEnd::reached || end == PlaybackEnd::interrupted ? exitSuccess : exitFailure;
	if (end == PlaybackEnd::stalled || end == PlaybackEnd::timedOut)
		reportError("play: playback " + std::string(playbackEndName(end)));
	if (clip) {
		const bool complete = clip->finish();
		if (!complete) {
			reportError("play: export: " + clip->error());
			result = exitFailure;
		} else if (clip->framesWritten() == 0) {
			reportError("play: export: no frame of the span was played");
			result = exitFailure;
		} else {
			reportInfo("exported " + out + ": " + std::to_string(clip->framesWritten()) + " frames from " +
			           formatIsoTime(clip->firstUtcMs()) + " to " + formatIsoTime(clip->lastUtcMs()));
		}
	}
	return result;
}

} // namespace StreamHost
} // namespace Mirox
