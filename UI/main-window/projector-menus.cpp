/* The main window's projectors: the monitor submenus, opening, closing and
 * reopening projector windows. UI thread only. */

#include "main-window/projector-menus.hpp"
#include "scene-editing/projector.hpp"
#include "vek-app.hpp"
#include "platform.hpp"

#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QStyle>

#include <algorithm>

// program is copied into the member, and LaunchProjector hands each window the address of that
// copy, not of the caller's object.
ProjectorMenus::ProjectorMenus(Window *window, const VEKProjector::Program &program)
    : window(window), program(program)
{
}

ProjectorMenus::~ProjectorMenus() = default;

// Appends to parent without clearing it, so a menu that is filled again must be emptied first, as
// RefreshMultiviewMenu does. wire receives each finished entry and connects it.
void ProjectorMenus::AddProjectorMonitorEntries(QMenu *parent,
						const std::function<void(QAction *)> &wire)
{
	const QList<QScreen *> screens = QGuiApplication::screens();
	for (int i = 0; i < screens.size(); i++) {
		QScreen *screen = screens[i];
		QRect geometry = screen->geometry();
		qreal ratio = screen->devicePixelRatio();
		// People see screens counted from 1, while the "monitor" property below counts from 0.
		// simplified() drops the leading space when there is no friendly name.
		QString name =
		    (GetMonitorFriendlyName(screen->name()) + QString(" (%1)").arg(i + 1))
			.simplified();
		// Qt reports sizes in scaled units, so they are multiplied back to pixels: a screen of
		// 1536x864 at ratio 1.25 reads 1920x1080. The position is shown as Qt gives it, without
		// the ratio.
		QString text = QString("%1: %2x%3 @ %4,%5")
				   .arg(name, QString::number(geometry.width() * ratio, 'g', 6),
					QString::number(geometry.height() * ratio, 'g', 6))
				   .arg(geometry.x())
				   .arg(geometry.y());
		QAction *entry = parent->addAction(text);
		entry->setProperty("monitor", i);
		wire(entry);
	}
}

VEKProjector *ProjectorMenus::LaunchProjector(vek_source_t *source, int monitor, ProjectorType type)
{
	/* Only -1 means windowed: any other index must name a screen. */
	if (monitor > 9 || monitor < -1 || monitor >= QGuiApplication::screens().size())
		return nullptr;

	// Only fullscreen projectors displace others; a windowed one, monitor -1, leaves every open
	// projector alone.
	if (monitor >= 0 &&
	    config_get_bool(App()->GlobalConfig(), "BasicWindow", "CloseExistingProjectors")) {
		// Walking from the end keeps the erase from shifting entries not yet visited. The list
		// drops a projector at once, while the window itself goes later through the event loop.
		for (size_t i = openProjectors.size(); i > 0; i--) {
			VEKProjector *projector = openProjectors[i - 1];
			if (projector->GetMonitor() == monitor) {
				projector->deleteLater();
				openProjectors.erase(openProjectors.begin() + (ptrdiff_t)(i - 1));
			}
		}
	}

	// The projector has no Qt parent, so openProjectors is what tracks it. Its close request comes
	// back to DeleteProjector, which takes it off the list.
	auto *projector = new VEKProjector(nullptr, source, monitor, type, &program);
	connect(projector, &VEKProjector::CloseRequested, this,
		[this, projector] { DeleteProjector(projector); });
	openProjectors.push_back(projector);
	return projector;
}

void ProjectorMenus::DeleteProjector(VEKProjector *projector)
{
	auto it = std::find(openProjectors.begin(), openProjectors.end(), projector);
	if (it == openProjectors.end())
		return;
	// The request comes from a signal of the projector itself, so deleting it on the spot would
	// destroy an object whose code is still running.
	projector->deleteLater();
	openProjectors.erase(it);
}

void ProjectorMenus::ClearProjectors()
{
	// The list is emptied before the first delete. A close request raised during destruction then
	// finds nothing in DeleteProjector and cannot disturb this loop.
	for (VEKProjector *projector : std::exchange(openProjectors, {}))
		delete projector;
	savedProjectorsArray.clear();
}

