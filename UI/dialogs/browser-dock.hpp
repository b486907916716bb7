#pragma once

/* A custom dock showing one page through the browser object of the main
 * window (the module's, or the program's stand-in). UI thread. */

#include "dialogs/vek-dock.hpp"

#include <QPointer>

class BrowserDocks;
struct vek_browser_qcef;

class BrowserDock : public VEKDock
{
	Q_OBJECT

	/* Owned through Qt's parenting: deleted with the dock. */
	QWidget *browserWidget = nullptr;
	/* The docks' owner, whose browser object the page uses. */
	QPointer<BrowserDocks> owner;

      public:
	BrowserDock(BrowserDocks *owner, QWidget *parent);

	/* Takes the widget as the dock's content; the previous one is
	 * deleted. */
	void SetBrowserWidget(QWidget *widget);
	QWidget *BrowserWidget() const { return browserWidget; }

      protected:
	void closeEvent(QCloseEvent *event) override;
};

/* The browser module's version: the loaded module "vek-browser"'s export
 * "vek_browser_qcef_version_export", 0 when any step fails. */
int LookUpBrowserModuleVersion();
