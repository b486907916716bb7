/*
 * Keeps the presets that run a chosen transition, with its own duration, in studio mode. A preset
 * can have a hotkey and a button on the program options panel, and both lead to
 * TriggerQuickTransition, which hands the run to studio mode. Buttons, menu entries and spin boxes
 * carry the preset's id and look it up when used, so ids must stay unique. Hotkey and rename
 * callbacks queue their work to this object's thread instead of touching the presets. Loading
 * fills the list, RefreshQuickTransitions makes the buttons, and saving also writes back the
 * entries whose transition is not loaded.
 */
#include "scene-editing/quick-transitions.hpp"
#include "scene-editing/studio-mode.hpp"
#include "scene-editing/transitions-dock.hpp"
#include "widgets/buttons.hpp"
#include "vek-app.hpp"

#include <QMenu>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>
#include <set>

namespace
{

/* Far from where the counter of new ids would overflow. */
constexpr long long MaxQuickTransitionId = 1 << 30;

/* The panel's quick-transition buttons carry a non-zero "id"; their menus
 * (and the spin boxes in them) die with them. */
void DeleteQuickTransitionButtons(QWidget *panel)
{
	// Guarded pointers, because deleting one widget also deletes its children; a listed child then
	// reads as null and is not deleted twice.
	QList<QPointer<QWidget>> buttons;
	for (QWidget *widget : panel->findChildren<QWidget *>()) {
		bool ok = false;
		int id = widget->property("id").toInt(&ok);
		// Spin boxes and menu actions carry an "id" as well, so the cast limits the match to
		// buttons. A widget without the property fails the conversion.
		if (ok && id != 0 && qobject_cast<QPushButton *>(widget))
			buttons.append(widget);
	}
	for (const QPointer<QWidget> &button : buttons)
		delete button.data();
}

} // namespace

// The owner must be a QuickTransitions, since the rename handler casts its data to one. The
// connection sits behind a shared pointer, so copies of a preset share it instead of connecting
// again.
QuickTransition::QuickTransition(VEKSource source_, int duration_, int id_, bool fadeToBlack_,
				 void *owner)
    : source(std::move(source_)), duration(duration_), id(id_), fadeToBlack(fadeToBlack_),
      renameSignal(std::make_shared<VEKSignal>(vek_source_get_signal_handler(source), "rename",
					       QuickTransitions::QuickTransitionRenameSignal,
					       owner))
{
}

QuickTransitions::~QuickTransitions()
{
	/* No callback queues to this object once these return. */
	for (QuickTransition &qt : quickTransitions)
		vek_hotkey_unregister(qt.hotkey);
	quickTransitions.clear();
}

/* Any thread: the rename of a preset's transition. */
void QuickTransitions::QuickTransitionRenameSignal(void *data, calldata_t *params)
{
	auto *self = static_cast<QuickTransitions *>(data);
	auto *source = static_cast<vek_source_t *>(calldata_ptr(params, "source"));
	// The queued call holds a weak reference, so it does not keep a removed transition alive; if
	// the transition is gone when the call runs, the rename is dropped.
	VEKWeakSource renamed(vek_source_get_weak_source(source), VEKTakeRef());
	QMetaObject::invokeMethod(
	    self,
	    [self, renamed] {
		    VEKSource transition(vek_weak_source_get_source(renamed), VEKTakeRef());
		    if (transition)
			    self->QuickTransitionRenamed(transition);
	    },
	    Qt::QueuedConnection);
}

/* The core's hotkey thread: it only queues the run. */
void QuickTransitions::QuickTransitionHotkey(void *data, vek_hotkey_id id, vek_hotkey_t *,
					     bool pressed)
{
	// The callback comes for press and release; only the press may start a transition.
	if (!pressed)
		return;
	auto *self = static_cast<QuickTransitions *>(data);
	QMetaObject::invokeMethod(
	    self,
	    [self, id] {
		    // The search runs in the queued call, on the thread that changes the list. A preset
		    // removed since the key press is simply not found.
		    for (const QuickTransition &qt : self->quickTransitions)
			    if (qt.hotkey == id) {
				    self->TriggerQuickTransition(qt.id);
				    return;
			    }
	    },
	    Qt::QueuedConnection);
}

