/* The scene item's context menu, the "Add" menu of source kinds, the row
 * colour menu and the item setting submenus. UI thread only. */

#include "main-window/item-menus.hpp"
#include "main-window/program-context.hpp"
#include "main-window/audio-mixer.hpp"
#include "main-window/color-select.hpp"
#include "main-window/projector-menus.hpp"
#include "main-window/screenshots.hpp"
#include "main-window/source-tree.hpp"
#include "main-window/source-dialogs.hpp"
#include "main-window/sources-dock.hpp"
#include "scene-editing/item-transforms.hpp"
#include "scene-editing/studio-mode.hpp"
#include "scene-editing/transition-menus.hpp"
#include "scene-editing/main-preview.hpp"
#include "widgets/qt-display.hpp"
#include "widgets/qt-wrappers.hpp"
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
// A newly added source with this bit does not get its properties window opened automatically by
// AddSourceFromAction.
constexpr uint32_t hidePropertiesFlag = 0x10000;

// Qt does not re-evaluate style sheet selectors when a dynamic property such as bgColor changes.
// Unpolishing and polishing again makes the row pick up the rule that matches its new value.
void Repolish(QWidget *widget)
{
	widget->style()->unpolish(widget);
	widget->style()->polish(widget);
}

// key is a lookup key for QTStr, not display text. value is the number the setter slot later casts
// back to its enum, so it must match that enum.
struct Choice {
	const char *key;
	int value;
};

/* A checkable entry per choice, carrying its value in property. */
void AddChoices(QMenu *menu, const char *property, std::initializer_list<Choice> choices,
		int current, ItemMenus *menus, void (ItemMenus::*slot)())
{
	for (const Choice &c : choices) {
		QAction *action = menu->addAction(QTStr(c.key), menus, slot);
		action->setCheckable(true);
		// The slots take no arguments, so the choice travels in this property and comes back
		// through sender(). The name must match the one the slot reads: a missing property would
		// convert to 0 and silently select the first value.
		action->setProperty(property, c.value);
		// No action group is involved. The tick shows the state when the menu was built, and a
		// current value outside the list leaves every entry unticked.
		action->setChecked(c.value == current);
	}
}

} // namespace

ItemMenus::ItemMenus(ProgramContext &context, Window *window, const Parts &parts)
    : context(context), window(window), parts(parts), enumInputTypes(vek_enum_input_types2)
{
}

