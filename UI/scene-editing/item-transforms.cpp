/*
 * Changes the placement of scene items and records each change for undo. The menu actions pass an
 * effect to TransformAction, which saves the transform states as JSON before and after it and
 * pushes both as one entry. Nudges take another path: the first one of a burst saves the state,
 * and a timer restarted by each further nudge writes the entry. Rotating, flipping and centring
 * share one method: measure the item's box on the canvas, then shift its position by the
 * difference. Fitting the canvas to a source also resets video and outputs before it places the
 * items.
 */
#include "scene-editing/item-transforms.hpp"
#include "main-window/core-resets.hpp"
#include "main-window/program-context.hpp"
#include "main-window/source-tree.hpp"
#include "output/output-setup.hpp"
#include "dialogs/transform-dialog.hpp"
#include "scene-editing/preview-canvas.hpp"
#include "widgets/qt-wrappers.hpp"
#include "widgets/undo-stack.hpp"
#include "vek-app.hpp"

#include <QAction>
#include <QKeySequence>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cfloat>
#include <string>
#include <vector>

namespace
{

// With allItems false the states cover the selected items. The JSON is copied into the string
// before the data handle is released; no data gives an empty string.
std::string TransformStates(vek_scene_t *scene, bool allItems)
{
	VEKData states(vek_scene_save_transform_states(scene, allItems), VEKTakeRef());
	const char *json = states ? vek_data_get_json(states) : nullptr;
	return json ? json : "";
}

// Undo and redo use the same kind of restorer and differ only in the text they get: before for
// undo, after for redo.
void PushTransformEntry(ProgramContext &context, const char *key, vek_scene_t *scene,
			const std::string &before, const std::string &after)
{
	const char *name = vek_source_get_name(vek_scene_get_source(scene));
	context.Undo().add_action(
	    QTStr(key).arg(QT_UTF8(name)), VEKBasicPreview::TransformStatesRestorer(context),
	    VEKBasicPreview::TransformStatesRestorer(context), before, after, false);
}

/* The corners of the item's box on the canvas: top-left and bottom-right. */
void ItemBox(vek_sceneitem_t *item, vec3 &tl, vec3 &br)
{
	matrix4 box;
	vek_sceneitem_get_box_transform(item, &box);
	// Starting from the opposite extremes lets the first corner replace both values. All four
	// corners are needed because rotation or a flip moves the item's own (0, 0) corner away from
	// the top left. A 200 x 100 item turned 90 degrees clockwise about its corner at (300, 50)
	// gives (200, 50) and (300, 250).
	vec3_set(&tl, FLT_MAX, FLT_MAX, 0.0f);
	vec3_set(&br, -FLT_MAX, -FLT_MAX, 0.0f);
	const float corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
	for (const auto &c : corners) {
		vec3 p;
		vec3_set(&p, c[0], c[1], 0.0f);
		vec3_transform(&p, &p, &box);
		vec3_min(&tl, &tl, &p);
		vec3_max(&br, &br, &p);
	}
}

vec3 ItemTopLeft(vek_sceneitem_t *item)
{
	vec3 tl, br;
	ItemBox(item, tl, br);
	return tl;
}

// Shifts the position by the distance between the box corners instead of setting it to p, since
// position and top left differ under rotation, flips or other alignments. With the position at
// (300, 50), the box at (200, 50) and p at (0, 0), the position becomes (100, 0).
void MoveItemTopLeftTo(vek_sceneitem_t *item, const vec3 &p)
{
	vec2 pos;
	vek_sceneitem_get_pos(item, &pos);
	vec3 cur = ItemTopLeft(item);
	pos.x += p.x - cur.x;
	pos.y += p.y - cur.y;
	vek_sceneitem_set_pos(item, &pos);
}

/* Runs f over every item, those inside groups before their group, and
 * keeps what f does only for selected, unlocked items. */
template <typename F> void ForSelectedUnlocked(vek_scene_t *scene, F f)
{
	// The enumeration takes a plain function and one pointer, so this struct carries f through to
	// it, also into groups.
	struct Walk {
		F &f;
		static bool Each(vek_scene_t *, vek_sceneitem_t *item, void *param)
		{
			auto *walk = static_cast<Walk *>(param);
			// The group's own selection and lock are not looked at here, so a selected, unlocked
			// item is reached even inside a locked group.
			if (vek_sceneitem_is_group(item))
				vek_sceneitem_group_enum_items(item, Each, param);
			if (vek_sceneitem_selected(item) && !vek_sceneitem_locked(item))
				walk->f(item);
			return true;
		}
	} walk{f};
	vek_scene_enum_items(scene, Walk::Each, &walk);
}

// Replaces the whole placement, position, scale and rotation included, so nothing of the earlier
// one carries over. The crop is not touched; ResetItemTransforms clears it separately.
void SetPlacement(vek_sceneitem_t *item, vek_bounds_type bounds, const vec2 &size)
{
	vek_transform_info info = {};
	vec2_set(&info.pos, 0.0f, 0.0f);
	vec2_set(&info.scale, 1.0f, 1.0f);
	info.rot = 0.0f;
	info.alignment = VEK_ALIGN_LEFT | VEK_ALIGN_TOP;
	info.bounds_type = bounds;
	info.bounds_alignment = VEK_ALIGN_CENTER;
	info.bounds = size;
	vek_sceneitem_set_info(item, &info);
}

// Turns the item but keeps the top left of its box where it was. The angle is wrapped to stay
// between -360 and 360: 270 plus 90 gives 360, which becomes 0.
void RotateBy(vek_sceneitem_t *item, float angle)
{
	vec3 tl = ItemTopLeft(item);
	float rot = vek_sceneitem_get_rot(item) + angle;
	if (rot >= 360.0f)
		rot -= 360.0f;
	else if (rot <= -360.0f)
		rot += 360.0f;
	vek_sceneitem_set_rot(item, rot);
	// The move below measures the new box, so the transform must be brought up to date first; with
	// the old box the difference would be zero and the item would stay shifted.
	vek_sceneitem_force_update_transform(item);
	MoveItemTopLeftTo(item, tl);
}

// A factor of -1 mirrors the item about its position, so the box is moved back. A left-aligned
// item 50 wide at x 100 covers 50 to 100 once flipped, and its position then goes to 150.
void ScaleBy(vek_sceneitem_t *item, float x, float y)
{
	vec3 tl = ItemTopLeft(item);
	vec2 scale;
	vek_sceneitem_get_scale(item, &scale);
	scale.x *= x;
	scale.y *= y;
	vek_sceneitem_set_scale(item, &scale);
	vek_sceneitem_force_update_transform(item);
	MoveItemTopLeftTo(item, tl);
}

// Returning true keeps the enumeration going. A locked group is skipped with its contents, and a
// selected group moves as a whole: its children are not visited, or they would move twice.
bool NudgeItem(vek_scene_t *, vek_sceneitem_t *item, void *param)
{
	const vec2 &offset = *static_cast<vec2 *>(param);
	if (vek_sceneitem_locked(item))
		return true;
	if (vek_sceneitem_selected(item)) {
		vec2 pos;
		vek_sceneitem_get_pos(item, &pos);
		vec2_add(&pos, &pos, &offset);
		vek_sceneitem_set_pos(item, &pos);
	} else if (vek_sceneitem_is_group(item)) {
		/* The offset is on the canvas: into the group's space without
		 * its translation. */
		matrix4 transform;
		vek_sceneitem_get_draw_transform(item, &transform);
		vec4_set(&transform.t, 0.0f, 0.0f, 0.0f, 1.0f);
		// The draw transform leads from the group to the canvas, so its inverse turns a canvas
		// step into a group step. In a group scaled by 2, a nudge of (10, 0) becomes (5, 0) for
		// the children and still shows as 10 on the canvas.
		matrix4_inv(&transform, &transform);
		vec3 v;
		vec3_set(&v, offset.x, offset.y, 0.0f);
		vec3_transform(&v, &v, &transform);
		vec2 inner;
		vec2_set(&inner, v.x, v.y);
		vek_sceneitem_group_enum_items(item, NudgeItem, &inner);
	}
	return true;
}

// The base size, in which items are placed, not the size the output is scaled to.
vec2 CanvasSize()
{
	vek_video_info ovi = {};
	vek_get_video_info(&ovi);
	vec2 size;
	vec2_set(&size, (float)ovi.base_width, (float)ovi.base_height);
	return size;
}

} // namespace

