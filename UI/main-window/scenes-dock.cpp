/* The scenes dock: the list follows the core's scenes; adding, duplicating,
 * removing and renaming go through the undo stack. UI thread only; the
 * scene signals arrive queued. */

#include "main-window/scenes-dock.hpp"
#include "main-window/item-clipboard.hpp"
#include "output/collection-store.hpp"
#include "widgets/undo-stack.hpp"
#include "main-window/projector-menus.hpp"
#include "main-window/screenshots.hpp"
#include "main-window/source-dialogs.hpp"
#include "main-window/sources-dock.hpp"
#include "scene-editing/context-bar.hpp"
#include "scene-editing/studio-mode.hpp"
#include "scene-editing/transition-menus.hpp"
#include "scene-editing/projector.hpp"
#include "dialogs/name-dialog.hpp"
#include "widgets/qt-wrappers.hpp"
#include "main-window/scene-tree.hpp"
#include "main-window/source-tree.hpp"
#include "vek-app.hpp"
#include "widgets/volume-control.hpp"
#include "app-core/ui-tasks.hpp"
#include <vek-frontend-internal.hpp>

#include <QAbstractItemDelegate>
#include <QAction>
#include <QDockWidget>
#include <QHash>
#include <QLineEdit>
#include <QMenu>

#include <string>
#include <vector>

using SceneSignals = SignalContainer<VEKScene>;
// Lets a QVariant hold the container, so a row can own its scene's signal connections under
// Qt::UserRole + 1. Replacing that data or deleting the row drops them.
Q_DECLARE_METATYPE(SceneSignals)

namespace
{

// A null item gives a null scene, so callers can pass the list's current row without checking that
// there is one.
VEKScene SceneOfItem(QListWidgetItem *item)
{
	return item ? item->data(Qt::UserRole).value<VEKScene>() : VEKScene();
}

/* The first free name of format (with "%1") from 2 upwards. */
std::string FreeSceneName(const QString &format)
{
	// With "Scene %1" and "Scene 2" already in use, the first round finds a source and the second
	// returns "Scene 3". The search has no upper limit; it ends at the first name the lookup does
	// not find.
	for (int i = 2;; i++) {
		std::string name = format.arg(i).toStdString();
		VEKSource taken(vek_get_source_by_name(name.c_str()), VEKTakeRef());
		if (!taken)
			return name;
	}
}

// Scenes and the sources inside them are looked up by name through the same call, so a scene
// cannot take the name of an ordinary source either.
bool SourceNameTaken(const std::string &name)
{
	VEKSource taken(vek_get_source_by_name(name.c_str()), VEKTakeRef());
	return taken != nullptr;
}

/* Empty or taken names get their warning; true when name may be used. */
bool NameUsable(QWidget *parent, const std::string &name)
{
	// Checked before the lookup, so that an empty name gets its own message. Both warnings come
	// before the return, and the callers then ask again.
	if (name.empty()) {
		VEKMessageBox::warning(parent, QTStr("NoNameEntered.Title"),
				       QTStr("NoNameEntered.Text"));
		return false;
	}
	if (SourceNameTaken(name)) {
		VEKMessageBox::warning(parent, QTStr("NameExists.Title"), QTStr("NameExists.Text"));
		return false;
	}
	return true;
}

// Undo entries carry names, not pointers, so the source is looked up when the entry runs. If it is
// already gone, nothing happens.
void RemoveSourceNamed(const std::string &name)
{
	VEKSource source(vek_get_source_by_name(name.c_str()), VEKTakeRef());
	if (source)
		vek_source_remove(source);
}

// Called right after a scene is removed, both by the removal itself and by its redo, so that the
// remaining scenes can let go of it.
void PruneScenes()
{
	auto prune = [](void *, vek_source_t *source) {
		// Sources with another id are passed over; returning true carries the enumeration on to
		// the next one.
		if (strcmp(vek_source_get_id(source), "scene") == 0)
			vek_scene_prune_sources(vek_scene_from_source(source));
		return true;
	};
	vek_enum_scenes(prune, nullptr);
}

/* Appends the saved sources of scene's items, groups' items before their
 * group, skipping private sources and names already in array. */
void SaveSceneItems(vek_scene_t *scene, vek_data_array_t *array)
{
	// The lambda captures nothing because it is passed as a plain callback; the array travels
	// through param instead.
	auto save = [](vek_scene_t *, vek_sceneitem_t *item, void *param) {
		auto *array = static_cast<vek_data_array_t *>(param);
		vek_source_t *source = vek_sceneitem_get_source(item);
		// A private source is left out only while it is still live; one already marked as removed
		// is saved like the rest.
		if (vek_obj_is_private(source) && !vek_source_removed(source))
			return true;
		const char *name = vek_source_get_name(source);
		// A source shown twice, or both in the scene and in one of its groups, is saved once. The
		// check comes before the descent into a group, so a group already in the array is not
		// walked again.
		for (size_t i = 0; i < vek_data_array_count(array); i++) {
			VEKData entry(vek_data_array_item(array, i), VEKTakeRef());
			if (strcmp(vek_data_get_string(entry, "name"), name) == 0)
				return true;
		}
		// For a group G holding A and B the array receives A, B, G. Undo loads the entries from
		// front to back, so the members exist before the group that refers to them.
		if (vek_sceneitem_is_group(item))
			SaveSceneItems(vek_sceneitem_group_get_scene(item), array);
		VEKData saved(vek_save_source(source), VEKTakeRef());
		vek_data_array_push_back(array, saved);
		return true;
	};
	vek_scene_enum_items(scene, save, array);
}

} // namespace

