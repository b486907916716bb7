/* The main window's projectors: the monitor submenus, opening, closing and
 * reopening projector windows, and the windows of a source opened on
 * request. UI thread only. */

#include "main-window/main-window.hpp"
#include "main-window/main-window-form.hpp"
#include "scene-editing/projector.hpp"
#include "vek-app.hpp"
#include "platform.hpp"

#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QStyle>

#include <algorithm>

void VEKBasic::AddProjectorMonitorEntries(QMenu *parent, const std::function<void(QAction *)> &wire)
{
	const QList<QScreen *> screens = QGuiApplication::screens();
	for (int i = 0; i < screens.size(); i++) {
		QScreen *screen = screens[i];
		QRect geometry = screen->geometry();
		qreal ratio = screen->devicePixelRatio();
		QString name =
		    (GetMonitorFriendlyName(screen->name()) + QString(" (%1)").arg(i + 1))
			.simplified();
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

VEKProjector *VEKBasic::LaunchProjector(vek_source_t *source, int monitor, ProjectorType type)
{
	/* Only -1 means windowed: any other index must name a screen. */
	if (monitor > 9 || monitor < -1 || monitor >= QGuiApplication::screens().size())
		return nullptr;

	if (monitor >= 0 &&
	    config_get_bool(App()->GlobalConfig(), "BasicWindow", "CloseExistingProjectors")) {
		for (size_t i = openProjectors.size(); i > 0; i--) {
			VEKProjector *projector = openProjectors[i - 1];
			if (projector->GetMonitor() == monitor) {
				projector->deleteLater();
				openProjectors.erase(openProjectors.begin() + (ptrdiff_t)(i - 1));
			}
		}
	}

	auto *projector = new VEKProjector(nullptr, source, monitor, type);
	openProjectors.push_back(projector);
	return projector;
}

void VEKBasic::DeleteProjector(VEKProjector *projector)
{
	auto it = std::find(openProjectors.begin(), openProjectors.end(), projector);
	if (it == openProjectors.end())
		return;
	projector->deleteLater();
	openProjectors.erase(it);
}

void VEKBasic::ClearProjectors()
{
	for (VEKProjector *projector : std::exchange(openProjectors, {}))
		delete projector;
	savedProjectorsArray.clear();
}

vek_data_array_t *VEKBasic::BuildProjectorArray()
{
	vek_data_array_t *array = vek_data_array_create();
	for (VEKProjector *projector : openProjectors) {
		VEKData entry(vek_data_create(), VEKTakeRef());
		ProjectorType type = projector->GetProjectorType();
		if (type == ProjectorType::Source || type == ProjectorType::Scene) {
			VEKSource source = projector->GetSource();
			vek_data_set_string(entry, "name",
					    source ? vek_source_get_name(source) : "");
		}
		vek_data_set_int(entry, "monitor", projector->GetMonitor());
		vek_data_set_int(entry, "type", (int)type);
		vek_data_set_string(entry, "geometry",
				    projector->saveGeometry().toBase64().constData());
		if (projector->IsAlwaysOnTopOverridden())
			vek_data_set_bool(entry, "alwaysOnTop", projector->IsAlwaysOnTop());
		vek_data_set_bool(entry, "alwaysOnTopOverridden",
				  projector->IsAlwaysOnTopOverridden());
		vek_data_array_push_back(array, entry);
	}
	return array;
}

void VEKBasic::OpenSavedProjector(SavedProjectorInfo *info)
{
	if (!info)
		return;

	VEKSource source;
	if (info->type == ProjectorType::Source || info->type == ProjectorType::Scene) {
		source = VEKSource(vek_get_source_by_name(info->name.c_str()), VEKTakeRef());
		if (!source)
			return;
	}

	VEKProjector *projector = LaunchProjector(source, info->monitor, info->type);
	if (!projector)
		return;

	if (!info->geometry.empty() && info->monitor < 0) {
		projector->restoreGeometry(
		    QByteArray::fromBase64(QByteArray(info->geometry.c_str())));
		QScreen *primary = QGuiApplication::primaryScreen();
		if (primary && !IsRectOnAnyScreen(projector->normalGeometry()))
			projector->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter,
								   size(), primary->geometry()));
	}

	if (info->alwaysOnTopOverridden)
		projector->SetIsAlwaysOnTop(info->alwaysOnTop, true);
}

