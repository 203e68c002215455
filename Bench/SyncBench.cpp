// Synchronised playback, measured for real: how far apart in real time the
// members of a sync group hand out the frame of one time, and what a playing
// file list costs, beside N GStreamer pipelines on one shared clock playing
// the same files in the same run.
//
// Every channel plays a copy of one clip, so every frame time exists on every
// channel. For each frame time that all channels delivered, the spread is the
// latest delivery minus the earliest (CDeliverySpread, the measure streamhost
// reports); the table gives its median, p99 and maximum per case.
//
// Each case runs in a child process of its own (this program, re-run with
// --run ...), so that the memory figures of one case are not those of the
// cases before it.
//
//   SyncBench [--seconds S]       all cases (needs ffmpeg; GStreamer when built with it)
//   SyncBench --run ours|gst ...  one case (used by the above)

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DeliverySpread.h"
#include "HelperClient.h"
#include "IFileListStreamHelper.h"
#include "Infra/Time.h"
#include "RecordingIndex.h"

#ifdef SYNCBENCH_WITH_GSTREAMER
#include <gst/gst.h>
#endif

using namespace Mirox;
using namespace Mirox::StreamHost;

namespace {

typedef Stream::IFileListStreamHelper IFileList;

// Length of the generated clip, 24 s at 25 frames a second, so 600 frames; runGst also falls back
// on it when a pipeline cannot tell its duration.
const int kClipSeconds = 24;

// One benchmark case. runChild passes the fields to the child process as positional arguments and
// main reads them back in the same order, so a new field has to be added in both places.
struct Case
{
	std::string peer;     // "ours" or "gst"
	size_t lists = 2;     // channels playing
	size_t groupSize = 2; // members per sync group (lists / groupSize groups)
	// Negative values play backward; both run functions choose their start position by the sign.
	double speed = 1.0;
	std::string scenario = "start"; // start | commands
	int seconds = 6;
};

// The figures of one case. They come back from the child as the text line of printResult, which
// runChild parses.
struct Result
{
	bool ok = false;
	std::string error;
	CDeliverySpread::Summary spread;
	double cpuPercentPerList = 0;
	double rssKiBPerList = 0;
	uint64_t minFrames = 0;
};

// Resident memory of this process at the moment, not its peak; 0 when the line is not found. atoll
// skips the padding before the number and stops at the unit after it.
int64_t rssKiB()
{
	std::ifstream status("/proc/self/status");
	std::string line;
	while (std::getline(status, line)) {
		if (line.compare(0, 6, "VmRSS:") == 0)
			return std::atoll(line.c_str() + 6);
	}
	return 0;
}

// CPU time of all threads of this process together, so work done on helper or pipeline threads
// counts too.
double cpuSeconds()
{
	timespec now{};
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
	return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The naming scheme that ties main, which creates ch0.mkv to ch63.mkv, to the run functions, which
// open them by channel index.
std::string channelFile(const std::string& dir, size_t index)
{
	return dir + "/ch" + std::to_string(index) + ".mkv";
}

/// What a run measured, taken at its end: the spread, the fewest frames a
/// channel got, CPU and RSS growth per list since `cpuStart`, `start` and
/// `baseRss`.
template <typename Channels>
void takeFigures(Result& result, const CDeliverySpread& spread, const Channels& channels, size_t lists,
                 double cpuStart, std::chrono::steady_clock::time_point start, int64_t baseRss)
{
	const double cpu = cpuSeconds() - cpuStart;
	const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	// Signed on purpose: resident memory can shrink below the base, and the difference may then be
	// negative.
	const int64_t rss = rssKiB() - baseRss;
	result.spread = spread.summary();
	// Starts at the largest value so that the first channel replaces it.
	result.minFrames = UINT64_MAX;
	for (const auto& channel : channels)
		result.minFrames = std::min<uint64_t>(result.minFrames, channel->frames.load());
	// Per cent of one core: 0.6 CPU seconds over 6 s of wall time with 16 lists gives 100 * 0.6 /
	// 6 / 16 = 0.625.
	result.cpuPercentPerList = 100.0 * cpu / wall / static_cast<double>(lists);
	result.rssKiBPerList = static_cast<double>(rss) / static_cast<double>(lists);
}

// The field order and names must match the sscanf format in runChild. The error text stands last
// because it may contain spaces and is read up to the end of the line.
void printResult(const Result& result)
{
	std::printf("RESULT ok=%d samples=%zu median=%.3f p99=%.3f max=%.3f cpu=%.3f rss=%.1f frames=%llu error=%s\n",
	            result.ok ? 1 : 0, result.spread.samples, result.spread.medianMs, result.spread.p99Ms,
	            result.spread.maxMs, result.cpuPercentPerList, result.rssKiBPerList,
	            static_cast<unsigned long long>(result.minFrames), result.error.c_str());
}

// ---- Our file lists -------------------------------------------------------

struct OurChannel
{
	Component::TComPtr<IFileList> helper;
	std::vector<RecordingInfo> files;
	std::vector<IFileList::MediaFileInfo> infos;
	CDeliverySpread* spread = nullptr; // the first group's only
	size_t index = 0;
	// Atomic because takeFigures reads it from the main thread while frames are still arriving.
	std::atomic<uint64_t> frames{0};

	void onFrame(const Stream::CMediaFrame& frame)
	{
		if (!frame.valid() || frame.getType() == 'A')
			return;
		++frames;
		// The time of a frame is the key that matches it across channels, so it must come out
		// identical everywhere. Rounding does that: seconds times 1000 may land on 39.9999 instead
		// of 40, and plain truncation would turn that into 39.
		if (spread)
			spread->delivered(index, static_cast<int64_t>(std::llround(frame.getUtc() * 1000.0)),
			                  CDeliverySpread::nowUs());
	}
	// Builds an equal delegate each time, so that detach can name the one that attach was given.
	// It holds the address of this object, which is why the channels live behind unique_ptr and
	// never move.
	IFileList::FrameProc proc() const { return IFileList::FrameProc(&OurChannel::onFrame, this); }
};

// Opens one file list per channel, ties the members of each group to its leader, commands the
// leaders and takes the figures while playback still runs. An early return leaves ok false with
// the reason in error.
Result runOurs(const Case& c, const std::string& dir)
{
	Result result;
	HelperClient::initialise();
	RecordingInfo info;
	// Read once from channel 0 and reused for every channel with another path, which holds because
	// all files are copies of one clip.
	if (!readRecordingInfo(channelFile(dir, 0), info, result.error))
		return result;
	const int64_t baseRss = rssKiB();
	// Declared before the channels, so that on every way out it outlives the receivers that point
	// to it.
	CDeliverySpread spread(std::min(c.groupSize, c.lists));
	std::vector<std::unique_ptr<OurChannel>> channels;
	for (size_t i = 0; i < c.lists; ++i) {
		std::unique_ptr<OurChannel> channel(new OurChannel);
		RecordingInfo file = info;
		file.path = channelFile(dir, i);
		channel->files.push_back(file);
		channel->infos = mediaFileInfos(channel->files);
		channel->helper = HelperClient::openFileList(channel->infos, result.error);
		if (!channel->helper)
			return result;
		// Position inside the group. With 64 lists in groups of 16, channel 17 gets index 1 but no
		// spread, because just channels 0 to 15 are measured.
		channel->index = i % c.groupSize;
		channel->spread = i < c.groupSize ? &spread : nullptr;
		// Attached before any play command, so the first frames are counted as well.
		channel->helper->attach(channel->proc());
		channels.push_back(std::move(channel));
	}
	std::vector<IFileList*> leaders;
	for (size_t i = 0; i < c.lists; ++i) {
		// The first channel of each group leads. With groups of 16, channel 37 follows channel 37
		// - 5 = 32.
		if (i % c.groupSize == 0)
			leaders.push_back(channels[i]->helper.get());
		else
			channels[i]->helper->syncTo(channels[i - i % c.groupSize]->helper);
	}
	// Whole seconds, as the commands below pass times to CTime in seconds; a fraction in the
	// recording's start is cut off.
	const uint64_t startS = static_cast<uint64_t>(info.startUtcMs / 1000);
	const uint64_t endS = static_cast<uint64_t>(info.endUtcMs / 1000);
	// Commands go to the leaders alone; the other members were tied to them by syncTo above.
	auto everyLeader = [&](auto command) {
		for (IFileList* leader : leaders)
			command(*leader);
	};
	if (c.speed > 0) {
		everyLeader([&](IFileList& leader) {
			// The speed is set before playTime, so the list is told its rate and direction before
			// it is told to start.
			leader.setSpeed(static_cast<float>(c.speed));
			leader.playTime(Infra::CTime(startS));
		});
	} else {
		// Backward from the second of the last frame.
		everyLeader([&](IFileList& leader) {
			leader.setSpeed(static_cast<float>(c.speed));
			leader.playTime(Infra::CTime(endS - 1));
		});
	}
	// Taken after opening and the start commands, so CPU covers playback, whereas baseRss was read
	// before opening, so memory includes what the lists hold.
	const double cpuStart = cpuSeconds();
	const auto start = std::chrono::steady_clock::now();
	// Sleeps to a point counted from the common start, not for a duration, so the time a command
	// takes does not push later ones back.
	auto sleepUntil = [&](double seconds) {
		std::this_thread::sleep_until(start + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)));
	};
	if (c.scenario == "commands") {
		// A command every second of a run: seek, speed, pause, resume, step,
		// the next file (the same one: a list of one), seek back.
		const double step = static_cast<double>(c.seconds) / 8.0;
		// With 6 seconds a step is 0.75 s: the commands fall at 0.75, 1.5, 2.25, 2.625, 3, 3.75
		// and 4.5 s, and the rest of the run plays on undisturbed.
		sleepUntil(step);
		spread.restart();
		everyLeader([&](IFileList& leader) { leader.playTime(Infra::CTime(startS + 8)); });
		sleepUntil(2 * step);
		everyLeader([&](IFileList& leader) { leader.setSpeed(2.0f); });
		sleepUntil(3 * step);
		everyLeader([&](IFileList& leader) { leader.pause(); });
		sleepUntil(3.5 * step);
		everyLeader([&](IFileList& leader) { leader.stepFrame(1, false); });
		sleepUntil(4 * step);
		everyLeader([&](IFileList& leader) { leader.play(); });
		sleepUntil(5 * step);
		everyLeader([&](IFileList& leader) { leader.setSpeed(1.0f); });
		sleepUntil(6 * step);
		everyLeader([&](IFileList& leader) { leader.playTime(Infra::CTime(startS + 2)); });
	}
	sleepUntil(c.seconds);
	// Before the teardown, so that the memory of the open lists is still there to be read.
	takeFigures(result, spread, channels, c.lists, cpuStart, start, baseRss);
	// Receivers go first, since the delegates point into the channels. The loop after this pops
	// from the back: a leader has the lowest index of its group and so goes last, an order that
	// the vector's own destructor does not promise.
	for (std::unique_ptr<OurChannel>& channel : channels)
		channel->helper->detach(channel->proc(), true);
	// Members leave before their leaders.
	while (!channels.empty())
		channels.pop_back();
	result.ok = true;
	return result;
}

