/* What the main window gives the sources dock's item operations, and the
 * scenes' signals reaching them. UI thread only. */

#include "main-window/main-window.hpp"
#include "main-window/main-window-form.hpp"
#include "main-window/form-parts.hpp"
#include "main-window/source-tree.hpp"

void VEKBasic::WireSources()
{
	ui->sources->Attach(
	    *this, *this,
	    {.scenes = *sceneList, .collection = collection, .dialogs = *sourceDialogs});
	sourcesDock = std::make_unique<SourcesDock>(*this, static_cast<SourcesDock::Window *>(this),
						    SourcesDock::Parts{.scenes = *sceneList,
								       .collection = collection,
								       .contextBar = *contextBar},
						    this, ui->sources, ui->sourcesDock);
	/* The tool bar's arrows move the item as the Edit menu's order
	 * entries do. */
	FormParts::ConnectActions<SourcesDock>(
	    sourcesDock.get(), {{ui->actionRemoveSource, &SourcesDock::RemoveSelectedSources},
				{ui->actionSourceUp, &SourcesDock::MoveItemUp},
				{ui->actionSourceDown, &SourcesDock::MoveItemDown},
				{ui->actionMoveUp, &SourcesDock::MoveItemUp},
				{ui->actionMoveDown, &SourcesDock::MoveItemDown},
				{ui->actionMoveToTop, &SourcesDock::MoveItemToTop},
				{ui->actionMoveToBottom, &SourcesDock::MoveItemToBottom}});
}

int VEKBasic::SceneListCount()
{
	return ui->scenes->count();
}

void VEKBasic::RenameListedSource(vek_source_t *source, const QString &prevName,
				  const QString &newName)
{
	for (int i = 0; i < ui->scenes->count(); i++) {
		QListWidgetItem *item = ui->scenes->item(i);
		if (item->text() == prevName)
			item->setText(newName);
	}
	audioMixer->RenameStrips(prevName, newName);
	projectorMenus->RenameProjectors(source, prevName, newName);
}

/* The scenes' signals stay connected until the scene list's rows go, after
 * the dock. */
void VEKBasic::AddSceneItem(VEKSceneItem item)
{
	if (sourcesDock)
		sourcesDock->AddSceneItem(item);
}

void VEKBasic::RefreshSources(VEKScene scene)
{
	if (sourcesDock)
		sourcesDock->RefreshSources(scene);
}

void VEKBasic::ReorderSources(VEKScene scene)
{
	if (sourcesDock)
		sourcesDock->ReorderSources(scene);
}

void VEKBasic::SourceRowsChanged(bool selection)
{
	if (selection)
		contextBar->UpdateContextBarDeferred(false);
	itemClipboard->RefreshEditMenu();
}