void VEKBasic::ReopenSavedProjectors()
{
	for (SavedProjectorInfo &info : savedProjectorsArray)
		OpenSavedProjector(&info);
}

void VEKBasic::UpdateProjectorAlwaysOnTop(bool top)
{
	for (VEKProjector *projector : openProjectors)
		SetAlwaysOnTop(projector, top);
}

void VEKBasic::UpdateProjectorHideCursor()
{
	for (VEKProjector *projector : openProjectors)
		projector->SetHideCursor();
}

/* The sender's "monitor", for the fullscreen entries. */
static int SenderMonitor(QObject *sender)
{
	return sender ? sender->property("monitor").toInt() : 0;
}

VEKSource VEKBasic::SelectedSource()
{
	VEKSceneItem item = GetCurrentSceneItem();
	return item ? VEKSource(vek_sceneitem_get_source(item)) : VEKSource();
}

VEKSource VEKBasic::CurrentSceneSource()
{
	VEKScene scene = GetCurrentScene();
	return scene ? VEKSource(vek_scene_get_source(scene)) : VEKSource();
}

void VEKBasic::OpenSourceProjector()
{
	if (VEKSource source = SelectedSource())
		LaunchProjector(source, SenderMonitor(sender()), ProjectorType::Source);
}

void VEKBasic::OpenSourceWindow()
{
	if (VEKSource source = SelectedSource())
		LaunchProjector(source, -1, ProjectorType::Source);
}

void VEKBasic::OpenSceneProjector()
{
	if (VEKSource source = CurrentSceneSource())
		LaunchProjector(source, SenderMonitor(sender()), ProjectorType::Scene);
}

void VEKBasic::OpenSceneWindow()
{
	if (VEKSource source = CurrentSceneSource())
		LaunchProjector(source, -1, ProjectorType::Scene);
}

void VEKBasic::OpenPreviewProjector()
{
	LaunchProjector(nullptr, SenderMonitor(sender()), ProjectorType::Preview);
}

void VEKBasic::OpenPreviewWindow()
{
	LaunchProjector(nullptr, -1, ProjectorType::Preview);
}

void VEKBasic::OpenStudioProgramProjector()
{
	LaunchProjector(nullptr, SenderMonitor(sender()), ProjectorType::StudioProgram);
}

void VEKBasic::OpenStudioProgramWindow()
{
	LaunchProjector(nullptr, -1, ProjectorType::StudioProgram);
}

void VEKBasic::OpenMultiviewProjector()
{
	LaunchProjector(nullptr, SenderMonitor(sender()), ProjectorType::Multiview);
}

void VEKBasic::OpenWindowedMultiview()
{
	LaunchProjector(nullptr, -1, ProjectorType::Multiview);
}

void VEKBasic::RefreshMultiviewMenu()
{
	ui->multiviewProjectorMenu->clear();
	AddProjectorMenuMonitors(ui->multiviewProjectorMenu, this,
				 &VEKBasic::OpenMultiviewProjector);
}

void VEKBasic::OpenFilters(VEKSource source)
{
	if (!source)
		source = SelectedSource();
	if (source)
		CreateFiltersWindow(source);
}

void VEKBasic::OpenProperties(VEKSource source)
{
	if (!source)
		source = SelectedSource();
	if (source)
		CreatePropertiesWindow(source);
}

void VEKBasic::OpenInteraction(VEKSource source)
{
	if (!source)
		source = SelectedSource();
	if (source)
		CreateInteractionWindow(source);
}

void VEKBasic::OpenSceneFilters()
{
	if (VEKSource source = CurrentSceneSource())
		CreateFiltersWindow(source);
}
