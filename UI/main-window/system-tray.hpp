#pragma once

/* The window in the system tray, and what every output's start and stop
 * hold: the profile menu lock, sleep inhibition, the process priority, the
 * taskbar overlay and the tray icon's look. UI thread only. */

#include "main-window/output-controls.hpp"

#include <QAction>
#include <QIcon>
#include <QList>
#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSystemTrayIcon>

#include <memory>

class MainPreview;
class OutputSetup;
class ProjectorMenus;
class QDialog;
class QTimer;
class QWidget;

/* The tray icon's three looks. */
enum class TrayState { Idle, Active, Paused };
/* The theme's icon for the state, else the program's own drawing. */
QIcon TrayIcon(TrayState state);

class SystemTray : public QObject, public OutputControls::Tray
{
	Q_OBJECT

      public:
	/* The siblings the tray works with; both outlive it. */
	struct Parts {
		/* The outputs' activity (a delayed stream's wait included), the
		 * replay buffer and the virtual camera's presence. */
		const OutputSetup &outputs;
		/* Shown and hidden with the window. */
		MainPreview &preview;
	};

	/* The output entries' and the projector menus' parts. They report to
	 * the tray or are made after it, so they come in a wiring step; the
	 * window keeps them while its tray is in use. Before it the entries
	 * offer a start and do nothing, and the projector menus stay empty. */
	struct Wiring {
		/* Whether each output runs, and its button's click. */
		OutputControls *controls = nullptr;
		ProjectorMenus *projectors = nullptr;
	};

	/* window: the main window, shown and hidden here and parent of the
	 * icon; profileMenu: locked while outputs run. Both outlive the
	 * tray. */
	SystemTray(const Parts &parts, QWidget *window, QMenu *profileMenu);
	~SystemTray() override;
	/* Before the icon is made. */
	void Wire(const Wiring &wired) { wiring = wired; }

	/* firstStart makes the icon, when the system has a tray; later calls
	 * only show or hide it as the settings say. */
	void UpdateSystemTray(bool firstStart);
	void CreateSystemTray();

	/* The outputs' side. */
	void OutputActivated(bool force) override;
	void OutputDeactivated() override;
	void SysTrayNotify(const QString &text, QSystemTrayIcon::MessageIcon icon) override;
	QAction *TrayEntryAction(OutputControls::TrayEntry entry) override;
	void ShowTrayPaused(bool paused) override;

	/* The window's state changed from oldState. True when minimising
	 * hid the window to the tray instead, and the change goes no
	 * further. */
	bool WindowStateChanged(Qt::WindowStates oldState);

	/* Null while there is no tray. */
	QSystemTrayIcon *Icon() const { return trayIcon.get(); }
	QMenu *Menu() const { return trayMenu.get(); }
	QAction *ShowHideAction() const { return showHide; }
	QAction *ExitAction() const { return sysTrayExit; }
	QMenu *PreviewProjectorMenu() const { return trayPreviewProjector; }
	QMenu *ProgramProjectorMenu() const { return trayProgramProjector; }
	/* Runs while a click waits to tell itself from a double click. */
	bool ClickPending() const;
	/* The icon and its menu go; the tray is as before the first start. */
	void RemoveIcon();

      public slots:
	void IconActivated(QSystemTrayIcon::ActivationReason reason);
	void ToggleShowHide();
	void SetShowing(bool showing);

      private:
	void RefillProjectorMenus();
	/* One entry per screen, opening the preview's projector or, with
	 * program, the program's. */
	void FillProjectorMenu(QMenu *menu, bool program);
	bool EntryActive(OutputControls::TrayEntry entry) const;
	void EntryClicked(OutputControls::TrayEntry entry);

	Parts parts;
	Wiring wiring;
	QWidget *window;
	QMenu *profileMenu;

	/* The icon (replaced whole) and its actions, while there is a system
	 * tray. */
	std::unique_ptr<QSystemTrayIcon> trayIcon;
	std::unique_ptr<QMenu> trayMenu;
	QPointer<QAction> showHide;
	QPointer<QAction> sysTrayStream;
	QPointer<QAction> sysTrayRecord;
	QPointer<QAction> sysTrayReplayBuffer;
	QPointer<QAction> sysTrayVirtualCam;
	QPointer<QAction> sysTrayExit;
	QPointer<QMenu> trayPreviewProjector;
	QPointer<QMenu> trayProgramProjector;
	/* A click on the icon acts once the double-click interval passed
	 * without a double click. */
	QPointer<QTimer> trayClick;
	/* The dialogs hidden with the window and where they were, index for
	 * index. */
	QList<QPointer<QDialog>> hiddenDialogs;
	QList<QPoint> hiddenDialogPositions;
};