// ---- GStreamer: one pipeline per channel, all on one clock -----------------

#ifdef SYNCBENCH_WITH_GSTREAMER
struct GstChannel
{
	// An owned reference, given up at the end of runGst after the pipeline has been set to NULL.
	GstElement* pipeline = nullptr;
	CDeliverySpread* spread = nullptr;
	size_t index = 0;
	std::atomic<uint64_t> frames{0};
};

// Runs on a pipeline's streaming thread. The key is the buffer's time in the file rather than UTC,
// which is enough because it has to match between these channels only. A buffer without a
// timestamp counts as a frame but not for the spread.
void onHandoff(GstElement*, GstBuffer* buffer, GstPad*, gpointer data)
{
	GstChannel* channel = static_cast<GstChannel*>(data);
	++channel->frames;
	if (channel->spread && GST_BUFFER_PTS_IS_VALID(buffer))
		channel->spread->delivered(channel->index,
		                           static_cast<int64_t>(GST_BUFFER_PTS(buffer) / GST_MSECOND),
		                           CDeliverySpread::nowUs());
}

// Waits up to 10 s. A wait that times out is not a FAILURE in GStreamer's terms, hence the second
// test: the state must really have been reached.
bool waitForState(GstElement* pipeline, GstState state)
{
	GstState current = GST_STATE_NULL;
	return gst_element_get_state(pipeline, &current, nullptr, 10 * GST_SECOND) != GST_STATE_CHANGE_FAILURE &&
	       current == state;
}

