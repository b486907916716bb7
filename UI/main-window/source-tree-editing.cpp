/* Editing the sources list: names in place, groups made and undone, rows
 * dragged into and out of groups. Every structural change is one undo entry
 * of two scene snapshots. UI thread only. */

#include "main-window/source-tree.hpp"
#include "main-window/program-context.hpp"
#include "main-window/scenes-dock.hpp"
#include "widgets/undo-stack.hpp"
#include "widgets/qt-wrappers.hpp"
#include "vek-app.hpp"

#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>

namespace
{

/* The group holding item in the current scene, or null at the top level. */
vek_sceneitem_t *HoldingGroup(vek_scene_t *scene, vek_sceneitem_t *item)
{
	// A child's scene is its group's own scene, so an item whose scene is the current one lies at
	// the top level.
	if (!item || vek_sceneitem_get_scene(item) == scene)
		return nullptr;
	return vek_sceneitem_get_group(scene, item);
}

// Logged by NewGroupEdit when the name editor for a new group could not be opened.
const char *const editNotProcessed =
    "Uh, somehow the edit didn't process, this code should never be reached.\n"
    "And by \"never be reached\", I mean that theoretically, it should be\n"
    "impossible for this code to be reached. But if this code is reached,\n"
    "feel free to laugh at Zarvik, because apparently it is, in fact, actually\n"
    "possible for this code to be reached. But I mean, again, theoretically\n"
    "it should be impossible. So if you see this in your log, just know that\n"
    "it's really dumb, and depressing. But at least the undo/redo action is\n"
    "still covered, so in theory things *should* be fine. But it's entirely\n"
    "possible that they might not be exactly. But again, yea. This really\n"
    "should not be possible.";

/* Ends a new group's naming: its one undo entry, with the stack taking
 * entries again first. */
void FinishGroupUndo(ProgramContext &main, ScenesDock &scenes, VEKData &pending,
		     const QString &name)
{
	main.Undo().pop_disabled();
	// Taken only now, after the naming, so that redo brings the group back under its final name.
	VEKData redo = ScenesDock::CaptureSceneData(main.GetCurrentScene());
	scenes.CreateSceneUndoRedoAction(QTStr("Undo.GroupItems").arg(name), pending, redo);
	// The empty snapshot marks the naming as over; a later rename of any row then adds only its
	// own entry.
	pending = VEKData();
}

/* The order entries (group, item) for the core, bottom-most first, built
 * from the rows top first; rows first..last take dropGroup unless a group
 * was dragged. */
class CoreOrder
{
	// Rows are read top first and each is put in front, which turns the order round. A group's own
	// entry goes in front of its children. Rows A, G, B (in G), C become (null, C), (null, G), (G,
	// B), (null, A).
	std::vector<vek_sceneitem_order_info> entries;
	/* The group whose rows are being passed, or null at the top level. */
	vek_sceneitem_t *pending = nullptr;

	void Flush()
	{
		if (GroupCollapsed(pending)) {
			/* Hidden children are no rows: they come from the core. */
			struct Insert {
				CoreOrder *order;
				vek_sceneitem_t *group;
				size_t at;
			} insert = {this, pending, 0};
			// The core takes a plain callback, so the lambda captures nothing and gets its state
			// through param.
			auto each = [](vek_scene_t *, vek_sceneitem_t *item, void *param) {
				auto *insert = static_cast<Insert *>(param);
				auto &list = insert->order->entries;
				// The rising position keeps the children in the core's order, ahead of all entries
				// made so far. With hidden children c1 and c2 and a row X just dropped into G, the
				// result is (G, c1), (G, c2), (G, X), so X ends up topmost in the group.
				list.insert(list.begin() + (long)insert->at++,
					    {insert->group, item});
				return true;
			};
			vek_sceneitem_group_enum_items(pending, each, &insert);
		}
		entries.insert(entries.begin(), {nullptr, pending});
	}

