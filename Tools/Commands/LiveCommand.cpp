/*
 * Runs one live channel from the command line. The arguments become a LiveRequest, a CLiveSession
 * opens a helper from it, and a polling loop turns state changes, statistics and recorder status
 * into a status table. Frames reach the statistics and recorder objects through procs attached to
 * the helper, while the loop only reads what those objects have gathered. The order is setUp,
 * loop, report, and report detaches everything before it stops the recorder and reads the totals.
 * Each step's exit code passes through the JSON summary on its way out.
 */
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

// Used only to turn seconds of pre-record into a number of frames; the stream's real rate is not
// consulted.
const int kFramesPerSecond = 25;
// The largest --prerecord, 60, comes to (60 + 2) * 25 = 1550 frames, so the cap takes effect only
// if that option's range grows.
const int kMaxPreRecordFrames = 1680;
const int kTickMs = 250;
// While the stream is in error the helper retries every 2 s; say so this often.
const int64_t kRetryNoticeMs = 2000;

bool isMediaFileName(const std::string& path)
{
	// The container found is thrown away; only whether the recorder knows the name's ending
	// matters here.
	CMediaRecorder::Container container;
	return CMediaRecorder::containerForPath(path, container);
}

/// Whether the last part of `path` has an extension ("x.avi").
bool hasExtension(const std::string& path)
{
	const size_t slash = path.rfind('/');
	const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
	const size_t dot = name.rfind('.');
	// "clip.avi" has an extension; ".avi" (dot first), "clip." (nothing after the dot) and
	// "dir.d/clip" (dot before the slash) have none.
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
	// stat follows links, so a link to a directory counts as a directory. Every failure reads as
	// missing, a dangling link included.
	if (stat(path.c_str(), &status) != 0)
		return PathKind::missing;
	if (S_ISDIR(status.st_mode))
		return PathKind::directory;
	return S_ISREG(status.st_mode) ? PathKind::regular : PathKind::other;
}

} // namespace

