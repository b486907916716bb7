/* The window's side of scene collections: the slots the front-end API
 * reaches, and what CollectionManager needs of the window. */

#include "main-window/main-window.hpp"
#include "main-window/main-window-form.hpp"
#include <vek-frontend-internal.hpp>

// Runs after setupUi, because the menu and actions handed over are made there. The methods below
// go through collections, so they can be called only after this.
void VEKBasic::MakeCollections()
{
	collections = std::make_unique<CollectionManager>(
	    static_cast<CollectionManager::Window *>(this), collection);
	collections->AttachMenu({ui->sceneCollectionMenu, ui->actionNewSceneCollection,
				 ui->actionDupSceneCollection, ui->actionRenameSceneCollection,
				 ui->actionRemoveSceneCollection, ui->actionImportSceneCollection,
				 ui->actionExportSceneCollection, ui->actionPasteRef,
				 ui->actionPasteDup, ui->actionPasteFilters});
}

// Returns the manager's own result; createNew and name are passed on unchanged.
bool VEKBasic::AddSceneCollection(bool createNew, const QString &name)
{
	return collections->AddSceneCollection(createNew, name);
}

void VEKBasic::TriggerSceneCollectionEntry(const QString &name)
{
	collections->TriggerSceneCollectionEntry(name);
}

// Lets the manager announce its events through the window's common dispatch.
void VEKBasic::DispatchCollectionEvent(vek_frontend_event event)
{
	DispatchFrontendEvent(event);
}
