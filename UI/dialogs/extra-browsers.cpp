/*
 * Edits the browser docks through a working copy. The model reads titles and addresses from the
 * docks into its items, the delegate writes typed text into those items, and Apply carries the
 * result back as new, updated and removed docks. Until then the docks stay as they are. An item is
 * tied to its dock only by index, so the indexes hold from one Refill to the next and Apply ends
 * by reading everything anew.
 */
#include "dialogs/extra-browsers.hpp"
#include "dialogs/browser-dock.hpp"
#include "main-window/browser-panel.hpp"
#include "ui_VEKExtraBrowsers.h"
#include "main-window/browser-docks.hpp"
#include "vek-app.hpp"

#include <QHeaderView>
#include <QKeyEvent>
#include <QTableView>
#include <QUuid>

#include <algorithm>

ExtraBrowsersModel::ExtraBrowsersModel(QTableView *view, BrowserDocks *docks)
    : QAbstractTableModel(view), docks(docks)
{
	Refill();
}

QTableView *ExtraBrowsersModel::View() const
{
	return static_cast<QTableView *>(parent());
}

void ExtraBrowsersModel::Refill()
{
	items.clear();
	// One index serves both lists, so Docks() and Urls() must run in parallel.
	for (size_t i = 0; i < docks->Docks().size(); i++)
		items.push_back(
		    {(int)i, docks->Docks()[i]->windowTitle(), docks->Urls()[(qsizetype)i]});
}

int ExtraBrowsersModel::rowCount(const QModelIndex &) const
{
	// The extra row is the one for typing a new dock; its number equals items.size(), which is how
	// the other methods recognise it.
	return (int)items.size() + 1;
}

int ExtraBrowsersModel::columnCount(const QModelIndex &) const
{
	return 3;
}

QVariant ExtraBrowsersModel::data(const QModelIndex &index, int role) const
{
	if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
		return QVariant();
	const int row = index.row(), column = index.column();
	if (row < (int)items.size()) {
		if (column == 0)
			return items[(size_t)row].title;
		if (column == 1)
			return items[(size_t)row].url;
	} else if (row == (int)items.size()) {
		if (column == 0)
			return newTitle;
		if (column == 1)
			return newUrl;
	}
	return QVariant();
}

