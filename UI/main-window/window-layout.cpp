/* The docks, the window's layout toggles and its menu over the docks. UI
 * thread. */

#include "main-window/window-layout.hpp"
#include "main-window/audio-mixer.hpp"
#include "dialogs/vek-dock.hpp"
#include "main-window/source-dialogs.hpp"
#include "main-window/source-tree.hpp"
#include "platform.hpp"
#include "widgets/qt-wrappers.hpp"
#include "vek-app.hpp"

#include <util/config-file.h>

#include <QAction>
#include <QDockWidget>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>

namespace
{

// What an unlocked statistics dock or extra dock may do; the main docks get the same set without
// the close button, in SetDocksLocked.
constexpr QDockWidget::DockWidgetFeatures allDockFeatures = QDockWidget::DockWidgetClosable |
							    QDockWidget::DockWidgetMovable |
							    QDockWidget::DockWidgetFloatable;

} // namespace

// Each connection has the object it changes as its context, so it ends when either side is
// destroyed. When the action shows the dock, the dock's own toggleViewAction still reports the
// change, as only the dock's signals are blocked; the first handler then sets a state the action
// already has, and the echo stops there.
void LinkDockToMenuAction(QDockWidget *dock, QAction *action)
{
	QObject::connect(dock->toggleViewAction(), &QAction::toggled, action, [action](bool on) {
		QSignalBlocker block(action);
		action->setChecked(on);
	});
	QObject::connect(action, &QAction::toggled, dock, [dock](bool on) {
		QSignalBlocker block(dock);
		dock->setVisible(on);
	});
}

WindowLayout::WindowLayout(const Widgets &widgets, SourceDialogs &dialogs)
    : widgets(widgets), dialogs(dialogs)
{
	QMainWindow *window = widgets.window;
	// Taken before the statistics dock is added, so the layout ResetDocks restores knows nothing
	// of that dock and ResetDocks has to hide and float it itself.
	startingDockLayout = window->saveState();

	statsDock = new VEKDock(QTStr("Basic.Stats"), window);
	// Qt's saveState and restoreState find docks by object name, so changing this name loses the
	// dock's place in layouts saved earlier.
	statsDock->setObjectName("statsDock");
	statsDock->setFeatures(allDockFeatures);
	window->addDockWidget(Qt::BottomDockWidgetArea, statsDock);
	statsDock->setVisible(false);
	statsDock->setFloating(true);
	statsDock->resize(700, 200);

	// There is one toggle more than there are main docks: indexes 0 to 4 pair with mainDocks, and
	// index 5 falls through to the statistics dock.
	for (size_t i = 0; i < widgets.dockToggles.size(); i++) {
		QDockWidget *dock =
		    i < widgets.mainDocks.size() ? widgets.mainDocks[i] : statsDock.data();
		// Unchecked before the link exists, so the dock itself is not hidden by it; from then on
		// the dock's own showing and hiding moves the check mark.
		widgets.dockToggles[i]->setChecked(false);
		LinkDockToMenuAction(dock, widgets.dockToggles[i]);
	}

	// Qt emits this signal only while the window's context menu policy is Qt::CustomContextMenu.
	connect(window, &QWidget::customContextMenuRequested, this, &WindowLayout::ShowWindowMenu);
	connect(widgets.fullscreen, &QAction::triggered, this,
		&WindowLayout::ToggleFullscreenInterface);
	connect(widgets.resetUI, &QAction::triggered, this, &WindowLayout::ResetUI);
	connect(widgets.alwaysOnTop, &QAction::triggered, this,
		&WindowLayout::QueueToggleAlwaysOnTop);
	/* Reset from the menu asks before it moves extra docks. */
	connect(widgets.resetDocks, &QAction::triggered, this, [this] { ResetDocks(false); });
	connect(widgets.lockDocks, &QAction::toggled, this, &WindowLayout::SetDocksLocked);
	// The indexes follow the order given at Widgets::viewToggles: 2 is the source icons, 3 the
	// status bar. Reordering that array would connect the wrong handlers here.
	connect(widgets.viewToggles[2], &QAction::toggled, this,
		&WindowLayout::SetSourceIconsVisible);
	connect(widgets.viewToggles[3], &QAction::toggled, this,
		&WindowLayout::SetStatusBarVisible);
}

