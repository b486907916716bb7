/*
 * Shows the transform and crop of one selected scene item in editable fields and writes each edit
 * straight back to the item. Scene signals drive the other direction: a change, removal, selection
 * or deselection ends in RefreshControls or SetItemQt, passed on to the UI thread. Two flags keep
 * the directions from feeding each other: fillingFields mutes the control handlers while the
 * fields are loaded, and writingItem mutes the transform signal during the dialog's own write.
 * Edits are not undoable one by one; the destructor compares the states at opening and closing and
 * pushes a single entry.
 */
#include "dialogs/transform-dialog.hpp"
#include "main-window/program-context.hpp"
#include "scene-editing/item-transforms.hpp"
#include "widgets/undo-stack.hpp"
#include "scene-editing/preview-canvas.hpp"
#include "app-core/ui-tasks.hpp"
#include "widgets/qt-wrappers.hpp"
#include "vek-app.hpp"

#include "ui_VEKBasicTransform.h"

#include <QListWidgetItem>
#include <QPushButton>

namespace
{

/* The alignment entries' flags, by index. */
constexpr uint32_t alignments[] = {
    VEK_ALIGN_TOP | VEK_ALIGN_LEFT,
    VEK_ALIGN_TOP,
    VEK_ALIGN_TOP | VEK_ALIGN_RIGHT,
    VEK_ALIGN_LEFT,
    VEK_ALIGN_CENTER,
    VEK_ALIGN_RIGHT,
    VEK_ALIGN_BOTTOM | VEK_ALIGN_LEFT,
    VEK_ALIGN_BOTTOM,
    VEK_ALIGN_BOTTOM | VEK_ALIGN_RIGHT,
};

// Flags that match no entry, such as a combination missing from the table, show as the first one,
// top left.
int AlignIndex(uint32_t alignment)
{
	for (int i = 0; i < (int)std::size(alignments); i++)
		if (alignments[i] == alignment)
			return i;
	return 0;
}

// The range check matters because a combo box without a selection reports index -1.
uint32_t AlignAt(int index)
{
	return index >= 0 && index < (int)std::size(alignments) ? alignments[index] : 0;
}

// Returns JSON text, so two snapshots can be compared as strings and handed to the undo entry as
// they are. Without a scene it is empty.
std::string SelectedStates(vek_scene_t *scene)
{
	VEKData states(scene ? vek_scene_save_transform_states(scene, false) : nullptr,
		       VEKTakeRef());
	const char *json = states ? vek_data_get_json(states) : nullptr;
	return json ? json : "";
}

// Enumeration callback: false stops the walk. A selected group is taken itself, before its
// children are looked at.
bool FindSelected(vek_scene_t *, vek_sceneitem_t *candidate, void *param)
{
	auto *found = static_cast<VEKSceneItem *>(param);
	if (vek_sceneitem_selected(candidate)) {
		*found = VEKSceneItem(candidate);
		return false;
	}
	// The inner walk's stop ends only that walk, so the result is checked here to end the outer
	// one as well.
	if (vek_sceneitem_is_group(candidate)) {
		vek_sceneitem_group_enum_items(candidate, FindSelected, param);
		if (*found)
			return false;
	}
	return true;
}

} // namespace

// Goes depth first through groups and returns an empty handle for a null scene or when nothing is
// selected.
VEKSceneItem VEKBasicTransform::FindFirstSelected(vek_scene_t *scene)
{
	VEKSceneItem found;
	if (scene)
		vek_scene_enum_items(scene, FindSelected, &found);
	return found;
}