// The counterpart of runOurs. Pipelines are built, prerolled in PAUSED, given their rate by a seek
// where it is not 1, and then started on one clock and one base time.
Result runGst(const Case& c, const std::string& dir)
{
	Result result;
	gst_init(nullptr, nullptr);
	const int64_t baseRss = rssKiB();
	CDeliverySpread spread(std::min(c.groupSize, c.lists));
	GstClock* clock = gst_system_clock_obtain();
	std::vector<std::unique_ptr<GstChannel>> channels;
	for (size_t i = 0; i < c.lists; ++i) {
		std::unique_ptr<GstChannel> channel(new GstChannel);
		// sync=true makes the sink hold each buffer until its clock time, and signal-handoffs=true
		// makes it emit the signal that onHandoff listens to; without either there is nothing to
		// measure.
		const std::string description = "filesrc location=" + channelFile(dir, i) +
		                                " ! matroskademux ! h264parse ! fakesink name=sink sync=true "
		                                "signal-handoffs=true";
		GError* error = nullptr;
		channel->pipeline = gst_parse_launch(description.c_str(), &error);
		if (!channel->pipeline) {
			result.error = error ? error->message : "gst_parse_launch failed";
			return result;
		}
		// Not reduced to a position in the group as in runOurs: channels from groupSize on have no
		// spread, so the index in use stays in range.
		channel->index = i;
		channel->spread = i < c.groupSize ? &spread : nullptr;
		GstElement* sink = gst_bin_get_by_name(GST_BIN(channel->pipeline), "sink");
		g_signal_connect(sink, "handoff", G_CALLBACK(onHandoff), channel.get());
		// gst_bin_get_by_name returned a reference of its own; the pipeline keeps the sink alive.
		gst_object_unref(sink);
		gst_pipeline_use_clock(GST_PIPELINE(channel->pipeline), clock);
		// Stops the pipeline from choosing its base time itself on the way to PLAYING, which would
		// overwrite the common one set in startTogether.
		gst_element_set_start_time(channel->pipeline, GST_CLOCK_TIME_NONE);
		channels.push_back(std::move(channel));
	}
	// All are set to PAUSED before the first wait, so they preroll in parallel.
	for (std::unique_ptr<GstChannel>& channel : channels)
		gst_element_set_state(channel->pipeline, GST_STATE_PAUSED);
	for (std::unique_ptr<GstChannel>& channel : channels) {
		if (!waitForState(channel->pipeline, GST_STATE_PAUSED)) {
			result.error = "a pipeline did not preroll";
			return result;
		}
		// A rate can be changed by a seek alone. Backward playback starts at the segment's stop,
		// so the stop must be the duration there; forward it is left as it is.
		if (c.speed != 1.0) {
			const bool forward = c.speed > 0;
			gint64 duration = static_cast<gint64>(kClipSeconds) * GST_SECOND;
			gst_element_query_duration(channel->pipeline, GST_FORMAT_TIME, &duration);
			if (!gst_element_seek(channel->pipeline, c.speed, GST_FORMAT_TIME,
			                      static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
			                      GST_SEEK_TYPE_SET, 0, forward ? GST_SEEK_TYPE_NONE : GST_SEEK_TYPE_SET,
			                      forward ? -1 : duration)) {
				result.error = "the pipeline refused the rate";
				return result;
			}
			// The flushing seek threw the prerolled buffer away, so the pipeline has to preroll
			// again before the start.
			waitForState(channel->pipeline, GST_STATE_PAUSED);
		}
	}
	// One clock and one base time for every pipeline: the shared-clock set-up.
	auto startTogether = [&]() {
		// A base time 100 ms ahead leaves room to bring every pipeline to PLAYING before the first
		// frame is due. A frame at running time 40 ms is due 140 ms after this reading.
		const GstClockTime base = gst_clock_get_time(clock) + 100 * GST_MSECOND;
		for (std::unique_ptr<GstChannel>& channel : channels)
			gst_element_set_base_time(channel->pipeline, base);
		for (std::unique_ptr<GstChannel>& channel : channels)
			gst_element_set_state(channel->pipeline, GST_STATE_PLAYING);
	};
	startTogether();
	const double cpuStart = cpuSeconds();
	const auto start = std::chrono::steady_clock::now();
	auto sleepUntil = [&](double seconds) {
		std::this_thread::sleep_until(start + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)));
	};
	if (c.scenario == "commands") {
		// The same commands as ours, done as an application keeps pipelines on
		// one clock in step: all paused, each moved (a flushing seek) and
		// prerolled, then one new base time for all.
		double rate = c.speed;
		// One channel's position serves for all, so that they move to the same time; it is 0 if
		// the query fails.
		auto positionOfFirst = [&]() {
			gint64 position = 0;
			gst_element_query_position(channels.front()->pipeline, GST_FORMAT_TIME, &position);
			return position;
		};
		auto pauseAll = [&]() {
			for (std::unique_ptr<GstChannel>& channel : channels)
				gst_element_set_state(channel->pipeline, GST_STATE_PAUSED);
			for (std::unique_ptr<GstChannel>& channel : channels)
				waitForState(channel->pipeline, GST_STATE_PAUSED);
		};
		// Uses the rate current at the call, so callers change it first. The seek goes to a
		// keyframe, the same one in every channel because the files are copies. The open stop
		// suits forward rates.
		auto seekAll = [&](gint64 position) {
			for (std::unique_ptr<GstChannel>& channel : channels)
				gst_element_seek(channel->pipeline, rate, GST_FORMAT_TIME,
				                 static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
				                 GST_SEEK_TYPE_SET, position, GST_SEEK_TYPE_NONE, -1);
			for (std::unique_ptr<GstChannel>& channel : channels)
				waitForState(channel->pipeline, GST_STATE_PAUSED);
		};
		// A flushing seek sets the running time back to zero, so a new base time has to follow;
		// with the old one every frame would already be late.
		auto moveAll = [&](gint64 position) {
			pauseAll();
			seekAll(position);
			startTogether();
		};
		const double step = static_cast<double>(c.seconds) / 8.0;
		sleepUntil(step);
		spread.restart();
		moveAll(8 * GST_SECOND);
		sleepUntil(2 * step);
		rate = 2.0;
		moveAll(positionOfFirst());
		sleepUntil(3 * step);
		pauseAll();
		sleepUntil(3.5 * step);
		seekAll(positionOfFirst() + 40 * GST_MSECOND); // one frame on
		sleepUntil(4 * step);
		moveAll(positionOfFirst());
		sleepUntil(5 * step);
		rate = 1.0;
		moveAll(positionOfFirst());
		sleepUntil(6 * step);
		moveAll(2 * GST_SECOND);
	}
	sleepUntil(c.seconds);
	takeFigures(result, spread, channels, c.lists, cpuStart, start, baseRss);
	// NULL ends the streaming threads, so onHandoff can no longer reach a channel when the vector
	// frees it.
	for (std::unique_ptr<GstChannel>& channel : channels) {
		gst_element_set_state(channel->pipeline, GST_STATE_NULL);
		gst_object_unref(channel->pipeline);
	}
	gst_object_unref(clock);
	result.ok = true;
	return result;
}
#endif

