/* The window in the system tray, and what every output's start and stop
 * hold: the profile menu lock, sleep inhibition, the process priority, the
 * taskbar overlay and the tray icon's look. UI thread only. */

#include "main-window/system-tray.hpp"
#include "output/output-handler.hpp"
#include "output/output-setup.hpp"
#include "scene-editing/main-preview.hpp"
#include "main-window/projector-menus.hpp"
#include "app-core/launch-options.hpp"
#include "platform.hpp"
#include "vek-app.hpp"

#include <util/config-file.h>

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

#include <cstring>

using TrayEntry = OutputControls::TrayEntry;

// The desktop's icon theme is asked first; the built-in picture serves where the theme has no icon
// of that name.
QIcon TrayIcon(TrayState state)
{
	switch (state) {
	case TrayState::Active:
		return QIcon::fromTheme("vek-tray-active", QIcon(":/res/images/tray_active.png"));
	case TrayState::Paused:
		return QIcon::fromTheme("vek-tray-paused", QIcon(":/res/images/vek_paused.png"));
	case TrayState::Idle:
		break;
	}
	return QIcon::fromTheme("vek-tray", QIcon(":/res/images/vek.png"));
}

static bool TrayShown(const std::unique_ptr<QSystemTrayIcon> &icon)
{
	return icon && icon->isVisible();
}

/* The priority to apply, or null when it is never touched. */
static const char *ChosenPriority()
{
	const char *priority =
	    config_get_string(App()->GlobalConfig(), "General", "ProcessPriority");
	// Missing, empty and "Normal" all give null. "High" is returned as it is, so an output's start
	// applies it and the last one's stop goes back to "Normal".
	return priority && *priority && strcmp(priority, "Normal") != 0 ? priority : nullptr;
}

static bool MinimizeToTray()
{
	return config_get_bool(App()->GlobalConfig(), "BasicWindow", "SysTrayMinimizeToTray");
}

SystemTray::SystemTray(const Parts &parts, QWidget *window, QMenu *profileMenu)
    : parts(parts), window(window), profileMenu(profileMenu)
{
}

SystemTray::~SystemTray() = default;

void SystemTray::OutputActivated(bool force)
{
	// The disabled profile menu doubles as the mark that the hold is on. When a recording starts
	// during a stream the menu is already disabled, so the call ends here; force goes past that
	// for an icon made after the start.
	if (!profileMenu->isEnabled() && !force)
		return;
	profileMenu->setEnabled(false);
	App()->BeginSleepInhibit();
	if (const char *priority = ChosenPriority())
		SetProcessPriority(priority);
	TaskbarOverlaySetStatus(1);
	if (TrayShown(trayIcon))
		trayIcon->setIcon(TrayIcon(TrayState::Active));
}

void SystemTray::OutputDeactivated()
{
	const bool active = parts.outputs.Active();
	// Two cases end here: an output still runs, and only the icon and overlay may change, or the
	// menu is enabled already and the hold is gone. With a paused recording left after a stream
	// stops, the icon turns to paused and the overlay to 2.
	if (active || profileMenu->isEnabled()) {
		if (!active || !TrayShown(trayIcon))
			return;
		const bool paused = RecordingPausedFlag;
		trayIcon->setIcon(TrayIcon(paused ? TrayState::Paused : TrayState::Active));
		TaskbarOverlaySetStatus(paused ? 2 : 1);
		return;
	}
	profileMenu->setEnabled(true);
	App()->EndSleepInhibit();
	if (ChosenPriority())
		SetProcessPriority("Normal");
	TaskbarOverlaySetStatus(0);
	if (TrayShown(trayIcon))
		trayIcon->setIcon(TrayIcon(TrayState::Idle));
}

QAction *SystemTray::TrayEntryAction(TrayEntry entry)
{
	switch (entry) {
	case TrayEntry::Stream:
		return sysTrayStream;
	case TrayEntry::Record:
		return sysTrayRecord;
	case TrayEntry::ReplayBuffer:
		return sysTrayReplayBuffer;
	case TrayEntry::VirtualCam:
		return sysTrayVirtualCam;
	}
	return nullptr;
}

