/*
 * Lets the user assign key and mouse combinations to a hotkey. A VEKHotkeyEdit holds one
 * combination and turns presses into it; a VEKHotkeyWidget stacks such edits in rows for one
 * hotkey id and writes them to the core on Save. Edits report through KeyChanged, from which the
 * widget enables its buttons and passes the signal on. Core signals come in through free functions
 * that hop to the UI thread. Labels can be paired, and hovering one, or its widget, highlights
 * both.
 */
#include "widgets/hotkey-edit.hpp"
#include "settings/settings-dialog.hpp"
#include "app-core/ui-tasks.hpp"
#include "vek-app.hpp"

#include <util/dstr.h>
#include <util/keys-platform.h>

#include <QAction>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QVBoxLayout>

namespace
{

// Modifiers without a key are not empty, so Shift alone can be a combination.
bool combo_empty(vek_key_combination_t c)
{
	return !c.modifiers && c.key == VEK_KEY_NONE;
}

bool combo_equal(vek_key_combination_t a, vek_key_combination_t b)
{
	return a.modifiers == b.modifiers && a.key == b.key;
}

/* Middle, back, forward, then extra buttons 3 to 24; none for the rest. */
vek_key_t mouse_button_key(Qt::MouseButton button)
{
	if (button == Qt::MiddleButton)
		return VEK_KEY_MOUSE3;
	const uint32_t bit = (uint32_t)button;
	const uint32_t first = (uint32_t)Qt::BackButton;
	const uint32_t last = (uint32_t)Qt::ExtraButton24;
	// Left and right lie below the back button's bit and give no key, and the mask test admits a
	// single bit. Forward is one shift above back, so n is 1 and the result is VEK_KEY_MOUSE4 + 1;
	// this needs those mouse keys to be consecutive in the enum.
	if (bit < first || bit > last || (bit & (bit - 1)) != 0)
		return VEK_KEY_NONE;
	int n = 0;
	for (uint32_t b = first; b < bit; b <<= 1)
		n++;
	return (vek_key_t)(VEK_KEY_MOUSE4 + n);
}

void layout_changed(void *data, calldata_t *)
{
	InvokeOnUIThread(
	    static_cast<VEKHotkeyEdit *>(data), [](auto *target) { target->ReloadKeyLayout(); },
	    Qt::AutoConnection);
}

void bindings_changed(void *data, calldata_t *cd)
{
	auto *key = static_cast<vek_hotkey_t *>(calldata_ptr(cd, "key"));
	if (!key)
		return;
	// The id is read here, before the switch of threads, so the lambda carries a number and not
	// the hotkey pointer.
	InvokeOnUIThread(
	    static_cast<VEKHotkeyWidget *>(data),
	    [arg = vek_hotkey_get_id(key)](auto *target) { target->HandleChangedBindings(arg); },
	    Qt::AutoConnection);
}

} // namespace

// Goes through the core's bindings and picks those of this id, in the order they are listed. The
// lambda captures nothing, as a C callback must, so its state travels through data.
std::vector<vek_key_combination_t> HotkeyBindings(vek_hotkey_id id)
{
	struct Collect {
		vek_hotkey_id id;
		std::vector<vek_key_combination_t> combos;
	} collect = {id, {}};
	vek_enum_hotkey_bindings(
	    [](void *data, size_t, vek_hotkey_binding_t *binding) {
		    auto *c = static_cast<Collect *>(data);
		    if (vek_hotkey_binding_get_hotkey_id(binding) == c->id)
			    c->combos.push_back(vek_hotkey_binding_get_key_combination(binding));
		    return true;
	    },
	    &collect);
	return collect.combos;
}

/* ------------------------------------------------------------------------- */

VEKHotkeyEdit::VEKHotkeyEdit(QWidget *parent, vek_key_combination_t original,
			     VEKBasicSettings *settings_)
    : QLineEdit(parent), savedKey(original), settings(settings_)
{
	InitSignalHandler();
	CreateDupeIcon();
	ResetKey();
}

VEKHotkeyEdit::VEKHotkeyEdit(QWidget *parent) : QLineEdit(parent)
{
	InitSignalHandler();
	ResetKey();
}

VEKHotkeyEdit::~VEKHotkeyEdit()
{
	// The handler was given this pointer, so the connection must be gone before the edit is.
	layoutChanged.Disconnect();
}

void VEKHotkeyEdit::InitSignalHandler()
{
	// With the input method off, presses arrive as plain key events instead of composed text;
	// inputMethodQuery gives the same answer.
	setAttribute(Qt::WA_InputMethodEnabled, false);
	setAttribute(Qt::WA_MacShowFocusRect, true);
	ConnectLayoutChange();
}