// Connects the widgets, but parts stays unset until Wire is called. Slots such as
// SwitchToListScene use parts without a check, so Wire has to come before the list's current row
// can change.
ScenesDock::ScenesDock(Window *window_, CollectionStore &collection_, undo_stack &undo_,
		       const Widgets &widgets)
    : window(window_), collection(collection_), undo(undo_), parent(widgets.window),
      list(widgets.list), dock(widgets.dock), sourceList(widgets.sources)
{
	connect(widgets.add, &QAction::triggered, this, &ScenesDock::PromptAddScene);
	connect(widgets.remove, &QAction::triggered, this, &ScenesDock::RemoveSceneFromList);
	connect(widgets.up, &QAction::triggered, this, &ScenesDock::MoveSceneUp);
	connect(widgets.down, &QAction::triggered, this, &ScenesDock::MoveSceneDown);
	connect(list, &QListWidget::currentItemChanged, this, &ScenesDock::SwitchToListScene);
	connect(list, &QListWidget::itemDoubleClicked, this, &ScenesDock::TransitionToClickedScene);
	connect(list, &QWidget::customContextMenuRequested, this, &ScenesDock::ShowSceneListMenu);
	// The signal passes the inline editor itself, from which SceneNameEdited reads the typed text.
	// The connection belongs to the delegate installed now; one set on the list later would not be
	// connected.
	connect(list->itemDelegate(), &QAbstractItemDelegate::closeEditor, this,
		&ScenesDock::SceneNameEdited);
	connect(list, &SceneTree::scenesReordered, this, &ScenesDock::ScenesReordered);
	connect(list, &SceneTree::sceneDropped, this, &ScenesDock::SceneDropped);

	/* F2 renames the current row. */
	renameSceneAction = new QAction(dock);
	renameSceneAction->setShortcut(QKeySequence(Qt::Key_F2));
	// The shortcut works while the focus is in the dock or one of its children, so F2 stays free
	// for the rest of the window.
	renameSceneAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
	dock->addAction(renameSceneAction);
	connect(renameSceneAction, &QAction::triggered, this, &ScenesDock::EditSceneName);
}

void ScenesDock::Wire(const Parts &parts_)
{
	parts = parts_;
}

ScenesDock::~ScenesDock()
{
	/* The rows' scene signals call this object: they end with it, not
	 * with the list, which the window deletes later. */
	if (!list)
		return;
	// Clearing the data makes the model announce changes; blocked, they do not reach the view or
	// anything that listens to it during destruction.
	QSignalBlocker block(list->model());
	for (int i = 0; i < list->count(); i++)
		list->item(i)->setData(Qt::UserRole + 1, QVariant());
}

