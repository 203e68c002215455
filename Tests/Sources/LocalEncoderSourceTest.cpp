// The local encoder, through the component framework as the real stream
// helper reaches it, on the manual clock. Its frames are decoded with
// libavcodec and the digits read back from the pictures.

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "AvHandles.h"
#include "Component/Factory.h"
#include "FrameCollector.h"
#include "IRealStreamHelper.h"
#include "IStreamSource.h"
#include "Infra/ManualClock.h"
#include "LocalEncoderSource.h"
#include "MediaSources.h"
#include "StreamComponentLibrary.h"
#include "TestPattern.h"

namespace Mirox {
namespace SourcesTest {
namespace {

using Component::TComPtr;
using Sources::AvFramePtr;
using Sources::CTestPattern;
using Sources::PixelRect;
using Stream::IStreamSource;
using Stream::StreamType;

// 12:34:56 UTC on the manual clock's calendar.
const uint64_t kCalendarSeconds = 1767225600 + 12 * 3600 + 34 * 60 + 56;

TComPtr<IStreamSource> encoderOf(int channel, StreamType type)
{
	return Component::getComponentInstance<IStreamSource, int, StreamType>(
	    channel, type, Component::ClassID("Local.MediaRealStream"), Component::ServerInfo::none);
}

/// Decodes one payload (a keyframe, or a JPEG picture) on its own.
AvFramePtr decodePicture(AVCodecID codecId, const std::vector<uint8_t>& payload)
{
	const AVCodec* codec = avcodec_find_decoder(codecId);
	Sources::AvCodecContextPtr context(avcodec_alloc_context3(codec));
	if (!codec || !context || avcodec_open2(context.get(), codec, nullptr) < 0)
		return nullptr;
	Sources::AvPacketPtr packet = Sources::makeAvPacket();
	if (av_new_packet(packet.get(), static_cast<int>(payload.size())) < 0)
		return nullptr;
	std::copy(payload.begin(), payload.end(), packet->data);
	AvFramePtr frame(av_frame_alloc());
	if (avcodec_send_packet(context.get(), packet.get()) < 0 || avcodec_send_packet(context.get(), nullptr) < 0 ||
	    avcodec_receive_frame(context.get(), frame.get()) < 0)
		return nullptr;
	return frame;
}

double meanLuma(const AVFrame& frame, const PixelRect& rect)
{
	double sum = 0;
	for (int y = rect.y; y < rect.y + rect.height; ++y)
		for (int x = rect.x; x < rect.x + rect.width; ++x)
			sum += frame.data[0][y * frame.linesize[0] + x];
	return sum / (rect.width * rect.height);
}

/// The digits a decoded picture shows in `cells` ('?' where the segments
/// match no digit).
std::string readDigits(const AVFrame& frame, const std::vector<PixelRect>& cells)
{
	std::string text;
	for (const PixelRect& cell : cells) {
		unsigned int lit = 0;
		for (int segment = 0; segment < Sources::CSevenSegment::segmentCount; ++segment) {
			if (meanLuma(frame, Sources::CSevenSegment::sampleRect(cell, segment)) > 128)
				lit |= 1u << segment;
		}
		char digit = '?';
		for (int d = 0; d <= 9; ++d) {
			if (Sources::CSevenSegment::segmentsOf(d) == lit)
				digit = static_cast<char>('0' + d);
		}
		text += digit;
	}
	return text;
}

class LocalEncoderSourceTest : public ::testing::Test
{
protected:
	LocalEncoderSourceTest() : m_clock(1000000, kCalendarSeconds) {}
	void SetUp() override { initMiroxMediaSources(); }

	/// Lets `ms` of clock time pass in frame-sized steps once the encoder waits.
	void run(uint64_t ms, uint64_t stepMs = 40)
	{
		for (uint64_t passed = 0; passed < ms; passed += stepMs) {
			m_clock.waitForPendingWaits(1, 5000);
			m_clock.advance(stepMs);
		}
	}

