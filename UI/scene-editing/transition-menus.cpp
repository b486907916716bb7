/* A scene's override transition and the items' show and hide transitions,
 * chosen from the scene list's and the item's context menus. UI thread
 * only. */

#include "scene-editing/transition-menus.hpp"
#include "main-window/source-dialogs.hpp"
#include "main-window/item-clipboard.hpp"
#include "scene-editing/transitions-dock.hpp"
#include "widgets/qt-wrappers.hpp"
#include "main-window/program-context.hpp"
#include "widgets/undo-stack.hpp"
#include "vek-app.hpp"
#include <vek-frontend-api.h>

#include <QMenu>
#include <QSpinBox>
#include <QWidgetAction>

namespace
{

constexpr int overrideDefaultMs = 300;

QSpinBox *NewDurationBox(QMenu *menu, int value)
{
	auto *box = new QSpinBox(menu);
	// The range has to be set before the value: a new QSpinBox ends at 99 and would cut 300 down
	// to that. A stored value outside the range is clamped, so 20 shows as 50. The callers connect
	// valueChanged only after this returns, so filling the box writes nothing back.
	box->setMinimum(50);
	box->setSuffix(" ms");
	box->setMaximum(20000);
	box->setSingleStep(50);
	box->setValue(value);
	return box;
}

void AddDurationBox(QMenu *menu, QSpinBox *box)
{
	auto *action = new QWidgetAction(menu);
	action->setDefaultWidget(box);
	menu->addSeparator();
	menu->addAction(action);
}

} // namespace

std::string TransitionRecord(vek_sceneitem_t *item, bool visible)
{
	VEKData data(vek_sceneitem_transition_save(item, visible), VEKTakeRef());
	// The returned string is a copy, made before data drops its reference at the end of the
	// function.
	return vek_data_get_json(data);
}

TransitionMenus::TransitionMenus(ProgramContext &context, SourceDialogs &dialogs,
				 TransitionsDock &transitions, ItemClipboard &clipboard)
    : context(context), dialogs(dialogs), transitions(transitions), clipboard(clipboard)
{
}

QMenu *TransitionMenus::CreatePerSceneTransitionMenu()
{
	VEKSource scene(vek_scene_get_source(context.GetCurrentScene()));
	// Without a current scene an empty settings object stands in, so the menu still builds, with
	// "None" ticked and the default duration.
	VEKData settings(scene ? vek_source_get_private_settings(scene) : vek_data_create(),
			 VEKTakeRef());
	// Set before the read below, so a scene that stores no duration shows 300 ms.
	vek_data_set_default_int(settings, "transition_duration", overrideDefaultMs);
	const char *chosen = vek_data_get_string(settings, "transition");
	const std::string name = chosen ? chosen : "";
	const int duration = (int)vek_data_get_int(settings, "transition_duration");

	auto *menu = new QMenu(QTStr("TransitionOverride"));
	QSpinBox *box = NewDurationBox(menu, duration);
	// The scene is looked up again at each change, since the current scene can be another one by
	// then; without one the change is dropped.
	connect(box, &QSpinBox::valueChanged, this, [this](int value) {
		VEKSource current(vek_scene_get_source(context.GetCurrentScene()));
		if (!current)
			return;
		VEKData data(vek_source_get_private_settings(current), VEKTakeRef());
		vek_data_set_int(data, "transition_duration", value);
	});

	// Stores the choice by name, not by index, in the scene's private settings, where
	// TransitionsDock::GetOverrideTransition looks it up again. Index -1 is the "None" entry and
	// stores an empty name, which that method takes as no override. The list is read afresh, so an
	// index past the end of a list that has shrunk stores nothing.
	auto choose = [this](int index) {
		VEKSource current(vek_scene_get_source(context.GetCurrentScene()));
		if (!current)
			return;
		VEKData data(vek_source_get_private_settings(current), VEKTakeRef());
		if (index < 0) {
			vek_data_set_string(data, "transition", "");
			return;
		}
		std::vector<VEKSource> list = transitions.List();
		VEKSource transition = index < (int)list.size() ? list[index] : VEKSource();
		if (transition)
			vek_data_set_string(data, "transition", vek_source_get_name(transition));
	};

	const std::vector<VEKSource> list = transitions.List();
	// The cast to int matters: compared with the unsigned size, -1 would turn into a huge number
	// and the loop would not run at all.
	for (int i = -1; i < (int)list.size(); i++) {
		QString text;
		bool ticked;
		if (i < 0) {
			text = QTStr("None");
			ticked = name.empty();
		} else {
			const VEKSource &transition = list[i];
			// An empty entry gets no action, but i still counts it, so the indexes stay those of
			// TransitionsDock::List().
			if (!transition)
				continue;
			const char *own = vek_source_get_name(transition);
			text = own && *own ? QT_UTF8(own) : QTStr("None");
			ticked = own && name == own;
		}
		// The entry listens to triggered, which setChecked does not emit, so ticking it below does
		// not store a choice.
		QAction *action = menu->addAction(text, this, [choose, i]() { choose(i); });
		action->setCheckable(true);
		action->setChecked(ticked);
		action->setProperty("transition_index", i);
	}
	AddDurationBox(menu, box);
	return menu;
}

