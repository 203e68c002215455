/*
 * Turns channel status rows into either a table repainted in place with terminal escape sequences
 * or plain lines, one per row. update() stores the rows, then draws or prints them; on a terminal,
 * event() and the log sink's printAbove() take the block away, write their line and redraw from
 * the stored rows. The formatters keep no state, while erase() and draw() share the count of lines
 * on screen and rely on their callers to hold the mutex.
 */
#include "StatusTable.h"

#include <algorithm>
#include <atomic>

#include <json/json.h>
#include <unistd.h>

#include "ChannelStats.h"
#include "IsoTime.h"

namespace Mirox {
namespace StreamHost {

namespace {

const int64_t kLineIntervalMs = 1000;

std::atomic<int> g_lineFormat{static_cast<int>(StatusFormat::text)};

std::string positionText(int64_t utcMs)
{
	return utcMs > 0 ? formatIsoTime(utcMs) : "-";
}

/// A value of a key=value line: as it is, or quoted when a reader could not
/// tell where it ends.
std::string lineValue(const std::string& value)
{
	// An empty value is quoted too, so a reader sees "" and not a key with nothing behind it; a"b
	// becomes "a\"b".
	if (!value.empty() && value.find_first_of(" \t\"\\=") == std::string::npos)
		return value;
	std::string quoted = "\"";
	for (char c : value) {
		if (c == '"' || c == '\\')
			quoted += '\\';
		quoted += c;
	}
	return quoted + "\"";
}

/// A note "rec FILE" (a recording being written) as its two parts; false
/// for any other note.
bool splitRecordingNote(const std::string& note, std::string& file)
{
	// A bare "rec " names no file, so it stays an ordinary note.
	if (note.compare(0, 4, "rec ") != 0 || note.size() == 4)
		return false;
	file = note.substr(4);
	return true;
}

} // namespace

bool parseStatusFormat(const std::string& text, StatusFormat& format)
{
	if (text == "text")
		format = StatusFormat::text;
	else if (text == "jsonl")
		format = StatusFormat::jsonl;
	else
		return false;
	return true;
}

CStatusTable::CStatusTable(FILE* out, bool terminal) : m_out(out), m_terminal(terminal)
{
	if (m_terminal)
		CLogSink::attachScreen(this);
}

CStatusTable::~CStatusTable()
{
	if (m_terminal)
		CLogSink::detachScreen(this);
}

void CStatusTable::setLineFormat(StatusFormat format)
{
	g_lineFormat.store(static_cast<int>(format));
}

bool CStatusTable::isTerminal(FILE* out)
{
	return out && isatty(fileno(out));
}

std::string CStatusTable::header()
{
	char line[160];
	std::snprintf(line, sizeof(line), "%-6s %-9s %-24s %6s %6s %8s %6s  %s", "chan", "state", "position (UTC)",
	              "speed", "fps", "kbit/s", "lost", "");
	std::string text = line;
	while (!text.empty() && text.back() == ' ')
		text.pop_back();
	return text;
}

std::string CStatusTable::formatRow(const StatusRow& row)
{
	char line[320];
	// The precision cuts long channel and state texts so the columns stay aligned; a note too long
	// for the buffer loses its end.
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
	char numbers[160];
	std::snprintf(numbers, sizeof(numbers), " speed=%.2f fps=%.1f kbps=%.0f lost=%llu", row.speed,
	              row.framesPerSecond, row.kilobitsPerSecond, static_cast<unsigned long long>(row.lost));
	std::string line = "status " + lineValue(row.channel) + " state=" + lineValue(row.state) +
	                   " position=" + positionText(row.positionUtcMs) + numbers;
	std::string file;
	if (splitRecordingNote(row.note, file))
		line += " note=rec file=" + lineValue(file);
	else if (!row.note.empty())
		line += " note=" + lineValue(row.note);
	return line;
}

std::string CStatusTable::formatJsonLine(const StatusRow& row)
{
	Json::Value object(Json::objectValue);
	object["channel"] = row.channel;
	object["state"] = row.state;
	object["position"] = row.positionUtcMs > 0 ? Json::Value(formatIsoTime(row.positionUtcMs)) : Json::Value();
	object["speed"] = row.speed;
	object["fps"] = row.framesPerSecond;
	object["kbps"] = row.kilobitsPerSecond;
	object["lost"] = Json::UInt64(row.lost);
	std::string file;
	if (splitRecordingNote(row.note, file)) {
		object["note"] = "rec";
		object["file"] = file;
	} else if (!row.note.empty()) {
		object["note"] = row.note;
	}
	Json::StreamWriterBuilder builder;
	builder["indentation"] = "";
	// Three places after the decimal point: 24.97512 is written as 24.975.
	builder["precision"] = 3;
	builder["precisionType"] = "decimal";
	return Json::writeString(builder, object);
}

void CStatusTable::erase()
{
	// With nothing drawn there must be no cursor movement: many terminals take a count of 0 as 1
	// and would go up into foreign output.
	if (!m_terminal || m_drawnLines == 0)
		return;
	// Up over the table; each line is cleared as it is rewritten.
	std::fprintf(m_out, "\x1b[%dA\r", m_drawnLines);
	for (int i = 0; i < m_drawnLines; ++i)
		std::fputs("\x1b[2K\n", m_out);
	// Clearing three lines left the cursor three lines down again; this returns it to the old
	// header's line, where the next output starts.
	std::fprintf(m_out, "\x1b[%dA\r", m_drawnLines);
	m_drawnLines = 0;
}

void CStatusTable::draw()
{
	std::fprintf(m_out, "\x1b[2K%s\n", header().c_str());
	for (const StatusRow& row : m_lastRows)
		std::fprintf(m_out, "\x1b[2K%s\n", formatRow(row).c_str());
	// The header counts as well: two rows make three lines for erase() to go back over.
	m_drawnLines = static_cast<int>(m_lastRows.size()) + 1;
}

void CStatusTable::printAbove(FILE* stream, const std::string& line)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	erase();
	// `stream` may have a buffer of its own, so the erasing must reach the terminal before the
	// line does, and the line before the new table.
	std::fflush(m_out);
	std::fwrite(line.data(), 1, line.size(), stream);
	std::fflush(stream);
	if (!m_lastRows.empty())
		draw();
	std::fflush(m_out);
}

void CStatusTable::event(const std::string& line)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	erase();
	std::fprintf(m_out, "%s\n", line.c_str());
	if (m_terminal && !m_lastRows.empty())
		draw();
	std::fflush(m_out);
}

