/*
 * Checks the listen address and the password that serve starts with, and hands them back as plain
 * values. parseListenAddress cuts the text into host and port, and isHostText and parsePort then
 * judge the pieces by form alone, without resolving anything. readServePassword takes the file
 * when one is named, else the environment, and holds both to the same limits. Failures come back
 * as false with a text in `error`.
 */
#include "ServeOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace Mirox {
namespace StreamHost {

const char* const kServePasswordVariable = "STREAMHOST_SERVE_PASSWORD";

namespace {

const size_t kMaxPasswordBytes = 256;

bool parsePort(const std::string& text, int& port)
{
	// Five digits at most keep `value` at 99999 or below, so the sum cannot overflow before the
	// range check.
	if (text.empty() || text.size() > 5)
		return false;
	int value = 0;
	for (char c : text) {
		if (c < '0' || c > '9')
			return false;
		value = value * 10 + (c - '0');
	}
	if (value > 65535)
		return false;
	port = value;
	return true;
}

bool isHostText(const std::string& host)
{
	if (host.empty() || host.size() > 253)
		return false;
	for (char c : host)
		if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
		      c == ':'))
			return false;
	return true;
}

} // namespace

bool parseListenAddress(const std::string& text, ListenAddress& address, std::string& error)
{
	std::string host, port;
	if (!text.empty() && text[0] == '[') {
		const size_t close = text.find(']');
		// In "[::1]:8554" the bracket closes at 4, so the host is the 3 characters from 1 and the
		// port starts at 6. An empty port gets through here and is refused by parsePort.
		if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
			error = "'" + text + "' is not [IPV6]:PORT";
			return false;
		}
		host = text.substr(1, close - 1);
		port = text.substr(close + 2);
	} else {
		const size_t colon = text.rfind(':');
		// With a second colon nobody could tell the port from the last group of a bare IPv6
		// address.
		if (colon == std::string::npos || text.find(':') != colon) {
			error = "'" + text + "' is not ADDR:PORT (an IPv6 address goes in brackets)";
			return false;
		}
		host = text.substr(0, colon);
		port = text.substr(colon + 1);
	}
	if (!isHostText(host)) {
		error = "'" + host + "' is not a host address";
		return false;
	}
	// parsePort writes only on success and the host is stored last, so a refused text leaves
	// `address` as it was.
	if (!parsePort(port, address.port)) {
		error = "'" + port + "' is not a port from 0 to 65535";
		return false;
	}
	address.host = host;
	return true;
}

bool isLoopbackHost(const std::string& host)
{
	return host == "localhost" || host == "::1" || host.compare(0, 4, "127.") == 0;
}

bool readServePassword(const std::string& file, std::string& password, std::string& error)
{
	password.clear();
	if (!file.empty()) {
		std::ifstream in(file);
		if (!in) {
			error = "--password-file: cannot read " + file + ": " + std::strerror(errno);
			return false;
		}
		std::getline(in, password);
		// getline leaves the '\r' of a CRLF line end, which would otherwise become part of the
		// password.
		if (!password.empty() && password.back() == '\r')
			password.pop_back();
		if (password.empty()) {
			error = "--password-file: the first line of " + file + " is empty";
			return false;
		}
	} else {
		const char* value = std::getenv(kServePasswordVariable);
		// Copied before the variable is removed, because unsetenv may invalidate the pointer from
		// getenv.
		if (value != nullptr)
			password = value;
		::unsetenv(kServePasswordVariable);
		if (password.empty()) {
			error = std::string("--user needs a password: --password-file FILE or the environment variable ") +
			        kServePasswordVariable;
			return false;
		}
	}
	if (password.size() > kMaxPasswordBytes) {
		password.clear();
		error = "the password is longer than " + std::to_string(kMaxPasswordBytes) + " bytes";
		return false;
	}
	for (char c : password) {
		// Without the cast, UTF-8 bytes above 0x7f would be negative where char is signed and
		// count as control characters.
		if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
			password.clear();
			error = "the password holds a control character";
			return false;
		}
	}
	return true;
}

} // namespace StreamHost
} // namespace Mirox
