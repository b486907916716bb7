/* The transitions dock: the default transitions of each collection, the
 * operator's configurable ones, and the program transition on output
 * channel 0. UI thread only; the transitions' stop signals are queued to it. */

#include "main-window/main-window.hpp"
#include "output/vcam-config.hpp"
#include "main-window/main-window-form.hpp"
#include "dialogs/name-dialog.hpp"
#include "widgets/qt-wrappers.hpp"
#include "vek-app.hpp"
#include "ui-tasks.hpp"
#include <vek-frontend-internal.hpp>

#include <QMenu>

#include <cstring>

namespace
{

VEKSource TransitionOfItem(QComboBox *list, int index)
{
	return list->itemData(index).value<VEKSource>();
}

} // namespace

void VEKBasic::ConnectTransitionStopSignals(vek_source_t *transition)
{
	auto videoStop = [](void *data, calldata_t *) {
		InvokeOnUIThread(
		    static_cast<VEKBasic *>(data),
		    [](VEKBasic *main) { main->TransitionStopped(); }, Qt::QueuedConnection);
	};
	auto fullStop = [](void *data, calldata_t *) {
		InvokeOnUIThread(
		    static_cast<VEKBasic *>(data),
		    [](VEKBasic *main) { main->TransitionFullyStopped(); }, Qt::QueuedConnection);
	};
	signal_handler_t *handler = vek_source_get_signal_handler(transition);
	transitionSignals.emplace_back(handler, "transition_video_stop", videoStop, this);
	transitionSignals.emplace_back(handler, "transition_stop", fullStop, this);
}

