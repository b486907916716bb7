#pragma once

/* The scenes dock: one row per scene in the collection's order (the
 * collection store holds the order, the list shows it), and the scene
 * operations of its tool bar and menu: adding, duplicating, removing,
 * renaming and moving, each through the undo stack. UI thread only: the
 * core's scene signals arrive queued. */

#include "main-window/core-source-signals.hpp"
#include "widgets/vek-handles.hpp"

#include <vek-frontend-api.h>

#include <QObject>
#include <QPointer>

#include <string>
#include <vector>

class CollectionStore;
class ContextBar;
class ItemClipboard;
class Screenshots;
class SourceDialogs;
class SourcesDock;
class StudioMode;
class TransitionMenus;
class ProjectorMenus;
class QAction;
class QDockWidget;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPoint;
class QString;
class QWidget;
class SceneTree;
class SourceTree;
class undo_stack;

/* Renames source, the list's current item, with an entry on undo; an empty
 * or taken name puts the old text back and warns (boxes on parent). */
void RenameListItem(QWidget *parent, undo_stack &undoStack, QListWidget *listWidget,
		    vek_source_t *source, const std::string &name);

class ScenesDock : public QObject, public CoreSourceSignals::SceneList
{
	Q_OBJECT

      public:
	/* What the scenes dock needs of the window. */
	class Window
	{
	      public:
		virtual void FrontendEvent(enum vek_frontend_event event) = 0;
		virtual VEKScene GetCurrentScene() const = 0;
		/* Makes scene current, as the window's scene switch does. */
		virtual void SelectScene(VEKSource scene, bool force) = 0;
		/* The current scene the other threads read, swapped alone. */
		virtual void StoreListScene(VEKScene scene) = 0;

	      protected:
		~Window() = default;
	};

	/* The dock's widgets, built by the window's form. */
	struct Widgets {
		/* Parent of the menus and boxes. */
		QWidget *window = nullptr;
		SceneTree *list = nullptr;
		QDockWidget *dock = nullptr;
		QAction *add = nullptr;
		QAction *remove = nullptr;
		QAction *up = nullptr;
		QAction *down = nullptr;
		/* The current scene's items: cleared with the scene's row,
		 * reloaded after a removed scene comes back. */
		SourceTree *sources = nullptr;
	};

	/* The parts the dock works with: studio mode's double-click
	 * transition, the context bar that follows the chosen scene, the
	 * sources dock's removal question and the listed scenes' item signals,
	 * and the scene menu's entries. */
	struct Parts {
		StudioMode *studio = nullptr;
		ContextBar *contextBar = nullptr;
		/* Null once the sources dock is gone: the rows' scene signals
		 * outlive it at shut-down. */
		QPointer<SourcesDock> sources;
		ItemClipboard *clipboard = nullptr;
		Screenshots *screenshots = nullptr;
		SourceDialogs *dialogs = nullptr;
		TransitionMenus *transitionMenus = nullptr;
		ProjectorMenus *projectors = nullptr;
	};

	/* collection and undo outlive the dock. */
	ScenesDock(Window *window, CollectionStore &collection, undo_stack &undo,
		   const Widgets &widgets);
	/* Once the parts are made, before the operator can use the list; all
	 * outlive the dock. */
	void Wire(const Parts &parts);
	~ScenesDock() override;

	/* The core's scene signals: a row for a new scene, with its hotkey and
	 * the scene's signals, or the row of a removed one gone. */
	void AddScene(VEKSource source) override;
	void RemoveScene(VEKSource source) override;
	/* Puts the rows in the collection's order. */
	void ShowSceneOrder();

	/* scene's sources saved under "array", the scene itself last: the
	 * listed sources when sources is given, else the scene's items. The
	 * JSON text is made already. */
	static VEKData CaptureSceneData(vek_scene_t *scene,
					const std::vector<VEKSource> *sources = nullptr);
	/* One entry restoring before on undo and after on redo; the caller
	 * keeps its snapshots. */
	void CreateSceneUndoRedoAction(const QString &name, vek_data_t *before, vek_data_t *after);

	/* F2 on the dock. */
	QAction *RenameAction() const { return renameSceneAction; }

      public slots:
	void PromptAddScene();
	void RemoveSceneFromList();
	void DuplicateSelectedScene();
	void RemoveSelectedScene();
	void MoveSceneUp();
	void MoveSceneDown();
	void MoveSceneToTop();
	void MoveSceneToBottom();
	void SwitchToListScene(QListWidgetItem *current, QListWidgetItem *prev);
	void TransitionToClickedScene(QListWidgetItem *item);
	void ShowSceneListMenu(const QPoint &pos);
	void EditSceneName();
	void SceneNameEdited(QWidget *editor);
	void ScenesReordered();
	/* A drag moved the scene at row from to row to. */
	void SceneDropped(int from, int to);

      private:
	void UndoSceneRemoval(const std::string &json);
	/* Brings back each source of a scene snapshot's JSON: existing ones
	 * are updated, missing ones loaded. */
	void RestoreSceneSnapshot(const std::string &json);
	void MoveCurrentSceneRow(bool relative, int offset, int refusedRow);

	Window *window;
	Parts parts;
	CollectionStore &collection;
	undo_stack &undo;
	QWidget *parent;
	/* The window's widgets may outlive the dock. */
	QPointer<SceneTree> list;
	QPointer<QDockWidget> dock;
	QPointer<SourceTree> sourceList;
	QPointer<QAction> renameSceneAction;
};
