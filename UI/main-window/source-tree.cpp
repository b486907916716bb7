/*
 * Keeps a flat list of scene items in step with the core's current scene and draws a row widget
 * for each entry. Core signals reach static callbacks on the row, which post to the UI thread,
 * where the row, the list or the model is updated. User clicks go the other way, from the row or
 * the list's selection into the core, and the resulting signals come back through the same path.
 * The model's item vector is the shared state: a group's children sit right below it, and range
 * edits rely on that. Attach supplies the surroundings after construction; several paths do
 * without them until then.
 */
#include "main-window/source-tree.hpp"
#include "main-window/item-clipboard.hpp"
#include "main-window/program-context.hpp"
#include "main-window/source-dialogs.hpp"
#include "output/collection-store.hpp"
#include "scene-editing/context-bar.hpp"
#include "widgets/undo-stack.hpp"
#include "platform.hpp"
#include "vek-app.hpp"
#include "widgets/buttons.hpp"
#include "widgets/visibility-item-widget.hpp"
#include "app-core/ui-tasks.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSpacerItem>
#include <QStyleOption>
#include <QThread>

#include <cmath>

// Matched against the dynamic property a row sets on itself. The number is the stored preset less
// one, so a stored preset of 2 picks the first rule.
const char *const presetColours = "*[bgColor=\"1\"]{background-color:rgba(255,68,68,33%);}"
				  "*[bgColor=\"2\"]{background-color:rgba(255,255,68,33%);}"
				  "*[bgColor=\"3\"]{background-color:rgba(68,255,68,33%);}"
				  "*[bgColor=\"4\"]{background-color:rgba(68,255,255,33%);}"
				  "*[bgColor=\"5\"]{background-color:rgba(68,68,255,33%);}"
				  "*[bgColor=\"6\"]{background-color:rgba(255,68,255,33%);}"
				  "*[bgColor=\"7\"]{background-color:rgba(68,68,68,33%);}"
				  "*[bgColor=\"8\"]{background-color:rgba(255,255,255,33%);}";

// The flag lives in the item's private settings: ExpandClicked writes it, ItemsOf reads it to
// decide whether children are listed.
bool GroupCollapsed(vek_sceneitem_t *group)
{
	VEKData settings(vek_sceneitem_get_private_settings(group), VEKTakeRef());
	return vek_data_get_bool(settings, "collapsed");
}

/* ------------------------------------------------------------------------ */
/* Row widget */

SourceTreeItem::SourceTreeItem(SourceTree *tree_, VEKSceneItem sceneItem_)
    : tree(tree_), watchedItem(sceneItem_.Get()), sceneItem(std::move(sceneItem_))
{
	setAttribute(Qt::WA_TranslucentBackground);
	setMouseTracking(true);

	vek_source_t *source = vek_sceneitem_get_source(sceneItem);
	const char *name = vek_source_get_name(source);
	const char *id = vek_source_get_id(source);
	const bool visible = vek_sceneitem_visible(sceneItem);

	VEKData privSettings(vek_sceneitem_get_private_settings(sceneItem), VEKTakeRef());
	int preset = (int)vek_data_get_int(privSettings, "color-preset");
	// 1 is a custom colour read from the settings, 0 or less is no colour, and 2 upwards selects a
	// rule in presetColours, e.g. 3 gives bgColor 2.
	if (preset == 1) {
		setStyleSheet(QString("background: ") +
			      QT_UTF8(vek_data_get_string(privSettings, "color")));
	} else if (preset <= 0) {
		setStyleSheet("background: none");
	} else {
		// The row's own sheet must be empty here, or its background would override the list's
		// bgColor rule.
		setStyleSheet("");
		setProperty("bgColor", preset - 1);
	}

	// Without icons or an attached window iconLabel stays null, which later code checks for.
	if (tree->showIcons && tree->window) {
		QIcon icon = tree->window->SourceKindIcon(id);
		iconLabel = new QLabel();
		iconLabel->setPixmap(icon.pixmap(QSize(16, 16)));
		iconLabel->setEnabled(visible);
		// A sheet without a selector also applies to child widgets, so the icon opts out of the
		// row's colour; otherwise a translucent colour would be painted over itself.
		iconLabel->setStyleSheet("background: none");
	}

	visibilityBox = new VisibilityCheckBox();
	visibilityBox->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
	visibilityBox->setChecked(visible);
	visibilityBox->setStyleSheet("background: none");
	visibilityBox->setAccessibleName(QTStr("Basic.Main.Sources.Visibility"));
	visibilityBox->setAccessibleDescription(
	    QTStr("Basic.Main.Sources.VisibilityDescription").arg(QT_UTF8(name)));

	lockBox = new LockedCheckBox();
	lockBox->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
	lockBox->setChecked(vek_sceneitem_locked(sceneItem));
	lockBox->setStyleSheet("background: none");
	lockBox->setAccessibleName(QTStr("Basic.Main.Sources.Lock"));
	lockBox->setAccessibleDescription(
	    QTStr("Basic.Main.Sources.LockDescription").arg(QT_UTF8(name)));

	nameLabel = new QLabel(QT_UTF8(name));
	nameLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
	nameLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
	nameLabel->setAttribute(Qt::WA_TranslucentBackground);
	nameLabel->setEnabled(visible);

	rowLayout = new QHBoxLayout();
	rowLayout->setContentsMargins(0, 0, 0, 0);
	if (iconLabel) {
		rowLayout->addWidget(iconLabel);
		rowLayout->addSpacing(2);
	}
	rowLayout->addWidget(nameLabel);
	rowLayout->addWidget(visibilityBox);
	rowLayout->addWidget(lockBox);
	setLayout(rowLayout);

	// Inserts at the front of rowLayout, so the layout has to exist by now. This is also where the
	// core signals get connected.
	UpdateLayout();

	// clicked comes from user action and not from setChecked, so VisibilityChanged and
	// LockedChanged can update the boxes without writing back to the core.
	connect(visibilityBox, &QAbstractButton::clicked, this, &SourceTreeItem::ToggleVisibility);
	connect(lockBox, &QAbstractButton::clicked, this, [this](bool locked) {
		QSignalBlocker block(this);
		vek_sceneitem_set_locked(sceneItem, locked);
	});
}

