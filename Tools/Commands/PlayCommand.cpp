/*
 * Plays one channel's recordings as a single timeline and can export the played span to a file.
 * parsePlayRequest settles the options, the sorted file list and the span before a writer or a
 * playback group exists. playSpan then drives the group and calls the progress display as it goes,
 * while the clip writer gets its frames from the same group. Once play is over, the group's
 * counters are copied into a PlayOutcome and the group is closed; only then is the clip finished
 * and the result reported.
 */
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
	// Compares device and inode numbers, so another spelling of the path, a symbolic link or a
	// hard link to an input is recognised as well.
	struct stat target;
	// An output that does not exist yet cannot be one of the inputs.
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
	// lstat looks at the link itself, so a dangling symbolic link counts as existing and is not
	// replaced without --overwrite.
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
		// No upper limit on the number of files.
		s.maxPositional = -1;
		s.options = {
		    {"speed", OptionKind::number, "X", "play speed, above 0 forward, below 0 backward (default 1)", -16, 16},
		    {"from", OptionKind::time, "TIME", "start here (default: the first recording's start)"},
		    {"to", OptionKind::time, "TIME", "end here (default: the last recording's end)"},
		    {"out", OptionKind::text, "FILE", "export the played span to FILE (.mkv or .mp4); forward play only"},
		    {"overwrite", OptionKind::flag, "", "let --out replace an existing file (never one of the inputs)"},
		    jsonSummaryOption(),
		};
		s.details = "The files are one channel's recordings, in any order; each one's time comes from its\n"
		            "container (creation_time) or else from its modification time. Gaps between them are skipped.\n"
		            "TIME is ISO 8601 in UTC, such as 2026-01-02T03:04:05Z. Play ends at the end of the span\n"
		            "(the file list would start over at its first file) and says which frames it played.\n";
		s.details += playbackLogNote();
		return s;
	}();
	return spec;
}

namespace {

/// What the command line asks play for.
struct PlayRequest
{
	float speed = 1;
	std::string out; ///< "" for no export
	CMediaRecorder::Container container = CMediaRecorder::Container::matroska;
	bool overwrite = false;
	// Never empty once parsing has succeeded.
	std::vector<RecordingInfo> files; ///< sorted by start
	// The span in UTC milliseconds, with from < to after parsing. It may reach past the recordings
	// at either end.
	int64_t from = 0;
	int64_t to = 0;
};

/// Reads and checks the options and the recordings; exitSuccess, or the
/// exit code after the error was reported.
int parsePlayRequest(const CParsedArguments& arguments, PlayRequest& request)
{
	request.speed = static_cast<float>(arguments.number("speed", 1.0));
	// Tested after the conversion to float, so a value too small for a float, which becomes 0, is
	// refused as well.
	if (request.speed == 0.0f) {
		reportError("play: --speed: 0 plays nothing; give a speed above 0 (forward) or below 0 (backward)");
		return exitUsage;
	}
	request.out = arguments.text("out", "");
	request.overwrite = arguments.has("overwrite");
	if (!request.out.empty()) {
		const std::string& out = request.out;
		// Also stores the container that belongs to the ending in the request.
		if (!CMediaRecorder::containerForPath(out, request.container)) {
			reportError("play: --out: '" + out + "' must end in .mkv or .mp4");
			return exitUsage;
		}
		if (request.speed < 0) {
			reportError("play: --out exports forward play only; give a speed above 0");
			return exitUsage;
		}
		// Writing the export would destroy what it is made from.
		const std::string input = inputThatIs(out, arguments.positional());
		// Comes before the --overwrite check, so that option cannot lift this refusal.
		if (!input.empty()) {
			reportError("play: --out: '" + out + "' is the input '" + input + "'; give another file");
			return exitUsage;
		}
		if (!request.overwrite && exists(out)) {
			reportError("play: --out: '" + out + "' exists; give --overwrite to replace it");
			return exitUsage;
		}
	}
	for (const std::string& path : arguments.positional()) {
		RecordingInfo info;
		std::string error;
		// One unreadable recording ends the command; the others are not played without it.
		if (!readRecordingInfo(path, info, error)) {
			reportError("play: " + error);
			return exitFailure;
		}
		request.files.push_back(info);
	}
	// Has to come before front() is taken as the earliest start.
	sortByStart(request.files);
	const int64_t first = request.files.front().startUtcMs;
	// Sorting by start says nothing about ends. With files from 10:00 to 11:00 and from 10:10 to
	// 10:20, the timeline ends at 11:00, although the second file sorts last.
	int64_t last = request.files.front().endUtcMs;
	for (const RecordingInfo& file : request.files)
		last = std::max(last, file.endUtcMs);
	request.from = arguments.time("from", first);
	request.to = arguments.time("to", last);
	if (request.from >= request.to) {
		reportError("play: --from " + formatIsoTime(request.from) + " is not before --to " + formatIsoTime(request.to));
		return exitUsage;
	}
	// Touching is not overlapping. For recordings from 10:00 to 11:00, --from 11:00 is refused,
	// while 09:00 to 10:30 is accepted because part of it is covered.
	if (request.from >= last || request.to <= first) {
		reportError("play: the recordings cover " + formatIsoTime(first) + " to " + formatIsoTime(last) +
		            "; the span asked for lies outside");
		return exitUsage;
	}
	return exitSuccess;
}

/// The progress bar: redrawn in place on a terminal, a line a second off one.
class CPlayProgress
{
public:
	CPlayProgress(FILE* out, const PlayRequest& request)
	    : m_out(out), m_terminal(CStatusTable::isTerminal(out)), m_request(request)
	{
	}

