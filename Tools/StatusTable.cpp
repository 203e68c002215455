/*
 * Prints channel status either as a table redrawn in place or as plain lines with a time limit.
 * update() keeps the rows and the number of lines drawn; erase() uses that number to clear the old
 * table, and event() uses the rows to draw it again under the new line. progressBar() stands apart
 * and shares no state with the table.
 */
#include "StatusTable.h"

#include <algorithm>

#include <unistd.h>

#include "ChannelStats.h"
#include "IsoTime.h"

namespace Mirox {
namespace StreamHost {

namespace {

const int64_t kLineIntervalMs = 1000;

std::string positionText(int64_t utcMs)
{
	return utcMs > 0 ? formatIsoTime(utcMs) : "-";
}

} // namespace

CStatusTable::CStatusTable(FILE* out, bool terminal) : m_out(out), m_terminal(terminal)
{
}

bool CStatusTable::isTerminal(FILE* out)
{
	return out && isatty(fileno(out));
}

std::string CStatusTable::header()
{
	char line[160];
	// The empty last column still leaves its separating blanks, which the loop below strips.
	std::snprintf(line, sizeof(line), "%-6s %-9s %-24s %6s %6s %8s %6s  %s", "chan", "state", "position (UTC)",
	              "speed", "fps", "kbit/s", "lost", "");
	std::string text = line;
	while (!text.empty() && text.back() == ' ')
		text.pop_back();
	return text;
}

std::string CStatusTable::formatRow(const StatusRow& row)
{
	// The precisions cut the channel to 6 and the state to 9 characters so that the columns stay
	// aligned; an overlong note is cut at the end of the buffer.
	char line[320];
	std::snprintf(line, sizeof(line), "%-6.6s %-9.9s %-24s %6.2f %6.1f %8.0f %6llu  %s", row.channel.c_str(),
	              row.state.c_str(), positionText(row.positionUtcMs).c_str(), row.speed, row.framesPerSecond,
	              row.kilobitsPerSecond, static_cast<unsigned long long>(row.lost), row.note.c_str());
	std::string text = line;
	while (!text.empty() && text.back() == ' ')
		text.pop_back();
	return text;
}

std::string CStatusTable::formatLine(const StatusRow& row)
{
	char line[320];
	std::snprintf(line, sizeof(line), "status %s state=%s position=%s speed=%.2f fps=%.1f kbps=%.0f lost=%llu%s%s",
	              row.channel.c_str(), row.state.c_str(), positionText(row.positionUtcMs).c_str(), row.speed,
	              row.framesPerSecond, row.kilobitsPerSecond, static_cast<unsigned long long>(row.lost),
	              row.note.empty() ? "" : " note=", row.note.c_str());
	return line;
}

void CStatusTable::erase()
{
	// Zero must not reach the escape sequence, since terminals take a move by 0 as a move by 1.
	if (!m_terminal || m_drawnLines == 0)
		return;
	// Up over the table; each line is cleared as it is rewritten.
	std::fprintf(m_out, "\x1b[%dA\r", m_drawnLines);
	// With 3 rows and the header, 4 lines are cleared going down, and the cursor then climbs 4
	// again to where the table began.
	for (int i = 0; i < m_drawnLines; ++i)
		std::fputs("\x1b[2K\n", m_out);
	std::fprintf(m_out, "\x1b[%dA\r", m_drawnLines);
	m_drawnLines = 0;
}

void CStatusTable::event(const std::string& line)
{
	erase();
	std::fprintf(m_out, "%s\n", line.c_str());
	// The table was erased to make room for the line, so the last rows are drawn again below it.
	if (m_terminal && !m_lastRows.empty()) {
		std::vector<StatusRow> rows = m_lastRows;
		update(rows, true);
	}
	std::fflush(m_out);
}

void CStatusTable::update(const std::vector<StatusRow>& rows, bool force)
{
	m_lastRows = rows;
	if (m_terminal) {
		erase();
		std::fprintf(m_out, "\x1b[2K%s\n", header().c_str());
		for (const StatusRow& row : rows)
			std::fprintf(m_out, "\x1b[2K%s\n", formatRow(row).c_str());
		m_drawnLines = static_cast<int>(rows.size()) + 1;
		std::fflush(m_out);
		return;
	}
	const int64_t now = CChannelStats::nowMs();
	// The stored time starts far below zero, so the first update is printed at once. A forced
	// update also restarts the interval.
	if (!force && now - m_lastLineUpdateMs < kLineIntervalMs)
		return;
	m_lastLineUpdateMs = now;
	for (const StatusRow& row : rows)
		std::fprintf(m_out, "%s\n", formatLine(row).c_str());
	std::fflush(m_out);
}

void CStatusTable::finish()
{
	// With no lines to erase and no rows to repeat, a later event() prints just its own line below
	// the table.
	m_drawnLines = 0;
	m_lastRows.clear();
	std::fflush(m_out);
}

std::string progressBar(int64_t fromUtcMs, int64_t toUtcMs, int64_t positionUtcMs, float speed, int width)
{
	double share = 0;
	// An empty or reversed range, or no position yet, shows 0% in both directions of play.
	if (toUtcMs > fromUtcMs && positionUtcMs > 0) {
		// From 1000 to 5000 at position 2000 the share is 0.25: 8 of 30 cells and 25%. In reverse
		// it is 0.75: 23 cells and 75%.
		share = static_cast<double>(positionUtcMs - fromUtcMs) / static_cast<double>(toUtcMs - fromUtcMs);
		if (speed <= 0)
			share = 1.0 - share;
	}
	// A position outside the range is held to 0% or 100%, which also keeps the count of dashes
	// from going negative.
	share = std::min(1.0, std::max(0.0, share));
	const int filled = static_cast<int>(share * width + 0.5);
	char percent[16];
	std::snprintf(percent, sizeof(percent), "%3d%%", static_cast<int>(share * 100 + 0.5));
	return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '-') +
	       "] " + percent;
}

} // namespace StreamHost
} // namespace Mirox
