// Runs a benchmark program's benchmarks with their peers interleaved in one
// run (5 repetitions in random order unless the command line says otherwise)
// and prints, after Google Benchmark's own table, one line per compared pair:
//
//   RATIO <label> ours <min>/<median> peer <min>/<median> ratio <min>/<median> goal <= <goal>
//
// Figures are real time per iteration in ns, or the counter a pair names; the
// ratio's min is ours' min over the peer's min, its median the medians' ratio.
// scripts/bench.sh gathers these lines into one table.
#ifndef MIROX_BENCH_SUPPORT_H
#define MIROX_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace BenchSupport {

/// One comparison: two benchmark run names (as Google Benchmark prints them,
/// without the repetition suffix) and the goal for ours / peer.
struct Pair
{
	std::string label;
	std::string ours;
	std::string peer;
	double goal;
	std::string counter; ///< empty: real time per iteration; else this user counter
};

/// A free-form figure printed as a line of its own (an allocation count, say).
struct Figure
{
	std::string label;
	std::string run;
	std::string counter;
};

class CollectingReporter : public benchmark::ConsoleReporter
{
public:
	CollectingReporter() : ConsoleReporter(OO_Tabular) {}

	void ReportRuns(const std::vector<Run>& runs) override
	{
		for (const Run& run : runs) {
			if (run.run_type != Run::RT_Iteration || run.error_occurred)
				continue;
			std::string name = run.benchmark_name();
			const std::string::size_type repeats = name.find("/repeats:");
			if (repeats != std::string::npos)
				name.erase(repeats);
			m_values[name].push_back(run.GetAdjustedRealTime());
			for (const auto& counter : run.counters)
				m_values[name + "#" + counter.first].push_back(counter.second.value);
		}
		ConsoleReporter::ReportRuns(runs);
	}

	/// Min and median of `key`'s repetitions; false if it never ran.
	bool minMedian(const std::string& key, double& min, double& median) const
	{
		auto found = m_values.find(key);
		if (found == m_values.end() || found->second.empty())
			return false;
		std::vector<double> values = found->second;
		std::sort(values.begin(), values.end());
		min = values.front();
		median = values.size() % 2 ? values[values.size() / 2]
		                           : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
		return true;
	}

private:
	std::map<std::string, std::vector<double>> m_values;
};

inline int runAndCompare(int argc, char** argv, const std::vector<Pair>& pairs,
                         const std::vector<Figure>& figures = {})
{
	std::vector<char*> args(argv, argv + argc);
	bool repetitions = false;
	for (int i = 1; i < argc; ++i)
		repetitions = repetitions || std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
	static char repeat[] = "--benchmark_repetitions=5";
	static char interleave[] = "--benchmark_enable_random_interleaving=true";
	if (!repetitions) {
		args.push_back(repeat);
		args.push_back(interleave);
	}
	int count = static_cast<int>(args.size());
	benchmark::Initialize(&count, args.data());
	if (benchmark::ReportUnrecognizedArguments(count, args.data()))
		return 1;
	CollectingReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	benchmark::Shutdown();
	for (const Pair& pair : pairs) {
		const std::string suffix = pair.counter.empty() ? "" : "#" + pair.counter;
		double oursMin, oursMedian, peerMin, peerMedian;
		if (!reporter.minMedian(pair.ours + suffix, oursMin, oursMedian) ||
		    !reporter.minMedian(pair.peer + suffix, peerMin, peerMedian) || peerMin <= 0 || peerMedian <= 0) {
			std::printf("RATIO %s not measured (%s or %s did not run)\n", pair.label.c_str(), pair.ours.c_str(),
			            pair.peer.c_str());
			continue;
		}
		std::printf("RATIO %s | ours %.4g/%.4g | peer %.4g/%.4g | ratio %.2f/%.2f | goal <= %.2f\n",
		            pair.label.c_str(), oursMin, oursMedian, peerMin, peerMedian, oursMin / peerMin,
		            oursMedian / peerMedian, pair.goal);
	}
	for (const Figure& figure : figures) {
		double min, median;
		if (reporter.minMedian(figure.run + "#" + figure.counter, min, median))
			std::printf("FIGURE %s | %.4g/%.4g\n", figure.label.c_str(), min, median);
		else
			std::printf("FIGURE %s | not measured\n", figure.label.c_str());
	}
	return 0;
}

} // namespace BenchSupport

#endif
