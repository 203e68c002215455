#include "StatusTable.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>


namespace Mirox {
namespace StreamHost {
namespace {

/// The text a table writes, through a memory stream.
class CCapture
{
public:
	CCapture() : m_file(open_memstream(&m_buffer, &m_size)) {}
	~CCapture()
	{
		std::fclose(m_file);
		std::free(m_buffer);
	}
	FILE* file() { return m_file; }
	std::string text()
	{
		std::fflush(m_file);
		return std::string(m_buffer, m_size);
	}

private:
	char* m_buffer = nullptr;
	size_t m_size = 0;
	FILE* m_file;
};

StatusRow row(const std::string& channel)
{
	StatusRow r;
	r.channel = channel;
	r.state = "online";
	r.positionUtcMs = 1767323045123LL;
	r.speed = 2;
	r.framesPerSecond = 25;
	r.kilobitsPerSecond = 812.4;
	r.lost = 3;
	r.note = "rec";
	return r;
}

TEST(StatusTableTest, OffATerminalEveryUpdateIsALinePerChannelAtMostOnceASecond)
{
	CCapture capture;
	CStatusTable table(capture.file(), false);
	table.update({row("ch0"), row("ch1")});
	table.update({row("ch0"), row("ch1")});
	table.event("ch1: state error");
	EXPECT_EQ(capture.text(),
	          "status ch0 state=online position=2026-01-02T03:04:05.123Z speed=2.00 fps=25.0 kbps=812 lost=3 note=rec\n"
	          "status ch1 state=online position=2026-01-02T03:04:05.123Z speed=2.00 fps=25.0 kbps=812 lost=3 note=rec\n"
	          "ch1: state error\n");
	table.update({row("ch0")}, true);
	EXPECT_NE(capture.text().find("ch1: state error\nstatus ch0"), std::string::npos);
}

TEST(StatusTableTest, OnATerminalTheTableIsRedrawnInPlace)
{
	CCapture capture;
	CStatusTable table(capture.file(), true);
	table.update({row("ch0"), row("ch1")});
	const std::string first = capture.text();
	EXPECT_NE(first.find(CStatusTable::header()), std::string::npos);
	EXPECT_EQ(first.find("\x1b[3A"), std::string::npos) << "nothing to go back over yet";
	table.update({row("ch0"), row("ch1")});
	// Back up over the header and two rows, then draw again.
	EXPECT_NE(capture.text().find("\x1b[3A", first.size()), std::string::npos);
	table.event("demo: pause");
	const std::string all = capture.text();
	EXPECT_NE(all.find("demo: pause\n"), std::string::npos);
	EXPECT_GT(all.rfind(CStatusTable::formatRow(row("ch1"))), all.find("demo: pause\n")) << "redrawn below the event";
}

/// A pseudo-terminal: what is written to file() is read back from the
/// other side by a thread of its own, so that no write ever blocks.
class CPseudoTerminal
{
public:
	CPseudoTerminal()
	{
		m_master = posix_openpt(O_RDWR | O_NOCTTY);
		if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
			return;
		const int slave = open(ptsname(m_master), O_RDWR | O_NOCTTY);
		if (slave < 0)
			return;
		termios settings;
		tcgetattr(slave, &settings);
		cfmakeraw(&settings);
		tcsetattr(slave, TCSANOW, &settings);
		m_file = fdopen(slave, "w");
		m_reader = std::thread([this] { read(); });
	}
	~CPseudoTerminal()
	{
		if (m_file)
			std::fclose(m_file);
		m_stop = true;
		if (m_reader.joinable())
			m_reader.join();
		if (m_master >= 0)
			close(m_master);
	}
	FILE* file() { return m_file; }

	/// What a terminal shows once everything written has been read: the
	/// cursor moves (up, carriage return, line feed) and line clears that
	/// the table writes, applied to a screen of text lines.
	std::vector<std::string> screen()
	{
		std::fflush(m_file);
		m_stop = true;
		m_reader.join();
		std::vector<std::string> lines(1);
		size_t row = 0, column = 0;
		for (size_t i = 0; i < m_bytes.size(); ++i) {
			const char c = m_bytes[i];
			if (c == '\x1b' && i + 1 < m_bytes.size() && m_bytes[i + 1] == '[') {
				size_t end = i + 2;
				int count = 0;
				while (end < m_bytes.size() && std::isdigit(static_cast<unsigned char>(m_bytes[end])))
					count = count * 10 + (m_bytes[end++] - '0');
				if (end < m_bytes.size() && m_bytes[end] == 'A')
					row = row >= static_cast<size_t>(count) ? row - count : 0;
				else if (end < m_bytes.size() && m_bytes[end] == 'K')
					lines[row].clear();
				i = end;
			} else if (c == '\r') {
				column = 0;
			} else if (c == '\n') {
				++row;
				column = 0;
			} else {
				if (lines[row].size() <= column)
					lines[row].resize(column + 1, ' ');
				lines[row][column++] = c;
			}
			if (lines.size() <= row)
				lines.resize(row + 1);
		}
		while (!lines.empty() && lines.back().empty())
			lines.pop_back();
		return lines;
	}

private:
	void read()
	{
		char buffer[4096];
		for (;;) {
			pollfd entry{m_master, POLLIN, 0};
			if (::poll(&entry, 1, 20) > 0) {
				const ssize_t got = ::read(m_master, buffer, sizeof(buffer));
				if (got > 0) {
					m_bytes.append(buffer, static_cast<size_t>(got));
					continue;
				}
			}
			if (m_stop)
				return;
		}
	}

