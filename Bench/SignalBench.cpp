// Cost of one emission of a signal to 1, 4 and 16 receivers, as on the frame
// path (16 slots, the frame passed by reference). Each call costs a copy of
// the delegate, two mutex hand-overs and two microsecond clock reads; the
// receivers here do almost nothing, so the figure is the signal's own cost.
#include "Infra/Signal.h"

#include <benchmark/benchmark.h>

#include <array>

namespace {

using Mirox::Infra::TFunction1;
using Mirox::Infra::TSignal1;

// The slot count of the frame signals of the live and file stream helpers.
const int kSlots = 16;

struct Frame
{
	unsigned long long pts = 0;
};

struct Receiver
{
	void onFrame(const Frame& frame) { sum += frame.pts; }
	unsigned long long sum = 0;
};

// Called from several threads at once: it writes nothing.
struct QuietReceiver
{
	void onFrame(const Frame& frame) { benchmark::DoNotOptimize(frame.pts); }
};

void BM_EmitToReceivers(benchmark::State& state)
{
	const int receivers = static_cast<int>(state.range(0));
	TSignal1<const Frame&> signal(kSlots);
	std::array<Receiver, kSlots> targets;
	for (int i = 0; i < receivers; ++i)
		signal.attach(TFunction1<void, const Frame&>(&Receiver::onFrame, &targets[i]), TSignal1<const Frame&>::any);
	Frame frame;
	for (auto _ : state) {
		++frame.pts;
		signal(frame);
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations());
	state.counters["calls"] = benchmark::Counter(static_cast<double>(state.iterations()) * receivers,
	                                             benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EmitToReceivers)->Arg(1)->Arg(4)->Arg(16);

// An emission to 4 receivers from several threads at once: the mutex is
// handed over around every call, so emitters contend on it.
void BM_EmitFromSeveralThreads(benchmark::State& state)
{
	static TSignal1<const Frame&> signal(kSlots);
	static std::array<QuietReceiver, 4> targets;
	if (state.thread_index() == 0) {
		// Attached once for all runs; a later run's attach finds them attached (-2).
		for (QuietReceiver& target : targets)
			signal.attach(TFunction1<void, const Frame&>(&QuietReceiver::onFrame, &target),
			              TSignal1<const Frame&>::any);
	}
	Frame frame;
	for (auto _ : state) {
		++frame.pts;
		signal(frame);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmitFromSeveralThreads)->Threads(1)->Threads(4);

} // namespace
