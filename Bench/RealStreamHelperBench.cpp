// What one frame costs on the live path: from the source's delivery thread
// through the real stream helper to every receiver, with and without the
// pre-record queue, and the heap allocations per frame on that path. The
// source here calls the helper's frame procedure directly on the benchmark
// thread, so only the helper's own work is timed. The peer: a GStreamer tee
// handing one buffer to 16 fakesinks, no queues, pushed on the benchmark
// thread as well.
#include "RealStreamHelper.h"

#include <atomic>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include "AllocationCounter.h"
#include "BenchSupport.h"

#include "Component/Factory.h"
#include "Infra/Log.h"

namespace Mirox {
namespace Stream {
namespace {

using Infra::TFunction1;

/// A live source that hands frames to its started procedure on demand.
class CDirectSource : public IStreamSource
{
public:
	void destroy() override { delete this; }
	Infra::CVersion getVersion() override { return Infra::CVersion("DirectSource", 1, 0, 0, "", ""); }
	bool start(TFunction1<void, const CMediaFrame&> proc) override
	{
		m_proc = proc;
		return true;
	}
	bool stop(TFunction1<void, const CMediaFrame&>) override
	{
		m_proc = TFunction1<void, const CMediaFrame&>();
		return true;
	}
	bool pause() override { return true; }
	bool resume() override { return true; }
	bool setSpeed(float) override { return true; }
	bool seek(int, Infra::CFile::SeekPosition) override { return true; }
	bool seekByTime(const Infra::CTime&) override { return true; }
	bool stepFrame(int, bool) override { return true; }
	bool getTime(Infra::CTime&) override { return true; }
	bool getSpeed(float&) override { return true; }
	bool getError(int&) override { return true; }
	bool config(const Json::Value&) override { return true; }

	void deliver(const CMediaFrame& frame) { m_proc(frame); }

private:
	TFunction1<void, const CMediaFrame&> m_proc;
};

class CDirectSourceFactory : public IStreamSource::IFactory
{
public:
	CDirectSourceFactory() { registerFactory(IStreamSource::interfaceName()); }
	~CDirectSourceFactory() override { unregisterFactory(IStreamSource::interfaceName()); }
	const char* clsid() const override { return "Local.MediaRealStream"; }
	IStreamSource* create(const std::string&, const std::string&) override { return nullptr; }
	IStreamSource* instance(int, StreamType, const std::string&) override
	{
		m_last = new CDirectSource;
		return m_last;
	}
	IStreamSource* instance(const char*, int) override { return nullptr; }

