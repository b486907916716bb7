/* Quick transitions: presets of a transition and a duration, or a fade to
 * black, run in studio mode from a button of the program panel or a hotkey.
 * UI thread only, except the hotkey and rename callbacks, which only queue
 * work to it. */

#include "main-window/main-window.hpp"
#include "main-window/main-window-form.hpp"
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
	QList<QPointer<QWidget>> buttons;
	for (QWidget *widget : panel->findChildren<QWidget *>()) {
		bool ok = false;
		int id = widget->property("id").toInt(&ok);
		if (ok && id != 0 && qobject_cast<QPushButton *>(widget))
			buttons.append(widget);
	}
	for (const QPointer<QWidget> &button : buttons)
		delete button.data();
}

} // namespace

QuickTransition::QuickTransition(VEKSource source_, int duration_, int id_, bool fadeToBlack_)
    : source(std::move(source_)), duration(duration_), id(id_), fadeToBlack(fadeToBlack_),
      renameSignal(std::make_shared<VEKSignal>(vek_source_get_signal_handler(source), "rename",
					       VEKBasic::QuickTransitionRenameSignal,
					       (void *)(intptr_t)id_))
{
}

/* Any thread: runs work on the window's quick transition id on the UI
 * thread, when both are still there. */
static void QueueForQuickTransition(int id, void (VEKBasic::*work)(int))
{
	QMetaObject::invokeMethod(
	    qApp,
	    [id, work]() {
		    if (VEKBasic *main = VEKBasic::Get())
			    (main->*work)(id);
	    },
	    Qt::QueuedConnection);
}

void VEKBasic::QuickTransitionRenameSignal(void *data, calldata_t *)
{
	QueueForQuickTransition((int)(intptr_t)data, &VEKBasic::QuickTransitionRenamed);
}

/* The core's hotkey thread: it only queues the run. */
void VEKBasic::QuickTransitionHotkey(void *data, vek_hotkey_id, vek_hotkey_t *, bool pressed)
{
	if (pressed)
		QueueForQuickTransition((int)(intptr_t)data, &VEKBasic::TriggerQuickTransition);
}

QuickTransition *VEKBasic::FindQuickTransition(int id)
{
	for (QuickTransition &qt : quickTransitions)
		if (qt.id == id)
			return &qt;
	return nullptr;
}

QString VEKBasic::GetQuickTransitionText(const QuickTransition *qt)
{
	QString text =
	    qt->fadeToBlack ? QTStr("FadeToBlack") : QT_UTF8(vek_source_get_name(qt->source));
	if (!vek_transition_fixed(qt->source))
		text += QString(" (%1ms)").arg(qt->duration);
	return text;
}

void VEKBasic::AddQuickTransitionHotkey(QuickTransition *qt)
{
	std::string name = QString("VEKBasic.QuickTransition.%1").arg(qt->id).toStdString();
	std::string description =
	    QTStr("QuickTransitions.HotkeyName").arg(GetQuickTransitionText(qt)).toStdString();
	qt->hotkey = vek_hotkey_register_frontend(name.c_str(), description.c_str(),
						  QuickTransitionHotkey, (void *)(intptr_t)qt->id);
}

void VEKBasic::QuickTransitionRenamed(int id)
{
	QuickTransition *qt = FindQuickTransition(id);
	if (!qt || qt->hotkey == VEK_INVALID_HOTKEY_ID)
		return;
	std::string description =
	    QTStr("QuickTransitions.HotkeyName").arg(GetQuickTransitionText(qt)).toStdString();
	vek_hotkey_set_description(qt->hotkey, description.c_str());
}

void VEKBasic::TriggerQuickTransition(int id)
{
	QuickTransition *qt = FindQuickTransition(id);
	if (!qt || !previewProgramMode)
		return;
	VEKScene scene = GetCurrentScene();
	VEKSource source(scene ? vek_scene_get_source(scene) : nullptr);
	if (qt->source != GetCurrentTransition().Get()) {
		OverrideTransition(qt->source);
		overridingTransition = true;
	}
	TransitionToScene(source, false, true, qt->duration, qt->fadeToBlack, false);
}

void VEKBasic::QuickTransitionClicked()
{
	TriggerQuickTransition(sender()->property("id").toInt());
}

