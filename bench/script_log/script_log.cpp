/* 5,000 lines of a script into the script log window, and the same lines
 * appended to a plain QPlainTextEdit, in one run; the figure is the ratio of
 * the two times ("ratio"). Offscreen, the windows hidden: the text handling
 * is measured, not the painting. */

#include "script-log-window.hpp"

#include <benchmark/benchmark.h>
#include <util/base.h>

#include <QApplication>
#include <QPlainTextEdit>

#include <chrono>
#include <cstdlib>

/* The module's and the program's text look-ups: keys stand for themselves. */
extern "C" const char *vek_module_text(const char *key)
{
	return key;
}
const char *TranslateKey(const char *key)
{
	return key;
}

namespace
{

constexpr int lines = 5000;

QString Line(int i)
{
	return QString("[bench.lua] line %1 of the script's output").arg(i);
}

double Seconds(const std::chrono::steady_clock::time_point &start)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void ScriptLogLines(benchmark::State &state)
{
	double window = 0, plain = 0;
	for (auto _ : state) {
		auto start = std::chrono::steady_clock::now();
		{
			ScriptLogWindow log;
			for (int i = 0; i < lines; i++)
				log.AddLogMsg(LOG_INFO, Line(i));
		}
		double w = Seconds(start);

		start = std::chrono::steady_clock::now();
		{
			QPlainTextEdit edit;
			for (int i = 0; i < lines; i++)
				edit.appendPlainText(Line(i));
		}
		double p = Seconds(start);
		state.SetIterationTime(w);
		window += w;
		plain += p;
	}
	state.counters["window_s"] = window / (double)state.iterations();
	state.counters["plain_s"] = plain / (double)state.iterations();
	state.counters["ratio"] = plain > 0 ? window / plain : 0;
}
BENCHMARK(ScriptLogLines)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
	setenv("QT_QPA_PLATFORM", "offscreen", 0);
	base_set_log_handler([](int, const char *, va_list, void *) {}, nullptr);
	QApplication app(argc, argv);
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