VEKBasicTransform::VEKBasicTransform(QWidget *parent, ProgramContext &program,
				     ItemTransforms &transforms)
    : QDialog(parent), ui(new Ui::VEKBasicTransform), program(program), transforms(transforms)
{
	setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
	ui->setupUi(this);

	for (QDoubleSpinBox *box : {ui->positionX, ui->positionY, ui->rotation, ui->sizeX,
				    ui->sizeY, ui->boundsWidth, ui->boundsHeight})
		connect(box, &QDoubleSpinBox::valueChanged, this,
			&VEKBasicTransform::OnControlChanged);
	for (QComboBox *box : {ui->align, ui->boundsAlign})
		connect(box, &QComboBox::currentIndexChanged, this,
			&VEKBasicTransform::OnControlChanged);
	connect(ui->boundsType, &QComboBox::currentIndexChanged, this,
		&VEKBasicTransform::OnBoundsType);
	for (QSpinBox *box : {ui->cropLeft, ui->cropRight, ui->cropTop, ui->cropBottom})
		connect(box, &QSpinBox::valueChanged, this, &VEKBasicTransform::OnCropChanged);

	SetEnterButton(ui->buttonBox, ui->buttonBox->button(QDialogButtonBox::Close));
	connect(ui->buttonBox->button(QDialogButtonBox::Reset), &QPushButton::clicked, this,
		&VEKBasicTransform::ResetTransform);
	connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::close);

	VEKEventFilter *shortcuts = CreateShortcutFilter();
	shortcuts->setParent(this);
	installEventFilter(shortcuts);

	VEKScene scene = program.GetCurrentScene();
	VEKSceneItem first = FindFirstSelected(scene);
	// The item found may sit inside a group, so the scene followed is the one the item names as
	// its own, which need not be the current scene.
	FollowScene(first ? vek_sceneitem_get_scene(first) : scene.Get());
	ShowItem(first);

	if (first)
		setWindowTitle(
		    QTStr("Basic.TransformWindow.Title")
			.arg(QT_UTF8(vek_source_get_name(vek_sceneitem_get_source(first)))));

	// Taken before the user can edit anything; the destructor measures the dialog's changes
	// against it.
	openStates = SelectedStates(scene);

	channelConnection.Connect(vek_get_signal_handler(), "channel_change", OnChannelChanged,
				  this);
}

// Turns everything done while the dialog was open into one undo entry, and pushes none if the
// states are equal. The signal connections carry a bare pointer to the dialog, so they are cut
// here.
VEKBasicTransform::~VEKBasicTransform()
{
	VEKScene scene = program.GetCurrentScene();
	std::string now = SelectedStates(scene);
	if (scene && now != openStates)
		program.Undo().add_action(
		    QTStr("Undo.Transform")
			.arg(QT_UTF8(vek_source_get_name(vek_scene_get_source(scene)))),
		    VEKBasicPreview::TransformStatesRestorer(program),
		    VEKBasicPreview::TransformStatesRestorer(program), openStates, now);

	channelConnection.Disconnect();
	FollowScene(nullptr);
}

// Can be called from signal handlers on other threads. The lambda captures the handle by value,
// which keeps a reference to the item until a queued call has run.
void VEKBasicTransform::ShowItem(VEKSceneItem newItem)
{
	InvokeOnUIThread(
	    this, [newItem](auto *target) { target->SetItemQt(newItem); }, Qt::AutoConnection);
}

// The old connections are dropped first, so one scene at most is followed at a time. A null scene
// just stops following.
void VEKBasicTransform::FollowScene(vek_scene_t *scene)
{
	transformConnection.Disconnect();
	removeConnection.Disconnect();
	selectConnection.Disconnect();
	deselectConnection.Disconnect();
	if (!scene)
		return;
	signal_handler_t *handler = vek_source_get_signal_handler(vek_scene_get_source(scene));
	transformConnection.Connect(handler, "item_transform", OnItemTransform, this);
	removeConnection.Connect(handler, "item_remove", OnItemRemoved, this);
	selectConnection.Connect(handler, "item_select", OnItemSelect, this);
	deselectConnection.Connect(handler, "item_deselect", OnItemDeselect, this);
}

// An empty item leaves the old values in the fields but disables the whole dialog, so they cannot
// be edited.
void VEKBasicTransform::SetItemQt(VEKSceneItem newItem)
{
	item = newItem;
	if (item)
		RefreshControls();
	setEnabled(item != nullptr);
}

