#include "MediaSources.h"

#include <cstdarg>
#include <string>

#include "FileStreamSourceFactory.h"
#include "Infra/Log.h"
#include "LocalEncoderFactory.h"
#include "NetworkStreamSourceFactory.h"
#include "Redaction.h"
#include "RemoteFileStreamSourceFactory.h"

extern "C" {
#include <libavutil/log.h>
}

namespace Mirox {
namespace Sources {

namespace {

// FFmpeg's messages go to the platform's log at the matching level: its
// errors as errors, its warnings as warnings, its information as
// information, its verbose and debug messages at debug, its trace at trace.
// A message below the log's level is not even formatted.
Infra::LogLevel logLevelOf(int ffmpegLevel)
{
	if (ffmpegLevel <= AV_LOG_ERROR)
		return Infra::logLevelError;
	if (ffmpegLevel <= AV_LOG_WARNING)
		return Infra::logLevelWarn;
	if (ffmpegLevel <= AV_LOG_INFO)
		return Infra::logLevelInfo;
	if (ffmpegLevel <= AV_LOG_DEBUG)
		return Infra::logLevelDebug;
	return Infra::logLevelTrace;
}

void logFfmpegLine(Infra::LogLevel level, const char* line)
{
	switch (level) {
	case Infra::logLevelError: Infra::logError("FFmpeg: %s\n", line); break;
	case Infra::logLevelWarn: Infra::logWarn("FFmpeg: %s\n", line); break;
	case Infra::logLevelInfo: Infra::logInfo("FFmpeg: %s\n", line); break;
	case Infra::logLevelDebug: Infra::logDebug("FFmpeg: %s\n", line); break;
	default: Infra::logTrace("FFmpeg: %s\n", line); break;
	}
}

// FFmpeg may say the same thing many times in a row: Matroska retrying a
// read that an interrupt cut short says "Read error" hundreds of times in a
// few milliseconds, while its thread holds the file's reader. As FFmpeg's
// own log does, a line said again is counted, and the count is said once
// another line comes (or every kMaxRepeats). Per thread: a run of repeats
// is one thread's.
const unsigned kMaxRepeats = 1000;
struct LastLine
{
	std::string text;
	Infra::LogLevel level = Infra::logLevelError;
	unsigned repeats = 0;
};
thread_local LastLine t_lastLine;

void sayRepeats(LastLine& last)
{
	if (last.repeats == 0)
		return;
	const std::string said = "last message repeated " + std::to_string(last.repeats) + " times";
	last.repeats = 0;
	logFfmpegLine(last.level, said.c_str());
}

void forwardFfmpegLog(void* object, int level, const char* format, va_list arguments)
{
	if (level < 0)
		return; // AV_LOG_QUIET
	const Infra::LogLevel ours = logLevelOf(level);
	if (ours < Infra::getLogLevel())
		return;
	char line[1024];
	int printPrefix = 1;
	av_log_format_line2(object, level, format, arguments, line, sizeof(line), &printPrefix);
	// By the rule of every log line. FFmpeg's RTSP client shows the requests
	// it sends at trace level, whole: the rule hides their Authorization
	// values, and user information wherever it stands.
	std::string shown = Redaction::redactText(line);
	while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r'))
		shown.pop_back();
	if (shown.empty())
		return;
	LastLine& last = t_lastLine;
	if (ours == last.level && last.text == shown) {
		if (++last.repeats >= kMaxRepeats)
			sayRepeats(last);
		return;
	}
	sayRepeats(last);
	last.text = shown;
	last.level = ours;
	logFfmpegLine(ours, shown.c_str());
}

/// The factories, registered while the process runs.
class CRegistration
{
public:
	CRegistration()
	{
		av_log_set_callback(forwardFfmpegLog);
		bool all = true;
		for (Entry& entry : m_entries) {
			entry.registered = entry.factory->registerFactory(Stream::IStreamSource::interfaceName());
			all = all && entry.registered;
		}
		if (!all)
			Infra::logError("Sources/MediaSources:%d: a stream source class is registered already\n", __LINE__);
	}
	~CRegistration()
	{
		for (Entry& entry : m_entries) {
			if (entry.registered)
				entry.factory->unregisterFactory(Stream::IStreamSource::interfaceName());
		}
	}
	CRegistration(const CRegistration&) = delete;
	CRegistration& operator=(const CRegistration&) = delete;

private:
	struct Entry
	{
		Component::IFactoryUnknown* factory; // one of the members below
		bool registered;
	};

	CFileStreamSourceFactory m_fileFactory;
	CLocalEncoderFactory m_encoderFactory;
	CNetworkStreamSourceFactory m_generalFactory{CNetworkStreamSourceFactory::generalClassID()};
	CNetworkStreamSourceFactory m_rtspFactory{CNetworkStreamSourceFactory::rtspClassID()};
	CRemoteFileStreamSourceFactory m_remoteFileFactory;
	Entry m_entries[5] = {
		{&m_fileFactory, false},
		{&m_encoderFactory, false},
		{&m_generalFactory, false},
		{&m_rtspFactory, false},
		{&m_remoteFileFactory, false},
	};
};

} // namespace

} // namespace Sources
} // namespace Mirox

extern "C" void initMiroxMediaSources(void)
{
	// Built once, on the first call, thread-safely; destroyed at exit.
	static Mirox::Sources::CRegistration registration;
	(void)registration;
}