// Gives a scene its row, select hotkey and signal connections, then passes on the items it already
// has. The row owns the connections, so RemoveScene ends them just by deleting it.
void ScenesDock::AddScene(VEKSource source)
{
	const char *name = vek_source_get_name(source);
	vek_scene_t *scene = vek_scene_from_source(source);
	auto *item = new QListWidgetItem(QT_UTF8(name));
	// Set before the row is inserted, so a slot that runs because of the insertion already finds
	// the scene.
	item->setData(Qt::UserRole, QVariant::fromValue(VEKScene(scene)));
	// The store decides the position and returns it, which keeps the rows in the same order as the
	// store.
	list->insertItem(collection.AddScene(source), item);

	/* Under the core's hotkey mutex: the switch, which runs the front-end
	 * events, is queued. */
	auto select = [](void *data, vek_hotkey_id, vek_hotkey_t *key, bool pressed) {
		auto *dock = static_cast<ScenesDock *>(data);
		// The hotkey's registerer is a weak reference to the scene's source. If the scene is gone,
		// the upgrade gives null and the key press does nothing.
		auto *weak = static_cast<vek_weak_source_t *>(vek_hotkey_get_registerer(key));
		VEKSource scene(vek_weak_source_get_source(weak), VEKTakeRef());
		// Releasing the key is ignored. The queued call has the dock as its context, so Qt
		// discards it if the dock is destroyed first, and the captured scene stays referenced
		// until then.
		if (pressed && scene)
			QMetaObject::invokeMethod(
			    dock,
			    [dock, scene] {
				    // The scene can be removed between the key press and this call; the reference
				    // keeps the object alive but does not stop its removal.
				    if (!vek_source_removed(scene))
					    dock->window->SelectScene(scene, false);
			    },
			    Qt::QueuedConnection);
	};
	vek_hotkey_register_source(source, "VEKBasic.SelectScene",
				   TranslateKey("Basic.Hotkeys.SelectScene"), select, this);

	/* Each call holds its own reference until the slot has run. */
	auto itemAdd = [](void *data, calldata_t *params) {
		auto *item = static_cast<vek_sceneitem_t *>(calldata_ptr(params, "item"));
		InvokeOnUIThread(
		    static_cast<ScenesDock *>(data),
		    [arg = VEKSceneItem(item)](ScenesDock *dock) {
			    // Checked when the call runs, not when the signal fires, because the sources dock
			    // may be absent by then.
			    if (dock->parts.sources)
				    dock->parts.sources->AddSceneItem(arg);
		    },
		    Qt::AutoConnection);
	};
	auto reorder = [](void *data, calldata_t *params) {
		auto *scene = static_cast<vek_scene_t *>(calldata_ptr(params, "scene"));
		InvokeOnUIThread(
		    static_cast<ScenesDock *>(data),
		    [arg = VEKScene(scene)](ScenesDock *dock) {
			    if (dock->parts.sources)
				    dock->parts.sources->ReorderSources(arg);
		    },
		    Qt::AutoConnection);
	};
	auto refresh = [](void *data, calldata_t *params) {
		auto *scene = static_cast<vek_scene_t *>(calldata_ptr(params, "scene"));
		InvokeOnUIThread(
		    static_cast<ScenesDock *>(data),
		    [arg = VEKScene(scene)](ScenesDock *dock) {
			    if (dock->parts.sources)
				    dock->parts.sources->RefreshSources(arg);
		    },
		    Qt::AutoConnection);
	};
	signal_handler_t *handler = vek_source_get_signal_handler(source);
	SceneSignals container;
	// Keeps the scene referenced for as long as the row listens to its signal handler.
	container.ref = VEKScene(scene);
	container.handlers = {std::make_shared<VEKSignal>(handler, "item_add", itemAdd, this),
			      std::make_shared<VEKSignal>(handler, "reorder", reorder, this),
			      std::make_shared<VEKSignal>(handler, "refresh", refresh, this)};
	item->setData(Qt::UserRole + 1, QVariant::fromValue(container));

	// The item_add signal reports only items added from now on. A scene that arrives with items,
	// such as a duplicate, has them passed on here.
	auto existing = [](vek_scene_t *, vek_sceneitem_t *item, void *data) {
		static_cast<SourcesDock *>(data)->AddSceneItem(VEKSceneItem(item));
		return true;
	};
	if (parts.sources)
		vek_scene_enum_items(scene, existing, parts.sources.data());

	collection.SaveProject();
	// While saving is held, the log line and the multiview update are skipped; the front-end event
	// below is sent either way.
	if (!collection.SavingHeld()) {
		blog(LOG_INFO, "User added scene '%s'", name);
		VEKProjector::UpdateMultiviewProjectors();
	}
	window->FrontendEvent(VEK_FRONTEND_EVENT_SCENE_LIST_CHANGED);
}

// Takes the scene out of the store first and then deletes its row, so slots run by the deletion
// already see a store without it.
void ScenesDock::RemoveScene(VEKSource source)
{
	vek_scene_t *scene = vek_scene_from_source(source);
	collection.RemoveScene(source);
	for (int i = 0; i < list->count(); i++) {
		QListWidgetItem *item = list->item(i);
		if (SceneOfItem(item) != scene)
			continue;
		// Must come before the delete: removing the current row makes another one current, which
		// switches scenes, and the source list should not still show the removed scene's items
		// then.
		if (item == list->currentItem() && sourceList)
			sourceList->Clear();
		delete item;
		// The deletion shifts the later rows and leaves item dangling, so the loop must not go on.
		break;
	}

	collection.SaveProject();
	if (!collection.SavingHeld()) {
		blog(LOG_INFO, "User Removed scene '%s'", vek_source_get_name(source));
		VEKProjector::UpdateMultiviewProjectors();
	}
	window->FrontendEvent(VEK_FRONTEND_EVENT_SCENE_LIST_CHANGED);
}

/* The rows in the store's order; rows of no listed scene stay after
 * them. */
