/*
 * Runs one remux job on a worker thread and sends its result back as a queued call, which emits
 * RemuxFinished and then schedules the dialog's deletion.
 */
#include "remux-pending.hpp"
#include "vek-app.hpp"

#include <vek.h>

#include <QLabel>
#include <QThread>
#include <QVBoxLayout>

#include <string>

VEKRemux::VEKRemux(const QString &folder, QWidget *parent, bool) : QDialog(parent)
{
	setWindowTitle(QTStr("RemuxRecordings"));
	auto *layout = new QVBoxLayout(this);
	layout->addWidget(new QLabel(folder));
}

// The worker's lambda uses this, so destruction blocks until the job has ended.
VEKRemux::~VEKRemux()
{
	if (worker)
		worker->wait();
}

void VEKRemux::AutoRemux(const QString &input, const QString &output)
{
	if (worker)
		return;
	std::string in = input.toStdString();
	std::string out = output.toStdString();
	worker.reset(QThread::create([this, in, out] {
		// A failed create skips the processing; the job is destroyed whenever one was made.
		media_remux_job_t job = nullptr;
		bool ok = media_remux_job_create(&job, in.c_str(), out.c_str()) &&
			  media_remux_job_process(
			      job, [](void *, float) { return true; }, nullptr);
		if (job)
			media_remux_job_destroy(job);
		blog(ok ? LOG_INFO : LOG_WARNING, "Automatic remux of '%s' to '%s' %s", in.c_str(),
		     out.c_str(), ok ? "finished" : "failed");
		/* Dropped when the dialog has gone meanwhile. */
		QMetaObject::invokeMethod(
		    this,
		    [this, ok] {
			    emit RemuxFinished(ok);
			    deleteLater();
		    },
		    Qt::QueuedConnection);
	}));
	worker->setObjectName("remux");
	worker->start();
}
