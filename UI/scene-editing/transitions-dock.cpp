/* The transitions dock: the default transitions of each collection, the
 * operator's configurable ones, and the program transition on output
 * channel 0. UI thread only; the transitions' stop signals are queued to it. */

#include "scene-editing/transitions-dock.hpp"
#include "scene-editing/quick-transitions.hpp"
#include "scene-editing/studio-mode.hpp"
#include "main-window/source-dialogs.hpp"
#include "main-window/sources-dock.hpp"
#include "output/vcam-config.hpp"
#include "dialogs/name-dialog.hpp"
#include "widgets/qt-wrappers.hpp"
#include "vek-app.hpp"
#include "app-core/ui-tasks.hpp"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>

#include <cstring>

namespace
{

// An index without a row, such as the -1 of an empty combo box, gives an invalid QVariant and so a
// null source, not an error. GetCurrentTransition and ChooseListTransition build on this.
VEKSource TransitionOfItem(QComboBox *list, int index)
{
	return list->itemData(index).value<VEKSource>();
}

} // namespace

TransitionsDock::TransitionsDock(Window *window_, const Parts &parts, QWidget *parent_,
				 const Widgets &widgets)
    : window(window_), quick(parts.quick), dialogs(parts.dialogs), sources(parts.sources),
      parent(parent_), ui(widgets)
{
	connect(ui.add, &QPushButton::clicked, this, &TransitionsDock::ShowAddTransitionMenu);
	connect(ui.remove, &QPushButton::clicked, this, &TransitionsDock::RemoveCurrentTransition);
	connect(ui.properties, &QPushButton::clicked, this, &TransitionsDock::ShowTransitionMenu);
	// Connected ahead of the Changed connections below. Qt calls slots in the order of connection,
	// so listeners to Changed run when SetTransition has already switched the program transition.
	connect(ui.list, &QComboBox::currentIndexChanged, this,
		&TransitionsDock::ChooseListTransition);
	connect(ui.duration, &QSpinBox::valueChanged, this,
		[this] { window->FrontendEvent(VEK_FRONTEND_EVENT_TRANSITION_DURATION_CHANGED); });

	// Rows can change without the current index changing, and the other way round, so both the
	// model's signals and the combo box's lead to Changed. One edit may emit it more than once.
	auto changed = [this] { emit Changed(); };
	QAbstractItemModel *model = ui.list->model();
	connect(model, &QAbstractItemModel::rowsInserted, this, changed);
	connect(model, &QAbstractItemModel::rowsRemoved, this, changed);
	connect(model, &QAbstractItemModel::rowsMoved, this, changed);
	connect(model, &QAbstractItemModel::modelReset, this, changed);
	connect(model, &QAbstractItemModel::layoutChanged, this, changed);
	connect(model, &QAbstractItemModel::dataChanged, this, changed);
	connect(ui.list, &QComboBox::currentIndexChanged, this, changed);
	connect(ui.duration, &QSpinBox::valueChanged, this, changed);
}

TransitionsDock::~TransitionsDock()
{
	// The handlers carry this as a bare pointer, so they have to be gone before the dock is.
	DisconnectStopSignals();
}

// Hooks both stop signals of one transition. The lambdas capture nothing, since the signal system
// takes plain functions with a data pointer; the dock travels as that pointer. Each handler only
// queues a call, and studio is tested when that call runs on the UI thread, because AttachStudio
// may not have been called yet.
void TransitionsDock::ConnectTransitionStopSignals(vek_source_t *transition)
{
	auto videoStop = [](void *data, calldata_t *) {
		InvokeOnUIThread(
		    static_cast<TransitionsDock *>(data),
		    [](TransitionsDock *dock) {
			    if (dock->studio)
				    dock->studio->TransitionStopped();
		    },
		    Qt::QueuedConnection);
	};
	auto fullStop = [](void *data, calldata_t *) {
		InvokeOnUIThread(
		    static_cast<TransitionsDock *>(data),
		    [](TransitionsDock *dock) {
			    if (dock->studio)
				    dock->studio->TransitionFullyStopped();
		    },
		    Qt::QueuedConnection);
	};
	signal_handler_t *handler = vek_source_get_signal_handler(transition);
	transitionSignals.emplace_back(handler, "transition_video_stop", videoStop, this);
	transitionSignals.emplace_back(handler, "transition_stop", fullStop, this);
}

void TransitionsDock::DisconnectStopSignals()
{
	transitionSignals.clear();
}