void SystemTray::ShowTrayPaused(bool paused)
{
	if (TrayShown(trayIcon))
		trayIcon->setIcon(TrayIcon(paused ? TrayState::Paused : TrayState::Active));
}

bool SystemTray::ClickPending() const
{
	return trayClick && trayClick->isActive();
}

void SystemTray::RemoveIcon()
{
	if (trayMenu)
		trayMenu->hide();
	// The icon goes first, since it points to the menu without owning it.
	trayIcon.reset();
	trayMenu.reset();
}

/* One entry per screen, as the screens are now. */
void SystemTray::RefillProjectorMenus()
{
	// Both menus are null before the tray is made and after its menu is gone. Clearing first keeps
	// a second filling from listing the screens twice.
	if (QMenu *menu = trayPreviewProjector.data()) {
		menu->clear();
		FillProjectorMenu(menu, false);
	}
	if (QMenu *menu = trayProgramProjector.data()) {
		menu->clear();
		FillProjectorMenu(menu, true);
	}
}

void SystemTray::FillProjectorMenu(QMenu *menu, bool program)
{
	// Until the projectors are wired the submenu stays empty; a later refill fills it.
	if (!wiring.projectors)
		return;
	ProjectorMenus::AddProjectorMenuMonitors(menu, wiring.projectors,
						 program
						     ? &ProjectorMenus::OpenStudioProgramProjector
						     : &ProjectorMenus::OpenPreviewProjector);
}

bool SystemTray::EntryActive(TrayEntry entry) const
{
	OutputControls *controls = wiring.controls;
	if (!controls)
		return false;
	switch (entry) {
	case TrayEntry::Stream:
		return controls->StreamingActive();
	case TrayEntry::Record:
		return controls->RecordingActive();
	case TrayEntry::ReplayBuffer:
		return controls->ReplayBufferActive();
	case TrayEntry::VirtualCam:
		return controls->VirtualCamActive();
	}
	return false;
}

void SystemTray::EntryClicked(TrayEntry entry)
{
	OutputControls *controls = wiring.controls;
	if (!controls)
		return;
	switch (entry) {
	case TrayEntry::Stream:
		controls->StreamButtonClicked();
		break;
	case TrayEntry::Record:
		controls->RecordButtonClicked();
		break;
	case TrayEntry::ReplayBuffer:
		controls->ReplayBufferClicked();
		break;
	case TrayEntry::VirtualCam:
		controls->VCamButtonClicked();
		break;
	}
}