QVariant ExtraBrowsersModel::headerData(int section, Qt::Orientation orientation, int role) const
{
	if (orientation != Qt::Horizontal ||
	    (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
		return QVariant();
	if (section == 0)
		return QTStr("ExtraBrowsers.DockName");
	if (section == 1)
		return QString("URL");
	return QVariant();
}

Qt::ItemFlags ExtraBrowsersModel::flags(const QModelIndex &index) const
{
	Qt::ItemFlags flags = QAbstractTableModel::flags(index);
	if (index.column() == 0 || index.column() == 1)
		flags |= Qt::ItemIsEditable;
	return flags;
}

void ExtraBrowsersModel::Init()
{
	for (int row = 0; row < (int)items.size(); row++)
		AddDeleteButton(row);
}

void ExtraBrowsersModel::AddDeleteButton(int row)
{
	QTableView *view = View();
	// The button keeps a persistent index, so its row stays right when rows above it are deleted;
	// a captured row number would go stale.
	auto *button = new DelButton(index(row, 2));
	button->setProperty("themeID", "removeIconSmall");
	button->setObjectName("extraPanelDelete");
	button->setMinimumSize(20, 20);
	connect(button, &QPushButton::clicked, this, [this, button] {
		const int at = button->index.row();
		/* The view lets go of its cell widgets as their rows go. */
		button->deleteLater();
		beginRemoveRows(QModelIndex(), at, at);
		const int dockIndex = items[(size_t)at].dockIndex;
		items.erase(items.begin() + at);
		endRemoveRows();
		// An item that was still to be made has no dock to remove. The others are inserted in
		// order: 3 goes between 1 and 4.
		if (dockIndex != -1)
			deleted.insert(std::lower_bound(deleted.begin(), deleted.end(), dockIndex),
				       dockIndex);
	});
	view->setIndexWidget(index(row, 2), button);
	view->setRowHeight(row, 20);
}

void ExtraBrowsersModel::CheckToAdd()
{
	if (newTitle.isEmpty() || newUrl.isEmpty())
		return;
	const int row = (int)items.size();
	// With two items the typing row is row 2. It becomes the new item in place, and the row that
	// appears is a fresh typing row 3, hence row + 1.
	beginInsertRows(QModelIndex(), row + 1, row + 1);
	items.push_back({-1, newTitle, newUrl});
	newTitle.clear();
	newUrl.clear();
	endInsertRows();
	AddDeleteButton(row);
}

void ExtraBrowsersModel::Apply()
{
	// Updates come before removals because a removal may shift the indexes the items still hold.
	for (const Item &item : items) {
		if (item.dockIndex == -1)
			docks->AddExtraBrowserDock(
			    item.title, item.url, QUuid::createUuid().toString(QUuid::Id128), true);
		else
			docks->UpdateDock((size_t)item.dockIndex, item.title, item.url);
	}
	// From the highest index down, so that removing dock 3 does not move dock 1, which is still to
	// go.
	for (auto it = deleted.rbegin(); it != deleted.rend(); ++it)
		docks->RemoveDock((size_t)*it);
	deleted.clear();

	beginResetModel();
	Refill();
	endResetModel();
	/* The reset took the rows' buttons with it. */
	Init();
}

ExtraBrowsersDelegate::ExtraBrowsersDelegate(ExtraBrowsersModel *model_)
    : QStyledItemDelegate(model_), model(model_)
{
}

QWidget *ExtraBrowsersDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
					     const QModelIndex &index) const
{
	auto *edit = new EditWidget(parent, index);
	edit->installEventFilter(const_cast<ExtraBrowsersDelegate *>(this));
	edit->setSizePolicy(
	    QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding, QSizePolicy::LineEdit));
	return edit;
}

void ExtraBrowsersDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
	auto *edit = static_cast<QLineEdit *>(editor);
	// Filling the editor must not look like typing to anyone connected to its signals.
	QSignalBlocker block(edit);
	edit->setText(index.data().toString());
}

bool ExtraBrowsersDelegate::eventFilter(QObject *object, QEvent *event)
{
	auto *edit = qobject_cast<EditWidget *>(object);
	if (!edit)
		return false;
	if (event->type() == QEvent::KeyPress) {
		const int key = static_cast<QKeyEvent *>(event)->key();
		if (key == Qt::Key_Escape) {
			RevertText(edit);
			return false;
		}
		if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Return ||
		    key == Qt::Key_Enter) {
			// Returning true afterwards keeps the key from the line edit and the dialog. Enter
			// only commits; Tab and Backtab also move on.
			UpdateText(edit);
			if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
				Move(edit, key == Qt::Key_Tab);
			return true;
		}
	} else if (event->type() == QEvent::FocusOut) {
		UpdateText(edit);
		return true;
	}
	return false;
}

void ExtraBrowsersDelegate::RevertText(QLineEdit *line)
{
	auto *edit = static_cast<EditWidget *>(line);
	const int row = edit->index.row(), column = edit->index.column();
	if (row < (int)model->items.size()) {
		const ExtraBrowsersModel::Item &item = model->items[(size_t)row];
		edit->setText(column == 0 ? item.title : item.url);
	} else {
		edit->setText(column == 0 ? model->newTitle : model->newUrl);
	}
}

bool ExtraBrowsersDelegate::ValidName(const QString &title) const
{
	return std::none_of(
	    model->items.begin(), model->items.end(),
	    [&](const ExtraBrowsersModel::Item &item) { return item.title == title; });
}