// The caller owns the returned array. ReadSavedProjectors reads the same keys back, so the two
// must change together.
vek_data_array_t *ProjectorMenus::BuildProjectorArray()
{
	vek_data_array_t *array = vek_data_array_create();
	for (VEKProjector *projector : openProjectors) {
		VEKData entry(vek_data_create(), VEKTakeRef());
		ProjectorType type = projector->GetProjectorType();
		// Only these two types show a particular source and need its name to be found again; the
		// others are restored from their type alone.
		if (type == ProjectorType::Source || type == ProjectorType::Scene) {
			VEKSource source = projector->GetSource();
			vek_data_set_string(entry, "name",
					    source ? vek_source_get_name(source) : "");
		}
		vek_data_set_int(entry, "monitor", projector->GetMonitor());
		// The enum's number goes into the collection, so changing the existing values would make
		// saved projectors reopen as another type.
		vek_data_set_int(entry, "type", (int)type);
		vek_data_set_string(entry, "geometry",
				    projector->saveGeometry().toBase64().constData());
		// The value is written only when this projector has its own setting. For the rest, the
		// false flag below keeps OpenSavedProjector from applying anything.
		if (projector->IsAlwaysOnTopOverridden())
			vek_data_set_bool(entry, "alwaysOnTop", projector->IsAlwaysOnTop());
		vek_data_set_bool(entry, "alwaysOnTopOverridden",
				  projector->IsAlwaysOnTopOverridden());
		vek_data_array_push_back(array, entry);
	}
	return array;
}

void ProjectorMenus::OpenSavedProjector(SavedProjectorInfo *info)
{
	/* the type comes from the collection file: one this program does not
	 * know opens nothing */
	if (!info || info->type < ProjectorType::Source || info->type > ProjectorType::Multiview)
		return;

	VEKSource source;
	// The source is looked up by its saved name. If it no longer exists, the projector is skipped
	// without a message.
	if (info->type == ProjectorType::Source || info->type == ProjectorType::Scene) {
		source = VEKSource(vek_get_source_by_name(info->name.c_str()), VEKTakeRef());
		if (!source)
			return;
	}

	VEKProjector *projector = LaunchProjector(source, info->monitor, info->type);
	if (!projector)
		return;

	// Saved geometry matters only for windowed projectors. If the restored place is on no screen,
	// for example after a monitor was unplugged, the window is centred on the primary screen at
	// the fallback size.
	if (!info->geometry.empty() && info->monitor < 0) {
		projector->restoreGeometry(
		    QByteArray::fromBase64(QByteArray(info->geometry.c_str())));
		QScreen *primary = QGuiApplication::primaryScreen();
		if (primary && !IsRectOnAnyScreen(projector->normalGeometry()))
			projector->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter,
								   window->ProjectorFallbackSize(),
								   primary->geometry()));
	}

	// Without an override the projector keeps the setting it was created with.
	if (info->alwaysOnTopOverridden)
		projector->SetIsAlwaysOnTop(info->alwaysOnTop, true);
}

void ProjectorMenus::ReopenSavedProjectors()
{
	// The saved list is kept after reopening, so a second call opens the same projectors again;
	// ClearProjectors or the next read empties it.
	for (SavedProjectorInfo &info : savedProjectorsArray)
		OpenSavedProjector(&info);
}

void ProjectorMenus::UpdateProjectorAlwaysOnTop(bool top)
{
	for (VEKProjector *projector : openProjectors)
		SetAlwaysOnTop(projector, top);
}

void ProjectorMenus::UpdateProjectorHideCursor()
{
	for (VEKProjector *projector : openProjectors)
		projector->SetHideCursor();
}

/* The sender's "monitor", for the fullscreen entries. */
static int SenderMonitor(QObject *sender)
{
	// An object without the property also gives 0, the first screen. The slots below pass
	// sender(), which is valid only while they run from a signal.
	return sender ? sender->property("monitor").toInt() : 0;
}

void ProjectorMenus::OpenSourceProjector()
{
	// The source is asked for at the click, not when the menu was built, and an empty handle opens
	// nothing.
	if (VEKSource source = window->ProjectorSelectedSource())
		LaunchProjector(source, SenderMonitor(sender()), ProjectorType::Source);
}

void ProjectorMenus::OpenSourceWindow()
{
	if (VEKSource source = window->ProjectorSelectedSource())
		LaunchProjector(source, -1, ProjectorType::Source);
}

void ProjectorMenus::OpenSceneProjector()
{
	if (VEKSource source = window->ProjectorCurrentScene())
		LaunchProjector(source, SenderMonitor(sender()), ProjectorType::Scene);
}

