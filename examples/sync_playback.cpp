// sync_playback: two recordings of the same span (two cameras, say) played
// in step. Each file plays in a file list helper of its own; the second joins
// the first one's sync group, so the first one's commands move both.
//
//   sync_playback FILE_A FILE_B START END
//
// START and END are the recordings' span in seconds since 1970, UTC
// (`streamhost probe FILE` prints a recording's start time and duration).
// Prints each channel's frame count and frame time every second, and at the
// end the largest difference between the two channels' frame times.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "Component/ComPtr.h"
#include "Component/Factory.h"
#include "IFileListStreamHelper.h"
#include "MediaSources.h"
#include "StreamComponentLibrary.h"

using Mirox::Component::TComPtr;
using Mirox::Stream::CMediaFrame;
using Mirox::Stream::IFileListStreamHelper;

// Counts one channel's video frames and keeps the last one's time. Runs on
// the helpers' threads: it never blocks.
class Channel
{
public:
	void onFrame(const CMediaFrame& frame)
	{
		if (frame.getType() == 'A')
			return;
		m_frames.fetch_add(1);
		m_lastUtcMs.store(static_cast<long long>(std::llround(frame.getUtc() * 1000.0)));
	}

	long frames() const { return m_frames.load(); }
	long long lastUtcMs() const { return m_lastUtcMs.load(); }

private:
	std::atomic<long> m_frames{0};
	std::atomic<long long> m_lastUtcMs{0};
};

// A file list helper over one file that spans [start, end).
TComPtr<IFileListStreamHelper> openList(IFileListStreamHelper::IFactory& factory, const char* fileName,
                                        unsigned long long start, unsigned long long end)
{
	IFileListStreamHelper::MediaFileInfo file = {};
	file.fileName = fileName;
	file.startTime = Mirox::Infra::CTime(start);
	file.endTime = Mirox::Infra::CTime(end);
	return TComPtr<IFileListStreamHelper>::adopt(factory.create(&file, 1, Json::Value()));
}

int main(int argc, char** argv)
{
	const unsigned long long start = argc == 5 ? std::strtoull(argv[3], nullptr, 10) : 0;
	const unsigned long long end = argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 0;
	if (argc != 5 || start == 0 || end <= start) {
		std::fprintf(stderr, "usage: sync_playback FILE_A FILE_B START END (seconds since 1970, UTC)\n");
		return 2;
	}

	// The helpers, then the stream sources that read the files.
	initStreamComponentLibrary();
	initMiroxMediaSources();

	auto* factory = dynamic_cast<IFileListStreamHelper::IFactory*>(Mirox::Component::getComponentFactory(
	    IFileListStreamHelper::interfaceName(), Mirox::Component::ClassID::local));
	if (!factory) {
		std::fprintf(stderr, "no \"FileListStreamHelper\" factory is registered\n");
		return 1;
	}
	TComPtr<IFileListStreamHelper> lists[2] = {openList(*factory, argv[1], start, end),
	                                            openList(*factory, argv[2], start, end)};
	if (!lists[0] || !lists[1]) {
		std::fprintf(stderr, "the factory gave no file list helper\n");
		return 1;
	}

	Channel channels[2];
	const IFileListStreamHelper::FrameProc receivers[2] = {{&Channel::onFrame, &channels[0]},
	                                                      {&Channel::onFrame, &channels[1]}};
	for (int i = 0; i < 2; ++i)
		lists[i]->attach(receivers[i]);
	if (!lists[1]->syncTo(lists[0])) {
		std::fprintf(stderr, "the second list cannot join the first one's sync group\n");
		return 1;
	}
	// Commands are queued and carried out by the whole group.
	lists[0]->playTime(Mirox::Infra::CTime(start));

	// Until the span is played: a second without new frames, or a stopped group.
	long long largestSpreadMs = 0;
	long lastTotal = 0;
	for (unsigned long long second = 1; second <= end - start + 2; ++second) {
		std::this_thread::sleep_for(std::chrono::seconds(1));
		const long long a = channels[0].lastUtcMs();
		const long long b = channels[1].lastUtcMs();
		if (a > 0 && b > 0 && std::llabs(a - b) > largestSpreadMs)
			largestSpreadMs = std::llabs(a - b);
		const long total = channels[0].frames() + channels[1].frames();
		if (second > 1 && total == lastTotal)
			break;
		lastTotal = total;
		std::printf("%3llu s: A %5ld frames, at %.3f s; B %5ld frames, at %.3f s\n", second, channels[0].frames(),
		            a / 1000.0, channels[1].frames(), b / 1000.0);
		std::fflush(stdout);
		IFileListStreamHelper::State state = IFileListStreamHelper::stateStopped;
		if (second > 1 && lists[0]->getState(state) && state == IFileListStreamHelper::stateStopped)
			break;
	}
	std::printf("largest difference between the channels' frame times: %lld ms\n", largestSpreadMs);

	// Detaching stops the group; with waiting, no receiver runs afterwards.
	for (int i = 0; i < 2; ++i)
		lists[i]->detach(receivers[i], true);
	return channels[0].frames() > 0 && channels[1].frames() > 0 ? 0 : 1;
}