	CDirectSource* m_last = nullptr;
};

/// A receiver that touches the frame as a cheap consumer would.
struct CountingReceiver
{
	void onFrame(const CMediaFrame& frame) { bytes += frame.getSize(); }
	unsigned long long bytes = 0;
};

// range(0): receivers; range(1): pre-record frames (0: off).
void BM_FrameToReceivers(benchmark::State& state)
{
	Infra::setLogLevel(Infra::logLevelWarn);
	CDirectSourceFactory factory;
	Json::Value config;
	config["VideoChannel"] = 0;
	config["VideoStream"] = "Main";
	auto helper = Component::TComPtr<CRealStreamHelper>::adopt(CRealStreamHelper::create(config));
	std::vector<CountingReceiver> receivers(static_cast<size_t>(state.range(0)));
	for (CountingReceiver& receiver : receivers)
		helper->attach(TFunction1<void, const CMediaFrame&>(&CountingReceiver::onFrame, &receiver));
	helper->adjustPreCount(static_cast<int>(state.range(1)));

	CMediaFrame frame(20000); // a 720p P-frame at about 4 Mbit/s
	frame.setType('P');
	// Fill the pre-record queue first: the steady state drops as it puts.
	for (int i = 0; i < 2 * static_cast<int>(state.range(1)); ++i)
		factory.m_last->deliver(frame);
	const uint64_t allocationsBefore = BenchSupport::allocationsOnThisThread();
	for (auto _ : state)
		factory.m_last->deliver(frame);
	const uint64_t allocations = BenchSupport::allocationsOnThisThread() - allocationsBefore;
	state.SetItemsProcessed(state.iterations());
	state.counters["allocs_per_frame"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());

	for (CountingReceiver& receiver : receivers)
		helper->detach(TFunction1<void, const CMediaFrame&>(&CountingReceiver::onFrame, &receiver), true);
}
BENCHMARK(BM_FrameToReceivers)
	->ArgNames({"receivers", "prerecord"})
	->Args({1, 0})
	->Args({16, 0})
	->Args({16, 125})
	->Args({16, 1680});

// The peer: one buffer through a tee to `range(0)` fakesinks, pushed from a
// pad of ours on the benchmark thread (no queue, no thread hand-over).
void BM_TeeToFakesinks(benchmark::State& state)
{
	gst_init(nullptr, nullptr);
	GstElement* pipeline = gst_pipeline_new("bench");
	GstElement* tee = gst_element_factory_make("tee", nullptr);
	if (!pipeline || !tee) {
		state.SkipWithError("GStreamer's tee is missing");
		return;
	}
	gst_bin_add(GST_BIN(pipeline), tee);
	for (int i = 0; i < state.range(0); ++i) {
		GstElement* sink = gst_element_factory_make("fakesink", nullptr);
		// Its leanest form: no last-sample copy, no messages, no QoS.
		g_object_set(sink, "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, "silent", TRUE, "qos", FALSE,
		             nullptr);
		gst_bin_add(GST_BIN(pipeline), sink);
		gst_element_link(tee, sink);
	}
	GstPad* source = gst_pad_new("src", GST_PAD_SRC);
	GstPad* teeSink = gst_element_get_static_pad(tee, "sink");
	gst_pad_set_active(source, TRUE);
	gst_pad_link(source, teeSink);
	gst_element_set_state(pipeline, GST_STATE_PLAYING);
	gst_element_get_state(pipeline, nullptr, nullptr, GST_CLOCK_TIME_NONE);
	gst_pad_push_event(source, gst_event_new_stream_start("bench"));
	GstCaps* caps = gst_caps_new_simple("video/x-h264", "stream-format", G_TYPE_STRING, "byte-stream", nullptr);
	gst_pad_push_event(source, gst_event_new_caps(caps));
	gst_caps_unref(caps);
	GstSegment segment;
	gst_segment_init(&segment, GST_FORMAT_TIME);
	gst_pad_push_event(source, gst_event_new_segment(&segment));

	GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 20000, nullptr);
	GstFlowReturn flow = GST_FLOW_OK;
	for (int i = 0; i < 100; ++i)
		gst_pad_push(source, gst_buffer_ref(buffer));
	const uint64_t allocationsBefore = BenchSupport::allocationsOnThisThread();
	for (auto _ : state) {
		flow = gst_pad_push(source, gst_buffer_ref(buffer));
		if (flow != GST_FLOW_OK)
			break;
	}
	const uint64_t allocations = BenchSupport::allocationsOnThisThread() - allocationsBefore;
	if (flow != GST_FLOW_OK)
		state.SkipWithError(gst_flow_get_name(flow));
	state.SetItemsProcessed(state.iterations());
	state.counters["allocs_per_frame"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());

	gst_buffer_unref(buffer);
	gst_element_set_state(pipeline, GST_STATE_NULL);
	gst_object_unref(teeSink);
	gst_object_unref(source);
	gst_object_unref(pipeline);
}
BENCHMARK(BM_TeeToFakesinks)->ArgName("sinks")->Arg(16);

// Shows that the counter sees the allocations: one operator new a frame.
void BM_AllocationCounterCheck(benchmark::State& state)
{
	const uint64_t allocationsBefore = BenchSupport::allocationsOnThisThread();
	for (auto _ : state) {
		int* value = new int(1);
		benchmark::DoNotOptimize(value);
		delete value;
	}
	const uint64_t allocations = BenchSupport::allocationsOnThisThread() - allocationsBefore;
	state.counters["allocs_per_frame"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AllocationCounterCheck);

} // namespace
} // namespace Stream
} // namespace Mirox

int main(int argc, char** argv)
{
	return BenchSupport::runAndCompare(
	    argc, argv,
	    {
	        {"live frame to 16 receivers, ns per frame (GStreamer tee to 16 fakesinks)",
	         "BM_FrameToReceivers/receivers:16/prerecord:0", "BM_TeeToFakesinks/sinks:16", 0.12, ""},
	        {"live frame to 16 receivers + pre-record queue, ns per frame (GStreamer tee to 16 fakesinks)",
	         "BM_FrameToReceivers/receivers:16/prerecord:125", "BM_TeeToFakesinks/sinks:16", 0.12, ""},
	    },
	    {
	        {"live path heap allocations per frame, 16 receivers", "BM_FrameToReceivers/receivers:16/prerecord:0",
	         "allocs_per_frame"},
	        {"live path heap allocations per frame, 16 receivers + pre-record queue (125)",
	         "BM_FrameToReceivers/receivers:16/prerecord:125", "allocs_per_frame"},
	        {"live path heap allocations per frame, 16 receivers + pre-record queue (1680)",
	         "BM_FrameToReceivers/receivers:16/prerecord:1680", "allocs_per_frame"},
	        {"GStreamer tee heap allocations per frame, 16 fakesinks", "BM_TeeToFakesinks/sinks:16",
	         "allocs_per_frame"},
	        {"allocation counter check (one new per frame)", "BM_AllocationCounterCheck", "allocs_per_frame"},
	    });
}
