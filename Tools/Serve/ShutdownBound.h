#ifndef MIROX_STREAMHOST_SHUTDOWN_BOUND_H
#define MIROX_STREAMHOST_SHUTDOWN_BOUND_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace Mirox {
namespace StreamHost {

/// A bound on how long an orderly end may take. The server's end waits for
/// every client thread, and a client thread may itself wait inside
/// GStreamer's RTSP server for a pipeline that never answers; the end must
/// not wait with it. From construction, `onExpired` runs on a thread of its
/// own once `boundMs` (of Infra::CTime's clock) have passed, unless finish()
/// came first. The caller's `onExpired` leaves the process.
///
/// Threads: any; finish() and the destructor wait for the bound's thread.
class CShutdownBound
{
public:
	CShutdownBound(uint64_t boundMs, std::function<void()> onExpired);
	~CShutdownBound();
	CShutdownBound(const CShutdownBound&) = delete;
	CShutdownBound& operator=(const CShutdownBound&) = delete;

	/// The end completed in time: `onExpired` will not run (unless it
	/// runs already).
	void finish();

private:
	void run(uint64_t deadlineMs);

	std::function<void()> m_onExpired;
	std::mutex m_mutex;
	std::condition_variable m_wake;
	bool m_finished = false;
	std::thread m_thread;
};

} // namespace StreamHost
} // namespace Mirox

#endif