void VEKBasic::AddQuickTransition()
{
	QObject *from = sender();
	int index = from->property("transition_index").toInt();
	auto *spin = from->property("duration").value<QSpinBox *>();
	bool fade = from->property("fadeToBlack").toBool();
	VEKSource transition =
	    fade ? fadeTransition : ui->transitions->itemData(index).value<VEKSource>();
	if (!transition || !spin)
		return;
	int id = quickTransitionIdCounter++;
	quickTransitions.emplace_back(transition, spin->value(), id, fade);
	AddQuickTransitionId(id);
	AddQuickTransitionHotkey(&quickTransitions.back());
}

void VEKBasic::AddQuickTransitionId(int id)
{
	QuickTransition *qt = FindQuickTransition(id);
	if (!qt || !programOptions)
		return;
	auto *layout = qobject_cast<QVBoxLayout *>(programOptions->layout());
	if (!layout)
		return;

	auto *button = new MenuButton();
	button->setProperty("id", id);
	button->setText(GetQuickTransitionText(qt));
	button->setMenu(CreateQuickTransitionMenu(button, qt));
	connect(button, &QAbstractButton::clicked, this, &VEKBasic::QuickTransitionClicked);
	qt->button = button;

	int at = 3;
	for (; at < layout->count(); at++) {
		QWidget *widget = layout->itemAt(at)->widget();
		if (!widget || !widget->property("id").isValid())
			break;
	}
	layout->insertWidget(at, button);
}

QMenu *VEKBasic::CreateQuickTransitionMenu(QWidget *parent, QuickTransition *qt)
{
	auto *menu = new QMenu(parent);
	if (qt) {
		QAction *remove = menu->addAction(QTStr("Remove"));
		remove->setProperty("id", qt->id);
		connect(remove, &QAction::triggered, this, &VEKBasic::QuickTransitionRemoveClicked);
		menu->addSeparator();
	}

	auto *duration = new QSpinBox(menu);
	duration->setMinimum(50);
	duration->setSuffix(" ms");
	duration->setMaximum(20000);
	duration->setSingleStep(50);
	if (qt) {
		duration->setProperty("id", qt->id);
		duration->setValue(qt->duration);
		connect(duration, &QSpinBox::valueChanged, this,
			&VEKBasic::QuickTransitionChangeDuration);
	} else {
		duration->setValue(300);
	}

	auto wire = [&](QAction *action) {
		if (qt) {
			action->setProperty("id", qt->id);
			connect(action, &QAction::triggered, this,
				&VEKBasic::QuickTransitionChange);
		} else {
			action->setProperty("duration", QVariant::fromValue<QSpinBox *>(duration));
			connect(action, &QAction::triggered, this, &VEKBasic::AddQuickTransition);
		}
	};

	QAction *fade = menu->addAction(QTStr("FadeToBlack"));
	fade->setProperty("fadeToBlack", true);
	wire(fade);

	for (int i = 0; i < ui->transitions->count(); i++) {
		VEKSource transition = ui->transitions->itemData(i).value<VEKSource>();
		if (!transition)
			continue;
		QAction *action = menu->addAction(QT_UTF8(vek_source_get_name(transition)));
		action->setProperty("transition_index", i);
		wire(action);
	}

	menu->addSeparator();
	auto *holder = new QWidgetAction(menu);
	holder->setDefaultWidget(duration);
	menu->addAction(holder);
	return menu;
}

void VEKBasic::QuickTransitionChange()
{
	QObject *from = sender();
	QuickTransition *qt = FindQuickTransition(from->property("id").toInt());
	if (!qt)
		return;
	bool fade = from->property("fadeToBlack").toBool();
	int index = from->property("transition_index").toInt();
	VEKSource transition =
	    fade ? fadeTransition : ui->transitions->itemData(index).value<VEKSource>();
	if (!transition)
		return;
	qt->source = transition;
	qt->fadeToBlack = fade;
	if (qt->button)
		qt->button->setText(GetQuickTransitionText(qt));
}

void VEKBasic::QuickTransitionChangeDuration(int value)
{
	QuickTransition *qt = FindQuickTransition(sender()->property("id").toInt());
	if (!qt)
		return;
	qt->duration = value;
	if (qt->button)
		qt->button->setText(GetQuickTransitionText(qt));
}

void VEKBasic::QuickTransitionRemoveClicked()
{
	int id = sender()->property("id").toInt();
	auto it = std::find_if(quickTransitions.begin(), quickTransitions.end(),
			       [id](const QuickTransition &qt) { return qt.id == id; });
	if (it == quickTransitions.end())
		return;
	if (it->button)
		it->button->deleteLater();
	vek_hotkey_unregister(it->hotkey);
	quickTransitions.erase(it);
}