void ScenesDock::ShowSceneOrder()
{
	const SceneOrder &order = collection.Order();
	// Finds a scene's row without searching the list for each entry of the order. The pointers
	// stay valid while rows are taken out and put back.
	QHash<vek_source_t *, QListWidgetItem *> rows;
	for (int row = 0; row < list->count(); row++) {
		QListWidgetItem *item = list->item(row);
		rows.insert(vek_scene_get_source(SceneOfItem(item)), item);
	}
	// Taking out the current row makes a neighbour current for a moment. Unblocked, that would run
	// SwitchToListScene and switch scenes during a plain reorder.
	QSignalBlocker block(list);
	QListWidgetItem *current = list->currentItem();
	bool moved = false;
	// Each round brings the right row to place i, leaving the places before it settled. For rows
	// A, B, C and the order C, A, B, the first round moves C from row 2 to row 0, and the other
	// two rows then already fit. A listed scene without a row is skipped.
	for (int i = 0; i < order.Count() && i < list->count(); i++) {
		QListWidgetItem *item = rows.value(order.At(i).Get(), nullptr);
		int row = item ? list->row(item) : -1;
		if (row < 0 || row == i)
			continue;
		list->insertItem(i, list->takeItem(row));
		moved = true;
	}
	// Restored while the signals are still blocked, so the user keeps the same current scene and
	// nothing is told of a change.
	if (moved && current)
		list->setCurrentItem(current);
}

void ScenesDock::PromptAddScene()
{
	// A refused name leads to another prompt with a newly computed suggestion; cancelling ends the
	// loop with nothing created or recorded.
	for (;;) {
		const QString format = QTStr("Basic.Main.DefaultSceneName.Text");
		std::string name = FreeSceneName(format);
		if (!NameDialog::AskForName(parent, QTStr("Basic.Main.AddSceneDlg.Title"),
					    QTStr("Basic.Main.AddSceneDlg.Text"), name,
					    QT_UTF8(name.c_str()), 170))
			return;
		if (!NameUsable(parent, name))
			continue;

		// Undo and redo both work from the name alone: undo removes the scene that bears it, and
		// redo creates a new scene with that name, since the first one no longer exists.
		auto undoAdd = [](const std::string &data) { RemoveSourceNamed(data); };
		auto redoAdd = [this](const std::string &data) {
			VEKScene scene(vek_scene_create(data.c_str()), VEKTakeRef());
			window->SelectScene(VEKSource(vek_scene_get_source(scene)), true);
		};
		undo.add_action(QTStr("Undo.Add").arg(QT_UTF8(name.c_str())), undoAdd, redoAdd,
				name, name);

		VEKScene scene(vek_scene_create(name.c_str()), VEKTakeRef());
		window->SelectScene(VEKSource(vek_scene_get_source(scene)), false);
		return;
	}
}

void ScenesDock::RemoveSceneFromList()
{
	RemoveSelectedScene();
}

void ScenesDock::DuplicateSelectedScene()
{
	VEKScene current = window->GetCurrentScene();
	if (!current)
		return;
	const QString currentName = QT_UTF8(vek_source_get_name(vek_scene_get_source(current)));
	// For a current scene "Intro" this suggests "Intro 2", or the next free number if that is
	// taken.
	const std::string suggestion = FreeSceneName(currentName + " %1");

	std::string name;
	for (;;) {
		// The dialog writes the answer into name, so each round starts again from the suggestion
		// and not from the name just refused.
		name = suggestion;
		if (!NameDialog::AskForName(parent, QTStr("Basic.Main.AddSceneDlg.Title"),
					    QTStr("Basic.Main.AddSceneDlg.Text"), name,
					    QT_UTF8(suggestion.c_str()), 170))
			return;
		if (NameUsable(parent, name))
			break;
	}

	VEKScene scene(vek_scene_duplicate(current, name.c_str(), VEK_SCENE_DUP_REFS),
		       VEKTakeRef());
	window->SelectScene(VEKSource(vek_scene_get_source(scene)), true);

	auto undoCopy = [](const std::string &data) { RemoveSourceNamed(data); };
	// The entry's redo data is the original's name, while the copy's name is captured. The
	// original is looked up again at redo time because it may have been recreated since.
	auto redoCopy = [this, name](const std::string &data) {
		VEKSource from(vek_get_source_by_name(data.c_str()), VEKTakeRef());
		VEKScene again(vek_scene_duplicate(vek_scene_from_source(from), name.c_str(),
						   VEK_SCENE_DUP_REFS),
			       VEKTakeRef());
		window->SelectScene(VEKSource(vek_scene_get_source(again)), true);
	};
	undo.add_action(QTStr("Undo.Scene.Duplicate").arg(QT_UTF8(name.c_str())), undoCopy,
			redoCopy, name, currentName.toStdString());
}