void VEKHotkeyEdit::ConnectLayoutChange()
{
	layoutChanged.Connect(vek_get_signal_handler(), "hotkey_layout_change", layout_changed,
			      this);
}

void VEKHotkeyEdit::CreateDupeIcon()
{
	dupeIcon = addAction(settings ? settings->hotkeyConflictIcon : QIcon(),
			     QLineEdit::TrailingPosition);
	dupeIcon->setToolTip(QTStr("Basic.Settings.Hotkeys.DuplicateWarning"));
	connect(dupeIcon, &QAction::triggered, this, [this] { emit SearchKey(key); });
	dupeIcon->setVisible(false);
}

void VEKHotkeyEdit::UpdateDuplicationState()
{
	if (!dupeIcon || dupeIcon->isVisible() == hasDuplicate)
		return;
	dupeIcon->setVisible(hasDuplicate);
	update();
}

void VEKHotkeyEdit::RenderKey()
{
	struct dstr text = {};
	vek_key_combination_to_str(key, &text);
	setText(QT_UTF8(text.text));
	dstr_free(&text);
}

// The common path for keys, mouse buttons and HandleNewKey. An empty combination is ignored, so
// emptying the field needs ClearKey.
void VEKHotkeyEdit::TakeKey(vek_key_combination_t new_key)
{
	if (combo_equal(new_key, key) || combo_empty(new_key))
		return;
	key = new_key;
	changed = true;
	emit KeyChanged(key);
	RenderKey();
}

void VEKHotkeyEdit::keyPressEvent(QKeyEvent *event)
{
	if (event->isAutoRepeat())
		return;

	vek_key_combination_t new_key = {};
	// A modifier pressed by itself gives a combination with no key, which the next press replaces:
	// Control first, then Control with F. QLineEdit's own handler is not called, so no characters
	// are typed into the field.
	switch (event->key()) {
	case Qt::Key_Shift:
	case Qt::Key_Control:
	case Qt::Key_Meta:
	case Qt::Key_Alt:
		new_key.key = VEK_KEY_NONE;
		break;
	default:
		/* On X11 the native virtual key is the keysym. */
		new_key.key = vek_key_from_keysym(event->nativeVirtualKey());
	}
	new_key.modifiers = TranslateQtModifiers(event->modifiers());
	TakeKey(new_key);
}

void VEKHotkeyEdit::mousePressEvent(QMouseEvent *event)
{
	const vek_key_t button = mouse_button_key(event->button());
	if (button == VEK_KEY_NONE)
		return;
	TakeKey({TranslateQtModifiers(event->modifiers()), button});
}

QVariant VEKHotkeyEdit::inputMethodQuery(Qt::InputMethodQuery query) const
{
	if (query == Qt::ImEnabled)
		return false;
	return QLineEdit::inputMethodQuery(query);
}

void VEKHotkeyEdit::HandleNewKey(vek_key_combination_t new_key)
{
	TakeKey(new_key);
}

void VEKHotkeyEdit::ReloadKeyLayout()
{
	RenderKey();
}

// Goes back to the key last saved. KeyChanged is emitted even if nothing differs, after changed is
// set, so a listener sees the new state.
void VEKHotkeyEdit::ResetKey()
{
	key = savedKey;
	changed = false;
	emit KeyChanged(key);
	RenderKey();
}

void VEKHotkeyEdit::ClearKey()
{
	key = {};
	changed = true;
	emit KeyChanged(key);
	RenderKey();
}

/* ------------------------------------------------------------------------- */

VEKHotkeyWidget::VEKHotkeyWidget(QWidget *parent, vek_hotkey_id id_, std::string name_,
				 VEKBasicSettings *settings_,
				 const std::vector<vek_key_combination_t> &combos)
    : QWidget(parent), id(id_), name(std::move(name_)), settings(settings_)
{
	/* The core's bindings signal may come from any thread: queued. */
	qRegisterMetaType<vek_hotkey_id>("vek_hotkey_id");
	qRegisterMetaType<vek_key_combination_t>("vek_key_combination_t");
	bindingsChanged.Connect(vek_get_signal_handler(), "hotkey_bindings_changed",
				bindings_changed, this);

	rowsLayout = new QVBoxLayout(this);
	rowsLayout->setSpacing(0);
	rowsLayout->setContentsMargins(0, 0, 0, 0);

	SetKeyCombinations(combos);
}

