/* The filters dialog: its form, the two lists and what edits them. The undo
 * entries, the properties view's callbacks, reset, copy and paste are in
 * filters-undo.cpp. */

#include "dialogs/filters-dialog.hpp"
#include "dialogs/filters-undo.hpp"

#include "main-window/item-clipboard.hpp"
#include "main-window/program-context.hpp"
#include "dialogs/name-dialog.hpp"
#include "widgets/qt-wrappers.hpp"
#include "app-core/ui-tasks.hpp"
#include "vek-app.hpp"
#include "widgets/list-widgets.hpp"
#include "widgets/properties-view.hpp"
#include "widgets/qt-display.hpp"
#include "widgets/visibility-item-widget.hpp"

#include <QCloseEvent>
#include <QCursor>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace
{

/* Kinds kept only for old collections carry this output flag. */
constexpr uint32_t deprecatedKind = 1u << 8;

// AddFilter stores the filter in the item's user role. A null item, such as the current item of an
// empty list, gives an empty source, so callers need only one test.
VEKSource FilterOfItem(QListWidgetItem *item)
{
	return item ? item->data(Qt::UserRole).value<VEKSource>() : VEKSource();
}

/* Audio filters share the first list with asynchronous ones: that list is
 * the only one an audio source shows and the only one offering them. */
bool IsAsyncFilter(vek_source_t *filter)
{
	return (vek_source_get_output_flags(filter) & (VEK_SOURCE_ASYNC | VEK_SOURCE_AUDIO)) != 0;
}

/* Source flags s and kind flags k: may the kind go into the list? */
bool FilterKindFits(uint32_t s, uint32_t k, bool async)
{
	// The second list takes the kinds that are neither audio nor asynchronous. The first list
	// takes the rest, as far as the source can feed them: for a source with audio only, an audio
	// kind passes, while a kind with both the video and the async flag fails at the video test
	// below.
	if (!async)
		return (k & (VEK_SOURCE_AUDIO | VEK_SOURCE_ASYNC)) == 0;
	if (!(s & VEK_SOURCE_VIDEO) && (k & VEK_SOURCE_VIDEO))
		return false;
	if (!(s & (VEK_SOURCE_AUDIO | VEK_SOURCE_ASYNC)))
		return false;
	if (k & VEK_SOURCE_AUDIO)
		return (s & VEK_SOURCE_AUDIO) != 0;
	return (k & VEK_SOURCE_ASYNC) != 0;
}

QPushButton *MakeListButton(QWidget *parent, const char *name, const char *icon,
			    const char *accessible, const char *themeID)
{
	auto *button = new QPushButton(parent);
	button->setObjectName(name);
	button->setIcon(QIcon(icon));
	button->setFlat(true);
	button->setMaximumSize(22, 22);
	// Push buttons in a dialog are auto-default, so without this Enter could press one of them.
	button->setAutoDefault(false);
	button->setAccessibleName(accessible);
	button->setProperty("themeID", themeID);
	return button;
}

/* A panel: label, list and the add, remove, up and down buttons. */
QFrame *MakePanel(QWidget *parent, const char *name, const char *labelName, const char *text,
		  const char *listName, const char *kind, FocusList *&list, QLabel *&label,
		  QPushButton *(&listButtons)[4])
{
	auto *panel = new QFrame(parent);
	panel->setObjectName(name);
	panel->setMinimumWidth(255);
	auto *layout = new QVBoxLayout(panel);
	label = new QLabel(QTStr(text), panel);
	label->setObjectName(labelName);
	list = new FocusList(panel);
	list->setObjectName(listName);
	list->setContextMenuPolicy(Qt::CustomContextMenu);
	list->setSpacing(1);
	auto *buttons = new QHBoxLayout;
	// The kind is spliced into the object names: "Async" gives addAsyncFilter, removeAsyncFilter,
	// moveAsyncFilterUp and moveAsyncFilterDown. The converted names are temporaries that last
	// until each call returns.
	const QString k(kind);
	// The order add, remove, up, down is a contract with BuildForm, which connects its slots by
	// the same positions.
	listButtons[0] = MakeListButton(panel, qPrintable("add" + k + "Filter"),
					":/res/images/plus.svg", "Add", "addIconSmall");
	listButtons[1] = MakeListButton(panel, qPrintable("remove" + k + "Filter"),
					":/res/images/minus.svg", "Remove", "removeIconSmall");
	listButtons[2] = MakeListButton(panel, qPrintable("move" + k + "FilterUp"),
					":/res/images/up.svg", "MoveUp", "upArrowIconSmall");
	listButtons[3] = MakeListButton(panel, qPrintable("move" + k + "FilterDown"),
					":/res/images/down.svg", "MoveDown", "downArrowIconSmall");
	for (QPushButton *button : listButtons)
		buttons->addWidget(button);
	buttons->addStretch();
	layout->addWidget(label);
	layout->addWidget(list);
	layout->addLayout(buttons);
	return panel;
}

QAction *MakeAction(QWidget *parent, const char *name, const char *icon, const QString &text,
		    const QKeySequence &keys)
{
	auto *action = new QAction(QIcon(icon), text, parent);
	action->setObjectName(name);
	action->setShortcut(keys);
	return action;
}

} // namespace