QuickTransition *QuickTransitions::FindQuickTransition(int id)
{
	// Widgets keep the id and not this pointer, so one that outlives its preset gets null here and
	// its slot does nothing.
	for (QuickTransition &qt : quickTransitions)
		if (qt.id == id)
			return &qt;
	return nullptr;
}

QString QuickTransitions::GetQuickTransitionText(const QuickTransition *qt)
{
	// Gives "Fade (300ms)", for example. A transition with a fixed length shows no duration, and a
	// fade to black shows its own text in place of the transition's name.
	QString text =
	    qt->fadeToBlack ? QTStr("FadeToBlack") : QT_UTF8(vek_source_get_name(qt->source));
	if (!vek_transition_fixed(qt->source))
		text += QString(" (%1ms)").arg(qt->duration);
	return text;
}

void QuickTransitions::AddQuickTransitionHotkey(QuickTransition *qt)
{
	// The id is part of the hotkey's name, so two presets with one id would register the same
	// name.
	std::string name = QString("VEKBasic.QuickTransition.%1").arg(qt->id).toStdString();
	std::string description =
	    QTStr("QuickTransitions.HotkeyName").arg(GetQuickTransitionText(qt)).toStdString();
	qt->hotkey = vek_hotkey_register_frontend(name.c_str(), description.c_str(),
						  QuickTransitionHotkey, this);
}

void QuickTransitions::QuickTransitionRenamed(vek_source_t *transition)
{
	for (QuickTransition &qt : quickTransitions) {
		// Several presets can use one transition, so the loop goes on after a match. Presets
		// without a registered hotkey are passed over.
		if (qt.source.Get() != transition || qt.hotkey == VEK_INVALID_HOTKEY_ID)
			continue;
		std::string description = QTStr("QuickTransitions.HotkeyName")
					      .arg(GetQuickTransitionText(&qt))
					      .toStdString();
		vek_hotkey_set_description(qt.hotkey, description.c_str());
	}
}

void QuickTransitions::TriggerQuickTransition(int id)
{
	QuickTransition *qt = FindQuickTransition(id);
	// Hotkeys stay registered outside studio mode, so a press there arrives here and is ignored.
	if (qt && studio->StudioModeActive())
		studio->RunQuickTransition(qt->source, qt->duration, qt->fadeToBlack);
}

void QuickTransitions::QuickTransitionClicked()
{
	TriggerQuickTransition(sender()->property("id").toInt());
}

/* The transition an entry of a menu names. */
static VEKSource ChosenTransition(const TransitionsDock &transitions, QObject *entry)
{
	// The fade-to-black entry has no index and is told apart by its property.
	if (entry->property("fadeToBlack").toBool())
		return transitions.Fade();
	std::vector<VEKSource> choices = transitions.List();
	int index = entry->property("transition_index").toInt();
	// The list is read anew, so an index beyond its present end gives an empty source, on which
	// both callers return.
	return index >= 0 && index < (int)choices.size() ? choices[index] : VEKSource();
}

void QuickTransitions::AddQuickTransition()
{
	QObject *from = sender();
	auto *spin = from->property("duration").value<QSpinBox *>();
	bool fade = from->property("fadeToBlack").toBool();
	VEKSource transition = ChosenTransition(*transitions, from);
	if (!transition || !spin)
		return;
	// The id is taken only after the checks, so a failed attempt uses none up. The preset is
	// stored before AddQuickTransitionId, which finds it by that id.
	int id = quickTransitionIdCounter++;
	quickTransitions.emplace_back(transition, spin->value(), id, fade, this);
	AddQuickTransitionId(id);
	AddQuickTransitionHotkey(&quickTransitions.back());
}

