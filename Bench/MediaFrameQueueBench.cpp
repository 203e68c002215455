// Costs of the frame queue on the live path: a put into a full queue (the
// steady state of a pre-record queue), a reader's get, the pre-record start
// search, and puts and gets on several threads at once.
#include "MediaFrameQueue.h"

#include <benchmark/benchmark.h>

#include "BenchSupport.h"

namespace Mirox {
namespace Stream {
namespace {

// The capacity the real stream helper gives its pre-record queue.
const int kPreRecordCapacity = 1680;
const unsigned long long kFrameStepMs = 40;

CMediaFrame makeFrame(int number)
{
	CMediaFrame frame(1024);
	frame.setType('P');
	frame.setSequence(number);
	frame.setPts(kFrameStepMs * number, CMediaFrame::ptsPresentation);
	return frame;
}

void fill(CMediaFrameQueue& queue, int count)
{
	for (int i = 0; i < count; ++i) {
		queue.putFrame(makeFrame(i));
	}
}

// Each put drops the oldest frame and stores the new one; every 65th also samples the pool.
void BM_PutIntoFullQueue(benchmark::State& state)
{
	const int capacity = static_cast<int>(state.range(0));
	CMediaFrameQueue queue(capacity);
	fill(queue, capacity);
	const CMediaFrame frame = makeFrame(0);
	for (auto _ : state) {
		queue.putFrame(frame);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PutIntoFullQueue)->Arg(5)->Arg(kPreRecordCapacity);

// A reader walking the queue, starting over from the oldest frame when up to date.
void BM_GetFrame(benchmark::State& state)
{
	CMediaFrameQueue queue(kPreRecordCapacity);
	fill(queue, kPreRecordCapacity);
	long long seq = 0;
	long long lost = 0;
	for (auto _ : state) {
		CMediaFrame frame = queue.getFrame(seq, lost);
		if (!frame.valid()) {
			seq = 0;
		}
		benchmark::DoNotOptimize(frame);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetFrame);

// The search scans from the oldest frame: its cost grows with what lies outside the window.
void BM_GetPreFrameSn(benchmark::State& state)
{
	const int seconds = static_cast<int>(state.range(0));
	CMediaFrameQueue queue(kPreRecordCapacity);
	fill(queue, kPreRecordCapacity);
	for (auto _ : state) {
		benchmark::DoNotOptimize(queue.getPreFrameSn(seconds));
	}
}
BENCHMARK(BM_GetPreFrameSn)->Arg(60)->Arg(5)->Arg(0);

// Thread 0 is the source; the others read at their own pace, as clients of a
// real stream helper do.
void BM_PutWhileOthersRead(benchmark::State& state)
{
	static CMediaFrameQueue* queue = nullptr;
	if (state.thread_index() == 0) {
		queue = new CMediaFrameQueue(kPreRecordCapacity);
		fill(*queue, kPreRecordCapacity);
	}
	// Google Benchmark starts the timed loop of all threads together, after this setup.
	const CMediaFrame frame = makeFrame(0);
	long long seq = -1;
	long long lost = 0;
	for (auto _ : state) {
		if (state.thread_index() == 0) {
			queue->putFrame(frame);
		} else {
			benchmark::DoNotOptimize(queue->getFrame(seq, lost));
		}
	}
	state.SetItemsProcessed(state.iterations());
	if (state.thread_index() == 0) {
		delete queue;
		queue = nullptr;
	}
}
BENCHMARK(BM_PutWhileOthersRead)->Threads(2)->Threads(4)->UseRealTime();

} // namespace
} // namespace Stream
} // namespace Mirox

int main(int argc, char** argv)
{
	return BenchSupport::runAndCompare(argc, argv, {});
}