// Creates the widgets and connects those whose behaviour does not depend on the source. The
// constructor calls it before touching any list, label or button, then adapts the form to the
// source's flags.
void VEKBasicFilters::BuildForm()
{
	setObjectName("VEKBasicFilters");
	resize(861, 726);
	setSizeGripEnabled(true);
	setWindowTitle(QTStr("Basic.Filters"));

	actionRemoveFilter = MakeAction(this, "actionRemoveFilter", ":/res/images/minus.svg",
					QTStr("Remove"), QKeySequence("Del"));
	actionMoveUp =
	    MakeAction(this, "actionMoveUp", ":/res/images/up.svg",
		       QTStr("Basic.MainMenu.Edit.Order.MoveUp"), QKeySequence("Ctrl+Up"));
	actionMoveDown =
	    MakeAction(this, "actionMoveDown", ":/res/images/down.svg",
		       QTStr("Basic.MainMenu.Edit.Order.MoveDown"), QKeySequence("Ctrl+Down"));

	auto *horizontalLayout = new QHBoxLayout(this);
	auto *left = new QVBoxLayout;
	// Only the first panel's label is kept as a member, because the constructor may change its
	// text; this one keeps the text it is given.
	QLabel *effectLabel;
	QPushButton *asyncButtons[4], *effectButtons[4];
	asyncWidget = MakePanel(this, "asyncWidget", "asyncLabel", "Basic.Filters.AsyncFilters",
				"asyncFilters", "Async", asyncFilters, asyncLabel, asyncButtons);
	separatorLine = new QFrame(this);
	separatorLine->setObjectName("separatorLine");
	separatorLine->setFrameShape(QFrame::HLine);
	separatorLine->setFrameShadow(QFrame::Sunken);
	effectWidget =
	    MakePanel(this, "effectWidget", "label_2", "Basic.Filters.EffectFilters",
		      "effectFilters", "Effect", effectFilters, effectLabel, effectButtons);
	left->addWidget(asyncWidget);
	left->addWidget(separatorLine);
	left->addWidget(effectWidget);

	auto *right = new QFrame(this);
	right->setObjectName("rightContainerLayout");
	right->setMinimumWidth(200);
	auto *rightBox = new QVBoxLayout(right);
	rightLayout = new QSplitter(Qt::Vertical, right);
	rightLayout->setObjectName("rightLayout");
	rightLayout->setMinimumHeight(400);
	rightLayout->setChildrenCollapsible(false);
	previewFrame = new QFrame(rightLayout);
	previewFrame->setObjectName("previewFrame");
	auto *previewBox = new QVBoxLayout(previewFrame);
	previewBox->setContentsMargins(0, 0, 0, 0);
	preview = new VEKQTDisplay(previewFrame);
	preview->setObjectName("preview");
	preview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
	preview->setMinimumHeight(150);
	previewBox->addWidget(preview);
	propertiesFrame = new QFrame(rightLayout);
	propertiesFrame->setObjectName("propertiesFrame");
	propertiesLayout = new QVBoxLayout(propertiesFrame);
	propertiesLayout->setObjectName("propertiesLayout");
	propertiesLayout->setContentsMargins(0, 0, 0, 0);
	rightLayout->addWidget(previewFrame);
	rightLayout->addWidget(propertiesFrame);
	buttonBox = new QDialogButtonBox(
	    QDialogButtonBox::Close | QDialogButtonBox::RestoreDefaults, right);
	buttonBox->setObjectName("buttonBox");
	rightBox->addWidget(rightLayout);
	rightBox->addWidget(buttonBox);

	horizontalLayout->addLayout(left, 1);
	horizontalLayout->addWidget(right, 10);

	using Slot = void (VEKBasicFilters::*)();
	// Same order as the buttons from MakePanel: add, remove, up, down. Changing one table without
	// the other would connect buttons to the wrong action.
	const Slot asyncSlots[4] = {
	    &VEKBasicFilters::AddAsyncFilter, &VEKBasicFilters::RemoveAsyncFilter,
	    &VEKBasicFilters::MoveAsyncFilterUp, &VEKBasicFilters::MoveAsyncFilterDown};
	const Slot effectSlots[4] = {
	    &VEKBasicFilters::AddEffectFilter, &VEKBasicFilters::RemoveEffectFilter,
	    &VEKBasicFilters::MoveEffectFilterUp, &VEKBasicFilters::MoveEffectFilterDown};
	for (int i = 0; i < 4; i++) {
		connect(asyncButtons[i], &QPushButton::clicked, this, asyncSlots[i]);
		connect(effectButtons[i], &QPushButton::clicked, this, effectSlots[i]);
	}
	// The row is -1 when a list loses its last item, which ShowFilterProperties takes as no filter
	// and clears the properties.
	connect(asyncFilters, &QListWidget::currentRowChanged, this,
		&VEKBasicFilters::ShowAsyncFilter);
	connect(effectFilters, &QListWidget::currentRowChanged, this,
		&VEKBasicFilters::ShowEffectFilter);
	connect(asyncFilters, &QWidget::customContextMenuRequested, this,
		&VEKBasicFilters::ShowAsyncFilterMenu);
	connect(effectFilters, &QWidget::customContextMenuRequested, this,
		&VEKBasicFilters::ShowEffectFilterMenu);
	// Both lists share one properties area. Going back to a list need not change its current row,
	// so currentRowChanged alone would leave the other list's filter on show.
	connect(asyncFilters, &FocusList::GotFocus, this, &VEKBasicFilters::FocusAsyncFilters);
	connect(effectFilters, &FocusList::GotFocus, this, &VEKBasicFilters::FocusEffectFilters);
	connect(actionRemoveFilter, &QAction::triggered, this,
		&VEKBasicFilters::RemoveFocusedFilter);
	connect(actionMoveUp, &QAction::triggered, this, &VEKBasicFilters::MoveFocusedFilterUp);
	connect(actionMoveDown, &QAction::triggered, this, &VEKBasicFilters::MoveFocusedFilterDown);
}