// Everything undo needs is saved before the scene is removed: its items' sources, the scene
// itself, the scenes that use it and its row. UndoSceneRemoval reads the same keys back.
void ScenesDock::RemoveSelectedScene()
{
	VEKScene scene = window->GetCurrentScene();
	vek_source_t *source = vek_scene_get_source(scene);
	if (!source || !parts.sources->QueryRemoveSource(source))
		return;
	const char *name = vek_source_get_name(source);

	VEKData data(vek_data_create(), VEKTakeRef());
	VEKDataArray deleted(vek_data_array_create(), VEKTakeRef());
	SaveSceneItems(scene, deleted);
	VEKData sceneSaved(vek_save_source(source), VEKTakeRef());
	// Pushed last on purpose: UndoSceneRemoval takes the final entry as the removed scene.
	vek_data_array_push_back(deleted, sceneSaved);

	/* Scenes that hold the removed scene as an item come back whole. */
	VEKDataArray users(vek_data_array_create(), VEKTakeRef());
	// The callback gets a single pointer, so the name and the array are bundled; both outlive the
	// enumeration that uses them.
	struct Users {
		const char *name;
		vek_data_array_t *array;
	} find = {name, users};
	auto eachScene = [](void *param, vek_source_t *other) {
		auto *find = static_cast<Users *>(param);
		// The removed scene is already in the other array and must not be listed as its own user.
		if (strcmp(vek_source_get_name(other), find->name) == 0)
			return true;
		bool uses = false;
		struct Probe {
			const char *name;
			bool *uses;
		} probe = {find->name, &uses};
		auto eachItem = [](vek_scene_t *, vek_sceneitem_t *item, void *param) {
			auto *probe = static_cast<Probe *>(param);
			vek_source_t *itemSource = vek_sceneitem_get_source(item);
			if (strcmp(vek_source_get_name(itemSource), probe->name) == 0) {
				*probe->uses = true;
				// One match is enough, so the item enumeration stops here.
				return false;
			}
			return true;
		};
		vek_scene_enum_items(vek_scene_from_source(other), eachItem, &probe);
		if (uses) {
			VEKData saved(vek_save_source(other), VEKTakeRef());
			vek_data_array_push_back(find->array, saved);
		}
		return true;
	};
	vek_enum_scenes(eachScene, &find);

	vek_data_set_array(data, "sources_in_deleted_scene", deleted);
	vek_data_set_array(data, "scene_used_in_other_scenes", users);
	// The row as it was before the removal; undo moves the scene back to it.
	vek_data_set_int(data, "index", list->currentRow());

	auto undoRemoval = [this](const std::string &json) { UndoSceneRemoval(json); };
	// Redo needs no saved data, just the name, and repeats the two steps at the end of this
	// method.
	auto redoRemoval = [](const std::string &data) {
		RemoveSourceNamed(data);
		PruneScenes();
	};
	undo.add_action(QTStr("Undo.Delete").arg(QT_UTF8(name)), undoRemoval, redoRemoval,
			vek_data_get_json(data), name);

	vek_source_remove(source);
	PruneScenes();
	window->FrontendEvent(VEK_FRONTEND_EVENT_SCENE_LIST_CHANGED);
}

// Saves the given sources, or without a list all that SaveSceneItems collects, and then the scene
// itself. Because the scene comes last, RestoreSceneSnapshot has found or created the sources
// before it updates the scene that refers to them.
VEKData ScenesDock::CaptureSceneData(vek_scene_t *scene, const std::vector<VEKSource> *sources)
{
	VEKDataArray array(vek_data_array_create(), VEKTakeRef());
	if (sources) {
		for (const VEKSource &source : *sources) {
			VEKData saved(vek_save_source(source), VEKTakeRef());
			vek_data_array_push_back(array, saved);
		}
	} else {
		SaveSceneItems(scene, array);
	}
	VEKData sceneSaved(vek_save_source(vek_scene_get_source(scene)), VEKTakeRef());
	vek_data_array_push_back(array, sceneSaved);

	VEKData data(vek_data_create(), VEKTakeRef());
	vek_data_set_array(data, "array", array);
	/* The entry reads the last JSON. */
	vek_data_get_json(data);
	return data;
}

// Both snapshots must already have been turned into JSON, as CaptureSceneData does, since only the
// last text is read here. Each one describes a complete state, so the same restore serves undo
// with before and redo with after.
void ScenesDock::CreateSceneUndoRedoAction(const QString &name, vek_data_t *before,
					   vek_data_t *after)
{
	auto restore = [this](const std::string &json) { RestoreSceneSnapshot(json); };
	undo.add_action(name, restore, restore, vek_data_get_last_json(before),
			vek_data_get_last_json(after));
}

void ScenesDock::RestoreSceneSnapshot(const std::string &json)
{
	VEKData data(vek_data_create_from_json(json.c_str()), VEKTakeRef());
	VEKDataArray array(vek_data_get_array(data, "array"), VEKTakeRef());
	const size_t count = vek_data_array_count(array);

	/* held keeps the items' sources alive while a scene's update swaps
	 * its items for the saved ones. */
	std::vector<VEKSource> sources, held;
	for (size_t i = 0; i < count; i++) {
		VEKData entry(vek_data_array_item(array, i), VEKTakeRef());
		VEKSource source(vek_get_source_by_name(vek_data_get_string(entry, "name")),
				 VEKTakeRef());
		// A source deleted since the snapshot is created from its entry; one that still exists is
		// reused.
		if (!source)
			source = VEKSource(vek_load_source(entry), VEKTakeRef());
		sources.push_back(source);

		vek_scene_t *scene = vek_scene_from_source(source);
		// A group is not returned as a scene by the first call, so it gets a second try.
		if (!scene)
			scene = vek_group_from_source(source);
		// Ordinary sources are left at that: an existing one keeps its present settings, and only
		// scenes and groups are set back to the saved ones.
		if (!scene)
			continue;
		auto hold = [](vek_scene_t *, vek_sceneitem_t *item, void *param) {
			static_cast<std::vector<VEKSource> *>(param)->emplace_back(
			    vek_sceneitem_get_source(item));
			return true;
		};
		// The sources must be collected before the update below, which may drop the last item that
		// refers to one of them.
		vek_scene_enum_items(scene, hold, &held);
		VEKData settings(vek_data_get_obj(entry, "settings"), VEKTakeRef());
		vek_source_update(source, settings);
	}
	// Runs in a second pass, once the sources of all entries have been found or created.
	for (const VEKSource &source : sources)
		vek_source_load2(source);

	// The scene's items were replaced, so the source list has to read them again.
	if (sourceList)
		sourceList->GetStm()->Reload();
}

