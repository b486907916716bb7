/* What the main window gives the sources dock's item operations and the
 * sources list. UI thread only. */

#include "main-window/main-window.hpp"
#include "main-window/main-window-form.hpp"
#include "main-window/form-parts.hpp"
#include "main-window/source-tree.hpp"

void VEKBasic::WireSources()
{
	ui->sources->Attach(*this, *this,
			    {.scenes = *sceneList,
			     .collection = collection,
			     .dialogs = *sourceDialogs,
			     .contextBar = *contextBar,
			     .clipboard = *itemClipboard});
	sourcesDock = std::make_unique<SourcesDock>(*this,
						    SourcesDock::Parts{.scenes = *sceneList,
								       .collection = collection,
								       .contextBar = *contextBar,
								       .sceneList = *ui->scenes},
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
