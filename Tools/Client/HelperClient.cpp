#include "HelperClient.h"

#include <mutex>

#include "Component/Factory.h"
#include "CreateStream.h"
#include "LogSink.h"
#include "MediaSources.h"
#include "StreamComponentLibrary.h"

namespace Mirox {
namespace StreamHost {
namespace HelperClient {

namespace {

template <class I>
typename I::IFactory* factoryOf(std::string& error)
{
	initialise();
	typename I::IFactory* factory = dynamic_cast<typename I::IFactory*>(
	    Component::getComponentFactory(I::interfaceName(), Component::ClassID::local));
	if (!factory)
		error = std::string("the component framework has no \"") + I::interfaceName() + "\" factory";
	return factory;
}

} // namespace

void initialise()
{
	static std::once_flag once;
	std::call_once(once, [] {
		initStreamComponentLibrary();
		initMiroxMediaSources();
	});
}

bool sourcesAccept(const Json::Value& config, std::string& reason)
{
	if (!config.isObject() || !config["DeviceInfo"].isObject() || config["DeviceInfo"].empty())
		return true;
	initialise();
	CLogSink* sink = CLogSink::installed();
	const uint64_t errorsBefore = sink ? sink->errorCount() : 0;
	// Made and dropped again: composing a source connects to nothing.
	if (Stream::Helper::getRealStream(config))
		return true;
	reason = sink && sink->errorCount() != errorsBefore ? sink->latestError() : "no stream source for it";
	return false;
}

Component::TComPtr<Stream::IRealStreamHelper> openLive(const Json::Value& config, std::string& error)
{
	Stream::IRealStreamHelper::IFactory* factory = factoryOf<Stream::IRealStreamHelper>(error);
	if (!factory)
		return nullptr;
	Component::TComPtr<Stream::IRealStreamHelper> helper =
	    Component::TComPtr<Stream::IRealStreamHelper>::adopt(factory->instance(config));
	if (!helper)
		error = "the \"RealStreamHelper\" factory gave no helper for the configuration";
	return helper;
}

Component::TComPtr<Stream::IFileStreamHelper> openFile(const std::string& path, std::string& error)
{
	Stream::IFileStreamHelper::IFactory* factory = factoryOf<Stream::IFileStreamHelper>(error);
	if (!factory)
		return nullptr;
	Component::TComPtr<Stream::IFileStreamHelper> helper =
	    Component::TComPtr<Stream::IFileStreamHelper>::adopt(factory->create(path, Json::Value()));
	if (!helper)
		error = "the \"FileStreamHelper\" factory gave no helper for " + path;
	return helper;
}

Component::TComPtr<Stream::IFileListStreamHelper> openFileList(
    const std::vector<Stream::IFileListStreamHelper::MediaFileInfo>& files, std::string& error)
{
	Stream::IFileListStreamHelper::IFactory* factory = factoryOf<Stream::IFileListStreamHelper>(error);
	if (!factory)
		return nullptr;
	Component::TComPtr<Stream::IFileListStreamHelper> helper = Component::TComPtr<Stream::IFileListStreamHelper>::adopt(
	    factory->create(files.empty() ? nullptr : files.data(), static_cast<int>(files.size()), Json::Value()));
	if (!helper)
		error = "the \"FileListStreamHelper\" factory gave no helper";
	return helper;
}

const char* stateName(Stream::IRealStreamHelper::State state)
{
	switch (state) {
	case Stream::IRealStreamHelper::stateError:
		return "error";
	case Stream::IRealStreamHelper::stateIdle:
		return "idle";
	case Stream::IRealStreamHelper::stateOnline:
		return "online";
	}
	return "unknown";
}

const char* stateName(Stream::IFileListStreamHelper::State state)
{
	switch (state) {
	case Stream::IFileListStreamHelper::stateStopped:
		return "stopped";
	case Stream::IFileListStreamHelper::statePlaying:
		return "playing";
	case Stream::IFileListStreamHelper::statePaused:
		return "paused";
	}
	return "unknown";
}

const char* noticeName(Stream::IFileListStreamHelper::Notice notice)
{
	switch (notice) {
	case Stream::IFileListStreamHelper::noticeStateChanged:
		return "state changed";
	case Stream::IFileListStreamHelper::noticeFileChanged:
		return "file changed";
	case Stream::IFileListStreamHelper::noticeSynced:
		return "synced";
	case Stream::IFileListStreamHelper::noticeUnsynced:
		return "unsynced";
	}
	return "unknown notice";
}

} // namespace HelperClient
} // namespace StreamHost
} // namespace Mirox
