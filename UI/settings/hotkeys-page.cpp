/* The Hotkeys page: one row per hotkey of the core, grouped by the kind of
 * its owner, with shared combinations marked. UI thread; the core's
 * registration signals only queue reloads to it. */

#include "settings/hotkeys-page.hpp"
#include "ui_VEKBasicSettings.h"

#include "settings/settings-context.hpp"
#include "output/output-setup.hpp"
#include "output/output-handler.hpp"
#include "widgets/qt-wrappers.hpp"
#include "vek-app.hpp"
#include "widgets/source-label.hpp"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QSpacerItem>

#include <algorithm>
#include <cstring>

namespace
{

// Turns the core's hotkeys into form rows and writes edited bindings back. RebuildHotkeyRows has
// CollectHotkey copy every hotkey into records that hold their owners, then makes a label and a
// widget for each, links pair partners and adds the groups under owner headers. An edit in a row
// updates the changed flag and rescans for shared combinations. When the core registers or
// unregisters a hotkey, a queued ReloadHotkeys rebuilds all rows and carries unsaved edits over by
// hotkey id.
constexpr int kHotkeyLabelLimit = 80;

bool SameCombination(vek_key_combination_t a, vek_key_combination_t b)
{
	return a.modifiers == b.modifiers && a.key == b.key;
}

bool EmptyCombination(vek_key_combination_t c)
{
	// Modifiers without a key count as a combination, so they take part in the duplicate scan and
	// the filter.
	return !c.modifiers && c.key == VEK_KEY_NONE;
}

/* One hotkey as the core listed it, with a strong reference to its owner
 * (none for the front end, null when the owner is gone). */
struct HotkeyRecord {
	vek_hotkey_id id;
	vek_hotkey_id partner;
	vek_hotkey_registerer_t kind;
	std::string name;
	std::string description;
	// Keeps the owner alive from the enumeration until the rows are built; null makes
	// RebuildHotkeyRows drop a row that is not the front end's.
	std::shared_ptr<void> owner;
	std::string ownerName;
	// Borrowed from owner and valid only as long as that is held; null for other kinds of owner.
	vek_source_t *source = nullptr;
	bool scene = false;
};

template <typename T> std::shared_ptr<void> Hold(T *object, void (*release)(T *))
{
	// Takes over a reference the caller already has, adding none; the last copy of the pointer
	// gives it back through release. A null object returns an empty pointer, so release is not
	// called for it.
	if (!object)
		return nullptr;
	return std::shared_ptr<void>(object, [release](void *p) { release(static_cast<T *>(p)); });
}

/* Inside the core's hotkey lock: only copies and references are taken. */
bool CollectHotkey(void *data, vek_hotkey_id id, vek_hotkey_t *key)
{
	auto *records = static_cast<std::vector<HotkeyRecord> *>(data);
	HotkeyRecord r;
	r.id = id;
	r.partner = vek_hotkey_get_pair_partner_id(key);
	r.kind = vek_hotkey_get_registerer_type(key);
	// A missing name or description becomes an empty string, since std::string must not be built
	// from null.
	r.name = vek_hotkey_get_name(key) ? vek_hotkey_get_name(key) : "";
	r.description = vek_hotkey_get_description(key) ? vek_hotkey_get_description(key) : "";
	vek_weak_object_t *weak = vek_hotkey_get_registerer(key);
	const char *ownerName = nullptr;
	switch (r.kind) {
	case VEK_HOTKEY_REGISTERER_FRONTEND:
		break;
	case VEK_HOTKEY_REGISTERER_SOURCE:
		// A weak reference whose source is gone gives null here. Owner and name then stay empty,
		// and the row is left out later; the other kinds work the same way.
		if (vek_source_t *s = vek_weak_source_get_source(weak)) {
			r.owner = Hold(s, vek_source_release);
			r.source = s;
			r.scene = vek_scene_from_source(s) != nullptr;
			ownerName = vek_source_get_name(s);
		}
		break;
	case VEK_HOTKEY_REGISTERER_OUTPUT:
		if (vek_output_t *o = vek_weak_output_get_output(weak)) {
			r.owner = Hold(o, vek_output_release);
			ownerName = vek_output_get_name(o);
		}
		break;
	case VEK_HOTKEY_REGISTERER_ENCODER:
		if (vek_encoder_t *e = vek_weak_encoder_get_encoder(weak)) {
			r.owner = Hold(e, vek_encoder_release);
			ownerName = vek_encoder_get_name(e);
		}
		break;
	case VEK_HOTKEY_REGISTERER_SERVICE:
		if (vek_service_t *s = vek_weak_service_get_service(weak)) {
			r.owner = Hold(s, vek_service_release);
			ownerName = vek_service_get_name(s);
		}
		break;
	}
	r.ownerName = ownerName ? ownerName : "";
	records->push_back(std::move(r));
	return true;
}

struct GroupEntry {
	// Guarded pointers: the widgets belong to Qt once they are in the layout, not to this entry.
	QPointer<VEKHotkeyWidget> widget;
	QPointer<VEKHotkeyLabel> label;
	std::shared_ptr<void> owner;
	std::string ownerName;
	vek_source_t *source;
};

void AddSpacerRow(QFormLayout *layout)
{
	// The spacer lands in the field column, leaving the label column empty, so the scan and the
	// filter pass over such rows.
	layout->addItem(new QSpacerItem(0, 10));
}

/* Rows of one kind under a bold header per owner, owners in byte order. */
void AddHotkeyGroup(QFormLayout *layout, std::vector<GroupEntry> &list, bool sourceHeaders)
{
	if (list.empty())
		return;
	AddSpacerRow(layout);
	// The stable sort keeps hotkeys of one owner in the order the core listed them. Owners "B",
	// "A", "B" become "A", "B", "B" and get two headers; different owners with the same name share
	// one.
	std::stable_sort(list.begin(), list.end(), [](const GroupEntry &a, const GroupEntry &b) {
		return a.ownerName < b.ownerName;
	});
	std::string header;
	// Needed for an owner with an empty name, which sorts first and equals the initial header;
	// without the flag its rows would get no title.
	bool first = true;
	for (GroupEntry &e : list) {
		if (first || e.ownerName != header) {
			first = false;
			header = e.ownerName;
			AddSpacerRow(layout);
			QLabel *title;
			if (sourceHeaders) {
				title = new VEKSourceLabel(e.source);
				SetLabelTextLimited(title, QT_UTF8(header.c_str()),
						    kHotkeyLabelLimit);
			} else {
				title = new QLabel(QT_UTF8(header.c_str()));
			}
			title->setStyleSheet("font-weight: bold;");
			layout->addRow(title);
		}
		layout->addRow(e.label.data(), e.widget.data());
	}
}

void MarkHotkeyPair(VEKHotkeyLabel *label, const QString &text, VEKHotkeyLabel *partner,
		    const QString &partnerText, const QString &pairText)
{
	// fullName holds the description before shortening, so the tooltip can name the partner in
	// full. The text shown in the label is only the fallback.
	QString partnerName = partner->property("fullName").toString();
	if (partnerName.isEmpty())
		partnerName = partnerText;
	label->SetToolTip(pairText.arg(partnerName));
	label->setText(text + " *");
	// Besides the visible mark, this link is what exempts the two halves from the duplicate scan.
	label->pairPartner = partner;
}

} // namespace

