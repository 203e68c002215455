#ifndef MIROX_STREAMHOST_SHUTDOWN_SIGNAL_H
#define MIROX_STREAMHOST_SHUTDOWN_SIGNAL_H

namespace Mirox {
namespace StreamHost {

/// Turns SIGINT, SIGTERM and SIGHUP (Ctrl-C, kill, a closed terminal) into a
/// request to end, which the commands poll between their steps so that they
/// stop their streams and finish the files being written before the process
/// exits.
///
/// The handler only sets a flag and writes one byte to a pipe (both
/// async-signal-safe); waitFor() sleeps on that pipe. A second signal while
/// the first is being handled ends the process at once with exit code 1, so
/// that a hung shutdown can still be interrupted.
///
/// install() once, from the main thread, before any other thread starts;
/// requested() and waitFor() from any thread.
class CShutdownSignal
{
public:
	static void install();
	/// True once a signal arrived (or request() was called).
	static bool requested();
	/// Sleeps up to `ms` milliseconds or until a signal; true if requested.
	static bool waitFor(int ms);
	/// Requests the end as a signal would (for tests and fatal errors).
	static void request();
	/// The signal number that asked to end, 0 if none.
	static int signalNumber();
};

} // namespace StreamHost
} // namespace Mirox

#endif
