#ifndef MIROX_STREAMHOST_SERVE_OPTIONS_H
#define MIROX_STREAMHOST_SERVE_OPTIONS_H

#include <string>

namespace Mirox {
namespace StreamHost {

/// Where `streamhost serve` listens and who may use it. Pure functions
/// except readServePassword: any thread.

struct ListenAddress
{
	std::string host; ///< "127.0.0.1", "0.0.0.0", "::1" (without brackets)
	int port = 8554;  ///< 0: the system picks a free port
};

/// "ADDR:PORT" or "[IPV6]:PORT". False with `error` for anything else or a
/// port above 65535.
bool parseListenAddress(const std::string& text, ListenAddress& address, std::string& error);

/// 127.0.0.0/8, ::1 and "localhost": only this machine can connect.
bool isLoopbackHost(const std::string& host);

/// The environment variable that may hold the password; it is cleared once
/// read, so that children and /proc/PID/environ do not keep it.
extern const char* const kServePasswordVariable;

/// The password from `file` (its first line, without the line end) when
/// given, else from kServePasswordVariable. False with `error` (which never
/// quotes the password) when neither gives a non-empty one, or the file
/// cannot be read. Main thread, before other threads start.
bool readServePassword(const std::string& file, std::string& password, std::string& error);

} // namespace StreamHost
} // namespace Mirox

#endif
