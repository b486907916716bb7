/* The scene item's context menu, the "Add" menu of source kinds, the row
 * colour menu and the item setting submenus. UI thread only. */

#include "main-window/main-window.hpp"
#include "main-window/main-window-form.hpp"
#include "main-window/color-select.hpp"
#include "dialogs/source-select.hpp"
#include "widgets/qt-wrappers.hpp"
#include "scene-editing/preview-canvas.hpp"
#include "main-window/source-tree.hpp"
#include "vek-app.hpp"

#include <QColorDialog>
#include <QCursor>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QWidgetAction>

namespace
{

/* Output flag bits the menus read that the core has no names for. */
constexpr uint32_t deprecatedFlag = 0x100;
constexpr uint32_t hidePropertiesFlag = 0x10000;

void Repolish(QWidget *widget)
{
	widget->style()->unpolish(widget);
	widget->style()->polish(widget);
}

struct Choice {
	const char *key;
	int value;
};

/* A checkable entry per choice, carrying its value in property. */
void AddChoices(QMenu *menu, const char *property, std::initializer_list<Choice> choices,
		int current, VEKBasic *main, void (VEKBasic::*slot)())
{
	for (const Choice &c : choices) {
		QAction *action = menu->addAction(QTStr(c.key), main, slot);
		action->setCheckable(true);
		action->setProperty(property, c.value);
		action->setChecked(c.value == current);
	}
}

} // namespace

QMenu *VEKBasic::BuildAddSourceMenu()
{
	auto *menu = new QMenu(QTStr("Add"), this);
	auto *deprecated = new QMenu(QTStr("Deprecated"), menu);
	bool kindAdded = false;

	auto add = [this](QMenu *to, const char *id, const QString &text, const QIcon &icon) {
		auto *action = new QAction(icon, text, to);
		action->setData(QT_UTF8(id));
		connect(action, &QAction::triggered, this, &VEKBasic::AddSourceFromAction);
		QAction *before = nullptr;
		for (QAction *existing : to->actions())
			if (existing->text().compare(text) >= 0) {
				before = existing;
				break;
			}
		to->insertAction(before, action);
	};

	const char *id = nullptr;
	const char *unversioned = nullptr;
	for (size_t i = 0; enumInputTypes(i, &id, &unversioned); i++) {
		const uint32_t flags = vek_get_source_output_flags(id);
		if (flags & VEK_SOURCE_CAP_DISABLED)
			continue;
		add(flags & deprecatedFlag ? deprecated : menu, unversioned,
		    QT_UTF8(vek_source_get_display_name(id)), GetSourceIcon(id));
		kindAdded = true;
	}
	const uint32_t sceneFlags = vek_get_source_output_flags("scene");
	add(sceneFlags & deprecatedFlag ? deprecated : menu, "scene", QTStr("Basic.Scene"),
	    GetSceneIcon());

	menu->addSeparator();
	QAction *group = menu->addAction(GetGroupIcon(), QTStr("Group"));
	group->setData("group");
	connect(group, &QAction::triggered, this, &VEKBasic::AddSourceFromAction);

	const bool anyDeprecated = !deprecated->actions().isEmpty();
	if (!anyDeprecated)
		delete deprecated;
	if (!kindAdded) {
		delete menu;
		return nullptr;
	}
	if (anyDeprecated) {
		menu->addSeparator();
		menu->addMenu(deprecated);
	}
	return menu;
}

void VEKBasic::ShowAddSourceMenu(const QPoint &pos)
{
	if (!GetCurrentScene()) {
		VEKMessageBox::information(this, QTStr("Basic.Main.AddSourceHelp.Title"),
					   QTStr("Basic.Main.AddSourceHelp.Text"));
		return;
	}
	std::unique_ptr<QMenu> menu(BuildAddSourceMenu());
	if (menu)
		menu->exec(pos);
}

void VEKBasic::AddSourceFromAction()
{
	auto *action = qobject_cast<QAction *>(sender());
	const QByteArray id = action ? action->data().toString().toUtf8() : QByteArray();
	if (id.isEmpty())
		return;

	VEKBasicSourceSelect dialog(this, id.constData(), undoStack);
	dialog.exec();
	vek_source_t *created = dialog.createdSource;
	if (!created || id == "group" || !vek_source_configurable(created))
		return;
	if (vek_source_get_output_flags(created) & hidePropertiesFlag)
		return;
	CreatePropertiesWindow(created);
}