// Works in a fixed order: recreate the missing sources, give the scenes that used the removed one
// their items back, then select the scene and return it to its old place.
void ScenesDock::UndoSceneRemoval(const std::string &json)
{
	VEKData data(vek_data_create_from_json(json.c_str()), VEKTakeRef());
	VEKDataArray deleted(vek_data_get_array(data, "sources_in_deleted_scene"), VEKTakeRef());
	VEKDataArray users(vek_data_get_array(data, "scene_used_in_other_scenes"), VEKTakeRef());
	const size_t count = vek_data_array_count(deleted);

	/* Sources that still exist are held until the scene's items name
	 * them: the removed scene may be their last holder, and it can go
	 * meanwhile (a transition still showing it lets go). */
	std::vector<VEKSource> loaded, existing;
	for (size_t i = 0; i < count; i++) {
		VEKData entry(vek_data_array_item(deleted, i), VEKTakeRef());
		VEKSource taken(vek_get_source_by_name(vek_data_get_string(entry, "name")),
				VEKTakeRef());
		// If the scene held a camera that another scene also uses, the camera still exists and
		// keeps its present settings; only the missing entries are loaded.
		if (taken) {
			existing.push_back(taken);
			continue;
		}
		loaded.emplace_back(vek_load_source(entry), VEKTakeRef());
	}
	for (const VEKSource &source : loaded)
		vek_source_load2(source);

	// A user's items are replaced as a whole: the present ones are removed and the saved list is
	// added. This runs after the loading above, so the restored scene can be found by name again.
	for (size_t i = 0; i < vek_data_array_count(users); i++) {
		VEKData entry(vek_data_array_item(users, i), VEKTakeRef());
		VEKSource holder(vek_get_source_by_name(vek_data_get_string(entry, "name")),
				 VEKTakeRef());
		vek_scene_t *holderScene = vek_scene_from_source(holder);
		if (!holderScene)
			holderScene = vek_group_from_source(holder);
		if (!holderScene)
			continue;
		/* The old items' sources stay alive until the items are back. */
		std::vector<VEKSource> keep;
		auto drop = [](vek_scene_t *, vek_sceneitem_t *item, void *param) {
			auto *keep = static_cast<std::vector<VEKSource> *>(param);
			keep->emplace_back(vek_sceneitem_get_source(item));
			vek_sceneitem_remove(item);
			return true;
		};
		vek_scene_enum_items(holderScene, drop, &keep);
		VEKData settings(vek_data_get_obj(entry, "settings"), VEKTakeRef());
		VEKDataArray items(vek_data_get_array(settings, "items"), VEKTakeRef());
		vek_sceneitems_add(holderScene, items);
	}

	/* The removed scene was saved last; when a source of its name exists
	 * again, that one takes its place. */
	VEKData last(vek_data_array_item(deleted, count ? count - 1 : 0), VEKTakeRef());
	VEKSource restored(vek_get_source_by_name(vek_data_get_string(last, "name")), VEKTakeRef());
	vek_scene_t *scene = vek_scene_from_source(restored);
	if (!scene)
		return;
	window->SelectScene(restored, true);

	const int index = (int)vek_data_get_int(data, "index");
	// If the store does not move the scene, the rows and the window's stored scene stay as they
	// are.
	if (!collection.MoveScene(collection.Order().IndexOf(restored), index))
		return;
	ShowSceneOrder();
	window->StoreListScene(VEKScene(scene));
}

void ScenesDock::EditSceneName()
{
	// Takes F2 away while the name is being edited, so that it cannot start a second edit.
	// SceneNameEdited adds it back after the rename.
	dock->removeAction(renameSceneAction);
	QListWidgetItem *item = list->currentItem();
	if (!item)
		return;
	Qt::ItemFlags flags = item->flags();
	// The row is editable just for the call that opens the editor. The editor stays open after the
	// flags are put back, and other triggers, such as a double click, do not start an edit.
	item->setFlags(flags | Qt::ItemIsEditable);
	list->editItem(item);
	item->setFlags(flags);
}

