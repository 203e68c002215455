/*
 * Sorts talkback audio by session into files and reports each file when its session ends.
 * receive() makes a session's entry with its first frame and keeps it even if no file could be
 * made, so that later frames are counted as dropped and do not try again. finish() and finishAll()
 * take entries out of the map under m_mutex but close them after releasing it, so a slow disk sync
 * does not hold up the frames of other sessions.
 */
#include "TalkbackRecorder.h"

#include <cstdio>
#include <ctime>

#include "CommandSupport.h"

namespace Mirox {
namespace StreamHost {

namespace {

const int kMaxNameTries = 100;

std::string utcStamp(double utcSeconds)
{
	// The cast cuts off the fraction: 90.7 gives "19700101T000130Z". Files begun within one second
	// therefore share a stamp.
	const std::time_t seconds = static_cast<std::time_t>(utcSeconds);
	std::tm parts = {};
	::gmtime_r(&seconds, &parts);
	char text[32];
	std::strftime(text, sizeof(text), "%Y%m%dT%H%M%SZ", &parts);
	return text;
}

std::string secondsText(double seconds)
{
	char text[32];
	std::snprintf(text, sizeof(text), "%.2f", seconds);
	return text;
}

} // namespace

CTalkbackRecorder::CTalkbackRecorder(std::string directory) : m_directory(std::move(directory)) {}

CTalkbackRecorder::~CTalkbackRecorder()
{
	finishAll();
}

bool CTalkbackRecorder::open(uint64_t session, const Stream::CMediaFrame& frame, Entry& entry)
{
	entry.channel = frame.getChannel();
	// The frame's third slot carries the RTP payload type here, not a time.
	entry.payloadType = static_cast<int>(frame.getPts(Stream::CMediaFrame::ptsSlot3));
	// The name is serve's own: nothing a client sends goes into it.
	const std::string stem = m_directory + "/ch" + std::to_string(entry.channel) + "-" + utcStamp(frame.getUtc()) +
	                         "-" + std::to_string(session);
	std::string error;
	// Tries the plain stem, then "-1" up to "-99". Only a taken name leads to another try; any
	// other error would come again, so the loop ends.
	for (int i = 0; i < kMaxNameTries && !entry.file; ++i) {
		entry.path = stem + (i == 0 ? "" : "-" + std::to_string(i)) + ".mka";
		error.clear();
		bool nameTaken = false;
		entry.file = CTalkbackFile::create(entry.path, entry.payloadType, error, nameTaken);
		if (!entry.file && !nameTaken)
			break;
	}
	if (!entry.file)
		reportWarning("serve: talkback: ch" + std::to_string(entry.channel) + " session " + std::to_string(session) +
		              ": no file: " + error);
	return entry.file != nullptr;
}

void CTalkbackRecorder::receive(const Stream::CMediaFrame& frame)
{
	if (!frame.valid() || frame.getType() != 'A' || frame.getStreamType() != Stream::streamTypeTalkback)
		return;
	// Slot 2 carries the session's number, which is the key of the map.
	const uint64_t session = frame.getPts(Stream::CMediaFrame::ptsSlot2);
	// Held through the opening and the write, because a CTalkbackFile takes one thread at a time.
	std::lock_guard<std::mutex> lock(m_mutex);
	auto found = m_sessions.find(session);
	if (found == m_sessions.end()) {
		found = m_sessions.emplace(session, Entry()).first;
		// The result is not needed: on failure open() has warned, and the null file is met below.
		open(session, frame, found->second);
	}
	Entry& entry = found->second;
	const int payloadType = static_cast<int>(frame.getPts(Stream::CMediaFrame::ptsSlot3));
	// The codec is fixed in the file's header, so a frame of another payload type cannot go in.
	// write() also refuses a frame whose time does not rise, and both count as dropped.
	if (!entry.file || payloadType != entry.payloadType ||
	    !entry.file->write(frame.getBuffer(), frame.getSize(),
	                       static_cast<int64_t>(frame.getPts(Stream::CMediaFrame::ptsPresentation))))
		++entry.dropped;
}

// Works on an entry already out of the map, so no receive() can reach its file and m_mutex is not
// needed.
void CTalkbackRecorder::close(uint64_t session, Entry& entry, const std::string& who)
{
	const std::string name = "serve: talkback: ch" + std::to_string(entry.channel) + " session " +
	                         std::to_string(session) + (who.empty() ? "" : " (" + who + ")");
	// open() has already warned that there is no file, so nothing more is reported.
	if (!entry.file)
		return;
	std::string error;
	if (!entry.file->close(error)) {
		reportWarning(name + ": " + entry.path + ": " + error);
		return;
	}
	reportInfo(name + ": wrote " + entry.path + ", " + entry.file->codecName() + ", " +
	           secondsText(entry.file->seconds()) + " s" +
	           (entry.dropped ? ", " + std::to_string(entry.dropped) + " packets dropped" : ""));
}

void CTalkbackRecorder::finish(uint64_t session, const std::string& who)
{
	Entry entry;
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		auto found = m_sessions.find(session);
		// Entries are made by a first frame, so a session that sent no audio has none.
		if (found == m_sessions.end()) {
			reportInfo("serve: talkback: session " + std::to_string(session) + " (" + who +
			           "): no audio came, no file");
			return;
		}
		// Moving the entry out passes the file to this call, which closes it once the lock is
		// gone.
		entry = std::move(found->second);
		m_sessions.erase(found);
	}
	close(session, entry, who);
}

void CTalkbackRecorder::finishAll()
{
	std::map<uint64_t, Entry> sessions;
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		// The swap empties the map in one step, so each session is closed by this call or by
		// finish(), not by both.
		sessions.swap(m_sessions);
	}
	for (auto& session : sessions)
		close(session.first, session.second, "");
}

size_t CTalkbackRecorder::openFiles()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	// Counts the sessions not yet finished, with those whose file could not be made.
	return m_sessions.size();
}

} // namespace StreamHost
} // namespace Mirox