	void tick(CPlaybackGroup& group)
	{
		// Events go out before the bar. On a terminal the bar's line is erased first, so the event
		// takes its place and the bar is drawn again below it.
		for (const std::string& event : group.takeEvents()) {
			if (m_terminal)
				std::fputs("\r\x1b[2K", m_out);
			std::fprintf(m_out, "%s\n", event.c_str());
		}
		const int64_t position = group.lastFrameUtcMs(0);
		// The last frame starts one frame before the span's end.
		const int64_t shown = m_ended ? (m_request.speed > 0 ? m_request.to : m_request.from) : position;
		// Only the bar is moved to the span's end, which for backward play is its start; the time
		// printed beside it remains that of the last frame.
		const std::string bar = progressBar(m_request.from, m_request.to, shown, m_request.speed);
		// A position of 0 means that no frame has been played yet.
		const std::string where = position > 0 ? formatIsoTime(position) : "-";
		if (m_terminal) {
			// Returns to the start of the line and clears it, with no newline, so each tick
			// overwrites the one before.
			std::fprintf(m_out, "\r\x1b[2K%s  %s  x%.2f", bar.c_str(), where.c_str(), m_request.speed);
		} else if (CChannelStats::nowMs() - m_lastLineMs >= kLineIntervalMs) {
			m_lastLineMs = CChannelStats::nowMs();
			std::fprintf(m_out, "progress %s position=%s\n", bar.c_str(), where.c_str());
		}
		// The bar has no newline, so without a flush it could sit in the buffer.
		std::fflush(m_out);
	}

	/// The last line shows where it ended.
	void finish(CPlaybackGroup& group, bool reached)
	{
		m_ended = reached;
		// Lets the final line through off a terminal even if one was printed less than a second
		// ago.
		m_lastLineMs = -kLineIntervalMs;
		tick(group);
		if (m_terminal)
			std::fputs("\n", m_out);
	}

private:
	FILE* const m_out;
	const bool m_terminal;
	const PlayRequest& m_request;
	// One interval before zero, so the first tick prints whatever the clock reads.
	int64_t m_lastLineMs = -kLineIntervalMs;
	bool m_ended = false;
};

/// What was played, for the report.
struct PlayOutcome
{
	PlaybackEnd end = PlaybackEnd::reached;
	uint64_t played = 0;
	uint64_t lost = 0;
	// Put into the text report only when at least one frame was played.
	int64_t firstUtcMs = 0;
	int64_t lastUtcMs = 0;
};

/// Reports the playback and finishes the export; the exit code.
int reportPlayback(const PlayRequest& request, const PlayOutcome& outcome, CClipWriter* clip, CJsonSummary& summary)
{
	reportInfo("play: " + std::string(playbackEndName(outcome.end)) + ", " + std::to_string(outcome.played) +
	           " frames played, " + std::to_string(outcome.lost) + " lost" +
	           (outcome.played > 0
	                ? ", from " + formatIsoTime(outcome.firstUtcMs) + " to " + formatIsoTime(outcome.lastUtcMs)
	                : ""));
	Json::Value& json = summary.object();
	json["end"] = playbackEndName(outcome.end);
	json["framesPlayed"] = Json::UInt64(outcome.played);
	json["framesLost"] = Json::UInt64(outcome.lost);
	json["firstFrame"] = jsonTime(outcome.firstUtcMs);
	json["lastFrame"] = jsonTime(outcome.lastUtcMs);
	// Ending play by a signal counts as success; any end other than reached or interrupted fails
	// the command.
	int result = outcome.end == PlaybackEnd::reached || outcome.end == PlaybackEnd::interrupted ? exitSuccess
	                                                                                           : exitFailure;
	if (outcome.end == PlaybackEnd::stalled || outcome.end == PlaybackEnd::timedOut)
		reportError("play: playback " + std::string(playbackEndName(outcome.end)));
	if (!clip)
		return result;
	// Done however the playback ended, and before the writer's totals are read.
	const bool complete = clip->finish();
	Json::Value& exported = json["export"];
	exported["path"] = request.out;
	exported["frames"] = Json::UInt64(clip->framesWritten());
	exported["firstFrame"] = jsonTime(clip->firstUtcMs());
	exported["lastFrame"] = jsonTime(clip->lastUtcMs());
	if (!complete) {
		reportError("play: export: " + clip->error());
		result = exitFailure;
	} else if (clip->framesWritten() == 0) {
		// An export that finished without a frame is still a failure. An export that worked does
		// not clear a failure from the playback itself, as result is left alone then.
		reportError("play: export: no frame of the span was played");
		result = exitFailure;
	} else {
		reportInfo("exported " + request.out + ": " + std::to_string(clip->framesWritten()) + " frames from " +
		           formatIsoTime(clip->firstUtcMs()) + " to " + formatIsoTime(clip->lastUtcMs()));
	}
	return result;
}

} // namespace