ItemTransforms::ItemTransforms(ProgramContext &context, const Parts &parts, const Widgets &widgets)
    : context(context), parts(parts), widgets(widgets)
{
	AddNudgeKeys();
}

ItemTransforms::~ItemTransforms() = default;

/* Only while the preview has the focus: elsewhere the arrows move through
 * lists and fields. */
void ItemTransforms::AddNudgeKeys()
{
	const struct {
		QKeySequence keys;
		void (ItemTransforms::*slot)();
	} nudges[] = {
	    {Qt::Key_Up, &ItemTransforms::NudgeUp},
	    {Qt::Key_Down, &ItemTransforms::NudgeDown},
	    {Qt::Key_Left, &ItemTransforms::NudgeLeft},
	    {Qt::Key_Right, &ItemTransforms::NudgeRight},
	    {Qt::SHIFT | Qt::Key_Up, &ItemTransforms::NudgeUpFar},
	    {Qt::SHIFT | Qt::Key_Down, &ItemTransforms::NudgeDownFar},
	    {Qt::SHIFT | Qt::Key_Left, &ItemTransforms::NudgeLeftFar},
	    {Qt::SHIFT | Qt::Key_Right, &ItemTransforms::NudgeRightFar},
	};
	for (const auto &n : nudges) {
		// The preview is the action's parent, so it owns it, and addAction makes the shortcut
		// active there. Without the widget context it would fire for the whole window.
		auto *nudge = new QAction(widgets.preview);
		nudge->setShortcut(n.keys);
		nudge->setShortcutContext(Qt::WidgetShortcut);
		widgets.preview->addAction(nudge);
		connect(nudge, &QAction::triggered, this, n.slot);
	}
}