const CommandSpec& liveCommandSpec()
{
	// Built on the first call and kept for the life of the program, so the returned reference
	// stays valid.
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
		    jsonSummaryOption(),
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

namespace {

/// What the command line asks live for.
struct LiveRequest
{
	std::string target;
	bool isUrl = false;
	Json::Value config;
	int receivers = 2;
	int preSeconds = 0;
	// Seconds from the first time online to the start of the recording.
	int recordAt = 0;
	int64_t durationMs = 0; ///< 0: until Ctrl-C
	std::string record;     ///< "" for no recording
	// Its channel is filled in even when nothing is recorded, because the status row shows it.
	CChannelRecorder::Options recorder;
};

/// The configuration: a URL's, or a file's checked key by key.
int parseLiveTarget(const std::string& target, LiveRequest& request)
{
	request.target = target;
	// A URL's path often ends like a file name (rtsp://cam/vod/clip.mp4):
	// the scheme alone says it is a URL.
	request.isUrl = target.find("://") != std::string::npos;
	if (request.isUrl) {
		// Only built here; whether the stream sources take it is found out in CLiveSession::setUp.
		request.config = urlLiveConfig(target);
		return exitSuccess;
	}
	// A FIFO or a device could keep the open waiting for a writer that
	// never comes, past Ctrl-C: a configuration is a file.
	const PathKind kind = kindOf(target);
	// A missing path is let through, so the error for it comes from loadLiveConfig.
	if (kind == PathKind::directory || kind == PathKind::other) {
		reportError(target + ": not a regular file");
		return exitUsage;
	}
	std::string error, warnings;
	if (!loadLiveConfig(target, request.config, error, warnings)) {
		reportError(error);
		return exitUsage;
	}
	// Drops the last character of the collected text, which relies on the loader ending its
	// warnings with a separator.
	if (!warnings.empty())
		reportWarning(warnings.substr(0, warnings.size() - 1));
	return exitSuccess;
}

/// --record FILE|DIR and the options that go with it.
int parseRecordOptions(const CParsedArguments& arguments, LiveRequest& request)
{
	CChannelRecorder::Options& options = request.recorder;
	// Must come before the early return below, since the channel is needed without a recording
	// too. A configuration without the key gives a JSON null, which reads as 0.
	options.channel = request.config["VideoChannel"].asInt();
	options.segmentSeconds = static_cast<int>(arguments.integer("segment", 0));
	const std::string& record = request.record;
	if (record.empty()) {
		if (arguments.has("record-at") || arguments.has("segment")) {
			reportError("live: --record-at and --segment need --record");
			return exitUsage;
		}
		return exitSuccess;
	}
	std::string error;
	const PathKind kind = kindOf(record);
	// The order of the cases decides what a name means. An existing directory is used as one even
	// if it is called "a.mkv"; a missing "a.mkv" becomes a fixed file; a missing "a.avi" is
	// refused instead of being made a directory; a missing "a" is created as a directory; an
	// existing "notes.txt" is refused.
	if (kind != PathKind::directory && isMediaFileName(record)) {
		if (kind != PathKind::missing && !arguments.has("overwrite")) {
			reportError("live: --record: '" + record + "' exists; give --overwrite to replace it");
			return exitUsage;
		}
		options.fixedPath = record;
		options.overwrite = arguments.has("overwrite");
		// The result needs no check: isMediaFileName has just accepted the same path, and this
		// call is for the container.
		CMediaRecorder::containerForPath(record, options.container);
		if (options.segmentSeconds > 0) {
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
		options.directory = record;
	} else {
		// Not a usage error: the command line was well formed, but the directory could not be
		// made.
		reportError("live: --record: " + error);
		return exitFailure;
	}
	return exitSuccess;
}

int parseLiveRequest(const CParsedArguments& arguments, LiveRequest& request)
{
	// Goes first because parseRecordOptions reads the channel out of the configuration. The test
	// relies on exitSuccess being zero.
	if (const int code = parseLiveTarget(arguments.positional().front(), request))
		return code;
	request.receivers = static_cast<int>(arguments.integer("receivers", 2));
	request.preSeconds = static_cast<int>(arguments.integer("prerecord", 0));
	// Without --record-at the recording waits as long as the pre-record lasts. With --prerecord 10
	// it starts 10 s after the stream came online, when the queue has had time to gather those 10
	// s.
	request.recordAt = static_cast<int>(arguments.integer("record-at", request.preSeconds));
	request.durationMs = arguments.integer("duration", 0) * 1000;
	request.record = arguments.text("record", "");
	return parseRecordOptions(arguments, request);
}

/// One live channel with its receivers, from set-up to report.
class CLiveSession
{
public:
	CLiveSession(const LiveRequest& request, FILE* out)
	    : m_request(request), m_table(out, CStatusTable::isTerminal(out))
	{
	}
	// Covers the ways out that never reach report(), such as an exception during the loop. Members
	// are destroyed after this body, so the receivers still exist while they are being detached.
	~CLiveSession() { detachAll(); }

	/// Opens the helper and attaches the receivers; the exit code on failure.
	int setUp();
	/// Runs until --duration is over or a signal came.
	void loop();
	/// Reports, into the summary too; the exit code.
	int report(CJsonSummary& summary);

private:
	void tick();
	/// Notes state changes, starts the recording once the stream is online
	/// long enough, and tells of a recording that stopped.
	void followStates(int64_t now);
	StatusRow statusRow();
	/// With waiting, before anything a receiver uses goes away.
	void detachAll();

	// Not a copy: the request has to outlive the session.
	const LiveRequest& m_request;
	CStatusTable m_table;
	// Declared before the receivers and the recorder, so this reference to the helper is released
	// after they are gone.
	Component::TComPtr<IReal> m_helper;
	CStateLog m_states;
	std::vector<std::unique_ptr<CChannelStats>> m_stats;
	std::unique_ptr<CChannelRecorder> m_recorder;
	// True from just before the first attach until detachAll. While it is true, m_helper is set.
	bool m_attached = false;
	// When a tick first saw the stream online, on the CChannelStats::nowMs clock; -1 before that.
	// It is never reset, so a later dropout does not restart the wait for --record-at.
	int64_t m_onlineMs = -1;
	int64_t m_lastRetryNoticeMs = 0;
	bool m_recordingStarted = false;
	bool m_recordingErrorShown = false;
};

int CLiveSession::setUp()
{
	// A URL the sources never accept would be retried every 2 s for ever.
	std::string error;
	if (!HelperClient::sourcesAccept(m_request.config, error)) {
		reportError("live: the stream sources refuse " + std::string(m_request.isUrl ? "the URL" : "the configuration") +
		            ": " + error);
		return exitUsage;
	}
	m_helper = HelperClient::openLive(m_request.config, error);
	if (!m_helper) {
		reportError(error);
		return exitFailure;
	}
	// Asks for two seconds more than the pre-record, so the queue has room beyond the exact span:
	// 10 s gives (10 + 2) * 25 = 300 frames.
	if (m_request.preSeconds > 0)
		m_helper->adjustPreCount(std::min(kMaxPreRecordFrames, (m_request.preSeconds + 2) * kFramesPerSecond));
	// Set ahead of the attaching, so that detachAll also undoes a set-up that got only part of the
	// way. The state log goes first to catch changes that happen while the receivers are being
	// attached.
	m_attached = true;
	m_helper->attachState(m_states.proc());
	for (int i = 0; i < m_request.receivers; ++i) {
		// Held by pointer because the helper keeps using the proc: the object must not move when
		// the vector grows.
		m_stats.emplace_back(new CChannelStats);
		if (!m_helper->attach(m_stats.back()->proc())) {
			reportError("live: the helper refused receiver " + std::to_string(i + 1));
			// Only accepted receivers stay in the list, since detachAll detaches each one in it.
			// The session goes on with those it has, and statusRow and report cope with none.
			m_stats.pop_back();
			break;
		}
	}
	if (!m_request.record.empty()) {
		// Attached from the start, but it records nothing until followStates calls start().
		m_recorder.reset(new CChannelRecorder(m_request.recorder, m_helper));
		m_helper->attach(m_recorder->proc());
	}
	return exitSuccess;
}

void CLiveSession::followStates(int64_t now)
{
	for (const CStateLog::Change& change : m_states.take()) {
		m_table.event("state: " + std::string(HelperClient::stateName(change.state)) + " at " +
		              formatIsoTime(change.utcMs));
		// Takes the time of this tick, not of the change, so the wait for --record-at can begin up
		// to about one tick late.
		if (change.state == IReal::stateOnline && m_onlineMs < 0)
			m_onlineMs = now;
		// Any change restarts the interval, so the first retry notice comes at least 2 s after the
		// line that announced the error.
		m_lastRetryNoticeMs = now;
	}
	if (m_states.state() == IReal::stateError && now - m_lastRetryNoticeMs >= kRetryNoticeMs) {
		m_table.event("state: error, the helper reconnects every 2 s");
		m_lastRetryNoticeMs = now;
	}
	if (!m_recorder)
		return;
	// With --record-at 0 the recording starts in the same tick that notes the stream online. The
	// flag keeps start() to a single call, even after a recording has failed.
	if (!m_recordingStarted && m_onlineMs >= 0 && now - m_onlineMs >= m_request.recordAt * 1000LL) {
		m_recorder->start(m_request.preSeconds);
		m_recordingStarted = true;
		m_table.event("recording: started with " + std::to_string(m_request.preSeconds) + " s of pre-record");
	}
	if (!m_recordingErrorShown && !m_recorder->error().empty()) {
		m_table.event("recording: stopped: " + m_recorder->error());
		m_recordingErrorShown = true;
	}
}

StatusRow CLiveSession::statusRow()
{
	StatusRow row;
	row.channel = "ch" + std::to_string(m_request.recorder.channel);
	IReal::State state = IReal::stateIdle;
	m_helper->getState(state);
	row.state = HelperClient::stateName(state);
	// The figures come from the first receiver alone; with none attached the row keeps its
	// defaults.
	if (!m_stats.empty()) {
		const CChannelStats::Sample sample = m_stats.front()->sample();
		row.positionUtcMs = sample.lastUtcMs;
		row.framesPerSecond = sample.framesPerSecond;
		row.kilobitsPerSecond = sample.kilobitsPerSecond;
	}
	if (m_recorder) {
		row.lost = m_recorder->framesLost();
		const std::string file = m_recorder->currentFile();
		// An open file takes precedence over an error, and the note is empty while the recording
		// has yet to start.
		row.note = file.empty() ? (m_recorder->error().empty() ? "" : "record error") : "rec " + file;
	}
	return row;
}

void CLiveSession::tick()
{
	// State changes are handled first, so their event lines come before the row that reflects
	// them.
	followStates(CChannelStats::nowMs());
	m_table.update({statusRow()});
}

void CLiveSession::loop()
{
	const int64_t startMs = CChannelStats::nowMs();
	m_lastRetryNoticeMs = startMs;
	const int64_t durationMs = m_request.durationMs;
	for (;;) {
		const int64_t elapsed = CChannelStats::nowMs() - startMs;
		if (durationMs > 0 && elapsed >= durationMs)
			break;
		// The last step is cut to what is left: with 100 ms to go it waits 100 ms, not 250. The
		// check above guarantees a positive step.
		const int step = durationMs > 0 ? static_cast<int>(std::min<int64_t>(kTickMs, durationMs - elapsed)) : kTickMs;
		if (!waitTicking(step, step, nullptr))
			break;
		tick();
	}
	if (CShutdownSignal::requested())
		m_table.event("live: ending (signal " + std::to_string(CShutdownSignal::signalNumber()) + ")");
	m_table.finish();
}

void CLiveSession::detachAll()
{
	if (!m_attached)
		return;
	// Cleared first, so the destructor does nothing when report() has already detached.
	m_attached = false;
	if (m_recorder)
		m_helper->detach(m_recorder->proc(), true);
	for (std::unique_ptr<CChannelStats>& receiver : m_stats)
		m_helper->detach(receiver->proc(), true);
	m_helper->detachState(m_states.proc(), true);
}

int CLiveSession::report(CJsonSummary& summary)
{
	// From here on no frame arrives, so the recorder can be stopped and the counts no longer
	// change.
	detachAll();
	Json::Value& json = summary.object();
	const uint64_t frames = m_stats.empty() ? 0 : m_stats.front()->sample().frames;
	int result = exitSuccess;
	if (m_recorder) {
		// Ends the file being written before the list of recordings is read.
		m_recorder->stop();
		Json::Value& recordings = json["recordings"];
		// Makes the entry an empty array, not null, when there are no recordings.
		recordings = Json::Value(Json::arrayValue);
		for (const RecordingInfo& file : m_recorder->recordings()) {
			reportInfo("recorded " + file.path + ": " + std::to_string(file.frames) + " frames from " +
			           formatIsoTime(file.startUtcMs) + " to " + formatIsoTime(file.endUtcMs));
			Json::Value entry(Json::objectValue);
			entry["path"] = file.path;
			entry["frames"] = Json::UInt64(file.frames);
			entry["firstFrame"] = jsonTime(file.startUtcMs);
			entry["end"] = jsonTime(file.endUtcMs);
			recordings.append(entry);
		}
		if (!m_recorder->error().empty()) {
			reportError("recording: " + m_recorder->error() + "; " + std::to_string(m_recorder->framesUnwritten()) +
			            " frames could not be written");
			// Frames already on disk are still listed above, but an incomplete recording fails the
			// command.
			result = exitFailure;
		} else if (m_recordingStarted && m_recorder->recordings().empty()) {
			// Applies only if the recording was started. A run that ends before --record-at is not
			// a failure by itself.
			reportError("recording: no frame was recorded");
			result = exitFailure;
		}
		reportInfo("frames lost by the recorder: " + std::to_string(m_recorder->framesLost()));
		json["framesLostByRecorder"] = Json::UInt64(m_recorder->framesLost());
	}
	reportInfo("frames received: " + std::to_string(frames));
	json["framesReceived"] = Json::UInt64(frames);
	json["everOnline"] = m_states.everOnline();
	// Null when the run ended by --duration. Ending by signal does not change the exit code.
	json["signal"] = CShutdownSignal::requested() ? Json::Value(CShutdownSignal::signalNumber()) : Json::Value();
	if (!m_states.everOnline()) {
		reportError("the stream never came online");
		result = exitFailure;
	}
	return result;
}

} // namespace

int runLiveCommand(const CParsedArguments& arguments)
{
	// Made before parsing, so that usage errors are finished through it too.
	CJsonSummary summary(arguments, "live");
	LiveRequest request;
	if (const int code = parseLiveRequest(arguments, request))
		return summary.finish(code);
	// What is printed and stored is this description, not request.target, which may carry
	// credentials.
	const std::string described = request.isUrl ? describeLiveUrl(request.target) : describeLiveConfig(request.config);
	reportInfo("live: " + described);
	summary.object()["source"] = described;

	CLiveSession session(request, summary.output());
	if (const int code = session.setUp())
		return summary.finish(code);
	session.loop();
	return summary.finish(session.report(summary));
}

} // namespace StreamHost
} // namespace Mirox
