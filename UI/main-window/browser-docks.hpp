#pragma once

/* The custom browser docks: one page each, made at start-up from the global
 * configuration, edited in their dialog and stored back at close; the
 * optional browser module they use and the profiles' browser cookie stores.
 * UI thread only. */

#include <util/config-file.h>

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <vector>

class ProgramContext;
class WindowLayout;
class QAction;
class QDialog;
class QDockWidget;
class QMainWindow;
class QMenu;
struct vek_browser_qcef;

class BrowserDocks : public QObject
{
	Q_OBJECT

      public:
	/* mainWindow holds the docks and the dialog; docksMenu gets the
	 * separator before the saved docks. Both outlive this object. */
	/* context: the current profile; it outlives the docks. */
	BrowserDocks(ProgramContext &context, QMainWindow *mainWindow, QMenu *docksMenu);
	/* The layout that lists a dock placed in the window; made after the
	 * docks and before any is added, it outlives them. */
	void AttachLayout(WindowLayout &windowLayout) { layout = &windowLayout; }
	~BrowserDocks() override;

	/* Looks the browser module up among the loaded modules. */
	void FindBrowserModule();
	/* The module's browser object, or null. */
	vek_browser_qcef *Module() const { return browserModule; }
	/* Uses module (null: none) in place of the module's; its version is
	 * asked again. */
	void SetModule(vek_browser_qcef *module);
	/* The browser object the docks use: the module's, else the program's
	 * stand-in. */
	vek_browser_qcef *DockBrowser() const;
	/* The module's version, asked once per module; 0 without one. */
	int BrowserVersion();

	void LoadExtraBrowserDocks();
	void SaveExtraBrowserDocks();
	void ClearExtraBrowserDocks();
	void AddExtraBrowserDock(const QString &title, const QString &url, const QString &uuid,
				 bool firstCreate);

	/* Kept in step by index. */
	const std::vector<std::shared_ptr<QDockWidget>> &Docks() const { return extraBrowserDocks; }
	const std::vector<std::shared_ptr<QAction>> &Actions() const
	{
		return extraBrowserDockActions;
	}
	const QStringList &Urls() const { return extraBrowserDockUrls; }
	/* The dialog's edits of the dock at index: its title (the Docks-menu
	 * entry's and the object name follow) and its address, sent to the
	 * page when it changed. */
	void UpdateDock(size_t index, const QString &title, const QString &url);
	/* The dock at index goes, with its action and address. */
	void RemoveDock(size_t index);

	/* The one editing dialog while it is open, else null. */
	QDialog *Dialog() const { return extraBrowsers; }
	/* Deletes the open dialog without applying its edits. */
	void DeleteDialog();

	/* The profile's browser cookie store. */
	void EnsurePanelCookieId();
	void DuplicatePanelCookieProfile(config_t *newConfig);

      public slots:
	void ManageExtraBrowserDocks();

      private:
	ProgramContext &context;
	WindowLayout *layout = nullptr;
	QMainWindow *mainWindow;
	QMenu *docksMenu;

	/* The optional browser module's object, process-wide, or null. */
	vek_browser_qcef *browserModule = nullptr;
	/* The module's version, looked up once per module. */
	int browserVersion = -1;

	/* Dropping a dock's or an action's last reference deletes it. */
	std::vector<std::shared_ptr<QDockWidget>> extraBrowserDocks;
	std::vector<std::shared_ptr<QAction>> extraBrowserDockActions;
	QStringList extraBrowserDockUrls;
	QPointer<QDialog> extraBrowsers;
};
