#ifndef MIROX_STREAMHOST_TALKBACK_RECORDER_H
#define MIROX_STREAMHOST_TALKBACK_RECORDER_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Infra/Function.h"
#include "MediaFrame.h"
#include "TalkbackFile.h"

namespace Mirox {
namespace StreamHost {

/// A receiver of the talkback helpers of serve's channels: it writes each
/// back-channel session's audio to a Matroska file of its own in one
/// directory, named "ch{N}-{UTC start}-{session}.mka" (a name that exists
/// gets a suffix; nothing is overwritten), and reports each file when its
/// session ends: path, codec, seconds. Frames as CTalkbackSource makes them.
///
/// Threads: the procedure runs on the source's delivery threads; finish()
/// and finishAll() on any thread.
class CTalkbackRecorder
{
public:
	/// `directory`: an existing directory, with symbolic links resolved.
	explicit CTalkbackRecorder(std::string directory);
	~CTalkbackRecorder();
	CTalkbackRecorder(const CTalkbackRecorder&) = delete;
	CTalkbackRecorder& operator=(const CTalkbackRecorder&) = delete;

	Infra::TFunction1<void, const Stream::CMediaFrame&> proc()
	{
		return Infra::TFunction1<void, const Stream::CMediaFrame&>(&CTalkbackRecorder::receive, this);
	}

	/// Closes the file of `session` and reports it (`who` names the client);
	/// a session that sent nothing is reported as such. After the session's
	/// last frame.
	void finish(uint64_t session, const std::string& who);
	/// Closes every file still open (at the end of serve).
	void finishAll();
	/// Files open now.
	size_t openFiles();

private:
	struct Entry
	{
		std::unique_ptr<CTalkbackFile> file; // null: the file could not be made
		std::string path;
		int channel = 0;
		int payloadType = 0;
		int64_t dropped = 0;
	};

	void receive(const Stream::CMediaFrame& frame);
	bool open(uint64_t session, const Stream::CMediaFrame& frame, Entry& entry);
	void close(uint64_t session, Entry& entry, const std::string& who);

	const std::string m_directory;
	std::mutex m_mutex;
	std::map<uint64_t, Entry> m_sessions;
};

} // namespace StreamHost
} // namespace Mirox

#endif
