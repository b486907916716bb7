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
	void AddSwitch();
	void RemoveSwitch();
	void SelectSwitch(int row);
	void SetCheckInterval(int value);
	void KeepSceneOnNoMatch();
	void SwitchSceneOnNoMatch();
	void SetNoMatchScene(const QString &text);
	void ToggleSwitcher();
	void CloseSwitcher();
};
