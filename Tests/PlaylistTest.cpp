/*
 * Exercises a playlist built from file records, then the defaults and virtual table layout of the
 * file list helper interface. Small builders turn clock times into records and ranges; creat takes
 * the records, and PlaylistHandle destroys the result when the test leaves scope. Two views of the
 * same input are checked side by side: the list with its cursor, which keeps the given order, and
 * the time table, which is sorted and merged. Log captures are opened just before the call whose
 * messages matter. The interface tests use no playlist: they call the base implementations through
 * a minimal subclass and turn member pointers into slot numbers.
 */
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IFileListStreamHelper.h"
#include "Infra/LastError.h"
#include "Infra/Log.h"
#include "Playlist/Playlist.h"

using Mirox::Infra::CTime;
using Mirox::Stream::CPlaylist;
using Mirox::Stream::IFileListStreamHelper;
using Mirox::Stream::TimeTable;

namespace {

typedef IFileListStreamHelper::MediaFileInfo FileInfo;

// Places all times on one fixed day, so that tests differ only in the clock time and no range
// crosses midnight.
CTime at(int hour, int minute, int second = 0)
{
	return CTime(2026, 3, 17, hour, minute, second);
}

// A null name is passed on as it is; the test for nameless files depends on that.
FileInfo file(const char* name, const CTime& start, const CTime& end)
{
	// Value-initialises the record first, so a field that the three assignments below don't set
	// never holds garbage.
	FileInfo info = {};
	info.fileName = name;
	info.startTime = start;
	info.endTime = end;
	return info;
}

// Converts both ends with makeTime, so that expected ranges are in the same unit as those the
// table returns.
TimeTable::Range seconds(const CTime& start, const CTime& end)
{
	return TimeTable::Range(start.makeTime(), end.makeTime());
}

// Copies the table into a vector, so one comparison covers the number of ranges, their order and
// both ends of each.
std::vector<TimeTable::Range> rangesOf(const TimeTable& table)
{
	std::vector<TimeTable::Range> ranges;
	for (size_t i = 0; i < table.count(); ++i)
		ranges.push_back(table.get(i));
	return ranges;
}

// Frees the playlist however the test ends.
struct PlaylistHandle
{
	// Takes ownership of the playlist. Pass the handle by reference only: a copy would destroy the
	// same playlist a second time.
	explicit PlaylistHandle(CPlaylist* playlist) : p(playlist) {}
	~PlaylistHandle() { CPlaylist::destroy(p); }
	CPlaylist* operator->() const { return p; }
	CPlaylist* p;
};

// Three files given out of time order, the second with a gap before the
// first: list order b, a, c; times a [10:00,10:30), b [10:30,11:00),
// c [12:00,12:30).
class PlaylistTest : public ::testing::Test
{
protected:
	PlaylistTest()
	        : m_infos{file("b.mp4", at(10, 30), at(11, 0)), file("a.mp4", at(10, 0), at(10, 30)),
	                  file("c.mp4", at(12, 0), at(12, 30))},
	          m_playlist(CPlaylist::creat(m_infos, 3))
	{
	}