// The connections hold a raw pointer to this row, so they must end before it does.
SourceTreeItem::~SourceTreeItem()
{
	DisconnectCoreSignals();
}

// Records the undo step, then applies the change. The row itself is updated later, when the core's
// item_visible signal arrives.
void SourceTreeItem::ToggleVisibility(bool visible)
{
	ProgramContext *main = tree->context;
	vek_scene_t *scene = vek_sceneitem_get_scene(sceneItem);
	vek_source_t *sceneSource = vek_scene_get_source(scene);
	const std::string sceneName = vek_source_get_name(sceneSource);
	const QString name = QT_UTF8(vek_source_get_name(vek_sceneitem_get_source(sceneItem)));
	const int64_t id = vek_sceneitem_get_id(sceneItem);

	// Captures the item id and no pointers, because the row or item may be gone when undo runs.
	// The scene is found again by the name passed as data; a group's inner scene is not found as a
	// scene, hence the second lookup.
	auto setVisible = [id](const std::string &data, bool value) {
		VEKSource source(vek_get_source_by_name(data.c_str()), VEKTakeRef());
		vek_scene_t *found = vek_scene_from_source(source);
		if (!found)
			found = vek_group_from_source(source);
		vek_sceneitem_t *item = vek_scene_find_sceneitem_by_id(found, id);
		if (item)
			vek_sceneitem_set_visible(item, value);
	};
	// Undo applies the opposite value and redo the same one: after hiding, visible is false, so
	// undo sets true and redo sets false. Both get the scene name as their data.
	if (main)
		main->Undo().add_action(
		    QTStr(visible ? "Undo.ShowSceneItem" : "Undo.HideSceneItem")
			.arg(name, QT_UTF8(sceneName.c_str())),
		    [=](const std::string &data) { setVisible(data, !visible); },
		    [=](const std::string &data) { setVisible(data, visible); }, sceneName,
		    sceneName);

	QSignalBlocker block(this);
	vek_sceneitem_set_visible(sceneItem, visible);
}

// Works out what kind of row this is and swaps the leading widget to match. An unchanged kind
// returns early unless forced, which makes it cheap to call over the whole list.
void SourceTreeItem::UpdateLayout(bool force)
{
	vek_scene_t *scene = vek_sceneitem_get_scene(sceneItem);
	ProgramContext *main = tree->context;
	// The group test comes first, so a group in the current scene is a GroupRow and not TopLevel.
	// With no context attached, a plain item counts as Child.
	Type kind = vek_sceneitem_is_group(sceneItem)            ? Type::GroupRow
		    : (main && main->GetCurrentScene() == scene) ? Type::TopLevel
								 : Type::Child;
	if (!force && kind == rowKind)
		return;

	ConnectCoreSignals();

	if (leadSpacer) {
		// removeItem gives the spacer back to the caller, so it has to be deleted by hand.
		rowLayout->removeItem(leadSpacer);
		delete leadSpacer;
		leadSpacer = nullptr;
	}
	// rowKind still holds the previous kind here; it may only be overwritten after this cleanup. A
	// forced update of a group row drops its old box here and builds a new one below.
	if (rowKind == Type::GroupRow && expandBox) {
		rowLayout->removeWidget(expandBox);
		expandBox->deleteLater();
		expandBox = nullptr;
	}
	rowKind = kind;

	if (kind == Type::Child) {
		// Children are indented by 16 pixels against 3 for top-level rows, which is what shows the
		// nesting in a flat list.
		leadSpacer = new QSpacerItem(16, 1);
		rowLayout->insertItem(0, leadSpacer);
	} else if (kind == Type::TopLevel) {
		leadSpacer = new QSpacerItem(3, 1);
		rowLayout->insertItem(0, leadSpacer);
	} else {
		expandBox = new SourceTreeSubItemCheckBox();
		expandBox->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
		expandBox->setMaximumSize(10, 16);
		expandBox->setMinimumSize(10, 0);
		rowLayout->insertWidget(0, expandBox);
		{
			// Showing the stored state must not run ExpandClicked, which would edit the model; the
			// blocker and the later connect both prevent that. Checked means collapsed.
			QSignalBlocker block(expandBox.data());
			expandBox->setChecked(GroupCollapsed(sceneItem));
		}
		connect(expandBox.data(), &QAbstractButton::toggled, this,
			&SourceTreeItem::ExpandClicked);
	}
}

