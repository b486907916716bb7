/* The editable list's row and its editing: texts, files and folders, or
 * files and web addresses, stored as one array after every change. */

#include "widgets/editable-item-dialog.hpp"
#include "widgets/properties-view.hpp"
#include "widgets/qt-wrappers.hpp"
#include "vek-app.hpp"

#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{

// The button has no parent here; it gets one when the column joins a layout that is installed on a
// widget.
QPushButton *list_tool_button(QVBoxLayout *column, const char *themeID, bool enabled)
{
	auto *button = new QPushButton();
	button->setFlat(true);
	button->setProperty("themeID", themeID);
	button->setProperty("toolButton", true);
	button->setEnabled(enabled);
	column->addWidget(button);
	return button;
}

QString list_title(const char *key, vek_property_t *property)
{
	return QTStr(key).arg(QT_UTF8(vek_property_description(property)));
}

} // namespace

void VEKPropertiesView::BuildEditableListRow(vek_property_t *property, QFormLayout *layout,
					     QLabel *&label)
{
	const char *name = vek_property_name(property);
	const bool enabled = vek_property_enabled(property);
	// The reference taken here is dropped after the loop, once the rows hold copies of the texts.
	vek_data_array_t *array = vek_data_get_array(settings, name);

	auto *list = new QListWidget();
	list->setEnabled(enabled);
	// Row order is the stored order, so the view must not sort. It also makes row i in the loop
	// below the item that was just appended.
	list->setSortingEnabled(false);
	list->setSelectionMode(QAbstractItemView::ExtendedSelection);
	list->setToolTip(QT_UTF8(vek_property_long_description(property)));
	list->setSpacing(1);

	const size_t count = vek_data_array_count(array);
	for (size_t i = 0; i < count; i++) {
		vek_data_t *entry = vek_data_array_item(array, i);
		list->addItem(QT_UTF8(vek_data_get_string(entry, "value")));
		QListWidgetItem *item = list->item((int)i);
		// Selection and hiding are kept by the view, not the item, so both can be set only after
		// the item is in the list.
		item->setSelected(vek_data_get_bool(entry, "selected"));
		item->setHidden(vek_data_get_bool(entry, "hidden"));
		vek_data_release(entry);
	}
	vek_data_array_release(array);

	auto *info = new WidgetInfo(this, property, list);
	// A drag is reported as rowsMoved. The arrow buttons take and insert rows, which does not emit
	// that signal, so their slots store the list themselves.
	list->setDragDropMode(QAbstractItemView::InternalMove);
	connect(list->model(), &QAbstractItemModel::rowsMoved, info,
		&WidgetInfo::EditListReordered);

	auto *column = new QVBoxLayout();
	const struct {
		const char *themeID;
		void (WidgetInfo::*slot)();
	} buttons[] = {
	    {"addIconSmall", &WidgetInfo::EditListAdd},
	    {"removeIconSmall", &WidgetInfo::EditListRemove},
	    {"configIconSmall", &WidgetInfo::EditListEdit},
	    {"upArrowIconSmall", &WidgetInfo::EditListUp},
	    {"downArrowIconSmall", &WidgetInfo::EditListDown},
	};
	for (const auto &b : buttons)
		connect(list_tool_button(column, b.themeID, enabled), &QPushButton::clicked, info,
			b.slot);
	column->addStretch(0);

	auto *box = new QHBoxLayout();
	box->addWidget(list);
	box->addLayout(column);

	controllers.emplace_back(info);

	label = new QLabel(QT_UTF8(vek_property_description(property)));
	layout->addRow(label, box);
}

// Builds the array anew from the rows, top to bottom, with the selection and hidden state as they
// are now. The editing slots call it once they have changed the widget; a slot that returns early
// on a cancelled or empty choice leaves the settings untouched.
void WidgetInfo::StoreEditableList()
{
	auto *list = static_cast<QListWidget *>(editor);
	vek_data_array_t *array = vek_data_array_create();

	for (int i = 0; i < list->count(); i++) {
		QListWidgetItem *item = list->item(i);
		vek_data_t *entry = vek_data_create();
		vek_data_set_string(entry, "value", QT_TO_UTF8(item->text()));
		vek_data_set_bool(entry, "selected", item->isSelected());
		vek_data_set_bool(entry, "hidden", item->isHidden());
		vek_data_array_push_back(array, entry);
		vek_data_release(entry);
	}

	/* The burst's before-settings must hold the old list. */
	TakeSettingsSnapshot();
	vek_data_set_array(view->settings, vek_property_name(property), array);
	vek_data_array_release(array);

	ControlChanged();
}

// Plain text lists have one way to add and go straight to the text dialog. The other types offer
// files and a folder, and the type with web addresses gets a third entry that reuses the text
// dialog.
void WidgetInfo::EditListAdd()
{
	enum vek_editable_list_type type = vek_property_editable_list_type(property);
	if (type == VEK_EDITABLE_LIST_TYPE_STRINGS) {
		EditListAddText();
		return;
	}

	// The menu lives on the stack and owns its actions. exec blocks until it closes, so a chosen
	// slot runs while both still exist.
	QMenu popup(view->window());
	QAction *action = new QAction(QTStr("Basic.PropertiesWindow.AddFiles"), &popup);
	connect(action, &QAction::triggered, this, &WidgetInfo::EditListAddFiles);
	popup.addAction(action);

	action = new QAction(QTStr("Basic.PropertiesWindow.AddDir"), &popup);
	connect(action, &QAction::triggered, this, &WidgetInfo::EditListAddDir);
	popup.addAction(action);

	if (type == VEK_EDITABLE_LIST_TYPE_FILES_AND_URLS) {
		action = new QAction(QTStr("Basic.PropertiesWindow.AddURL"), &popup);
		connect(action, &QAction::triggered, this, &WidgetInfo::EditListAddText);
		popup.addAction(action);
	}

	popup.exec(QCursor::pos());
}