void QuickTransitions::AddQuickTransitionId(int id)
{
	QuickTransition *qt = FindQuickTransition(id);
	QWidget *panel = studio->ProgramOptions();
	// Without a panel the preset simply has no button; RefreshQuickTransitions makes one later.
	if (!qt || !panel)
		return;
	auto *layout = qobject_cast<QVBoxLayout *>(panel->layout());
	if (!layout)
		return;

	auto *button = new MenuButton();
	button->setProperty("id", id);
	button->setText(GetQuickTransitionText(qt));
	button->setMenu(CreateQuickTransitionMenu(button, qt));
	connect(button, &QAbstractButton::clicked, this, &QuickTransitions::QuickTransitionClicked);
	qt->button = button;

	// Starts at layout index 3 and steps over the widgets that carry an id, so a new button goes
	// behind the existing ones. With presets at 3 and 4 it is inserted at 5.
	int at = 3;
	for (; at < layout->count(); at++) {
		QWidget *widget = layout->itemAt(at)->widget();
		if (!widget || !widget->property("id").isValid())
			break;
	}
	layout->insertWidget(at, button);
}

QMenu *QuickTransitions::CreateQuickTransitionMenu(QWidget *parent, QuickTransition *qt)
{
	// With a preset the menu edits that one and offers to remove it; with null its entries create
	// a new preset. The menu belongs to the parent and dies with it.
	auto *menu = new QMenu(parent);
	if (qt) {
		QAction *remove = menu->addAction(QTStr("Remove"));
		remove->setProperty("id", qt->id);
		connect(remove, &QAction::triggered, this,
			&QuickTransitions::QuickTransitionRemoveClicked);
		menu->addSeparator();
	}

	auto *duration = new QSpinBox(menu);
	duration->setMinimum(50);
	duration->setSuffix(" ms");
	// The range comes before the value, because a spin box starts with a maximum of 99 and would
	// cut 300 down to that.
	duration->setMaximum(20000);
	duration->setSingleStep(50);
	if (qt) {
		duration->setProperty("id", qt->id);
		// Set before the signal is connected, so building the menu changes no preset. A stored
		// duration of 10 shows as 50, while the preset keeps 10 until the box is changed.
		duration->setValue(qt->duration);
		connect(duration, &QSpinBox::valueChanged, this,
			&QuickTransitions::QuickTransitionChangeDuration);
	} else {
		duration->setValue(300);
	}

	auto wire = [&](QAction *action) {
		if (qt) {
			action->setProperty("id", qt->id);
			connect(action, &QAction::triggered, this,
				&QuickTransitions::QuickTransitionChange);
		} else {
			// The entry carries the spin box and not its value, so AddQuickTransition reads the
			// duration as it stands at the click.
			action->setProperty("duration", QVariant::fromValue<QSpinBox *>(duration));
			connect(action, &QAction::triggered, this,
				&QuickTransitions::AddQuickTransition);
		}
	};

	QAction *fade = menu->addAction(QTStr("FadeToBlack"));
	fade->setProperty("fadeToBlack", true);
	wire(fade);

	std::vector<VEKSource> choices = transitions->List();
	for (int i = 0; i < (int)choices.size(); i++) {
		// A skipped entry still uses up its index, so the rest match the positions in List(): if
		// the second of three is null, the entries carry 0 and 2.
		if (!choices[i])
			continue;
		QAction *action = menu->addAction(QT_UTF8(vek_source_get_name(choices[i])));
		action->setProperty("transition_index", i);
		wire(action);
	}

	menu->addSeparator();
	auto *holder = new QWidgetAction(menu);
	// The action takes ownership of the spin box, which lets the box sit in the menu as its last
	// item.
	holder->setDefaultWidget(duration);
	menu->addAction(holder);
	return menu;
}