void VEKBasicTransform::RefreshControls()
{
	if (!item)
		return;

	vek_transform_info info;
	vek_sceneitem_crop crop;
	vek_sceneitem_get_info(item, &info);
	vek_sceneitem_get_crop(item, &crop);
	vek_source_t *source = vek_sceneitem_get_source(item);
	float width = float(vek_source_get_width(source));
	float height = float(vek_source_get_height(source));

	// Each setter that changes a value emits its signal at once. Without the flag the first one
	// would write the item back with the fields below it still holding old values.
	fillingFields = true;
	ui->positionX->setValue(info.pos.x);
	ui->positionY->setValue(info.pos.y);
	ui->rotation->setValue(info.rot);
	// The fields show pixels, not scale: a scale of 0.5 on a source 1920 wide reads 960.
	// WriteTransform divides by the same width to get back.
	ui->sizeX->setValue(info.scale.x * width);
	ui->sizeY->setValue(info.scale.y * height);
	ui->align->setCurrentIndex(AlignIndex(info.alignment));
	// The list's entries must stand in the order of the bounds enum, since the index is cast to
	// the type here and back in WriteTransform.
	ui->boundsType->setCurrentIndex(int(info.bounds_type));
	ui->boundsAlign->setCurrentIndex(AlignIndex(info.bounds_alignment));
	ui->boundsWidth->setValue(info.bounds.x);
	ui->boundsHeight->setValue(info.bounds.y);
	ui->cropLeft->setValue(crop.left);
	ui->cropRight->setValue(crop.right);
	ui->cropTop->setValue(crop.top);
	ui->cropBottom->setValue(crop.bottom);
	fillingFields = false;

	setWindowTitle(
	    QTStr("Basic.TransformWindow.Title").arg(QT_UTF8(vek_source_get_name(source))));
}

// Rebuilds the whole transform from the fields, whichever one was edited, so all of them must be
// up to date before it is called.
void VEKBasicTransform::WriteTransform()
{
	if (!item)
		return;
	vek_source_t *source = vek_sceneitem_get_source(item);
	double width = double(vek_source_get_width(source));
	double height = double(vek_source_get_height(source));

	vek_transform_info old;
	vek_sceneitem_get_info(item, &old);

	vek_transform_info info = {};
	info.pos.x = float(ui->positionX->value());
	info.pos.y = float(ui->positionY->value());
	info.rot = float(ui->rotation->value());
	/* A source without width or height has no scale to derive: that axis
	 * keeps its own. */
	info.scale.x = width > 0 ? float(ui->sizeX->value() / width) : old.scale.x;
	info.scale.y = height > 0 ? float(ui->sizeY->value() / height) : old.scale.y;
	info.alignment = AlignAt(ui->align->currentIndex());
	info.bounds_type = vek_bounds_type(ui->boundsType->currentIndex());
	info.bounds_alignment = AlignAt(ui->boundsAlign->currentIndex());
	info.bounds.x = float(ui->boundsWidth->value());
	info.bounds.y = float(ui->boundsHeight->value());

	// Setting the info can raise item_transform, and a refresh then would reload the fields the
	// user is typing in.
	writingItem = true;
	vek_sceneitem_set_info(item, &info);
	writingItem = false;
}

void VEKBasicTransform::OnControlChanged()
{
	if (fillingFields)
		return;
	WriteTransform();
}

// The bounds fields are enabled or disabled before the fillingFields check, so a refresh that
// changes the type updates them too.
void VEKBasicTransform::OnBoundsType(int index)
{
	if (index == -1)
		return;
	bool bounded = index != 0;
	ui->boundsAlign->setEnabled(bounded);
	ui->boundsWidth->setEnabled(bounded);
	ui->boundsHeight->setEnabled(bounded);

	if (fillingFields || !item)
		return;
	vek_transform_info info;
	vek_sceneitem_get_info(item, &info);
	// The item still has its former type here. On leaving "none" the bounds start at the source's
	// size, for example 1920 by 1080, in place of what the fields held.
	if (info.bounds_type == VEK_BOUNDS_NONE) {
		vek_source_t *source = vek_sceneitem_get_source(item);
		ui->boundsWidth->setValue(double(vek_source_get_width(source)));
		ui->boundsHeight->setValue(double(vek_source_get_height(source)));
	}
	// Needed even after the two setters above: when they change no value they emit nothing, and
	// the new type would not reach the item.
	WriteTransform();
}

