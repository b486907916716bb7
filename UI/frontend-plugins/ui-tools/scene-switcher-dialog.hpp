#pragma once

/* The modal dialog that edits the switcher's rules and settings. Every edit
 * goes straight into the switcher state under its lock; UI thread only. */

#include <QDialog>

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;

class SceneSwitcher : public QDialog
{
	Q_OBJECT

	bool populating = false;

	QComboBox *windows, *scenes, *noMatchSwitchScene;
	QListWidget *switches;
	QRadioButton *noMatchDontSwitch, *noMatchSwitch;
	QSpinBox *checkInterval;
	QLabel *pluginRunningText;
	QPushButton *toggleStartButton;

	void SetStarted(bool started);

      public:
	explicit SceneSwitcher(QWidget *parent);

	void closeEvent(QCloseEvent *event) override;

      public slots:
	void on_add_clicked();
	void on_remove_clicked();
	void on_switches_currentRowChanged(int row);
	void on_checkInterval_valueChanged(int value);
	void on_noMatchDontSwitch_clicked();
	void on_noMatchSwitch_clicked();
	void on_noMatchSwitchScene_currentTextChanged(const QString &text);
	void on_toggleStartButton_clicked();
	void on_close_clicked();
};
