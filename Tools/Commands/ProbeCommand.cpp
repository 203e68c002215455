/*
 * Finds out what a source delivers and reports it as text or as one JSON object. A file is first
 * read as a container and then played through the file source; a URL or a configuration is watched
 * live for a number of seconds. Both ways attach a CProbeReceiver to a helper, wait, detach it,
 * stop it, and only then read the analyzer's facts. Everything found goes through a CProbeReport,
 * and every way out must pass through its finish(), because with JSON output nothing is printed
 * before that.
 */
#include "ProbeCommand.h"

#include <cstdarg>
#include <cstdio>
#include <memory>

#include <json/json.h>

#include "AsyncFrameReceiver.h"
#include "CommandSupport.h"
#include "HelperClient.h"
#include "IsoTime.h"
#include "LiveConfig.h"
#include "MediaProbe.h"
#include "Redaction.h"
#include "ShutdownSignal.h"
#include "StateLog.h"

namespace Mirox {
namespace StreamHost {

namespace {

// A recorded file is read at this speed: the first seconds of it in a
// moment.
const float kFileProbeSpeed = 8.0f;
// Playing ends at whichever limit comes first. At 8 times speed, 60 frames of a 25 frames/s
// recording take about 0.3 s, and 3000 ms cover at most 24 s of it.
const int kFileProbeMs = 3000;
const uint64_t kFileProbeFrames = 60;

std::string sizeText(int width, int height)
{
	// A width or height of 0 stands for a size that was not found.
	if (width <= 0 || height <= 0)
		return "size unknown";
	const std::string name = imageSizeName(width, height);
	return std::to_string(width) + "x" + std::to_string(height) + " (" + (name.empty() ? "no named size" : name) +
	       ")";
}

std::string number(double value, int decimals)
{
	// snprintf cuts a text that would not fit, so a huge value is shortened and cannot overrun the
	// buffer.
	char text[64];
	std::snprintf(text, sizeof(text), "%.*f", decimals, value);
	return text;
}

std::string describeFacts(const StreamFacts& facts)
{
	// Codec and size are always given; frame rate and keyframe interval appear only when they are
	// known.
	std::string text = std::string(codecName(facts.codec)) + (facts.annexB ? " in Annex B form" : "") + ", " +
	                   sizeText(facts.width, facts.height);
	if (facts.framesPerSecond > 0)
		text += ", " + number(facts.framesPerSecond, 2) + " frames/s";
	// An interval takes at least two keyframes. With exactly one the text says so, and with none
	// it says nothing.
	if (facts.keyframeIntervalFrames > 0)
		text += ", keyframe every " + number(facts.keyframeIntervalFrames, 1) + " frames (" +
		        number(facts.keyframeIntervalSeconds, 2) + " s)";
	else if (facts.keyframes == 1)
		text += ", one keyframe seen";
	return text;
}

/// What probe found: text lines as it goes, or with --json one object on
/// standard output at the end.
class CProbeReport
{
public:
	explicit CProbeReport(bool json) : m_json(json) {}
	bool json() const { return m_json; }
	Json::Value& object() { return m_object; }
	// Silent with --json, so that standard output carries nothing but the object. The format
	// argument is number 2 for the attribute because the hidden this pointer counts as number 1.
	void print(const char* format, ...) __attribute__((format(printf, 2, 3)))
	{
		if (m_json)
			return;
		va_list arguments;
		va_start(arguments, format);
		std::vfprintf(stdout, format, arguments);
		va_end(arguments);
		// Shows each line as it is found, also when the output goes to a pipe.
		std::fflush(stdout);
	}
	/// Ends the run with `code`; a failure's reason goes to standard error
	/// and, with --json, into the object as "error".
	int finish(int code, const std::string& error = std::string())
	{
		if (!error.empty())
			reportError(error);
		if (m_json) {
			// Added at the very end, so the object can be filled in any order and still holds what
			// was found before a failure.
			m_object["ok"] = code == exitSuccess;
			if (!error.empty())
				m_object["error"] = error;
			Json::StreamWriterBuilder builder;
			// An empty indentation makes the writer put the whole object on one line.
			builder["indentation"] = "";
			std::fprintf(stdout, "%s\n", Json::writeString(builder, m_object).c_str());
			std::fflush(stdout);
		}
		return code;
	}

private:
	const bool m_json;
	Json::Value m_object{Json::objectValue};
};

Json::Value factsObject(const StreamFacts& facts)
{
	Json::Value video(Json::objectValue);
	// Unlike describeFacts, this writes every field, so an unknown size or rate appears with the
	// value it has in the facts.
	video["codec"] = codecName(facts.codec);
	video["annexB"] = facts.annexB;
	video["width"] = facts.width;
	video["height"] = facts.height;
	video["sizeName"] = imageSizeName(facts.width, facts.height);
	video["framesPerSecond"] = facts.framesPerSecond;
	video["keyframes"] = Json::UInt64(facts.keyframes);
	video["keyframeIntervalFrames"] = facts.keyframeIntervalFrames;
	video["keyframeIntervalSeconds"] = facts.keyframeIntervalSeconds;
	return video;
}

/// Collects what a helper delivers, off its delivery thread.
struct CProbeReceiver
{
	// Declared before the receiver, so it is built first and destroyed last: the receiver's
	// callback uses it. That callback holds this, so a CProbeReceiver must not be copied or moved.
	CStreamAnalyzer analyzer;
	CAsyncFrameReceiver receiver{"probe", [this](const Stream::CMediaFrame& frame) { analyzer.add(frame); }};
};

/// Prints the state changes noted since the last call.
void printStateChanges(CStateLog& states, CProbeReport& report)
{
	for (const CStateLog::Change& change : states.take()) {
		// Prints nothing with --json, while the entry below is added to the object in both modes.
		report.print("state:      %s at %s\n", HelperClient::stateName(change.state),
		             formatIsoTime(change.utcMs).c_str());
		Json::Value entry(Json::objectValue);
		entry["state"] = HelperClient::stateName(change.state);
		entry["time"] = formatIsoTime(change.utcMs);
		report.object()["states"].append(entry);
	}
}

int probeFile(const std::string& path, CProbeReport& report)
{
	ContainerFacts container;
	std::string error;
	Json::Value& out = report.object();
	const std::string shownPath = Redaction::redactText(path); // a mistyped URL is no file
	// Stored before the first check that can fail, so a failed probe still names its file.
	out["file"] = shownPath;
	if (!probeContainer(path, container, error))
		return report.finish(exitFailure, error);
	// The end is not read from the file but worked out: a duration of 12.5 s adds 12500 ms to the
	// start. Parts of a millisecond are dropped.
	const int64_t endUtcMs = container.startUtcMs + static_cast<int64_t>(container.durationSeconds * 1000);
	report.print("file:       %s\n", shownPath.c_str());
	report.print("container:  %s, %s s\n", container.format.c_str(), number(container.durationSeconds, 3).c_str());
	report.print("start:      %s (%s)\n", formatIsoTime(container.startUtcMs).c_str(),
	             container.startFromCreationTime ? "creation_time" : "modification time less duration");
	report.print("end:        %s\n", formatIsoTime(endUtcMs).c_str());
	out["container"]["format"] = container.format;
	out["container"]["durationSeconds"] = container.durationSeconds;
	out["container"]["start"] = formatIsoTime(container.startUtcMs);
	out["container"]["startFrom"] = container.startFromCreationTime ? "creation_time" : "modification time";
	out["container"]["end"] = formatIsoTime(endUtcMs);
	// Stays null for a container without video, so the key is there either way.
	out["video"] = Json::Value();
	if (!container.videoCodec.empty()) {
		Json::Value& video = out["video"];
		video["codec"] = container.videoCodec;
		video["width"] = container.width;
		video["height"] = container.height;
		video["sizeName"] = imageSizeName(container.width, container.height);
		video["framesPerSecond"] = container.framesPerSecond;
		// These counts are packets found in the container, not decoded frames.
		video["frames"] = Json::UInt64(container.videoPackets);
		video["keyframes"] = Json::UInt64(container.keyPackets);
		video["keyframeIntervalFrames"] = container.keyframeIntervalFrames;
	}
	out["otherStreams"] = Json::Value(Json::arrayValue);
	for (const std::string& other : container.otherStreams)
		out["otherStreams"].append(other);
	if (container.videoCodec.empty()) {
		report.print("video:      none\n");
	} else {
		std::string video = container.videoCodec + ", " + sizeText(container.width, container.height) + ", " +
		                    number(container.framesPerSecond, 2) + " frames/s, " +
		                    std::to_string(container.videoPackets) + " frames";
		// The seconds are worked out from the frame count: 50 frames at 25 frames/s give 2.00 s.
		// The check on the rate also prevents a division by zero.
		if (container.keyframeIntervalFrames > 0 && container.framesPerSecond > 0)
			video += ", keyframe every " + number(container.keyframeIntervalFrames, 1) + " frames (" +
			         number(container.keyframeIntervalFrames / container.framesPerSecond, 2) + " s)";
		report.print("video:      %s\n", video.c_str());
	}
	for (const std::string& other : container.otherStreams)
		report.print("other:      %s\n", other.c_str());

	// The second half plays the file. If it fails, what the container told has already been
	// printed or stored.
	Component::TComPtr<Stream::IFileStreamHelper> helper = HelperClient::openFile(path, error);
	if (!helper)
		return report.finish(exitFailure, error);
	CProbeReceiver probe;
	// From here on, every way out has to detach first: probe is declared after helper and is
	// therefore destroyed before it.
	helper->attach(probe.receiver.proc());
	helper->setSpeed(kFileProbeSpeed);
	if (!helper->play()) {
		helper->detach(probe.receiver.proc(), true);
		return report.finish(exitFailure, path + ": the file source \"Local.MediaFileStream\" does not play it");
	}
	// A signal only shortens the wait; what has arrived by then is still reported.
	for (int waited = 0; waited < kFileProbeMs && probe.receiver.delivered() < kFileProbeFrames; waited += 50)
		if (CShutdownSignal::waitFor(50))
			break;
	// The order matters. Detaching with waiting ends the delivery, stop() then ends the receiver's
	// own work, and only after that does nothing write to the analyzer while its facts are read.
	helper->detach(probe.receiver.proc(), true);
	probe.receiver.stop(true);
	const StreamFacts facts = probe.analyzer.facts();
	Json::Value& source = out["source"];
	source["name"] = "Local.MediaFileStream";
	source["frames"] = Json::UInt64(facts.videoFrames + facts.audioFrames);
	// Audio alone is not enough for a file, while probeLive accepts it.
	if (facts.videoFrames == 0) {
		report.print("source:     Local.MediaFileStream delivered no video frame\n");
		// In text mode the line above has already told the reason, so no error is passed on. With
		// --json that line was not printed, and the object needs the reason.
		return report.finish(exitFailure, report.json() ? "Local.MediaFileStream delivered no video frame" : "");
	}
	source["video"] = factsObject(facts);
	source["firstFrame"] = formatIsoTime(facts.firstUtcMs);
	// The casts match %llu, since the type behind uint64_t differs between platforms.
	report.print("source:     Local.MediaFileStream delivered %llu frames: %s; first frame at %s\n",
	             static_cast<unsigned long long>(facts.videoFrames + facts.audioFrames), describeFacts(facts).c_str(),
	             formatIsoTime(facts.firstUtcMs).c_str());
	return report.finish(exitSuccess);
}

int probeLive(const Json::Value& config, const std::string& described, int seconds, CProbeReport& report)
{
	report.print("live:       %s\n", described.c_str());
	Json::Value& out = report.object();
	out["live"] = described;
	// An array from the start, so a run without state changes gives an empty list.
	out["states"] = Json::Value(Json::arrayValue);
	std::string error;
	// A URL the sources never accept would be retried every 2 s for ever.
	if (!HelperClient::sourcesAccept(config, error))
		return report.finish(exitUsage, "the stream sources refuse it: " + error);
	Component::TComPtr<Stream::IRealStreamHelper> helper = HelperClient::openLive(config, error);
	if (!helper)
		return report.finish(exitFailure, error);
	// Like probe below, it is destroyed before the helper and so has to be detached before this
	// function returns.
	CStateLog states;
	helper->attachState(states.proc());
	CProbeReceiver probe;
	helper->attach(probe.receiver.proc());
	// Looks for state changes every 200 ms. The result is not needed: however the wait ends, the
	// frames seen so far are evaluated.
	waitTicking(seconds * 1000, 200, [&] { printStateChanges(states, report); });
	helper->detach(probe.receiver.proc(), true);
	helper->detachState(states.proc(), true);
	// Picks up changes that came after the last tick.
	printStateChanges(states, report);
	probe.receiver.stop(true);
	const StreamFacts facts = probe.analyzer.facts();
	// Either kind of frame is enough; a source with audio only succeeds and has null as its video.
	if (facts.videoFrames == 0 && facts.audioFrames == 0)
		return report.finish(exitFailure, "no frames arrived within " + std::to_string(seconds) + " s");
	report.print("delivered:  %llu video and %llu audio frames in %d s, channel %d stream type %d\n",
	             static_cast<unsigned long long>(facts.videoFrames), static_cast<unsigned long long>(facts.audioFrames),
	             seconds, facts.channel, facts.streamType);
	if (facts.videoFrames > 0)
		report.print("video:      %s\n", describeFacts(facts).c_str());
	report.print("start:      %s (first frame)\n", formatIsoTime(facts.firstUtcMs).c_str());
	// Measured between the time stamps of the first and last frame: 3960 ms are shown as 3.96 s,
	// and a single frame gives 0.00.
	report.print("duration:   live (%s s seen)\n", number((facts.lastUtcMs - facts.firstUtcMs) / 1000.0, 2).c_str());
	Json::Value& delivered = out["delivered"];
	delivered["videoFrames"] = Json::UInt64(facts.videoFrames);
	delivered["audioFrames"] = Json::UInt64(facts.audioFrames);
	delivered["seconds"] = seconds;
	delivered["channel"] = facts.channel;
	delivered["streamType"] = facts.streamType;
	out["video"] = facts.videoFrames > 0 ? factsObject(facts) : Json::Value();
	out["start"] = formatIsoTime(facts.firstUtcMs);
	out["seenSeconds"] = (facts.lastUtcMs - facts.firstUtcMs) / 1000.0;
	return report.finish(exitSuccess);
}

bool endsWith(const std::string& text, const std::string& suffix)
{
	// The length is compared first, because the subtraction would wrap around for a text shorter
	// than the suffix.
	return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

const CommandSpec& probeCommandSpec()
{
	static const CommandSpec spec = [] {
		CommandSpec s;
		s.name = "probe";
		s.summary = "what a source delivers: codecs, sizes, frame rate, keyframe interval, start time, duration";
		s.positional = "FILE|URL|CONFIG.json";
		s.minPositional = 1;
		s.maxPositional = 1;
		s.options = {{"seconds", OptionKind::integer, "S", "how long to watch a live source (default 4)", 1, 600},
		             {"json", OptionKind::flag, "", "print what was found as one JSON object"}};
		s.details = "A FILE is read with libavformat (container, start time, every packet's keyframe flag) and\n"
		            "played through the file source \"Local.MediaFileStream\" for its first frames. A URL\n"
		            "(rtsp://...) goes the generic path of the real stream helper; CONFIG.json is a real stream\n"
		            "helper configuration (see streamhost live --help). Sizes are named by the image size table.\n";
		return s;
	}();
	return spec;
}

int runProbeCommand(const CParsedArguments& arguments)
{
	const std::string target = arguments.positional().front();
	const int seconds = static_cast<int>(arguments.integer("seconds", 4));
	CProbeReport report(arguments.has("json"));
	// The kind of target is told from its text alone: the ending .json, then "://", and whatever
	// remains is a path.
	if (endsWith(target, ".json")) {
		Json::Value config;
		std::string error, warnings;
		if (!loadLiveConfig(target, config, error, warnings))
			return report.finish(exitUsage, error);
		// The last character is cut off as a separator, as in the live command.
		if (!warnings.empty())
			reportWarning(warnings.substr(0, warnings.size() - 1));
		// Comes after loading, so a bad configuration ends the command before the helpers are set
		// up.
		HelperClient::initialise();
		return probeLive(config, describeLiveConfig(config), seconds, report);
	}
	HelperClient::initialise();
	if (target.find("://") != std::string::npos)
		return probeLive(urlLiveConfig(target), describeLiveUrl(target), seconds, report);
	return probeFile(target, report);
}

} // namespace StreamHost
} // namespace Mirox
