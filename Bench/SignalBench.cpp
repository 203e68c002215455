// Cost of one emission of a signal to 1, 4 and 16 receivers, as on the frame
// path (16 slots, the frame passed by reference), side by side with
// Boost.Signals2 emitting to the same receivers. Each of our calls costs a
// copy of the delegate, one hand-over of the signal's mutex and one tick
// read; the receivers here do almost nothing, so the figure is the signal's
// own cost.
#include "Infra/Signal.h"

#include <benchmark/benchmark.h>
#include <boost/signals2/signal.hpp>

#include <array>

#include "BenchSupport.h"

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

// The peer: Boost.Signals2 with its default (mutex-guarded) slot list.
void BM_BoostEmitToReceivers(benchmark::State& state)
{
	const int receivers = static_cast<int>(state.range(0));
	boost::signals2::signal<void(const Frame&)> signal;
	std::array<Receiver, kSlots> targets;
	for (int i = 0; i < receivers; ++i) {
		Receiver* target = &targets[i];
		signal.connect([target](const Frame& frame) { target->onFrame(frame); });
	}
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
BENCHMARK(BM_BoostEmitToReceivers)->Arg(1)->Arg(4)->Arg(16);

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

int main(int argc, char** argv)
{
	return BenchSupport::runAndCompare(
	    argc, argv,
	    {
	        {"signal emission, 1 receiver, ns per emission (Boost.Signals2)", "BM_EmitToReceivers/1",
	         "BM_BoostEmitToReceivers/1", 1.0, ""},
	        {"signal emission, 16 receivers, ns per emission (Boost.Signals2)", "BM_EmitToReceivers/16",
	         "BM_BoostEmitToReceivers/16", 1.0, ""},
	    });
}