int runPlayCommand(const CParsedArguments& arguments)
{
	CJsonSummary summary(arguments, "play");
	PlayRequest request;
	if (const int code = parsePlayRequest(arguments, request))
		return summary.finish(code);
	Json::Value& json = summary.object();
	json["files"] = Json::Value(Json::arrayValue);
	for (const RecordingInfo& file : request.files)
		json["files"].append(file.path);
	json["from"] = formatIsoTime(request.from);
	json["to"] = formatIsoTime(request.to);
	json["speed"] = request.speed;

	// Set-up. The export's file is made before anything plays, so that a
	// file that cannot be written ends the command at once.
	std::unique_ptr<CClipWriter> clip;
	if (!request.out.empty()) {
		clip.reset(new CClipWriter(request.out, request.container, "streamhost export", request.overwrite));
		if (!clip->prepare()) {
			reportError("play: --out: " + clip->error());
			return summary.finish(exitFailure);
		}
	}
	HelperClient::initialise();
	// Declared after clip, so the group is destroyed first and cannot outlive the writer attached
	// to it.
	CPlaybackGroup group;
	std::string error;
	// The only channel, which is why index 0 is used in all the calls below.
	if (!group.open({CPlaybackGroup::ChannelFiles{"play", request.files}}, error)) {
		reportError("play: " + error);
		return summary.finish(exitFailure);
	}
	if (clip) {
		// The writer has to know the span before frames can reach it.
		clip->arm(request.from, request.to);
		group.attachClip(0, *clip);
	}
	// Five characters are enough for the speed: 1.000000 is shown as 1.000 and -16.000000 as
	// -16.0.
	reportInfo("play: " + std::to_string(request.files.size()) + " file(s), " + formatIsoTime(request.from) + " to " +
	           formatIsoTime(request.to) + " at speed " + std::to_string(request.speed).substr(0, 5));

	// The loop.
	CPlayProgress progress(summary.output(), request);
	PlayOutcome outcome;
	outcome.end = playSpan(group, request.from, request.to, request.speed, [&] { progress.tick(group); });
	// The statistics see a frame before the clip's receiver, the next in
	// line: let the clip take the frame that ended the span.
	for (int waited = 0; clip && outcome.end == PlaybackEnd::reached && waited < 2000; waited += 20) {
		// Up to 100 waits of 20 ms, 2 s in all. The wait ends early when the writer has seen the
		// span's end, has caught up with the last frame counted, or a signal came.
		if (clip->reachedEnd() || clip->lastUtcMs() >= group.lastFrameUtcMs(0) || CShutdownSignal::waitFor(20))
			break;
	}
	// Must run before close(), since it still takes events and the position from the group.
	progress.finish(group, outcome.end == PlaybackEnd::reached);
	outcome.lost = group.framesLost(0);
	outcome.played = group.framesPlayed(0);
	outcome.firstUtcMs = group.firstPlayedUtcMs(0);
	outcome.lastUtcMs = group.lastPlayedUtcMs(0);
	// Closed before reportPlayback finishes the clip, so that the group is done delivering by
	// then. The counters were read above, while it was open.
	group.close();

	return summary.finish(reportPlayback(request, outcome, clip.get(), summary));
}

} // namespace StreamHost
} // namespace Mirox