QMenu *TransitionMenus::CreateVisibilityTransitionMenu(bool visible)
{
	VEKSceneItem item = context.GetCurrentSceneItem();
	vek_source_t *current = vek_sceneitem_get_transition(item, visible);
	const char *currentId = current ? vek_source_get_id(current) : nullptr;
	// A duration below 1 counts as not set; the box then shows the frontend's general transition
	// duration, without storing it on the item.
	int duration = (int)vek_sceneitem_get_transition_duration(item, visible);
	if (duration < 1)
		duration = vek_frontend_get_transition_duration();

	auto *menu = new QMenu(QTStr(visible ? "ShowTransition" : "HideTransition"));
	QSpinBox *box = NewDurationBox(menu, duration);
	connect(box, &QSpinBox::valueChanged, this, [this, visible](int value) {
		VEKSceneItem now = context.GetCurrentSceneItem();
		if (now)
			vek_sceneitem_set_transition_duration(now, visible, (uint32_t)value);
	});

	auto addEntry = [&](const QString &text, const char *id) {
		QAction *action = menu->addAction(text);
		// SetVisibilityTransition reads the kind back from this property; an empty one means that
		// the transition is to be removed.
		action->setProperty("transition_id", QT_UTF8(id));
		action->setCheckable(true);
		// "None" is ticked when the item has no transition on this side, any other entry when its
		// kind equals the current one's.
		action->setChecked(*id ? currentId && strcmp(currentId, id) == 0 : !currentId);
		connect(action, &QAction::triggered, this,
			[this, action, visible]() { SetVisibilityTransition(action, visible); });
	};
	addEntry(QTStr("None"), "");
	const char *id = nullptr;
	for (size_t i = 0; vek_enum_transition_types(i, &id); i++)
		addEntry(QT_UTF8(vek_source_get_display_name(id)), id);
	AddDurationBox(menu, box);

	// Decided by the transition the item has while the menu is built; the two slots fetch it again
	// when the entry is used.
	if (currentId && vek_is_source_configurable(currentId)) {
		menu->addSeparator();
		if (visible)
			menu->addAction(QTStr("Properties"), this,
					&TransitionMenus::OpenShowTransitionProperties);
		else
			menu->addAction(QTStr("Properties"), this,
					&TransitionMenus::OpenHideTransitionProperties);
	}

	menu->addSeparator();
	QAction *copy = menu->addAction(QTStr("Copy"), this, [this, visible]() {
		VEKSceneItem now = context.GetCurrentSceneItem();
		clipboard.CopyVisibilityTransition(vek_sceneitem_get_transition(now, visible));
	});
	copy->setEnabled(currentId != nullptr);
	QAction *paste = menu->addAction(QTStr("Paste"), this, [this, visible]() {
		clipboard.PasteVisibilityTransitionToSelection(visible);
	});
	// Also decided at build time: what the clipboard holds now enables the entry, for the show and
	// the hide menu alike.
	paste->setEnabled(clipboard.CopiedVisibilityTransition() != nullptr);
	return menu;
}