// The effect must finish its changes before it returns, as the second state is read straight after
// it. With no current scene the effect is not run. The states are not compared, so an effect that
// changes nothing still pushes an entry.
void ItemTransforms::TransformAction(const char *key,
				     const std::function<void(vek_scene_t *)> &effect)
{
	VEKScene scene = context.GetCurrentScene();
	if (!scene)
		return;
	std::string before = TransformStates(scene, false);
	effect(scene);
	PushTransformEntry(context, key, scene, before, TransformStates(scene, false));
}

void ItemTransforms::ResetItemTransforms()
{
	TransformAction("Undo.Transform.Reset", [](vek_scene_t *scene) {
		ForSelectedUnlocked(scene, [](vek_sceneitem_t *item) {
			// Deferring joins the placement and the crop into one update; each begin needs its
			// end.
			vek_sceneitem_defer_update_begin(item);
			vec2 none = {};
			SetPlacement(item, VEK_BOUNDS_NONE, none);
			vek_sceneitem_crop crop = {};
			vek_sceneitem_set_crop(item, &crop);
			vek_sceneitem_defer_update_end(item);
		});
	});
}

void ItemTransforms::RotateItemsClockwise()
{
	// Positive angles turn clockwise, as y grows downwards on the canvas.
	TransformAction("Undo.Transform.Rotate", [](vek_scene_t *scene) {
		ForSelectedUnlocked(scene, [](vek_sceneitem_t *item) { RotateBy(item, 90.0f); });
	});
}

