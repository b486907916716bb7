#pragma once

/* The scripts window. UI thread, but for the scripting host's log
 * callback, which only posts its line to the log window. */

#include <QDialog>

#include <string>

class QLabel;
class QLineEdit;
class QListWidget;
class QVBoxLayout;
class QWidget;

class ScriptsTool : public QDialog
{
	Q_OBJECT

	QListWidget *scripts;
	QVBoxLayout *propertiesLayout;
	QWidget *propertiesView = nullptr;
	QLabel *description;
	QLineEdit *pythonPath;
	QLabel *pythonPathLabel;
	QLabel *pythonVersionLabel;
	QLabel *pythonLibraryLabel;

	void SetPropertiesWidget(QWidget *widget);
	void UpdatePythonVersion();

      public:
	ScriptsTool();
	~ScriptsTool() override;

	void RefreshLists();
	/* The scripts went with the collection: drops the properties view
	 * that refers to them; the list and its row stay until the next
	 * refresh. */
	void DropScriptView();

      public slots:
	void on_close_clicked();
	void on_addScripts_clicked();
	void on_removeScripts_clicked();
	void on_reloadScripts_clicked();
	void on_editScript_clicked();
	void on_scriptLog_clicked();
	void on_defaults_clicked();
	void OpenScriptParentDirectory();
	void on_scripts_currentRowChanged(int row);
	void on_pythonPathBrowse_clicked();
	void on_description_linkActivated(const QString &link);
	void on_scripts_customContextMenuRequested(const QPoint &pos);
};