// Appends to the rows already there, so callers that replace them empty the widget first. An empty
// list still gives one blank row to type in.
void VEKHotkeyWidget::SetKeyCombinations(const std::vector<vek_key_combination_t> &combos)
{
	if (combos.empty())
		AddEdit({});
	for (vek_key_combination_t combo : combos)
		AddEdit(combo);
}

std::vector<vek_key_combination_t> VEKHotkeyWidget::GetCombinations() const
{
	std::vector<vek_key_combination_t> combos;
	for (const QPointer<VEKHotkeyEdit> &edit : edits)
		if (edit && !combo_empty(edit->key))
			combos.push_back(edit->key);
	return combos;
}

bool VEKHotkeyWidget::HasChanges() const
{
	if (changed)
		return true;
	for (const QPointer<VEKHotkeyEdit> &edit : edits)
		if (edit && edit->changed)
			return true;
	return false;
}

// Puts unsaved keys on top of the present ones, so Revert still leads back to the latter. With
// Ctrl+A present and Ctrl+B and F5 given, the first row holds Ctrl+B and reverts to Ctrl+A, the
// second holds F5 and reverts to blank.
void VEKHotkeyWidget::CarryEdits(const std::vector<vek_key_combination_t> &keys)
{
	std::vector<vek_key_combination_t> saved = GetCombinations();
	while (!edits.empty())
		RemoveEdit(edits.size() - 1, false);
	for (size_t i = 0; i < keys.size(); i++) {
		vek_key_combination_t start = i < saved.size() ? saved[i] : vek_key_combination_t{};
		AddEdit(start);
		if (combo_empty(keys[i]))
			edits.back()->ClearKey();
		else
			edits.back()->HandleNewKey(keys[i]);
	}
	if (edits.empty())
		AddEdit({});
	changed = true;
}

void VEKHotkeyWidget::Save()
{
	std::vector<vek_key_combination_t> combos = GetCombinations();
	for (QPointer<VEKHotkeyEdit> &edit : edits) {
		edit->savedKey = edit->key;
		edit->changed = false;
	}
	changed = false;
	for (QPointer<QPushButton> &revert : revertButtons)
		revert->setEnabled(false);

	struct Update {
		VEKHotkeyWidget *widget;
		std::vector<vek_key_combination_t> *combos;
	} update = {this, &combos};
	// The callback gets pointers to locals, so it has to finish before this call returns. The flag
	// covers the load because a change signal handled meanwhile would make HandleChangedBindings
	// tear down and rebuild these rows.
	vek_hotkey_update_atomic(
	    [](void *data) {
		    auto *u = static_cast<Update *>(data);
		    u->widget->ignoreChangedBindings = true;
		    vek_hotkey_load_bindings(u->widget->id, u->combos->data(), u->combos->size());
		    u->widget->ignoreChangedBindings = false;
	    },
	    &update);
}

void VEKHotkeyWidget::AddEdit(vek_key_combination_t combo, int idx)
{
	auto *edit = new VEKHotkeyEdit(parentWidget(), combo, settings);
	edit->setToolTip(toolTip);

	auto button = [](const char *themeID, const char *tip) {
		auto *b = new QPushButton();
		b->setProperty("themeID", themeID);
		b->setToolTip(QTStr(tip));
		return b;
	};
	QPushButton *revert = button("revertIcon", "Revert");
	revert->setEnabled(false);
	QPushButton *clear = button("clearIconSmall", "Clear");
	clear->setEnabled(!combo_empty(combo));
	QPushButton *add = button("addIconSmall", "Add");
	QPushButton *remove = button("removeIconSmall", "Remove");
	// A row cannot be removed while it is alone; the second row's arrival enables the first one's
	// button further down.
	remove->setEnabled(!removeButtons.empty());

	QPointer<QPushButton> revertGuard(revert), clearGuard(clear), removeGuard(remove);
	connect(edit, &VEKHotkeyEdit::KeyChanged, this,
		[edit, revertGuard, clearGuard](vek_key_combination_t k) {
			if (clearGuard)
				clearGuard->setEnabled(!combo_empty(k));
			if (revertGuard)
				revertGuard->setEnabled(!combo_equal(k, edit->savedKey));
		});
	// The row's index is looked up at the click, since rows may have come or gone by then. Add on
	// row 0 inserts at 1, right below.
	connect(add, &QPushButton::clicked, this, [this, removeGuard] {
		auto it = std::find(removeButtons.begin(), removeButtons.end(), removeGuard);
		AddEdit({}, (int)(it - removeButtons.begin()) + 1);
	});
	connect(remove, &QPushButton::clicked, this, [this, removeGuard] {
		auto it = std::find(removeButtons.begin(), removeButtons.end(), removeGuard);
		RemoveEdit(it - removeButtons.begin());
	});

	auto *row = new QHBoxLayout();
	row->setContentsMargins(0, 4, 0, 0);
	row->addWidget(edit);
	row->addWidget(revert);
	row->addWidget(clear);
	row->addWidget(add);
	row->addWidget(remove);

	if (removeButtons.size() == 1)
		removeButtons.front()->setEnabled(true);

	if (idx < 0)
		idx = (int)edits.size();
	// The three vectors and the layout share one index per row, so each insertion uses the same
	// idx; RemoveEdit depends on it.
	edits.insert(edits.begin() + idx, edit);
	revertButtons.insert(revertButtons.begin() + idx, revert);
	removeButtons.insert(removeButtons.begin() + idx, remove);
	rowsLayout->insertLayout(idx, row);

	connect(revert, &QPushButton::clicked, edit, &VEKHotkeyEdit::ResetKey);
	connect(clear, &QPushButton::clicked, edit, &VEKHotkeyEdit::ClearKey);
	connect(edit, &VEKHotkeyEdit::KeyChanged, this, [this] { emit KeyChanged(); });
	connect(edit, &VEKHotkeyEdit::SearchKey, this,
		[this](vek_key_combination_t k) { emit SearchKey(k); });
}