void TransitionsDock::Clear()
{
	// Dropped before the list is emptied, so that taking the program transition off channel 0 does
	// not send stop signals to studio mode.
	transitionSignals.clear();
	// With a transition selected, clearing moves the current index to -1, which runs
	// ChooseListTransition and SetTransition with null and so empties channel 0.
	ui.list->clear();
	unloadedTransitions.clear();
	/* The built-in transitions would keep the last program scene alive;
	 * loading makes new ones. */
	fadeTransition = VEKSource();
	cutTransition = VEKSource();
}

// Makes the transitions first and lists them afterwards. Adding the first item to an empty combo
// box selects it and runs SetTransition at once, and by then all of them have their stop signals
// and the fade and cut members are set.
void TransitionsDock::InitDefaultTransitions()
{
	std::vector<VEKSource> made;
	const char *id;
	for (size_t i = 0; vek_enum_transition_types(i, &id); i++) {
		// Kinds with properties are left out: the operator adds those through AddTransitionOfKind,
		// and they are what SaveTransitions writes.
		if (vek_is_source_configurable(id))
			continue;
		const char *name = vek_source_get_display_name(id);
		VEKSource transition(vek_source_create_private(id, name, nullptr), VEKTakeRef());
		if (!transition)
			continue;
		ConnectTransitionStopSignals(transition);
		if (strcmp(id, "fade_transition") == 0)
			fadeTransition = transition;
		else if (strcmp(id, "cut_transition") == 0)
			cutTransition = transition;
		made.push_back(transition);
	}
	for (const VEKSource &transition : made)
		ui.list->addItem(QT_UTF8(vek_source_get_name(transition)),
				 QVariant::fromValue(transition));
}

vek_source_t *TransitionsDock::FindTransition(const char *name) const
{
	for (int i = 0; i < ui.list->count(); i++) {
		VEKSource transition = TransitionOfItem(ui.list, i);
		// Compares with the source's own name, not with the item's text, and takes the first
		// match; case counts.
		if (transition && strcmp(vek_source_get_name(transition), name) == 0)
			return transition;
	}
	return nullptr;
}

VEKSource TransitionsDock::GetCurrentTransition() const
{
	return TransitionOfItem(ui.list, ui.list->currentIndex());
}

std::vector<VEKSource> TransitionsDock::List() const
{
	std::vector<VEKSource> list;
	// Null entries are kept so that an index into the result is also the row in the combo box; the
	// scene override menu counts on that.
	for (int i = 0; i < ui.list->count(); i++)
		list.push_back(TransitionOfItem(ui.list, i));
	return list;
}

// Gives null in three cases: no scene, no name stored, or a name that is not in the list now. The
// name is resolved at each call, so an override works again once a transition of that name is
// listed.
VEKSource TransitionsDock::GetOverrideTransition(VEKSource scene) const
{
	if (!scene)
		return VEKSource();
	VEKData settings(vek_source_get_private_settings(scene), VEKTakeRef());
	const char *name = vek_data_get_string(settings, "transition");
	if (!name || !*name)
		return VEKSource();
	return VEKSource(FindTransition(name));
}

int TransitionsDock::Duration() const
{
	return ui.duration->value();
}

void TransitionsDock::SetDuration(int ms)
{
	ui.duration->setValue(ms);
}

void TransitionsDock::SetTransition(VEKSource transition)
{
	// Comes with a reference, which is released below once the swap is over.
	vek_source_t *old = vek_get_output_source(0);
	if (old && transition) {
		// The swap calls bracket the change of channel 0: begin before the new transition goes on
		// the channel, end after it. Without an old or a new transition there is nothing to hand
		// over, and the channel is simply set.
		vek_transition_swap_begin(transition, old);
		// A choice made in the list arrives here with the index already right; only a call from
		// elsewhere has to move it. The blocked signal would otherwise run ChooseListTransition
		// and enter this method a second time.
		if (transition != GetCurrentTransition().Get()) {
			int index = ui.list->findData(QVariant::fromValue(transition));
			QSignalBlocker block(ui.list);
			ui.list->setCurrentIndex(index);
		}
		vek_set_output_source(0, transition);
		vek_transition_swap_end(transition, old);
	} else {
		vek_set_output_source(0, transition);
	}
	vek_source_release(old);

	// A fixed transition sets its own length, so the duration controls are hidden for it. With
	// null they show, and the remove and properties buttons are off.
	const bool fixed = transition && vek_transition_fixed(transition);
	ui.durationLabel->setVisible(!fixed);
	ui.duration->setVisible(!fixed);
	const bool configurable = transition && vek_source_configurable(transition);
	ui.remove->setEnabled(configurable);
	ui.properties->setEnabled(configurable);

	window->FrontendEvent(VEK_FRONTEND_EVENT_TRANSITION_CHANGED);
}

