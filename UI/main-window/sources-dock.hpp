#pragma once

/* The sources dock's operations on the current scene's items: removal,
 * order moves and renaming in place, each change one undo entry of two
 * scene snapshots; and the list following the scenes' item signals. The
 * current scene stays the window's. UI thread only. */

#include "main-window/core-source-signals.hpp"
#include "widgets/vek-handles.hpp"

#include <QObject>
#include <QPointer>
#include <QString>

#include <vector>

class AudioMixer;
class CollectionStore;
class ContextBar;
class ProgramContext;
class QAction;
class QDockWidget;
class QListWidget;
class ProjectorMenus;
class QWidget;
class ScenesDock;
class SourceTree;
class SourceTreeItem;

class SourcesDock : public QObject, public CoreSourceSignals::SourceNames
{
	Q_OBJECT

      public:
	/* The siblings the dock works with; all outlive it. */
	struct Parts {
		/* The scene snapshots and their undo entries. */
		ScenesDock &scenes;
		/* Writes the items' changes; its saving is held while a
		 * collection loads, is cleared or made. */
		CollectionStore &collection;
		/* Shows a renamed source's new name. */
		ContextBar &contextBar;
		/* The scenes dock's rows: their count keeps the last scene, and
		 * a renamed scene's row shows its new name. */
		QListWidget &sceneList;
	};

	/* The parts made after the dock that take a source's new name. */
	struct RenameParts {
		AudioMixer *mixer = nullptr;
		ProjectorMenus *projectors = nullptr;
	};

	/* parent: the boxes' parent; sources and dock outlive this object.
	 * The dock gets the F2 rename action. */
	/* context: the current scene; it outlives the dock. */
	SourcesDock(ProgramContext &context, const Parts &parts, QWidget *parent,
		    SourceTree *sources, QDockWidget *dock);
	/* Once the mixer and the projectors are made, which is after the dock
	 * and before the core's rename signal connects; both outlive it. */
	void Wire(const RenameParts &parts);

	/* True when the operator agrees to remove source; the last scene is
	 * never removed. */
	bool QueryRemoveSource(vek_source_t *source);
	/* -1 when the sources list has no selection. */
	int FirstSelectedSourceRow();
	/* format takes the source's name (%1) and the scene's (%2). */
	void MoveTopSelectedItem(enum vek_order_movement movement, const QString &format);
	/* The row widget showing item, null when a row without one comes
	 * first. */
	SourceTreeItem *GetItemWidgetFromSceneItem(vek_sceneitem_t *item);
	QAction *RenameAction() const { return renameSourceAction; }

      public slots:
	void RemoveSelectedSources();
	void MoveItemUp();
	void MoveItemDown();
	void MoveItemToTop();
	void MoveItemToBottom();
	void EditSceneItemName();

	/* A scene's "item_add", "refresh" and "reorder", and the core's
	 * "source_rename". */
	void AddSceneItem(VEKSceneItem item);
	void RefreshSources(VEKScene scene);
	void ReorderSources(VEKScene scene);
	void RenameSources(VEKSource source, QString newName, QString prevName) override;

      private:
	ProgramContext &context;
	Parts parts;
	RenameParts renameParts;
	QWidget *parent;
	SourceTree *sources;
	QPointer<QAction> renameSourceAction;
};