      public:
	CoreOrder(vek_scene_t *scene, const std::vector<VEKSceneItem> &rows, bool groupMoved,
		  int first, int last, vek_sceneitem_t *dropGroup)
	{
		for (int i = 0; i < (int)rows.size(); i++) {
			vek_sceneitem_t *item = rows[i];
			if (vek_sceneitem_is_group(item)) {
				if (pending)
					Flush();
				// The group gets no entry yet: Flush writes it once the rows of its children have
				// passed.
				pending = item;
				continue;
			}
			// The core still knows the dragged rows by their old place, so their new group has to
			// come from the caller. When a group is dragged the children keep their group, and the
			// core's answer is right for every row.
			vek_sceneitem_t *group = !groupMoved && i >= first && i <= last
						     ? dropGroup
						     : HoldingGroup(scene, item);
			// A row outside the pending group means that group's rows have ended.
			if (pending && pending != group)
				Flush();
			pending = group;
			entries.insert(entries.begin(), {group, item});
		}
		// A group at the bottom of the list has no following row to end it.
		if (pending)
			Flush();
	}

	std::vector<vek_sceneitem_order_info> &Entries() { return entries; }
};

} // namespace

/* ------------------------------------------------------------------------ */
/* Names in place */

void SourceTreeItem::EnterEditMode()
{
	setFocusPolicy(Qt::StrongFocus);
	int index = rowLayout->indexOf(nameLabel);
	// Only the layout lets go of the label; ExitEditModeInternal puts it back at the same index.
	rowLayout->removeWidget(nameLabel);
	editor = new QLineEdit(nameLabel->text());
	editor->setStyleSheet("background: none");
	editor->selectAll();
	editor->installEventFilter(this);
	rowLayout->insertWidget(index, editor);
	setFocusProxy(editor);
}

void SourceTreeItem::ExitEditMode(bool save)
{
	// The pending snapshot is checked after a cancel too: GroupSelectedItems switched the undo
	// stack off, and ending the naming is what switches it on again. A rename done in the first
	// call falls in that time, so the group's entry covers it.
	ExitEditModeInternal(save);
	if (tree->pendingGroupUndoData)
		FinishGroupUndo(*tree->context, *tree->scenes, tree->pendingGroupUndoData,
				QT_UTF8(editedName.c_str()));
}

void SourceTreeItem::ExitEditModeInternal(bool save)
{
	// Two finishing events can each queue a call; the second finds no editor and leaves.
	if (!editor)
		return;

	editedName = QT_TO_UTF8(editor->text());

	setFocusProxy(nullptr);
	int index = rowLayout->indexOf(editor);
	/* Deleting a focused editor sends it a focus-out: not a second end. */
	editor->removeEventFilter(this);
	rowLayout->removeWidget(editor);
	delete editor;
	editor = nullptr;
	setFocusPolicy(Qt::NoFocus);
	rowLayout->insertWidget(index, nameLabel);
	nameLabel->setFocus();

	// The label still has the old text here, so a cancelled or refused edit shows the old name
	// again without further work.
	if (!save || !sceneItem)
		return;

	ProgramContext *main = tree->context;
	if (editedName.empty()) {
		VEKMessageBox::information(main->DialogParent(), QTStr("NoNameEntered.Title"),
					   QTStr("NoNameEntered.Text"));
		return;
	}

	vek_source_t *source = vek_sceneitem_get_source(sceneItem);
	const std::string prevName = vek_source_get_name(source);
	// Must come before the lookup below, which would find this very source and report its own name
	// as taken.
	if (editedName == prevName)
		return;
	VEKSource taken(vek_get_source_by_name(editedName.c_str()), VEKTakeRef());
	if (taken) {
		VEKMessageBox::information(main->DialogParent(), QTStr("NameExists.Title"),
					   QTStr("NameExists.Text"));
		return;
	}

	QSignalBlocker block(this);
	VEKScene scene = main->GetCurrentScene();
	const std::string sceneName = vek_source_get_name(vek_scene_get_source(scene));
	/* Each side finds the source by the name it has then. */
	auto rename = [main, sceneName](const std::string &from, const std::string &to) {
		VEKSource renamed(vek_get_source_by_name(from.c_str()), VEKTakeRef());
		if (renamed)
			vek_source_set_name(renamed, to.c_str());
		VEKSource current(vek_get_source_by_name(sceneName.c_str()), VEKTakeRef());
		main->SetCurrentScene(current, true);
	};
	auto undo = [rename, prevName](const std::string &data) { rename(data, prevName); };
	const std::string newName = editedName;
	auto redo = [rename, newName](const std::string &data) { rename(data, newName); };
	// The last two arguments are the names to look up. After renaming "Mic" to "Voice", undo looks
	// for "Voice" and sets "Mic", and redo does the reverse.
	main->Undo().add_action(QTStr("Undo.Rename").arg(QT_UTF8(editedName.c_str())), undo, redo,
				editedName, prevName);

	vek_source_set_name(source, editedName.c_str());
	nameLabel->setText(QT_UTF8(editedName.c_str()));
}