VEKBasicFilters::VEKBasicFilters(QWidget *parent, const SourceDialogParts &parts_,
				 VEKSource source_)
    : QDialog(parent), parts(parts_), source(std::move(source_))
{
	// Each connection passes this as a raw pointer, so the destructor has to disconnect all five
	// before the dialog is gone.
	signal_handler_t *handler = vek_source_get_signal_handler(source);
	addSignal.Connect(handler, "filter_add", OnFilterAdd, this);
	removeSignal.Connect(handler, "filter_remove", OnFilterRemove, this);
	reorderSignal.Connect(handler, "reorder_filters", OnReorder, this);
	removeSourceSignal.Connect(handler, "remove", OnSourceRemove, this);
	renameSourceSignal.Connect(handler, "rename", OnSourceRename, this);

	setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
	BuildForm();
	asyncFilters->setItemDelegate(new VisibilityItemDelegate(asyncFilters));
	effectFilters->setItemDelegate(new VisibilityItemDelegate(effectFilters));

	setWindowTitle(QTStr("Basic.Filters.Title").arg(QT_UTF8(vek_source_get_name(source))));

	actionRemoveFilter->setShortcut(
	    QKeySequence(QApplication::translate("VEKBasicFilters", "Del")));
	// A shortcut works only while its action belongs to a widget; these are in no menu or toolbar,
	// so the dialog itself takes them.
	addAction(actionRemoveFilter);
	addAction(actionMoveUp);
	addAction(actionMoveDown);
	QObject *shortcuts = CreateShortcutFilter();
	shortcuts->setParent(this);
	installEventFilter(shortcuts);

	// A delegate sends closeEditor when inline renaming ends, and FilterNameEdited then applies
	// the name and restores the row.
	connect(asyncFilters->itemDelegate(), &QAbstractItemDelegate::closeEditor, this,
		&VEKBasicFilters::AsyncFilterNameEdited);
	connect(effectFilters->itemDelegate(), &QAbstractItemDelegate::closeEditor, this,
		&VEKBasicFilters::EffectFilterNameEdited);

	QPushButton *close = buttonBox->button(QDialogButtonBox::Close);
	connect(close, &QPushButton::clicked, this, &VEKBasicFilters::close);
	SetEnterButton(buttonBox, close);
	connect(buttonBox->button(QDialogButtonBox::RestoreDefaults), &QPushButton::clicked, this,
		&VEKBasicFilters::ResetFilters);

	uint32_t flags = vek_source_get_output_flags(source);
	bool audio = flags & VEK_SOURCE_AUDIO;
	bool audioOnly = (flags & VEK_SOURCE_VIDEO) == 0;
	bool async = flags & VEK_SOURCE_ASYNC;
	// A source with plain video loses the first list here, and one without video loses the second
	// below. A source with asynchronous video, or with video and audio, keeps both and the line
	// between them.
	if (!async && !audio) {
		asyncWidget->setVisible(false);
		separatorLine->setVisible(false);
	}
	// The starting answer for ChosenList, until one of the lists receives the focus.
	asyncFocused = async || audio;
	if (audioOnly) {
		effectWidget->setVisible(false);
		separatorLine->setVisible(false);
	}
	if (audioOnly || (audio && !async))
		asyncLabel->setText(QTStr("Basic.Filters.AudioFilters"));
	SetPropertiesAreaEnabled(false);

	// Counts the dialog as showing the source. The destructor takes this back; without the pair
	// the source would go on counting as shown.
	vek_source_inc_showing(source);

	if (!audioOnly) {
		rightLayout->setContentsMargins(0, 0, 0, 0);
		preview->show();
		// Only inputs and scenes are drawn. The display does not exist yet at this point, so the
		// callback is added when DisplayCreated arrives, and closeEvent removes it with the same
		// arguments.
		enum vek_source_type type = vek_source_get_type(source);
		if (type == VEK_SOURCE_TYPE_INPUT || type == VEK_SOURCE_TYPE_SCENE)
			connect(preview, &VEKQTDisplay::DisplayCreated, this, [this]() {
				vek_display_add_draw_callback(preview->GetDisplay(),
							      DrawSourcePreview, this);
			});
	} else {
		rightLayout->setContentsMargins(0, noPreviewTopMargin, 0, 0);
		preview->hide();
	}

	auto addRename = [](QWidget *panel, auto slot, QObject *receiver) {
		auto *rename = new QAction(panel);
		// Both panels use F2, and later Ctrl+C and Ctrl+V. The context limits each shortcut to the
		// panel holding the focus; with window-wide shortcuts Qt would find two matches and
		// trigger neither action.
		rename->setShortcutContext(Qt::WidgetWithChildrenShortcut);
		rename->setShortcut(QKeySequence(Qt::Key_F2));
		QObject::connect(rename, &QAction::triggered, receiver, slot);
		panel->addAction(rename);
	};
	addRename(
	    asyncWidget, [this]() { RenameAsyncFilter(); }, this);
	addRename(
	    effectWidget, [this]() { RenameEffectFilter(); }, this);

	// The order matters: ShowListContextMenu picks action 0 for the first list and 1 for the
	// second.
	for (QWidget *panel : {(QWidget *)asyncWidget, (QWidget *)effectWidget}) {
		auto *copy = new QAction(QTStr("Copy"), panel);
		copy->setShortcut(QKeySequence("Ctrl+C"));
		copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
		connect(copy, &QAction::triggered, this, &VEKBasicFilters::CopyFilter);
		panel->addAction(copy);
		auto *paste = new QAction(QTStr("Paste"), panel);
		paste->setShortcut(QKeySequence("Ctrl+V"));
		paste->setShortcutContext(Qt::WidgetWithChildrenShortcut);
		connect(paste, &QAction::triggered, this, &VEKBasicFilters::PasteFilter);
		panel->addAction(paste);
		copyActions << copy;
		pasteActions << paste;
	}

	// Comes last because selecting the first row runs ShowFilterProperties, which needs the
	// connections and the finished form.
	UpdateFilters();
}