// Sorts the registered kinds by display name into the main menu or the deprecated submenu, then
// appends the group entry. Each entry carries its kind id as action data, which
// AddSourceFromAction reads back. The deprecated submenu is a child of the menu, so one delete
// frees both.
QMenu *ItemMenus::BuildAddSourceMenu()
{
	auto *menu = new QMenu(QTStr("Add"), parts.parent);
	auto *deprecated = new QMenu(QTStr("Deprecated"), menu);
	bool kindAdded = false;

	auto add = [this](QMenu *to, const char *id, const QString &text, const QIcon &icon) {
		auto *action = new QAction(icon, text, to);
		action->setData(QT_UTF8(id));
		connect(action, &QAction::triggered, this, &ItemMenus::AddSourceFromAction);
		// Insertion sort by display text: the new entry goes before the first one that is not
		// smaller. With "Audio" and "Image" present, "Color" lands before "Image". If nothing
		// qualifies, before stays null and insertAction appends.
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
		// The entry stores the unversioned id, while flags, name and icon are looked up with the
		// id the enumerator gave first.
		add(flags & deprecatedFlag ? deprecated : menu, unversioned,
		    QT_UTF8(vek_source_get_display_name(id)), window->SourceKindIcon(id));
		kindAdded = true;
	}
	// Scenes are added outside the loop and leave kindAdded alone, so a scene entry by itself does
	// not count as a kind that can be added.
	const uint32_t sceneFlags = vek_get_source_output_flags("scene");
	add(sceneFlags & deprecatedFlag ? deprecated : menu, "scene", QTStr("Basic.Scene"),
	    window->SourceKindIcon("scene"));

	// The group entry comes after the sorting is finished, so it stays below the separator instead
	// of being placed alphabetically.
	menu->addSeparator();
	QAction *group = menu->addAction(window->SourceKindIcon("group"), QTStr("Group"));
	group->setData("group");
	connect(group, &QAction::triggered, this, &ItemMenus::AddSourceFromAction);

	// This test has to follow the scene entry, which may also have gone into the deprecated
	// submenu. An empty submenu is deleted here rather than left as an unused child.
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

// Without a current scene there is nothing to add to, so a help message replaces the menu.
// Otherwise exec blocks until the menu closes, and the unique_ptr frees the menu and its actions
// afterwards.
void ItemMenus::ShowAddSourceMenu(const QPoint &pos)
{
	if (!context.GetCurrentScene()) {
		VEKMessageBox::information(parts.parent, QTStr("Basic.Main.AddSourceHelp.Title"),
					   QTStr("Basic.Main.AddSourceHelp.Text"));
		return;
	}
	std::unique_ptr<QMenu> menu(BuildAddSourceMenu());
	if (menu)
		menu->exec(pos);
}

void ItemMenus::AddSourceFromAction()
{
	auto *action = qobject_cast<QAction *>(sender());
	// The id is copied into a local byte array because the dialog below runs its own event loop
	// and needs the pointer to stay valid throughout. A call that did not come from an action
	// gives an empty id and stops.
	const QByteArray id = action ? action->data().toString().toUtf8() : QByteArray();
	if (id.isEmpty())
		return;

	VEKSource created = window->RunAddSourceDialog(id.constData());
	// The properties window follows only for a source that was really created, is not a group and
	// is configurable.
	if (!created || id == "group" || !vek_source_configurable(created))
		return;
	if (vek_source_get_output_flags(created) & hidePropertiesFlag)
		return;
	parts.dialogs->CreatePropertiesWindow(created);
}

void ItemMenus::AddSourceFromToolbar()
{
	ShowAddSourceMenu(QCursor::pos());
}

// Fills the row colour menu from the item's stored "color-preset": 0 is no colour, 1 is a custom
// colour, and 2 to 9 are the buttons preset1 to preset8. Both the entries and the buttons lead to
// ColorChange, which tells them apart by sender type because the bgColor value 1 occurs in both.
QMenu *ItemMenus::BuildItemColorMenu(QMenu *menu, QWidgetAction *widgetAction, ColorSelect *select,
				     vek_sceneitem_t *item)
{
	menu->setStyleSheet(presetColours);
	VEKData settings(vek_sceneitem_get_private_settings(item), VEKTakeRef());
	// An item that has never been coloured reads as 0, so Clear is ticked.
	vek_data_set_default_int(settings, "color-preset", 0);
	const int preset = (int)vek_data_get_int(settings, "color-preset");

	QAction *clear = menu->addAction(QTStr("Clear"), this, &ItemMenus::ColorChange);
	clear->setCheckable(true);
	clear->setProperty("bgColor", 0);
	clear->setChecked(preset == 0);
	QAction *custom = menu->addAction(QTStr("CustomColor"), this, &ItemMenus::ColorChange);
	custom->setCheckable(true);
	custom->setProperty("bgColor", 1);
	custom->setChecked(preset == 1);
	menu->addSeparator();

	widgetAction->setDefaultWidget(select);
	for (int n = 1; n <= 8; n++) {
		auto *button = select->findChild<QPushButton *>(QString("preset%1").arg(n));
		if (!button)
			continue;
		// Stored presets are one above the button number, since 1 means custom. A stored 4
		// therefore outlines preset3.
		if (preset == n + 1)
			button->setStyleSheet("border: 2px solid black");
		button->setProperty("bgColor", n);
		connect(button, &QPushButton::released, this, &ItemMenus::ColorChange);
	}
	menu->addAction(widgetAction);
	return menu;
}

// Saves an accepted custom colour to each given row, as preset 1 plus an alpha-first hex name such
// as "#55ff0000". ColorChange reads that string back as the dialog's starting colour. A row
// without a widget still has its settings saved.
void ItemMenus::ApplyCustomItemColor(SourceTree *tree, const QColor &color,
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

// Handles three senders: a preset button, the custom entry (bgColor 1) and the clear entry
// (bgColor 0). The preset and clear branches write to the selected rows at once. The custom branch
// opens a dialog and saves nothing until a colour is accepted.
void ItemMenus::ColorChange()
{
	SourceTree *tree = parts.sources;
	const QList<QModelIndex> rows = tree->selectionModel()->selectedIndexes();
	if (rows.isEmpty())
		return;
	QObject *from = sender();
	const int bgColor = from ? from->property("bgColor").toInt() : 0;

	// The button test must come before the bgColor test: preset1 also carries bgColor 1 and would
	// otherwise open the custom colour dialog.
	if (auto *button = qobject_cast<QPushButton *>(from)) {
		for (const QModelIndex &index : rows) {
			VEKSceneItem item = tree->GetStm()->ItemAt(index.row());
			if (!item)
				continue;
			if (SourceTreeItem *row = tree->GetItemWidget(index.row())) {
				// A leftover custom background in the row's own sheet would override the preset's
				// rule, so it is emptied before bgColor is set.
				row->setStyleSheet("");
				row->setProperty("bgColor", bgColor);
				Repolish(row);
			}
			VEKData settings(vek_sceneitem_get_private_settings(item), VEKTakeRef());
			// Pressing preset3 stores 3 + 1 = 4, the value BuildItemColorMenu compares with n + 1.
			vek_data_set_int(settings, "color-preset", bgColor + 1);
			vek_data_set_string(settings, "color", "");
		}
		// Pressing a button inside a widget action does not close the menu, so the outlines are
		// updated in place: first reset on the siblings, then set on the pressed button.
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
		// The row widget is found by item id, and the search stops at the first match that has a
		// widget. This one row shows the live preview, even when several rows are selected.
		for (int i = 0; i < tree->GetStm()->rowCount() && !row; i++) {
			VEKSceneItem at = tree->GetStm()->ItemAt(i);
			if (at && vek_sceneitem_get_id(at) == vek_sceneitem_get_id(item))
				row = tree->GetItemWidget(i);
		}
		if (!item || !row)
			return;
		VEKData settings(vek_sceneitem_get_private_settings(item), VEKTakeRef());
		// The old preset and sheet are kept so that cancelling can undo the preview.
		const int oldPreset = (int)vek_data_get_int(settings, "color-preset");
		const QString oldSheet = row->styleSheet();
		const QString current = QT_UTF8(vek_data_get_string(settings, "color"));
		// The dialog does not block, so the row's widget may be destroyed while it is open. The
		// guarded pointer then turns null and the handlers leave it alone.
		QPointer<SourceTreeItem> guarded = row;

		// With no stored colour the dialog starts at red with alpha 0x55, which is 85 of 255 or
		// one third opaque.
		auto *dialog = new QColorDialog(
		    current.isEmpty() ? QColor("#55FF0000") : QColor(current), parts.parent);
		dialog->setOption(QColorDialog::ShowAlphaChannel);
		// show() returns at once and no pointer to the dialog is kept, so it has to delete itself
		// when closed.
		dialog->setAttribute(Qt::WA_DeleteOnClose);
		connect(dialog, &QColorDialog::currentColorChanged, this,
			[guarded](const QColor &color) {
				if (guarded && color.isValid()) {
					guarded->setStyleSheet("background: " +
							       color.name(QColor::HexArgb));
					Repolish(guarded);
				}
			});
		// Accepting applies the colour to all the rows selected when the dialog was opened. The
		// index list is captured by value because this function has returned by then.
		connect(dialog, &QColorDialog::colorSelected, this,
			[this, tree, rows](const QColor &color) {
				if (color.isValid())
					ApplyCustomItemColor(tree, color, rows);
			});
		// The preview touched just the widget, never the settings, so restoring the look is
		// enough. A custom colour gets its old sheet back; an old preset of 5 becomes bgColor 4
		// with an empty sheet; 0 returns to no background.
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

	// Reached with bgColor 0. It resets both the visible row and the stored preset and colour, so
	// a later custom dialog starts from the default again.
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

QMenu *ItemMenus::BuildScaleFilteringMenu(QMenu *menu, vek_sceneitem_t *item)
{
	AddChoices(menu, "mode",
		   {{"Disable", VEK_SCALE_DISABLE},
		    {"ScaleFiltering.Point", VEK_SCALE_POINT},
		    {"ScaleFiltering.Bilinear", VEK_SCALE_BILINEAR},
		    {"ScaleFiltering.Bicubic", VEK_SCALE_BICUBIC},
		    {"ScaleFiltering.Lanczos", VEK_SCALE_LANCZOS},
		    {"ScaleFiltering.Area", VEK_SCALE_AREA}},
		   (int)vek_sceneitem_get_scale_filter(item), this, &ItemMenus::SetScaleFilter);
	return menu;
}

QMenu *ItemMenus::BuildBlendingModeMenu(QMenu *menu, vek_sceneitem_t *item)
{
	// The values are cast straight to vek_blending_type in SetBlendingMode, so they must follow
	// that enum's numbering, not the order of display.
	AddChoices(menu, "mode",
		   {{"BlendingMode.Normal", 0},
		    {"BlendingMode.Additive", 1},
		    {"BlendingMode.Subtract", 2},
		    {"BlendingMode.Screen", 3},
		    {"BlendingMode.Multiply", 4},
		    {"BlendingMode.Lighten", 5},
		    {"BlendingMode.Darken", 6}},
		   (int)vek_sceneitem_get_blending_mode(item), this, &ItemMenus::SetBlendingMode);
	return menu;
}

QMenu *ItemMenus::BuildBlendingMethodMenu(QMenu *menu, vek_sceneitem_t *item)
{
	AddChoices(menu, "method", {{"BlendingMethod.Default", 0}, {"BlendingMethod.SrgbOff", 1}},
		   (int)vek_sceneitem_get_blending_method(item), this,
		   &ItemMenus::SetBlendingMethod);
	return menu;
}

// Mode and field order share one menu but use separate property names, so each slot reads its own
// value. Both are settings of the source rather than the scene item.
QMenu *ItemMenus::BuildDeinterlacingMenu(QMenu *menu, vek_source_t *source)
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
		   &ItemMenus::SetDeinterlacingMode);
	menu->addSeparator();
	AddChoices(menu, "order",
		   {{"Deinterlacing.TopFieldFirst", 0}, {"Deinterlacing.BottomFieldFirst", 1}},
		   (int)vek_source_get_deinterlace_field_order(source), this,
		   &ItemMenus::SetDeinterlacingOrder);
	return menu;
}

// Like the four setters after it, this acts on the context's current item when the entry is
// triggered, not on the item the menu was built from. It does nothing without an item or a sender.
void ItemMenus::SetScaleFilter()
{
	VEKSceneItem item = context.GetCurrentSceneItem();
	if (item && sender())
		vek_sceneitem_set_scale_filter(
		    item, (enum vek_scale_type)sender()->property("mode").toInt());
}

void ItemMenus::SetBlendingMode()
{
	VEKSceneItem item = context.GetCurrentSceneItem();
	if (item && sender())
		vek_sceneitem_set_blending_mode(
		    item, (enum vek_blending_type)sender()->property("mode").toInt());
}

void ItemMenus::SetBlendingMethod()
{
	VEKSceneItem item = context.GetCurrentSceneItem();
	if (item && sender())
		vek_sceneitem_set_blending_method(
		    item, (enum vek_blending_method)sender()->property("method").toInt());
}

// The value is set on the item's source, so other scene items that show the same source are
// affected too.
void ItemMenus::SetDeinterlacingMode()
{
	VEKSceneItem item = context.GetCurrentSceneItem();
	if (item && sender())
		vek_source_set_deinterlace_mode(
		    vek_sceneitem_get_source(item),
		    (enum vek_deinterlace_mode)sender()->property("mode").toInt());
}

void ItemMenus::SetDeinterlacingOrder()
{
	VEKSceneItem item = context.GetCurrentSceneItem();
	if (item && sender())
		vek_source_set_deinterlace_field_order(
		    vek_sceneitem_get_source(item),
		    (enum vek_deinterlace_field_order)sender()->property("order").toInt());
}

// Builds the menu in layers: preview entries if asked for, then add, grouping and clipboard
// entries, then entries for the item at row. A negative row or one without an item ends after the
// general part. The returned menu stays owned by the window and is deleted by the next call, so
// callers must not delete it.
QMenu *ItemMenus::CreateSourceContextMenu(int row, bool forPreview)
{
	/* The previous menu's submenus and colour widget go with it. */
	delete sourceContextMenu.data();
	auto *popup = new QMenu(parts.parent);
	sourceContextMenu = popup;
	if (forPreview) {
		QAction *enable = popup->addAction(QTStr("Basic.Main.PreviewConextMenu.Enable"),
						   parts.mainPreview, &MainPreview::TogglePreview);
		enable->setCheckable(true);
		vek_display_t *display = parts.preview->GetDisplay();
		enable->setChecked(display && vek_display_enabled(display));
		// The preview toggle is greyed out while studio mode is active.
		enable->setEnabled(!parts.studio->StudioModeActive());
		// Adding an existing action or menu does not transfer ownership. The window's shared
		// entries here, and the order and transform menus below, survive the popup's deletion.
		popup->addAction(parts.lockPreview);
		popup->addMenu(parts.scalingMenu);
		auto *projectors = new QMenu(QTStr("PreviewProjector"), popup);
		projectors->setObjectName("PreviewProjector");
		ProjectorMenus::AddProjectorMenuMonitors(projectors, parts.projectors,
							 &ProjectorMenus::OpenPreviewProjector);
		popup->addMenu(projectors);
		popup->addAction(QTStr("PreviewWindow"), parts.projectors,
				 &ProjectorMenus::OpenPreviewWindow);
		popup->addAction(QTStr("Screenshot.Preview"), parts.screenshots,
				 &Screenshots::ScreenshotScene);
		popup->addSeparator();
	}

	QMenu *add = BuildAddSourceMenu();
	if (add) {
		// Reparenting makes the popup delete this menu. The flags are passed along because
		// setParent without them clears the window flags, and the menu would become an embedded
		// child instead of a popup.
		add->setParent(popup, add->windowFlags());
		popup->addMenu(add);
	}

	SourceTree *sources = parts.sources;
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
	popup->addActions(parts.clipboardActions);
	popup->addSeparator();
	popup->addSeparator();
	popup->addActions(parts.filterActions);
	popup->addSeparator();

	VEKSceneItem item = row >= 0 ? sources->GetStm()->ItemAt(row) : VEKSceneItem();
	if (!item)
		return popup;
	vek_source_t *source = vek_sceneitem_get_source(item);
	const uint32_t flags = vek_source_get_output_flags(source);

	if (add)
		popup->addSeparator();
	auto *colors = new QMenu(QTStr("ChangeBG"), popup);
	colors->setObjectName("ChangeBG");
	// The colour widget and its action are created under this submenu, so they are freed together
	// with the popup.
	auto *colorAction = new QWidgetAction(colors);
	BuildItemColorMenu(colors, colorAction, new ColorSelect(colors), item);
	popup->addMenu(colors);
	popup->addAction(QTStr("Rename"), parts.sourcesDock, &SourcesDock::EditSceneItemName);
	popup->addAction(QTStr("Remove"), parts.sourcesDock, &SourcesDock::RemoveSelectedSources);
	popup->addSeparator();
	popup->addMenu(parts.orderMenu);
	popup->addMenu(parts.transformMenu);
	popup->addSeparator();

	if (flags & VEK_SOURCE_AUDIO) {
		QAction *hide =
		    popup->addAction(QTStr("HideMixer"), parts.mixer, &AudioMixer::ToggleHideMixer);
		hide->setCheckable(true);
		VEKData settings(vek_source_get_private_settings(source), VEKTakeRef());
		hide->setChecked(vek_data_get_bool(settings, "mixer_hidden"));
		popup->addSeparator();
	}

	QAction *resize = popup->addAction(QTStr("ResizeOutputSizeOfSource"), parts.transforms,
					   &ItemTransforms::ResizeOutputSizeOfSource);
	// Resizing the canvas is offered only while video output is inactive and both source sides are
	// at least 8 pixels: a 7 x 100 source leaves the entry disabled.
	resize->setEnabled(!vek_video_active() && vek_source_get_width(source) >= 8 &&
			   vek_source_get_height(source) >= 8);

	// The text key doubles as the object name, which lets a submenu be found whatever the display
	// language.
	auto submenu = [popup](const char *key) {
		auto *menu = new QMenu(QTStr(key), popup);
		menu->setObjectName(key);
		popup->addMenu(menu);
		return menu;
	};
	BuildScaleFilteringMenu(submenu("ScaleFiltering"), item);
	BuildBlendingModeMenu(submenu("BlendingMode"), item);
	BuildBlendingMethodMenu(submenu("BlendingMethod"), item);
	// Both bits must be set, hence the comparison with the full mask. A source with video but
	// without the async flag gets no deinterlacing menu.
	if ((flags & (VEK_SOURCE_VIDEO | VEK_SOURCE_ASYNC)) ==
	    (VEK_SOURCE_VIDEO | VEK_SOURCE_ASYNC))
		BuildDeinterlacingMenu(submenu("Deinterlacing"), source);
	popup->addSeparator();
	for (bool visible : {true, false}) {
		QMenu *transition = parts.transitionMenus->CreateVisibilityTransitionMenu(visible);
		// Handed over to the popup with its window flags kept, as with the add menu above.
		transition->setParent(popup, transition->windowFlags());
		transition->setObjectName(visible ? "ShowTransition" : "HideTransition");
		popup->addMenu(transition);
	}
	popup->addSeparator();

	QMenu *projectors = submenu("SourceProjector");
	ProjectorMenus::AddProjectorMenuMonitors(projectors, parts.projectors,
						 &ProjectorMenus::OpenSourceProjector);
	popup->addAction(QTStr("SourceWindow"), parts.projectors,
			 &ProjectorMenus::OpenSourceWindow);
	popup->addAction(QTStr("Screenshot.Source"), parts.screenshots,
			 &Screenshots::ScreenshotSelectedSource);
	popup->addSeparator();

	popup->addAction(QTStr("Filters"), parts.dialogs, &SourceDialogs::OpenSourceFilters);
	if (flags & VEK_SOURCE_INTERACTION)
		popup->addAction(QTStr("Interact"), parts.dialogs,
				 &SourceDialogs::OpenSourceInteraction);
	QAction *properties = popup->addAction(QTStr("Properties"), parts.dialogs,
					       &SourceDialogs::OpenSourceProperties);
	properties->setEnabled(vek_source_configurable(source));
	return popup;
}

// exec blocks until the menu closes, but the menu object remains until the next one is built.
void ItemMenus::BuildSourceContextMenu(int row, bool forPreview)
{
	CreateSourceContextMenu(row, forPreview)->exec(QCursor::pos());
}

// The position is used just to find the row, and the menu itself opens at the cursor. A click on
// empty space passes -1, which gives the menu without item entries.
void ItemMenus::ShowSourceListMenu(const QPoint &pos)
{
	QModelIndex index = parts.sources->indexAt(pos);
	BuildSourceContextMenu(index.isValid() ? index.row() : -1, false);
}