void CStatusTable::update(const std::vector<StatusRow>& rows, bool force)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	m_lastRows = rows;
	if (m_terminal) {
		erase();
		draw();
		std::fflush(m_out);
		return;
	}
	const int64_t now = CChannelStats::nowMs();
	// Skipped rows are not printed later. After lines at 5000 ms, an update at 5900 is dropped and
	// one at 6000 printed; a forced one at 5900 restarts the interval.
	if (!force && now - m_lastLineUpdateMs < kLineIntervalMs)
		return;
	m_lastLineUpdateMs = now;
	const bool json = g_lineFormat.load() == static_cast<int>(StatusFormat::jsonl);
	for (const StatusRow& row : rows)
		std::fprintf(m_out, "%s\n", (json ? formatJsonLine(row) : formatLine(row)).c_str());
	std::fflush(m_out);
}

void CStatusTable::finish()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	// Both resets are needed: the count keeps erase() off the table left on screen, and the empty
	// rows keep a later log line from drawing it again.
	m_drawnLines = 0;
	m_lastRows.clear();
	std::fflush(m_out);
}

std::string progressBar(int64_t fromUtcMs, int64_t toUtcMs, int64_t positionUtcMs, float speed, int width)
{
	double share = 0;
	// An empty span or unknown position stays at 0% in reverse play too, because the share is only
	// flipped in here.
	if (toUtcMs > fromUtcMs && positionUtcMs > 0) {
		share = static_cast<double>(positionUtcMs - fromUtcMs) / static_cast<double>(toUtcMs - fromUtcMs);
		if (speed <= 0)
			share = 1.0 - share;
	}
	// The clamp keeps `filled` within 0 and `width`, so neither length below turns negative. From
	// 1000 to 5000 at 2000 the share is 0.25: 8 of 30 marks and 25%, or 23 and 75% in reverse.
	share = std::min(1.0, std::max(0.0, share));
	const int filled = static_cast<int>(share * width + 0.5);
	char percent[16];
	std::snprintf(percent, sizeof(percent), "%3d%%", static_cast<int>(share * 100 + 0.5));
	return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '-') +
	       "] " + percent;
}

} // namespace StreamHost
} // namespace Mirox
