/* Lines per second through FrontendLogHandler into a log file, beside the
 * same lines written with fprintf and fflush per line into a file of the
 * same folder, and a run of like lines that the repeat filter drops. The
 * figure is the ratio of the first two. */

#include "launch-options.hpp"
#include "vek-logging.hpp"

#include <util/base.h>

#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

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