void ProjectorMenus::OpenSceneWindow()
{
	if (VEKSource source = window->ProjectorCurrentScene())
		LaunchProjector(source, -1, ProjectorType::Scene);
}

void ProjectorMenus::OpenPreviewProjector()
{
	// The preview, program and multiview types pass no source; the type alone tells the projector
	// what to show.
	LaunchProjector(nullptr, SenderMonitor(sender()), ProjectorType::Preview);
}

void ProjectorMenus::OpenPreviewWindow()
{
	LaunchProjector(nullptr, -1, ProjectorType::Preview);
}

void ProjectorMenus::OpenStudioProgramProjector()
{
	LaunchProjector(nullptr, SenderMonitor(sender()), ProjectorType::StudioProgram);
}

void ProjectorMenus::OpenStudioProgramWindow()
{
	LaunchProjector(nullptr, -1, ProjectorType::StudioProgram);
}

void ProjectorMenus::OpenMultiviewProjector()
{
	LaunchProjector(nullptr, SenderMonitor(sender()), ProjectorType::Multiview);
}

void ProjectorMenus::OpenWindowedMultiview()
{
	LaunchProjector(nullptr, -1, ProjectorType::Multiview);
}

void ProjectorMenus::AttachMultiviewMenu(QMenu *menu, QAction *windowed)
{
	// Only stores the menu; its monitor entries appear once RefreshMultiviewMenu runs.
	multiviewProjectorMenu = menu;
	connect(windowed, &QAction::triggered, this, &ProjectorMenus::OpenWindowedMultiview);
}

void ProjectorMenus::RefreshMultiviewMenu()
{
	// The guarded pointer is null before AttachMultiviewMenu and after the menu is destroyed, and
	// both cases end here.
	if (!multiviewProjectorMenu)
		return;
	multiviewProjectorMenu->clear();
	AddProjectorMenuMonitors(multiviewProjectorMenu.data(), this,
				 &ProjectorMenus::OpenMultiviewProjector);
}

QMenu *ProjectorMenus::MakeMonitorMenu(QPointer<QMenu> &menu, QWidget *parent, const char *name,
				       void (ProjectorMenus::*slot)())
{
	// The parent may have deleted the last submenu already; the QPointer is then null and the
	// delete does nothing. Building a new one each time picks up the current screens.
	delete menu.data();
	menu = new QMenu(QTStr(name), parent);
	menu->setObjectName(name);
	AddProjectorMenuMonitors(menu.data(), this, slot);
	return menu;
}

QMenu *ProjectorMenus::MakePreviewProjectorMenu(QWidget *parent)
{
	return MakeMonitorMenu(previewProjectorMenu, parent, "PreviewProjector",
			       &ProjectorMenus::OpenPreviewProjector);
}

QMenu *ProjectorMenus::MakeSceneProjectorMenu(QWidget *parent)
{
	return MakeMonitorMenu(sceneProjectorMenu, parent, "SceneProjector",
			       &ProjectorMenus::OpenSceneProjector);
}

void ProjectorMenus::RenameProjectors(vek_source_t *source, const QString &prevName,
				      const QString &newName)
{
	// Several projectors can show the same source, so the loop does not stop at the first match.
	for (VEKProjector *projector : openProjectors)
		if (projector->GetSource() == source)
			projector->RenameProjector(prevName, newName);
}

void ProjectorMenus::ReadSavedProjectors(vek_data_array_t *array)
{
	savedProjectorsArray.clear();
	for (size_t i = 0; i < vek_data_array_count(array); i++) {
		VEKData entry(vek_data_array_item(array, i), VEKTakeRef());
		SavedProjectorInfo info;
		// The number is stored unchecked; OpenSavedProjector rejects types outside the enum, and
		// LaunchProjector rejects monitors that name no screen.
		info.type = (ProjectorType)vek_data_get_int(entry, "type");
		info.monitor = (int)vek_data_get_int(entry, "monitor");
		info.geometry = vek_data_get_string(entry, "geometry");
		info.name = vek_data_get_string(entry, "name");
		info.alwaysOnTop = vek_data_get_bool(entry, "alwaysOnTop");
		info.alwaysOnTopOverridden = vek_data_get_bool(entry, "alwaysOnTopOverridden");
		savedProjectorsArray.push_back(info);
	}
}