QDockWidget *WindowLayout::StatsDock() const
{
	return statsDock;
}

void WindowLayout::PruneExtraDocks()
{
	// Walks from the end so that an erase shifts only entries already visited. With three entries
	// and the middle one null, i = 3 keeps the last, i = 2 erases index 1 and i = 1 keeps the
	// first; counting down to 1 also keeps the unsigned index from wrapping on an empty list.
	for (size_t i = extraDocks.size(); i > 0; i--)
		if (!extraDocks[i - 1])
			extraDocks.erase(extraDocks.begin() + (ptrdiff_t)(i - 1));
}

QAction *WindowLayout::AddDockWidget(QDockWidget *dock)
{
	QAction *action = widgets.docksMenu->addAction(dock->windowTitle());
	action->setProperty("uuid", dock->property("uuid").toString());
	action->setCheckable(true);
	LinkDockToMenuAction(dock, action);
	extraDocks.push_back(dock);
	// The lock is read from the menu's toggle, so a dock added while the docks are locked starts
	// out locked as well.
	dock->setFeatures(widgets.lockDocks->isChecked() ? QDockWidget::NoDockWidgetFeatures
							 : allDockFeatures);
	PruneExtraDocks();
	return action;
}

void WindowLayout::RestoreDocks()
{
	config_t *global = App()->GlobalConfig();
	// The state is the base64 text of a QMainWindow::saveState. If there is none, or Qt refuses
	// it, the default layout is forced, without the question about extra docks.
	const char *dockState = config_get_string(global, "BasicWindow", "DockState");
	if (!dockState ||
	    !widgets.window->restoreState(QByteArray::fromBase64(QByteArray(dockState))))
		ResetDocks(true);

	// Runs once per configuration that carries Pre23Defaults: the stored lock is dropped, so the
	// read below yields the default, and ResetDockLock23 records this so that a lock the user sets
	// later is kept.
	if (config_get_bool(global, "General", "Pre23Defaults") &&
	    !config_get_bool(global, "General", "ResetDockLock23")) {
		config_set_bool(global, "General", "ResetDockLock23", true);
		config_remove_value(global, "BasicWindow", "DocksLocked");
		config_save_safe(global, "tmp", nullptr);
	}
	bool locked = config_get_bool(global, "BasicWindow", "DocksLocked");
	SetDocksLocked(locked);
	// SetDocksLocked has just run and is also connected to this toggle, so the signal is blocked
	// to avoid a second pass.
	QSignalBlocker block(widgets.lockDocks);
	widgets.lockDocks->setChecked(locked);
}

void WindowLayout::ResetDocks(bool force)
{
	QMainWindow *window = widgets.window;
	PruneExtraDocks();
	// The question comes before anything is moved, so answering No leaves the layout as it was.
	if (!extraDocks.empty() && !force &&
	    VEKMessageBox::question(window, QTStr("ResetUIWarning.Title"),
				    QTStr("ResetUIWarning.Text")) == QMessageBox::No)
		return;

	for (size_t i = extraDocks.size(); i > 0; i--) {
		QDockWidget *dock = extraDocks[i - 1];
		dock->setVisible(true);
		dock->setFloating(true);
		// Centres the dock over the window in screen coordinates. With the frame at (100, 50), a
		// window centre of (499, 299) and a dock centre of (99, 49), the dock goes to (500, 300).
		dock->move(window->frameGeometry().topLeft() + window->rect().center() -
			   dock->rect().center());
		dock->setVisible(false);
	}

	window->restoreState(startingDockLayout);

	const int w = window->width(), h = window->height();
	// Integer shares of the window. At 1000 by 800 the widths are 225, 225, 290, 50 and 210, and
	// each height is 180; the mixer's width is what the other four leave, so rounding losses end
	// up there and the sum stays the window's width.
	const int cx22_5 = w * 225 / 1000;
	const int cx5 = w * 5 / 100;
	const int cx21 = w * 21 / 100;
	const int cy22_5 = h * 225 / 1000;

	QList<QDockWidget *> docks(widgets.mainDocks.begin(), widgets.mainDocks.end());
	for (QDockWidget *dock : docks)
		dock->setVisible(true);
	statsDock->setVisible(false);
	statsDock->setFloating(true);

	/* The docks just shown take part in the sizes only once laid out. */
	window->layout()->activate();
	// The sizes pair with docks by position: scenes, sources, mixer, transitions, controls.
	window->resizeDocks(docks, {cy22_5, cy22_5, cy22_5, cy22_5, cy22_5}, Qt::Vertical);
	window->resizeDocks(docks, {cx22_5, cx22_5, w - 2 * cx22_5 - cx21 - cx5, cx5, cx21},
			    Qt::Horizontal);
	window->activateWindow();
}

