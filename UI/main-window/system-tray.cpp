/* The window in the system tray, and what every output's start and stop
 * hold: the profile menu lock, sleep inhibition, the process priority, the
 * taskbar overlay and the tray icon's look. UI thread only. */

#include "main-window/main-window.hpp"
#include "main-window/main-window-form.hpp"
#include "output/output-handler.hpp"
#include "launch-options.hpp"
#include "platform.hpp"
#include "vek-app.hpp"

#include <util/config-file.h>

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QWindowStateChangeEvent>

#include <cstring>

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
	return priority && *priority && strcmp(priority, "Normal") != 0 ? priority : nullptr;
}

void VEKBasic::OutputActivated(bool force)
{
	if (!ui->profileMenu->isEnabled() && !force)
		return;
	ui->profileMenu->setEnabled(false);
	App()->BeginSleepInhibit();
	if (const char *priority = ChosenPriority())
		SetProcessPriority(priority);
	TaskbarOverlaySetStatus(1);
	if (TrayShown(trayIcon))
		trayIcon->setIcon(TrayIcon(TrayState::Active));
}

void VEKBasic::OutputDeactivated()
{
	const bool active = AnyOutputActive();
	if (active || ui->profileMenu->isEnabled()) {
		if (!active || !TrayShown(trayIcon))
			return;
		const bool paused = RecordingPausedFlag;
		trayIcon->setIcon(TrayIcon(paused ? TrayState::Paused : TrayState::Active));
		TaskbarOverlaySetStatus(paused ? 2 : 1);
		return;
	}
	ui->profileMenu->setEnabled(true);
	App()->EndSleepInhibit();
	if (ChosenPriority())
		SetProcessPriority("Normal");
	TaskbarOverlaySetStatus(0);
	if (TrayShown(trayIcon))
		trayIcon->setIcon(TrayIcon(TrayState::Idle));
}

QAction *VEKBasic::OutputTrayEntry(OutputControls::TrayEntry entry)
{
	switch (entry) {
	case OutputControls::TrayEntry::Stream:
		return sysTrayStream;
	case OutputControls::TrayEntry::Record:
		return sysTrayRecord;
	case OutputControls::TrayEntry::ReplayBuffer:
		return sysTrayReplayBuffer;
	case OutputControls::TrayEntry::VirtualCam:
		return sysTrayVirtualCam;
	}
	return nullptr;
}

void VEKBasic::ShowTrayPaused(bool paused)
{
	if (trayIcon && trayIcon->isVisible())
		trayIcon->setIcon(TrayIcon(paused ? TrayState::Paused : TrayState::Active));
}

/* One entry per screen, as the screens are now. */
static void RefillProjectorMenus(VEKBasic *main)
{
	if (QMenu *menu = main->trayPreviewProjector.data()) {
		menu->clear();
		ProjectorMenus::AddProjectorMenuMonitors(menu, &main->Projectors(),
							 &ProjectorMenus::OpenPreviewProjector);
	}
	if (QMenu *menu = main->trayProgramProjector.data()) {
		menu->clear();
		ProjectorMenus::AddProjectorMenuMonitors(
		    menu, &main->Projectors(), &ProjectorMenus::OpenStudioProgramProjector);
	}
}

void VEKBasic::CreateSystemTray()
{
	trayIcon = std::make_unique<QSystemTrayIcon>(TrayIcon(TrayState::Idle), this);
	trayIcon->setToolTip("Devud-VEK-Real-Time");

	auto text = [](bool on, const char *stop, const char *start) {
		return QTStr(on ? stop : start);
	};
	trayMenu = std::make_unique<QMenu>();
	showHide = new QAction(QTStr("Basic.SystemTray.Show"), trayMenu.get());
	sysTrayStream = new QAction(
	    text(StreamingActive(), "Basic.Main.StopStreaming", "Basic.Main.StartStreaming"),
	    trayMenu.get());
	sysTrayRecord = new QAction(
	    text(RecordingActive(), "Basic.Main.StopRecording", "Basic.Main.StartRecording"),
	    trayMenu.get());
	sysTrayReplayBuffer = new QAction(text(ReplayBufferActive(), "Basic.Main.StopReplayBuffer",
					       "Basic.Main.StartReplayBuffer"),
					  trayMenu.get());
	sysTrayVirtualCam = new QAction(
	    text(VirtualCamActive(), "Basic.Main.StopVirtualCam", "Basic.Main.StartVirtualCam"),
	    trayMenu.get());
	sysTrayExit = new QAction(QTStr("Exit"), trayMenu.get());

	trayPreviewProjector = new QMenu(QTStr("PreviewProjector"), trayMenu.get());
	trayProgramProjector = new QMenu(QTStr("StudioProgramProjector"), trayMenu.get());
	RefillProjectorMenus(this);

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

	sysTrayReplayBuffer->setEnabled(outputHandler && outputHandler->replayOutput);
	sysTrayVirtualCam->setEnabled(vcamEnabled);

	if (AnyOutputActive())
		OutputActivated(true);

	if (!trayClick) {
		trayClick = new QTimer(this);
		trayClick->setSingleShot(true);
		connect(trayClick.data(), &QTimer::timeout, this, &VEKBasic::ToggleShowHide);
	}
	connect(trayIcon.get(), &QSystemTrayIcon::activated, this, &VEKBasic::IconActivated);
	connect(showHide.data(), &QAction::triggered, this, &VEKBasic::ToggleShowHide);
	connect(sysTrayStream.data(), &QAction::triggered, this, &VEKBasic::StreamButtonClicked);
	connect(sysTrayRecord.data(), &QAction::triggered, this, &VEKBasic::RecordButtonClicked);
	connect(sysTrayReplayBuffer.data(), &QAction::triggered, this,
		&VEKBasic::ReplayBufferClicked);
	connect(sysTrayVirtualCam.data(), &QAction::triggered, this, &VEKBasic::VCamButtonClicked);
	connect(sysTrayExit.data(), &QAction::triggered, this, &QWidget::close);
}