void VEKBasic::AddSourceFromToolbar()
{
	ShowAddSourceMenu(QCursor::pos());
}

QMenu *VEKBasic::BuildItemColorMenu(QMenu *menu, QWidgetAction *widgetAction, ColorSelect *select,
				    vek_sceneitem_t *item)
{
	menu->setStyleSheet(presetColours);
	VEKData settings(vek_sceneitem_get_private_settings(item), VEKTakeRef());
	vek_data_set_default_int(settings, "color-preset", 0);
	const int preset = (int)vek_data_get_int(settings, "color-preset");

	QAction *clear = menu->addAction(QTStr("Clear"), this, &VEKBasic::ColorChange);
	clear->setCheckable(true);
	clear->setProperty("bgColor", 0);
	clear->setChecked(preset == 0);
	QAction *custom = menu->addAction(QTStr("CustomColor"), this, &VEKBasic::ColorChange);
	custom->setCheckable(true);
	custom->setProperty("bgColor", 1);
	custom->setChecked(preset == 1);
	menu->addSeparator();

	widgetAction->setDefaultWidget(select);
	for (int n = 1; n <= 8; n++) {
		auto *button = select->findChild<QPushButton *>(QString("preset%1").arg(n));
		if (!button)
			continue;
		if (preset == n + 1)
			button->setStyleSheet("border: 2px solid black");
		button->setProperty("bgColor", n);
		connect(button, &QPushButton::released, this, &VEKBasic::ColorChange);
	}
	menu->addAction(widgetAction);
	return menu;
}

void VEKBasic::ApplyCustomItemColor(SourceTree *tree, const QColor &color,
				    const QList<QModelIndex> &rows)
{
	const QString name = color.name(QColor::HexArgb);
	for (const QModelIndex &index : rows) {
		VEKSceneItem item = tree->GetStm()->ItemAt(index.row());
		if (!item)
			continue;
		if (SourceTreeItem *row = tree->GetItemWidget(index.row())) {
			row->setStyleSheet("background: " + name);
			Repolish(row);
		}
		VEKData settings(vek_sceneitem_get_private_settings(item), VEKTakeRef());
		vek_data_set_int(settings, "color-preset", 1);
		vek_data_set_string(settings, "color", QT_TO_UTF8(name));
	}
}

