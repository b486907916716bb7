/* Lines per second through FrontendLogHandler into a log file, beside the
 * same lines written with a time stamp of the same form (local time, "%T"
 * and milliseconds) by fprintf and fflush per line into a file of the same
 * folder, and a run of like lines that the repeat filter drops. The figure
 * is the ratio of the time per line of the first two. */

#include "app-core/launch-options.hpp"
#include "rate-reporter.hpp"
#include "app-core/vek-logging.hpp"

#include <util/base.h>

#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/time.h>
#include <ctime>

namespace fs = std::filesystem;

namespace
{

/* Two formats taken in turn: no line is like the one before it. */
const char *const formats[2] = {"source '%s' ticked %d frames", "output '%s' sent %d packets"};

void log_line(std::fstream &file, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	FrontendLogHandler(LOG_INFO, format, args, &file);
	va_end(args);
}

struct LogFolder {
	fs::path dir;
	LogFolder()
	{
		char tmpl[] = "/tmp/vek-bench-log-XXXXXX";
		dir = mkdtemp(tmpl);
	}
	~LogFolder() { fs::remove_all(dir); }
};

/* With alike, one format and nearly equal texts: after 31 lines every line
 * is dropped by the repeat filter. */
void BM_FrontendLogHandler(benchmark::State &state, bool alike)
{
	LaunchOptions = LaunchOptionsData();
	LogFolder folder;
	std::fstream file(folder.dir / "log.txt", std::ios::out | std::ios::trunc);
	int n = 0;
	for (auto _ : state) {
		if (alike)
			log_line(file, formats[0], "Camera", n % 10);
		else
			log_line(file, formats[n & 1], "Camera", n);
		n++;
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_FrontendLogHandler, lines, false);
BENCHMARK_CAPTURE(BM_FrontendLogHandler, repeated_lines_dropped, true);

void BM_FprintfFlush(benchmark::State &state)
{
	LogFolder folder;
	FILE *file = fopen((folder.dir / "log.txt").c_str(), "w");
	int n = 0;
	for (auto _ : state) {
		struct timeval now;
		gettimeofday(&now, nullptr);
		struct tm local;
		localtime_r(&now.tv_sec, &local);
		char stamp[32];
		strftime(stamp, sizeof(stamp), "%T", &local);
		fprintf(file, "%s.%03u: ", stamp, (unsigned)(now.tv_usec / 1000));
		fprintf(file, formats[n & 1], "Camera", n);
		fputc('\n', file);
		fflush(file);
		n++;
	}
	fclose(file);
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FprintfFlush);

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	rate_reporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	benchmark::Shutdown();

	const double ours = reporter.per_second["BM_FrontendLogHandler/lines"];
	const double theirs = reporter.per_second["BM_FprintfFlush"];
	if (ours <= 0 || theirs <= 0) {
		printf("log handler against a time-stamped fprintf: no figure\n");
		return 1;
	}
	printf("log handler %.2f us/line, time-stamped fprintf and fflush %.2f us/line, "
	       "ratio %.2f\n",
	       1e6 / ours, 1e6 / theirs, theirs / ours);
	return 0;
}