void ItemTransforms::RotateItemsCounterClockwise()
{
	TransformAction("Undo.Transform.Rotate", [](vek_scene_t *scene) {
		ForSelectedUnlocked(scene, [](vek_sceneitem_t *item) { RotateBy(item, -90.0f); });
	});
}

void ItemTransforms::RotateItemsHalfTurn()
{
	TransformAction("Undo.Transform.Rotate", [](vek_scene_t *scene) {
		ForSelectedUnlocked(scene, [](vek_sceneitem_t *item) { RotateBy(item, 180.0f); });
	});
}

void ItemTransforms::FlipItemsHorizontally()
{
	TransformAction("Undo.Transform.HFlip", [](vek_scene_t *scene) {
		ForSelectedUnlocked(scene,
				    [](vek_sceneitem_t *item) { ScaleBy(item, -1.0f, 1.0f); });
	});
}

void ItemTransforms::FlipItemsVertically()
{
	TransformAction("Undo.Transform.VFlip", [](vek_scene_t *scene) {
		ForSelectedUnlocked(scene,
				    [](vek_sceneitem_t *item) { ScaleBy(item, 1.0f, -1.0f); });
	});
}

// Puts the item at the origin with bounds as large as the canvas. It differs from
// StretchItemsToScreen in the bounds type alone, and both leave the crop as it is.
void ItemTransforms::FitItemsToScreen()
{
	TransformAction("Undo.Transform.FitToScreen", [](vek_scene_t *scene) {
		vec2 canvas = CanvasSize();
		ForSelectedUnlocked(scene, [&canvas](vek_sceneitem_t *item) {
			SetPlacement(item, VEK_BOUNDS_SCALE_INNER, canvas);
		});
	});
}

void ItemTransforms::StretchItemsToScreen()
{
	TransformAction("Undo.Transform.StretchToScreen", [](vek_scene_t *scene) {
		vec2 canvas = CanvasSize();
		ForSelectedUnlocked(scene, [&canvas](vek_sceneitem_t *item) {
			SetPlacement(item, VEK_BOUNDS_STRETCH, canvas);
		});
	});
}

void ItemTransforms::CenterSelectedItems(CenterAxes axes)
{
	std::vector<VEKSceneItem> items;
	for (VEKSceneItem &item : widgets.sources->SelectedItems()) {
		vek_source_t *source = vek_sceneitem_get_source(item);
		vec2 scale;
		vek_sceneitem_get_scale(item, &scale);
		// Items that are zero wide or high have no area to centre, and would still pull the common
		// box towards their position.
		if ((float)vek_source_get_width(source) * scale.x != 0.0f &&
		    (float)vek_source_get_height(source) * scale.y != 0.0f)
			items.push_back(item);
	}
	if (items.empty())
		return;

	/* From the lowest float, so items wholly at negative coordinates are
	 * centred too. */
	vec3 tl, br;
	vec3_set(&tl, FLT_MAX, FLT_MAX, 0.0f);
	vec3_set(&br, -FLT_MAX, -FLT_MAX, 0.0f);
	for (const VEKSceneItem &item : items) {
		vec3 itl, ibr;
		ItemBox(item, itl, ibr);
		vec3_min(&tl, &tl, &itl);
		vec3_max(&br, &br, &ibr);
	}
	vec2 canvas = CanvasSize();
	vec3 offset;
	// One offset for all keeps the items' arrangement. On a 1920 wide canvas, items at 100 to 300
	// and 500 to 700 share the centre 400, so both move by 560.
	vec3_set(&offset, canvas.x / 2.0f - (br.x + tl.x) / 2.0f,
		 canvas.y / 2.0f - (tl.y + br.y) / 2.0f, 0.0f);

	for (const VEKSceneItem &item : items) {
		vec3 cur = ItemTopLeft(item);
		vec3 p;
		vec3_add(&p, &cur, &offset);
		if (axes == CenterAxes::YAxisOnly)
			p.x = cur.x;
		else if (axes == CenterAxes::XAxisOnly)
			p.y = cur.y;
		MoveItemTopLeftTo(item, p);
	}
}