void VEKBasicFilters::ForgetProgram()
{
	// The view goes while parts is still filled in. After the reset parts.program is null, and the
	// saves and the undo watching that test it are skipped, so the dialog can outlive the program
	// object.
	DropPropertiesView();
	parts = {};
}

VEKBasicFilters::~VEKBasicFilters()
{
	// Does little after a normal close, as closeEvent has already dropped the view, but a dialog
	// deleted without closing still needs it.
	DropPropertiesView();
	vek_source_dec_showing(source);
	ClearListWidgetItems(asyncFilters);
	ClearListWidgetItems(effectFilters);
	addSignal.Disconnect();
	removeSignal.Disconnect();
	reorderSignal.Disconnect();
	removeSourceSignal.Disconnect();
	renameSourceSignal.Disconnect();
}

QListWidget *VEKBasicFilters::AsyncList() const
{
	return asyncFilters;
}

QListWidget *VEKBasicFilters::EffectList() const
{
	return effectFilters;
}

void VEKBasicFilters::OnFilterAdd(void *data, calldata_t *params)
{
	// The signal may come from a thread other than the UI's. The lambda carries a VEKSource
	// instead of the raw pointer, so the filter is still referenced when the UI thread gets to it.
	VEKSource filter((vek_source_t *)calldata_ptr(params, "filter"));
	InvokeOnUIThread(
	    static_cast<VEKBasicFilters *>(data),
	    [filter](auto *target) { target->AddFilter(filter, true); }, Qt::AutoConnection);
}

void VEKBasicFilters::OnFilterRemove(void *data, calldata_t *params)
{
	VEKSource filter((vek_source_t *)calldata_ptr(params, "filter"));
	InvokeOnUIThread(
	    static_cast<VEKBasicFilters *>(data),
	    [filter](auto *target) { target->RemoveFilter(filter); }, Qt::AutoConnection);
}

void VEKBasicFilters::OnReorder(void *data, calldata_t *)
{
	// No order is passed along. ReorderFilters reads it from the source when it runs, so several
	// queued calls still end at the latest order.
	InvokeOnUIThread(
	    static_cast<VEKBasicFilters *>(data), [](auto *target) { target->ReorderFilters(); },
	    Qt::AutoConnection);
}

void VEKBasicFilters::OnSourceRemove(void *data, calldata_t *)
{
	InvokeOnUIThread(
	    static_cast<VEKBasicFilters *>(data), [](auto *target) { target->close(); },
	    Qt::AutoConnection);
}

void VEKBasicFilters::OnSourceRename(void *data, calldata_t *params)
{
	// The text is copied out now, because the signal's parameters are valid only during the
	// callback while the title may be set later.
	QString title =
	    QTStr("Basic.Filters.Title").arg(QT_UTF8(calldata_string(params, "new_name")));
	InvokeOnUIThread(
	    static_cast<VEKBasicFilters *>(data),
	    [title](auto *target) { target->setWindowTitle(title); }, Qt::AutoConnection);
}

void VEKBasicFilters::UpdateFilters()
{
	// Rebuilds both lists from the source instead of comparing them, so it can be called in any
	// state; the old items and their filter references go first.
	ClearListWidgetItems(asyncFilters);
	ClearListWidgetItems(effectFilters);
	vek_source_enum_filters(
	    source,
	    [](vek_source_t *, vek_source_t *filter, void *param) {
		    // Added without focus, so that filling the lists does not build a properties view for
		    // each filter in turn.
		    static_cast<VEKBasicFilters *>(param)->AddFilter(VEKSource(filter), false);
	    },
	    this);
	// Only one list gets a current row, since both would show their filter in the same properties
	// area. The first list goes before the second.
	if (asyncFilters->count() > 0)
		asyncFilters->setCurrentRow(0);
	else if (effectFilters->count() > 0)
		effectFilters->setCurrentRow(0);
	if (parts.program)
		parts.saveProject();
}

void VEKBasicFilters::AddFilter(VEKSource filter, bool focus)
{
	if (!filter)
		return;
	// The list follows from the filter's flags alone. RemoveFilter uses the same test, so it looks
	// in the list where the filter was put.
	QListWidget *list = IsAsyncFilter(filter) ? asyncFilters : effectFilters;
	auto *item = new QListWidgetItem;
	// editItem, which renaming uses, opens an editor only for editable items.
	item->setFlags(item->flags() | Qt::ItemIsEditable);
	// The item holds the filter itself, so the reference lasts as long as the row does.
	item->setData(Qt::UserRole, QVariant::fromValue(filter));
	list->addItem(item);
	if (focus)
		list->setCurrentItem(item);
	SetupVisibilityItem(list, item, filter);
}

void VEKBasicFilters::RemoveFilter(VEKSource filter)
{
	if (!filter)
		return;
	QListWidget *list = IsAsyncFilter(filter) ? asyncFilters : effectFilters;
	for (int i = 0; i < list->count(); i++) {
		QListWidgetItem *item = list->item(i);
		// Compared by address, not by name, so a rename on the way cannot lead to the wrong row. A
		// filter that is not listed leaves the list unchanged.
		if (FilterOfItem(item) != filter.Get())
			continue;
		DeleteListWidgetItem(list, item);
		break;
	}
	const char *filterName = vek_source_get_name(filter);
	const char *sourceName = vek_source_get_name(source);
	if (filterName && sourceName) {
		blog(LOG_INFO, "User removed filter '%s' (%s) from source '%s'", filterName,
		     vek_source_get_id(filter), sourceName);
		if (parts.program)
			parts.saveProject();
	}
}

