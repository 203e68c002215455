// live_receiver: the live stream of channel 0 from the local encoder, or of
// an RTSP URL, with the frame rate and the keyframes printed every second.
//
//   live_receiver [--seconds N] [rtsp://host:port/path]
//
// Exits 0 when frames came, 1 when none did, 2 on a bad command line.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "Component/ComPtr.h"
#include "Component/Factory.h"
#include "IRealStreamHelper.h"
#include "MediaSources.h"
#include "StreamComponentLibrary.h"

using Mirox::Stream::CMediaFrame;
using Mirox::Stream::IRealStreamHelper;

// Frames reach a receiver on the source's thread: it counts and returns,
// never blocks.
class Client
{
public:
	void onFrame(const CMediaFrame& frame)
	{
		const int type = frame.getType();
		if (type == 'A')
			return;
		m_frames.fetch_add(1);
		if (type == 'I')
			m_keyframes.fetch_add(1);
	}

	long frames() const { return m_frames.load(); }
	long keyframes() const { return m_keyframes.load(); }

private:
	std::atomic<long> m_frames{0};
	std::atomic<long> m_keyframes{0};
};

// The helper configuration: the local encoder's channel 0, or a "General"
// device whose first video input is the URL.
Json::Value liveConfig(const std::string& url)
{
	Json::Value config;
	config["VideoChannel"] = 0;
	config["VideoStream"] = "Main";
	if (!url.empty()) {
		Json::Value input;
		input["MainStreamUrl"] = url;
		input["ServiceType"] = "TCP";
		config["DeviceInfo"]["ProtocolType"] = "General";
		config["DeviceInfo"]["VideoInputs"].append(input);
		config["Channel"] = 0;
	}
	return config;
}

int main(int argc, char** argv)
{
	int seconds = 5;
	std::string url;
	for (int i = 1; i < argc; ++i) {
		const std::string arg = argv[i];
		if (arg == "--seconds" && i + 1 < argc)
			seconds = std::atoi(argv[++i]);
		else if (arg.compare(0, 7, "rtsp://") == 0 && url.empty())
			url = arg;
		else
			seconds = -1;
	}
	if (seconds <= 0) {
		std::fprintf(stderr, "usage: live_receiver [--seconds N] [rtsp://host:port/path]\n");
		return 2;
	}

	// The helpers, then the stream sources they create: without
	// initMiroxMediaSources() no source is registered and no frame comes.
	initStreamComponentLibrary();
	initMiroxMediaSources();

	auto* factory = dynamic_cast<IRealStreamHelper::IFactory*>(Mirox::Component::getComponentFactory(
	    IRealStreamHelper::interfaceName(), Mirox::Component::ClassID::local));
	if (!factory) {
		std::fprintf(stderr, "no \"RealStreamHelper\" factory is registered\n");
		return 1;
	}
	auto helper = Mirox::Component::TComPtr<IRealStreamHelper>::adopt(factory->instance(liveConfig(url)));
	if (!helper) {
		std::fprintf(stderr, "the factory gave no helper for this configuration\n");
		return 1;
	}

	Client client;
	const IRealStreamHelper::FrameProc receiver(&Client::onFrame, &client);
	helper->attach(receiver);
	long lastFrames = 0;
	long lastKeyframes = 0;
	for (int second = 1; second <= seconds; ++second) {
		std::this_thread::sleep_for(std::chrono::seconds(1));
		const long frames = client.frames();
		const long keyframes = client.keyframes();
		std::printf("%2d s: %3ld frames/s, %ld keyframes (%ld frames in all)\n", second, frames - lastFrames,
		            keyframes - lastKeyframes, frames);
		std::fflush(stdout);
		lastFrames = frames;
		lastKeyframes = keyframes;
	}
	// With waiting, the receiver runs nowhere once detach returns.
	helper->detach(receiver, true);
	return client.frames() > 0 ? 0 : 1;
}