// Compares against the raw watchedItem, which Clear leaves alone, so a callback need not read
// sceneItem while the UI thread may be resetting it.
bool SourceTreeItem::IsRowItem(SourceTreeItem *row, calldata_t *params)
{
	return calldata_ptr(params, "item") == row->watchedItem;
}

void SourceTreeItem::ItemRemoved(void *data, calldata_t *params)
{
	auto *row = static_cast<SourceTreeItem *>(data);
	auto *item = static_cast<vek_sceneitem_t *>(calldata_ptr(params, "item"));
	// The list drops its entry and this row lets go of its item. The lambda carries its own
	// VEKSceneItem for Remove, which still needs the item after the model has erased it.
	if (item && item == row->watchedItem) {
		InvokeOnUIThread(
		    row->tree, [arg = VEKSceneItem(item)](auto *target) { target->Remove(arg); },
		    Qt::AutoConnection);
		InvokeOnUIThread(
		    row, [](auto *target) { target->Clear(); }, Qt::AutoConnection);
	} else if (!item) {
		// A removal without an item concerns the scene itself, so the row only releases what it
		// holds and the model is left as it is.
		InvokeOnUIThread(
		    row, [](auto *target) { target->Clear(); }, Qt::AutoConnection);
	}
}

// The scene's handler reports on its items in general, so the row filters for its own. The value
// is read from params before posting, as params belongs to the signal call and may be gone when
// the lambda runs.
void SourceTreeItem::ItemVisible(void *data, calldata_t *params)
{
	auto *row = static_cast<SourceTreeItem *>(data);
	if (IsRowItem(row, params))
		InvokeOnUIThread(
		    row,
		    [arg = calldata_bool(params, "visible")](auto *target) {
			    target->VisibilityChanged(arg);
		    },
		    Qt::AutoConnection);
}

void SourceTreeItem::ItemLocked(void *data, calldata_t *params)
{
	auto *row = static_cast<SourceTreeItem *>(data);
	if (IsRowItem(row, params))
		InvokeOnUIThread(
		    row,
		    [arg = calldata_bool(params, "locked")](auto *target) {
			    target->LockedChanged(arg);
		    },
		    Qt::AutoConnection);
}

void SourceTreeItem::ItemSelect(void *data, calldata_t *params)
{
	auto *row = static_cast<SourceTreeItem *>(data);
	if (IsRowItem(row, params))
		InvokeOnUIThread(
		    row, [](auto *target) { target->Select(); }, Qt::AutoConnection);
}

void SourceTreeItem::ItemDeselect(void *data, calldata_t *params)
{
	auto *row = static_cast<SourceTreeItem *>(data);
	if (IsRowItem(row, params))
		InvokeOnUIThread(
		    row, [](auto *target) { target->Deselect(); }, Qt::AutoConnection);
}

// Connected for group rows only. Ends in SyncOrder, which moves rows instead of rebuilding them
// where it can.
void SourceTreeItem::GroupReorder(void *data, calldata_t *)
{
	auto *row = static_cast<SourceTreeItem *>(data);
	InvokeOnUIThread(
	    row->tree, [](auto *target) { target->ReorderItems(); }, Qt::AutoConnection);
}

void SourceTreeItem::SourceRenamed(void *data, calldata_t *params)
{
	auto *row = static_cast<SourceTreeItem *>(data);
	// The name is turned into a QString now, since the character pointer belongs to the signal's
	// calldata and the lambda may run later.
	InvokeOnUIThread(
	    row,
	    [arg = QT_UTF8(calldata_string(params, "new_name"))](auto *target) {
		    target->Renamed(arg);
	    },
	    Qt::AutoConnection);
}