void VEKBasicFilters::ReorderFilters()
{
	// The source keeps one order for all its filters while the dialog shows two lists, so each
	// list counts its own positions. For async A, effect B, async C, A goes to row 0 and C to row
	// 1 of the first list, and B to row 0 of the second.
	struct Counters {
		VEKBasicFilters *dialog;
		int async = 0;
		int effect = 0;
	} counters{this};
	vek_source_enum_filters(
	    source,
	    [](vek_source_t *, vek_source_t *filter, void *param) {
		    auto *c = static_cast<Counters *>(param);
		    if (IsAsyncFilter(filter))
			    c->dialog->MoveFilterItem(c->dialog->asyncFilters, filter, c->async++);
		    else
			    c->dialog->MoveFilterItem(c->dialog->effectFilters, filter,
						      c->effect++);
	    },
	    &counters);
}

void VEKBasicFilters::MoveFilterItem(QListWidget *list, vek_source_t *filter, int index)
{
	// ReorderFilters places rows from the top down, so those above index are already right. For
	// rows C, A and the order A, C, A moves from 1 to 0, after which C is found at 1 and left
	// alone.
	for (int i = 0; i < list->count(); i++) {
		if (FilterOfItem(list->item(i)) != filter)
			continue;
		if (i == index)
			return;
		// Taking the current item out makes another row current, so the selection has to be noted
		// first and set again afterwards.
		bool current = list->currentRow() == i;
		QListWidgetItem *item = TakeListWidgetItem(list, i);
		list->insertItem(index, item);
		// The row's widget does not survive the item being taken out of the list, so it is built
		// again.
		SetupVisibilityItem(list, item, filter);
		if (current)
			list->setCurrentRow(index);
		return;
	}
}

void VEKBasicFilters::SetPropertiesAreaEnabled(bool show)
{
	bool video = (vek_source_get_output_flags(source) & VEK_SOURCE_VIDEO) != 0;
	// The handle divides preview and properties. Without video there is no preview, and without
	// properties nothing to share the space with, so dragging is allowed only with both.
	for (int i = 0; i < rightLayout->count(); i++)
		rightLayout->handle(i)->setEnabled(show && video);
	propertiesFrame->setVisible(show);
}

void VEKBasicFilters::ShowFilterProperties(int row, bool async)
{
	QListWidget *list = async ? asyncFilters : effectFilters;
	VEKSource filter = row < 0 ? VEKSource() : FilterOfItem(list->item(row));
	// Focus changes and row changes both lead here, often for the filter already shown. Keeping
	// its view saves rebuilding it and loses no scroll position or focus.
	if (filter && view && vek_weak_source_references_source(viewFilter, filter))
		return;
	// The old view goes before the new filter is watched, and also when there is no new filter,
	// which leaves the area empty.
	DropPropertiesView();
	if (!filter)
		return;

	if (parts.program)
		WatchFilterView(filter, parts.program->Undo());
	// The settings come with a reference, given back as soon as the view has been constructed.
	vek_data_t *settings = vek_source_get_settings(filter);
	auto *newView = new VEKPropertiesView(
	    settings, (vek_object_t *)filter.Get(),
	    [](void *obj) { return vek_source_properties((vek_source_t *)obj); },
	    FilterChangeUndoRedo, LiveFilterUpdate);
	vek_data_release(settings);
	newView->setMinimumWidth(0);
	view = newView;
	// A weak reference, so the open view does not keep a removed filter alive. The key beside it
	// is a plain pointer, used to name the filter to EndLiveBurst.
	viewFilter = VEKWeakSource(vek_source_get_weak_source(filter), VEKTakeRef());
	viewFilterKey = filter;
	// The callback receives the view itself, so DropPropertiesView disconnects this signal before
	// it lets go of the view.
	propertiesUpdateSignal.Connect(
	    vek_source_get_signal_handler(filter), "update_properties",
	    [](void *data, calldata_t *) {
		    InvokeOnUIThread(
			static_cast<VEKPropertiesView *>(data),
			[](auto *target) { target->ReloadProperties(); }, Qt::AutoConnection);
	    },
	    newView);
	newView->setMinimumHeight(150);
	SetPropertiesAreaEnabled(asyncFilters->count() + effectFilters->count() > 0);
	propertiesLayout->addWidget(newView);
	newView->show();
}

void VEKBasicFilters::DropPropertiesView()
{
	propertiesUpdateSignal.Disconnect();
	if (!view)
		return;
	// Has to run before the key is cleared, since the key tells it which filter's live editing
	// ends.
	EndLiveBurst(viewFilterKey);
	viewFilter = VEKWeakSource();
	viewFilterKey = nullptr;
	propertiesFrame->setVisible(false);
	view->setVisible(false);
	// Deletion waits for the event loop, in case one of the view's own handlers is still running.
	// The view is hidden at once, and the pointer cleared, so a second call stops at the test
	// above.
	view->deleteLater();
	view = nullptr;
}

void VEKBasicFilters::ShowAsyncFilter(int row)
{
	ShowFilterProperties(row, true);
}

void VEKBasicFilters::ShowEffectFilter(int row)
{
	ShowFilterProperties(row, false);
}

void VEKBasicFilters::FocusAsyncFilters()
{
	// The view of the list's own current filter comes back, even though its row has not changed.
	ShowFilterProperties(asyncFilters->currentRow(), true);
	asyncFocused = true;
}

void VEKBasicFilters::FocusEffectFilters()
{
	ShowFilterProperties(effectFilters->currentRow(), false);
	asyncFocused = false;
}