void VEKBasic::RemoveQuickTransitionsOf(vek_source_t *transition)
{
	for (auto it = quickTransitions.begin(); it != quickTransitions.end();) {
		if (it->source.Get() != transition) {
			++it;
			continue;
		}
		if (it->button)
			it->button->deleteLater();
		vek_hotkey_unregister(it->hotkey);
		it = quickTransitions.erase(it);
	}
}

void VEKBasic::RefreshQuickTransitions()
{
	if (!previewProgramMode)
		return;
	for (const QuickTransition &qt : quickTransitions)
		AddQuickTransitionId(qt.id);
}

void VEKBasic::ClearQuickTransitionWidgets()
{
	if (previewProgramMode && programOptions)
		DeleteQuickTransitionButtons(programOptions);
}

void VEKBasic::ClearQuickTransitions()
{
	for (QuickTransition &qt : quickTransitions)
		vek_hotkey_unregister(qt.hotkey);
	quickTransitions.clear();
	unloadedQuickTransitions.clear();
	/* The ids belong to the collection: the next one starts again. */
	quickTransitionIdCounter = 1;
	if (programOptions)
		DeleteQuickTransitionButtons(programOptions);
}

void VEKBasic::CreateDefaultQuickTransitions()
{
	int id = quickTransitionIdCounter;
	quickTransitions.emplace_back(cutTransition, 300, id, false);
	quickTransitions.emplace_back(fadeTransition, 300, id + 1, false);
	quickTransitions.emplace_back(fadeTransition, 300, id + 2, true);
	quickTransitionIdCounter = id + 3;
}

void VEKBasic::LoadQuickTransitions(vek_data_array_t *array)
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
	quickTransitionIdCounter = 1;
	for (size_t i = 0; i < vek_data_array_count(array); i++) {
		VEKData entry(vek_data_array_item(array, i), VEKTakeRef());
		const char *name = vek_data_get_string(entry, "name");
		long long id = vek_data_get_int(entry, "id");
		if (id == 0 || (!FindTransition(name) && !IsUnloadedTransition(name)))
			continue;
		bool keepsId = id > 0 && id <= MaxQuickTransitionId && taken.insert(id).second;
		if (keepsId && id >= quickTransitionIdCounter)
			quickTransitionIdCounter = (int)id + 1;
		entries.push_back({entry, id, keepsId});
	}

	for (Entry &e : entries) {
		if (!e.keepsId) {
			int id = quickTransitionIdCounter++;
			blog(LOG_WARNING,
			     "Quick transition id %lld is not usable; renumbered to %d", e.id, id);
			e.id = id;
			vek_data_set_int(e.data, "id", id);
		}
		vek_source_t *transition = FindTransition(vek_data_get_string(e.data, "name"));
		if (!transition) {
			unloadedQuickTransitions.push_back(e.data);
			continue;
		}
		VEKDataArray hotkeys(vek_data_get_array(e.data, "hotkeys"), VEKTakeRef());
		quickTransitions.emplace_back(VEKSource(transition),
					      (int)vek_data_get_int(e.data, "duration"), (int)e.id,
					      vek_data_get_bool(e.data, "fade_to_black"));
		QuickTransition &qt = quickTransitions.back();
		AddQuickTransitionHotkey(&qt);
		vek_hotkey_load(qt.hotkey, hotkeys);
	}
}

vek_data_array_t *VEKBasic::SaveQuickTransitions()
{
	vek_data_array_t *array = vek_data_array_create();
	for (const QuickTransition &qt : quickTransitions) {
		VEKData entry(vek_data_create(), VEKTakeRef());
		VEKDataArray hotkeys(vek_hotkey_save(qt.hotkey), VEKTakeRef());
		if (!hotkeys)
			hotkeys = VEKDataArray(vek_data_array_create(), VEKTakeRef());
		vek_data_set_string(entry, "name", vek_source_get_name(qt.source));
		vek_data_set_int(entry, "duration", qt.duration);
		vek_data_set_array(entry, "hotkeys", hotkeys);
		vek_data_set_int(entry, "id", qt.id);
		vek_data_set_bool(entry, "fade_to_black", qt.fadeToBlack);
		vek_data_array_push_back(array, entry);
	}
	for (const VEKData &entry : unloadedQuickTransitions)
		vek_data_array_push_back(array, entry);
	return array;
}