bool SourceTreeItem::eventFilter(QObject *object, QEvent *event)
{
	if (object != editor)
		return false;
	// Ending the edit deletes the editor, which is still handling this event, so both calls are
	// queued. Returning true keeps the event from the editor.
	if (IsEditCancelEvent(event)) {
		QMetaObject::invokeMethod(
		    this, [this] { ExitEditMode(false); }, Qt::QueuedConnection);
		return true;
	}
	if (IsEditFinishEvent(event)) {
		QMetaObject::invokeMethod(
		    this, [this] { ExitEditMode(true); }, Qt::QueuedConnection);
		return true;
	}
	return false;
}

bool SourceTree::Edit(int idx)
{
	SourceTreeModel *stm = GetStm();
	if (idx < 0 || idx >= (int)stm->items.size())
		return false;
	SourceTreeItem *row = GetItemWidget(idx);
	// False also when the row has no widget yet or is already being edited; NewGroupEdit relies on
	// that answer.
	if (!row || row->editor)
		return false;
	row->EnterEditMode();
	QListView::edit(stm->index(idx));
	return true;
}

/* ------------------------------------------------------------------------ */
/* Groups */

QString SourceTreeModel::NextGroupName()
{
	QString name = QTStr("Group");
	for (int i = 2;; i++) {
		// Names are shared by all sources, not just this scene's. With the plain name and number 2
		// taken, the result carries number 3; numbering starts at 2 because the plain name counts
		// as the first.
		VEKSource taken(vek_get_source_by_name(QT_TO_UTF8(name)), VEKTakeRef());
		if (!taken)
			return name;
		name = QTStr("Basic.Main.Group").arg(i);
	}
}

void SourceTree::AddGroup()
{
	VEKScene scene = context ? context->GetCurrentScene() : VEKScene();
	if (!scene)
		return;
	/* The core's "item_add" reloads the rows: the group's row is row 0. */
	vek_sceneitem_t *group = vek_scene_add_group(scene, QT_TO_UTF8(GetStm()->NextGroupName()));
	if (!group)
		return;
	GetStm()->RefreshGroupState(true);
	// Queued so that the pending work on the rows is done before the editor opens. No snapshot is
	// pending here, so the naming adds no group entry.
	QMetaObject::invokeMethod(
	    this, [this] { Edit(0); }, Qt::QueuedConnection);
}

void SourceTree::GroupSelectedItems()
{
	QModelIndexList indices = selectedIndexes();
	if (indices.isEmpty())
		return;
	// selectedIndexes promises no order, while the steps below need the rows from top to bottom.
	std::sort(indices.begin(), indices.end(),
		  [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });

	ProgramContext *main = context;
	VEKScene scene = main->GetCurrentScene();
	SourceTreeModel *stm = GetStm();
	const QString name = stm->NextGroupName();

	std::vector<vek_sceneitem_t *> items;
	// Walks upwards because the core counts from the bottom: selected rows 1, 3 and 4 are passed
	// as 4, 3, 1.
	for (int i = (int)indices.size() - 1; i >= 0; i--)
		items.push_back(stm->items[indices[i].row()]);

	// Has to be taken before the group is made, as it is what undo returns to.
	pendingGroupUndoData = ScenesDock::CaptureSceneData(scene, nullptr);
	vek_sceneitem_t *group =
	    vek_scene_insert_group(scene, QT_TO_UTF8(name), items.data(), items.size());
	if (!group) {
		// Without a group there will be no naming, and a snapshot left here would make the next
		// edit of any row add a group entry.
		pendingGroupUndoData = VEKData();
		return;
	}

	/* Until the name is given: the naming ends the one entry. */
	main->Undo().push_disabled();

	for (vek_sceneitem_t *item : items)
		vek_sceneitem_select(item, false);
	stm->containsGroups = true;
	RefreshRowWidgets(true);
	vek_sceneitem_select(group, true);

	// The topmost selected row is where the group is expected: row 1 for rows 1, 3 and 4. The row
	// is copied into the lambda because indices is gone when it runs.
	QMetaObject::invokeMethod(
	    this, [this, row = indices.front().row()] { NewGroupEdit(row); }, Qt::QueuedConnection);
}