// Returns null when no kind fits, and otherwise a menu the caller must dispose of: AddFilterMenu
// deletes it, and ShowListContextMenu gives it to its own menu.
QMenu *VEKBasicFilters::BuildAddFilterMenu(bool async)
{
	uint32_t sourceFlags = vek_source_get_output_flags(source);
	std::vector<std::pair<std::string, std::string>> kinds; /* display name, id */
	const char *id;
	for (size_t i = 0; vek_enum_filter_types(i, &id); i++) {
		uint32_t flags = vek_get_source_output_flags(id);
		if (flags & (deprecatedKind | VEK_SOURCE_CAP_DISABLED))
			continue;
		if (!FilterKindFits(sourceFlags, flags, async))
			continue;
		const char *display = vek_source_get_display_name(id);
		kinds.emplace_back(display ? display : "", id);
	}
	if (kinds.empty())
		return nullptr;
	// Sorted by the bytes of the display name, so capitals come before small letters; kinds with
	// equal names keep their order of enumeration.
	std::stable_sort(kinds.begin(), kinds.end(),
			 [](const auto &a, const auto &b) { return a.first < b.first; });

	auto *menu = new QMenu(QTStr("Add"), this);
	for (const auto &[display, kindId] : kinds) {
		auto *action = new QAction(QT_UTF8(display.c_str()), this);
		// The action carries the kind's id, which AddFilterFromAction reads back from the sender.
		action->setData(QT_UTF8(kindId.c_str()));
		connect(action, &QAction::triggered, this, &VEKBasicFilters::AddFilterFromAction);
		menu->addAction(action);
	}
	return menu;
}

void VEKBasicFilters::AddFilterMenu(QWidget *list, bool async)
{
	// Taking the focus makes this the chosen list and shows its current filter before the menu
	// opens.
	list->setFocus(Qt::OtherFocusReason);
	QMenu *menu = BuildAddFilterMenu(async);
	if (menu)
		menu->exec(QCursor::pos());
	// exec returns after the chosen action has been handled, so the menu is no longer in use.
	// Deleting null is allowed.
	delete menu;
}

void VEKBasicFilters::AddAsyncFilter()
{
	AddFilterMenu(asyncFilters, true);
}

void VEKBasicFilters::AddEffectFilter()
{
	AddFilterMenu(effectFilters, false);
}

void VEKBasicFilters::AddFilterFromAction()
{
	auto *action = qobject_cast<QAction *>(sender());
	// The temporary byte array lasts until the call returns, which covers the name dialog opened
	// inside it.
	if (action)
		AddNewFilter(action->data().toString().toUtf8().constData());
}

// Returns true only with a name that is not empty and not taken on this source. Cancelling returns
// false, and callers then drop the whole action. After a refused name the question starts over
// with a fresh proposal.
bool VEKBasicFilters::AskFilterName(const QString &baseName, std::string &name)
{
	for (;;) {
		QString proposal = baseName;
		// Numbers start at 2: with "Blur" and "Blur 2" taken, the proposal is "Blur 3".
		for (int n = 2;; n++) {
			VEKSource taken(
			    vek_source_get_filter_by_name(source, proposal.toUtf8().constData()),
			    VEKTakeRef());
			if (!taken)
				break;
			proposal = QString("%1 %2").arg(baseName).arg(n);
		}
		name = proposal.toStdString();
		if (!NameDialog::AskForName(this, QTStr("Basic.Filters.AddFilter.Title"),
					    QTStr("Basic.Filters.AddFilter.Text"), name, proposal,
					    170))
			return false;
		if (name.empty()) {
			VEKMessageBox::warning(this, QTStr("NoNameEntered.Title"),
					       QTStr("NoNameEntered.Text"));
			continue;
		}
		// The lookup hands out a reference of its own; VEKTakeRef adopts it, so it is released
		// when the wrapper goes.
		VEKSource taken(vek_source_get_filter_by_name(source, name.c_str()), VEKTakeRef());
		if (taken) {
			VEKMessageBox::warning(this, QTStr("NameExists.Title"),
					       QTStr("NameExists.Text"));
			continue;
		}
		return true;
	}
}

void VEKBasicFilters::AddNewFilter(const char *id)
{
	if (!id || !*id)
		return;
	const char *display = vek_source_get_display_name(id);
	std::string name;
	if (!AskFilterName(QT_UTF8(display ? display : id), name))
		return;

	VEKSource filter(vek_source_create(id, name.c_str(), nullptr, nullptr), VEKTakeRef());
	if (!filter)
		return;
	/* Only a created filter gets an entry: one that failed has nothing
	 * to undo. */
	PushAddUndo(parts.program, source, id, name);
	blog(LOG_INFO, "User added filter '%s' (%s) to source '%s'", name.c_str(), id,
	     vek_source_get_name(source));
	// No row is added here. The source answers with filter_add, and OnFilterAdd adds and selects
	// it, the same way as for filters added elsewhere.
	vek_source_filter_add(source, filter);
}

bool VEKBasicFilters::ConfirmFilterRemoval(vek_source_t *filter)
{
	QMessageBox box(this);
	box.setText(QTStr("ConfirmRemove.Text").arg(QT_UTF8(vek_source_get_name(filter))));
	QPushButton *yes = box.addButton(QTStr("Yes"), QMessageBox::YesRole);
	box.addButton(QTStr("No"), QMessageBox::NoRole);
	box.setIcon(QMessageBox::Question);
	box.setWindowTitle(QTStr("ConfirmRemove.Title"));
	box.exec();
	// Closing the box without pressing a button counts as no.
	return box.clickedButton() == yes;
}

void VEKBasicFilters::RemoveCurrent(QListWidget *list)
{
	// The VEKSource keeps the filter alive while the question is open, even if its row disappears
	// in the meantime.
	VEKSource filter = FilterOfItem(list->currentItem());
	if (filter && ConfirmFilterRemoval(filter))
		delete_filter(filter);
}

void VEKBasicFilters::RemoveAsyncFilter()
{
	RemoveCurrent(asyncFilters);
}

void VEKBasicFilters::RemoveEffectFilter()
{
	RemoveCurrent(effectFilters);
}

QListWidget *VEKBasicFilters::FocusedList() const
{
	// Null when the focus is elsewhere, for instance in the properties; the window's shortcuts for
	// removing and moving then do nothing.
	if (asyncFilters->hasFocus())
		return asyncFilters;
	if (effectFilters->hasFocus())
		return effectFilters;
	return nullptr;
}