void QuickTransitions::QuickTransitionChange()
{
	QObject *from = sender();
	QuickTransition *qt = FindQuickTransition(from->property("id").toInt());
	if (!qt)
		return;
	VEKSource transition = ChosenTransition(*transitions, from);
	if (!transition)
		return;
	qt->source = transition;
	// Transition entries lack this property and read as false, so picking one turns a
	// fade-to-black preset back into a plain one. The id, the hotkey and the duration stay.
	qt->fadeToBlack = from->property("fadeToBlack").toBool();
	if (qt->button)
		qt->button->setText(GetQuickTransitionText(qt));
}

void QuickTransitions::QuickTransitionChangeDuration(int value)
{
	QuickTransition *qt = FindQuickTransition(sender()->property("id").toInt());
	if (!qt)
		return;
	qt->duration = value;
	if (qt->button)
		qt->button->setText(GetQuickTransitionText(qt));
}

void QuickTransitions::QuickTransitionRemoveClicked()
{
	int id = sender()->property("id").toInt();
	auto it = std::find_if(quickTransitions.begin(), quickTransitions.end(),
			       [id](const QuickTransition &qt) { return qt.id == id; });
	if (it == quickTransitions.end())
		return;
	// This slot runs from an action in the button's own menu, so deleting the button at once would
	// destroy the sender during its signal.
	if (it->button)
		it->button->deleteLater();
	// Unregistered before the erase, which drops the only stored copy of the hotkey's id.
	vek_hotkey_unregister(it->hotkey);
	quickTransitions.erase(it);
}

void QuickTransitions::RemoveQuickTransitionsOf(vek_source_t *transition)
{
	for (auto it = quickTransitions.begin(); it != quickTransitions.end();) {
		if (it->source.Get() != transition) {
			++it;
			continue;
		}
		if (it->button)
			it->button->deleteLater();
		vek_hotkey_unregister(it->hotkey);
		// Continues from the element after the erased one, so neighbouring presets of the same
		// transition are removed too, fade to black included.
		it = quickTransitions.erase(it);
	}
}

void QuickTransitions::RefreshQuickTransitions()
{
	if (!studio->StudioModeActive())
		return;
	// Adds a button for each preset and removes none, so the old buttons have to be cleared first
	// or they would appear twice.
	for (const QuickTransition &qt : quickTransitions)
		AddQuickTransitionId(qt.id);
}

void QuickTransitions::ClearQuickTransitionWidgets()
{
	QWidget *panel = studio->ProgramOptions();
	// Only the buttons go; the presets and their hotkeys stay for the next refresh.
	if (studio->StudioModeActive() && panel)
		DeleteQuickTransitionButtons(panel);
}

void QuickTransitions::ClearQuickTransitions()
{
	for (QuickTransition &qt : quickTransitions)
		vek_hotkey_unregister(qt.hotkey);
	quickTransitions.clear();
	// The entries kept for unloaded transitions belong to the old collection too, and would
	// otherwise be saved into the next one.
	unloadedQuickTransitions.clear();
	/* The ids belong to the collection: the next one starts again. */
	quickTransitionIdCounter = 1;
	if (QWidget *panel = studio->ProgramOptions())
		DeleteQuickTransitionButtons(panel);
}

void QuickTransitions::CreateDefaultQuickTransitions(VEKSource cut, VEKSource fade)
{
	// Takes three ids in a row for cut, fade and fade to black. With the counter at 1 they become
	// 1, 2 and 3, and the next preset gets 4.
	int id = quickTransitionIdCounter;
	quickTransitions.emplace_back(cut, 300, id, false, this);
	quickTransitions.emplace_back(fade, 300, id + 1, false, this);
	quickTransitions.emplace_back(fade, 300, id + 2, true, this);
	quickTransitionIdCounter = id + 3;
}