void ExtraBrowsersDelegate::UpdateText(QLineEdit *line)
{
	auto *edit = static_cast<EditWidget *>(line);
	const int row = edit->index.row(), column = edit->index.column();
	const bool lastRow = row == (int)model->items.size();
	const QString text = edit->text().trimmed();
	// An existing row cannot be emptied: its stored text stays. The typing row may be cleared.
	if (!lastRow && text.isEmpty())
		return;

	if (column == 0) {
		const QString current = lastRow ? model->newTitle : model->items[(size_t)row].title;
		// An unchanged title skips the check, since it would find its own item and count as a
		// duplicate.
		if (text != current && !ValidName(text)) {
			edit->setText(current);
			return;
		}
	}

	if (lastRow) {
		(column == 0 ? model->newTitle : model->newUrl) = text;
		// If this adds an item, the new row goes in below, so the editor's index still points at
		// its own row.
		model->CheckToAdd();
	} else {
		ExtraBrowsersModel::Item &item = model->items[(size_t)row];
		(column == 0 ? item.title : item.url) = text;
	}
	emit commitData(edit);
}

void ExtraBrowsersDelegate::Move(QLineEdit *line, bool forward)
{
	auto *edit = static_cast<EditWidget *>(line);
	const int row = edit->index.row(), column = edit->index.column();
	// Tab order is title, address, then the next row's title: Backtab from the title of row 2
	// leads to the address of row 1. Before the first title and after the typing row's address
	// there is no target and the cell stays.
	QModelIndex target;
	if (column == 0)
		target = forward ? model->index(row, 1)
				 : (row > 0 ? model->index(row - 1, 1) : QModelIndex());
	else
		target = forward ? (row < (int)model->items.size() ? model->index(row + 1, 0)
								   : QModelIndex())
				 : model->index(row, 0);
	if (!target.isValid())
		return;
	QTableView *view = model->View();
	// Changing the current cell also opens its editor, through the CurrentChanged edit trigger set
	// by the dialog.
	view->setCurrentIndex(target);
	view->clearSelection();
}

VEKExtraBrowsers::VEKExtraBrowsers(QWidget *parent, BrowserDocks *docks)
    : QDialog(parent), ui(new Ui::VEKExtraBrowsers)
{
	setAttribute(Qt::WA_DeleteOnClose);
	setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
	ui->setupUi(this);
	setWindowTitle(QTStr("ExtraBrowsers"));
	ui->info->setText(QTStr("ExtraBrowsers.Info"));
	ui->apply->setText(QTStr("Apply"));
	ui->close->setText(QTStr("Close"));
	connect(ui->apply, &QPushButton::clicked, this, &VEKExtraBrowsers::Apply);

	// The table becomes the model's parent, which View() relies on. Init is queued so that it runs
	// after setModel; the view takes cell widgets only for indexes of its own model.
	model = new ExtraBrowsersModel(ui->table, docks);
	/* Once the dialog is built: the buttons go into the view's cells. */
	QMetaObject::invokeMethod(
	    model, [m = model] { m->Init(); }, Qt::QueuedConnection);
	ui->table->setModel(model);
	ui->table->setItemDelegateForColumn(0, new ExtraBrowsersDelegate(model));
	ui->table->setItemDelegateForColumn(1, new ExtraBrowsersDelegate(model));
	ui->table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
	// Needs the model in place, as the section must exist, and follows the call for all sections,
	// which would overwrite it.
	ui->table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Fixed);
	ui->table->setEditTriggers(QAbstractItemView::CurrentChanged);
}

// Defined here because the header only declares the form's type and unique_ptr needs it complete
// to delete it.
VEKExtraBrowsers::~VEKExtraBrowsers() = default;

void VEKExtraBrowsers::closeEvent(QCloseEvent *event)
{
	QDialog::closeEvent(event);
	model->Apply();
}

void VEKExtraBrowsers::Apply()
{
	model->Apply();
}