/* The entry finds the item again by its scene's name and its id, so a gone
 * scene or item is left alone. */
void PushVisibilityTransitionUndo(undo_stack &stack, vek_sceneitem_t *item, bool visible,
				  const std::string &before, const std::string &after)
{
	// Choosing the kind the item already has leaves both records equal and adds no entry.
	if (before == after)
		return;
	// The name and the id are copied out, so the entry holds no pointer to the scene or the item
	// while it waits on the stack.
	const std::string sceneName =
	    vek_source_get_name(vek_scene_get_source(vek_sceneitem_get_scene(item)));
	const int64_t id = vek_sceneitem_get_id(item);
	// One function serves undo and redo: add_action gets it twice, with before as the text for
	// undo and after for redo.
	auto load = [sceneName, id, visible](const std::string &json) {
		VEKSource source(vek_get_source_by_name(sceneName.c_str()), VEKTakeRef());
		vek_scene_t *scene = vek_scene_from_source(source);
		vek_sceneitem_t *found = vek_scene_find_sceneitem_by_id(scene, id);
		if (!found)
			return;
		VEKData data(vek_data_create_from_json(json.c_str()), VEKTakeRef());
		vek_sceneitem_transition_load(found, data, visible);
	};
	const QString name = QT_UTF8(vek_source_get_name(vek_sceneitem_get_source(item)));
	stack.add_action(QTStr(visible ? "Undo.ShowTransition" : "Undo.HideTransition").arg(name),
			 load, load, before, after);
}

// Works in three steps: record the item's side, change it, then hand the old and the new record to
// PushVisibilityTransitionUndo. The record before has to be taken ahead of any change, or undo
// would have nothing to go back to.
void TransitionMenus::SetVisibilityTransition(QAction *action, bool visible)
{
	VEKSceneItem item = context.GetCurrentSceneItem();
	if (!item || !action)
		return;
	const std::string id = action->property("transition_id").toString().toStdString();
	const std::string before = TransitionRecord(item, visible);

	if (id.empty()) {
		vek_sceneitem_set_transition(item, visible, nullptr);
	} else {
		vek_source_t *tr = vek_sceneitem_get_transition(item, visible);
		// A new transition is made only when the kind differs. Choosing the ticked kind again
		// keeps the existing transition with its settings and merely opens its properties, if it
		// has some.
		if (!tr || id != vek_source_get_id(tr)) {
			const std::string name =
			    std::string(vek_source_get_name(vek_sceneitem_get_source(item))) + " " +
			    QT_TO_UTF8(QTStr(visible ? "ShowTransition" : "HideTransition"));
			VEKSource made(vek_source_create_private(id.c_str(), name.c_str(), nullptr),
				       VEKTakeRef());
			vek_sceneitem_set_transition(item, visible, made);
			// A duration already set on the item is kept when the kind changes; only a missing one
			// is filled in from the frontend's.
			if (vek_sceneitem_get_transition_duration(item, visible) < 1)
				vek_sceneitem_set_transition_duration(
				    item, visible,
				    (uint32_t)vek_frontend_get_transition_duration());
			tr = made;
		}
		if (tr && vek_source_configurable(tr))
			dialogs.CreatePropertiesWindow(tr);
	}

	PushVisibilityTransitionUndo(context.Undo(), item, visible, before,
				     TransitionRecord(item, visible));
}

void TransitionMenus::OpenShowTransitionProperties()
{
	VEKSceneItem item = context.GetCurrentSceneItem();
	if (vek_source_t *tr = vek_sceneitem_get_transition(item, true))
		dialogs.CreatePropertiesWindow(tr);
}

void TransitionMenus::OpenHideTransitionProperties()
{
	VEKSceneItem item = context.GetCurrentSceneItem();
	if (vek_source_t *tr = vek_sceneitem_get_transition(item, false))
		dialogs.CreatePropertiesWindow(tr);
}