void QuickTransitions::LoadQuickTransitions(vek_data_array_t *array)
{
	/* Ids are 1 or more and unique, and new ones count up from the
	 * highest: a file's negative, repeated or huge ids get new ones. */
	struct Entry {
		VEKData data;
		long long id;
		bool keepsId;
	};
	std::vector<Entry> entries;
	std::set<long long> taken;
	// The counter restarts without a look at presets already held, so the list has to be empty by
	// now or ids could repeat.
	quickTransitionIdCounter = 1;
	for (size_t i = 0; i < vek_data_array_count(array); i++) {
		VEKData entry(vek_data_array_item(array, i), VEKTakeRef());
		const char *name = vek_data_get_string(entry, "name");
		long long id = vek_data_get_int(entry, "id");
		// An entry with id 0, or with a name that is neither a loaded nor an unloaded transition,
		// is dropped and will not be saved again.
		if (id == 0 || (!transitions->FindTransition(name) &&
				!transitions->IsUnloadedTransition(name)))
			continue;
		// The range is tested first, so only usable ids enter the set, and the insert fails for a
		// repeat. The comparison is made in long long, before the id is narrowed to int.
		bool keepsId = id > 0 && id <= MaxQuickTransitionId && taken.insert(id).second;
		if (keepsId && id >= quickTransitionIdCounter)
			quickTransitionIdCounter = (int)id + 1;
		entries.push_back({entry, id, keepsId});
	}

	// New ids are given in a second pass, when the highest kept id is known, so they cannot clash
	// with one later in the file. The ids 5, 5, -2, 9 become 5, 10, 11, 9, and the counter ends at
	// 12.
	for (Entry &e : entries) {
		if (!e.keepsId) {
			int id = quickTransitionIdCounter++;
			blog(LOG_WARNING,
			     "Quick transition id %lld is not usable; renumbered to %d", e.id, id);
			e.id = id;
			// Written back into the data as well, because an unloaded entry is saved from it
			// unchanged.
			vek_data_set_int(e.data, "id", id);
		}
		vek_source_t *transition =
		    transitions->FindTransition(vek_data_get_string(e.data, "name"));
		if (!transition) {
			unloadedQuickTransitions.push_back(e.data);
			continue;
		}
		VEKDataArray hotkeys(vek_data_get_array(e.data, "hotkeys"), VEKTakeRef());
		quickTransitions.emplace_back(VEKSource(transition),
					      (int)vek_data_get_int(e.data, "duration"), (int)e.id,
					      vek_data_get_bool(e.data, "fade_to_black"), this);
		QuickTransition &qt = quickTransitions.back();
		// The hotkey must be registered before its saved bindings can be loaded into it.
		AddQuickTransitionHotkey(&qt);
		vek_hotkey_load(qt.hotkey, hotkeys);
	}
}

vek_data_array_t *QuickTransitions::SaveQuickTransitions() const
{
	// The caller owns the returned array and has to release it.
	vek_data_array_t *array = vek_data_array_create();
	for (const QuickTransition &qt : quickTransitions) {
		VEKData entry(vek_data_create(), VEKTakeRef());
		VEKDataArray hotkeys(vek_hotkey_save(qt.hotkey), VEKTakeRef());
		// A hotkey that yields no array is saved with an empty one, so the key is present in each
		// entry.
		if (!hotkeys)
			hotkeys = VEKDataArray(vek_data_array_create(), VEKTakeRef());
		vek_data_set_string(entry, "name", vek_source_get_name(qt.source));
		vek_data_set_int(entry, "duration", qt.duration);
		vek_data_set_array(entry, "hotkeys", hotkeys);
		vek_data_set_int(entry, "id", qt.id);
		vek_data_set_bool(entry, "fade_to_black", qt.fadeToBlack);
		vek_data_array_push_back(array, entry);
	}
	// These entries go back as they were loaded, so a preset survives a session in which its
	// transition is missing. They follow the others, whatever their place was before.
	for (const VEKData &entry : unloadedQuickTransitions)
		vek_data_array_push_back(array, entry);
	return array;
}
