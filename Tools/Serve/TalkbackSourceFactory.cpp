/*
 * Hands out talkback sources from one table keyed by channel. instance() and sourceOf() ask the
 * same table, so both get the same object for a channel.
 */
#include "TalkbackSourceFactory.h"

#include "Component/ObjectTable.h"

namespace Mirox {
namespace StreamHost {

namespace {

// Carries no data; it only makes this table a type of its own.
struct TalkbackTableTag
{
};
typedef Component::TSingletonFactory<TalkbackTableTag, CTalkbackSource, TalkbackKey> TalkbackTable;

} // namespace

Stream::IStreamSource* CTalkbackSourceFactory::create(const std::string&, const std::string&)
{
	return nullptr;
}

Stream::IStreamSource* CTalkbackSourceFactory::instance(int channel, Stream::StreamType type, const std::string&)
{
	if (type != Stream::streamTypeTalkback)
		return nullptr;
	return TalkbackTable::create(TalkbackKey{channel});
}

Stream::IStreamSource* CTalkbackSourceFactory::instance(const char*, int)
{
	return nullptr;
}

Component::TComPtr<CTalkbackSource> CTalkbackSourceFactory::sourceOf(int channel)
{
	// adopt() takes over the reference that the table returned, without adding another.
	return Component::TComPtr<CTalkbackSource>::adopt(TalkbackTable::create(TalkbackKey{channel}));
}

CTalkbackRegistration::CTalkbackRegistration()
	: m_registered(m_factory.registerFactory(Stream::IStreamSource::interfaceName()))
{
}

CTalkbackRegistration::~CTalkbackRegistration()
{
	// After a failed registration there is nothing of ours to remove.
	if (m_registered)
		m_factory.unregisterFactory(Stream::IStreamSource::interfaceName());
}

} // namespace StreamHost
} // namespace Mirox
