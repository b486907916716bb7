#pragma once

/* Shows the address under which an uploaded log is kept. The least the
 * main window needs until the full dialog comes: the address and OK. UI
 * thread only. */

#include <QDialog>

class QLabel;
class QLineEdit;

class VEKLogReply : public QDialog
{
	Q_OBJECT

      public:
	VEKLogReply(QWidget *parent, const QString &url, bool crash);
};