void TransitionsDock::OverrideTransition(VEKSource transition)
{
	vek_source_t *old = vek_get_output_source(0);
	// Nothing happens when the transition is already on channel 0, so it is never swapped with
	// itself. The virtual camera is updated only after a real change, when channel 0 holds the new
	// transition.
	if (old != transition.Get()) {
		vek_transition_swap_begin(transition, old);
		vek_set_output_source(0, transition);
		vek_transition_swap_end(transition, old);
		VEKBasicVCamConfig::UpdateOutputSource();
	}
	vek_source_release(old);
}

void TransitionsDock::EnableWidgets(bool enable)
{
	ui.list->setEnabled(enable);
	VEKSource transition = GetCurrentTransition();
	// Enabling alone is not enough for this button: the current transition must also have
	// properties.
	ui.properties->setEnabled(enable && transition && vek_source_configurable(transition));
}

void TransitionsDock::EnableList(bool enable)
{
	ui.list->setEnabled(enable);
}

void TransitionsDock::ChooseListTransition(int index)
{
	SetTransition(TransitionOfItem(ui.list, index));
}

void TransitionsDock::ShowAddTransitionMenu()
{
	QMenu menu(parent);
	const char *id;
	for (size_t i = 0; vek_enum_transition_types(i, &id); i++) {
		if (!vek_is_source_configurable(id))
			continue;
		QAction *action = menu.addAction(QT_UTF8(vek_source_get_display_name(id)));
		action->setProperty("id", QT_UTF8(id));
		// The kind is copied into the lambda, since id moves on with the loop before an entry is
		// chosen.
		connect(action, &QAction::triggered, this,
			[this, kind = std::string(id)] { AddTransitionOfKind(kind); });
	}
	if (!menu.actions().isEmpty())
		menu.exec(QCursor::pos());
}

std::string TransitionsDock::ProposeTransitionName(const char *displayName) const
{
	std::string name = displayName;
	// Counts up from 2 until a name is free: with "Wipe" and "Wipe (2)" listed, the proposal is
	// "Wipe (3)".
	for (int i = 2; FindTransition(name.c_str()); i++)
		name = QString("%1 (%2)").arg(QT_UTF8(displayName)).arg(i).toStdString();
	return name;
}

// Shows the reason for a refusal itself, so AskTransitionName can simply ask again.
bool TransitionsDock::TransitionNameUsable(const std::string &name)
{
	if (name.empty()) {
		VEKMessageBox::warning(parent, QTStr("NoNameEntered.Title"),
				       QTStr("NoNameEntered.Text"));
		return false;
	}
	if (FindTransition(name.c_str())) {
		VEKMessageBox::warning(parent, QTStr("NameExists.Title"), QTStr("NameExists.Text"));
		return false;
	}
	return true;
}

/* Asks until the operator gives a free name (true) or cancels; each round
 * starts from proposal(). */
bool TransitionsDock::AskTransitionName(const std::function<std::string()> &proposal,
					std::string &name)
{
	for (;;) {
		name = proposal();
		// After a cancel, name has no agreed value; both callers return without reading it.
		if (!NameDialog::AskForName(parent, QTStr("TransitionNameDlg.Title"),
					    QTStr("TransitionNameDlg.Text"), name,
					    QT_UTF8(name.c_str()), 170))
			return false;
		if (TransitionNameUsable(name))
			return true;
	}
}

void TransitionsDock::AppendTransition(VEKSource transition)
{
	// Connected before the transition can reach channel 0, so studio mode does not miss a stop. On
	// an empty list, adding the item already selects it, and the index change that follows does
	// nothing.
	ConnectTransitionStopSignals(transition);
	ui.list->addItem(QT_UTF8(vek_source_get_name(transition)), QVariant::fromValue(transition));
	/* The index change makes it the program transition. */
	ui.list->setCurrentIndex(ui.list->count() - 1);
}

// Called after the operator adds, renames or removes a transition, not by LoadTransitions or
// InitDefaultTransitions. The quick transition widgets are rebuilt from nothing: cleared, then
// made again.
void TransitionsDock::TransitionListChanged()
{
	window->FrontendEvent(VEK_FRONTEND_EVENT_TRANSITION_LIST_CHANGED);
	quick.ClearQuickTransitionWidgets();
	quick.RefreshQuickTransitions();
}

void TransitionsDock::AddTransitionOfKind(const std::string &id)
{
	std::string name;
	if (!AskTransitionName(
		[&]() { return ProposeTransitionName(vek_source_get_display_name(id.c_str())); },
		name))
		return;

	VEKSource transition(vek_source_create_private(id.c_str(), name.c_str(), nullptr),
			     VEKTakeRef());
	// A kind that cannot be created leaves the list as it was and sends no event.
	if (!transition)
		return;
	AppendTransition(transition);
	dialogs.CreatePropertiesWindow(transition);
	TransitionListChanged();
}