HotkeysPage::HotkeysPage(const SettingsPageContext &context)
    : SettingsPage(context, "hotkeys", context.ui->hotkeyPage)
{
	Ui::VEKBasicSettings &f = *ui;
	// Each handler passes on the other filter's present value, so text and key filter apply
	// together.
	connect(f.hotkeyFilterSearch, &QLineEdit::textChanged, this, [this](const QString &text) {
		FilterHotkeyRows(text, ui->hotkeyFilterInput->key);
	});
	connect(f.hotkeyFilterInput, &VEKHotkeyEdit::KeyChanged, this,
		[this](vek_key_combination_t combo) {
			FilterHotkeyRows(ui->hotkeyFilterSearch->text(), combo);
		});
	connect(f.hotkeyFilterReset, &QPushButton::clicked, this, &HotkeysPage::ResetFilter);

	signal_handler_t *core = vek_get_signal_handler();
	hotkeyRegistered.Connect(core, "hotkey_register", HotkeyRegistered, this);
	hotkeyUnregistered.Connect(core, "hotkey_unregister", HotkeyUnregistered, this);
}

void HotkeysPage::LoadHotkeys(vek_hotkey_id ignoreKey)
{
	// Nothing is carried over, so the rows show the core's bindings and unsaved edits are dropped.
	RebuildHotkeyRows(ignoreKey, {});
}

