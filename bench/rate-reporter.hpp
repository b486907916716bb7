#pragma once
/* Console output as usual, plus each benchmark's items per second kept by
 * name, for the benchmarks that print a ratio or share afterwards. */

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class rate_reporter : public benchmark::ConsoleReporter
{
      public:
	std::map<std::string, double> per_second;

	void ReportRuns(const std::vector<Run> &runs) override
	{
		ConsoleReporter::ReportRuns(runs);
		for (const Run &run : runs) {
			auto it = run.counters.find("items_per_second");
			if (it != run.counters.end() && !run.error_occurred)
				per_second[run.benchmark_name()] = it->second;
		}
	}
};