void SourceTreeItem::SourceRemoved(void *data, calldata_t *)
{
	auto *row = static_cast<SourceTreeItem *>(data);
	/* The UI thread may be reading the item and the connections: off it,
	 * the drop is queued ahead of the reload. */
	if (QThread::currentThread() == row->thread())
		row->ReleaseItem();
	else
		InvokeOnUIThread(
		    row, [](auto *target) { target->ReleaseItem(); }, Qt::QueuedConnection);
	// The reload makes the row disappear because ItemsOf skips items whose source is marked as
	// removed.
	InvokeOnUIThread(
	    row->tree, [](auto *target) { target->RefreshItems(); }, Qt::AutoConnection);
}

void SourceTreeItem::ConnectCoreSignals()
{
	if (!sceneItem)
		return;
	// Starting from an empty list keeps repeated UpdateLayout calls from connecting a callback
	// twice.
	DisconnectCoreSignals();

	vek_scene_t *scene = vek_sceneitem_get_scene(sceneItem);
	// For a child row this is the group's inner scene, so its signals come from the group and not
	// from the scene on show.
	signal_handler_t *sceneHandler = vek_source_get_signal_handler(vek_scene_get_source(scene));
	const struct {
		signal_handler_t *handler;
		const char *signal;
		signal_callback_t callback;
	} wanted[] = {
	    {sceneHandler, "remove", ItemRemoved},
	    {sceneHandler, "item_remove", ItemRemoved},
	    {sceneHandler, "item_visible", ItemVisible},
	    {sceneHandler, "item_locked", ItemLocked},
	    {sceneHandler, "item_select", ItemSelect},
	    {sceneHandler, "item_deselect", ItemDeselect},
	};
	for (const auto &w : wanted)
		sceneSignals.push_back(
		    std::make_unique<VEKSignal>(w.handler, w.signal, w.callback, this));

	vek_source_t *source = vek_sceneitem_get_source(sceneItem);
	if (vek_sceneitem_is_group(sceneItem))
		sceneSignals.push_back(std::make_unique<VEKSignal>(
		    vek_source_get_signal_handler(source), "reorder", GroupReorder, this));
	// These handlers belong to one source, so rename and remove need no item check, unlike the
	// scene's signals.
	signal_handler_t *sourceHandler = vek_source_get_signal_handler(source);
	sceneSignals.push_back(
	    std::make_unique<VEKSignal>(sourceHandler, "rename", SourceRenamed, this));
	sceneSignals.push_back(
	    std::make_unique<VEKSignal>(sourceHandler, "remove", SourceRemoved, this));
}

void SourceTreeItem::DisconnectCoreSignals()
{
	sceneSignals.clear();
}

// Leaves the widget in place but without an item; ExpandClicked and mouseDoubleClickEvent test for
// that. Disconnecting first stops callbacks before the item is dropped.
void SourceTreeItem::Clear()
{
	DisconnectCoreSignals();
	sceneItem = VEKSceneItem();
}

void SourceTreeItem::ReleaseItem()
{
	Clear();
}

void SourceTreeItem::VisibilityChanged(bool visible)
{
	if (iconLabel)
		iconLabel->setEnabled(visible);
	nameLabel->setEnabled(visible);
	visibilityBox->setChecked(visible);
}

void SourceTreeItem::LockedChanged(bool locked)
{
	lockBox->setChecked(locked);
	// False because a lock change affects the edit menu but needs no context bar update.
	tree->RowsChanged(false);
}

void SourceTreeItem::Renamed(QString name)
{
	nameLabel->setText(name);
}

// Stores the flag, then edits just the affected rows. A full Reload would also work but would
// recreate the row widgets and reset the selection.
void SourceTreeItem::ExpandClicked(bool checked)
{
	if (!sceneItem)
		return;
	VEKData settings(vek_sceneitem_get_private_settings(sceneItem), VEKTakeRef());
	vek_data_set_bool(settings, "collapsed", checked);

	SourceTreeModel *model = tree->GetStm();
	vek_scene_t *groupScene = vek_sceneitem_group_get_scene(sceneItem);
	if (checked) {
		// A group's rows are contiguous, so the first and last match bound them. For A, G, c1, c2,
		// B this gives 2 and 3, and the erase covers 2 up to but not including 4.
		int first = -1, last = -1;
		for (int i = 0; i < (int)model->items.size(); i++) {
			if (vek_sceneitem_get_scene(model->items[i]) != groupScene)
				continue;
			if (first < 0)
				first = i;
			last = i;
		}
		// An empty group has nothing to take out, and Qt needs a valid range.
		if (first < 0)
			return;
		model->beginRemoveRows(QModelIndex(), first, last);
		model->items.erase(model->items.begin() + first, model->items.begin() + last + 1);
		model->endRemoveRows();
		return;
	}

	int row = model->RowOf(sceneItem);
	if (row < 0)
		return;
	std::vector<VEKSceneItem> children = model->ItemsOf(groupScene);
	if (children.empty())
		return;
	// With G at row 1 and two children, the new rows are 2 to 3. Qt wants the inclusive last row,
	// hence no extra one.
	model->beginInsertRows(QModelIndex(), row + 1, row + (int)children.size());
	model->items.insert(model->items.begin() + row + 1, children.begin(), children.end());
	model->endInsertRows();
	// The new rows have no widgets yet and get them here; existing rows of unchanged kind return
	// early.
	tree->RefreshRowWidgets(false);
}

