#pragma once

/* The main window's docks and layout toggles: the Docks menu and its extra
 * docks, the statistics dock, the reset and the lock, the source icons, the
 * status bar, always on top, full screen and the window-level menu over the
 * docks. UI thread only. */

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <array>
#include <vector>

class AudioMixer;
class QAction;
class QDockWidget;
class QMainWindow;
class QMenu;
class QPoint;
class QWidget;
class SourceDialogs;
class SourceTree;

/* Keeps dock's visibility and the checkable action in step, each side's
 * signals blocked while the other sets it. */
void LinkDockToMenuAction(QDockWidget *dock, QAction *action);

class WindowLayout : public QObject
{
	Q_OBJECT

      public:
	/* The form's widgets; they outlive the layout. */
	struct Widgets {
		QMainWindow *window = nullptr;
		QMenu *docksMenu = nullptr;
		/* Scenes, sources, mixer, transitions and controls. */
		std::array<QDockWidget *, 5> mainDocks{};
		/* Their Docks menu toggles, index for index, then the
		 * statistics dock's. */
		std::array<QAction *, 6> dockToggles{};
		QAction *resetDocks = nullptr;
		QAction *lockDocks = nullptr;
		QAction *resetUI = nullptr;
		/* The View menu's toggles a UI reset checks again, in this
		 * order: list toolbars, context bar, source icons, status bar. */
		std::array<QAction *, 4> viewToggles{};
		QAction *alwaysOnTop = nullptr;
		QAction *fullscreen = nullptr;
		QWidget *statusBar = nullptr;
		QWidget *scenes = nullptr;
		SourceTree *sources = nullptr;
	};

	/* Made once the form is built: takes the start-up dock layout, then
	 * adds the statistics dock and connects the actions. */
	WindowLayout(const Widgets &widgets, SourceDialogs &dialogs);
	/* The mixer, whose own menu a right click over its dock opens; made
	 * after the layout, it outlives it. */
	void AttachMixer(AudioMixer &audioMixer) { mixer = &audioMixer; }

	QDockWidget *StatsDock() const;
	/* The docks added through AddDockWidget, in adding order; an entry
	 * goes null when its dock dies and is pruned at the next walk. */
	const std::vector<QPointer<QDockWidget>> &ExtraDocks() const { return extraDocks; }

	/* Lists a dock the caller placed in the window; the Docks menu's new
	 * entry, owned by the menu. */
	QAction *AddDockWidget(QDockWidget *dock);
	/* The saved dock state and lock, or the default layout. */
	void RestoreDocks();

      public slots:
	void ResetDocks(bool force = false);
	void SetDocksLocked(bool lock);
	void ResetUI();
	void SetSourceIconsVisible(bool visible);
	void SetStatusBarVisible(bool visible);
	void QueueToggleAlwaysOnTop();
	void ToggleAlwaysOnTop();
	void ToggleFullscreenInterface();
	void ShowWindowMenu(const QPoint &pos);

      private:
	/* Drops the entries whose docks are gone, from the end. */
	void PruneExtraDocks();

	AudioMixer *mixer = nullptr;
	Widgets widgets;
	SourceDialogs &dialogs;
	QByteArray startingDockLayout;
	QPointer<QDockWidget> statsDock;
	std::vector<QPointer<QDockWidget>> extraDocks;
};