void ItemTransforms::CenterItemsOnScreen()
{
	// The scene argument goes unused because the items come from the source tree's selected rows;
	// TransformAction still supplies the undo entry.
	TransformAction("Undo.Transform.Center",
			[this](vek_scene_t *) { CenterSelectedItems(CenterAxes::BothAxes); });
}

void ItemTransforms::CenterItemsVertically()
{
	TransformAction("Undo.Transform.VCenter",
			[this](vek_scene_t *) { CenterSelectedItems(CenterAxes::YAxisOnly); });
}

void ItemTransforms::CenterItemsHorizontally()
{
	TransformAction("Undo.Transform.HCenter",
			[this](vek_scene_t *) { CenterSelectedItems(CenterAxes::XAxisOnly); });
}

void ItemTransforms::Nudge(float x, float y)
{
	if (widgets.preview->Locked())
		return;
	VEKScene scene = context.GetCurrentScene();
	if (!scene)
		return;

	// The first nudge of a burst saves the state before anything moves. All items are saved, since
	// NudgeItem also reaches into groups that are not selected themselves.
	if (!nudgeBurstOpen) {
		nudgeBurstOpen = true;
		std::string before = TransformStates(scene, true);
		auto *timer = new QTimer(this);
		timer->setSingleShot(true);
		nudgeUndoTimer = timer;
		connect(timer, &QTimer::timeout, this, [this, before, timer] {
			VEKScene current = context.GetCurrentScene();
			if (current)
				PushTransformEntry(context, "Undo.Transform", current, before,
						   TransformStates(current, true));
			// Cleared so that the next nudge saves a fresh state and makes its own timer. The
			// lambda deletes the timer it captured, as the member may point to a newer one by the
			// time the deletion runs.
			nudgeBurstOpen = false;
			timer->deleteLater();
		});
	}
	if (nudgeUndoTimer) {
		// Each nudge pushes the entry back by the full delay: at 1000 ms, five presses 200 ms
		// apart make one entry, a second after the last.
		nudgeUndoTimer->stop();
		nudgeUndoTimer->start(nudgeUndoDelayMs);
	} else {
		blog(LOG_ERROR, "No nudge timer!");
	}

	vec2 offset;
	vec2_set(&offset, x, y);
	vek_scene_enum_items(scene, NudgeItem, &offset);
}

// One canvas pixel; y grows downwards, so up is negative.
void ItemTransforms::NudgeUp()
{
	Nudge(0.0f, -1.0f);
}
void ItemTransforms::NudgeDown()
{
	Nudge(0.0f, 1.0f);
}
void ItemTransforms::NudgeLeft()
{
	Nudge(-1.0f, 0.0f);
}
void ItemTransforms::NudgeRight()
{
	Nudge(1.0f, 0.0f);
}
// The Shift variants go ten pixels at a time.
void ItemTransforms::NudgeUpFar()
{
	Nudge(0.0f, -10.0f);
}
void ItemTransforms::NudgeDownFar()
{
	Nudge(0.0f, 10.0f);
}
void ItemTransforms::NudgeLeftFar()
{
	Nudge(-10.0f, 0.0f);
}
void ItemTransforms::NudgeRightFar()
{
	Nudge(10.0f, 0.0f);
}

