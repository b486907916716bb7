/* One drop of 100 PNG files onto the main window, each becoming a picture
 * source in the current scene with its undo entry, beside creating and
 * adding the same 100 picture sources with core calls alone. The figure is
 * the ratio of the two times. */

#include "rate-reporter.hpp"
#include "vek64-main-window.hpp"

#include <benchmark/benchmark.h>

#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include <cstdio>
#include <vector>

namespace
{

constexpr int fileCount = 100;

struct Files {
	std::filesystem::path dir;
	QList<QUrl> urls;
	std::vector<std::string> paths;
};

const Files &PictureFiles()
{
	static Files files = [] {
		Files made;
		std::string root = "/tmp/vek-bench-drops-XXXXXX";
		made.dir = mkdtemp(root.data());
		QImage image(16, 8, QImage::Format_RGB32);
		image.fill(Qt::blue);
		image.setPixel(0, 0, qRgb(255, 0, 0));
		for (int i = 0; i < fileCount; i++) {
			std::string path =
			    (made.dir / ("picture " + std::to_string(i) + ".png")).string();
			image.save(QString::fromStdString(path), "PNG");
			made.paths.push_back(path);
			made.urls << QUrl::fromLocalFile(QString::fromStdString(path));
		}
		return made;
	}();
	return files;
}

/* A new empty scene made current, outside the timing: removing the
 * sources instead would time the sources list's rebuilds. */
VEKScene FreshScene(VEKBasic *main)
{
	static int made = 0;
	std::string name = "drops " + std::to_string(made++);
	VEKScene scene(vek_scene_create(name.c_str()), VEKTakeRef());
	main->SetCurrentScene(VEKSource(vek_scene_get_source(scene)), true);
	main->Undo().clear();
	QCoreApplication::processEvents();
	return scene;
}

void Run(benchmark::State &state, bool drop)
{
	VEKBasic *main = bench_main_window("vek-bench-vek64-drops");
	if (!main) {
		state.SkipWithError("the main window did not start");
		return;
	}
	const Files &files = PictureFiles();
	VEKScene scene;

	for (auto _ : state) {
		state.PauseTiming();
		scene = FreshScene(main);
		state.ResumeTiming();
		if (drop) {
			QMimeData mime;
			mime.setUrls(files.urls);
			QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton,
					      Qt::NoModifier);
			QCoreApplication::sendEvent(main, &enter);
			QDropEvent event(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton,
					 Qt::NoModifier);
			QCoreApplication::sendEvent(main, &event);
		} else {
			for (const std::string &path : files.paths) {
				VEKData settings(vek_data_create(), VEKTakeRef());
				vek_data_set_string(settings, "file", path.c_str());
				VEKSource source(vek_source_create("picture_source",
								   QUrl::fromLocalFile(
								       QString::fromStdString(path))
								       .fileName()
								       .toUtf8()
								       .constData(),
								   settings, nullptr),
						 VEKTakeRef());
				vek_scene_add(scene, source);
			}
		}
	}
	state.SetItemsProcessed(state.iterations() * fileCount);
}

void BM_DropFiles(benchmark::State &state)
{
	Run(state, true);
}
BENCHMARK(BM_DropFiles)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CoreCalls(benchmark::State &state)
{
	Run(state, false);
}
BENCHMARK(BM_CoreCalls)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
	rate_reporter reporter;
	const int status = bench_main_window_main(
	    argc, argv, [] { std::filesystem::remove_all(PictureFiles().dir); }, &reporter);

	/* The runs are named with their fixed iteration count. */
	auto rate = [&](const std::string &name) {
		for (const auto &[run, value] : reporter.per_second)
			if (run.rfind(name, 0) == 0)
				return value;
		return 0.0;
	};
	const double dropped = rate("BM_DropFiles");
	const double core = rate("BM_CoreCalls");
	if (dropped > 0 && core > 0)
		printf("100 picture files: drop %.0f sources/s, core calls %.0f sources/s, "
		       "drop takes %.2fx the core's time\n",
		       dropped, core, core / dropped);
	return status;
}