void VEKBasic::ColorChange()
{
	SourceTree *tree = ui->sources;
	const QList<QModelIndex> rows = tree->selectionModel()->selectedIndexes();
	if (rows.isEmpty())
		return;
	QObject *from = sender();
	const int bgColor = from ? from->property("bgColor").toInt() : 0;

	if (auto *button = qobject_cast<QPushButton *>(from)) {
		for (const QModelIndex &index : rows) {
			VEKSceneItem item = tree->GetStm()->ItemAt(index.row());
			if (!item)
				continue;
			if (SourceTreeItem *row = tree->GetItemWidget(index.row())) {
				row->setStyleSheet("");
				row->setProperty("bgColor", bgColor);
				Repolish(row);
			}
			VEKData settings(vek_sceneitem_get_private_settings(item), VEKTakeRef());
			vek_data_set_int(settings, "color-preset", bgColor + 1);
			vek_data_set_string(settings, "color", "");
		}
		for (int n = 1; n <= 8; n++)
			if (auto *other = button->parentWidget()->findChild<QPushButton *>(
				QString("preset%1").arg(n)))
				other->setStyleSheet("border: 1px solid black");
		button->setStyleSheet("border: 2px solid black");
		return;
	}

	if (bgColor == 1) {
		VEKSceneItem item = tree->GetStm()->ItemAt(rows.first().row());
		SourceTreeItem *row = nullptr;
		for (int i = 0; i < tree->GetStm()->rowCount() && !row; i++) {
			VEKSceneItem at = tree->GetStm()->ItemAt(i);
			if (at && vek_sceneitem_get_id(at) == vek_sceneitem_get_id(item))
				row = tree->GetItemWidget(i);
		}
		if (!item || !row)
			return;
		VEKData settings(vek_sceneitem_get_private_settings(item), VEKTakeRef());
		const int oldPreset = (int)vek_data_get_int(settings, "color-preset");
		const QString oldSheet = row->styleSheet();
		const QString current = QT_UTF8(vek_data_get_string(settings, "color"));
		QPointer<SourceTreeItem> guarded = row;

		auto *dialog = new QColorDialog(
		    current.isEmpty() ? QColor("#55FF0000") : QColor(current), this);
		dialog->setOption(QColorDialog::ShowAlphaChannel);
		dialog->setAttribute(Qt::WA_DeleteOnClose);
		connect(dialog, &QColorDialog::currentColorChanged, this,
			[guarded](const QColor &color) {
				if (guarded && color.isValid()) {
					guarded->setStyleSheet("background: " +
							       color.name(QColor::HexArgb));
					Repolish(guarded);
				}
			});
		connect(dialog, &QColorDialog::colorSelected, this,
			[this, tree, rows](const QColor &color) {
				if (color.isValid())
					ApplyCustomItemColor(tree, color, rows);
			});
		connect(dialog, &QDialog::rejected, this, [guarded, oldPreset, oldSheet] {
			if (!guarded)
				return;
			if (oldPreset == 1) {
				guarded->setStyleSheet(oldSheet);
				guarded->setProperty("bgColor", 0);
			} else if (oldPreset > 1) {
				guarded->setStyleSheet("");
				guarded->setProperty("bgColor", oldPreset - 1);
			} else {
				guarded->setStyleSheet("background: none");
				guarded->setProperty("bgColor", 0);
			}
			Repolish(guarded);
		});
		dialog->show();
		return;
	}

	for (const QModelIndex &index : rows) {
		VEKSceneItem item = tree->GetStm()->ItemAt(index.row());
		if (!item)
			continue;
		if (SourceTreeItem *row = tree->GetItemWidget(index.row())) {
			row->setStyleSheet("background: none");
			row->setProperty("bgColor", 0);
			Repolish(row);
		}
		VEKData settings(vek_sceneitem_get_private_settings(item), VEKTakeRef());
		vek_data_set_int(settings, "color-preset", 0);
		vek_data_set_string(settings, "color", "");
	}
}

QMenu *VEKBasic::BuildScaleFilteringMenu(QMenu *menu, vek_sceneitem_t *item)
{
	AddChoices(menu, "mode",
		   {{"Disable", VEK_SCALE_DISABLE},
		    {"ScaleFiltering.Point", VEK_SCALE_POINT},
		    {"ScaleFiltering.Bilinear", VEK_SCALE_BILINEAR},
		    {"ScaleFiltering.Bicubic", VEK_SCALE_BICUBIC},
		    {"ScaleFiltering.Lanczos", VEK_SCALE_LANCZOS},
		    {"ScaleFiltering.Area", VEK_SCALE_AREA}},
		   (int)vek_sceneitem_get_scale_filter(item), this, &VEKBasic::SetScaleFilter);
	return menu;
}

QMenu *VEKBasic::BuildBlendingModeMenu(QMenu *menu, vek_sceneitem_t *item)
{
	AddChoices(menu, "mode",
		   {{"BlendingMode.Normal", 0},
		    {"BlendingMode.Additive", 1},
		    {"BlendingMode.Subtract", 2},
		    {"BlendingMode.Screen", 3},
		    {"BlendingMode.Multiply", 4},
		    {"BlendingMode.Lighten", 5},
		    {"BlendingMode.Darken", 6}},
		   (int)vek_sceneitem_get_blending_mode(item), this, &VEKBasic::SetBlendingMode);
	return menu;
}

QMenu *VEKBasic::BuildBlendingMethodMenu(QMenu *menu, vek_sceneitem_t *item)
{
	AddChoices(menu, "method", {{"BlendingMethod.Default", 0}, {"BlendingMethod.SrgbOff", 1}},
		   (int)vek_sceneitem_get_blending_method(item), this,
		   &VEKBasic::SetBlendingMethod);
	return menu;
}