// signal decides whether removing a filled row marks the widget as changed; callers that rebuild
// the rows pass false. KeyChanged is emitted either way.
void VEKHotkeyWidget::RemoveEdit(size_t idx, bool signal)
{
	if (idx >= edits.size())
		return;
	if (signal && edits[idx] && !combo_empty(edits[idx]->key))
		changed = true;

	revertButtons.erase(revertButtons.begin() + idx);
	removeButtons.erase(removeButtons.begin() + idx);
	edits.erase(edits.begin() + idx);

	QLayoutItem *item = rowsLayout->takeAt((int)idx);
	QLayout *row = item->layout();
	// Deleting a layout item does not delete its widget, so the widget goes first. item is the row
	// layout itself, freed last.
	while (QLayoutItem *child = row->takeAt(0)) {
		delete child->widget();
		delete child;
	}
	delete item;

	if (removeButtons.size() == 1)
		removeButtons.front()->setEnabled(false);

	emit KeyChanged();
}

// Takes over what the core now has; keys typed but not saved in these rows are lost.
void VEKHotkeyWidget::HandleChangedBindings(vek_hotkey_id id_)
{
	if (ignoreChangedBindings || id != id_)
		return;

	std::vector<vek_key_combination_t> combos = HotkeyBindings(id);
	while (!edits.empty())
		RemoveEdit(edits.size() - 1, false);
	SetKeyCombinations(combos);
}

void VEKHotkeyWidget::enterEvent(QEnterEvent *event)
{
	if (!label || !label->pairPartner)
		return;
	event->accept();
	label->HighlightPair(true);
}

void VEKHotkeyWidget::leaveEvent(QEvent *event)
{
	if (!label || !label->pairPartner)
		return;
	event->accept();
	label->HighlightPair(false);
}

/* ------------------------------------------------------------------------- */

void VEKHotkeyLabel::HighlightPair(bool highlight)
{
	auto restyle = [highlight](QLabel *l) {
		// A style sheet rule on a property is evaluated when the widget is polished, so the new
		// value needs unpolish and polish to show.
		l->setProperty("hotkeyPairHover", highlight);
		l->style()->unpolish(l);
		l->style()->polish(l);
		l->update();
	};
	if (!pairPartner)
		return;
	restyle(pairPartner);
	restyle(this);
}

void VEKHotkeyLabel::enterEvent(QEnterEvent *event)
{
	if (!pairPartner)
		return;
	event->accept();
	HighlightPair(true);
}

void VEKHotkeyLabel::leaveEvent(QEvent *event)
{
	if (!pairPartner)
		return;
	event->accept();
	HighlightPair(false);
}

void VEKHotkeyLabel::SetToolTip(const QString &text)
{
	QLabel::setToolTip(text);
	if (!widget)
		return;
	// Kept in the widget too, so that AddEdit can give it to rows made later.
	widget->toolTip = text;
	for (QPointer<VEKHotkeyEdit> &edit : widget->edits)
		if (edit)
			edit->setToolTip(text);
}