void TransitionsDock::RenameTransitionTo(VEKSource transition)
{
	std::string name;
	if (!AskTransitionName([&]() { return std::string(vek_source_get_name(transition)); },
			       name))
		return;

	// The source is renamed first, because FindTransition and SaveTransitions read its name; the
	// item's text is only what the combo box shows. If the transition left the list while the
	// dialog was open, the text and the event are skipped.
	vek_source_set_name(transition, name.c_str());
	int index = ui.list->findData(QVariant::fromValue(transition));
	if (index < 0)
		return;
	ui.list->setItemText(index, QT_UTF8(name.c_str()));
	TransitionListChanged();
}

void TransitionsDock::ShowTransitionMenu()
{
	VEKSource transition = GetCurrentTransition();
	if (!vek_source_configurable(transition))
		return;
	QMenu menu(parent);
	QAction *rename = menu.addAction(QTStr("Rename"));
	rename->setProperty("transition", QVariant::fromValue(transition));
	// The lambda holds its own reference, so the entry acts on the transition the menu was opened
	// for, even if the current one changes.
	connect(rename, &QAction::triggered, this,
		[this, transition]() { RenameTransitionTo(transition); });
	QAction *props = menu.addAction(QTStr("Properties"));
	connect(props, &QAction::triggered, this,
		[this, transition]() { dialogs.CreatePropertiesWindow(transition); });
	menu.exec(QCursor::pos());
}

void TransitionsDock::RemoveCurrentTransition()
{
	VEKSource transition = GetCurrentTransition();
	// The tests run from left to right, so the operator is asked only about a transition that
	// exists and is configurable.
	if (!transition || !vek_source_configurable(transition) ||
	    !sources.QueryRemoveSource(transition))
		return;
	// Looked up after the question, since the list may have changed while the operator was
	// answering.
	int index = ui.list->findData(QVariant::fromValue(transition));
	if (index < 0)
		return;
	quick.RemoveQuickTransitionsOf(transition);
	// Removing the current item makes the combo box select another, and that index change puts the
	// new one on channel 0.
	ui.list->removeItem(index);
	TransitionListChanged();
}

void TransitionsDock::LoadTransitions(vek_data_array_t *transitions,
				      void (*cb)(void *, vek_source_t *), void *param)
{
	for (size_t i = 0; i < vek_data_array_count(transitions); i++) {
		VEKData entry(vek_data_array_item(transitions, i), VEKTakeRef());
		const char *name = vek_data_get_string(entry, "name");
		const char *id = vek_data_get_string(entry, "id");
		VEKData settings(vek_data_get_obj(entry, "settings"), VEKTakeRef());
		VEKSource transition(vek_source_create_private(id, name, settings), VEKTakeRef());
		// A source object can exist although its kind is missing, so null alone would not tell.
		// The record is kept in unloadedTransitions, and the remaining entries still load.
		if (!transition || vek_obj_invalid(transition)) {
			blog(LOG_WARNING,
			     "Transition '%s' of kind '%s' could not be created; kept as saved",
			     name, id);
			unloadedTransitions.push_back(entry);
			continue;
		}
		// Each loaded transition becomes current in turn, so the last one remains selected. The
		// callback runs afterwards, when the transition is listed and its stop signals are
		// connected.
		AppendTransition(transition);
		if (cb)
			cb(param, transition);
	}
}

vek_data_array_t *TransitionsDock::SaveTransitions() const
{
	vek_data_array_t *transitions = vek_data_array_create();
	for (int i = 0; i < ui.list->count(); i++) {
		VEKSource transition = TransitionOfItem(ui.list, i);
		// Transitions without properties are not written, as InitDefaultTransitions makes them
		// anew.
		if (!transition || !vek_source_configurable(transition))
			continue;
		VEKData entry(vek_data_create(), VEKTakeRef());
		VEKData settings(vek_source_get_settings(transition), VEKTakeRef());
		vek_data_set_string(entry, "name", vek_source_get_name(transition));
		vek_data_set_string(entry, "id", vek_obj_get_id(transition));
		vek_data_set_obj(entry, "settings", settings);
		vek_data_array_push_back(transitions, entry);
	}
	// Unloaded records go to the end: a file with A, X and B, where X could not be created, is
	// saved as A, B, X.
	for (const VEKData &entry : unloadedTransitions)
		vek_data_array_push_back(transitions, entry);
	return transitions;
}

bool TransitionsDock::IsUnloadedTransition(const char *name) const
{
	for (const VEKData &entry : unloadedTransitions)
		if (strcmp(vek_data_get_string(entry, "name"), name) == 0)
			return true;
	return false;
}
