#ifndef MIROX_STREAMHOST_TALKBACK_SOURCE_FACTORY_H
#define MIROX_STREAMHOST_TALKBACK_SOURCE_FACTORY_H

#include <string>

#include "Component/ComPtr.h"
#include "IStreamSource.h"
#include "TalkbackSource.h"

namespace Mirox {
namespace StreamHost {

/// The factory of "Rtp.MediaRealStream" (CTalkbackSource). instance() hands
/// out the one talkback source of a channel: equal channels give the same
/// object while any reference to it lives. Thread-safe.
class CTalkbackSourceFactory : public Stream::IStreamSource::IFactory
{
public:
	static const char* classID() { return "Rtp.MediaRealStream"; }

	const char* clsid() const override { return classID(); }
	/// Not a file source: null.
	Stream::IStreamSource* create(const std::string& name, const std::string& family) override;
	/// The talkback source of `channel` with a new reference (transfer full);
	/// the family is not used. Null for any stream type but talkback or a
	/// negative channel.
	Stream::IStreamSource* instance(int channel, Stream::StreamType type, const std::string& family) override;
	/// Not a URL source: null.
	Stream::IStreamSource* instance(const char* url, int mode) override;

	/// The source that instance() hands out for `channel` (null for a
	/// negative one).
	static Component::TComPtr<CTalkbackSource> sourceOf(int channel);
};

/// Registers the factory with the component framework while it lives (one
/// at a time in a process). Main thread.
class CTalkbackRegistration
{
public:
	CTalkbackRegistration();
	~CTalkbackRegistration();
	CTalkbackRegistration(const CTalkbackRegistration&) = delete;
	CTalkbackRegistration& operator=(const CTalkbackRegistration&) = delete;
	/// False when another factory holds the class.
	bool registered() const { return m_registered; }

private:
	CTalkbackSourceFactory m_factory;
	bool m_registered = false;
};

} // namespace StreamHost
} // namespace Mirox

#endif