void SystemTray::CreateSystemTray()
{
	trayIcon = std::make_unique<QSystemTrayIcon>(TrayIcon(TrayState::Idle), window);
	trayIcon->setToolTip("Devud-VEK-Real-Time");

	trayMenu = std::make_unique<QMenu>();
	auto entry = [this](TrayEntry kind, const char *stop, const char *start) {
		// The text is picked once, from the state at this moment: with a stream running, the
		// stream entry is made with its stop text.
		return new QAction(QTStr(EntryActive(kind) ? stop : start), trayMenu.get());
	};
	showHide = new QAction(QTStr("Basic.SystemTray.Show"), trayMenu.get());
	sysTrayStream =
	    entry(TrayEntry::Stream, "Basic.Main.StopStreaming", "Basic.Main.StartStreaming");
	sysTrayRecord =
	    entry(TrayEntry::Record, "Basic.Main.StopRecording", "Basic.Main.StartRecording");
	sysTrayReplayBuffer = entry(TrayEntry::ReplayBuffer, "Basic.Main.StopReplayBuffer",
				    "Basic.Main.StartReplayBuffer");
	sysTrayVirtualCam =
	    entry(TrayEntry::VirtualCam, "Basic.Main.StopVirtualCam", "Basic.Main.StartVirtualCam");
	sysTrayExit = new QAction(QTStr("Exit"), trayMenu.get());

	trayPreviewProjector = new QMenu(QTStr("PreviewProjector"), trayMenu.get());
	trayProgramProjector = new QMenu(QTStr("StudioProgramProjector"), trayMenu.get());
	RefillProjectorMenus();

	trayMenu->addAction(showHide);
	trayMenu->addSeparator();
	trayMenu->addMenu(trayPreviewProjector);
	trayMenu->addMenu(trayProgramProjector);
	trayMenu->addSeparator();
	trayMenu->addActions(
	    {sysTrayStream, sysTrayRecord, sysTrayReplayBuffer, sysTrayVirtualCam});
	trayMenu->addSeparator();
	trayMenu->addAction(sysTrayExit);
	trayIcon->setContextMenu(trayMenu.get());
	trayIcon->show();

	BasicOutputHandler *handler = parts.outputs.Handler();
	sysTrayReplayBuffer->setEnabled(handler && handler->replayOutput);
	sysTrayVirtualCam->setEnabled(parts.outputs.VirtualCamAvailable());

	// Comes after show, as OutputActivated changes the icon only while it is visible. Forced
	// because the output's start may have disabled the profile menu already.
	if (parts.outputs.Active())
		OutputActivated(true);

	// The timer belongs to this object, not to the menu, so it outlives RemoveIcon; the test keeps
	// a second creation from making and connecting another.
	if (!trayClick) {
		trayClick = new QTimer(this);
		trayClick->setSingleShot(true);
		connect(trayClick.data(), &QTimer::timeout, this, &SystemTray::ToggleShowHide);
	}
	connect(trayIcon.get(), &QSystemTrayIcon::activated, this, &SystemTray::IconActivated);
	connect(showHide.data(), &QAction::triggered, this, &SystemTray::ToggleShowHide);
	for (TrayEntry kind :
	     {TrayEntry::Stream, TrayEntry::Record, TrayEntry::ReplayBuffer, TrayEntry::VirtualCam})
		connect(TrayEntryAction(kind), &QAction::triggered, this,
			[this, kind] { EntryClicked(kind); });
	connect(sysTrayExit.data(), &QAction::triggered, window, &QWidget::close);
}

void SystemTray::UpdateSystemTray(bool firstStart)
{
	if (!QSystemTrayIcon::isSystemTrayAvailable() || (!trayIcon && !firstStart))
		return;

	config_t *global = App()->GlobalConfig();
	const bool whenStarted = config_get_bool(global, "BasicWindow", "SysTrayWhenStarted");
	const bool enabled = config_get_bool(global, "BasicWindow", "SysTrayEnabled");
	// Made even when the setting is off and then hidden below, so turning it on later needs only
	// show.
	if (firstStart)
		CreateSystemTray();

	if (enabled) {
		trayIcon->show();
		// The preview is switched off for a start in the tray; the window itself isn't hidden
		// here. The launch option is cleared so that it counts once.
		if (firstStart && (whenStarted || LaunchOptions.minimizeToTray)) {
			parts.preview.EnablePreviewDisplay(false);
			LaunchOptions.minimizeToTray = false;
		}
	} else {
		trayIcon->hide();
	}
	showHide->setText(
	    QTStr(window->isVisible() ? "Basic.SystemTray.Hide" : "Basic.SystemTray.Show"));
}

void SystemTray::SysTrayNotify(const QString &text, QSystemTrayIcon::MessageIcon icon)
{
	// Without a visible icon or message support the text is dropped. 10000 is the display time
	// asked for, in milliseconds.
	if (TrayShown(trayIcon) && QSystemTrayIcon::supportsMessages())
		trayIcon->showMessage("Devud-VEK-Real-Time", text, icon, 10000);
}