void VEKBasicFilters::RemoveFocusedFilter()
{
	if (QListWidget *list = FocusedList())
		RemoveCurrent(list);
}

void VEKBasicFilters::MoveCurrent(QListWidget *list, enum vek_order_movement movement)
{
	// A null list is allowed because the shortcut slots pass FocusedList() on unchecked. Only the
	// source's order changes here; the row follows when reorder_filters arrives.
	VEKSource filter = list ? FilterOfItem(list->currentItem()) : VEKSource();
	if (filter)
		vek_source_filter_set_order(source, filter, movement);
}

void VEKBasicFilters::MoveAsyncFilterUp()
{
	MoveCurrent(asyncFilters, VEK_ORDER_MOVE_UP);
}

void VEKBasicFilters::MoveAsyncFilterDown()
{
	MoveCurrent(asyncFilters, VEK_ORDER_MOVE_DOWN);
}

void VEKBasicFilters::MoveEffectFilterUp()
{
	MoveCurrent(effectFilters, VEK_ORDER_MOVE_UP);
}

void VEKBasicFilters::MoveEffectFilterDown()
{
	MoveCurrent(effectFilters, VEK_ORDER_MOVE_DOWN);
}

void VEKBasicFilters::MoveFocusedFilterUp()
{
	MoveCurrent(FocusedList(), VEK_ORDER_MOVE_UP);
}

void VEKBasicFilters::MoveFocusedFilterDown()
{
	MoveCurrent(FocusedList(), VEK_ORDER_MOVE_DOWN);
}

void VEKBasicFilters::RenameAsyncFilter()
{
	BeginRenameItem(asyncFilters->currentItem(), true);
}

void VEKBasicFilters::RenameEffectFilter()
{
	BeginRenameItem(effectFilters->currentItem(), false);
}

void VEKBasicFilters::BeginRenameItem(QListWidgetItem *item, bool async)
{
	// One rename at a time: the flag stays set until FilterNameEdited has put the row back
	// together.
	if (renaming || !item)
		return;
	QListWidget *list = async ? asyncFilters : effectFilters;
	VEKSource filter = FilterOfItem(item);
	// The row's widget normally shows the name and the item's text is empty. The editor starts
	// from the item's text, so it is filled in, and the widget is removed to make room for the
	// editor.
	item->setText(QT_UTF8(vek_source_get_name(filter)));
	list->removeItemWidget(item);
	list->editItem(item);
	renaming = true;
}

void VEKBasicFilters::AsyncFilterNameEdited(QWidget *editor, QAbstractItemDelegate::EndEditHint)
{
	FilterNameEdited(editor, asyncFilters);
}

void VEKBasicFilters::EffectFilterNameEdited(QWidget *editor, QAbstractItemDelegate::EndEditHint)
{
	FilterNameEdited(editor, effectFilters);
}

void VEKBasicFilters::FilterNameEdited(QWidget *editor, QListWidget *list)
{
	// The editor does not say which item it belonged to, so the list's current item is taken.
	QListWidgetItem *item = list->currentItem();
	VEKSource filter = FilterOfItem(item);
	auto *edit = qobject_cast<QLineEdit *>(editor);
	if (!item || !filter || !edit) {
		// The flag is cleared on this path too, or no further rename could start.
		renaming = false;
		return;
	}
	std::string name = edit->text().trimmed().toStdString();
	std::string previous = vek_source_get_name(filter);
	// With an unchanged name this finds the filter itself, which is why equality with the previous
	// name is tested separately and ends without a message.
	VEKSource other(vek_source_get_filter_by_name(source, name.c_str()), VEKTakeRef());

	if (name == previous || name.empty() || other) {
		item->setText(QT_UTF8(previous.c_str()));
		if (!name.empty() && name != previous)
			VEKMessageBox::information(window(), QTStr("NameExists.Title"),
						   QTStr("NameExists.Text"));
		else if (name.empty())
			VEKMessageBox::information(window(), QTStr("NoNameEntered.Title"),
						   QTStr("NoNameEntered.Text"));
	} else {
		blog(LOG_INFO, "User renamed filter '%s' on source '%s' to '%s'", previous.c_str(),
		     vek_source_get_name(source), name.c_str());
		item->setText(QT_UTF8(name.c_str()));
		vek_source_set_name(filter, name.c_str());
		PushRenameUndo(parts.program, source, previous, name);
	}
	// The name is shown by the row's widget again, so the text beneath it is emptied and the
	// widget taken away by BeginRenameItem is rebuilt.
	item->setText(QString());
	SetupVisibilityItem(list, item, filter);
	renaming = false;
}

void VEKBasicFilters::DuplicateAsyncFilter()
{
	DuplicateFilterItem(asyncFilters->currentItem());
}

void VEKBasicFilters::DuplicateEffectFilter()
{
	DuplicateFilterItem(effectFilters->currentItem());
}

void VEKBasicFilters::DuplicateFilterItem(QListWidgetItem *item)
{
	VEKSource filter = FilterOfItem(item);
	if (!filter)
		return;
	std::string name;
	// Starts from the original's name, which is taken as long as that filter is on the source:
	// duplicating "Blur" proposes "Blur 2".
	if (!AskFilterName(QT_UTF8(vek_source_get_name(filter)), name))
		return;
	bool enabled = vek_source_enabled(filter);
	VEKSource copy(vek_source_duplicate(filter, name.c_str(), false), VEKTakeRef());
	if (!copy)
		return;
	blog(LOG_INFO, "User duplicated filter '%s' (%s) from '%s' to source '%s'", name.c_str(),
	     vek_source_get_id(copy), name.c_str(), vek_source_get_name(source));
	// The state read from the original is set before the copy joins the source, so a disabled
	// filter's copy does not take effect even briefly.
	vek_source_set_enabled(copy, enabled);
	vek_source_filter_add(source, copy);
}

