/*
 * Runs the demo in two phases that hand over through one DemoResult. CLivePhase opens live
 * channels, records them with a pause in the middle and leaves the lists of files; CPlaybackPhase
 * plays those files as one group, takes snapshots, exports a clip across the pause and writes a
 * contact sheet. Both work through steps, an action followed by a ticking wait, and stop at the
 * first wait that a shutdown request ends. runDemoCommand() starts playback only if the live phase
 * succeeded, but prints the summary in either case. Problems collect in DemoResult::failures and
 * decide the exit code unless the run was interrupted.
 */
#include "DemoCommand.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include <json/json.h>

#include "AsyncFrameReceiver.h"
#include "ChannelRecorder.h"
#include "ChannelStats.h"
#include "ClipWriter.h"
#include "CommandSupport.h"
#include "ContactSheet.h"
#include "HelperClient.h"
#include "IsoTime.h"
#include "LiveConfig.h"
#include "MediaProbe.h"
#include "PlaybackGroup.h"
#include "RecordingIndex.h"
#include "ShutdownSignal.h"
#include "StateLog.h"
#include "StatusTable.h"
#include "VideoDecoder.h"

namespace Mirox {
namespace StreamHost {

namespace {

typedef Stream::IRealStreamHelper IReal;

// Used to size the helpers' queues in frames; it has to agree with the rate the local encoder
// delivers.
const int kFramesPerSecond = 25;
const int kPreRecordSeconds = 3;
const int kGapSeconds = 3;
const int kSegmentSeconds = 4;
// Longest pause between two refreshes of the status table; shorter steps tick at their own length.
const int kTickMs = 250;
const int kOnlineTimeoutMs = 20000;
const int kCellWidth = 320;
const int kCellHeight = 180;
// One row for each snapshot index in use: 0 and 1 come from playback steps, 2 from
// exportAcrossGap(). A further snapshot needs this raised too.
const int kSheetRows = 3;
// The exported clip reaches this far to either side of the gap.
const int64_t kClipMarginMs = 2000;

/// One live channel of the demo and its receivers: statistics (counted on
/// the delivery thread), a recorder and a viewer (each on a thread of its
/// own), and the helper's state changes.
struct LiveChannel
{
	int number = 0;
	std::string name;
	// Declared ahead of the receivers, so it is destroyed after them.
	Component::TComPtr<IReal> helper;
	CChannelStats stats;
	std::unique_ptr<CChannelRecorder> recorder;
	// Filled by the viewer's callback through a raw pointer to this channel. As `viewer` is
	// declared after it, the viewer is destroyed first and cannot outlive its target.
	CStreamAnalyzer viewed;
	std::unique_ptr<CAsyncFrameReceiver> viewer;
	CStateLog states;
};

/// What each phase leaves for the summary.
struct DemoResult
{
	std::string directory;
	std::vector<std::vector<RecordingInfo>> recordings; // per channel
	// This and framesLost run parallel to `recordings`: closeChannels() gives all three one entry
	// per opened channel, also after a failed start.
	std::vector<uint64_t> framesRecorded;
	std::vector<uint64_t> framesLost;
	// The gap counts as present only when gapToUtcMs is greater than gapFromUtcMs; both stay 0
	// when none was found.
	int64_t gapFromUtcMs = 0;
	int64_t gapToUtcMs = 0;
	int64_t maxSpreadMs = -1; // -1: not measured
	// Stays empty when playback never opened, which the summaries tell apart from a channel that
	// played 0 frames.
	std::vector<uint64_t> framesPlayed;
	// Empty means no contact sheet: writeContactSheet() clears it again when the file cannot be
	// written.
	std::string sheetPath;
	int sheetWidth = 0;
	int sheetHeight = 0;
	int sheetPictures = 0;
	// Set before the first frame is written, so a path alone does not prove a clip; clipFrames
	// must be above 0 as well.
	std::string clipPath;
	uint64_t clipFrames = 0;
	int64_t clipFromUtcMs = 0;
	int64_t clipToUtcMs = 0;
	// One entry is enough to turn the exit code into exitFailure, unless a shutdown was requested.
	// printSummary() reports them all at the end.
	std::vector<std::string> failures;
};

/// A step of a phase: its event line ("" for none), what it does, and how
/// long it lasts then; in playback, the contact sheet row taken at its end.
struct Step
{
	std::string what;
	std::function<void()> action;
	int ms = 0;
	std::string note;     ///< live: the status rows' note meanwhile
	int sheetRow = -1;    ///< playback: the row taken at the end, -1 for none
	bool paced = true;    ///< playback: its time follows the demo's pace
};

/// The live phase: channels of the local encoder recorded with pre-record
/// and a gap.
class CLivePhase
{
public:
	// Keeps references to the table and the result, which the caller must hold for the whole
	// phase.
	CLivePhase(int channels, const std::string& directory, int recordSeconds, CStatusTable& table, DemoResult& result)
	    : m_count(channels), m_directory(directory), m_recordSeconds(recordSeconds), m_table(table), m_result(result)
	{
	}