void ItemTransforms::ResizeOutputSizeOfSource()
{
	if (vek_video_active())
		return;
	VEKSceneItem item = context.GetCurrentSceneItem();
	vek_source_t *source = item ? vek_sceneitem_get_source(item) : nullptr;
	const uint32_t cx = source ? vek_source_get_width(source) : 0;
	const uint32_t cy = source ? vek_source_get_height(source) : 0;
	/* Only the item menu offers it, for sources of at least 8 x 8. */
	if (cx < 8 || cy < 8)
		return;

	QMessageBox ask(widgets.dialogParent);
	ask.setIcon(QMessageBox::Warning);
	ask.setWindowTitle(QTStr("ResizeOutputSizeOfSource"));
	ask.setText(QTStr("ResizeOutputSizeOfSource.Text") + "\n\n" +
		    QTStr("ResizeOutputSizeOfSource.Continue"));
	QPushButton *yes = ask.addButton(QTStr("Yes"), QMessageBox::YesRole);
	ask.addButton(QTStr("No"), QMessageBox::NoRole);
	ask.exec();
	if (ask.clickedButton() != yes)
		return;

	config_t *profile = context.GetProfileConfig();
	const char *keys[] = {"BaseCX", "BaseCY", "OutputCX", "OutputCY"};
	// Kept to put the profile back if the new size is refused.
	uint64_t old[4];
	for (int i = 0; i < 4; i++)
		old[i] = config_get_uint(profile, "Video", keys[i]);
	// Canvas and output get the same size, so the output is not rescaled.
	const uint64_t wanted[4] = {cx, cy, cx, cy};
	for (int i = 0; i < 4; i++)
		config_set_uint(profile, "Video", keys[i], wanted[i]);

	/* A refused size must not reach basic.ini: the next start would fail
	 * on it. */
	if (parts.resets.ResetVideo() != VEK_VIDEO_SUCCESS) {
		for (int i = 0; i < 4; i++)
			config_set_uint(profile, "Video", keys[i], old[i]);
		parts.resets.ResetVideo();
		parts.outputs.ResetOutputs();
		VEKMessageBox::critical(widgets.dialogParent, QTStr("ResizeOutputSizeOfSource"),
					QTStr("ResizeOutputSizeOfSource.Failed"));
		return;
	}
	// The profile is saved only now that the size was accepted. The fit comes last because
	// CanvasSize must already report the new canvas.
	parts.outputs.ResetOutputs();
	config_save_safe(profile, "tmp", nullptr);
	FitItemsToScreen();
}

void ItemTransforms::CopyItemTransform()
{
	VEKSceneItem item = context.GetCurrentSceneItem();
	if (!item)
		return;
	// Placement and crop are separate in the core, so both are kept, and PasteItemTransform sets
	// both.
	vek_sceneitem_get_info(item, &transformClipboard);
	vek_sceneitem_get_crop(item, &transformClipboardCrop);
	widgets.pasteTransform->setEnabled(true);
	transformCopied = true;
}

void ItemTransforms::PasteItemTransform()
{
	TransformAction("Undo.Transform.Paste", [this](vek_scene_t *scene) {
		/* Top-level items only, locked or not. */
		auto each = [](vek_scene_t *, vek_sceneitem_t *item, void *param) {
			if (!vek_sceneitem_selected(item))
				return true;
			auto *self = static_cast<ItemTransforms *>(param);
			vek_sceneitem_defer_update_begin(item);
			vek_sceneitem_set_info(item, &self->transformClipboard);
			vek_sceneitem_set_crop(item, &self->transformClipboardCrop);
			vek_sceneitem_defer_update_end(item);
			return true;
		};
		vek_scene_enum_items(scene, each, this);
	});
}

void ItemTransforms::OpenTransformDialog()
{
	// The old dialog goes first, so two are not open together, and it closes even when there is no
	// item to edit.
	if (transformWindow)
		transformWindow->close();
	if (!context.GetCurrentSceneItem())
		return;
	transformWindow = new VEKBasicTransform(widgets.dialogParent, context, *this);
	// The dialog is the receiver, so Qt drops this connection when it is deleted.
	connect(widgets.scenes, &QListWidget::currentItemChanged, transformWindow,
		&VEKBasicTransform::OnSceneChanged);
	transformWindow->setAttribute(Qt::WA_DeleteOnClose, true);
	transformWindow->show();
}

VEKBasicTransform *ItemTransforms::TransformDialog() const
{
	return transformWindow;
}

void ItemTransforms::DeleteTransformDialog()
{
	// Deleting null does nothing, and the QPointer becomes null by itself afterwards.
	delete transformWindow.data();
}
