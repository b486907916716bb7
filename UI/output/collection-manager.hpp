#pragma once

/* Scene collections as a whole: the Scene Collection menu and its entries
 * (new, duplicate, rename, remove, import, export, one entry per
 * collection), adding and switching collections. The current collection is
 * [Basic] SceneCollection and SceneCollectionFile of the global
 * configuration; loading it belongs to the window, reached through
 * Window, and writing it to the collection store. UI thread only; the
 * front-end API reaches the slots through the window. */

#include <vek-frontend-api.h>

#include <QObject>
#include <QString>

class CollectionStore;
class QAction;
class QMenu;
class QWidget;

class CollectionManager : public QObject
{
	Q_OBJECT

      public:
	/* What collections need of the window. */
	class Window
	{
	      public:
		/* Reads the collection file in place of the current one. */
		virtual void LoadCollectionFile(const char *file) = 0;
		/* The default scene of a clean collection. */
		virtual void CreateDefaultCollectionScene() = 0;
		/* The title bar after the collection changed. */
		virtual void ShowCurrentCollection() = 0;
		virtual void DispatchCollectionEvent(vek_frontend_event event) = 0;
		/* The parent of prompts and boxes, and of the menu's entries. */
		virtual QWidget *CollectionDialogParent() = 0;

	      protected:
		~Window() = default;
	};

	/* The Scene Collection menu as the form builds it. */
	struct Menu {
		QMenu *menu = nullptr;
		QAction *newCollection = nullptr;
		QAction *duplicateCollection = nullptr;
		QAction *renameCollection = nullptr;
		QAction *removeCollection = nullptr;
		QAction *importCollection = nullptr;
		QAction *exportCollection = nullptr;
		/* The Edit menu's pastes: what was copied belonged to the
		 * collection before, so a refresh turns them off. */
		QAction *pasteRef = nullptr;
		QAction *pasteDup = nullptr;
		QAction *pasteFilters = nullptr;
	};

	/* collection: written before it is left, and where its file must exist
	 * whatever holds its saving back; it outlives the manager. */
	CollectionManager(Window *window, CollectionStore &collection);

	/* Connects the menu's actions to the operations below; once. */
	void AttachMenu(const Menu &menu);

	/* Rebuilds the menu's entries of collections. */
	void RefreshSceneCollections();
	/* A clean collection / a copy of the current one, made current; an
	 * empty name is asked for. False when the name is taken or refused. */
	bool AddSceneCollection(bool createNew, const QString &name);
	/* The collection of a menu entry made current. */
	void ChangeSceneCollection(QAction *entry);
	/* The collection's entry of that name, as if clicked. */
	void TriggerSceneCollectionEntry(const QString &name);

	void NewSceneCollection();
	void DuplicateSceneCollection();
	void RenameCurrentSceneCollection();
	void RemoveCurrentSceneCollection();
	void ImportSceneCollection();
	void ExportSceneCollection();

      private:
	Window *window;
	CollectionStore &collection;
	Menu actions;
};
