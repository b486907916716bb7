/* A 60 s 1920x1080 30 fps MKV (H.264 and AAC) made once by the ffmpeg CLI,
 * remuxed to MP4 by the remux dialog's worker on a thread of its own, and
 * copied by `ffmpeg -i in.mkv -c copy out.mp4` in the same run. Prints both
 * wall times and their ratio (worker / CLI). */

#include "dialogs/remux.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace
{

double Seconds(std::chrono::steady_clock::time_point start)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool Run(const std::string &command)
{
	return std::system(command.c_str()) == 0;
}

/* Wall time of one job through the worker; negative when it failed. */
double WorkerSeconds(const fs::path &in, const fs::path &out)
{
	QThread thread;
	auto *worker = new RemuxWorker;
	worker->moveToThread(&thread);
	QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
	thread.start();

	QEventLoop loop;
	bool success = false;
	QObject::connect(worker, &RemuxWorker::remuxFinished, &loop, [&](bool ok) {
		success = ok;
		loop.quit();
	});
	/* Bounded: a job that never ends stops the run. */
	QTimer::singleShot(600000, &loop, &QEventLoop::quit);

	auto start = std::chrono::steady_clock::now();
	QMetaObject::invokeMethod(worker, "remux", Qt::QueuedConnection,
				  Q_ARG(QString, QString::fromStdString(in.string())),
				  Q_ARG(QString, QString::fromStdString(out.string())));
	loop.exec();
	double seconds = Seconds(start);

	thread.quit();
	thread.wait();
	return success ? seconds : -1.0;
}

} // namespace

int main(int argc, char **argv)
{
	QCoreApplication app(argc, argv);

	char root[] = "/tmp/vek-bench-remux-XXXXXX";
	if (!mkdtemp(root))
		return 1;
	const fs::path dir = root;
	const fs::path mkv = dir / "in.mkv";
	if (!Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=60 "
		 "-f lavfi -i sine=frequency=440:duration=60 -c:v libx264 -preset ultrafast "
		 "-c:a aac -shortest '" +
		 mkv.string() + "'")) {
		fprintf(stderr, "could not make the input\n");
		fs::remove_all(dir);
		return 1;
	}

	const double worker = WorkerSeconds(mkv, dir / "worker.mp4");
	auto start = std::chrono::steady_clock::now();
	const bool cli =
	    Run("ffmpeg -v error -y -i '" + mkv.string() + "' -c copy '" + (dir / "cli.mp4").string() + "'");
	const double cliSeconds = Seconds(start);
	fs::remove_all(dir);

	if (worker < 0 || !cli) {
		fprintf(stderr, "remux failed (worker %s, CLI %s)\n", worker < 0 ? "failed" : "ok",
			cli ? "ok" : "failed");
		return 1;
	}
	printf("worker: %.3f s\nffmpeg -c copy: %.3f s\nratio worker/ffmpeg: %.2f\n", worker,
	       cliSeconds, worker / cliSeconds);
	return 0;
}
