/*
 * Hosts one page widget in a dock and, once a close has been accepted, asks the owner's browser
 * object to close that page, provided the module's version is at least 2.
 */
#include "dialogs/browser-dock.hpp"
#include "main-window/browser-docks.hpp"
#include "main-window/browser-panel.hpp"

#include <util/platform.h>
#include <vek-module.h>

#include <QCloseEvent>

int LookUpBrowserModuleVersion()
{
	vek_module_t *module = vek_get_module("vek-browser");
	void *lib = module ? vek_get_module_lib(module) : nullptr;
	auto get = lib ? reinterpret_cast<vek_browser_qcef_version_t>(
			     os_dlsym(lib, "vek_browser_qcef_version_export"))
		       : nullptr;
	return get ? get() : 0;
}

BrowserDock::BrowserDock(BrowserDocks *owner, QWidget *parent) : VEKDock(parent), owner(owner) {}

void BrowserDock::SetBrowserWidget(QWidget *widget)
{
	delete browserWidget;
	browserWidget = widget;
	setWidget(widget);
}

void BrowserDock::closeEvent(QCloseEvent *event)
{
	// The base class runs first because it may refuse the event, and a refused close must leave
	// the page running.
	VEKDock::closeEvent(event);
	if (!owner)
		return;
	vek_browser_qcef *browser = owner->DockBrowser();
	if (event->isAccepted() && browserWidget && owner->BrowserVersion() >= 2)
		browser->close_page(browser->data, browserWidget);
}