void VEKBasicFilters::ShowListContextMenu(const QPoint &pos, bool async)
{
	QListWidget *list = async ? asyncFilters : effectFilters;
	// Null over empty space, where only adding and pasting make sense. The item only decides which
	// entries appear; their slots act on the list's current item.
	QListWidgetItem *item = list->itemAt(pos);
	QMenu menu(window());
	QMenu *addMenu = BuildAddFilterMenu(async);
	if (addMenu) {
		// The submenu now belongs to the menu on the stack and goes with it. The flags are passed
		// on because changing the parent alone would reset them and the submenu would no longer be
		// a popup.
		addMenu->setParent(&menu, addMenu->windowFlags());
		menu.addMenu(addMenu);
	}
	if (item) {
		menu.addSeparator();
		menu.addAction(QTStr("Duplicate"), this,
			       async ? &VEKBasicFilters::DuplicateAsyncFilter
				     : &VEKBasicFilters::DuplicateEffectFilter);
		menu.addSeparator();
		menu.addAction(QTStr("Rename"), this,
			       async ? &VEKBasicFilters::RenameAsyncFilter
				     : &VEKBasicFilters::RenameEffectFilter);
		menu.addAction(QTStr("Remove"), this,
			       async ? &VEKBasicFilters::RemoveAsyncFilter
				     : &VEKBasicFilters::RemoveEffectFilter);
		menu.addSeparator();
		// The same action object serves the panel's shortcut and this entry, so the two cannot
		// drift apart.
		menu.addAction(copyActions[async ? 0 : 1]);
	}
	QAction *paste = pasteActions[async ? 0 : 1];
	paste->setEnabled(parts.clipboard && parts.clipboard->FilterCopied());
	menu.addAction(paste);
	menu.exec(QCursor::pos());
}

void VEKBasicFilters::ShowAsyncFilterMenu(const QPoint &pos)
{
	ShowListContextMenu(pos, true);
}

void VEKBasicFilters::ShowEffectFilterMenu(const QPoint &pos)
{
	ShowListContextMenu(pos, false);
}

QListWidget *VEKBasicFilters::ChosenList() const
{
	// Remembers the list last focused, unlike FocusedList, so it still gives an answer when the
	// focus has moved to a button or the properties.
	return asyncFocused ? asyncFilters : effectFilters;
}

void VEKBasicFilters::closeEvent(QCloseEvent *event)
{
	QDialog::closeEvent(event);
	// A refused close leaves the dialog open, so the preview and the properties must stay.
	if (!event->isAccepted())
		return;
	// The display may not have been created yet. The callback was given this dialog as its data,
	// so it must not outlast it.
	if (preview->GetDisplay())
		vek_display_remove_draw_callback(preview->GetDisplay(), DrawSourcePreview, this);
	// Live editing is ended before the project is saved.
	DropPropertiesView();
	if (parts.program)
		parts.saveProject();
}

void UpdateDescendantColorSpaces(QWidget *widget)
{
	for (VEKQTDisplay *display : widget->findChildren<VEKQTDisplay *>())
		display->UpdateColorSpace();
}

void VEKBasicFilters::moveEvent(QMoveEvent *event)
{
	QDialog::moveEvent(event);
	// A move can bring the window onto another screen with a different colour space.
	UpdateDescendantColorSpaces(this);
}

/* Screen changes reach the displays through their own screen signals. */
bool VEKBasicFilters::nativeEvent(const QByteArray &, void *, qintptr *)
{
	return false;
}

void VEKBasicFilters::DrawSourcePreview(void *data, uint32_t cx, uint32_t cy)
{
	DrawSourceFitted(static_cast<VEKBasicFilters *>(data)->source, cx, cy);
}

void DrawSourceFitted(vek_source_t *source, uint32_t cx, uint32_t cy)
{
	if (!source)
		return;
	// A source without a size counts as one pixel, which keeps the divisions below from dividing
	// by zero.
	uint32_t sourceCX = std::max(vek_source_get_width(source), 1u);
	uint32_t sourceCY = std::max(vek_source_get_height(source), 1u);
	double aspect = double(sourceCX) / double(sourceCY);
	float scale;
	int fitCX, fitCY;
	// Fits the source whole and centred. If the area is wider than the source, height decides:
	// 100x100 in 400x200 gives scale 2, 200x200 at x 100. Otherwise width decides: 200x100 in
	// 400x400 gives scale 2, 400x200 at y 100.
	if (double(cx) / double(cy) > aspect) {
		scale = float(cy) / float(sourceCY);
		fitCX = int(double(cy) * aspect);
		fitCY = int(cy);
	} else {
		scale = float(cx) / float(sourceCX);
		fitCX = int(cx);
		fitCY = int(double(cx) / aspect);
	}
	int x = int(cx) / 2 - fitCX / 2;
	int y = int(cy) / 2 - fitCY / 2;

	gs_viewport_push();
	gs_projection_push();
	// The caller's sRGB setting is kept and restored, and the projection and viewport are popped
	// in reverse order, so later drawing finds the state it left.
	bool previous = gs_framebuffer_srgb_enabled();
	gs_enable_framebuffer_srgb(true);
	// The projection is in source pixels, so the source draws at its own size and the viewport
	// alone does the scaling.
	gs_ortho(0.0f, float(sourceCX), 0.0f, float(sourceCY), -100.0f, 100.0f);
	gs_set_viewport(x, y, int(float(sourceCX) * scale), int(float(sourceCY) * scale));
	vek_source_video_render(source);
	gs_enable_framebuffer_srgb(previous);
	gs_projection_pop();
	gs_viewport_pop();
}
