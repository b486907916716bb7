/* The docks and the window's layout toggles and the capture exclusion of the
 * program's windows. UI thread. */

#include "main-window/main-window.hpp"
#include "output/status-bar.hpp"
#include "main-window/main-window-form.hpp"
#include "dialogs/advanced-audio.hpp"
#include "platform.hpp"
#include "main-window/source-tree.hpp"
#include "widgets/qt-wrappers.hpp"
#include "vek-app.hpp"

#include <util/config-file.h>
#include <util/platform.h>

#include <QDockWidget>
#include <QMessageBox>
#include <QWindow>

namespace
{

// Resets, locks and toggles the parts of the main window. Docks added at run time sit in
// extraDocks as pointers that turn null when the dock is deleted, so the methods that walk the
// list call PruneExtraDocks first. ResetUI goes through ResetDocks and then switches the view
// toggles on. The setters for source icons and status bar apply the new state and write it to the
// global configuration in the same call.
constexpr QDockWidget::DockWidgetFeatures allDockFeatures = QDockWidget::DockWidgetClosable |
							    QDockWidget::DockWidgetMovable |
							    QDockWidget::DockWidgetFloatable;

} // namespace

// Keeps a dock's visibility and its menu check mark equal in both directions. Each connection has
// the object it changes as its context, so Qt drops the connection once that object is deleted.
void LinkDockToMenuAction(QDockWidget *dock, QAction *action)
{
	QObject::connect(dock->toggleViewAction(), &QAction::toggled, action, [action](bool on) {
		// With the action muted, its toggled signal does not run the handler below and set the
		// dock's visibility a second time.
		QSignalBlocker block(action);
		action->setChecked(on);
	});
	QObject::connect(action, &QAction::toggled, dock, [dock](bool on) {
		QSignalBlocker block(dock);
		dock->setVisible(on);
	});
}

void VEKBasic::PruneExtraDocks()
{
	// Goes from the end so that an erase shifts only entries already checked. With three entries
	// and the middle one null, i = 2 erases index 1 and i = 1 then looks at index 0.
	for (size_t i = extraDocks.size(); i > 0; i--)
		if (!extraDocks[i - 1])
			extraDocks.erase(extraDocks.begin() + (ptrdiff_t)(i - 1));
}

QAction *VEKBasic::AddDockWidget(QDockWidget *dock)
{
	QAction *action = ui->menuDocks->addAction(dock->windowTitle());
	action->setProperty("uuid", dock->property("uuid").toString());
	action->setCheckable(true);
	LinkDockToMenuAction(dock, action);
	extraDocks.push_back(dock);
	// A dock added while the docks are locked starts locked too, the same state SetDocksLocked
	// gives the others.
	dock->setFeatures(ui->lockDocks->isChecked() ? QDockWidget::NoDockWidgetFeatures
						     : allDockFeatures);
	PruneExtraDocks();
	return action;
}

void VEKBasic::ResetDocks(bool force)
{
	PruneExtraDocks();
	// The question comes before anything moves, so a No leaves the layout as it was. Without extra
	// docks, or with force, nothing is asked.
	if (!extraDocks.empty() && !force &&
	    VEKMessageBox::question(this, QTStr("ResetUIWarning.Title"),
				    QTStr("ResetUIWarning.Text")) == QMessageBox::No)
		return;

	for (size_t i = extraDocks.size(); i > 0; i--) {
		QDockWidget *dock = extraDocks[i - 1];
		dock->setVisible(true);
		dock->setFloating(true);
		// Centres the dock on the window: with the window at x = 100 and 1000 wide, a dock 300
		// wide goes to 100 + 499 - 149 = 450. It is hidden afterwards, still floating.
		dock->move(frameGeometry().topLeft() + rect().center() - dock->rect().center());
		dock->setVisible(false);
	}

	restoreState(startingDockLayout);

	const int w = width(), h = height();
	// Shares of the window in whole pixels. At a width of 1000 the columns are 225, 225, 290, 50
	// and 210: the mixer takes what is left, so rounding down never changes the sum.
	const int cx22_5 = w * 225 / 1000;
	const int cx5 = w * 5 / 100;
	const int cx21 = w * 21 / 100;
	const int cy22_5 = h * 225 / 1000;

	QList<QDockWidget *> docks = {ui->scenesDock, ui->sourcesDock, ui->mixerDock,
				      ui->transitionsDock, ui->controlsDock};
	for (QDockWidget *dock : docks)
		dock->setVisible(true);
	statsDock->setVisible(false);
	statsDock->setFloating(true);

	/* The docks just shown take part in the sizes only once laid out. */
	layout()->activate();
	resizeDocks(docks, {cy22_5, cy22_5, cy22_5, cy22_5, cy22_5}, Qt::Vertical);
	resizeDocks(docks, {cx22_5, cx22_5, w - 2 * cx22_5 - cx21 - cx5, cx5, cx21},
		    Qt::Horizontal);
	activateWindow();
}

void VEKBasic::SetDocksLocked(bool lock)
{
	// The five main docks are not closable even when unlocked, unlike the stats dock and the extra
	// docks.
	const QDockWidget::DockWidgetFeatures mainFeatures =
	    lock ? QDockWidget::NoDockWidgetFeatures
		 : QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable;
	const QDockWidget::DockWidgetFeatures otherFeatures =
	    lock ? QDockWidget::NoDockWidgetFeatures : allDockFeatures;
	for (QDockWidget *dock : {ui->scenesDock, ui->sourcesDock, ui->mixerDock,
				  ui->transitionsDock, ui->controlsDock})
		dock->setFeatures(mainFeatures);
	if (statsDock)
		statsDock->setFeatures(otherFeatures);
	PruneExtraDocks();
	for (const QPointer<QDockWidget> &dock : extraDocks)
		dock->setFeatures(otherFeatures);
}

void VEKBasic::ResetUI()
{
	ResetDocks(false);
	for (QAction *toggle : {ui->toggleListboxToolbars, ui->toggleContextBar,
				ui->toggleSourceIcons, ui->toggleStatusBar})
		toggle->setChecked(true);
}

void VEKBasic::SetSourceIconsVisible(bool visible)
{
	ui->sources->SetIconsShown(visible);
	sourceDialogs->SetIconsVisible(visible);
	config_set_bool(App()->GlobalConfig(), "BasicWindow", "ShowSourceIcons", visible);
}

void VEKBasic::SetStatusBarVisible(bool visible)
{
	ui->statusbar->setVisible(visible);
	config_set_bool(App()->GlobalConfig(), "BasicWindow", "ShowStatusBar", visible);
}

void VEKBasic::QueueToggleAlwaysOnTop()
{
	// The toggle runs from the event loop, after the caller has returned, because it may change
	// and show the window again.
	QMetaObject::invokeMethod(
	    this, [this] { ToggleAlwaysOnTop(); }, Qt::QueuedConnection);
}

void VEKBasic::ToggleAlwaysOnTop()
{
	// The new state is the opposite of what the window reports, not of the check mark, which is
	// then set to match.
	bool on = !IsAlwaysOnTop(this);
	ui->actionAlwaysOnTop->setChecked(on);
	SetAlwaysOnTop(this, on);
	show();
}

void VEKBasic::ToggleFullscreenInterface()
{
	if (isFullScreen())
		showNormal();
	else
		showFullScreen();
}

/* SupportsExcludeFromCapture is false on this platform: no window can be
 * kept out of screen capture, so the setting has nothing to act on. */
void VEKBasic::SetDisplayAffinity(QWindow *) {}
