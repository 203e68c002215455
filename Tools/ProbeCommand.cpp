/*
 * Tells what a file or a live source delivers by letting a stream helper play it for a short time
 * and printing the facts an analyzer gathers from the frames. The form of the target picks the
 * path: a configuration or a URL is watched live, and another name is read as a file, whose
 * container facts are printed before playback starts. On both paths the receiver is attached to
 * the helper, detached after the wait and stopped, and only then are the facts read.
 */
#include "ProbeCommand.h"

#include <cstdio>
#include <memory>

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
// The wait for a file ends at whichever limit is reached first. At 25 frames/s and eightfold
// speed, 60 frames take about 0.3 s, so the time limit matters for slow or very short files.
const int kFileProbeMs = 3000;
const uint64_t kFileProbeFrames = 60;

std::string sizeText(int width, int height)
{
	if (width <= 0 || height <= 0)
		return "size unknown";
	const std::string name = imageSizeName(width, height);
	return std::to_string(width) + "x" + std::to_string(height) + " (" + (name.empty() ? "no named size" : name) +
	       ")";
}

std::string number(double value, int decimals)
{
	// snprintf cuts a longer text to fit and still terminates it; number(12.5, 2) gives "12.50".
	char text[64];
	std::snprintf(text, sizeof(text), "%.*f", decimals, value);
	return text;
}

std::string describeFacts(const StreamFacts& facts)
{
	std::string text = std::string(codecName(facts.codec)) + (facts.annexB ? " in Annex B form" : "") + ", " +
	                   sizeText(facts.width, facts.height);
	if (facts.framesPerSecond > 0)
		text += ", " + number(facts.framesPerSecond, 2) + " frames/s";
	// An interval needs two keyframes to measure, so a single one is reported as seen, without a
	// distance.
	if (facts.keyframeIntervalFrames > 0)
		text += ", keyframe every " + number(facts.keyframeIntervalFrames, 1) + " frames (" +
		        number(facts.keyframeIntervalSeconds, 2) + " s)";
	else if (facts.keyframes == 1)
		text += ", one keyframe seen";
	return text;
}

/// Collects what a helper delivers, off its delivery thread.
struct CProbeReceiver
{
	// Declared before the receiver, whose callback uses it: members are destroyed in reverse
	// order, so the analyzer outlives the receiver.
	CStreamAnalyzer analyzer;
	CAsyncFrameReceiver receiver{"probe", [this](const Stream::CMediaFrame& frame) { analyzer.add(frame); }};
};

/// Prints the state changes noted since the last call.
void printStateChanges(CStateLog& states)
{
	for (const CStateLog::Change& change : states.take())
		std::fprintf(stdout, "state:      %s at %s\n", HelperClient::stateName(change.state),
		             formatIsoTime(change.utcMs).c_str());
	// Shows the changes while the wait is still running, also when the output goes to a pipe.
	std::fflush(stdout);
}

int probeFile(const std::string& path)
{
	ContainerFacts container;
	std::string error;
	if (!probeContainer(path, container, error)) {
		reportError(error);
		return exitFailure;
	}
	std::printf("file:       %s\n", Redaction::redactText(path).c_str()); // a mistyped URL is no file
	std::printf("container:  %s, %s s\n", container.format.c_str(), number(container.durationSeconds, 3).c_str());
	std::printf("start:      %s (%s)\n", formatIsoTime(container.startUtcMs).c_str(),
	            container.startFromCreationTime ? "creation_time" : "modification time less duration");
	std::printf("end:        %s\n",
	            formatIsoTime(container.startUtcMs + static_cast<int64_t>(container.durationSeconds * 1000)).c_str());
	if (container.videoCodec.empty()) {
		std::printf("video:      none\n");
	} else {
		std::string video = container.videoCodec + ", " + sizeText(container.width, container.height) + ", " +
		                    number(container.framesPerSecond, 2) + " frames/s, " +
		                    std::to_string(container.videoPackets) + " frames";
		// The seconds come from dividing by the frame rate, hence the check for zero: 50 frames at
		// 25 frames/s give 2.00 s.
		if (container.keyframeIntervalFrames > 0 && container.framesPerSecond > 0)
			video += ", keyframe every " + number(container.keyframeIntervalFrames, 1) + " frames (" +
			         number(container.keyframeIntervalFrames / container.framesPerSecond, 2) + " s)";
		std::printf("video:      %s\n", video.c_str());
	}
	for (const std::string& other : container.otherStreams)
		std::printf("other:      %s\n", other.c_str());
	// The container's facts are out before the helper is opened, whatever becomes of playback.
	std::fflush(stdout);

	Component::TComPtr<Stream::IFileStreamHelper> helper = HelperClient::openFile(path, error);
	if (!helper) {
		reportError(error);
		return exitFailure;
	}
	CProbeReceiver probe;
	// Attached before play(), so that the first frames are not missed.
	helper->attach(probe.receiver.proc());
	helper->setSpeed(kFileProbeSpeed);
	if (!helper->play()) {
		// The receiver is destroyed before the helper, which was declared earlier, so it must be
		// detached on this early return too.
		helper->detach(probe.receiver.proc(), true);
		reportError(path + ": the file source \"Local.MediaFileStream\" does not play it");
		return exitFailure;
	}
	// Polls in steps of 50 ms. A shutdown ends the wait early, but the frames that came until then
	// are still reported.
	for (int waited = 0; waited < kFileProbeMs && probe.receiver.delivered() < kFileProbeFrames; waited += 50)
		if (CShutdownSignal::waitFor(50))
			break;
	// First the helper lets go of the receiver, then the receiver stops, so that nothing feeds the
	// analyzer while its facts are read.
	helper->detach(probe.receiver.proc(), true);
	probe.receiver.stop(true);
	const StreamFacts facts = probe.analyzer.facts();
	// A file that delivers only audio fails here, while a live source with only audio passes.
	if (facts.videoFrames == 0) {
		std::printf("source:     Local.MediaFileStream delivered no video frame\n");
		return exitFailure;
	}
	std::printf("source:     Local.MediaFileStream delivered %llu frames: %s; first frame at %s\n",
	            static_cast<unsigned long long>(facts.videoFrames + facts.audioFrames), describeFacts(facts).c_str(),
	            formatIsoTime(facts.firstUtcMs).c_str());
	return exitSuccess;
}

