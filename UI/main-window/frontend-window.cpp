/* What the front-end API object asks of the window beyond the slots it
 * calls: the scene list it watches and the menus plug-ins reach. UI thread
 * only. */

#include "main-window/main-window.hpp"
#include "main-window/main-window-form.hpp"
#include "vek-app.hpp"

#include <QMenu>

namespace
{

/* The first entry made for a profile or collection whose text is name,
 * byte for byte. */
void TriggerNamedEntry(QMenu *menu, const QString &name)
{
	for (QAction *action : menu->actions()) {
		if (action->property("file_name").isValid() && action->text() == name) {
			action->trigger();
			return;
		}
	}
}

} // namespace

QAbstractItemModel *VEKBasic::SceneListModel() const
{
	return ui->scenes->model();
}

void VEKBasic::TriggerSceneCollectionEntry(const QString &name)
{
	TriggerNamedEntry(ui->sceneCollectionMenu, name);
}

void VEKBasic::TriggerProfileEntry(const QString &name)
{
	TriggerNamedEntry(ui->profileMenu, name);
}

QAction *VEKBasic::AddToolsMenuAction(const QString &name)
{
	ui->menuTools->setEnabled(true);
	return ui->menuTools->addAction(name);
}