// ---- The orchestrator -------------------------------------------------------

bool run(const std::string& command)
{
	return std::system(command.c_str()) == 0;
}

// Runs one case in a new process and turns its RESULT line into a Result. The child's stderr is
// dropped, so a failure shows through the error field alone.
Result runChild(const std::string& self, const Case& c, const std::string& dir)
{
	std::ostringstream command;
	command << self << " --run " << c.peer << " " << c.lists << " " << c.groupSize << " " << c.speed << " "
	        << c.scenario << " " << c.seconds << " " << dir << " 2>/dev/null";
	Result result;
	FILE* pipe = popen(command.str().c_str(), "r");
	if (!pipe) {
		result.error = "cannot start the case";
		return result;
	}
	char line[512];
	while (std::fgets(line, sizeof line, pipe)) {
		// Other output of the child on stdout is skipped.
		if (std::strncmp(line, "RESULT ", 7) != 0)
			continue;
		int ok = 0;
		unsigned long long frames = 0;
		char error[256] = "";
		// With an empty error text the last conversion matches nothing and error keeps its initial
		// empty string.
		std::sscanf(line, "RESULT ok=%d samples=%zu median=%lf p99=%lf max=%lf cpu=%lf rss=%lf frames=%llu error=%255[^\n]",
		            &ok, &result.spread.samples, &result.spread.medianMs, &result.spread.p99Ms,
		            &result.spread.maxMs, &result.cpuPercentPerList, &result.rssKiBPerList, &frames, error);
		result.ok = ok != 0;
		result.minFrames = frames;
		result.error = error;
	}
	pclose(pipe);
	// Also covers a child that ended without printing a RESULT line.
	if (!result.ok && result.error.empty())
		result.error = "the case failed";
	return result;
}