	// Must stay declared before m_playlist. Members are initialised in declaration order, and
	// creat reads this array while m_playlist is being initialised.
	FileInfo m_infos[3];
	PlaylistHandle m_playlist;
};

TEST_F(PlaylistTest, KeepsGivenOrderAndBuildsSortedMergedTable)
{
	// Stops here on a wrong count, because the lookups below fall back to another file when an id
	// is out of range and would then report misleading names.
	ASSERT_EQ(3u, m_playlist->getFileCount());
	EXPECT_EQ("b.mp4", m_playlist->getMediaInfoByID(0, true).name);
	EXPECT_EQ("a.mp4", m_playlist->getMediaInfoByID(1, true).name);
	EXPECT_EQ("c.mp4", m_playlist->getMediaInfoByID(2, true).name);
	EXPECT_EQ(at(10, 30), m_playlist->getMediaInfoByID(0, true).startTime);
	EXPECT_EQ(at(11, 0), m_playlist->getMediaInfoByID(0, true).endTime);
	// a and b touch: one range; c lies after a gap.
	const std::vector<TimeTable::Range> expected = {seconds(at(10, 0), at(11, 0)), seconds(at(12, 0), at(12, 30))};
	EXPECT_EQ(expected, rangesOf(m_playlist->getTimeTable()));
	// A new cursor stands on the first entry of the list, b.mp4, not on the earliest one, a.mp4.
	EXPECT_EQ(0, m_playlist->getFileIndex());
	EXPECT_EQ("b.mp4", m_playlist->getFile().name);
}

// An end equal to the start (9:00 to 9:00) and an end before it (9:30 to 9:10) both yield no
// range, so three files leave just 10:00 to 10:05 in the table.
TEST(PlaylistBuild, FileWithoutDurationStaysInListButAddsNoRange)
{
	const FileInfo infos[] = {file("empty.mp4", at(9, 0), at(9, 0)), file("reversed.mp4", at(9, 30), at(9, 10)),
	                          file("x.mp4", at(10, 0), at(10, 5))};
	PlaylistHandle playlist(CPlaylist::creat(infos, 3));
	EXPECT_EQ(3u, playlist->getFileCount());
	const std::vector<TimeTable::Range> expected = {seconds(at(10, 0), at(10, 5))};
	EXPECT_EQ(expected, rangesOf(playlist->getTimeTable()));
}

TEST(PlaylistBuild, CopiesNames)
{
	char name[] = "first.mp4";
	const FileInfo infos[] = {file(name, at(9, 0), at(9, 5))};
	PlaylistHandle playlist(CPlaylist::creat(infos, 1));
	// Changes the caller's buffer after the build. The list must still answer with the old name,
	// so callers may reuse or free their strings once creat has returned.
	name[0] = 'X';
	EXPECT_EQ("first.mp4", playlist->getFile().name);
}

// With three files the index goes 0, back to 2, forward to 0, then to 1, which is a.mp4.
TEST_F(PlaylistTest, CursorWrapsAtBothEnds)
{
	EXPECT_TRUE(m_playlist->goPrev());
	EXPECT_EQ(2, m_playlist->getFileIndex());
	EXPECT_EQ("c.mp4", m_playlist->getFile().name);
	EXPECT_TRUE(m_playlist->goNext());
	EXPECT_EQ(0, m_playlist->getFileIndex());
	EXPECT_TRUE(m_playlist->goNext());
	EXPECT_EQ("a.mp4", m_playlist->getFile().name);
}

// Results are compared by address: a lookup that finds nothing returns a reference to the one
// shared null record, so callers can recognise a miss by identity.
TEST(PlaylistEmpty, CursorMovesAndLookupsGiveTheEmptyRecord)
{
	PlaylistHandle playlist(CPlaylist::creat(nullptr, 0));
	EXPECT_EQ(0u, playlist->getFileCount());
	EXPECT_TRUE(playlist->getTimeTable().empty());
	EXPECT_EQ(&CPlaylist::MediaInfo::null, &playlist->getFile());

	// With no files there is nothing to wrap to. The index steps from 0 to -1 and back to 0, both
	// moves report success, and neither position names a file.
	EXPECT_TRUE(playlist->goPrev());
	EXPECT_EQ(-1, playlist->getFileIndex());
	EXPECT_EQ(&CPlaylist::MediaInfo::null, &playlist->getFile());
	EXPECT_TRUE(playlist->goNext());
	EXPECT_EQ(0, playlist->getFileIndex());
	EXPECT_EQ(&CPlaylist::MediaInfo::null, &playlist->getFile());

	EXPECT_EQ(&CPlaylist::MediaInfo::null, &playlist->getMediaInfoByID(0, true));
	EXPECT_EQ(&CPlaylist::MediaInfo::null, &playlist->getMediaInfoByID(-1, false));
	// The null record's own name is empty too, yet an empty name must not count as found: goFile
	// with the same argument returns false.
	EXPECT_EQ(&CPlaylist::MediaInfo::null, &playlist->getMediaInfoByName(""));
	EXPECT_FALSE(playlist->goFile(""));
	EXPECT_FALSE(playlist->goTime(at(10, 0)));

	EXPECT_TRUE(CPlaylist::MediaInfo::null.name.empty());
	EXPECT_EQ(CTime(), CPlaylist::MediaInfo::null.startTime);
	EXPECT_EQ(CTime(), CPlaylist::MediaInfo::null.endTime);
}

// A file covers its start but not its end. At 10:30 a has ended and b begins, so exactly one of
// them matches; at 11:00 nothing follows b and the search misses.
TEST_F(PlaylistTest, GoTimeTreatsEndAsExclusive)
{
	struct Case
	{
		CTime t;
		bool found;
		int index; // the cursor afterwards
	};
	// The cursor carries over from row to row: a miss leaves it where the row before put it.
	const Case cases[] = {
	        {at(10, 0), true, 1},     {at(10, 29, 59), true, 1}, {at(10, 30), true, 0}, // a's end is b's begin
	        {at(11, 0), false, 0},    {at(9, 59, 59), false, 0}, {at(12, 0), true, 2},
	        {at(12, 29, 59), true, 2}, {at(12, 30), false, 2},   {at(10, 45), true, 0},
	};
	for (const Case& c : cases) {
		char text[32];
		// The formatted time only labels a failure, since the loop gives no other hint of the row.
		c.t.format(text, sizeof text);
		EXPECT_EQ(c.found, m_playlist->goTime(c.t)) << text;
		EXPECT_EQ(c.index, m_playlist->getFileIndex()) << text;
	}
}

// Searches start at the head of the list, not at the cursor, and stop at the first match. Both x
// (10:00 to 11:00) and y (10:30 to 11:30) contain 10:45, and two entries share the name x.mp4.
TEST(PlaylistSearch, EarliestEntryInListOrderWins)
{
	const FileInfo infos[] = {file("x.mp4", at(10, 0), at(11, 0)), file("y.mp4", at(10, 30), at(11, 30)),
	                          file("x.mp4", at(12, 0), at(13, 0))};
	PlaylistHandle playlist(CPlaylist::creat(infos, 3));
	// Moves the cursor to y, so that a search beginning at the cursor would give 1 instead of 0.
	ASSERT_TRUE(playlist->goNext());
	EXPECT_TRUE(playlist->goTime(at(10, 45)));
	EXPECT_EQ(0, playlist->getFileIndex());
	// Back to index 1: from here a forward search for x.mp4 would reach entry 2 before entry 0.
	EXPECT_TRUE(playlist->goNext());
	EXPECT_TRUE(playlist->goFile("x.mp4"));
	EXPECT_EQ(0, playlist->getFileIndex());
	EXPECT_EQ(at(10, 0), playlist->getMediaInfoByName("x.mp4").startTime);
}

TEST_F(PlaylistTest, GoFileMatchesExactNamesOnly)
{
	// Leaves index 0 first, so that a miss which reset the cursor would show up below.
	EXPECT_TRUE(m_playlist->goFile("c.mp4"));
	EXPECT_EQ(2, m_playlist->getFileIndex());
	// Near misses: other case, a missing last letter, a trailing blank, then an empty and an
	// unknown name. None may match or move the cursor.
	for (const char* miss : {"C.mp4", "c.mp", "c.mp4 ", "", "missing.mp4"}) {
		EXPECT_FALSE(m_playlist->goFile(miss)) << miss;
		EXPECT_EQ(2, m_playlist->getFileIndex()) << miss;
	}
	// A null name is an ordinary miss, not an error the caller has to prevent.
	EXPECT_FALSE(m_playlist->goFile(nullptr));
	EXPECT_EQ(2, m_playlist->getFileIndex());
}

TEST_F(PlaylistTest, LookupByNameGivesTheEntryOrTheEmptyRecord)
{
	EXPECT_EQ(at(10, 0), m_playlist->getMediaInfoByName("a.mp4").startTime);
	EXPECT_EQ(&CPlaylist::MediaInfo::null, &m_playlist->getMediaInfoByName("A.mp4"));
	EXPECT_EQ(&CPlaylist::MediaInfo::null, &m_playlist->getMediaInfoByName(nullptr));
	// Looking up a record leaves the cursor alone, unlike goFile.
	EXPECT_EQ(0, m_playlist->getFileIndex());
}

// The flag matters only for an id outside 0 to 2: true then gives the first file, false the last.
// Thus id 3 gives b.mp4 or c.mp4, and so does -1, while id 1 is a.mp4 whatever the flag.
TEST_F(PlaylistTest, LookupByIdFallsBackToFirstOrLastFile)
{
	struct Case
	{
		int id;
		bool first;
		const char* name;
	};
	// The last row is the smallest 32-bit int, written as a subtraction because 2147483648 doesn't
	// fit in an int before the minus sign is applied.
	const Case cases[] = {{0, false, "b.mp4"}, {1, true, "a.mp4"},  {2, true, "c.mp4"},  {3, true, "b.mp4"},
	                      {3, false, "c.mp4"}, {7, true, "b.mp4"},  {-1, false, "c.mp4"}, {-1, true, "b.mp4"},
	                      {-2147483647 - 1, false, "c.mp4"}};
	for (const Case& c : cases)
		EXPECT_EQ(c.name, m_playlist->getMediaInfoByID(c.id, c.first).name) << c.id << (c.first ? " first" : " last");
	EXPECT_EQ(0, m_playlist->getFileIndex());
}

TEST_F(PlaylistTest, TimeLimitsCutTheTableButNotTheList)
{
	const IFileListStreamHelper::TimeRange limits[] = {{at(10, 10), at(10, 20)}, {at(12, 0), at(13, 0)}};
	// A count of zero means no limits, even with an array given: both ranges remain.
	m_playlist->setTimeLimit(limits, 0);
	EXPECT_EQ(2u, m_playlist->getTimeTable().count());

	// Limits are taken out of the table, not kept. The cut from 10:10 to 10:20 splits the merged
	// range 10:00 to 11:00 in two, and the one from 12:00 to 13:00 covers c's range completely, so
	// it disappears.
	m_playlist->setTimeLimit(limits, 2);
	const std::vector<TimeTable::Range> expected = {seconds(at(10, 0), at(10, 10)), seconds(at(10, 20), at(11, 0))};
	EXPECT_EQ(expected, rangesOf(m_playlist->getTimeTable()));
	EXPECT_EQ(3u, m_playlist->getFileCount());
	// goTime searches the files rather than the table, so c is still found at a time that the
	// limits removed.
	EXPECT_TRUE(m_playlist->goTime(at(12, 10)));

	Mirox::Infra::CLogCaptureForTesting log;
	// A null array with a positive count is refused: the table keeps the earlier cuts and a single
	// line is logged.
	m_playlist->setTimeLimit(nullptr, 2);
	EXPECT_EQ(expected, rangesOf(m_playlist->getTimeTable()));
	EXPECT_EQ(1u, log.lines().size());
}

// Counts lines that are both at error level and contain the text, so the same message logged at
// another level doesn't satisfy a test.
size_t errorLinesWith(const Mirox::Infra::CLogCaptureForTesting& log, const std::string& text)
{
	size_t n = 0;
	for (const Mirox::Infra::LogLine& line : log.lines()) {
		if (line.level == Mirox::Infra::logLevelError && line.text.find(text) != std::string::npos)
			++n;
	}
	return n;
}

// One row of arguments for creat and the expected outcome. A valid row is included, to show that
// the checks can tell good input from bad.
struct BadInputCase
{
	const char* name;
	// False passes a null array, whatever the count says.
	bool withArray;
	// Handed to creat unchanged, so it may be negative or promise more entries than there are.
	int count;
	unsigned int files;      // files in the list afterwards
	const char* mismatchLog; // the count mismatch line, or null when none is due
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter;
// without it, failures would show the raw bytes of the struct.
void PrintTo(const BadInputCase& c, std::ostream* os)
{
	*os << c.name;
}

class PlaylistBadInput : public ::testing::TestWithParam<BadInputCase>
{
};

TEST_P(PlaylistBadInput, GivesAnEmptyListAndReportsTheMismatch)
{
	const BadInputCase& c = GetParam();
	const FileInfo infos[] = {file("a.mp4", at(10, 0), at(10, 30))};
	Mirox::Infra::CLogCaptureForTesting log;
	PlaylistHandle playlist(CPlaylist::creat(c.withArray ? infos : nullptr, c.count));
	EXPECT_EQ(c.files, playlist->getFileCount());
	// The single file has a duration, so the table is empty exactly when the list is.
	EXPECT_EQ(c.files == 0, playlist->getTimeTable().empty());
	if (c.mismatchLog) {
		EXPECT_EQ(1u, errorLinesWith(log, c.mismatchLog)) << log.all();
	} else {
		// Looks for the bare prefix, so a mismatch line with any numbers fails a row that should
		// log none.
		EXPECT_EQ(0u, log.count("count:")) << log.all();
	}
	// Cursor moves report success on the empty lists as well, so a caller can't use the result to
	// detect one.
	EXPECT_TRUE(playlist->goNext());
	EXPECT_TRUE(playlist->goPrev());
}

// A mismatch line is due when the count differs from the number of entries built: 3, -2 and -1
// against 0. A count of zero matches an empty list and is silent, with or without an array.
INSTANTIATE_TEST_SUITE_P(Cases, PlaylistBadInput,
                         ::testing::Values(BadInputCase{"OneFile", true, 1, 1, nullptr},
                                           BadInputCase{"ZeroCount", true, 0, 0, nullptr},
                                           BadInputCase{"NullArrayZeroCount", false, 0, 0, nullptr},
                                           BadInputCase{"NullArrayPositiveCount", false, 3, 0,
                                                        "count:3, m_media_list.size:0\n"},
                                           BadInputCase{"NegativeCount", true, -2, 0,
                                                        "count:-2, m_media_list.size:0\n"},
                                           BadInputCase{"NullArrayNegativeCount", false, -1, 0,
                                                        "count:-1, m_media_list.size:0\n"}),
                         [](const ::testing::TestParamInfo<BadInputCase>& info) {
	                         // Becomes the last part of the test's name, so row names must be
	                         // unique and contain only letters, digits and underscores.
	                         return std::string(info.param.name);
                         });

TEST(PlaylistBuild, FileWithoutNameIsKeptWithEmptyNameAndLogged)
{
	const FileInfo infos[] = {file("a.mp4", at(10, 0), at(10, 30)), file(nullptr, at(11, 0), at(11, 30)),
	                          file("c.mp4", at(12, 0), at(12, 30))};
	Mirox::Infra::CLogCaptureForTesting log;
	PlaylistHandle playlist(CPlaylist::creat(infos, 3));
	ASSERT_EQ(3u, playlist->getFileCount());
	EXPECT_EQ("", playlist->getMediaInfoByID(1, true).name);
	EXPECT_EQ(at(11, 0), playlist->getMediaInfoByID(1, true).startTime);
	// Half-hour gaps separate the three files, so nothing merges, and the nameless file
	// contributes its own range.
	EXPECT_EQ(3u, playlist->getTimeTable().count());
	// The number in the message is the zero-based position in the list.
	EXPECT_EQ(1u, errorLinesWith(log, "file 1 has no name")) << log.all();
	// The entry is kept, so the list size still equals the count and no mismatch is reported.
	EXPECT_EQ(0u, log.count("count:"));
	// The nameless entry is still reachable by time and by its (empty) name.
	EXPECT_TRUE(playlist->goTime(at(11, 10)));
	EXPECT_EQ(1, playlist->getFileIndex());
	// Moves to index 2 first; otherwise the search for the empty name could pass without moving
	// the cursor.
	EXPECT_TRUE(playlist->goFile("c.mp4"));
	EXPECT_TRUE(playlist->goFile(""));
	EXPECT_EQ(1, playlist->getFileIndex());
}

// There is nothing to compare: the test passes when the calls return.
TEST(PlaylistLifetime, DestroyOfNullDoesNothing)
{
	CPlaylist::destroy(nullptr);
	CPlaylist* playlist = CPlaylist::creat(nullptr, 0);
	playlist->destroy();
}

// --- The conventions of the file list helper interface ---------------------

// Overrides nothing but what IUnknown leaves pure.
class BareFileListHelper : public IFileListStreamHelper
{
public:
	// Deletes the object itself, so instances must come from new and can't be touched afterwards.
	void destroy() override { delete this; }
	Mirox::Infra::CVersion getVersion() override { return Mirox::Infra::CVersion(); }
};

// Empty targets that give the attach and detach calls a delegate bound to a real function.
void frameProc(const Mirox::Stream::CMediaFrame&) {}
void noticeProc(IFileListStreamHelper::Notice) {}

// Wraps each operation in a callable with one common signature, so a single loop can check them
// despite their different arguments.
TEST(FileListStreamHelperInterface, EveryOperationAndReservedSlotDefaultsToNotImplemented)
{
	typedef std::function<bool(IFileListStreamHelper&)> Call;
	// Output arguments for the getters, captured by reference. Their starting values are compared
	// after the loop.
	float speed = 0;
	int number = 0;
	Mirox::Infra::flex_string name;
	CTime time;
	IFileListStreamHelper::State state = IFileListStreamHelper::stateStopped;
	const IFileListStreamHelper::FrameProc frames(&frameProc);
	const IFileListStreamHelper::NoticeProc notices(&noticeProc);
	const std::vector<std::pair<const char*, Call>> calls = {
	        {"config", [](IFileListStreamHelper& h) { return h.config(Json::Value()); }},
	        {"attach", [&](IFileListStreamHelper& h) { return h.attach(frames); }},
	        {"detach", [&](IFileListStreamHelper& h) { return h.detach(frames, true); }},
	        {"limitPlayTime", [](IFileListStreamHelper& h) { return h.limitPlayTime(nullptr, 0); }},
	        {"setSpeed", [](IFileListStreamHelper& h) { return h.setSpeed(2.0f); }},
	        {"getSpeed", [&](IFileListStreamHelper& h) { return h.getSpeed(speed); }},
	        {"play", [](IFileListStreamHelper& h) { return h.play(); }},
	        {"pause", [](IFileListStreamHelper& h) { return h.pause(); }},
	        {"stepFrame", [](IFileListStreamHelper& h) { return h.stepFrame(1, false); }},
	        {"playTime", [](IFileListStreamHelper& h) { return h.playTime(CTime()); }},
	        {"playFile", [](IFileListStreamHelper& h) { return h.playFile("a.mp4"); }},
	        {"playNextFile", [](IFileListStreamHelper& h) { return h.playNextFile(); }},
	        {"playPrevFile", [](IFileListStreamHelper& h) { return h.playPrevFile(); }},
	        {"getPlayFileName", [&](IFileListStreamHelper& h) { return h.getPlayFileName(name); }},
	        {"getTime", [&](IFileListStreamHelper& h) { return h.getTime(time); }},
	        {"syncTo", [](IFileListStreamHelper& h) { return h.syncTo(nullptr); }},
	        {"getSyncState", [&](IFileListStreamHelper& h) { return h.getSyncState(number); }},
	        {"attachNotice", [&](IFileListStreamHelper& h) { return h.attachNotice(notices); }},
	        {"detachNotice", [&](IFileListStreamHelper& h) { return h.detachNotice(notices, false); }},
	        {"getState", [&](IFileListStreamHelper& h) { return h.getState(state); }},
	        {"getError", [&](IFileListStreamHelper& h) { return h.getError(number); }},
	        {"rev_func11", [](IFileListStreamHelper& h) { return h.rev_func11(); }},
	        {"rev_func10", [](IFileListStreamHelper& h) { return h.rev_func10(); }},
	        {"rev_func9", [](IFileListStreamHelper& h) { return h.rev_func9(); }},
	        {"rev_func8", [](IFileListStreamHelper& h) { return h.rev_func8(); }},
	        {"rev_func7", [](IFileListStreamHelper& h) { return h.rev_func7(); }},
	        {"rev_func6", [](IFileListStreamHelper& h) { return h.rev_func6(); }},
	        {"rev_func5", [](IFileListStreamHelper& h) { return h.rev_func5(); }},
	        {"rev_func4", [](IFileListStreamHelper& h) { return h.rev_func4(); }},
	        {"rev_func3", [](IFileListStreamHelper& h) { return h.rev_func3(); }},
	        {"rev_func2", [](IFileListStreamHelper& h) { return h.rev_func2(); }},
	        {"rev_func1", [](IFileListStreamHelper& h) { return h.rev_func1(); }},
	};
	// Guards against an operation being added or dropped here unnoticed. It comes before the
	// helper is allocated, so a failure that leaves the test leaks nothing.
	ASSERT_EQ(32u, calls.size()) << "21 operations and 11 reserved slots after IUnknown's six";

	BareFileListHelper* helper = new BareFileListHelper;
	for (const auto& call : calls) {
		// Clears the last error before each call; otherwise the code left by the previous call
		// would hide an operation that sets none.
		Mirox::Infra::setLastError(0);
		EXPECT_FALSE(call.second(*helper)) << call.first;
		EXPECT_EQ(0x10030010u, Mirox::Infra::getLastError()) << call.first;
	}
	// A default that reports failure must not write to its output arguments.
	EXPECT_EQ(0.0f, speed);
	EXPECT_EQ(0, number);
	EXPECT_TRUE(name.empty());
	helper->destroy();
}

// The vtable index of a virtual member function: on the Itanium C++ ABI
// that this platform's delegates already rely on, a pointer to a virtual
// member holds the slot's byte offset plus one.
template <class F>
long slotOf(F function)
{
	using Mirox::Infra::Detail::MemberWords;
	// Views the member pointer as its raw words, because the language offers no conversion from it
	// to an integer.
	const MemberWords words = Mirox::Infra::Detail::horrible_cast<MemberWords>(function);
	// For a non-virtual member the word is the function's address, whose lowest bit is clear; the
	// added one marks a virtual member.
	if ((words.function & 1) == 0)
		return -1; // not virtual
	// With 8-byte pointers, slot 6 lies at offset 48 and is stored as 49, and (49 - 1) / 8 gives 6
	// again.
	return static_cast<long>((words.function - 1) / sizeof(void*));
}

// A class's first new virtual lands right after its base's slots.
class SlotProbe : public BareFileListHelper
{
public:
	virtual bool probe() { return true; }
};

// Pins the binary layout. Callers compiled against the interface reach a function by its slot
// number, so inserting, removing or moving a virtual function would make them call the wrong one.
TEST(FileListStreamHelperInterface, HasThirtyEightSlotsInTheFixedOrder)
{
	typedef IFileListStreamHelper I;
	// 0, 1: destructors; 2 destroy; 3 getVersion; 4 addRef; 5 release.
	EXPECT_EQ(2, slotOf(&I::destroy));
	EXPECT_EQ(3, slotOf(&I::getVersion));
	EXPECT_EQ(4, slotOf(&I::addRef));
	EXPECT_EQ(5, slotOf(&I::release));
	// The rows must follow the slot order, since the loop below derives the expected number from
	// the position alone.
	const std::pair<const char*, long> operations[] = {
	        {"config", slotOf(&I::config)},
	        {"attach", slotOf(&I::attach)},
	        {"detach", slotOf(&I::detach)},
	        {"limitPlayTime", slotOf(&I::limitPlayTime)},
	        {"setSpeed", slotOf(&I::setSpeed)},
	        {"getSpeed", slotOf(&I::getSpeed)},
	        {"play", slotOf(&I::play)},
	        {"pause", slotOf(&I::pause)},
	        {"stepFrame", slotOf(&I::stepFrame)},
	        {"playTime", slotOf(&I::playTime)},
	        {"playFile", slotOf(&I::playFile)},
	        {"playNextFile", slotOf(&I::playNextFile)},
	        {"playPrevFile", slotOf(&I::playPrevFile)},
	        {"getPlayFileName", slotOf(&I::getPlayFileName)},
	        {"getTime", slotOf(&I::getTime)},
	        {"syncTo", slotOf(&I::syncTo)},
	        {"getSyncState", slotOf(&I::getSyncState)},
	        {"attachNotice", slotOf(&I::attachNotice)},
	        {"detachNotice", slotOf(&I::detachNotice)},
	        {"getState", slotOf(&I::getState)},
	        {"getError", slotOf(&I::getError)},
	        {"rev_func11", slotOf(&I::rev_func11)},
	        {"rev_func10", slotOf(&I::rev_func10)},
	        {"rev_func9", slotOf(&I::rev_func9)},
	        {"rev_func8", slotOf(&I::rev_func8)},
	        {"rev_func7", slotOf(&I::rev_func7)},
	        {"rev_func6", slotOf(&I::rev_func6)},
	        {"rev_func5", slotOf(&I::rev_func5)},
	        {"rev_func4", slotOf(&I::rev_func4)},
	        {"rev_func3", slotOf(&I::rev_func3)},
	        {"rev_func2", slotOf(&I::rev_func2)},
	        {"rev_func1", slotOf(&I::rev_func1)},
	};
	// Slots 0 to 5 are checked or accounted for above, so the 32 rows take 6 to 37.
	long expected = 6;
	for (const auto& operation : operations)
		EXPECT_EQ(expected++, operation.second) << operation.first;
	// Slots 0 to 37 are inherited, so the first new virtual function gets 38, which equals their
	// count. An extra virtual function at the end of the interface, which the table above would
	// not notice, shows up here.
	EXPECT_EQ(38, slotOf(&SlotProbe::probe)) << "slots in all";

	// The factory: two destructors and clsid, then create.
	EXPECT_EQ(3, slotOf(&I::IFactory::create));
}

TEST(FileListStreamHelperInterface, NamesAndValues)
{
	EXPECT_STREQ("FileListStreamHelper", IFileListStreamHelper::interfaceName());
	// These checks run at compile time: a changed size or enumerator value stops the build instead
	// of failing the test.
	static_assert(sizeof(IFileListStreamHelper::State) == 4 && sizeof(IFileListStreamHelper::Notice) == 4,
	              "32-bit enumerations");
	static_assert(IFileListStreamHelper::stateStopped == 0 && IFileListStreamHelper::statePlaying == 1 &&
	                      IFileListStreamHelper::statePaused == 2,
	              "state values");
	static_assert(IFileListStreamHelper::noticeStateChanged == 0 && IFileListStreamHelper::noticeFileChanged == 1 &&
	                      IFileListStreamHelper::noticeSynced == 2 && IFileListStreamHelper::noticeUnsynced == 3,
	              "notice values");
}

} // namespace