// Changing the view's selection runs SourceTree::selectionChanged, which writes to the core again.
// Selecting an already selected row changes nothing in Qt's selection model, so the round trip
// ends there.
void SourceTreeItem::Select()
{
	tree->SetItemSelected(sceneItem, true);
	tree->RowsChanged(true);
}

void SourceTreeItem::Deselect()
{
	tree->SetItemSelected(sceneItem, false);
	tree->RowsChanged(true);
}

void SourceTreeItem::mouseDoubleClickEvent(QMouseEvent *event)
{
	QWidget::mouseDoubleClickEvent(event);
	if (expandBox) {
		// toggled fires on setChecked as well, so this runs ExpandClicked just like a click on the
		// box.
		expandBox->setChecked(!expandBox->isChecked());
		return;
	}
	vek_source_t *source = sceneItem ? vek_sceneitem_get_source(sceneItem) : nullptr;
	if (tree->dialogs && source && vek_source_configurable(source))
		tree->dialogs->CreatePropertiesWindow(source);
}

void SourceTreeItem::paintEvent(QPaintEvent *event)
{
	QStyleOption option;
	option.initFrom(this);
	QPainter painter(this);
	// Draws the style sheet background, on which the row colours depend.
	style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
	QFrame::paintEvent(event);
}

/* ------------------------------------------------------------------------ */
/* Model */

SourceTreeModel::SourceTreeModel(SourceTree *st_) : QAbstractListModel(st_), st(st_)
{
	// Reads the context at call time, because the model is built in the list's constructor, before
	// Attach can have run. Without a context the scene is empty and so is the list.
	currentScene = [tree = st_]() {
		return tree->context ? tree->context->GetCurrentScene() : VEKScene();
	};
	vek_frontend_add_event_callback(FrontendEvent, this);
}

SourceTreeModel::~SourceTreeModel()
{
	// The callback was registered with a raw pointer to this model, so it must not outlive it.
	vek_frontend_remove_event_callback(FrontendEvent, this);
}

void SourceTreeModel::FrontendEvent(enum vek_frontend_event event, void *data)
{
	auto *model = static_cast<SourceTreeModel *>(data);
	switch (event) {
	case VEK_FRONTEND_EVENT_PREVIEW_SCENE_CHANGED:
		model->Reload();
		break;
	case VEK_FRONTEND_EVENT_EXIT:
	case VEK_FRONTEND_EVENT_SCENE_COLLECTION_CLEANUP:
		// Lets go of the item references the model holds before the scenes are torn down.
		model->Clear();
		break;
	default:
		break;
	}
}

/* Topmost first, a group's children (unless collapsed) right below it. */
std::vector<VEKSceneItem> SourceTreeModel::ItemsOf(vek_scene_t *scene) const
{
	std::vector<VEKSceneItem> rows;
	struct Walk {
		static bool Each(vek_scene_t *, vek_sceneitem_t *item, void *param)
		{
			auto *rows = static_cast<std::vector<VEKSceneItem> *>(param);
			// Returning true continues the enumeration; a removed source is skipped together with
			// its children.
			if (vek_source_removed(vek_sceneitem_get_source(item)))
				return true;
			if (vek_sceneitem_is_group(item) && !GroupCollapsed(item))
				vek_sceneitem_group_enum_items(item, Each, param);
			// Inserting at the front reverses the core's order, and adding a group after its
			// children puts it above them. Enumerating B, G with c1 and c2, then T gives T, G, c2,
			// c1, B.
			rows->insert(rows->begin(), VEKSceneItem(item));
			return true;
		}
	};
	if (scene)
		vek_scene_enum_items(scene, Walk::Each, &rows);
	return rows;
}

int SourceTreeModel::RowOf(vek_sceneitem_t *item) const
{
	for (size_t i = 0; i < items.size(); i++)
		if (items[i] == item)
			return (int)i;
	return -1;
}

