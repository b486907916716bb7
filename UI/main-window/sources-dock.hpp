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

class CollectionStore;
class ContextBar;
class ProgramContext;
class QAction;
class QDockWidget;
class QWidget;
class ScenesDock;
class SourceTree;
class SourceTreeItem;

class SourcesDock : public QObject, public CoreSourceSignals::SourceNames
{
	Q_OBJECT

      public:
	/* What the dock needs of the window. */
	class Window
	{
	      public:
		/* Rows of the scene list. */
		virtual int SceneListCount() = 0;
		virtual void SaveSourcesChange() = 0;
		/* The scene list, the mixer strips and the projectors take a
		 * source's new name. */
		virtual void RenameListedSource(vek_source_t *source, const QString &prevName,
						const QString &newName) = 0;

	      protected:
		~Window() = default;
	};

	/* The siblings the dock works with; all outlive it. */
	struct Parts {
		/* The scene snapshots and their undo entries. */
		ScenesDock &scenes;
		/* Its saving is held while a collection loads, is cleared or
		 * made. */
		const CollectionStore &collection;
		/* Shows a renamed source's new name. */
		ContextBar &contextBar;
	};

	/* parent: the boxes' parent; sources and dock outlive this object.
	 * The dock gets the F2 rename action. */
	/* context: the current scene; it outlives the dock. */
	SourcesDock(ProgramContext &context, Window *window, const Parts &parts, QWidget *parent,
		    SourceTree *sources, QDockWidget *dock);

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
	Window *window;
	Parts parts;
	QWidget *parent;
	SourceTree *sources;
	QPointer<QAction> renameSourceAction;
};
