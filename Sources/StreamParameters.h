#ifndef MIROX_SOURCES_STREAM_PARAMETERS_H
#define MIROX_SOURCES_STREAM_PARAMETERS_H

#include <string>

#include <json/value.h>

namespace Mirox {
namespace Sources {

/// What the network sources take from the parameter object that stream
/// source creation hands to config():
///   "MainUrl"            text: the stream's URL (checked with checkStreamUrl)
///   "protocol"           integer -1 to 2: the transport, as the connect modes
///   "EncryptParameters"  present: the stream is encrypted, which these sources
///                        do not decrypt; nothing of it is read, its key least of all
/// Other members are ignored.
struct StreamParameters
{
	bool hasUrl = false;
	std::string url;
	bool hasTransport = false;
	int transport = -1;
	bool encrypted = false;
};

/// Fills `result` from `parameters`. False, with a log line, when
/// `parameters` is neither null nor an object; a member of the wrong type
/// or range is logged (never its value) and left out.
bool parseStreamParameters(const Json::Value& parameters, StreamParameters& result);

} // namespace Sources
} // namespace Mirox

#endif
