#pragma once

/* The script log window: every line a script logs, warnings and errors
 * bringing it up. UI thread; lines from other threads come as queued calls
 * of AddLogMsg. */

#include <QDialog>

class QPlainTextEdit;

class ScriptLogWindow : public QDialog
{
	Q_OBJECT

	QString lines;
	QPlainTextEdit *edit;
	bool bottomScrolled = true;

      public:
	ScriptLogWindow();
	~ScriptLogWindow() override;

      protected:
	void resizeEvent(QResizeEvent *event) override;

      public slots:
	void AddLogMsg(int log_level, QString msg);
	void ClearWindow();
	void Clear();
	void ScrollChanged(int val);
};
