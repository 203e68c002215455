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

std::vector<std::string> splitList(const std::string& list)
{
	std::vector<std::string> parts;
	size_t start = 0;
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

} // namespace

const CommandSpec& syncCommandSpec()
{
	static const CommandSpec spec = [] {
		CommandSpec s;
		s.name = "sync";
		s.summary = "several file lists played in step (syncTo), with the live status table";
		s.positional = "LIST [LIST...]";
		s.minPositional = 1;
		s.maxPositional = -1;
		s.options = {
		    {"speed", OptionKind::number, "X", "play speed, above 0 forward, below 0 backward (default 1)", -16, 16},
		    {"from", OptionKind::time, "TIME", "start here (default: the earliest recording's start)"},
		    {"to", OptionKind::time, "TIME", "end here (default: the latest recording's end)"},
		    {"duration", OptionKind::integer, "SECONDS", "end after this long at the latest", 1, 86400},
		};
		s.details = "Each LIST is one channel's recordings, comma-separated: a.mkv,b.mkv. Every list plays in\n"
		            "a file list helper of its own; all of them join the first one's sync group, so that its\n"
		            "commands are carried out by all in the same pass. At the end it reports how far apart in\n"
		            "real time the lists handed out the frames of one time (median, p99, largest), which\n"
		            "needs recordings with common frame times (copies of one clip, cameras on one clock).\n";
		s.details += playbackLogNote();
		return s;
	}();
	return spec;
}

int runSyncCommand(const CParsedArguments& arguments)
{
	const float speed = static_cast<float>(arguments.number("speed", 1.0));
	if (speed == 0.0f) {
		reportError("sync: --speed: 0 plays nothing; give a speed above 0 (forward) or below 0 (backward)");
		return exitUsage;
	}
	std::vector<CPlaybackGroup::ChannelFiles> channels;
	int64_t first = INT64_MAX, last = INT64_MIN;
	for (const std::string& list : arguments.positional()) {
		CPlaybackGroup::ChannelFiles channel;
		channel.name = "list" + std::to_string(channels.size() + 1);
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
		channels.push_back(channel);
	}
	const int64_t from = arguments.time("from", first);
	const int64_t to = arguments.time("to", last);
	if (from >= to) {
		reportError("sync: --from " + formatIsoTime(from) + " is not before --to " + formatIsoTime(to));
		return exitUsage;
	}
	HelperClient::initialise();
	CPlaybackGroup group;
	std::string error;
	if (!group.open(channels, error)) {
		reportError("sync: " + error);
		return exitFailure;
	}
	reportInfo("sync: " + std::to_string(channels.size()) + " lists in one sync group, " + formatIsoTime(from) +
	           " to " + formatIsoTime(to));
	CStatusTable table(stdout, CStatusTable::isTerminal(stdout));
	const int64_t startMs = CChannelStats::nowMs();
	const int64_t durationMs = arguments.integer("duration", 0) * 1000;
	bool durationOver = false;
	auto tick = [&] {
		for (const std::string& event : group.takeEvents())
			table.event(event);
		group.tick();
		table.update(group.rows());
		// The span's end is the loop's; the duration ends it as Ctrl-C would.
		if (durationMs > 0 && CChannelStats::nowMs() - startMs >= durationMs) {
			durationOver = true;
			CShutdownSignal::request();
		}
	};
	const PlaybackEnd end = playSpan(group, from, to, speed, tick);
	table.update(group.rows(), true);
	table.finish();
	for (size_t i = 0; i < group.size(); ++i)
		reportInfo(channels[i].name + ": " + std::to_string(group.framesDelivered(i)) + " frames played, " +
		           std::to_string(group.framesLost(i)) + " lost");
	const int64_t spread = group.maxSpreadMs();
	const std::string spreadDetails = group.deliverySpreadText();
	group.close();
	// Measured per frame time: when each list handed out the frame of one
	// time, latest minus earliest.
	reportInfo("sync: " + std::string(durationOver ? "--duration is over" : playbackEndName(end)) +
	           "; largest timestamp difference between synchronised lists: " + spreadText(spread) +
	           (spread >= 0 ? " between the deliveries of one frame time (" + spreadDetails + ")"
	                        : spreadDetails.substr(std::string("not measured").size())));
	return end == PlaybackEnd::stalled || end == PlaybackEnd::timedOut ? exitFailure : exitSuccess;
}

} // namespace StreamHost
} // namespace Mirox