	int m_master = -1;
	FILE* m_file = nullptr;
	std::atomic<bool> m_stop{false};
	std::thread m_reader;
	std::string m_bytes; // the reader's until it is joined
};

size_t countLines(const std::vector<std::string>& lines, const std::string& text)
{
	size_t count = 0;
	for (const std::string& line : lines)
		count += line == text ? 1 : 0;
	return count;
}

TEST(StatusTableTest, OnATerminalEveryLogLineStaysAboveTheTable)
{
	CPseudoTerminal terminal;
	ASSERT_NE(terminal.file(), nullptr) << "no pseudo-terminal";
	const int kLines = 40;
	{
		CStatusTable table(terminal.file(), true);
		table.update({row("ch0"), row("ch1")});
		// Log lines from another thread while the table is redrawn.
		std::thread logger([&] {
			for (int i = 0; i < kLines; ++i)
				CLogSink::writeLine(terminal.file(), "log line " + std::to_string(i) + "\n");
		});
		for (int i = 0; i < kLines; ++i)
			table.update({row("ch0"), row("ch1")});
		logger.join();
		table.event("demo: pause");
		table.update({row("ch0"), row("ch1")});
		table.finish();
	}
	const std::vector<std::string> screen = terminal.screen();
	std::string shown;
	for (const std::string& line : screen)
		shown += line + "\n";
	for (int i = 0; i < kLines; ++i)
		EXPECT_EQ(countLines(screen, "log line " + std::to_string(i)), 1u) << i << " in\n" << shown;
	EXPECT_EQ(countLines(screen, "demo: pause"), 1u) << shown;
	// One table, at the bottom, below every line.
	ASSERT_EQ(countLines(screen, CStatusTable::header()), 1u) << shown;
	ASSERT_GE(screen.size(), 3u);
	EXPECT_EQ(screen[screen.size() - 3], CStatusTable::header()) << shown;
	EXPECT_EQ(screen.back(), CStatusTable::formatRow(row("ch1"))) << shown;
}

TEST(StatusTableTest, StatusLinesParseAsKeyValueAndAsJson)
{
	StatusRow spaced = row("ch0");
	spaced.note = "rec my dir/ch0_20260102T030405.000Z.mkv";
	spaced.state = "say \"hi\"";
	EXPECT_EQ(CStatusTable::formatLine(spaced),
	          "status ch0 state=\"say \\\"hi\\\"\" position=2026-01-02T03:04:05.123Z speed=2.00 fps=25.0 kbps=812 "
	          "lost=3 note=rec file=\"my dir/ch0_20260102T030405.000Z.mkv\"");
	StatusRow plain = row("ch1");
	plain.note = "rec ch1_x.mkv";
	EXPECT_NE(CStatusTable::formatLine(plain).find(" note=rec file=ch1_x.mkv"), std::string::npos);
	plain.note = "record error";
	EXPECT_NE(CStatusTable::formatLine(plain).find(" note=\"record error\""), std::string::npos);

	Json::Value object;
	std::string errors;
	const std::string line = CStatusTable::formatJsonLine(spaced);
	EXPECT_EQ(line.find('\n'), std::string::npos) << line;
	Json::CharReaderBuilder builder;
	std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	ASSERT_TRUE(reader->parse(line.data(), line.data() + line.size(), &object, &errors)) << line;
	EXPECT_EQ(object["channel"].asString(), "ch0");
	EXPECT_EQ(object["state"].asString(), "say \"hi\"");
	EXPECT_EQ(object["position"].asString(), "2026-01-02T03:04:05.123Z");
	EXPECT_EQ(object["lost"].asUInt64(), 3u);
	EXPECT_EQ(object["note"].asString(), "rec");
	EXPECT_EQ(object["file"].asString(), "my dir/ch0_20260102T030405.000Z.mkv");
	StatusRow none;
	none.channel = "ch1";
	const std::string noneLine = CStatusTable::formatJsonLine(none);
	ASSERT_TRUE(reader->parse(noneLine.data(), noneLine.data() + noneLine.size(), &object, &errors)) << noneLine;
	EXPECT_TRUE(object["position"].isNull());

	CCapture capture;
	CStatusTable::setLineFormat(StatusFormat::jsonl);
	{
		CStatusTable table(capture.file(), false);
		table.update({row("ch0"), row("ch1")});
	}
	CStatusTable::setLineFormat(StatusFormat::text);
	EXPECT_EQ(capture.text(), CStatusTable::formatJsonLine(row("ch0")) + "\n" +
	                              CStatusTable::formatJsonLine(row("ch1")) + "\n");
	StatusFormat format = StatusFormat::text;
	EXPECT_TRUE(parseStatusFormat("jsonl", format));
	EXPECT_EQ(format, StatusFormat::jsonl);
	EXPECT_FALSE(parseStatusFormat("json", format));
}

TEST(StatusTableTest, RowsAndProgressBarsReadWell)
{
	StatusRow empty;
	empty.channel = "ch7";
	empty.state = "idle";
	EXPECT_EQ(CStatusTable::formatLine(empty),
	          "status ch7 state=idle position=- speed=1.00 fps=0.0 kbps=0 lost=0");
	EXPECT_EQ(progressBar(0, 1000, 500, 1.0f, 10), "[#####-----]  50%");
	EXPECT_EQ(progressBar(0, 1000, 250, -1.0f, 4), "[###-]  75%");
	EXPECT_EQ(progressBar(0, 1000, 0, 1.0f, 4), "[----]   0%");
	EXPECT_EQ(progressBar(0, 1000, 5000, 1.0f, 4), "[####] 100%");
}

} // namespace
} // namespace StreamHost
} // namespace Mirox