QMenu *VEKBasic::BuildDeinterlacingMenu(QMenu *menu, vek_source_t *source)
{
	AddChoices(menu, "mode",
		   {{"Disable", 0},
		    {"Deinterlacing.Discard", 1},
		    {"Deinterlacing.Retro", 2},
		    {"Deinterlacing.Blend", 3},
		    {"Deinterlacing.Blend2x", 4},
		    {"Deinterlacing.Linear", 5},
		    {"Deinterlacing.Linear2x", 6},
		    {"Deinterlacing.Yadif", 7},
		    {"Deinterlacing.Yadif2x", 8}},
		   (int)vek_source_get_deinterlace_mode(source), this,
		   &VEKBasic::SetDeinterlacingMode);
	menu->addSeparator();
	AddChoices(menu, "order",
		   {{"Deinterlacing.TopFieldFirst", 0}, {"Deinterlacing.BottomFieldFirst", 1}},
		   (int)vek_source_get_deinterlace_field_order(source), this,
		   &VEKBasic::SetDeinterlacingOrder);
	return menu;
}

void VEKBasic::SetScaleFilter()
{
	VEKSceneItem item = GetCurrentSceneItem();
	if (item && sender())
		vek_sceneitem_set_scale_filter(
		    item, (enum vek_scale_type)sender()->property("mode").toInt());
}

void VEKBasic::SetBlendingMode()
{
	VEKSceneItem item = GetCurrentSceneItem();
	if (item && sender())
		vek_sceneitem_set_blending_mode(
		    item, (enum vek_blending_type)sender()->property("mode").toInt());
}

void VEKBasic::SetBlendingMethod()
{
	VEKSceneItem item = GetCurrentSceneItem();
	if (item && sender())
		vek_sceneitem_set_blending_method(
		    item, (enum vek_blending_method)sender()->property("method").toInt());
}

void VEKBasic::SetDeinterlacingMode()
{
	VEKSceneItem item = GetCurrentSceneItem();
	if (item && sender())
		vek_source_set_deinterlace_mode(
		    vek_sceneitem_get_source(item),
		    (enum vek_deinterlace_mode)sender()->property("mode").toInt());
}

void VEKBasic::SetDeinterlacingOrder()
{
	VEKSceneItem item = GetCurrentSceneItem();
	if (item && sender())
		vek_source_set_deinterlace_field_order(
		    vek_sceneitem_get_source(item),
		    (enum vek_deinterlace_field_order)sender()->property("order").toInt());
}