void SourceTree::NewGroupEdit(int idx)
{
	// With an editor open, ExitEditMode finishes the entry later. Without one nobody would, so it
	// is finished here and the undo stack is not left switched off.
	if (Edit(idx) || !pendingGroupUndoData)
		return;
	blog(LOG_WARNING, "%s", editNotProcessed);
	FinishGroupUndo(*context, *scenes, pendingGroupUndoData, QTStr("Unknown"));
}

void SourceTree::UngroupSelectedGroups()
{
	QModelIndexList indices = selectedIndexes();
	if (indices.isEmpty())
		return;

	ProgramContext *main = context;
	VEKScene scene = main->GetCurrentScene();
	SourceTreeModel *stm = GetStm();
	// Both snapshots hold the whole scene, so one entry covers all the groups undone together.
	VEKData undo = ScenesDock::CaptureSceneData(scene, nullptr);
	for (int i = (int)indices.size() - 1; i >= 0; i--)
		vek_sceneitem_group_ungroup(stm->items[indices[i].row()]);
	stm->Reload();
	VEKData redo = ScenesDock::CaptureSceneData(scene, nullptr);
	scenes->CreateSceneUndoRedoAction(QTStr("Basic.Main.Ungroup"), undo, redo);
}

/* ------------------------------------------------------------------------ */
/* Drops */

void SourceTree::dropEvent(QDropEvent *event)
{
	// A drag from elsewhere has nothing to do with this list's selection.
	if (event->source() != this) {
		QListView::dropEvent(event);
		return;
	}
	if (DropSelection(indexAt(event->position().toPoint()).row(), dropIndicatorPosition())) {
		/* Copy: the view must not take the dragged rows out itself. */
		event->setDropAction(Qt::CopyAction);
		event->accept();
	}
	QListView::dropEvent(event);
}

