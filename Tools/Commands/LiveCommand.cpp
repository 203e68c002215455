#include "LiveCommand.h"

#include <memory>
#include <vector>

#include <sys/stat.h>

#include "ChannelRecorder.h"
#include "ChannelStats.h"
#include "CommandSupport.h"
#include "HelperClient.h"
#include "IsoTime.h"
#include "LiveConfig.h"
#include "RecordingIndex.h"
#include "ShutdownSignal.h"
#include "StateLog.h"
#include "StatusTable.h"

namespace Mirox {
namespace StreamHost {

namespace {

typedef Stream::IRealStreamHelper IReal;

const int kFramesPerSecond = 25;
const int kMaxPreRecordFrames = 1680;
const int kTickMs = 250;
// While the stream is in error the helper retries every 2 s; say so this often.
const int64_t kRetryNoticeMs = 2000;

bool isMediaFileName(const std::string& path)
{
	CMediaRecorder::Container container;
	return CMediaRecorder::containerForPath(path, container);
}

/// Whether the last part of `path` has an extension ("x.avi").
bool hasExtension(const std::string& path)
{
	const size_t slash = path.rfind('/');
	const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
	const size_t dot = name.rfind('.');
	return dot != std::string::npos && dot > 0 && dot + 1 < name.size();
}

enum class PathKind
{
	missing,
	directory,
	regular,
	other,
};

PathKind kindOf(const std::string& path)
{
	struct stat status;
	if (stat(path.c_str(), &status) != 0)
		return PathKind::missing;
	if (S_ISDIR(status.st_mode))
		return PathKind::directory;
	return S_ISREG(status.st_mode) ? PathKind::regular : PathKind::other;
}

} // namespace

const CommandSpec& liveCommandSpec()
{
	static const CommandSpec spec = [] {
		CommandSpec s;
		s.name = "live";
		s.summary = "one live channel through a real stream helper: status, state changes, recording";
		s.positional = "CONFIG.json|URL";
		s.minPositional = 1;
		s.maxPositional = 1;
		s.options = {
		    {"receivers", OptionKind::integer, "N", "frame receivers to attach (default 2)", 1, 15},
		    {"prerecord", OptionKind::integer, "SECONDS",
		     "seconds of pre-record kept in the helper's queue (default 0)", 0, 60},
		    {"record", OptionKind::text, "FILE|DIR",
		     "record to FILE (.mkv or .mp4), or into DIR as files named by channel and UTC time"},
		    {"record-at", OptionKind::integer, "SECONDS",
		     "start recording this long after the stream came online (default: the pre-record time)", 0, 86400},
		    {"segment", OptionKind::integer, "SECONDS", "with DIR: a new file every SECONDS (default: one file)", 1,
		     86400},
		    {"duration", OptionKind::integer, "SECONDS", "end after this long (default: until Ctrl-C)", 1, 864000},
		    {"overwrite", OptionKind::flag, "", "let --record FILE replace an existing file"},
		};
		s.details =
		    "CONFIG.json is a configuration of the real stream helper, for example\n"
		    "  {\"VideoChannel\": 0, \"VideoStream\": \"Main\"}                       the local encoder\n"
		    "  {\"VideoChannel\": 0, \"VideoStream\": \"Main\", \"Channel\": 0, \"DeviceInfo\": {\"ProtocolType\":\n"
		    "   \"General\", \"VideoInputs\": [{\"MainStreamUrl\": \"rtsp://cam/live\", \"ServiceType\": \"TCP\"}]}}\n"
		    "A URL instead of a file takes that generic path. A recording starts with the pre-record, at a\n"
		    "keyframe. Ctrl-C ends cleanly and finishes the file being written. Passwords and URL\n"
		    "credentials are never printed.\n";
		return s;
	}();
	return spec;
}

int runLiveCommand(const CParsedArguments& arguments)
{
	const std::string target = arguments.positional().front();
	Json::Value config;
	// A URL's path often ends like a file name (rtsp://cam/vod/clip.mp4):
	// the scheme alone says it is a URL.
	if (target.find("://") != std::string::npos) {
		config = urlLiveConfig(target);
	} else {
		// A FIFO or a device could keep the open waiting for a writer that
		// never comes, past Ctrl-C: a configuration is a file.
		const PathKind kind = kindOf(target);
		if (kind == PathKind::directory || kind == PathKind::other) {
			reportError(target + ": not a regular file");
			return exitUsage;
		}
		std::string error, warnings;
		if (!loadLiveConfig(target, config, error, warnings)) {
			reportError(error);
			return exitUsage;
		}
		if (!warnings.empty())
			reportWarning(warnings.substr(0, warnings.size() - 1));
	}
	const int receivers = static_cast<int>(arguments.integer("receivers", 2));
	const int preSeconds = static_cast<int>(arguments.integer("prerecord", 0));
	const int recordAt = static_cast<int>(arguments.integer("record-at", preSeconds));
	const int segmentSeconds = static_cast<int>(arguments.integer("segment", 0));
	const int64_t durationMs = arguments.integer("duration", 0) * 1000;
	const std::string record = arguments.text("record", "");

	CChannelRecorder::Options recorderOptions;
	recorderOptions.channel = config["VideoChannel"].asInt();
	recorderOptions.segmentSeconds = segmentSeconds;
	if (!record.empty()) {
		std::string error;
		const PathKind kind = kindOf(record);
		if (kind != PathKind::directory && isMediaFileName(record)) {
			if (kind != PathKind::missing && !arguments.has("overwrite")) {
				reportError("live: --record: '" + record + "' exists; give --overwrite to replace it");
				return exitUsage;
			}
			recorderOptions.fixedPath = record;
			recorderOptions.overwrite = arguments.has("overwrite");
			CMediaRecorder::containerForPath(record, recorderOptions.container);
			if (segmentSeconds > 0) {
				reportError("live: --segment needs --record DIR, not a file name");
				return exitUsage;
			}
		} else if (kind == PathKind::missing && hasExtension(record)) {
			reportError("live: --record: '" + record + "' must end in .mkv or .mp4, or name a directory");
			return exitUsage;
		} else if (kind != PathKind::directory && kind != PathKind::missing) {
			reportError("live: --record: '" + record + "' is not a directory");
			return exitUsage;
		} else if (makeDirectories(record, error)) {
			recorderOptions.directory = record;
		} else {
			reportError("live: --record: " + error);
			return exitFailure;
		}
	} else if (arguments.has("record-at") || arguments.has("segment")) {
		reportError("live: --record-at and --segment need --record");
		return exitUsage;
	}

	reportInfo("live: " + describeLiveConfig(config));
	std::string error;
	Component::TComPtr<IReal> helper = HelperClient::openLive(config, error);
	if (!helper) {
		reportError(error);
		return exitFailure;
	}
	if (preSeconds > 0)
		helper->adjustPreCount(std::min(kMaxPreRecordFrames, (preSeconds + 2) * kFramesPerSecond));

	CStateLog states;
	helper->attachState(states.proc());
	std::vector<std::unique_ptr<CChannelStats>> stats;
	for (int i = 0; i < receivers; ++i) {
		stats.emplace_back(new CChannelStats);
		if (!helper->attach(stats.back()->proc())) {
			reportError("live: the helper refused receiver " + std::to_string(i + 1));
			stats.pop_back();
			break;
		}
	}
	std::unique_ptr<CChannelRecorder> recorder;
	if (!record.empty()) {
		recorder.reset(new CChannelRecorder(recorderOptions, helper));
		helper->attach(recorder->proc());
	}

	CStatusTable table(stdout, CStatusTable::isTerminal(stdout));
	const int64_t startMs = CChannelStats::nowMs();
	int64_t onlineMs = -1;
	int64_t lastRetryNoticeMs = startMs;
	bool recordingStarted = false;
	bool recordingErrorShown = false;
	auto tick = [&] {
		const int64_t now = CChannelStats::nowMs();
		for (const CStateLog::Change& change : states.take()) {
			table.event("state: " + std::string(HelperClient::stateName(change.state)) + " at " +
			            formatIsoTime(change.utcMs));
			if (change.state == IReal::stateOnline && onlineMs < 0)
				onlineMs = now;
			lastRetryNoticeMs = now;
		}
		if (states.state() == IReal::stateError && now - lastRetryNoticeMs >= kRetryNoticeMs) {
			table.event("state: error, the helper reconnects every 2 s");
			lastRetryNoticeMs = now;
		}
		if (recorder && !recordingStarted && onlineMs >= 0 && now - onlineMs >= recordAt * 1000LL) {
			recorder->start(preSeconds);
			recordingStarted = true;
			table.event("recording: started with " + std::to_string(preSeconds) + " s of pre-record");
		}
		StatusRow row;
		row.channel = "ch" + std::to_string(recorderOptions.channel);
		IReal::State state = IReal::stateIdle;
		helper->getState(state);
		row.state = HelperClient::stateName(state);
		if (!stats.empty()) {
			const CChannelStats::Sample sample = stats.front()->sample();
			row.positionUtcMs = sample.lastUtcMs;
			row.framesPerSecond = sample.framesPerSecond;
			row.kilobitsPerSecond = sample.kilobitsPerSecond;
		}
		if (recorder && !recordingErrorShown && !recorder->error().empty()) {
			table.event("recording: stopped: " + recorder->error());
			recordingErrorShown = true;
		}
		if (recorder) {
			row.lost = recorder->framesLost();
			const std::string file = recorder->currentFile();
			row.note = file.empty() ? (recorder->error().empty() ? "" : "record error") : "rec " + file;
		}
		table.update({row});
	};
	for (;;) {
		const int64_t elapsed = CChannelStats::nowMs() - startMs;
		if (durationMs > 0 && elapsed >= durationMs)
			break;
		const int step = durationMs > 0 ? static_cast<int>(std::min<int64_t>(kTickMs, durationMs - elapsed)) : kTickMs;
		if (!waitTicking(step, step, nullptr))
			break;
		tick();
	}
	if (CShutdownSignal::requested())
		table.event("live: ending (signal " + std::to_string(CShutdownSignal::signalNumber()) + ")");
	table.finish();

	// Detach with waiting before anything a receiver uses goes away.
	if (recorder)
		helper->detach(recorder->proc(), true);
	for (std::unique_ptr<CChannelStats>& receiver : stats)
		helper->detach(receiver->proc(), true);
	helper->detachState(states.proc(), true);
	uint64_t frames = stats.empty() ? 0 : stats.front()->sample().frames;
	int result = exitSuccess;
	if (recorder) {
		recorder->stop();
		for (const RecordingInfo& file : recorder->recordings())
			reportInfo("recorded " + file.path + ": " + std::to_string(file.frames) + " frames from " +
			           formatIsoTime(file.startUtcMs) + " to " + formatIsoTime(file.endUtcMs));
		if (!recorder->error().empty()) {
			reportError("recording: " + recorder->error() + "; " + std::to_string(recorder->framesUnwritten()) +
			            " frames could not be written");
			result = exitFailure;
		} else if (recordingStarted && recorder->recordings().empty()) {
			reportError("recording: no frame was recorded");
			result = exitFailure;
		}
		reportInfo("frames lost by the recorder: " + std::to_string(recorder->framesLost()));
	}
	reportInfo("frames received: " + std::to_string(frames));
	if (!states.everOnline()) {
		reportError("the stream never came online");
		result = exitFailure;
	}
	return result;
}

} // namespace StreamHost
} // namespace Mirox
