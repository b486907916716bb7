#pragma once
/* Console output as usual, plus one counter of each benchmark kept by name,
 * for the benchmarks that print a ratio or share afterwards. */

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class counter_reporter : public benchmark::ConsoleReporter
{
      public:
	explicit counter_reporter(const char *counter) : counter_(counter) {}

	/* by benchmark name; runs that failed are left out */
	std::map<std::string, double> values;

	void ReportRuns(const std::vector<Run> &runs) override
	{
		ConsoleReporter::ReportRuns(runs);
		for (const Run &run : runs) {
			auto it = run.counters.find(counter_);
			if (it != run.counters.end() && !run.error_occurred)
				values[run.benchmark_name()] = it->second;
		}
	}

      private:
	std::string counter_;
};

/* Items per second of each benchmark. */
class rate_reporter : public counter_reporter
{
      public:
	rate_reporter() : counter_reporter("items_per_second") {}
	std::map<std::string, double> &per_second = values;
};

/* Runs the benchmarks the command line picks into the reporter; false when
 * the command line has arguments the library does not know. */
inline bool run_benchmarks(int &argc, char **argv, benchmark::BenchmarkReporter &reporter)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return false;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	benchmark::Shutdown();
	return true;
}
