// Media file bytes into the file reader: every packet read and converted,
// seeks to keyframes, and reverse steps from keyframe to keyframe. Beyond
// "no crash": a seek lands on a reference keyframe at the time it reports,
// and every reverse step goes strictly back in time.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "FuzzSupport.h"
#include "Infra/Log.h"
#include "MediaFileReader.h"

using namespace Mirox;

namespace {

std::string g_path;

const int kMaxPackets = 2000;
const int kMaxSteps = 64;

int64_t presentation(const AVPacket& packet)
{
	return packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	Infra::setLogLevel(Infra::logLevelNone);
	av_log_set_level(AV_LOG_QUIET);
	const char* dir = std::getenv("TMPDIR");
	g_path = std::string(dir && *dir ? dir : "/tmp") + "/mirox-media-fuzz-" + std::to_string(getpid()) + ".bin";
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	FILE* file = std::fopen(g_path.c_str(), "wb");
	if (!file)
		return 0;
	const bool written = std::fwrite(data, 1, size, file) == size;
	std::fclose(file);
	if (!written)
		return 0;
	Infra::CLogCaptureForTesting capture; // the reader's log lines stay in the process
	std::unique_ptr<Sources::CMediaFileReader> reader = Sources::CMediaFileReader::open(g_path);
	if (!reader)
		return 0;

	Sources::AvPacketPtr packet;
	std::vector<Stream::CMediaFrame> frames;
	for (int i = 0; i < kMaxPackets && reader->read(packet) == Sources::CMediaFileReader::readPacket; ++i) {
		frames.clear();
		reader->convert(*packet, frames);
	}

	for (int64_t limitMs : {int64_t(0), int64_t(40), int64_t(1000), int64_t(1) << 40, int64_t(-5)}) {
		int64_t keyMs = -1;
		if (!reader->seekToKey(limitMs, keyMs))
			continue;
		if (reader->read(packet) != Sources::CMediaFileReader::readPacket)
			Fuzz::fail("a seek to a keyframe was followed by no packet", std::to_string(limitMs));
		if (!reader->isReference(*packet) || !Sources::CMediaFileReader::isKey(*packet) ||
		    reader->presentationMs(*packet, 0) != keyMs)
			Fuzz::fail("a seek did not land on the reference keyframe it reported", std::to_string(limitMs));
		frames.clear();
		reader->convert(*packet, frames);
	}

	// Reverse play: from the last keyframe back to the first.
	int64_t limit = INT64_MAX;
	Sources::AvPacketPtr key;
	for (int step = 0; step < kMaxSteps && reader->findKeyBefore(limit, key); ++step) {
		if (!key || !reader->isReference(*key) || !Sources::CMediaFileReader::isKey(*key))
			Fuzz::fail("a reverse step found no reference keyframe", std::to_string(step));
		const int64_t time = presentation(*key);
		if (limit != INT64_MAX && !(time < limit))
			Fuzz::fail("a reverse step did not go back in time", std::to_string(step));
		frames.clear();
		reader->convert(*key, frames);
		limit = time;
	}
	reader->rewind();
	reader->read(packet);
	return 0;
}