	bool run();

private:
	bool openChannels();
	void closeChannels();
	void tick(const std::string& note);
	bool allOnline();

	const int m_count;
	const std::string m_directory;
	const int m_recordSeconds;
	CStatusTable& m_table;
	DemoResult& m_result;
	std::vector<std::unique_ptr<LiveChannel>> m_channels;
};

bool CLivePhase::openChannels()
{
	// The encoders start with their first receiver and put a keyframe every
	// second from then on. Starting them half-way into a second keeps every
	// channel's keyframes, and so its files' boundaries, inside the same
	// calendar second, which is the playlists' unit of time.
	const int64_t now = currentUtcMs();
	// Milliseconds to the next half second. At 200 ms into a second it is 1300 % 1000 = 300, at
	// 700 ms it is 800, and at exactly 500 ms it is 0.
	const int64_t wait = (1500 - now % 1000) % 1000;
	// A tick interval longer than the wait makes it one single sleep; there is nothing to show
	// yet.
	if (!waitTicking(static_cast<int>(wait), static_cast<int>(wait) + 1, nullptr))
		return false;
	for (int i = 0; i < m_count; ++i) {
		std::unique_ptr<LiveChannel> channel(new LiveChannel);
		channel->number = i;
		channel->name = "ch" + std::to_string(i);
		std::string error;
		channel->helper = HelperClient::openLive(localLiveConfig(i), error);
		if (!channel->helper) {
			m_result.failures.push_back(channel->name + ": " + error);
			return false;
		}
		// Room for (3 + 2) * 25 = 125 frames, two seconds more than the pre-record asks for. The
		// recording begins at a keyframe, and with one keyframe a second that may lie before the
		// three seconds.
		channel->helper->adjustPreCount((kPreRecordSeconds + 2) * kFramesPerSecond);
		// Attached before any frame receiver starts the encoder, so that the log is in place for
		// the first state changes.
		channel->helper->attachState(channel->states.proc());
		CChannelRecorder::Options options;
		options.directory = m_directory;
		options.channel = i;
		options.segmentSeconds = kSegmentSeconds;
		channel->recorder.reset(new CChannelRecorder(options, channel->helper));
		// The channel lives on the heap, so this pointer stays good when the unique_ptr moves into
		// m_channels and when that vector grows.
		LiveChannel* raw = channel.get();
		channel->viewer.reset(new CAsyncFrameReceiver(
		    "view" + std::to_string(i), [raw](const Stream::CMediaFrame& frame) { raw->viewed.add(frame); }));
		m_channels.push_back(std::move(channel));
	}
	// All receivers attach in one quick pass: the first one starts the encoder.
	for (std::unique_ptr<LiveChannel>& channel : m_channels) {
		// A refusal leaves the channels in m_channels; run() still calls closeChannels(), which
		// takes them down.
		if (!channel->helper->attach(channel->stats.proc()) || !channel->helper->attach(channel->recorder->proc()) ||
		    !channel->helper->attach(channel->viewer->proc())) {
			m_result.failures.push_back(channel->name + ": the real stream helper refused a receiver");
			return false;
		}
	}
	return true;
}

void CLivePhase::closeChannels()
{
	// Sized first and then filled by index, so the lists stay parallel even for a channel without
	// any recording.
	m_result.recordings.assign(m_channels.size(), {});
	m_result.framesRecorded.assign(m_channels.size(), 0);
	m_result.framesLost.assign(m_channels.size(), 0);
	for (size_t i = 0; i < m_channels.size(); ++i) {
		LiveChannel& channel = *m_channels[i];
		// With waiting: no receiver of ours runs once these return. The last
		// detach stops the encoder.
		channel.helper->detach(channel.recorder->proc(), true);
		channel.helper->detach(channel.viewer->proc(), true);
		channel.helper->detach(channel.stats.proc(), true);
		channel.helper->detachState(channel.states.proc(), true);
		// Stopped only after the detach above, when no more frames arrive. The list of recordings
		// and the counters are read after the stop, so they include what it still finished.
		channel.recorder->stop();
		channel.viewer->stop(false);
		m_result.recordings[i] = channel.recorder->recordings();
		m_result.framesRecorded[i] = channel.recorder->framesRecorded();
		// Frames the recorder lost and frames the viewer dropped count as one figure, the same sum
		// the status rows show.
		m_result.framesLost[i] = channel.recorder->framesLost() + channel.viewer->dropped();
		if (!channel.recorder->error().empty())
			m_result.failures.push_back(channel.name + ": recording: " + channel.recorder->error());
	}
	// Releases the helpers and receivers; whatever the summary needs has been copied into m_result
	// by now.
	m_channels.clear();
}

bool CLivePhase::allOnline()
{
	for (std::unique_ptr<LiveChannel>& channel : m_channels)
		if (channel->states.state() != IReal::stateOnline)
			return false;
	// Without channels the loop finds nothing wrong, so an empty list has to be ruled out here.
	return !m_channels.empty();
}

// Runs on the command's thread from waitTicking(): state changes become event lines first, then
// the table is redrawn with one row per channel. While a recorder has a file open its name
// replaces the given note.
void CLivePhase::tick(const std::string& note)
{
	std::vector<StatusRow> rows;
	for (std::unique_ptr<LiveChannel>& channel : m_channels) {
		for (const CStateLog::Change& change : channel->states.take())
			m_table.event(channel->name + ": state " + HelperClient::stateName(change.state));
		StatusRow row;
		row.channel = channel->name;
		row.state = HelperClient::stateName(channel->states.state());
		const CChannelStats::Sample sample = channel->stats.sample();
		row.positionUtcMs = sample.lastUtcMs;
		row.framesPerSecond = sample.framesPerSecond;
		row.kilobitsPerSecond = sample.kilobitsPerSecond;
		row.lost = channel->recorder->framesLost() + channel->viewer->dropped();
		const std::string file = channel->recorder->currentFile();
		const size_t slash = file.rfind('/');
		// Only the part after the last slash is shown: "out/run/a.mkv" becomes "rec a.mkv", and a
		// name without a slash stays whole.
		row.note = file.empty() ? note : "rec " + file.substr(slash == std::string::npos ? 0 : slash + 1);
		rows.push_back(row);
	}
	m_table.update(rows);
}

// Opens the channels, waits until all are online, then works through the recording steps. Whatever
// goes wrong on the way, it still reaches closeChannels(), so that files are finished and listed
// before it returns false.
bool CLivePhase::run()
{
	m_table.event("demo: phase 1 of 2: " + std::to_string(m_count) +
	              " live channels of the local encoder through real stream helpers, 3 receivers each");
	bool ok = openChannels();
	const auto waitPhase = [&](int ms, const std::string& note) {
		return waitTicking(ms, kTickMs, [&] { tick(note); });
	};
	if (ok) {
		int waited = 0;
		// Waits in rounds of 250 ms, at most 80 of them for the 20 s limit. A shutdown request
		// makes waitPhase() return false and ends the loop early.
		while (!allOnline() && waited < kOnlineTimeoutMs && waitPhase(kTickMs, "connecting"))
			waited += kTickMs;
		if (!allOnline()) {
			// An interrupted wait is no failure of the channels, so nothing is noted for it.
			if (!CShutdownSignal::requested())
				m_result.failures.push_back("not every channel came online within " +
				                            std::to_string(kOnlineTimeoutMs / 1000) + " s");
			ok = false;
		}
	}
	// Splits the recording time around the gap: 20 s give (20 - 3) / 2 = 8 s before and 20 - 3 - 8
	// = 9 s after. The shortest run of 10 s gives 3 and 4 s. The pre-record comes on top of the
	// first part.
	const int firstPart = std::max(3, (m_recordSeconds - kGapSeconds) / 2);
	const int secondPart = std::max(2, m_recordSeconds - kGapSeconds - firstPart);
	const auto recordAll = [this](int preSeconds) {
		for (std::unique_ptr<LiveChannel>& channel : m_channels)
			channel->recorder->start(preSeconds);
	};
	// Each step: its event line, what it does, then how long it lasts and
	// the note the status rows show meanwhile.
	const Step steps[] = {
	    {"every channel online; filling " + std::to_string(kPreRecordSeconds) + " s of pre-record in the helpers' queues",
	     [] {}, kPreRecordSeconds * 1000, "pre-record"},
	    {"recording every channel into " + std::to_string(kSegmentSeconds) +
	         " s Matroska segments, starting with the pre-record at a keyframe",
	     [&] { recordAll(kPreRecordSeconds); }, firstPart * 1000, ""},
	    {"recording paused for " + std::to_string(kGapSeconds) + " s: a gap in the recordings",
	     [this] {
		     for (std::unique_ptr<LiveChannel>& channel : m_channels)
			     channel->recorder->pause();
	     },
	     kGapSeconds * 1000, "gap"},
	    {"recording again (no pre-record: the gap stays)", [&] { recordAll(0); }, secondPart * 1000, ""},
	};
	// The action starts the step and the wait gives it its length, so a step's effect lasts until
	// the next action. A false wait skips all the remaining steps.
	for (const Step& step : steps) {
		if (!ok)
			break;
		m_table.event("demo: " + step.what);
		step.action();
		ok = waitPhase(step.ms, step.note);
	}
	// A last refresh while the channels still exist, so that late state changes get their event
	// lines.
	tick("");
	closeChannels();
	m_table.finish();
	if (!ok)
		return false;
	// The gap as every channel recorded it: the last file before it ends it,
	// the first after it begins after it.
	for (const std::vector<RecordingInfo>& files : m_result.recordings) {
		// Playback needs a file on either side of the gap, and it calls front() on these lists, so
		// shorter ones must not get through.
		if (files.size() < 2) {
			m_result.failures.push_back("a channel has fewer than two recordings");
			return false;
		}
	}
	return true;
}

/// The gap of one channel's recordings: the largest pause between files.
bool findGap(const std::vector<RecordingInfo>& files, int64_t& from, int64_t& to)
{
	int64_t widest = 0;
	for (size_t i = 1; i < files.size(); ++i) {
		const int64_t pause = files[i].startUtcMs - files[i - 1].endUtcMs;
		if (pause > widest) {
			widest = pause;
			from = files[i - 1].endUtcMs;
			to = files[i].startUtcMs;
		}
	}
	return widest > 1000;
}

/// The playback phase: the recordings as synchronised file lists.
class CPlaybackPhase
{
public:
	// The pace stretches or shortens the steps marked as paced. Table and result are references,
	// as in the live phase, and the result must already hold its recordings.
	CPlaybackPhase(double pace, CStatusTable& table, DemoResult& result)
	    : m_pace(pace), m_table(table), m_result(result)
	{
	}
	bool run();

private:
	void takeSnapshot(int row);
	void tick();
	/// Plays ch0 at speed 2 into the gap and exports it across the gap into
	/// `clip`; false on Ctrl-C.
	bool exportAcrossGap(int64_t start, int64_t gapFrom, int64_t gapTo, std::unique_ptr<CClipWriter>& clip);
	/// The contact sheet of the snapshots, into the run's directory.
	void writeContactSheet(size_t channels);