void WidgetInfo::EditListAddText()
{
	auto *list = static_cast<QListWidget *>(editor);

	EditableItemDialog dialog(list->window(), QString(), false);
	dialog.setWindowTitle(list_title("Basic.PropertiesWindow.AddEditableListEntry", property));
	if (dialog.exec() == QDialog::Rejected)
		return;

	QString text = dialog.GetText();
	if (text.isEmpty())
		return;

	list->addItem(text);
	StoreEditableList();
}

void WidgetInfo::EditListAddFiles()
{
	auto *list = static_cast<QListWidget *>(editor);

	QStringList files =
	    ChooseOpenFiles(App()->MainWindow(),
			    list_title("Basic.PropertiesWindow.AddEditableListFiles", property),
			    QT_UTF8(vek_property_editable_list_default_path(property)),
			    QT_UTF8(vek_property_editable_list_filter(property)));
	if (files.isEmpty())
		return;

	list->addItems(files);
	StoreEditableList();
}

void WidgetInfo::EditListAddDir()
{
	auto *list = static_cast<QListWidget *>(editor);

	QString dir = ChooseDirectory(
	    App()->MainWindow(), list_title("Basic.PropertiesWindow.AddEditableListDir", property),
	    QT_UTF8(vek_property_editable_list_default_path(property)));
	if (dir.isEmpty())
		return;

	list->addItem(dir);
	StoreEditableList();
}

void WidgetInfo::EditListRemove()
{
	auto *list = static_cast<QListWidget *>(editor);
	// selectedItems returns a list of its own, so items can be deleted while walking it; deleting
	// an item also takes its row out of the widget.
	for (QListWidgetItem *item : list->selectedItems())
		delete item;
	StoreEditableList();
}

void WidgetInfo::EditListEdit()
{
	auto *list = static_cast<QListWidget *>(editor);
	QList<QListWidgetItem *> selected = list->selectedItems();
	if (selected.isEmpty())
		return;

	// With several rows selected, just the first one returned is edited.
	QListWidgetItem *item = selected.first();
	enum vek_editable_list_type type = vek_property_editable_list_type(property);
	const char *filter = vek_property_editable_list_filter(property);

	// A list of files skips the text dialog and opens a chooser at the entry. isDir is false for a
	// path that does not exist, so such an entry gets the file chooser.
	if (type == VEK_EDITABLE_LIST_TYPE_FILES) {
		QString path;
		if (QFileInfo(item->text()).isDir())
			path = ChooseDirectory(App()->MainWindow(), QTStr("Browse"), item->text());
		else
			path = ChooseOpenFile(App()->MainWindow(), QTStr("Browse"), item->text(),
					      QT_UTF8(filter));
		if (path.isEmpty())
			return;
		item->setText(path);
		StoreEditableList();
		return;
	}

	// Web addresses have to be typed, so the mixed type gets the dialog with its Browse button;
	// plain texts get it without.
	EditableItemDialog dialog(list->window(), item->text(),
				  type != VEK_EDITABLE_LIST_TYPE_STRINGS, filter);
	dialog.setWindowTitle(list_title("Basic.PropertiesWindow.EditEditableListEntry", property));
	if (dialog.exec() == QDialog::Rejected)
		return;

	QString text = dialog.GetText();
	if (text.isEmpty())
		return;

	item->setText(text);
	StoreEditableList();
}

namespace
{

/* Moves each selected entry one row by step (-1 up, 1 down), walking from
 * the side it moves to; an entry already against that side, or against a
 * selected entry that stayed, stays. */
void move_selected(QListWidget *list, int step)
{
	const int count = list->count();
	// mark is the row of the last selected entry dealt with, or the place just outside the list.
	// Moving up in A B C D with B and C selected: B goes from 1 to 0, then C from 2 to 1, giving B
	// C A D. With A and B selected, A is at -1 + 1 = 0 and stays, so B at 0 + 1 stays too.
	int mark = step < 0 ? -1 : count;
	for (int i = 0; i < count; i++) {
		const int row = step < 0 ? i : count - 1 - i;
		QListWidgetItem *item = list->item(row);
		if (!item->isSelected())
			continue;
		if (row == mark - step) {
			mark = row;
			continue;
		}
		// takeItem hands the item over and its selection is lost with the row, so it is selected
		// again once inserted.
		list->takeItem(row);
		list->insertItem(row + step, item);
		item->setSelected(true);
		mark = row + step;
	}
}

} // namespace

void WidgetInfo::EditListUp()
{
	move_selected(static_cast<QListWidget *>(editor), -1);
	StoreEditableList();
}

void WidgetInfo::EditListDown()
{
	move_selected(static_cast<QListWidget *>(editor), 1);
	StoreEditableList();
}

// The moved range does not matter, since the whole list is read again.
void WidgetInfo::EditListReordered(const QModelIndex &, int, int, const QModelIndex &, int)
{
	StoreEditableList();
}
