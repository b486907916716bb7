/* 10,000 log lines through VEKLogViewer::AddLine (escaped, coloured HTML,
 * the follow rule) beside appendPlainText of the same lines into a plain
 * QPlainTextEdit. The figure is the ratio. Runs on Qt's offscreen platform
 * with a configuration root of its own. */

#include "vek64-app.hpp"
#include "widgets/log-viewer.hpp"

#include <benchmark/benchmark.h>

#include <util/base.h>

#include <QPlainTextEdit>
#include <QStringList>

namespace
{

constexpr int lines = 10000;

const QStringList &sample_lines()
{
	static QStringList list = [] {
		QStringList l;
		for (int i = 0; i < lines; i++)
			l << QString("12:00:00.%1: source 'camera %2' <frame> dropped & resent")
				 .arg(i % 1000, 3, 10, QChar('0'))
				 .arg(i);
		return l;
	}();
	return list;
}

void BM_LogViewerAddLine(benchmark::State &state)
{
	bench_application();
	const QStringList &list = sample_lines();
	const int levels[] = {LOG_INFO, LOG_WARNING, LOG_ERROR, LOG_INFO};
	for (auto _ : state) {
		auto *viewer = new VEKLogViewer();
		for (int i = 0; i < lines; i++)
			viewer->AddLine(levels[i % 4], list[i]);
		state.PauseTiming();
		delete viewer;
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_LogViewerAddLine)->Unit(benchmark::kMillisecond);

void BM_PlainTextAppend(benchmark::State &state)
{
	bench_application();
	const QStringList &list = sample_lines();
	for (auto _ : state) {
		auto *edit = new QPlainTextEdit();
		for (int i = 0; i < lines; i++)
			edit->appendPlainText(list[i]);
		state.PauseTiming();
		delete edit;
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_PlainTextAppend)->Unit(benchmark::kMillisecond);

} // namespace
