#pragma once

/* The window that shows this run's log file and then follows it live: the
 * file is read once, later lines come from the log handler through AddLine.
 * UI thread only; other threads' lines come through LogLines, queued. */

#include <QDialog>

class QCheckBox;
class QPushButton;
class VEKPlainTextEdit;

class VEKLogViewer : public QDialog
{
	Q_OBJECT

	struct Form {
		VEKPlainTextEdit *textArea;
		QCheckBox *showStartup;
		QPushButton *openButton;
		QPushButton *clearButton;
		QPushButton *closeButton;
	};
	/* Owned; deleted in the destructor. */
	Form *ui;

	void BuildForm();
	void InitLog();

      public:
	explicit VEKLogViewer(QWidget *parent = nullptr);
	~VEKLogViewer() override;

      public slots:
	/* type is the log level: 100 error, 200 warning, else plain. */
	void AddLine(int type, const QString &text);

      private slots:
	void OpenCurrentLogFile();
	void SetShowOnStartup(bool checked);
};