void VEKBasic::UpdateSystemTray(bool firstStart)
{
	if (!QSystemTrayIcon::isSystemTrayAvailable() || (!trayIcon && !firstStart))
		return;

	config_t *global = App()->GlobalConfig();
	const bool whenStarted = config_get_bool(global, "BasicWindow", "SysTrayWhenStarted");
	const bool enabled = config_get_bool(global, "BasicWindow", "SysTrayEnabled");
	if (firstStart)
		CreateSystemTray();

	if (enabled) {
		trayIcon->show();
		if (firstStart && (whenStarted || LaunchOptions.minimizeToTray)) {
			EnablePreviewDisplay(false);
			LaunchOptions.minimizeToTray = false;
		}
	} else {
		trayIcon->hide();
	}
	showHide->setText(QTStr(isVisible() ? "Basic.SystemTray.Hide" : "Basic.SystemTray.Show"));
}

void VEKBasic::SysTrayNotify(const QString &text, QSystemTrayIcon::MessageIcon icon)
{
	if (TrayShown(trayIcon) && QSystemTrayIcon::supportsMessages())
		trayIcon->showMessage("Devud-VEK-Real-Time", text, icon, 10000);
}

void VEKBasic::IconActivated(QSystemTrayIcon::ActivationReason reason)
{
	RefillProjectorMenus(this);
	/* The tray reports each press of a double click as a click too. The
	 * preview follows the window in SetShowing alone: switched here as
	 * well, it went blank in a window a modal dialog kept shown. */
	if (reason == QSystemTrayIcon::DoubleClick)
		trayClick->stop();
	else if (reason == QSystemTrayIcon::Trigger)
		trayClick->start(QApplication::doubleClickInterval());
}

void VEKBasic::ToggleShowHide()
{
	if (isVisible()) {
		for (QDialog *dialog : findChildren<QDialog *>(Qt::FindDirectChildrenOnly))
			if (dialog->isVisible() && dialog->windowModality() != Qt::NonModal)
				return;
		for (QWidget *widget : QApplication::topLevelWidgets())
			if (qobject_cast<QMessageBox *>(widget) && widget->isVisible())
				return;
	}
	SetShowing(!isVisible());
}

void VEKBasic::SetShowing(bool showing)
{
	if (showing && !isVisible()) {
		if (showHide)
			showHide->setText(QTStr("Basic.SystemTray.Hide"));
		QTimer::singleShot(0, this, &QWidget::show);
		if (previewShown)
			EnablePreviewDisplay(true);
		raise();
		activateWindow();
		for (int i = 0; i < hiddenDialogs.size(); i++) {
			if (!hiddenDialogs[i])
				continue;
			hiddenDialogs[i]->move(hiddenDialogPositions.value(i));
			hiddenDialogs[i]->show();
		}
		if (config_get_bool(App()->GlobalConfig(), "BasicWindow", "SysTrayMinimizeToTray"))
			setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
	} else if (!showing && isVisible()) {
		config_set_string(App()->GlobalConfig(), "BasicWindow", "geometry",
				  saveGeometry().toBase64().constData());
		hiddenDialogs.clear();
		hiddenDialogPositions.clear();
		for (QDialog *dialog : findChildren<QDialog *>(Qt::FindDirectChildrenOnly)) {
			if (!dialog->isVisible())
				continue;
			hiddenDialogs.append(dialog);
			hiddenDialogPositions.append(dialog->pos());
			dialog->hide();
		}
		if (showHide)
			showHide->setText(QTStr("Basic.SystemTray.Show"));
		QTimer::singleShot(0, this, &QWidget::hide);
		if (previewShown)
			EnablePreviewDisplay(false);
	}
}

void VEKBasic::changeEvent(QEvent *event)
{
	if (event->type() == QEvent::WindowStateChange) {
		auto *change = static_cast<QWindowStateChangeEvent *>(event);
		if (isMinimized()) {
			if (TrayShown(trayIcon) &&
			    config_get_bool(App()->GlobalConfig(), "BasicWindow",
					    "SysTrayMinimizeToTray")) {
				ToggleShowHide();
				return;
			}
			if (previewShown)
				EnablePreviewDisplay(false);
		} else if ((change->oldState() & Qt::WindowMinimized) && isVisible() &&
			   previewShown) {
			EnablePreviewDisplay(true);
		}
	}
	VEKMainWindow::changeEvent(event);
}
