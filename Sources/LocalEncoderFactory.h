#ifndef MIROX_SOURCES_LOCAL_ENCODER_FACTORY_H
#define MIROX_SOURCES_LOCAL_ENCODER_FACTORY_H

#include <string>

#include "IStreamSource.h"

namespace Mirox {
namespace Sources {

/// The factory of "Local.MediaRealStream" (CLocalEncoderSource). instance()
/// hands out the one encoder of a channel and stream type: equal arguments
/// give the same object while any reference to it lives. Thread-safe.
class CLocalEncoderFactory : public Stream::IStreamSource::IFactory
{
public:
	static const char* classID() { return "Local.MediaRealStream"; }

	const char* clsid() const override { return classID(); }
	/// Not a file source: null.
	Stream::IStreamSource* create(const std::string& name, const std::string& family) override;
	/// The encoder of `channel` (0 or more) and `type` with a new reference
	/// (transfer full); the family is not used. Null, with an error log
	/// line, for a negative channel or an unknown stream type.
	Stream::IStreamSource* instance(int channel, Stream::StreamType type, const std::string& family) override;
	/// Not a URL source: null.
	Stream::IStreamSource* instance(const char* url, int mode) override;
};

} // namespace Sources
} // namespace Mirox

#endif