void HotkeysPage::ReloadHotkeys(vek_hotkey_id ignoreKey)
{
	// The edits are copied out first, because rebuilding clears the list and schedules the old
	// widgets for deletion. Cleared fields are carried as empty combinations. Edits of a hotkey
	// that no longer exists find no row and are lost.
	HotkeyEdits carried;
	for (const auto &[frontend, widget] : hotkeys) {
		if (!widget || !widget->HasChanges())
			continue;
		std::vector<vek_key_combination_t> keys;
		for (const QPointer<VEKHotkeyEdit> &edit : widget->edits)
			if (edit)
				keys.push_back(edit->key);
		carried[widget->id] = std::move(keys);
	}
	RebuildHotkeyRows(ignoreKey, carried);
	// Recomputed here because an edited hotkey may have vanished, and because the new widgets get
	// their carried keys before their signals are connected.
	UpdateHotkeysChanged();
}

void HotkeysPage::RebuildHotkeyRows(vek_hotkey_id ignoreKey, const HotkeyEdits &carried)
{
	qRegisterMetaType<vek_hotkey_id>("vek_hotkey_id");
	qRegisterMetaType<vek_key_combination_t>("vek_key_combination_t");
	Ui::VEKBasicSettings &f = *ui;
	hotkeys.clear();

	// All rows live in one container widget, which fills a single form row, so taking row 0
	// removes the whole set. takeRow hands the items to the caller, and deleting an item leaves
	// its widget, which is why the widget is scheduled separately.
	if (f.hotkeyFormLayout->rowCount() > 0) {
		QFormLayout::TakeRowResult row = f.hotkeyFormLayout->takeRow(0);
		for (QLayoutItem *item : {row.labelItem, row.fieldItem}) {
			if (!item)
				continue;
			if (QWidget *old = item->widget())
				old->deleteLater();
			delete item;
		}
	}

	{
		// Clearing the filters must not run FilterHotkeyRows on rows that are being replaced. The
		// new rows start out visible, which matches the empty filters.
		QSignalBlocker blockSearch(f.hotkeyFilterSearch);
		QSignalBlocker blockInput(f.hotkeyFilterInput);
		f.hotkeyFilterSearch->clear();
		f.hotkeyFilterInput->ResetKey();
	}

	// A hotkey can have several bindings, so each id maps to a list, in the order the core reports
	// them.
	std::map<vek_hotkey_id, std::vector<vek_key_combination_t>> bindings;
	vek_enum_hotkey_bindings(
	    [](void *data, size_t, vek_hotkey_binding_t *binding) {
		    auto &map = *static_cast<decltype(bindings) *>(data);
		    map[vek_hotkey_binding_get_hotkey_id(binding)].push_back(
			vek_hotkey_binding_get_key_combination(binding));
		    return true;
	    },
	    &bindings);

	auto *container = new QWidget();
	auto *layout = new QFormLayout(container);
	layout->setVerticalSpacing(0);
	layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
	layout->setLabelAlignment(Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
	f.hotkeyFormLayout->addRow(container);
	hotkeyRows = layout;

	std::vector<HotkeyRecord> records;
	// Only gathers records; widgets are made after the call returns, when the core no longer holds
	// its hotkey lock.
	vek_enum_hotkeys(CollectHotkey, &records);

	std::map<vek_hotkey_id, std::pair<vek_hotkey_id, VEKHotkeyLabel *>> pairLabels;
	// Keeps the core's order for the pairing pass, which the map, sorted by id, would lose.
	std::vector<vek_hotkey_id> pairIds;
	std::vector<GroupEntry> outputs, scenes, sources, encoders, services;

	for (HotkeyRecord &r : records) {
		if (r.id == ignoreKey)
			continue;
		auto *label = new VEKHotkeyLabel();
		label->setProperty("fullName", QT_UTF8(r.description.c_str()));
		SetLabelTextLimited(label, QT_UTF8(r.description.c_str()), kHotkeyLabelLimit);

		auto found = bindings.find(r.id);
		auto *widget = new VEKHotkeyWidget(
		    dialog, r.id, r.name, settings,
		    found != bindings.end() ? found->second : std::vector<vek_key_combination_t>{});
		widget->label = label;
		label->widget = widget;
		if (auto edits = carried.find(r.id); edits != carried.end())
			widget->CarryEdits(edits->second);

		/* A row whose owner went away (or a source without a name) is
		 * neither listed nor kept. */
		GroupEntry entry{widget, label, r.owner, r.ownerName, r.source};
		std::vector<GroupEntry> *group = nullptr;
		switch (r.kind) {
		case VEK_HOTKEY_REGISTERER_FRONTEND:
			break;
		case VEK_HOTKEY_REGISTERER_SOURCE:
			// A scene is listed even when its name is empty; another source without a name gets no
			// group and is dropped below.
			group = r.scene ? &scenes : r.ownerName.empty() ? nullptr : &sources;
			break;
		case VEK_HOTKEY_REGISTERER_OUTPUT:
			group = &outputs;
			break;
		case VEK_HOTKEY_REGISTERER_ENCODER:
			group = &encoders;
			break;
		case VEK_HOTKEY_REGISTERER_SERVICE:
			group = &services;
			break;
		}
		// Front end rows go straight into the layout, so they stand above all groups and have no
		// header.
		if (r.kind == VEK_HOTKEY_REGISTERER_FRONTEND) {
			layout->addRow(label, widget);
		} else if (r.owner && group) {
			group->push_back(entry);
		} else {
			// Neither widget has been put in the layout, so both have to be deleted here.
			delete label;
			delete widget;
			continue;
		}
		/* only rows that stay can be marked as a pair's halves */
		if (r.partner != VEK_INVALID_HOTKEY_ID) {
			if (pairLabels.emplace(r.id, std::make_pair(r.partner, label)).second)
				pairIds.push_back(r.id);
		}

		// The flag tells Save whether the binding also belongs in the profile config.
		hotkeys.emplace_back(r.kind == VEK_HOTKEY_REGISTERER_FRONTEND, widget);
		// Guarded because a rebuild may delete this layout before the old widget is gone; a late
		// signal then skips the scan.
		QPointer<QFormLayout> rows(layout);
		connect(widget, &VEKHotkeyWidget::KeyChanged, this, [this, rows] {
			if (!loading)
				UpdateHotkeysChanged();
			if (rows)
				ScanDuplicateHotkeys(rows);
		});
		connect(widget, &VEKHotkeyWidget::SearchKey, this,
			[this](vek_key_combination_t combo) {
				// Replaces both filters: the text is emptied first, then the key is set and
				// KeyChanged emitted by hand, so the rows are filtered by combo alone.
				ui->hotkeyFilterSearch->setText("");
				ui->hotkeyFilterInput->HandleNewKey(combo);
				emit ui->hotkeyFilterInput->KeyChanged(combo);
			});
	}

	const QString pairText = QTStr("Basic.Settings.Hotkeys.Pair");
	for (vek_hotkey_id id : pairIds) {
		auto &[partnerId, label] = pairLabels[id];
		// Marking one half also marks the other, so the second visit to a pair ends here. A
		// partner without a row of its own is missing from pairLabels, and the remaining half
		// stays unmarked.
		if (label->pairPartner)
			continue;
		auto partner = pairLabels.find(partnerId);
		if (partner == pairLabels.end() || partner->second.second->pairPartner)
			continue;
		VEKHotkeyLabel *other = partner->second.second;
		// Both texts are read before either label is marked; otherwise the second call could use a
		// partner name that already ends in " *".
		const QString text = label->text(), otherText = other->text();
		MarkHotkeyPair(label, text, other, otherText, pairText);
		MarkHotkeyPair(other, otherText, label, text, pairText);
	}

	AddHotkeyGroup(layout, outputs, false);
	AddHotkeyGroup(layout, scenes, true);
	AddHotkeyGroup(layout, sources, true);
	AddHotkeyGroup(layout, encoders, false);
	AddHotkeyGroup(layout, services, false);

	// Has to come after the groups are added, as the scan finds its labels through the layout.
	ScanDuplicateHotkeys(layout);
}

void HotkeysPage::Save()
{
	for (const auto &[frontend, widget] : hotkeys) {
		if (!widget || !widget->HasChanges())
			continue;
		// The widget stores its keys first; vek_hotkey_save then fetches the bindings by id for
		// the profile copy. Hotkeys of sources, outputs, encoders and services stop after this
		// step.
		widget->Save();
		if (!frontend)
			continue;
		VEKDataArray array(vek_hotkey_save(widget->id), VEKTakeRef());
		VEKData data(vek_data_create(), VEKTakeRef());
		if (array)
			vek_data_set_array(data, "bindings", array);
		const char *json = vek_data_get_json(data);
		config_set_string(program->GetProfileConfig(), "Hotkeys", widget->name.c_str(),
				  json ? json : "{}");
	}

	// The replay buffer's hotkeys also go to the profile under a key of their own, on every save
	// and whether or not a row changed. Without a handler, or with a replay output of another
	// type, nothing is written.
	BasicOutputHandler *handler = program->OutputsSetup().Handler();
	if (!handler)
		return;
	vek_output_t *replay = handler->replayOutput;
	if (!replay || strcmp(vek_output_get_id(replay), "replay_buffer") != 0)
		return;
	VEKData data(vek_hotkeys_save_output(replay), VEKTakeRef());
	const char *json = data ? vek_data_get_json(data) : nullptr;
	config_set_string(program->GetProfileConfig(), "Hotkeys", "ReplayBuffer",
			  json ? json : "{}");
}

void HotkeysPage::UpdateHotkeysChanged()
{
	// Worked out anew from all rows, so taking back the last edit clears the flag. The frame is
	// told only when something is changed.
	changed = std::any_of(hotkeys.begin(), hotkeys.end(), [](const auto &entry) {
		return entry.second && entry.second->HasChanges();
	});
	if (changed)
		frame->PageEdited();
}

bool HotkeysPage::ScanDuplicateHotkeys(QFormLayout *layout)
{
	// Works in three passes: clear all marks, compare every two rows, then refresh the fields.
	// Clearing first removes the marks of a conflict that the latest edit resolved.
	std::vector<VEKHotkeyLabel *> labels;
	for (int row = 0; row < layout->rowCount(); row++) {
		QLayoutItem *item = layout->itemAt(row, QFormLayout::LabelRole);
		auto *label = item ? qobject_cast<VEKHotkeyLabel *>(item->widget()) : nullptr;
		if (!label || !label->widget)
			continue;
		labels.push_back(label);
		for (QPointer<VEKHotkeyEdit> &edit : label->widget->edits)
			if (edit)
				edit->hasDuplicate = false;
	}

	bool found = false;
	for (size_t i = 0; i < labels.size(); i++) {
		// Starting at i + 1 visits each two rows once and never compares a row with itself, so a
		// combination repeated within one row is not marked.
		for (size_t j = i + 1; j < labels.size(); j++) {
			// Testing one side is enough, because MarkHotkeyPair is called for both halves.
			// Partners may share a combination.
			if (labels[i]->pairPartner == labels[j])
				continue;
			for (QPointer<VEKHotkeyEdit> &a : labels[i]->widget->edits) {
				if (!a || EmptyCombination(a->key))
					continue;
				// b needs no test for emptiness: a is not empty, and only an equal combination
				// gets through.
				for (QPointer<VEKHotkeyEdit> &b : labels[j]->widget->edits) {
					if (!b || !SameCombination(a->key, b->key))
						continue;
					a->hasDuplicate = b->hasDuplicate = true;
					found = true;
				}
			}
		}
	}

	// Fields without a duplicate are refreshed as well, so that marks from an earlier scan
	// disappear.
	for (VEKHotkeyLabel *label : labels)
		for (QPointer<VEKHotkeyEdit> &edit : label->widget->edits)
			if (edit)
				edit->UpdateDuplicationState();
	return found;
}

void HotkeysPage::FilterHotkeyRows(const QString &text, vek_key_combination_t combo)
{
	Ui::VEKBasicSettings &f = *ui;
	if (f.hotkeyFormLayout->rowCount() == 0 || !hotkeyRows)
		return;
	f.hotkeyScrollArea->ensureVisible(0, 0, 50, 50);
	// Held back during the loop so that the area is not repainted for each row; it must be turned
	// on again before leaving.
	f.hotkeyScrollArea->setUpdatesEnabled(false);

	const QString needle = text.toLower();
	for (int row = 0; row < hotkeyRows->rowCount(); row++) {
		QLayoutItem *labelItem = hotkeyRows->itemAt(row, QFormLayout::LabelRole);
		auto *label =
		    labelItem ? qobject_cast<VEKHotkeyLabel *>(labelItem->widget()) : nullptr;
		// Owner headers and spacers have no hotkey label in the label column, so they stay visible
		// whatever the filter.
		if (!label)
			continue;
		bool visible = true;
		// Searches the full description without regard to case, so text cut off by the label limit
		// is still found.
		if (!text.isEmpty())
			visible = label->property("fullName").toString().toLower().contains(needle);
		// A row has to pass both filters. The match is exact: filtering by Ctrl+M does not show a
		// row bound to Ctrl+Shift+M.
		if (visible && !EmptyCombination(combo)) {
			visible = false;
			if (label->widget)
				for (vek_key_combination_t c : label->widget->GetCombinations())
					visible = visible || SameCombination(c, combo);
		}
		label->setVisible(visible);
		if (QLayoutItem *field = hotkeyRows->itemAt(row, QFormLayout::FieldRole))
			if (field->widget())
				field->widget()->setVisible(visible);
	}

	f.hotkeyScrollArea->setUpdatesEnabled(true);
}

void HotkeysPage::ResetFilter()
{
	ui->hotkeyFilterSearch->setText("");
	ui->hotkeyFilterInput->ResetKey();
}

void HotkeysPage::HotkeyRegistered(void *data, calldata_t *)
{
	auto *page = static_cast<HotkeysPage *>(data);
	// The page is the context object: the reload runs in its thread, and a call still queued when
	// the page is destroyed is dropped.
	QMetaObject::invokeMethod(
	    page, [page] { page->ReloadHotkeys(); }, Qt::QueuedConnection);
}

void HotkeysPage::HotkeyUnregistered(void *data, calldata_t *params)
{
	auto *key = static_cast<vek_hotkey_t *>(calldata_ptr(params, "key"));
	if (!key)
		return;
	auto *page = static_cast<HotkeysPage *>(data);
	// The id is read now and copied into the call, since the hotkey may be gone by the time the
	// queued reload runs.
	const vek_hotkey_id id = vek_hotkey_get_id(key);
	QMetaObject::invokeMethod(
	    page, [page, id] { page->ReloadHotkeys(id); }, Qt::QueuedConnection);
}