void ScenesDock::SceneNameEdited(QWidget *editor)
{
	auto *edit = qobject_cast<QLineEdit *>(editor);
	if (!edit)
		return;
	// "  Intro " becomes "Intro", and a name of spaces alone becomes empty, which RenameListItem
	// refuses.
	std::string text = edit->text().trimmed().toStdString();
	VEKScene scene = window->GetCurrentScene();
	if (!scene)
		return;
	RenameListItem(parent, undo, list, vek_scene_get_source(scene), text);
	dock->addAction(renameSceneAction);
	window->FrontendEvent(VEK_FRONTEND_EVENT_SCENE_LIST_CHANGED);
}

// Renames source and the list's current row together, so the caller must make sure that the two
// belong to each other. Nothing is recorded for undo unless the name is accepted.
void RenameListItem(QWidget *parent, undo_stack &undoStack, QListWidget *listWidget,
		    vek_source_t *source, const std::string &name)
{
	const char *prevName = vek_source_get_name(source);
	// Needed before the check for taken names: an unchanged name would find the source itself and
	// be reported as in use.
	if (name == prevName)
		return;
	QListWidgetItem *listItem = listWidget->currentItem();
	bool taken = SourceNameTaken(name);
	if (taken || name.empty()) {
		// The row may already show the refused text from the editor, so the old name is put back
		// before the warning opens.
		if (listItem)
			listItem->setText(QT_UTF8(prevName));
		if (taken)
			VEKMessageBox::warning(parent, QTStr("NameExists.Title"),
					       QTStr("NameExists.Text"));
		else
			VEKMessageBox::warning(parent, QTStr("NoNameEntered.Title"),
					       QTStr("NoNameEntered.Text"));
		return;
	}

	auto rename = [](const std::string &from, const std::string &to) {
		VEKSource found(vek_get_source_by_name(from.c_str()), VEKTakeRef());
		vek_source_set_name(found, to.c_str());
	};
	// Copied because prevName points into the source, which is renamed below, and because the undo
	// entry outlives this call.
	const std::string oldName = prevName;
	// Each direction finds the source by the name it has at that moment. After renaming "A" to
	// "B", undo receives "B" and sets "A"; redo receives "A" and sets "B".
	auto undo = [=](const std::string &data) { rename(data, oldName); };
	auto redo = [=](const std::string &data) { rename(data, name); };
	undoStack.add_action(QTStr("Undo.Rename").arg(QT_UTF8(name.c_str())), undo, redo, name,
			     oldName);

	if (listItem)
		listItem->setText(QT_UTF8(name.c_str()));
	vek_source_set_name(source, name.c_str());
}

// Moves the current scene in the store first and then lets the rows follow. offset is a step when
// relative is true and a target index otherwise; refusedRow is the row from which the move would
// lead nowhere. With four scenes, moving row 1 down asks the store for 1 to 2, while row 3 is
// refused.
void ScenesDock::MoveCurrentSceneRow(bool relative, int offset, int refusedRow)
{
	QListWidgetItem *item = list->currentItem();
	VEKScene scene = SceneOfItem(item);
	int row = collection.Order().IndexOf(vek_scene_get_source(scene));
	if (row == -1 || row == refusedRow ||
	    !collection.MoveScene(row, relative ? row + offset : offset))
		return;
	ShowSceneOrder();
	{
		// The same scene stays current, so making its row current and selected again must not
		// count as a switch.
		QSignalBlocker block(list);
		list->setCurrentItem(item);
		item->setSelected(true);
	}
	window->StoreListScene(scene);
	VEKProjector::UpdateMultiviewProjectors();
}

// The list has already moved the row when this arrives, so the store catches up. Showing the
// store's order afterwards also puts the row back if the store did not accept the move.
void ScenesDock::SceneDropped(int from, int to)
{
	collection.MoveScene(from, to);
	ShowSceneOrder();
}

// Arrives from a timer that SceneTree starts at the end of an internal drop, 100 ms later and thus
// after SceneDropped has updated the store.
void ScenesDock::ScenesReordered()
{
	VEKProjector::UpdateMultiviewProjectors();
}

void ScenesDock::MoveSceneUp()
{
	MoveCurrentSceneRow(true, -1, 0);
}

void ScenesDock::MoveSceneDown()
{
	MoveCurrentSceneRow(true, 1, collection.Order().Count() - 1);
}

void ScenesDock::MoveSceneToTop()
{
	MoveCurrentSceneRow(false, 0, 0);
}

void ScenesDock::MoveSceneToBottom()
{
	// An empty store gives -1 here, which does no harm because the move stops when the current
	// scene has no index.
	int last = collection.Order().Count() - 1;
	MoveCurrentSceneRow(false, last, last);
}

// Runs when the current row changes, by click, key or code, except where the list's signals are
// blocked. current is null once the list has no current row, and the scene is then null too.
void ScenesDock::SwitchToListScene(QListWidgetItem *current, QListWidgetItem *)
{
	VEKScene scene = SceneOfItem(current);
	window->StoreListScene(scene);
	window->SelectScene(VEKSource(vek_scene_get_source(scene)), false);
	window->FrontendEvent(VEK_FRONTEND_EVENT_PREVIEW_SCENE_CHANGED);
	parts.contextBar->UpdateContextBar(false);
}