void WindowLayout::SetDocksLocked(bool lock)
{
	// Main docks never get the close button, even unlocked; their Docks menu toggles are what
	// hides them.
	const QDockWidget::DockWidgetFeatures mainFeatures =
	    lock ? QDockWidget::NoDockWidgetFeatures
		 : QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable;
	const QDockWidget::DockWidgetFeatures otherFeatures =
	    lock ? QDockWidget::NoDockWidgetFeatures : allDockFeatures;
	for (QDockWidget *dock : widgets.mainDocks)
		dock->setFeatures(mainFeatures);
	if (statsDock)
		statsDock->setFeatures(otherFeatures);
	// Pruned first, because the loop below uses each entry without a null check.
	PruneExtraDocks();
	for (const QPointer<QDockWidget> &dock : extraDocks)
		dock->setFeatures(otherFeatures);
}

void WindowLayout::ResetUI()
{
	// The user can decline the dock reset, yet the toggles below are checked either way. A toggle
	// that was off emits toggled and so runs its handler, which for the icons and the status bar
	// also stores the setting; one already on emits nothing.
	ResetDocks(false);
	for (QAction *toggle : widgets.viewToggles)
		toggle->setChecked(true);
}

void WindowLayout::SetSourceIconsVisible(bool visible)
{
	widgets.sources->SetIconsShown(visible);
	dialogs.SetIconsVisible(visible);
	config_set_bool(App()->GlobalConfig(), "BasicWindow", "ShowSourceIcons", visible);
}

void WindowLayout::SetStatusBarVisible(bool visible)
{
	widgets.statusBar->setVisible(visible);
	config_set_bool(App()->GlobalConfig(), "BasicWindow", "ShowStatusBar", visible);
}

void WindowLayout::QueueToggleAlwaysOnTop()
{
	// Runs from the event loop once the menu action's handling has returned; the call is dropped
	// if the layout is destroyed first.
	QMetaObject::invokeMethod(
	    this, [this] { ToggleAlwaysOnTop(); }, Qt::QueuedConnection);
}

void WindowLayout::ToggleAlwaysOnTop()
{
	QMainWindow *window = widgets.window;
	// The window's real state decides, not the action's check mark, which a click may already have
	// flipped. Setting the mark does not come back here, since setChecked emits toggled and only
	// triggered is connected.
	bool on = !IsAlwaysOnTop(window);
	widgets.alwaysOnTop->setChecked(on);
	SetAlwaysOnTop(window, on);
	// Changing a window's flags in Qt hides it, so it is shown again.
	window->show();
}

void WindowLayout::ToggleFullscreenInterface()
{
	QMainWindow *window = widgets.window;
	if (window->isFullScreen())
		window->showNormal();
	else
		window->showFullScreen();
}

void WindowLayout::ShowWindowMenu(const QPoint &pos)
{
	QWidget *child = widgets.window->childAt(pos);
	QPoint global = widgets.window->mapToGlobal(pos);
	// A click on no child widget gets the whole Docks menu.
	if (!child) {
		widgets.docksMenu->exec(global);
		return;
	}
	// Only a click that lands on a dock itself goes on; one on a widget inside a dock is ignored
	// unless its class name also contains "Dock".
	if (!QString(child->metaObject()->className()).contains("Dock") ||
	    child->objectName().isEmpty())
		return;
	// The click is handed on as the list's own context menu signal, with the position mapped from
	// the screen into that list's coordinates. The mixer takes no position and is null until
	// AttachMixer.
	const QString name = child->objectName();
	if (name == "scenesDock")
		emit widgets.scenes->customContextMenuRequested(
		    widgets.scenes->mapFromGlobal(global));
	else if (name == "sourcesDock")
		emit widgets.sources->customContextMenuRequested(
		    widgets.sources->mapFromGlobal(global));
	else if (name == "mixerDock" && mixer)
		mixer->StackedMixerAreaContextMenuRequested();
}
