/*
 * Plays several comma-separated lists of recordings in step and reports how closely their frame
 * deliveries matched. runSyncCommand has parseSyncRequest turn the arguments into a SyncRequest,
 * opens one CPlaybackGroup on its lists and hands the group to playSpan, whose callback moves
 * events and rows into the status table. Once playSpan returns, reportSync reads frame counts and
 * the spread out of the group for the messages and the JSON summary, so the group is closed only
 * afterwards. List i of the request must stay entry i of the group, because reportSync pairs them
 * by index.
 */
#include "SyncCommand.h"

#include <algorithm>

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

// Cuts at commas and drops empty parts: "a.mkv,,b.mkv," gives a.mkv and b.mkv, while "" or ","
// gives an empty vector, which parseSyncRequest reports as a list that names no file.
std::vector<std::string> splitList(const std::string& list)
{
	std::vector<std::string> parts;
	size_t start = 0;
	// The bound is <= so that start may equal the size after a trailing comma; that pass finds an
	// empty part, and start then moves to size + 1, which ends the loop.
	while (start <= list.size()) {
		size_t comma = list.find(',', start);
		if (comma == std::string::npos)
			comma = list.size();
		if (comma > start)
			parts.push_back(list.substr(start, comma - start));
		start = comma + 1;
	}
	return parts;
}