	Infra::CManualClockForTesting m_clock;
};

TEST_F(LocalEncoderSourceTest, OneEncoderServesEachChannelAndStreamType)
{
	TComPtr<IStreamSource> first = encoderOf(5, Stream::streamTypeMain);
	TComPtr<IStreamSource> again = encoderOf(5, Stream::streamTypeMain);
	ASSERT_TRUE(first);
	EXPECT_EQ(first.get(), again.get());
	TComPtr<IStreamSource> extra = encoderOf(5, Stream::streamTypeExtra1);
	TComPtr<IStreamSource> other = encoderOf(6, Stream::streamTypeMain);
	ASSERT_TRUE(extra);
	ASSERT_TRUE(other);
	EXPECT_NE(first.get(), extra.get());
	EXPECT_NE(first.get(), other.get());
	EXPECT_EQ(first->getVersion().name(), "Local.MediaRealStream");

	EXPECT_FALSE(encoderOf(-1, Stream::streamTypeMain));
	EXPECT_FALSE(encoderOf(1, static_cast<StreamType>(6)));
	EXPECT_FALSE(encoderOf(1, static_cast<StreamType>(-1)));
	EXPECT_FALSE((Component::createComponentObject<IStreamSource, std::string, char[6]>(
	    "clip.mkv", "Mirox", Component::ClassID("Local.MediaRealStream"), Component::ServerInfo::none)));
	// A live stream has no playback controls.
	EXPECT_FALSE(first->pause());
	EXPECT_FALSE(first->seekByTime(Infra::CTime(kCalendarSeconds)));
	EXPECT_FALSE(first->stepFrame(1, false));
}

TEST_F(LocalEncoderSourceTest, MainStreamShowsTheChannelAndTheTimeWithAKeyframeEverySecond)
{
	TComPtr<IStreamSource> source = encoderOf(38, Stream::streamTypeMain);
	ASSERT_TRUE(source);
	CFrameCollector frames(true);
	ASSERT_TRUE(source->start(frames.proc()));
	ASSERT_TRUE(frames.waitForCount(1));
	run(2000);
	ASSERT_TRUE(frames.waitForCount(51));
	source->stop(frames.proc());
	std::vector<ReceivedFrame> received = frames.frames();
	ASSERT_EQ(received.size(), 51u);
	for (size_t i = 0; i < received.size(); ++i) {
		SCOPED_TRACE("frame " + std::to_string(i));
		const ReceivedFrame& frame = received[i];
		EXPECT_EQ(frame.type, i % 25 == 0 ? 'I' : 'P');
		EXPECT_EQ(frame.channel, 38);
		EXPECT_EQ(frame.streamType, 0);
		EXPECT_EQ(frame.sequence, static_cast<int>(i));
		EXPECT_EQ(frame.ptsMs - received[0].ptsMs, i * 40);
		EXPECT_EQ(frame.clockMs - received[0].clockMs, i * 40);
		EXPECT_NEAR(frame.utc, kCalendarSeconds + i * 0.04, 0.0015);
	}

	CTestPattern pattern(1280, 720);
	for (size_t index : {size_t(0), size_t(25)}) {
		AvFramePtr picture = decodePicture(AV_CODEC_ID_H264, received[index].payload);
		ASSERT_TRUE(picture);
		EXPECT_EQ(picture->width, 1280);
		EXPECT_EQ(picture->height, 720);
		EXPECT_EQ(readDigits(*picture, pattern.channelDigitCells(38)), "38");
		EXPECT_EQ(readDigits(*picture, pattern.timeDigitCells()), index == 0 ? "123456" : "123457");
	}
}

class LocalEncoderExtraStreamTest : public LocalEncoderSourceTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(LocalEncoderExtraStreamTest, ExtraStreamsAreSmallerPictures)
{
	StreamType type = static_cast<StreamType>(GetParam());
	Sources::CLocalEncoderSource::Profile profile = Sources::CLocalEncoderSource::profileOf(type);
	ASSERT_LT(profile.width, 1280);
	TComPtr<IStreamSource> source = encoderOf(2, type);
	ASSERT_TRUE(source);
	CFrameCollector frames(true);
	ASSERT_TRUE(source->start(frames.proc()));
	ASSERT_TRUE(frames.waitForCount(1));
	source->stop(frames.proc());
	ReceivedFrame first = frames.frames()[0];
	EXPECT_EQ(first.type, 'I');
	EXPECT_EQ(first.streamType, GetParam());
	AvFramePtr picture = decodePicture(AV_CODEC_ID_H264, first.payload);
	ASSERT_TRUE(picture);
	EXPECT_EQ(picture->width, profile.width);
	EXPECT_EQ(picture->height, profile.height);
	EXPECT_EQ(readDigits(*picture, CTestPattern(profile.width, profile.height).channelDigitCells(2)), "02");
}

INSTANTIATE_TEST_SUITE_P(Extra, LocalEncoderExtraStreamTest, ::testing::Values(1, 2, 3));

TEST_F(LocalEncoderSourceTest, SnapshotsAreOneJpegPictureASecond)
{
	TComPtr<IStreamSource> source = encoderOf(4, Stream::streamTypeSnapshot);
	ASSERT_TRUE(source);
	CFrameCollector frames(true);
	ASSERT_TRUE(source->start(frames.proc()));
	ASSERT_TRUE(frames.waitForCount(1));
	run(3000, 100);
	ASSERT_TRUE(frames.waitForCount(4));
	source->stop(frames.proc());
	std::vector<ReceivedFrame> received = frames.frames();
	ASSERT_EQ(received.size(), 4u);
	for (size_t i = 0; i < received.size(); ++i) {
		EXPECT_EQ(received[i].clockMs - received[0].clockMs, i * 1000);
		EXPECT_EQ(received[i].streamType, 4);
		ASSERT_GT(received[i].payload.size(), 2u);
		EXPECT_EQ(received[i].payload[0], 0xFF);
		EXPECT_EQ(received[i].payload[1], 0xD8);
	}
	AvFramePtr picture = decodePicture(AV_CODEC_ID_MJPEG, received[3].payload);
	ASSERT_TRUE(picture);
	EXPECT_EQ(picture->width, 1280);
	EXPECT_EQ(readDigits(*picture, CTestPattern(1280, 720).channelDigitCells(4)), "04");
	EXPECT_EQ(readDigits(*picture, CTestPattern(1280, 720).timeDigitCells()), "123459");
}

TEST_F(LocalEncoderSourceTest, TalkbackIsAlawAudioIn40MsFrames)
{
	TComPtr<IStreamSource> source = encoderOf(1, Stream::streamTypeTalkback);
	ASSERT_TRUE(source);
	CFrameCollector frames(true);
	ASSERT_TRUE(source->start(frames.proc()));
	ASSERT_TRUE(frames.waitForCount(1));
	run(400);
	ASSERT_TRUE(frames.waitForCount(11));
	source->stop(frames.proc());
	std::vector<ReceivedFrame> received = frames.frames();
	ASSERT_EQ(received.size(), 11u);

	const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PCM_ALAW);
	Sources::AvCodecContextPtr context(avcodec_alloc_context3(codec));
	context->sample_rate = 8000;
	av_channel_layout_default(&context->ch_layout, 1);
	ASSERT_GE(avcodec_open2(context.get(), codec, nullptr), 0);
	for (size_t i = 0; i < received.size(); ++i) {
		SCOPED_TRACE("frame " + std::to_string(i));
		EXPECT_EQ(received[i].type, 'A');
		EXPECT_EQ(received[i].streamType, 5);
		EXPECT_EQ(received[i].payload.size(), 320u);
		EXPECT_EQ(received[i].ptsMs - received[0].ptsMs, i * 40);
		Sources::AvPacketPtr packet = Sources::makeAvPacket();
		ASSERT_GE(av_new_packet(packet.get(), static_cast<int>(received[i].payload.size())), 0);
		std::copy(received[i].payload.begin(), received[i].payload.end(), packet->data);
		AvFramePtr samples(av_frame_alloc());
		ASSERT_GE(avcodec_send_packet(context.get(), packet.get()), 0);
		ASSERT_GE(avcodec_receive_frame(context.get(), samples.get()), 0);
		ASSERT_EQ(samples->nb_samples, 320);
		int peak = 0;
		const int16_t* pcm = reinterpret_cast<const int16_t*>(samples->data[0]);
		for (int s = 0; s < samples->nb_samples; ++s)
			peak = std::max(peak, std::abs(static_cast<int>(pcm[s])));
		// The tone at a quarter of full scale, through A-law's steps.
		EXPECT_GT(peak, 7000);
		EXPECT_LT(peak, 9500);
	}
}

TEST_F(LocalEncoderSourceTest, EncodesOnlyWhileStartedAndDeliversToEveryProcedure)
{
	TComPtr<IStreamSource> source = encoderOf(3, Stream::streamTypeExtra3);
	ASSERT_TRUE(source);
	// Idle: no thread waits for the clock, no frame is made.
	m_clock.advance(1000);
	EXPECT_EQ(m_clock.pendingWaits(), 0u);

	CFrameCollector first;
	CFrameCollector second;
	ASSERT_TRUE(source->start(first.proc()));
	EXPECT_TRUE(source->start(first.proc()));
	ASSERT_TRUE(first.waitForCount(1));
	ASSERT_TRUE(source->start(second.proc()));
	run(400);
	ASSERT_TRUE(second.waitForCount(10));
	ASSERT_TRUE(source->stop(first.proc()));
	EXPECT_FALSE(source->stop(first.proc()));
	size_t firstCount = first.count();
	run(200);
	EXPECT_EQ(first.count(), firstCount);
	ASSERT_TRUE(source->stop(second.proc()));
	size_t secondCount = second.count();
	m_clock.advance(1000);
	EXPECT_EQ(second.count(), secondCount);
	EXPECT_EQ(m_clock.pendingWaits(), 0u);

	// Both saw the same frames while both were started.
	std::vector<ReceivedFrame> a = first.frames();
	std::vector<ReceivedFrame> b = second.frames();
	ASSERT_GE(a.size(), 11u);
	for (const ReceivedFrame& frame : b) {
		if (frame.sequence > a.back().sequence)
			break;
		EXPECT_EQ(frame.md5, a[static_cast<size_t>(frame.sequence)].md5);
	}
	EXPECT_EQ(b.back().sequence - b.front().sequence + 1, static_cast<int>(b.size()));

	// Started again: a fresh encoder, beginning with a keyframe.
	CFrameCollector third;
	ASSERT_TRUE(source->start(third.proc()));
	ASSERT_TRUE(third.waitForCount(1));
	source->stop(third.proc());
	EXPECT_EQ(third.frames()[0].type, 'I');
}

TEST_F(LocalEncoderSourceTest, AProcedureMayStopItselfAndTheOthersGoOn)
{
	TComPtr<IStreamSource> source = encoderOf(7, Stream::streamTypeTalkback);
	ASSERT_TRUE(source);
	IStreamSource* raw = source.get();
	CFrameCollector quitter;
	CFrameCollector stayer;
	Infra::TFunction1<void, const Stream::CMediaFrame&> quit = quitter.proc();
	quitter.setHook([&](const Stream::CMediaFrame&) {
		if (quitter.count() == 3)
			raw->stop(quit);
	});
	ASSERT_TRUE(source->start(quit));
	ASSERT_TRUE(source->start(stayer.proc()));
	run(400);
	ASSERT_TRUE(stayer.waitForCount(8));
	EXPECT_EQ(quitter.count(), 3u);
	source->stop(stayer.proc());
	quitter.setHook(nullptr);
}

TEST_F(LocalEncoderSourceTest, AStopOfTheLastProcedureReturnsWhenAnotherStartsFromInsideAProcedure)
{
	TComPtr<IStreamSource> source = encoderOf(9, Stream::streamTypeTalkback);
	ASSERT_TRUE(source);
	IStreamSource* raw = source.get();
	CFrameCollector restarter; // stops itself, then starts `third` from inside its call
	CFrameCollector stopped;   // the last procedure, stopped by another thread meanwhile
	CFrameCollector third;
	Infra::TFunction1<void, const Stream::CMediaFrame&> restart = restarter.proc();
	std::promise<void> bothStarted;
	std::shared_future<void> started = bothStarted.get_future().share();
	std::promise<void> entered;
	std::promise<void> release;
	std::shared_future<void> released = release.get_future().share();
	restarter.setHook([&, started, released](const Stream::CMediaFrame&) {
		if (restarter.count() != 1)
			return;
		started.wait();
		raw->stop(restart);
		entered.set_value();
		released.wait();
		raw->start(third.proc());
	});
	ASSERT_TRUE(source->start(restart));
	ASSERT_TRUE(source->start(stopped.proc()));
	bothStarted.set_value();
	ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);

