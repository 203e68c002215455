#ifndef MIROX_STREAMHOST_STATUS_TABLE_H
#define MIROX_STREAMHOST_STATUS_TABLE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

/// The live status of every channel, written to a stream (stdout).
///
/// On a terminal the table is redrawn in place: the cursor goes back up
/// over the previous table, which is overwritten line by line. Elsewhere
/// (a pipe, a file, a test) every update prints one line per channel,
/// "status ch0 state=online position=... speed=1.00 fps=25.0 kbps=812 lost=0",
/// at most once a second. Events (state changes, phases) are printed as
/// lines of their own above the table.
///
/// One thread uses a table.
class CStatusTable
{
public:
	/// `terminal`: redraw in place. `out` is borrowed.
	CStatusTable(FILE* out, bool terminal);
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
	/// The key=value line printed when not on a terminal.
	static std::string formatLine(const StatusRow& row);

private:
	void erase();

	FILE* m_out;
	bool m_terminal;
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