	const double m_pace;
	CStatusTable& m_table;
	DemoResult& m_result;
	CPlaybackGroup m_group;
	// Indexed by sheet row, then by channel; each entry holds the frames from which one picture is
	// decoded.
	std::vector<std::vector<std::vector<Stream::CMediaFrame>>> m_snapshots;
};

void CPlaybackPhase::tick()
{
	// Events are printed before the group's own tick, so one raised inside that tick appears at
	// the next call.
	for (const std::string& event : m_group.takeEvents())
		m_table.event(event);
	m_group.tick();
	m_table.update(m_group.rows());
}

// Stores the group's current frames under a row counted from 0, while the event line counts from
// 1. Decoding waits until writeContactSheet(), after playback has closed.
void CPlaybackPhase::takeSnapshot(int row)
{
	// Grows the list when needed; a row skipped on the way stays empty and leaves its cells
	// without pictures.
	if (static_cast<int>(m_snapshots.size()) <= row)
		m_snapshots.resize(row + 1);
	m_snapshots[row] = m_group.snapshot();
	m_table.event("demo: contact sheet row " + std::to_string(row + 1) + " taken at " +
	              formatIsoTime(m_group.lastFrameUtcMs(0)));
}

// Plays from `start` until the position is known to lie before the clip, arms and attaches the
// writer, then seeks to just ahead of the span. For a gap from 8000 to 11000 the clip spans 6000
// to 13000, playback begins at 5500, and the third sheet row is taken once ch0 passes 11500. The
// writer is handed back through `clip`, because the caller may finish it only after closing the
// group.
bool CPlaybackPhase::exportAcrossGap(int64_t start, int64_t gapFrom, int64_t gapTo,
                                     std::unique_ptr<CClipWriter>& clip)
{
	bool ok = true;
	m_result.clipPath = m_result.directory + "/clip-ch0-" + formatCompactTime(gapFrom - kClipMarginMs) + ".mkv";
	clip.reset(new CClipWriter(m_result.clipPath, CMediaRecorder::Container::matroska,
	                           "streamhost demo: ch0 across the gap"));
	m_table.event("demo: speed 2 into the gap at " + formatIsoTime(gapFrom, false) +
	              ": the file lists skip it; exporting ch0 across it");
	// Frames of the position before the seek may still come after it;
	// coming from before the clip's span, they are left out of it.
	const int64_t clipFrom = gapFrom - kClipMarginMs;
	m_group.setSpeed(2.0f);
	m_group.playTime(start);
	// Earlier steps may have left ch0 inside or behind the clip's span, where late frames would be
	// taken for the clip's. So this waits for a frame more than 500 ms before the span, for up to
	// 3 s, and then goes on in any case.
	const int64_t seekDeadline = CChannelStats::nowMs() + 3000;
	while (ok && CChannelStats::nowMs() < seekDeadline &&
	       !(m_group.lastFrameUtcMs(0) > 0 && m_group.lastFrameUtcMs(0) < clipFrom - 500))
		ok = waitTicking(50, 50, [this] { tick(); });
	// Armed before it is attached, so the writer knows its span when the first frame reaches it.
	clip->arm(clipFrom, gapTo + kClipMarginMs);
	m_group.attachClip(0, *clip);
	// The 500 ms of lead let playback get going before the first frame that belongs to the clip.
	m_group.playTime(clipFrom - 500);
	bool afterGap = false;
	const int64_t deadline = CChannelStats::nowMs() + 15000;
	// Ends when the writer has its span, after 15 s, or on a shutdown request. With the gap
	// skipped, about 4.5 s of content at speed 2 takes little more than 2 s.
	while (ok && !clip->reachedEnd() && CChannelStats::nowMs() < deadline) {
		ok = waitTicking(kTickMs, kTickMs, [this] { tick(); });
		if (!afterGap && m_group.lastFrameUtcMs(0) > gapTo + 500) {
			afterGap = true;
			takeSnapshot(2);
		}
	}
	// The clip can reach its end between two ticks, or the deadline can pass first. The row is
	// then taken from wherever playback stands, so the sheet does not lack it.
	if (!afterGap && ok)
		takeSnapshot(2);
	return ok;
}

void CPlaybackPhase::writeContactSheet(size_t channels)
{
	// One row per position, the channels side by side.
	std::string error;
	// The sheet has its full three rows even when fewer snapshots were taken.
	CContactSheet sheet(static_cast<int>(channels), kSheetRows, kCellWidth, kCellHeight);
	for (size_t row = 0; row < m_snapshots.size(); ++row) {
		for (size_t column = 0; column < m_snapshots[row].size(); ++column) {
			AvFramePtr picture;
			std::string problem;
			// A cell whose frames do not decode or cannot be placed is passed over without a
			// failure; the count of pictures shows how many made it.
			if (decodeLastPicture(m_snapshots[row][column], picture, problem) &&
			    sheet.place(static_cast<int>(column), static_cast<int>(row), picture.get()))
				++m_result.sheetPictures;
		}
	}
	m_result.sheetPath = m_result.directory + "/contact-sheet.png";
	m_result.sheetWidth = sheet.width();
	m_result.sheetHeight = sheet.height();
	if (!sheet.writePng(m_result.sheetPath, error)) {
		m_result.failures.push_back("contact sheet: " + error);
		m_result.sheetPath.clear();
	}
}

// Works out the positions from the recordings first, since the steps' captures refer to these
// locals, then runs the steps and the export. Group and clip are closed on an interrupted run too;
// only the contact sheet is left out then.
bool CPlaybackPhase::run()
{
	std::vector<CPlaybackGroup::ChannelFiles> channels;
	for (size_t i = 0; i < m_result.recordings.size(); ++i)
		channels.push_back(CPlaybackGroup::ChannelFiles{"ch" + std::to_string(i), m_result.recordings[i]});
	std::string error;
	m_table.event("demo: phase 2 of 2: the recordings as " + std::to_string(channels.size()) +
	              " file lists, synchronised with syncTo");
	if (!m_group.open(channels, error)) {
		m_result.failures.push_back("playback: " + error);
		return false;
	}
	// Channel 0 stands for all when the gap and the file boundary are looked up.
	const std::vector<RecordingInfo>& files = m_result.recordings.front();
	// Every channel has content from the latest first start on.
	int64_t start = 0;
	for (const std::vector<RecordingInfo>& list : m_result.recordings)
		start = std::max(start, list.front().startUtcMs);
	int64_t gapFrom = 0, gapTo = 0;
	// The result is not needed: both values stay 0 without a pause, and the export below runs only
	// if gapTo is greater than gapFrom.
	findGap(files, gapFrom, gapTo);
	m_result.gapFromUtcMs = gapFrom;
	m_result.gapToUtcMs = gapTo;
	// A file boundary before the gap to seek across: the start of the last
	// file before the gap, when there are two.
	int64_t boundary = 0;
	// Later matches overwrite earlier ones. With files starting at 0, 4 and 8 s and a gap from 11
	// s, the boundary is 8 s; the first file never counts, as nothing lies before it.
	for (const RecordingInfo& file : files)
		if (file.startUtcMs > files.front().startUtcMs && file.startUtcMs < gapFrom)
			boundary = file.startUtcMs;

	// One second into the file after the boundary, 9 s in that example, or two seconds after the
	// common start when there is no boundary.
	const int64_t seekTarget = boundary > 0 ? boundary + 1000 : start + 2000;
	std::vector<Step> steps = {
	    {"play at normal speed from " + formatIsoTime(start + 1000, false), [&] { m_group.playTime(start + 1000); },
	     2500, "", 0},
	    {"faster: speed 2", [this] { m_group.setSpeed(2.0f); }, 2500, "", -1},
	    {"seek by time to " + formatIsoTime(seekTarget, false) + (boundary > 0 ? ", in the file after a boundary" : ""),
	     [&] {
		     m_group.setSpeed(1.0f);
		     m_group.playTime(seekTarget);
	     },
	     2000, "", 1},
	    {"pause", [this] { m_group.pause(); }, 1000, "", -1},
	};
	// Five steps of one frame, 200 ms apart whatever the pace. Only the first has a text, so the
	// event line appears once.
	for (int i = 0; i < 5; ++i)
		steps.push_back({i == 0 ? "five frame steps while paused" : "", [this] { m_group.stepFrame(1); }, 200, "", -1,
		                 false});
	steps.push_back({"reverse play (keyframes, backward)",
	                 [this] {
		                 // The group is still paused from the frame steps, so the new speed needs
		                 // play() to take effect.
		                 m_group.setSpeed(-1.0f);
		                 m_group.play();
	                 },
	                 2500, "", -1});
	// The next file's start depends on the direction when it is asked for.
	steps.push_back({"next file",
	                 [this] {
		                 m_group.setSpeedAndWait(1.0f, 2000);
		                 m_group.playNextFile();
	                 },
	                 2000, "", -1});
	bool ok = true;
	for (const Step& step : steps) {
		if (!ok)
			break;
		if (!step.what.empty())
			m_table.event("demo: " + step.what);
		step.action();
		// With a pace of 0.6 a step of 2500 ms lasts 1500 ms, while a frame step keeps its 200 ms.
		// The tick interval never exceeds the step's nominal length.
		ok = waitTicking(step.paced ? static_cast<int>(step.ms * m_pace) : step.ms, std::min(step.ms, kTickMs),
		                 [this] { tick(); });
		// Taken at the end of the step, when playback has had time to reach the new position, and
		// not after an interrupted wait.
		if (ok && step.sheetRow >= 0)
			takeSnapshot(step.sheetRow);
	}
	std::unique_ptr<CClipWriter> clip;
	if (ok && gapTo > gapFrom)
		ok = exportAcrossGap(start, gapFrom, gapTo, clip);
	// The group's figures are collected before close().
	m_result.maxSpreadMs = m_group.maxSpreadMs();
	m_result.framesPlayed.clear();
	for (size_t i = 0; i < m_group.size(); ++i)
		m_result.framesPlayed.push_back(m_group.framesDelivered(i));
	m_group.close();
	if (clip) {
		// Finished only after the group is closed, so that no channel still delivers frames to the
		// writer. This also completes a clip that was cut short by Ctrl-C.
		if (!clip->finish())
			m_result.failures.push_back("export: " + clip->error());
		m_result.clipFrames = clip->framesWritten();
		m_result.clipFromUtcMs = clip->firstUtcMs();
		m_result.clipToUtcMs = clip->lastUtcMs();
		if (m_result.clipFrames == 0)
			m_result.failures.push_back("export: no frame of ch0 around the gap was played");
	}
	m_table.finish();
	if (!ok)
		return false;

	writeContactSheet(channels.size());
	return true;
}

/// The summary's JSON members.
void fillJsonSummary(const DemoResult& result, int64_t elapsedMs, Json::Value& json)
{
	json["seconds"] = Json::Int64(elapsedMs / 1000);
	json["directory"] = result.directory;
	Json::Value& channels = json["channels"];
	channels = Json::Value(Json::arrayValue);
	for (size_t i = 0; i < result.recordings.size(); ++i) {
		Json::Value channel(Json::objectValue);
		channel["name"] = "ch" + std::to_string(i);
		channel["framesRecorded"] = Json::UInt64(i < result.framesRecorded.size() ? result.framesRecorded[i] : 0);
		channel["framesLost"] = Json::UInt64(i < result.framesLost.size() ? result.framesLost[i] : 0);
		// Null when playback never opened, a number, possibly 0, once it did.
		channel["framesPlayed"] =
		    i < result.framesPlayed.size() ? Json::Value(Json::UInt64(result.framesPlayed[i])) : Json::Value();
		channel["recordings"] = Json::Value(Json::arrayValue);
		for (const RecordingInfo& file : result.recordings[i])
			channel["recordings"].append(file.path);
		channels.append(channel);
	}
	if (result.gapToUtcMs > result.gapFromUtcMs) {
		json["gap"]["from"] = jsonTime(result.gapFromUtcMs);
		json["gap"]["to"] = jsonTime(result.gapToUtcMs);
	} else {
		json["gap"] = Json::Value();
	}
	// -1 marks a spread that was not measured; 0 is a real result.
	json["maxSpreadMs"] = result.maxSpreadMs >= 0 ? Json::Value(Json::Int64(result.maxSpreadMs)) : Json::Value();
	if (!result.sheetPath.empty()) {
		json["contactSheet"]["path"] = result.sheetPath;
		json["contactSheet"]["width"] = result.sheetWidth;
		json["contactSheet"]["height"] = result.sheetHeight;
		json["contactSheet"]["pictures"] = result.sheetPictures;
	} else {
		json["contactSheet"] = Json::Value();
	}
	if (!result.clipPath.empty() && result.clipFrames > 0) {
		json["clip"]["path"] = result.clipPath;
		json["clip"]["frames"] = Json::UInt64(result.clipFrames);
		json["clip"]["firstFrame"] = jsonTime(result.clipFromUtcMs);
		json["clip"]["lastFrame"] = jsonTime(result.clipToUtcMs);
	} else {
		json["clip"] = Json::Value();
	}
}

// Also called after a failed or interrupted phase, so each part checks whether its data exists.
// `out` receives only the blank line; the other lines go through the report functions, which
// choose their own stream.
void printSummary(const DemoResult& result, int64_t elapsedMs, FILE* out)
{
	size_t files = 0;
	for (const std::vector<RecordingInfo>& list : result.recordings)
		files += list.size();
	std::fputs("\n", out);
	reportInfo("demo summary (" + std::to_string(elapsedMs / 1000) + " s)");
	reportInfo("recordings: " + result.directory + " (" + std::to_string(result.recordings.size()) + " channels, " +
	           std::to_string(files) + " files)");
	for (size_t i = 0; i < result.recordings.size(); ++i) {
		std::string line = "  ch" + std::to_string(i) + ": " +
		                   std::to_string(i < result.framesRecorded.size() ? result.framesRecorded[i] : 0) +
		                   " frames recorded in " + std::to_string(result.recordings[i].size()) + " files, " +
		                   std::to_string(i < result.framesLost.size() ? result.framesLost[i] : 0) + " lost";
		if (i < result.framesPlayed.size())
			line += ", " + std::to_string(result.framesPlayed[i]) + " played back";
		reportInfo(line);
	}
	if (result.gapToUtcMs > result.gapFromUtcMs)
		reportInfo("gap: " + formatIsoTime(result.gapFromUtcMs) + " to " + formatIsoTime(result.gapToUtcMs) +
		           ", skipped by the file lists");
	reportInfo("largest timestamp difference between synchronised channels: " + spreadText(result.maxSpreadMs));
	if (!result.sheetPath.empty())
		reportInfo("contact sheet: " + result.sheetPath + " (" + std::to_string(result.sheetWidth) + "x" +
		           std::to_string(result.sheetHeight) + ", " + std::to_string(kSheetRows) + " timeline positions x " +
		           std::to_string(result.recordings.size()) + " channels, " + std::to_string(result.sheetPictures) +
		           " pictures)");
	if (!result.clipPath.empty() && result.clipFrames > 0)
		reportInfo("exported clip: " + result.clipPath + " (ch0, " + std::to_string(result.clipFrames) +
		           " frames from " + formatIsoTime(result.clipFromUtcMs) + " to " +
		           formatIsoTime(result.clipToUtcMs) + ", across the gap)");
	// Goes through reportError(), which also enters each text in the JSON summary's "errors"; it
	// therefore has to happen before CJsonSummary::finish().
	for (const std::string& failure : result.failures)
		reportError("demo: " + failure);
}

} // namespace

const CommandSpec& demoCommandSpec()
{
	// Built once, at the first call, and kept for the life of the process, so callers may hold the
	// reference.
	static const CommandSpec spec = [] {
		CommandSpec s;
		s.name = "demo";
		s.summary = "the main job: live channels recorded with pre-record and a gap, played back in step";
		// The ranges at the end of the integer options are enforced by the parser. The lower limit
		// of 10 seconds leaves at least 3 s of recording on either side of the gap.
		s.options = {
		    {"channels", OptionKind::integer, "N", "channels of the local encoder (default 4)", 1, 16},
		    {"dir", OptionKind::text, "DIR",
		     "where the run's directory goes (default streamhost-demo); each run gets its own"},
		    {"seconds", OptionKind::integer, "S", "seconds of live recording, gap included (default 20)", 10, 600},
		    jsonSummaryOption(),
		};
		// The figures are written out by hand: a change to the segment, pre-record or gap length,
		// the frame rate or the number of sheet rows has to be made here as well.
		s.details =
		    "Needs no camera, file or network. Phase 1 runs N channels of the local encoder (H.264 1280x720,\n"
		    "25 frames a second, channel and time burnt in) through real stream helpers with three receivers\n"
		    "each, records every channel into 4 s Matroska segments starting with 3 s of pre-record taken\n"
		    "from the helper's queue at a keyframe, and pauses the recording for 3 s to leave a gap. Phase 2\n"
		    "plays the channels' recordings as file lists synchronised with syncTo: normal and double speed,\n"
		    "a seek by time across a file boundary, pause, frame steps, reverse play, the next file, and the\n"
		    "gap skipped. At the end it writes a contact sheet (PNG: the channels side by side at three\n"
		    "timeline positions) and a clip of channel 0 across the gap, and prints a summary.\n";
		s.details += playbackLogNote();
		return s;
	}();
	return spec;
}

// Sets up the summary and the run's directory, runs the two phases and turns the result into an
// exit code. An interrupted run returns exitSuccess whatever was noted; otherwise success takes
// both phases and an empty list of failures.
int runDemoCommand(const CParsedArguments& arguments)
{
	// Created before anything is reported, so that even a failure to create the directory ends up
	// in the JSON object.
	CJsonSummary summary(arguments, "demo");
	// The parser has limited both numbers to small ranges, so the casts to int lose nothing.
	const int channels = static_cast<int>(arguments.integer("channels", 4));
	const int seconds = static_cast<int>(arguments.integer("seconds", 20));
	const int64_t startMs = CChannelStats::nowMs();
	DemoResult result;
	result.directory = arguments.text("dir", "streamhost-demo") + "/run-" + formatCompactTime(currentUtcMs());
	std::string error;
	if (!makeDirectories(result.directory, error)) {
		reportError("demo: --dir: " + error);
		return summary.finish(exitFailure);
	}
	HelperClient::initialise();
	reportInfo("demo: " + std::to_string(channels) + " channels, " + std::to_string(seconds) +
	           " s of recording, output in " + result.directory);
	// Draws on the stream meant for people, which is standard error with --json, so the table
	// never mixes with the JSON object.
	CStatusTable table(summary.output(), CStatusTable::isTerminal(summary.output()));
	bool ok = CLivePhase(channels, result.directory, seconds, table, result).run();
	if (ok) {
		// Short runs play back a little faster, so that a test stays short.
		const double pace = std::min(1.5, std::max(0.6, seconds / 20.0));
		ok = CPlaybackPhase(pace, table, result).run();
	}
	if (CShutdownSignal::requested())
		reportInfo("demo: interrupted; the files written so far are complete");
	const int64_t elapsedMs = CChannelStats::nowMs() - startMs;
	printSummary(result, elapsedMs, summary.output());
	fillJsonSummary(result, elapsedMs, summary.object());
	summary.object()["interrupted"] = CShutdownSignal::requested();
	if (CShutdownSignal::requested())
		return summary.finish(exitSuccess);
	return summary.finish(ok && result.failures.empty() ? exitSuccess : exitFailure);
}

} // namespace StreamHost
} // namespace Mirox
