#include "StatusTable.h"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>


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