int SourceTreeModel::rowCount(const QModelIndex &parent) const
{
	// The list is flat: even a group's row has no child rows in Qt's sense.
	return parent.isValid() ? 0 : (int)items.size();
}

QVariant SourceTreeModel::data(const QModelIndex &index, int role) const
{
	// Only the accessible text comes from the model; the visible name is drawn by the row widget.
	if (role == Qt::AccessibleTextRole && index.row() >= 0 && index.row() < (int)items.size())
		return QT_UTF8(vek_source_get_name(vek_sceneitem_get_source(items[index.row()])));
	return QVariant();
}

Qt::ItemFlags SourceTreeModel::flags(const QModelIndex &index) const
{
	// An invalid index stands for the space outside the rows, so drops between or below rows are
	// allowed, while a drop onto a row needs a group.
	if (!index.isValid())
		return QAbstractListModel::flags(index) | Qt::ItemIsDropEnabled;
	Qt::ItemFlags flags =
	    QAbstractListModel::flags(index) | Qt::ItemIsEditable | Qt::ItemIsDragEnabled;
	if (index.row() < (int)items.size() && vek_sceneitem_is_group(items[index.row()]))
		flags |= Qt::ItemIsDropEnabled;
	return flags;
}

Qt::DropActions SourceTreeModel::supportedDropActions() const
{
	return QAbstractItemModel::supportedDropActions() | Qt::MoveAction;
}

VEKSceneItem SourceTreeModel::ItemAt(int row) const
{
	if (row < 0 || row >= (int)items.size())
		return VEKSceneItem();
	return items[row];
}

void SourceTreeModel::Clear()
{
	beginResetModel();
	items.clear();
	endResetModel();
	containsGroups = false;
}

void SourceTreeModel::Reload()
{
	VEKScene scene = currentScene();

	beginResetModel();
	items = ItemsOf(scene);
	endResetModel();

	// No row update is asked for, since ResetWidgets builds new widgets right after.
	RefreshGroupState(false);
	st->ResetWidgets();

	// The model reset cleared the view's selection, so it is restored from the core, which holds
	// the lasting state.
	QItemSelectionModel *selection = st->selectionModel();
	for (int i = 0; i < (int)items.size(); i++)
		selection->select(index(i), vek_sceneitem_selected(items[i])
						? QItemSelectionModel::Select
						: QItemSelectionModel::Deselect);
}

// Turns the current order into the core's by block moves, so that row widgets and selection
// survive. A different item count or an unknown item falls back to Reload.
void SourceTreeModel::SyncOrder()
{
	std::vector<VEKSceneItem> now = ItemsOf(currentScene());
	if (now.size() != items.size()) {
		Reload();
		return;
	}

	const int count = (int)items.size();
	for (;;) {
		// a is the first row out of place, b is where its item belongs, and k is how many
		// following rows travel with it. From A, B, C, D to C, A, B, D: a is 0, b is 1, k is 2.
		int a = 0;
		while (a < count && items[a] == now[a].Get())
			a++;
		if (a == count)
			return;

		int b = a + 1;
		while (b < count && now[b] != items[a].Get())
			b++;
		if (b == count) {
			Reload();
			return;
		}

		int k = 1;
		while (a + k < count && b + k < count && items[a + k] == now[b + k].Get())
			k++;

		// Qt counts the destination before the move, so it is b + k, here 3. As b is greater than
		// a, it lies beyond the moved block, as Qt requires.
		beginMoveRows(QModelIndex(), a, a + k - 1, QModelIndex(), b + k);
		// Taking from a and reinserting at b + k - 1 keeps the block's order: A, B, C, D becomes
		// B, C, A, D and then C, A, B, D.
		for (int i = 0; i < k; i++) {
			VEKSceneItem moved = items[a];
			items.erase(items.begin() + a);
			items.insert(items.begin() + (b + k) - 1, moved);
		}
		endMoveRows();
	}
}

void SourceTreeModel::Add(vek_sceneitem_t *item)
{
	if (vek_sceneitem_is_group(item)) {
		// A group may bring child rows and changes containsGroups, so the list is rebuilt.
		Reload();
		return;
	}
	beginInsertRows(QModelIndex(), 0, 0);
	items.insert(items.begin(), VEKSceneItem(item));
	endInsertRows();
	// The widget can only be set once the row exists, so this follows endInsertRows.
	st->UpdateWidget(index(0), item);
}

void SourceTreeModel::RemoveItem(vek_sceneitem_t *item)
{
	int first = RowOf(item);
	if (first < 0)
		return;
	int last = first;
	const bool group = vek_sceneitem_is_group(item);
	if (group) {
		vek_scene_t *groupScene = vek_sceneitem_group_get_scene(item);
		// Takes the group's listed children along with it. Removing G from A, G, c1, c2, B erases
		// rows 1 to 3; a collapsed group takes just its own row.
		while (last + 1 < (int)items.size() &&
		       vek_sceneitem_get_scene(items[last + 1]) == groupScene)
			last++;
	}

	beginRemoveRows(QModelIndex(), first, last);
	items.erase(items.begin() + first, items.begin() + last + 1);
	endRemoveRows();

	if (group)
		RefreshGroupState(true);
}

