/* What the front-end API object asks of the window beyond the slots it
 * calls: the scene list it watches and the menus plug-ins reach. UI thread
 * only. */

#include "main-window/main-window.hpp"
#include "main-window/main-window-form.hpp"
#include "output/profile-collection-files.hpp"
#include "vek-app.hpp"

#include <QMenu>

QAbstractItemModel *VEKBasic::SceneListModel() const
{
	return ui->scenes->model();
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