void SystemTray::IconActivated(QSystemTrayIcon::ActivationReason reason)
{
	// Refilled on each activation, so screens plugged in since the last one are listed.
	RefillProjectorMenus();
	/* The tray reports each press of a double click as a click too. The
	 * preview follows the window in SetShowing alone: switched here as
	 * well, it went blank in a window a modal dialog kept shown. */
	if (reason == QSystemTrayIcon::DoubleClick)
		trayClick->stop();
	else if (reason == QSystemTrayIcon::Trigger)
		trayClick->start(QApplication::doubleClickInterval());
}

void SystemTray::ToggleShowHide()
{
	// Only hiding is held back, while a modal dialog or a message box is open; showing goes
	// straight on.
	if (window->isVisible()) {
		for (QDialog *dialog : window->findChildren<QDialog *>(Qt::FindDirectChildrenOnly))
			if (dialog->isVisible() && dialog->windowModality() != Qt::NonModal)
				return;
		// Message boxes are sought among the top-level widgets, as they may have another parent
		// than the window, or none.
		for (QWidget *widget : QApplication::topLevelWidgets())
			if (qobject_cast<QMessageBox *>(widget) && widget->isVisible())
				return;
	}
	SetShowing(!window->isVisible());
}

void SystemTray::SetShowing(bool showing)
{
	const bool previewShown = parts.preview.PreviewShown();
	if (showing && !window->isVisible()) {
		if (showHide)
			showHide->setText(QTStr("Basic.SystemTray.Hide"));
		// Queued until the event loop runs again, so isVisible stays false for the rest of this
		// call.
		QTimer::singleShot(0, window, &QWidget::show);
		if (previewShown)
			parts.preview.EnablePreviewDisplay(true);
		window->raise();
		window->activateWindow();
		for (int i = 0; i < hiddenDialogs.size(); i++) {
			// Null if the dialog was deleted while hidden. It is skipped, not taken out, as the
			// positions share the index.
			if (!hiddenDialogs[i])
				continue;
			hiddenDialogs[i]->move(hiddenDialogPositions.value(i));
			hiddenDialogs[i]->show();
		}
		// A window that went to the tray by being minimized still has the minimized bit, and would
		// come back minimized if it were kept.
		if (MinimizeToTray())
			window->setWindowState((window->windowState() & ~Qt::WindowMinimized) |
					       Qt::WindowActive);
	} else if (!showing && window->isVisible()) {
		config_set_string(App()->GlobalConfig(), "BasicWindow", "geometry",
				  window->saveGeometry().toBase64().constData());
		hiddenDialogs.clear();
		hiddenDialogPositions.clear();
		for (QDialog *dialog :
		     window->findChildren<QDialog *>(Qt::FindDirectChildrenOnly)) {
			// Only dialogs open now are noted, so showing the window later doesn't open ones that
			// were closed. The position is read before the dialog is hidden.
			if (!dialog->isVisible())
				continue;
			hiddenDialogs.append(dialog);
			hiddenDialogPositions.append(dialog->pos());
			dialog->hide();
		}
		if (showHide)
			showHide->setText(QTStr("Basic.SystemTray.Show"));
		QTimer::singleShot(0, window, &QWidget::hide);
		if (previewShown)
			parts.preview.EnablePreviewDisplay(false);
	}
}

bool SystemTray::WindowStateChanged(Qt::WindowStates oldState)
{
	if (window->isMinimized()) {
		// A minimized window still counts as visible to Qt, so ToggleShowHide takes the hiding
		// way. True tells the caller that the minimize was handed to the tray.
		if (TrayShown(trayIcon) && MinimizeToTray()) {
			ToggleShowHide();
			return true;
		}
		if (parts.preview.PreviewShown())
			parts.preview.EnablePreviewDisplay(false);
	} else if ((oldState & Qt::WindowMinimized) && window->isVisible() &&
		   parts.preview.PreviewShown()) {
		// Only leaving the minimized state gets here: going from normal to maximized has no
		// minimized bit in oldState and leaves the preview alone.
		parts.preview.EnablePreviewDisplay(true);
	}
	return false;
}