// Acts only when the list gains its first group or loses its last. Callers that rebuild the
// widgets anyway pass false.
void SourceTreeModel::RefreshGroupState(bool update)
{
	bool groups = false;
	for (const VEKSceneItem &item : items)
		groups = groups || vek_sceneitem_is_group(item);
	if (groups == containsGroups)
		return;
	containsGroups = groups;
	if (update)
		st->RefreshRowWidgets(true);
}

/* ------------------------------------------------------------------------ */
/* List */

QSize SourceTreeDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
	auto *tree = qobject_cast<SourceTree *>(parent());
	QWidget *row = tree ? tree->indexWidget(index) : nullptr;
	// A row without a widget takes no space until UpdateWidget gives it one.
	if (!row)
		return QSize(0, 0);
	return QSize(tree->minimumWidth(), row->height());
}

// Keeps pointers to what it is given, so those objects must outlive their use by the list.
void SourceTree::Attach(ProgramContext &programContext, Window &asked, const Parts &parts)
{
	context = &programContext;
	window = &asked;
	scenes = &parts.scenes;
	collection = &parts.collection;
	dialogs = &parts.dialogs;
	contextBar = &parts.contextBar;
	clipboard = &parts.clipboard;
}

void SourceTree::RowsChanged(bool selection)
{
	/* A list on its own has nothing that follows it. */
	if (!clipboard)
		return;
	// Attach sets contextBar together with clipboard, so the check above covers both.
	if (selection)
		contextBar->UpdateContextBarDeferred(false);
	clipboard->RefreshEditMenu();
}

SourceTree::SourceTree(QWidget *parent) : QListView(parent)
{
	// Must come first: GetStm and the selection model depend on it.
	setModel(new SourceTreeModel(this));
	setStyleSheet(presetColours);
	LoadNoSourcesMessage();
	connect(App(), &VEKApp::StyleChanged, this, &SourceTree::LoadNoSourcesMessage);
	connect(App(), &VEKApp::StyleChanged, this, [this]() {
		// Rebuilds the row widgets, so icons and styles are fetched anew for the new theme.
		if (SourceTreeModel *stm = GetStm())
			stm->Reload();
	});
	setItemDelegate(new SourceTreeDelegate(this));
}

void SourceTree::LoadNoSourcesMessage()
{
	std::string darkPath;
	if (App()->IsDarkTheme() && FindDataFilePath(darkPath, "themes/Dark/no_sources.svg"))
		noSourcesIcon.load(QT_UTF8(darkPath.c_str()));
	else
		noSourcesIcon.load(QString(":res/images/no_sources.svg"));

	QTextOption option(Qt::AlignHCenter);
	option.setWrapMode(QTextOption::WordWrap);
	noSourcesText.setTextOption(option);
	noSourcesText.setText(QTStr("NoSources.Label").replace("\n", "<br/>"));
	// The text layout has to be prepared again at the next paint.
	noSourcesTextReady = false;
}

void SourceTree::ResetWidgets()
{
	SourceTreeModel *stm = GetStm();
	for (int i = 0; i < (int)stm->items.size(); i++)
		UpdateWidget(stm->index(i), stm->items[i]);
}

void SourceTree::UpdateWidget(const QModelIndex &index, vek_sceneitem_t *item)
{
	// The view takes ownership of the widget and disposes of the one it replaces.
	setIndexWidget(index, new SourceTreeItem(this, VEKSceneItem(item)));
}

SourceTreeItem *SourceTree::GetItemWidget(int row) const
{
	return qobject_cast<SourceTreeItem *>(indexWidget(GetStm()->index(row)));
}

void SourceTree::SetIconsShown(bool show)
{
	showIcons = show;
	// Icons are created only in the row's constructor, so the rows have to be rebuilt.
	GetStm()->Reload();
}

void SourceTree::RefreshRowWidgets(bool force)
{
	SourceTreeModel *stm = GetStm();
	for (int i = 0; i < (int)stm->items.size(); i++) {
		SourceTreeItem *row = GetItemWidget(i);
		if (row)
			row->UpdateLayout(force);
		else
			UpdateWidget(stm->index(i), stm->items[i]);
	}
}

void SourceTree::SetItemSelected(vek_sceneitem_t *item, bool select)
{
	SourceTreeModel *stm = GetStm();
	int row = stm->RowOf(item);
	// An item may have no row, for instance a child of a collapsed group.
	if (row < 0)
		return;
	selectionModel()->select(stm->index(row), select ? QItemSelectionModel::Select
							 : QItemSelectionModel::Deselect);
}