void VEKBasicTransform::OnCropChanged()
{
	if (fillingFields || !item)
		return;
	vek_sceneitem_crop crop;
	crop.left = ui->cropLeft->value();
	crop.top = ui->cropTop->value();
	crop.right = ui->cropRight->value();
	crop.bottom = ui->cropBottom->value();

	writingItem = true;
	vek_sceneitem_set_crop(item, &crop);
	writingItem = false;
}

// writingItem stays clear here, so a change this makes to the shown item comes back through
// OnItemTransform and refreshes the fields.
void VEKBasicTransform::ResetTransform()
{
	InvokeOnUIThread(
	    &transforms, [](ItemTransforms *target) { target->ResetItemTransforms(); },
	    Qt::AutoConnection);
}

void VEKBasicTransform::ShowNoSelection()
{
	setWindowTitle(QTStr("Basic.TransformWindow.NoSelectedSource"));
}

void VEKBasicTransform::OnItemTransform(void *data, calldata_t *params)
{
	auto *dialog = static_cast<VEKBasicTransform *>(data);
	auto *changed = static_cast<vek_sceneitem_t *>(calldata_ptr(params, "item"));
	/* writingItem is set only on the UI thread around our own write. */
	if (changed == dialog->item && !dialog->writingItem)
		InvokeOnUIThread(
		    dialog, [](auto *target) { target->RefreshControls(); }, Qt::AutoConnection);
}

// Losing the shown item moves the dialog to the first one still selected in the scene, or disables
// it if there is none.
void VEKBasicTransform::OnItemRemoved(void *data, calldata_t *params)
{
	auto *dialog = static_cast<VEKBasicTransform *>(data);
	auto *removed = static_cast<vek_sceneitem_t *>(calldata_ptr(params, "item"));
	auto *scene = static_cast<vek_scene_t *>(calldata_ptr(params, "scene"));
	if (removed == dialog->item)
		dialog->ShowItem(FindFirstSelected(scene));
}

// The item selected last is the one shown, even while others stay selected.
void VEKBasicTransform::OnItemSelect(void *data, calldata_t *params)
{
	auto *dialog = static_cast<VEKBasicTransform *>(data);
	auto *selected = static_cast<vek_sceneitem_t *>(calldata_ptr(params, "item"));
	if (selected != dialog->item)
		dialog->ShowItem(VEKSceneItem(selected));
}

void VEKBasicTransform::OnItemDeselect(void *data, calldata_t *params)
{
	auto *dialog = static_cast<VEKBasicTransform *>(data);
	auto *deselected = static_cast<vek_sceneitem_t *>(calldata_ptr(params, "item"));
	auto *scene = static_cast<vek_scene_t *>(calldata_ptr(params, "scene"));
	if (deselected != dialog->item)
		return;
	/* Queued in order before the item: a title set by a refresh wins. */
	InvokeOnUIThread(
	    dialog, [](auto *target) { target->ShowNoSelection(); }, Qt::AutoConnection);
	dialog->ShowItem(FindFirstSelected(scene));
}

// Only channel 0 is followed; a change on another channel leaves the dialog as it is.
void VEKBasicTransform::OnChannelChanged(void *data, calldata_t *params)
{
	auto *dialog = static_cast<VEKBasicTransform *>(data);
	if (calldata_int(params, "channel") != 0)
		return;
	auto *source = static_cast<vek_source_t *>(calldata_ptr(params, "source"));
	vek_scene_t *scene = source ? vek_scene_from_source(source) : nullptr;
	/* The program's transition takes the channel at every switch and
	 * swap: it holds no items to follow, so the scene followed stays. */
	if (!scene)
		return;
	/* The connections are the UI thread's: follow from there. */
	VEKScene held(scene);
	// The captured handle keeps the scene alive until the call runs, which may be after this
	// signal has returned.
	InvokeOnUIThread(
	    dialog,
	    [held](VEKBasicTransform *target) {
		    target->FollowScene(held);
		    target->ShowItem(FindFirstSelected(held));
	    },
	    Qt::AutoConnection);
}

// Moves the signal connections only; the item on show stays until ShowItem brings another.
void VEKBasicTransform::OnSceneChanged(QListWidgetItem *current, QListWidgetItem *)
{
	if (!current)
		return;
	VEKScene scene = current->data(Qt::UserRole).value<VEKScene>();
	FollowScene(scene);
}
