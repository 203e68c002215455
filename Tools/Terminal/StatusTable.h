#ifndef MIROX_STREAMHOST_STATUS_TABLE_H
#define MIROX_STREAMHOST_STATUS_TABLE_H

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "LogSink.h"

namespace Mirox {
namespace StreamHost {

/// One channel's line of the status table.
struct StatusRow
{
	std::string channel;   ///< "ch0"
	std::string state;     ///< "online", "playing", "error", ...
	int64_t positionUtcMs = 0; ///< the latest frame's time; 0: none yet
	double speed = 1.0;
	double framesPerSecond = 0;
	double kilobitsPerSecond = 0;
	uint64_t lost = 0;     ///< frames lost so far
	std::string note;      ///< "rec", "gap", a file name ...
};

/// How status lines are written off a terminal.
enum class StatusFormat
{
	text,  ///< status ch0 state=online ... note=rec file="my dir/ch0_x.mkv"
	jsonl, ///< {"channel":"ch0","state":"online",...}, one object a line
};

/// Parses "text" or "jsonl"; false if unknown.
bool parseStatusFormat(const std::string& text, StatusFormat& format);

/// The live status of every channel, written to a stream (stdout).
///
/// On a terminal the table is redrawn in place: the cursor goes back up
/// over the previous table, which is overwritten line by line. Log lines
/// (CLogSink) on the same terminal go through the table while it lives: it
/// clears its block, the line is printed, and the block is drawn again
/// below it, so no redraw ever covers a log line. Elsewhere (a pipe, a
/// file, a test) every update prints one line per channel, "status ch0
/// state=online position=... speed=1.00 fps=25.0 kbps=812 lost=0", at most
/// once a second, or one JSON object per channel (setLineFormat). Events
/// (state changes, phases) are printed as lines of their own above the
/// table.
///
/// Threads: one thread drives a table; log lines may come through it from
/// any thread (one mutex guards the drawing).
class CStatusTable : private ILogScreen
{
public:
	/// `terminal`: redraw in place. `out` is borrowed.
	CStatusTable(FILE* out, bool terminal);
	~CStatusTable();
	CStatusTable(const CStatusTable&) = delete;
	CStatusTable& operator=(const CStatusTable&) = delete;
	/// Whether `out` is a terminal.
	static bool isTerminal(FILE* out);

	/// Prints `line` (without newline) above the table.
	void event(const std::string& line);
	/// Shows the rows; on a non-terminal at most once a second unless
	/// `force`.
	void update(const std::vector<StatusRow>& rows, bool force = false);
	/// Leaves the last table on screen and stops redrawing over it.
	void finish();

	static std::string header();
	/// The fixed-width line of the terminal table.
	static std::string formatRow(const StatusRow& row);
	/// The key=value line printed when not on a terminal; a value with a
	/// space, a quote or nothing in it is quoted ("...", with \" and \\).
	/// A note "rec FILE" is written note=rec file=FILE.
	static std::string formatLine(const StatusRow& row);
	/// The same as one JSON object.
	static std::string formatJsonLine(const StatusRow& row);
	/// The form of the lines off a terminal, for every table of the process
	/// (set once, before the first table).
	static void setLineFormat(StatusFormat format);

private:
	void printAbove(FILE* stream, const std::string& line) override;
	void erase();
	void draw();

	FILE* m_out;
	bool m_terminal;
	std::mutex m_mutex; // guards the drawing below and writes to m_out on a terminal
	int m_drawnLines = 0;
	int64_t m_lastLineUpdateMs = -1000000;
	std::vector<StatusRow> m_lastRows;
};

/// "[#########-----------]  45%": the share of [from, to) behind
/// `position` (ahead of it in reverse play, `speed` <= 0).
std::string progressBar(int64_t fromUtcMs, int64_t toUtcMs, int64_t positionUtcMs, float speed, int width = 30);

} // namespace StreamHost
} // namespace Mirox

#endif
