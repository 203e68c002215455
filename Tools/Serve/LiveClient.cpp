#include "LiveClient.h"

#include <cstdlib>

#include "ClientPipeline.h"
#include "CommandSupport.h"

namespace Mirox {
namespace StreamHost {

namespace {

// About two seconds of a main stream; a client that holds more has stopped
// reading and is skipped to a later keyframe.
const size_t kMaxQueuedBytes = 2 * 1024 * 1024;
const int kMaxQueueReads = 4000;
// Tests set a smaller bound (bytes, 16 KiB to 2 MiB), so that a stalled
// client reaches it within seconds.
const char* const kQueueBytesVariable = "STREAMHOST_SERVE_CLIENT_QUEUE_BYTES";
const unsigned long long kMinQueuedBytes = 16 * 1024;

size_t maxQueuedBytes()
{
	static const size_t bytes = [] {
		const char* text = std::getenv(kQueueBytesVariable);
		if (!text || !*text)
			return kMaxQueuedBytes;
		char* end = nullptr;
		const unsigned long long value = std::strtoull(text, &end, 10);
		if (*end != '\0' || value < kMinQueuedBytes || value > kMaxQueuedBytes) {
			reportWarning(std::string("serve: ") + kQueueBytesVariable + " is not a byte count from 16384 to 2097152; " +
			              "2 MiB it is");
			return kMaxQueuedBytes;
		}
		return static_cast<size_t>(value);
	}();
	return bytes;
}

} // namespace

CLiveClient::CLiveClient(const Component::TComPtr<Stream::IRealStreamHelper>& helper, std::function<void(const std::string&)> onEnd)
	: m_helper(helper), m_onEnd(std::move(onEnd)), m_feed(maxQueuedBytes())
{
}

CLiveClient::~CLiveClient()
{
	if (m_attached)
		m_helper->detach(m_feed.proc(), true);
	m_feed.close();
	if (m_onEnd)
		m_onEnd(std::to_string(m_feed.pushed()) + " frames sent, " + std::to_string(m_feed.dropped()) +
		        " dropped");
}

void CLiveClient::destroy(gpointer client)
{
	delete static_cast<CLiveClient*>(client);
}

std::vector<Stream::CMediaFrame> CLiveClient::fromLastKeyframe()
{
	std::vector<Stream::CMediaFrame> frames;
	long long seq = -1;
	if (!m_helper->getPreFrameSn(kQueueSeconds, seq))
		return frames;
	for (int i = 0; i < kMaxQueueReads; ++i) {
		long long lost = 0;
		Stream::CMediaFrame frame;
		if (!m_helper->getFrame(seq, lost, frame) || !frame.valid())
			break;
		if (frame.getType() == 'I')
			frames.clear();
		if (frame.getType() == 'I' || !frames.empty())
			frames.push_back(frame);
	}
	return frames;
}

GstElement* CLiveClient::open(const Component::TComPtr<Stream::IRealStreamHelper>& helper, std::function<void(const std::string&)> onEnd,
                              std::string& error)
{
	CLiveClient* client = new CLiveClient(helper, std::move(onEnd));
	// Frames that arrive while the queue is read are held, so that none is
	// lost or sent twice between the two.
	client->m_feed.hold();
	if (!helper->attach(client->m_feed.proc())) {
		error = "the channel takes no more receivers";
		delete client;
		return nullptr;
	}
	client->m_attached = true;
	client->m_feed.prime(client->fromLastKeyframe());
	const VideoCodec codec = client->m_feed.waitForCodec(kKeyframeWaitMs);
	if (codec == VideoCodec::unknown) {
		error = "no keyframe came from the channel within " + std::to_string(kKeyframeWaitMs / 1000) + " s";
		delete client;
		return nullptr;
	}
	ClientPipeline pipeline;
	if (!makeClientPipeline(codec, true, maxQueuedBytes() * 2, 0, pipeline, error)) {
		delete client;
		return nullptr;
	}
	client->m_feed.bind(pipeline.source);
	tieToPipeline(pipeline.bin, client, &CLiveClient::destroy);
	return pipeline.bin;
}

} // namespace StreamHost
} // namespace Mirox