void VEKBasic::InitDefaultTransitions()
{
	std::vector<VEKSource> made;
	const char *id;
	for (size_t i = 0; vek_enum_transition_types(i, &id); i++) {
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
		ui->transitions->addItem(QT_UTF8(vek_source_get_name(transition)),
					 QVariant::fromValue(transition));
}

vek_source_t *VEKBasic::FindTransition(const char *name)
{
	for (int i = 0; i < ui->transitions->count(); i++) {
		VEKSource transition = TransitionOfItem(ui->transitions, i);
		if (transition && strcmp(vek_source_get_name(transition), name) == 0)
			return transition;
	}
	return nullptr;
}

VEKSource VEKBasic::GetCurrentTransition()
{
	return TransitionOfItem(ui->transitions, ui->transitions->currentIndex());
}

VEKSource VEKBasic::GetOverrideTransition(VEKSource scene)
{
	if (!scene)
		return VEKSource();
	VEKData settings(vek_source_get_private_settings(scene), VEKTakeRef());
	const char *name = vek_data_get_string(settings, "transition");
	if (!name || !*name)
		return VEKSource();
	return VEKSource(FindTransition(name));
}

int VEKBasic::GetTransitionDuration()
{
	return ui->transitionDuration->value();
}

void VEKBasic::SetTransition(VEKSource transition)
{
	vek_source_t *old = vek_get_output_source(0);
	if (old && transition) {
		vek_transition_swap_begin(transition, old);
		if (transition != GetCurrentTransition().Get()) {
			int index = ui->transitions->findData(QVariant::fromValue(transition));
			QSignalBlocker block(ui->transitions);
			ui->transitions->setCurrentIndex(index);
		}
		vek_set_output_source(0, transition);
		vek_transition_swap_end(transition, old);
	} else {
		vek_set_output_source(0, transition);
	}
	vek_source_release(old);

	const bool fixed = transition && vek_transition_fixed(transition);
	ui->transitionDurationLabel->setVisible(!fixed);
	ui->transitionDuration->setVisible(!fixed);
	const bool configurable = transition && vek_source_configurable(transition);
	ui->transitionRemove->setEnabled(configurable);
	ui->transitionProps->setEnabled(configurable);

	if (api)
		api->dispatch_event(VEK_FRONTEND_EVENT_TRANSITION_CHANGED);
}

void VEKBasic::OverrideTransition(VEKSource transition)
{
	vek_source_t *old = vek_get_output_source(0);
	if (old != transition.Get()) {
		vek_transition_swap_begin(transition, old);
		vek_set_output_source(0, transition);
		vek_transition_swap_end(transition, old);
		VEKBasicVCamConfig::UpdateOutputSource();
	}
	vek_source_release(old);
}

void VEKBasic::ChooseListTransition(int index)
{
	SetTransition(TransitionOfItem(ui->transitions, index));
}

void VEKBasic::TransitionDurationChanged(int)
{
	if (api)
		api->dispatch_event(VEK_FRONTEND_EVENT_TRANSITION_DURATION_CHANGED);
}

void VEKBasic::ShowAddTransitionMenu()
{
	QMenu menu(this);
	const char *id;
	for (size_t i = 0; vek_enum_transition_types(i, &id); i++) {
		if (!vek_is_source_configurable(id))
			continue;
		QAction *action = menu.addAction(QT_UTF8(vek_source_get_display_name(id)));
		action->setProperty("id", QT_UTF8(id));
		connect(action, &QAction::triggered, this, &VEKBasic::AddTransition);
	}
	if (!menu.actions().isEmpty())
		menu.exec(QCursor::pos());
}

std::string VEKBasic::ProposeTransitionName(const char *displayName)
{
	std::string name = displayName;
	for (int i = 2; FindTransition(name.c_str()); i++)
		name = QString("%1 (%2)").arg(QT_UTF8(displayName)).arg(i).toStdString();
	return name;
}

bool VEKBasic::TransitionNameUsable(const std::string &name)
{
	if (name.empty()) {
		VEKMessageBox::warning(this, QTStr("NoNameEntered.Title"),
				       QTStr("NoNameEntered.Text"));
		return false;
	}
	if (FindTransition(name.c_str())) {
		VEKMessageBox::warning(this, QTStr("NameExists.Title"), QTStr("NameExists.Text"));
		return false;
	}
	return true;
}

void VEKBasic::AddTransition()
{
	auto *action = qobject_cast<QAction *>(sender());
	if (!action)
		return;
	AddTransitionOfKind(action->property("id").toString().toStdString());
}

/* Asks until the operator gives a free name (true) or cancels; each round
 * starts from proposal(). */
bool VEKBasic::AskTransitionName(const std::function<std::string()> &proposal, std::string &name)
{
	for (;;) {
		name = proposal();
		if (!NameDialog::AskForName(this, QTStr("TransitionNameDlg.Title"),
					    QTStr("TransitionNameDlg.Text"), name,
					    QT_UTF8(name.c_str()), 170))
			return false;
		if (TransitionNameUsable(name))
			return true;
	}
}

void VEKBasic::AppendTransition(VEKSource transition)
{
	ConnectTransitionStopSignals(transition);
	ui->transitions->addItem(QT_UTF8(vek_source_get_name(transition)),
				 QVariant::fromValue(transition));
	/* The index change makes it the program transition. */
	ui->transitions->setCurrentIndex(ui->transitions->count() - 1);
}

void VEKBasic::TransitionListChanged()
{
	if (api)
		api->dispatch_event(VEK_FRONTEND_EVENT_TRANSITION_LIST_CHANGED);
	quickTransitions.ClearQuickTransitionWidgets();
	quickTransitions.RefreshQuickTransitions();
}

void VEKBasic::AddTransitionOfKind(const std::string &id)
{
	std::string name;
	if (!AskTransitionName(
		[&]() { return ProposeTransitionName(vek_source_get_display_name(id.c_str())); },
		name))
		return;

	VEKSource transition(vek_source_create_private(id.c_str(), name.c_str(), nullptr),
			     VEKTakeRef());
	if (!transition)
		return;
	AppendTransition(transition);
	CreatePropertiesWindow(transition);
	TransitionListChanged();
}

void VEKBasic::RenameTransition()
{
	auto *action = qobject_cast<QAction *>(sender());
	VEKSource transition =
	    action ? action->property("transition").value<VEKSource>() : VEKSource();
	if (transition)
		RenameTransitionTo(transition);
}

void VEKBasic::RenameTransitionTo(VEKSource transition)
{
	std::string name;
	if (!AskTransitionName([&]() { return std::string(vek_source_get_name(transition)); },
			       name))
		return;

	vek_source_set_name(transition, name.c_str());
	int index = ui->transitions->findData(QVariant::fromValue(transition));
	if (index < 0)
		return;
	ui->transitions->setItemText(index, QT_UTF8(name.c_str()));
	TransitionListChanged();
}

void VEKBasic::ShowTransitionMenu()
{
	VEKSource transition = GetCurrentTransition();
	if (!vek_source_configurable(transition))
		return;
	QMenu menu(this);
	QAction *rename = menu.addAction(QTStr("Rename"));
	rename->setProperty("transition", QVariant::fromValue(transition));
	connect(rename, &QAction::triggered, this, &VEKBasic::RenameTransition);
	QAction *props = menu.addAction(QTStr("Properties"));
	connect(props, &QAction::triggered, this,
		[this, transition]() { CreatePropertiesWindow(transition); });
	menu.exec(QCursor::pos());
}

void VEKBasic::RemoveCurrentTransition()
{
	VEKSource transition = GetCurrentTransition();
	if (!transition || !vek_source_configurable(transition) || !QueryRemoveSource(transition))
		return;
	int index = ui->transitions->findData(QVariant::fromValue(transition));
	if (index < 0)
		return;
	quickTransitions.RemoveQuickTransitionsOf(transition);
	ui->transitions->removeItem(index);
	TransitionListChanged();
}

void VEKBasic::LoadTransitions(vek_data_array_t *transitions, void (*cb)(void *, vek_source_t *),
			       void *param)
{
	for (size_t i = 0; i < vek_data_array_count(transitions); i++) {
		VEKData entry(vek_data_array_item(transitions, i), VEKTakeRef());
		const char *name = vek_data_get_string(entry, "name");
		const char *id = vek_data_get_string(entry, "id");
		VEKData settings(vek_data_get_obj(entry, "settings"), VEKTakeRef());
		VEKSource transition(vek_source_create_private(id, name, settings), VEKTakeRef());
		if (!transition || vek_obj_invalid(transition)) {
			blog(LOG_WARNING,
			     "Transition '%s' of kind '%s' could not be created; kept as saved",
			     name, id);
			unloadedTransitions.push_back(entry);
			continue;
		}
		AppendTransition(transition);
		if (cb)
			cb(param, transition);
	}
}

vek_data_array_t *VEKBasic::SaveTransitions()
{
	vek_data_array_t *transitions = vek_data_array_create();
	for (int i = 0; i < ui->transitions->count(); i++) {
		VEKSource transition = TransitionOfItem(ui->transitions, i);
		if (!transition || !vek_source_configurable(transition))
			continue;
		VEKData entry(vek_data_create(), VEKTakeRef());
		VEKData settings(vek_source_get_settings(transition), VEKTakeRef());
		vek_data_set_string(entry, "name", vek_source_get_name(transition));
		vek_data_set_string(entry, "id", vek_obj_get_id(transition));
		vek_data_set_obj(entry, "settings", settings);
		vek_data_array_push_back(transitions, entry);
	}
	for (const VEKData &entry : unloadedTransitions)
		vek_data_array_push_back(transitions, entry);
	return transitions;
}

bool VEKBasic::IsUnloadedTransition(const char *name) const
{
	for (const VEKData &entry : unloadedTransitions)
		if (strcmp(vek_data_get_string(entry, "name"), name) == 0)
			return true;
	return false;
}

QWidget *VEKBasic::QuickTransitionPanel()
{
	return programOptions;
}

bool VEKBasic::QuickTransitionsShown()
{
	return previewProgramMode;
}

std::vector<VEKSource> VEKBasic::QuickTransitionChoices()
{
	std::vector<VEKSource> choices;
	for (int i = 0; i < ui->transitions->count(); i++)
		choices.push_back(ui->transitions->itemData(i).value<VEKSource>());
	return choices;
}

VEKSource VEKBasic::QuickTransitionFade()
{
	return fadeTransition;
}

vek_source_t *VEKBasic::QuickTransitionNamed(const char *name)
{
	return FindTransition(name);
}

bool VEKBasic::QuickTransitionUnloaded(const char *name)
{
	return IsUnloadedTransition(name);
}

void VEKBasic::RunQuickTransition(const QuickTransition &qt)
{
	VEKScene scene = GetCurrentScene();
	VEKSource source(scene ? vek_scene_get_source(scene) : nullptr);
	const int duration = qt.duration;
	const bool fadeToBlack = qt.fadeToBlack;
	if (qt.source != GetCurrentTransition().Get()) {
		OverrideTransition(qt.source);
		overridingTransition = true;
	}
	TransitionToScene(source, false, true, duration, fadeToBlack, false);
}