int SourceTree::FirstSelectedRow() const
{
	QModelIndexList selected = selectionModel()->selectedIndexes();
	// Qt does not sort selected indexes, so with several selected this need not be the topmost
	// row. Returns -1 for none.
	return selected.isEmpty() ? -1 : selected.first().row();
}

std::vector<VEKSceneItem> SourceTree::SelectedItems() const
{
	std::vector<VEKSceneItem> items;
	for (const QModelIndex &index : selectionModel()->selectedIndexes()) {
		VEKSceneItem item = GetStm()->ItemAt(index.row());
		if (item)
			items.push_back(item);
	}
	return items;
}

bool SourceTree::AllSelectedAreGroups() const
{
	QModelIndexList chosen = selectionModel()->selectedIndexes();
	// An empty selection answers false, so callers need no separate check.
	if (chosen.isEmpty())
		return false;
	for (const QModelIndex &index : chosen)
		if (!vek_sceneitem_is_group(GetStm()->ItemAt(index.row())))
			return false;
	return true;
}

bool SourceTree::AllSelectedAreTopLevelItems() const
{
	QModelIndexList chosen = selectionModel()->selectedIndexes();
	if (chosen.isEmpty())
		return false;
	VEKScene scene = context ? context->GetCurrentScene() : VEKScene();
	for (const QModelIndex &index : chosen) {
		VEKSceneItem item = GetStm()->ItemAt(index.row());
		// A group's child belongs to the group's inner scene and so fails the second test.
		if (vek_sceneitem_is_group(item) || vek_sceneitem_get_scene(item) != scene.Get())
			return false;
	}
	return true;
}

void SourceTree::ReorderItems()
{
	GetStm()->SyncOrder();
}

void SourceTree::RefreshItems()
{
	GetStm()->Reload();
}

// Takes the item by value because the model's own entry is erased first and the log below still
// needs it. Without a collection just the row goes.
void SourceTree::Remove(VEKSceneItem item)
{
	GetStm()->RemoveItem(item);
	if (!collection)
		return;
	collection->SaveProject();
	if (collection->SavingHeld())
		return;
	vek_source_t *source = vek_sceneitem_get_source(item);
	vek_scene_t *scene = vek_sceneitem_get_scene(item);
	blog(LOG_INFO, "User Removed source '%s' (%s) from scene '%s'", vek_source_get_name(source),
	     vek_source_get_id(source), vek_source_get_name(vek_scene_get_source(scene)));
}

void SourceTree::mouseDoubleClickEvent(QMouseEvent *event)
{
	if (event->button() == Qt::LeftButton)
		QListView::mouseDoubleClickEvent(event);
}

void SourceTree::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
	{
		// Scoped so that the list's own signals are blocked only during the core writes and work
		// again for the base class call.
		QSignalBlocker block(this);
		SourceTreeModel *stm = GetStm();
		for (const QModelIndex &index : selected.indexes())
			vek_sceneitem_select(stm->ItemAt(index.row()), true);
		for (const QModelIndex &index : deselected.indexes())
			vek_sceneitem_select(stm->ItemAt(index.row()), false);
	}
	QListView::selectionChanged(selected, deselected);
}

void SourceTree::paintEvent(QPaintEvent *event)
{
	SourceTreeModel *stm = GetStm();
	// The placeholder is drawn only for an empty list.
	if (!stm || !stm->items.empty()) {
		QListView::paintEvent(event);
		return;
	}

	QPainter painter(viewport());
	if (!noSourcesTextReady) {
		noSourcesText.prepare(QTransform(), painter.font());
		noSourcesTextReady = true;
	}

	QSizeF iconSize = noSourcesIcon.viewBoxF().size();
	iconSize.scale(32, 32, Qt::KeepAspectRatio);
	QSizeF textSize = noSourcesText.size();
	const double w = width();
	// Centres icon, a 16 pixel gap and text as one block. With a height of 200, a 32 high icon and
	// 20 high text, top is 100 - 34 = 66 and the text starts at 114.
	const double top = height() / 2.0 - (iconSize.height() + textSize.height() + 16.0) / 2.0;

	noSourcesIconRect =
	    QRectF(QPointF(std::round(w / 2.0 - 32.0 / 2.0), std::round(top)), iconSize);
	noSourcesTextPos =
	    QPoint((int)(w / 2.0 - textSize.width() / 2.0), (int)(top + iconSize.height() + 16.0));
	noSourcesIcon.render(&painter, noSourcesIconRect);
	painter.drawStaticText(noSourcesTextPos, noSourcesText);
}