int probeLive(const Json::Value& config, int seconds)
{
	std::printf("live:       %s\n", describeLiveConfig(config).c_str());
	std::fflush(stdout);
	std::string error;
	Component::TComPtr<Stream::IRealStreamHelper> helper = HelperClient::openLive(config, error);
	if (!helper) {
		reportError(error);
		return exitFailure;
	}
	CStateLog states;
	helper->attachState(states.proc());
	CProbeReceiver probe;
	helper->attach(probe.receiver.proc());
	// The seconds option is limited to 600, so the product in milliseconds fits an int.
	waitTicking(seconds * 1000, 200, [&] { printStateChanges(states); });
	helper->detach(probe.receiver.proc(), true);
	helper->detachState(states.proc(), true);
	// Prints the changes noted between the last tick and the detaching.
	printStateChanges(states);
	probe.receiver.stop(true);
	const StreamFacts facts = probe.analyzer.facts();
	if (facts.videoFrames == 0 && facts.audioFrames == 0) {
		reportError("no frames arrived within " + std::to_string(seconds) + " s");
		return exitFailure;
	}
	std::printf("delivered:  %llu video and %llu audio frames in %d s, channel %d stream type %d\n",
	            static_cast<unsigned long long>(facts.videoFrames), static_cast<unsigned long long>(facts.audioFrames),
	            seconds, facts.channel, facts.streamType);
	if (facts.videoFrames > 0)
		std::printf("video:      %s\n", describeFacts(facts).c_str());
	std::printf("start:      %s (first frame)\n", formatIsoTime(facts.firstUtcMs).c_str());
	// The span between the first and the last frame's time, not the time waited: 3960 ms print as
	// 3.96 s.
	std::printf("duration:   live (%s s seen)\n", number((facts.lastUtcMs - facts.firstUtcMs) / 1000.0, 2).c_str());
	return exitSuccess;
}

bool endsWith(const std::string& text, const std::string& suffix)
{
	// The size check comes first because the subtraction would wrap for a text shorter than the
	// suffix.
	return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

const CommandSpec& probeCommandSpec()
{
	// Built at the first call and kept until the program ends, so the returned reference stays
	// valid.
	static const CommandSpec spec = [] {
		CommandSpec s;
		s.name = "probe";
		s.summary = "what a source delivers: codecs, sizes, frame rate, keyframe interval, start time, duration";
		s.positional = "FILE|URL|CONFIG.json";
		s.minPositional = 1;
		s.maxPositional = 1;
		s.options = {{"seconds", OptionKind::integer, "S", "how long to watch a live source (default 4)", 1, 600}};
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
	// front() needs an argument to be there; the spec's minPositional of 1 demands it.
	const std::string target = arguments.positional().front();
	const int seconds = static_cast<int>(arguments.integer("seconds", 4));
	// Tested before the URL form, so a URL ending in ".json" is taken as a configuration file. The
	// comparison is case-sensitive.
	if (endsWith(target, ".json")) {
		Json::Value config;
		std::string error, warnings;
		if (!loadLiveConfig(target, config, error, warnings)) {
			reportError(error);
			return exitUsage;
		}
		// The last character of the warnings is cut off; the check for empty keeps size() - 1 from
		// wrapping.
		if (!warnings.empty())
			reportWarning(warnings.substr(0, warnings.size() - 1));
		// Comes after loading, so an unusable configuration ends the command before the helpers
		// are initialised.
		HelperClient::initialise();
		return probeLive(config, seconds);
	}
	HelperClient::initialise();
	if (target.find("://") != std::string::npos)
		return probeLive(urlLiveConfig(target), seconds);
	return probeFile(target);
}

} // namespace StreamHost
} // namespace Mirox
