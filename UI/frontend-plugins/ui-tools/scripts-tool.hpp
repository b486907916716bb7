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
	void CloseTool();
	void AddScripts();
	void RemoveScript();
	void ReloadScript();
	void EditScript();
	void OpenScriptLog();
	void ResetScriptDefaults();
	void OpenScriptParentDirectory();
	void ShowScript(int row);
	void BrowsePythonPath();
	void OpenDescriptionLink(const QString &link);
	void ShowScriptsMenu(const QPoint &pos);
};
