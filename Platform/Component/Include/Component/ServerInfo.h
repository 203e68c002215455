#ifndef MIROX_COMPONENT_SERVER_INFO_H
#define MIROX_COMPONENT_SERVER_INFO_H

#include <cstdint>

namespace Mirox {
namespace Component {

/// Where a component's peer lives, handed to a factory with each creation
/// call (see Factory.h: getCurrentServerInfo). The text pointers are
/// borrowed from the caller and valid only during the creation call.
struct ServerInfo
{
	const char* address;  ///< host name or address; null: local
	uint32_t port;
	const char* userName;
	const char* password; ///< secret: never log it
	uint32_t reserved;
	uint8_t flag1;
	uint8_t flag2;
	const char* protocol; ///< e.g. "Mirox3.0-RPC"; null when not set
	const char* url;      ///< a stream URL; null when not set

	/// All zero: a component of this machine.
	static const ServerInfo none;
};

} // namespace Component
} // namespace Mirox

#endif