void ScenesDock::TransitionToClickedScene(QListWidgetItem *item)
{
	if (item && parts.studio->StudioModeActive() &&
	    config_get_bool(App()->GlobalConfig(), "BasicWindow", "TransitionOnDoubleClick"))
		parts.studio->TransitionClicked();
}

void ScenesDock::ShowSceneListMenu(const QPoint &pos)
{
	// A click on empty space gives null, and the menu then offers just adding a scene and changing
	// the list's mode. The item is used for this test alone; the entries act on the window's
	// current scene.
	QListWidgetItem *item = list->itemAt(pos);
	QMenu popup(parent);
	popup.addAction(QTStr("Add"), this, &ScenesDock::PromptAddScene);
	if (item) {
		popup.addSeparator();
		popup.addAction(QTStr("Duplicate"), this, &ScenesDock::DuplicateSelectedScene);
		QAction *copyFilters = popup.addAction(
		    QTStr("Copy.Filters"), this, [this] { parts.clipboard->SceneCopyFilters(); });
		QAction *pasteFilters = popup.addAction(
		    QTStr("Paste.Filters"), this, [this] { parts.clipboard->ScenePasteFilters(); });
		VEKScene scene = window->GetCurrentScene();
		copyFilters->setEnabled(scene &&
					vek_source_filter_count(vek_scene_get_source(scene)) > 0);
		pasteFilters->setEnabled(parts.clipboard->CopiedFiltersSource() != nullptr);
		popup.addSeparator();
		popup.addAction(QTStr("Rename"), this, &ScenesDock::EditSceneName);
		popup.addAction(QTStr("Remove"), this, &ScenesDock::RemoveSelectedScene);
		popup.addSeparator();
		QMenu *order = popup.addMenu(QTStr("Basic.MainMenu.Edit.Order"));
		order->addAction(QTStr("Basic.MainMenu.Edit.Order.MoveUp"), this,
				 &ScenesDock::MoveSceneUp);
		order->addAction(QTStr("Basic.MainMenu.Edit.Order.MoveDown"), this,
				 &ScenesDock::MoveSceneDown);
		order->addSeparator();
		order->addAction(QTStr("Basic.MainMenu.Edit.Order.MoveToTop"), this,
				 &ScenesDock::MoveSceneToTop);
		order->addAction(QTStr("Basic.MainMenu.Edit.Order.MoveToBottom"), this,
				 &ScenesDock::MoveSceneToBottom);
		popup.addSeparator();
		ProjectorMenus &projectors = *parts.projectors;
		popup.addMenu(projectors.MakeSceneProjectorMenu(&popup));
		popup.addAction(QTStr("SceneWindow"), &projectors,
				&ProjectorMenus::OpenSceneWindow);
		popup.addAction(QTStr("Screenshot.Scene"), this,
				[this] { parts.screenshots->ScreenshotScene(); });
		popup.addSeparator();
		popup.addAction(QTStr("Filters"), this,
				[this] { parts.dialogs->OpenSceneFilters(); });
		popup.addSeparator();
		QMenu *override = parts.transitionMenus->CreatePerSceneTransitionMenu();
		// The menu is handed to the popup so that it is deleted with it. The flags are passed
		// along because setParent without them would clear the window type that makes it a menu.
		override->setParent(&popup, override->windowFlags());
		override->setObjectName("TransitionOverride");
		popup.addMenu(override);
		if (scene) {
			VEKData priv(vek_source_get_private_settings(vek_scene_get_source(scene)),
				     VEKTakeRef());
			// A scene with no stored choice counts as shown, so its entry starts out checked.
			vek_data_set_default_bool(priv, "show_in_multiview", true);
			QAction *multiview = popup.addAction(QTStr("ShowInMultiview"));
			multiview->setCheckable(true);
			multiview->setChecked(vek_data_get_bool(priv, "show_in_multiview"));
			// The lambda holds its own reference to the settings and flips the stored value, which
			// is the one the check mark was set from.
			connect(multiview, &QAction::triggered, this, [priv]() {
				vek_data_set_bool(priv, "show_in_multiview",
						  !vek_data_get_bool(priv, "show_in_multiview"));
				VEKProjector::UpdateMultiviewProjectors();
			});
		}
	}
	popup.addSeparator();
	SceneTree *scenes = list;
	popup.addAction(QTStr(scenes->IsGridMode() ? "Basic.Main.ListMode" : "Basic.Main.GridMode"),
			this, [scenes]() { scenes->ApplyGridMode(!scenes->IsGridMode()); });
	// Blocks until the menu closes, which keeps the local popup and its actions alive while one is
	// chosen. The cursor gives screen coordinates, as exec needs; pos is relative to the list.
	popup.exec(QCursor::pos());
}