// Works in steps: find the group and the row the drop means, snapshot, move the rows in the model,
// hand the core the resulting order, snapshot again. False means nothing was changed; each refusal
// comes before the first move.
bool SourceTree::DropSelection(int row, DropIndicatorPosition indicator)
{
	ProgramContext *main = context;
	VEKScene scene = main->GetCurrentScene();
	SourceTreeModel *stm = GetStm();
	std::vector<VEKSceneItem> &items = stm->items;
	QModelIndexList indices = selectedIndexes();

	const bool emptyDrop = row == -1;
	// Empty space below the rows means the end of the list, at the top level even when the last
	// row is a group's child.
	if (emptyDrop) {
		if (items.empty())
			return false;
		row = (int)items.size() - 1;
		indicator = QAbstractItemView::BelowItem;
	}

	vek_sceneitem_t *dropItem = items[row];
	const bool dropOnGroup = vek_sceneitem_is_group(dropItem);
	vek_sceneitem_t *dropGroup = dropOnGroup ? dropItem : HoldingGroup(scene, dropItem);
	// Above a group's row is outside that group; on or below it is inside. Beside a child, the
	// child's group is taken.
	if ((indicator == QAbstractItemView::AboveItem && dropOnGroup) || emptyDrop)
		dropGroup = nullptr;
	bool collapsed = dropGroup && GroupCollapsed(dropGroup);

	// From here row is the place to insert before: a drop on or below row 2 gives 3, one above it
	// stays 2.
	if (indicator == QAbstractItemView::OnItem || indicator == QAbstractItemView::BelowItem ||
	    indicator == QAbstractItemView::OnViewport)
		row++;
	if (row < 0 || row > (int)items.size())
		return false;

	bool groupMoved = false;
	for (const QModelIndex &index : indices)
		groupMoved = groupMoved || vek_sceneitem_is_group(items[index.row()]);
	vek_sceneitem_t *below = row == (int)items.size() ? nullptr : items[row].Get();

	if (groupMoved) {
		// For a dragged group the row below decides. Below the last child of G the next row lies
		// outside G, so the drop is at the top level; between two children of G it is refused.
		if (!below || HoldingGroup(scene, below) != dropGroup) {
			dropGroup = nullptr;
			collapsed = false;
		} else if (dropGroup) {
			/* No group goes into a group. */
			return false;
		}
	}

	// The groups that lose or gain children. Both snapshots use this same list, so undo and redo
	// restore the same sources.
	std::vector<VEKSource> sources;
	for (const QModelIndex &index : indices) {
		vek_scene_t *itemScene = vek_sceneitem_get_scene(items[index.row()]);
		if (itemScene != scene.Get())
			sources.emplace_back(vek_scene_get_source(itemScene));
	}
	if (dropGroup)
		sources.emplace_back(vek_sceneitem_get_source(dropGroup));
	VEKData undo = ScenesDock::CaptureSceneData(scene, &sources);

	if (groupMoved) {
		/* Children move with their group, never on their own. */
		for (int i = (int)indices.size() - 1; i >= 0; i--)
			if (vek_sceneitem_get_scene(items[indices[i].row()]) != scene.Get())
				indices.removeAt(i);
		// Adds the rows of each dragged group's children. Going backwards keeps the indices still
		// to be visited in place, and the inner loop inserts at one spot from the bottom up: group
		// row 2 with children 3 and 4 gives 2, 3, 4. A collapsed group has no child rows to add.
		for (int i = (int)indices.size() - 1; i >= 0; i--) {
			vek_sceneitem_t *item = items[indices[i].row()];
			if (!vek_sceneitem_is_group(item))
				continue;
			vek_scene_t *groupScene = vek_sceneitem_group_get_scene(item);
			for (int j = (int)items.size() - 1; j >= 0; j--)
				if (vek_sceneitem_get_scene(items[j]) == groupScene)
					indices.insert(i + 1, stm->index(j));
		}
	}

	auto byRow = [](const QPersistentModelIndex &a, const QPersistentModelIndex &b) {
		return a.row() < b.row();
	};
	// Each move shifts other rows; persistent indexes follow the model's moves, plain ones would
	// go stale.
	QList<QPersistentModelIndex> persistent;
	for (const QModelIndex &index : indices)
		persistent.append(index);
	std::sort(persistent.begin(), persistent.end(), byRow);

	int to = row;
	for (const QPersistentModelIndex &index : persistent) {
		const int from = index.row();
		// Taking out a row above the target shifts the target up by one. Rows A B C D with A and C
		// dropped at the end: A goes from 0 to 3, giving B C D A, then C from 1 to 3, giving B D A
		// C.
		const int at = to > from ? to - 1 : to;
		// A row already in place is skipped, since Qt refuses a move of a row onto itself.
		if (at != from) {
			// Qt wants the target as counted before the removal, so it gets to, while the insert
			// below uses at.
			stm->beginMoveRows(QModelIndex(), from, from, QModelIndex(), to);
			VEKSceneItem moved = items[from];
			items.erase(items.begin() + from);
			items.insert(items.begin() + at, moved);
			stm->endMoveRows();
		}
		to = index.row() + 1;
	}

	std::sort(persistent.begin(), persistent.end(), byRow);
	// Each row was put right after the one before, so the dragged rows are adjacent and first to
	// last holds nothing else.
	const int first = persistent.front().row();
	const int last = persistent.back().row();

	CoreOrder order(scene, items, groupMoved, first, last, dropGroup);
	auto apply = [](void *data, vek_scene_t *scene) {
		auto &entries = static_cast<CoreOrder *>(data)->Entries();
		vek_scene_reorder_items2(scene, entries.data(), entries.size());
	};
	/* The rows are in their places: the scene's own signals must not
	 * move them again. */
	reorderInProgress = true;
	vek_scene_atomic_update(scene, apply, &order);
	reorderInProgress = false;

	VEKData redo = ScenesDock::CaptureSceneData(scene, &sources);
	scenes->CreateSceneUndoRedoAction(
	    QTStr("Undo.ReorderSources")
		.arg(QT_UTF8(vek_source_get_name(vek_scene_get_source(scene)))),
	    undo, redo);

	// The dropped items are now hidden children, so their rows go. This must follow CoreOrder,
	// which reads them from the rows. The erase end is exclusive: rows 2 to 3 erase up to, but not
	// including, 4.
	if (collapsed) {
		stm->beginRemoveRows(QModelIndex(), first, last);
		items.erase(items.begin() + first, items.begin() + last + 1);
		stm->endRemoveRows();
	}

	RefreshRowWidgets(true);
	return true;
}