std::string baseName(const std::string& path)
{
	const size_t slash = path.rfind('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// The channel all of a list's files name, or -1.
int listChannel(const CPlaybackGroup::ChannelFiles& list)
{
	// front() needs at least one file. parseSyncRequest keeps that rule by refusing an empty list
	// before it is stored.
	int channel = list.files.front().channel;
	for (const RecordingInfo& file : list.files)
		if (file.channel != channel)
			return -1;
	return channel;
}

/// "list1 is channel 0: ch0_a.mkv, ch0_b.mkv": lists are named by their
/// place on the command line, the channel comes from the files' names (when
/// all of them name the same one).
std::string describeList(const CPlaybackGroup::ChannelFiles& list)
{
	const int channel = listChannel(list);
	std::string names;
	for (const RecordingInfo& file : list.files)
		names += (names.empty() ? "" : ", ") + baseName(file.path);
	// Named by place on the command line.
	return list.name + (channel >= 0 ? " is channel " + std::to_string(channel) : std::string()) + ": " + names;
}

} // namespace

const CommandSpec& syncCommandSpec()
{
	// Built by the lambda on the first call and kept for the life of the program, so the returned
	// reference stays valid.
	static const CommandSpec spec = [] {
		CommandSpec s;
		s.name = "sync";
		s.summary = "several file lists played in step (syncTo), with the live status table";
		s.positional = "LIST [LIST...]";
		s.minPositional = 1;
		s.maxPositional = -1;
		// The range for speed, -16 to 16, takes in 0, so parseSyncRequest has to turn 0 away
		// itself.
		s.options = {
		    {"speed", OptionKind::number, "X", "play speed, above 0 forward, below 0 backward (default 1)", -16, 16},
		    {"from", OptionKind::time, "TIME", "start here (default: the earliest recording's start)"},
		    {"to", OptionKind::time, "TIME", "end here (default: the latest recording's end)"},
		    {"duration", OptionKind::integer, "SECONDS", "end after this long at the latest", 1, 86400},
		    jsonSummaryOption(),
		};
		s.details = "Each LIST is one channel's recordings, comma-separated: a.mkv,b.mkv. Every list plays in\n"
		            "a file list helper of its own; all of them join the first one's sync group, so that its\n"
		            "commands are carried out by all in the same pass. At the end it reports how far apart in\n"
		            "real time the lists handed out the frames of one time (median, p99, largest), which\n"
		            "needs recordings with common frame times (copies of one clip, cameras on one clock).\n"
		            "Lists are named list1, list2, ... in order; each ends at its own last frame in the span\n"
		            "(a shorter list does not start over) and sync ends when all have.\n";
		s.details += playbackLogNote();
		return s;
	}();
	return spec;
}

namespace {

/// What the command line asks sync for.
struct SyncRequest
{
	float speed = 1;
	std::vector<CPlaybackGroup::ChannelFiles> lists;
	// Both ends of the span are UTC milliseconds; after a successful parse, from is less than to.
	int64_t from = 0;
	int64_t to = 0;
	int64_t durationMs = 0; ///< 0: no limit
};

/// Reads and checks the options and the lists' recordings; exitSuccess, or
/// the exit code after the error was reported.
int parseSyncRequest(const CParsedArguments& arguments, SyncRequest& request)
{
	request.speed = static_cast<float>(arguments.number("speed", 1.0));
	// Tested after the narrowing to float, so a number too small for a float, such as 1e-60, has
	// already become 0 and is refused here too.
	if (request.speed == 0.0f) {
		reportError("sync: --speed: 0 plays nothing; give a speed above 0 (forward) or below 0 (backward)");
		return exitUsage;
	}
	// Start values that the first recording replaces whatever its times are. Across all lists,
	// first becomes the earliest start and last the latest end, and they serve as defaults for
	// --from and --to.
	int64_t first = INT64_MAX, last = INT64_MIN;
	for (const std::string& list : arguments.positional()) {
		CPlaybackGroup::ChannelFiles channel;
		// Numbered from the lists stored so far: with none stored yet the name is list1, then
		// list2.
		channel.name = "list" + std::to_string(request.lists.size() + 1);
		for (const std::string& path : splitList(list)) {
			RecordingInfo info;
			std::string error;
			if (!readRecordingInfo(path, info, error)) {
				reportError("sync: " + error);
				return exitFailure;
			}
			first = std::min(first, info.startUtcMs);
			last = std::max(last, info.endUtcMs);
			channel.files.push_back(info);
		}
		if (channel.files.empty()) {
			reportError("sync: the list '" + list + "' names no file");
			return exitUsage;
		}
		request.lists.push_back(channel);
	}
	request.from = arguments.time("from", first);
	request.to = arguments.time("to", last);
	// Compared after the defaults are filled in, so a --from at or past the end of the last
	// recording is refused even when no --to was given. Playing backward needs from before to as
	// well; the direction comes from the sign of the speed alone.
	if (request.from >= request.to) {
		reportError("sync: --from " + formatIsoTime(request.from) + " is not before --to " + formatIsoTime(request.to));
		return exitUsage;
	}
	// Seconds to milliseconds: 90 becomes 90000. Without the option the result is 0, which the
	// loop in runSyncCommand takes as no limit.
	request.durationMs = arguments.integer("duration", 0) * 1000;
	return exitSuccess;
}

/// Reports what each list played and the delivery spread.
void reportSync(const SyncRequest& request, const CPlaybackGroup& group, const std::string& endText,
                CJsonSummary& summary)
{
	Json::Value& lists = summary.object()["lists"];
	lists = Json::Value(Json::arrayValue);
	for (size_t i = 0; i < group.size(); ++i) {
		const CPlaybackGroup::ChannelFiles& list = request.lists[i];
		// The times of the first and last frame go into the message only when something was
		// played, as a list without frames has no span to show.
		const uint64_t played = group.framesPlayed(i);
		reportInfo(list.name + ": " + std::to_string(played) + " frames played, " +
		           std::to_string(group.framesLost(i)) + " lost" +
		           (played > 0 ? ", from " + formatIsoTime(group.firstPlayedUtcMs(i)) + " to " +
		                             formatIsoTime(group.lastPlayedUtcMs(i))
		                       : ""));
		Json::Value entry(Json::objectValue);
		entry["name"] = list.name;
		const int channel = listChannel(list);
		// Files that disagree on the channel, or name none, give a JSON null rather than -1, so
		// that readers cannot take -1 for a channel number.
		entry["channel"] = channel >= 0 ? Json::Value(channel) : Json::Value();
		entry["files"] = Json::Value(Json::arrayValue);
		for (const RecordingInfo& file : list.files)
			entry["files"].append(file.path);
		entry["framesPlayed"] = Json::UInt64(played);
		entry["framesLost"] = Json::UInt64(group.framesLost(i));
		entry["firstFrame"] = jsonTime(group.firstPlayedUtcMs(i));
		entry["lastFrame"] = jsonTime(group.lastPlayedUtcMs(i));
		lists.append(entry);
	}
	const int64_t spread = group.maxSpreadMs();
	const CDeliverySpread::Summary measured = group.deliverySpread();
	// This text is used in two ways. With a spread of 0 or more it goes in parentheses after the
	// figure; with a negative spread its first 12 characters, the length of "not measured", are
	// cut off and the rest follows spreadText's output. Anyone who rewords the text for the
	// unmeasured case must keep that beginning, or the message loses the wrong characters.
	const std::string spreadDetails = CDeliverySpread::text(measured);
	// Measured per frame time: when each list handed out the frame of one
	// time, latest minus earliest.
	reportInfo("sync: " + endText + "; largest timestamp difference between synchronised lists: " +
	           spreadText(spread) +
	           (spread >= 0 ? " between the deliveries of one frame time (" + spreadDetails + ")"
	                        : spreadDetails.substr(std::string("not measured").size())));
	Json::Value& json = summary.object()["spread"];
	json["frameTimes"] = Json::UInt64(measured.samples);
	if (spread >= 0) {
		json["maxMs"] = measured.maxMs;
		json["medianMs"] = measured.medianMs;
		json["p99Ms"] = measured.p99Ms;
	} else {
		// Without a measurement maxMs is null and a reason is added; medianMs and p99Ms are left
		// out altogether.
		json["maxMs"] = Json::Value();
		json["reason"] = spreadDetails;
	}
}

} // namespace

int runSyncCommand(const CParsedArguments& arguments)
{
	CJsonSummary summary(arguments, "sync");
	SyncRequest request;
	// A code other than 0 means that the error has been reported already, so only the summary is
	// left to finish.
	if (const int code = parseSyncRequest(arguments, request))
		return summary.finish(code);
	summary.object()["from"] = formatIsoTime(request.from);
	summary.object()["to"] = formatIsoTime(request.to);
	summary.object()["speed"] = request.speed;

	// Set-up.
	HelperClient::initialise();
	CPlaybackGroup group;
	std::string error;
	if (!group.open(request.lists, error)) {
		reportError("sync: " + error);
		return summary.finish(exitFailure);
	}
	reportInfo("sync: " + std::to_string(request.lists.size()) + " lists in one sync group, " +
	           formatIsoTime(request.from) + " to " + formatIsoTime(request.to));
	for (const CPlaybackGroup::ChannelFiles& list : request.lists)
		reportInfo("sync: " + describeList(list));

	// The loop: the span's end is playSpan's; the duration ends it as Ctrl-C would.
	CStatusTable table(summary.output(), CStatusTable::isTerminal(summary.output()));
	// Taken after the group has opened, so the time spent on set-up does not count against
	// --duration.
	const int64_t startMs = CChannelStats::nowMs();
	bool durationOver = false;
	// The callback captures by reference and works on the table, the group and durationOver, all
	// of which outlive the playSpan call.
	const PlaybackEnd end = playSpan(group, request.from, request.to, request.speed, [&] {
		for (const std::string& event : group.takeEvents())
			table.event(event);
		group.tick();
		table.update(group.rows());
		if (request.durationMs > 0 && CChannelStats::nowMs() - startMs >= request.durationMs) {
			// Remembered separately because playSpan sees only a shutdown request and cannot tell
			// an expired duration from Ctrl-C; endText below depends on this flag.
			durationOver = true;
			CShutdownSignal::request();
		}
	});
	table.update(group.rows(), true);
	table.finish();

	const std::string endText = durationOver ? "--duration is over" : playbackEndName(end);
	summary.object()["end"] = endText;
	reportSync(request, group, endText, summary);
	group.close();
	// Only a stalled or timed-out playback counts as a failure; an expired --duration or an
	// interrupt does not by itself change the exit code.
	return summary.finish(end == PlaybackEnd::stalled || end == PlaybackEnd::timedOut ? exitFailure : exitSuccess);
}

} // namespace StreamHost
} // namespace Mirox