// Keeps two outcomes apart: a case that failed, with its reason, and one that ran but had no frame
// time to compare.
std::string spreadCell(const Result& result)
{
	if (!result.ok)
		return "n/a (" + result.error + ")";
	if (result.spread.samples == 0)
		return "not measured";
	char cell[96];
	std::snprintf(cell, sizeof cell, "%6.2f %6.2f %6.2f (%zu)", result.spread.medianMs, result.spread.p99Ms,
	              result.spread.maxMs, result.spread.samples);
	return cell;
}

} // namespace

int main(int argc, char** argv)
{
	// Nine arguments: the program, --run and the seven values that runChild writes.
	if (argc >= 9 && std::string(argv[1]) == "--run") {
		Case c;
		c.peer = argv[2];
		c.lists = static_cast<size_t>(std::atoi(argv[3]));
		c.groupSize = static_cast<size_t>(std::atoi(argv[4]));
		c.speed = std::atof(argv[5]);
		c.scenario = argv[6];
		c.seconds = std::atoi(argv[7]);
		const std::string dir = argv[8];
		Result result;
		// Built without GStreamer, the middle branch is gone and "gst" ends in "no such peer",
		// which the tables show as n/a.
		if (c.peer == "ours")
			result = runOurs(c, dir);
#ifdef SYNCBENCH_WITH_GSTREAMER
		else if (c.peer == "gst")
			result = runGst(c, dir);
#endif
		else
			result.error = "no such peer";
		printResult(result);
		// _Exit does not flush stdio, and stdout is a pipe here, so without this the RESULT line
		// would be lost.
		std::fflush(stdout);
		// Straight out: helpers and pipelines are gone, the sources' statics need not be.
		std::_Exit(result.ok ? 0 : 1);
	}

	int seconds = 6;
	// Stops one short of the end so that the option always has a value after it. Values below 2,
	// and text that is no number, become 2.
	for (int i = 1; i + 1 < argc; ++i) {
		if (std::string(argv[i]) == "--seconds")
			seconds = std::max(2, std::atoi(argv[i + 1]));
	}
	// A writable array, because mkdtemp replaces the X's in place; dir points into it.
	char dirTemplate[] = "/tmp/SyncBench.XXXXXX";
	const char* dir = mkdtemp(dirTemplate);
	if (!dir) {
		std::fprintf(stderr, "SyncBench: no temporary directory\n");
		return 1;
	}
	// Must be the name that channelFile gives index 0.
	const std::string clip = std::string(dir) + "/ch0.mkv";
	// One clip, 25 frames a second, a keyframe a second, copied per channel:
	// every channel has every frame time.
	if (!run("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=640x360:rate=25 -t " +
	         std::to_string(kClipSeconds) +
	         " -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p -metadata creation_time=2026-03-01T10:00:00Z " +
	         clip)) {
		std::fprintf(stderr, "SyncBench: ffmpeg could not make the clip\n");
		return 1;
	}
	// 64 files in all, matching the largest list count in the cost table; a larger case needs more
	// copies here.
	for (size_t i = 1; i < 64; ++i)
		run("cp " + clip + " " + channelFile(dir, i));
	char selfPath[4096];
	// The real path of this program, valid however it was started. readlink adds no terminator, so
	// one byte is kept free for it.
	const ssize_t length = readlink("/proc/self/exe", selfPath, sizeof selfPath - 1);
	if (length <= 0)
		return 1;
	selfPath[length] = 0;
	const std::string self = selfPath;

	std::printf("Spread between the channels delivering one frame time, ms: median p99 max (frame times)\n");
	std::printf("%-34s %-36s %-36s %s\n", "case", "ours (file lists, one sync group)", "GStreamer (one shared clock)",
	            "p99 ours/gst");
	struct SpreadCase
	{
		size_t lists;
		double speed;
		const char* scenario;
	};
	const SpreadCase spreadCases[] = {
	        {2, 1.0, "start"},    {4, 1.0, "start"},    {16, 1.0, "start"},    {2, 4.0, "start"},
	        {4, 4.0, "start"},    {16, 4.0, "start"},   {2, -1.0, "start"},    {4, -1.0, "start"},
	        {16, -1.0, "start"},  {4, -4.0, "start"},   {2, 1.0, "commands"},  {4, 1.0, "commands"},
	        {16, 1.0, "commands"},
	};
	for (const SpreadCase& sc : spreadCases) {
		Case c;
		c.lists = sc.lists;
		c.groupSize = sc.lists;
		c.speed = sc.speed;
		c.scenario = sc.scenario;
		c.seconds = seconds;
		c.peer = "ours";
		// runChild returns after its child has ended, so ours and GStreamer never compete for the
		// CPU.
		const Result ours = runChild(self, c, dir);
		c.peer = "gst";
		const Result gst = runChild(self, c, dir);
		char name[64];
		std::snprintf(name, sizeof name, "%zu lists, %+.0fx, %s", sc.lists, sc.speed, sc.scenario);
		std::string ratio = "-";
		// No ratio unless both sides measured something; a p99 of 0 on the GStreamer side would
		// divide by zero.
		if (ours.ok && gst.ok && ours.spread.samples > 0 && gst.spread.samples > 0 && gst.spread.p99Ms > 0) {
			char text[32];
			std::snprintf(text, sizeof text, "%.2f", ours.spread.p99Ms / gst.spread.p99Ms);
			ratio = text;
		}
		std::printf("%-34s %-36s %-36s %s\n", name, spreadCell(ours).c_str(), spreadCell(gst).c_str(),
		            ratio.c_str());
		std::fflush(stdout);
	}

	std::printf("\nCost per playing list at 1x (%d s): CPU %% of one core, resident KiB, fewest video frames of a list;\n"
	            "then the spread of the first 16 (one sync group; the other lists in groups of 16), p99 ms\n",
	            seconds);
	std::printf("%-8s %-46s %-46s\n", "lists", "ours", "GStreamer");
	for (size_t lists : {static_cast<size_t>(1), static_cast<size_t>(16), static_cast<size_t>(64)}) {
		Case c;
		c.lists = lists;
		// 64 lists make four groups of 16, while a single list is a group of its own.
		c.groupSize = std::min<size_t>(lists, 16);
		c.seconds = seconds;
		c.peer = "ours";
		const Result ours = runChild(self, c, dir);
		c.peer = "gst";
		const Result gst = runChild(self, c, dir);
		auto cell = [](const Result& r) {
			if (!r.ok)
				return "n/a (" + r.error + ")";
			char text[128];
			char spread[32] = "-";
			if (r.spread.samples > 0)
				std::snprintf(spread, sizeof spread, "%6.2f", r.spread.p99Ms);
			std::snprintf(text, sizeof text, "%6.2f%% %8.0f KiB %6llu frames %s", r.cpuPercentPerList,
			              r.rssKiBPerList, static_cast<unsigned long long>(r.minFrames), spread);
			return std::string(text);
		};
		std::printf("%-8zu %-46s %-46s\n", lists, cell(ours).c_str(), cell(gst).c_str());
		std::fflush(stdout);
	}
	// After the last child, since each one opens its files from this directory.
	run(std::string("rm -rf ") + dir);
	return 0;
}