	std::future<bool> stopping = std::async(std::launch::async, [&] { return raw->stop(stopped.proc()); });
	// No procedure left: the stop has ended the run and waits for the thread.
	auto* encoder = dynamic_cast<Sources::CLocalEncoderSource*>(raw);
	ASSERT_NE(encoder, nullptr);
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	while (encoder->procCountForTesting() != 0 && std::chrono::steady_clock::now() < deadline)
		std::this_thread::yield();
	release.set_value();

	// The start came after the stop: its run goes on, and the stop returns.
	const bool returned = stopping.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
	EXPECT_TRUE(returned) << "stop() waits for a thread whose run was started again";
	EXPECT_TRUE(source->stop(third.proc()));
	EXPECT_TRUE(stopping.get());
	restarter.setHook(nullptr);
}

TEST_F(LocalEncoderSourceTest, TheLastReferenceMayGoInsideAProcedure)
{
	auto holder = std::make_shared<TComPtr<IStreamSource>>(encoderOf(8, Stream::streamTypeTalkback));
	ASSERT_TRUE(*holder);
	CFrameCollector frames;
	frames.setHook([holder, &frames](const Stream::CMediaFrame&) {
		if (frames.count() == 2)
			holder->reset();
	});
	ASSERT_TRUE((*holder)->start(frames.proc()));
	ASSERT_TRUE(frames.waitForCount(1));
	run(40);
	ASSERT_TRUE(frames.waitForCount(2));
	// The encoder went with its last reference: nothing waits any more.
	m_clock.advance(200);
	EXPECT_EQ(frames.count(), 2u);
	EXPECT_EQ(m_clock.pendingWaits(), 0u);
	frames.setHook(nullptr);
}

TEST_F(LocalEncoderSourceTest, TwoRealStreamHelpersOfAChannelShareItsEncoder)
{
	initStreamComponentLibrary();
	Json::Value first;
	first["VideoChannel"] = 9;
	first["VideoStream"] = "Extra3";
	// Another configuration of the same channel: another helper.
	Json::Value second = first;
	second["Client"] = "second";
	TComPtr<Stream::IRealStreamHelper> a = Component::getComponentInstance<Stream::IRealStreamHelper, Json::Value>(
	    first, Component::ClassID::local, Component::ServerInfo::none);
	TComPtr<Stream::IRealStreamHelper> b = Component::getComponentInstance<Stream::IRealStreamHelper, Json::Value>(
	    second, Component::ClassID::local, Component::ServerInfo::none);
	ASSERT_TRUE(a);
	ASSERT_TRUE(b);
	ASSERT_NE(a.get(), b.get());
	CFrameCollector framesA;
	CFrameCollector framesB;
	ASSERT_TRUE(a->attach(framesA.proc()));
	ASSERT_TRUE(b->attach(framesB.proc()));
	run(200);
	ASSERT_TRUE(framesA.waitForCount(3));
	ASSERT_TRUE(framesB.waitForCount(3));

	// One encoder, started by both helpers.
	TComPtr<IStreamSource> encoder = encoderOf(9, Stream::streamTypeExtra3);
	auto* local = dynamic_cast<Sources::CLocalEncoderSource*>(encoder.get());
	ASSERT_TRUE(local);
	EXPECT_EQ(local->procCountForTesting(), 2u);
	for (const ReceivedFrame& frame : framesB.frames()) {
		EXPECT_EQ(frame.channel, 9);
		EXPECT_EQ(frame.streamType, 3);
	}
	a->detach(framesA.proc(), true);
	b->detach(framesB.proc(), true);
	EXPECT_EQ(local->procCountForTesting(), 0u);
}

} // namespace
} // namespace SourcesTest
} // namespace Mirox
