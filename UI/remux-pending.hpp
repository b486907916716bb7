#pragma once

/* The least of the remux dialog that automatic remux needs, until the
 * dialog itself replaces it: one remux job on a worker thread. The dialog
 * lives on the UI thread and deletes itself once its job has ended. */

#include <QDialog>
#include <QString>

#include <memory>

class QThread;

class VEKRemux : public QDialog
{
	Q_OBJECT

	/* Owned; joined before the dialog goes. */
	std::unique_ptr<QThread> worker;

      public:
	VEKRemux(const QString &folder, QWidget *parent, bool autoRemux);
	~VEKRemux() override;

	/* Copies input into output on the worker; one job per dialog. */
	void AutoRemux(const QString &input, const QString &output);

      signals:
	void RemuxFinished(bool success);
};