QMenu *VEKBasic::CreateSourceContextMenu(int row, bool forPreview)
{
	/* The previous menu's submenus and colour widget go with it. */
	delete sourceContextMenu.data();
	auto *popup = new QMenu(this);
	sourceContextMenu = popup;

	if (forPreview) {
		QAction *enable = popup->addAction(QTStr("Basic.Main.PreviewConextMenu.Enable"),
						   mainPreview.get(), &MainPreview::TogglePreview);
		enable->setCheckable(true);
		vek_display_t *display = ui->preview->GetDisplay();
		enable->setChecked(display && vek_display_enabled(display));
		enable->setEnabled(!StudioModeActive());
		popup->addAction(ui->actionLockPreview);
		popup->addMenu(ui->scalingMenu);
		auto *projectors = new QMenu(QTStr("PreviewProjector"), popup);
		projectors->setObjectName("PreviewProjector");
		ProjectorMenus::AddProjectorMenuMonitors(projectors, projectorMenus.get(),
							 &ProjectorMenus::OpenPreviewProjector);
		popup->addMenu(projectors);
		popup->addAction(QTStr("PreviewWindow"), projectorMenus.get(),
				 &ProjectorMenus::OpenPreviewWindow);
		popup->addAction(QTStr("Screenshot.Preview"), this, &VEKBasic::ScreenshotScene);
		popup->addSeparator();
	}

	QMenu *add = BuildAddSourceMenu();
	if (add) {
		add->setParent(popup, add->windowFlags());
		popup->addMenu(add);
	}

	SourceTree *sources = ui->sources;
	if (sources->AllSelectedAreTopLevelItems()) {
		popup->addSeparator();
		popup->addAction(QTStr("Basic.Main.GroupItems"), sources,
				 &SourceTree::GroupSelectedItems);
	} else if (sources->AllSelectedAreGroups()) {
		popup->addSeparator();
		popup->addAction(QTStr("Basic.Main.Ungroup"), sources,
				 &SourceTree::UngroupSelectedGroups);
	}

	popup->addSeparator();
	popup->addActions({ui->actionCopySource, ui->actionPasteRef, ui->actionPasteDup});
	popup->addSeparator();
	popup->addSeparator();
	popup->addActions({ui->actionCopyFilters, ui->actionPasteFilters});
	popup->addSeparator();

	VEKSceneItem item = row >= 0 ? ui->sources->GetStm()->ItemAt(row) : VEKSceneItem();
	if (!item)
		return popup;
	vek_source_t *source = vek_sceneitem_get_source(item);
	const uint32_t flags = vek_source_get_output_flags(source);

	if (add)
		popup->addSeparator();
	auto *colors = new QMenu(QTStr("ChangeBG"), popup);
	colors->setObjectName("ChangeBG");
	auto *colorAction = new QWidgetAction(colors);
	BuildItemColorMenu(colors, colorAction, new ColorSelect(colors), item);
	popup->addMenu(colors);
	popup->addAction(QTStr("Rename"), sourcesDock.get(), &SourcesDock::EditSceneItemName);
	popup->addAction(QTStr("Remove"), sourcesDock.get(), &SourcesDock::RemoveSelectedSources);
	popup->addSeparator();
	popup->addMenu(ui->orderMenu);
	popup->addMenu(ui->transformMenu);
	popup->addSeparator();

	if (flags & VEK_SOURCE_AUDIO) {
		QAction *hide = popup->addAction(QTStr("HideMixer"), audioMixer.get(),
						 &AudioMixer::ToggleHideMixer);
		hide->setCheckable(true);
		VEKData settings(vek_source_get_private_settings(source), VEKTakeRef());
		hide->setChecked(vek_data_get_bool(settings, "mixer_hidden"));
		popup->addSeparator();
	}

	QAction *resize = popup->addAction(QTStr("ResizeOutputSizeOfSource"), this,
					   &VEKBasic::ResizeOutputSizeOfSource);
	resize->setEnabled(!vek_video_active() && vek_source_get_width(source) >= 8 &&
			   vek_source_get_height(source) >= 8);

	auto submenu = [popup](const char *key) {
		auto *menu = new QMenu(QTStr(key), popup);
		menu->setObjectName(key);
		popup->addMenu(menu);
		return menu;
	};
	BuildScaleFilteringMenu(submenu("ScaleFiltering"), item);
	BuildBlendingModeMenu(submenu("BlendingMode"), item);
	BuildBlendingMethodMenu(submenu("BlendingMethod"), item);
	if ((flags & (VEK_SOURCE_VIDEO | VEK_SOURCE_ASYNC)) ==
	    (VEK_SOURCE_VIDEO | VEK_SOURCE_ASYNC))
		BuildDeinterlacingMenu(submenu("Deinterlacing"), source);
	popup->addSeparator();
	for (bool visible : {true, false}) {
		QMenu *transition = CreateVisibilityTransitionMenu(visible);
		transition->setParent(popup, transition->windowFlags());
		transition->setObjectName(visible ? "ShowTransition" : "HideTransition");
		popup->addMenu(transition);
	}
	popup->addSeparator();

	QMenu *projectors = submenu("SourceProjector");
	ProjectorMenus::AddProjectorMenuMonitors(projectors, projectorMenus.get(),
						 &ProjectorMenus::OpenSourceProjector);
	popup->addAction(QTStr("SourceWindow"), projectorMenus.get(),
			 &ProjectorMenus::OpenSourceWindow);
	popup->addAction(QTStr("Screenshot.Source"), this, &VEKBasic::ScreenshotSelectedSource);
	popup->addSeparator();

	popup->addAction(QTStr("Filters"), this, [this]() { OpenFilters(); });
	if (flags & VEK_SOURCE_INTERACTION)
		popup->addAction(QTStr("Interact"), this, &VEKBasic::OpenSourceInteraction);
	QAction *properties =
	    popup->addAction(QTStr("Properties"), this, &VEKBasic::OpenSourceProperties);
	properties->setEnabled(vek_source_configurable(source));
	return popup;
}

void VEKBasic::BuildSourceContextMenu(int row, bool forPreview)
{
	CreateSourceContextMenu(row, forPreview)->exec(QCursor::pos());
}

void VEKBasic::ShowSourceListMenu(const QPoint &pos)
{
	QModelIndex index = ui->sources->indexAt(pos);
	BuildSourceContextMenu(index.isValid() ? index.row() : -1, false);
}

void VEKBasic::OpenSourceProperties()
{
	VEKSceneItem item = GetCurrentSceneItem();
	if (item)
		CreatePropertiesWindow(vek_sceneitem_get_source(item));
}
