#ifndef MIROX_STREAMHOST_SERVE_AUTH_H
#define MIROX_STREAMHOST_SERVE_AUTH_H

#include <string>

#include <gst/rtsp-server/rtsp-server.h>

namespace Mirox {
namespace StreamHost {

/// The role a signed-in client gets; factories grant it access.
extern const char* const kServeRole;

/// RTSP digest authentication for one user (transfer full). A request
/// that brought credentials and was refused is logged with the client's
/// address and the user name it gave (printable characters only), never
/// with the password or the digest response.
GstRTSPAuth* newServeAuth(const std::string& user, const std::string& password);

/// The user name of an Authorization header (`username="..."`), cut to 64
/// printable characters; empty when none. Pure: any thread.
std::string authorizationUser(const std::string& header);

} // namespace StreamHost
} // namespace Mirox

#endif
