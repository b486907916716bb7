/*
 * Turns mouse, wheel and key input into selection, transform edits, panning and zooming of the
 * current scene. A press records the start position, the handle grabbed, the selection and the
 * transform states; moves then choose between panning, a rubber band, moving the selection and
 * dragging a handle; the release settles the selection, ends the deferred group resize and adds an
 * undo action if the states changed. Positions are converted from logical widget pixels to canvas
 * units through the area's placement and the device pixel ratio. Attach has to come before any
 * event that uses the scene or the placement.
 */
#include "scene-editing/preview-canvas.hpp"
#include "main-window/program-context.hpp"
#include "scene-editing/main-preview.hpp"
#include "widgets/undo-stack.hpp"
#include "vek-app.hpp"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

using namespace PreviewGeometry;

namespace
{

vec2 ToVec2(QPointF p)
{
	vec2 out;
	vec2_set(&out, (float)p.x(), (float)p.y());
	return out;
}

/* Selects item and deselects every other one, inside groups too; none
 * deselects everything. */
void SelectOnly(vek_scene_t *scene, vek_sceneitem_t *only)
{
	// Calls select only where the state differs; with a null item the comparison is false for each
	// item, so whatever was selected is deselected.
	auto keep = [only](vek_sceneitem_t *item) {
		if (vek_sceneitem_selected(item) != (item == only))
			vek_sceneitem_select(item, item == only);
		return true;
	};
	ForEachItem(scene, nullptr, [&](vek_sceneitem_t *item) {
		keep(item);
		if (vek_sceneitem_is_group(item))
			ForEachItem(nullptr, item, keep);
		return true;
	});
}

/* The items of list that are still top-level items of scene. */
std::vector<vek_sceneitem_t *> StillInScene(vek_scene_t *scene,
					    const std::vector<vek_sceneitem_t *> &list)
{
	// The pointers in list may be stale, so they are only compared with the scene's present items
	// and never dereferenced. The result keeps the order of list.
	std::vector<vek_sceneitem_t *> present;
	ForEachItem(scene, nullptr, [&](vek_sceneitem_t *item) {
		present.push_back(item);
		return true;
	});
	std::vector<vek_sceneitem_t *> kept;
	for (vek_sceneitem_t *item : list)
		if (std::find(present.begin(), present.end(), item) != present.end())
			kept.push_back(item);
	return kept;
}

// Missing data or missing JSON becomes an empty string, so the result can be compared and stored
// without null checks.
std::string JsonOf(vek_data_t *data)
{
	const char *json = data ? vek_data_get_json(data) : nullptr;
	return json ? json : "";
}

} // namespace

VEKBasicPreview::VEKBasicPreview(QWidget *parent, Qt::WindowFlags flags)
    : VEKQTDisplay(parent, flags)
{
	// Without tracking, Qt sends move events only while a button is down, and the hover highlight
	// and handle cursors would not follow the mouse.
	setAttribute(Qt::WA_MouseTracking, true);
}

VEKBasicPreview::~VEKBasicPreview()
{
	// The textures and buffers may only be destroyed inside the graphics context. Each is created
	// lazily, so it may still be null here.
	vek_enter_graphics();
	if (overflowTexture)
		gs_texture_destroy(overflowTexture);
	if (quadBuffer)
		gs_vertexbuffer_destroy(quadBuffer);
	if (discBuffer)
		gs_vertexbuffer_destroy(discBuffer);
	vek_leave_graphics();
}

void VEKBasicPreview::Attach(ProgramContext &programContext, MainPreview &area)
{
	context = &programContext;
	view = &area;
}

void VEKBasicPreview::SetScalingLevel(int level)
{
	// Each level is a factor of 1.125: level 0 gives 1, level 2 gives about 1.27 and level -1
	// about 0.89.
	float amount = powf(1.125f, (float)level);
	SetScalingAmount(amount);
	scalingLevel = level;
}

void VEKBasicPreview::SetScalingAmount(float amount)
{
	// The offset grows with the zoom, so an offset of 80 becomes 90 when the amount goes from 1 to
	// 1.125. This has to happen before the old amount, the divisor, is overwritten.
	vec2_mulf(&scrollOffset, &scrollOffset, amount / scalingAmount);
	scalingAmount = amount;
}

void VEKBasicPreview::SetSpacingItem(VEKSceneItem item)
{
	/* The previous item is released outside the lock. */
	std::unique_lock<std::mutex> lock(selectionMutex);
	std::swap(spacingItem, item);
	lock.unlock();
}

float VEKBasicPreview::DeviceRatio() const
{
	return view ? view->GetDevicePixelRatio() : 1.0f;
}

float VEKBasicPreview::PreviewScale() const
{
	return View().GetPlacement().scale;
}

vec2 VEKBasicPreview::CanvasPosFromEvent(QMouseEvent *event) const
{
	PreviewPlacement where = View().GetPlacement();
	float r = DeviceRatio();
	QPoint at = event->position().toPoint();
	vec2 pos;
	// The placement is in device pixels and the event in logical ones. With ratio 2, where.x 100
	// and scale 0.5, an event at x 150 gives (150 - 50) * 2 / 0.5 = 400.
	vec2_set(&pos, ((float)at.x() - (float)where.x / r) * r / where.scale,
		 ((float)at.y() - (float)where.y / r) * r / where.scale);
	return pos;
}

vec2 VEKBasicPreview::RoundedCanvasPos(QPointF logical) const
{
	// Expects a position already relative to the canvas's top left corner, in logical pixels. With
	// scale 0.5 and ratio 2, s is 0.25, so 100 becomes 400.
	float s = PreviewScale() / DeviceRatio();
	vec2 pos;
	vec2_set(&pos, std::round((float)logical.x() / s), std::round((float)logical.y() / s));
	return pos;
}

// Reads the config afresh on each call, so a changed setting takes effect even during a drag.
// Without video info the canvas size keeps the defaults of SnapSettings.
SnapSettings VEKBasicPreview::ReadSnapSettings() const
{
	config_t *global = App()->GlobalConfig();
	SnapSettings snap;
	snap.enabled = config_get_bool(global, "BasicWindow", "SnappingEnabled");
	snap.screen = config_get_bool(global, "BasicWindow", "ScreenSnapping");
	snap.source = config_get_bool(global, "BasicWindow", "SourceSnapping");
	snap.center = config_get_bool(global, "BasicWindow", "CenterSnapping");
	snap.distance = config_get_double(global, "BasicWindow", "SnapDistance");
	snap.previewScale = PreviewScale();
	vek_video_info ovi;
	if (vek_get_video_info(&ovi)) {
		snap.canvasCX = (float)ovi.base_width;
		snap.canvasCY = (float)ovi.base_height;
	}
	return snap;
}

void VEKBasicPreview::FindHandleAt(vec2 logical, bool prepareGroup)
{
	VEKScene scene = context->GetCurrentScene();
	if (!scene)
		return;
	float s = PreviewScale() / DeviceRatio();
	vec2 pos;
	vec2_divf(&pos, &logical, s);
	// The reach of 6 logical pixels is divided by s to stay the same on screen at any zoom; at s
	// 0.25 it is 24 canvas units. Hovering passes prepareGroup as false and stops here, so only a
	// press defers a group resize.
	if (!FindHandle(scene, pos, 6.0f / s, grab) || !grab.group || !prepareGroup)
		return;
	matrix4 draw;
	vek_sceneitem_get_draw_transform(grab.group, &draw);
	// Kept for the whole drag: mouseMoveEvent uses it to bring canvas positions into the group's
	// own coordinates.
	matrix4_inv(&groupInverse, &draw);
	if (deferredGroup)
		vek_sceneitem_defer_group_resize_end(deferredGroup);
	deferredGroup = VEKSceneItem(grab.group);
	vek_sceneitem_defer_group_resize_begin(deferredGroup);
}

void VEKBasicPreview::SelectOnlyItemAt(vec2 pos)
{
	VEKScene scene = context->GetCurrentScene();
	if (scene)
		SelectOnly(scene, TopItemAt(scene, pos, false));
}

// Without Control the item replaces the selection, and an empty spot clears it. With Control the
// item is toggled, and an empty spot changes nothing.
void VEKBasicPreview::ClickSelectAt(vec2 pos, bool control)
{
	if (!control) {
		SelectOnlyItemAt(pos);
		return;
	}
	VEKScene scene = context->GetCurrentScene();
	vek_sceneitem_t *item = scene ? TopItemAt(scene, pos, false) : nullptr;
	if (item)
		vek_sceneitem_select(item, !vek_sceneitem_selected(item));
}

void VEKBasicPreview::CollectBoxedItems(vec2 from, vec2 to)
{
	VEKScene scene = context->GetCurrentScene();
	if (!scene)
		return;
	if (cursor().shape() != Qt::CrossCursor)
		setCursor(Qt::CrossCursor);
	// The search runs before the lock is taken, so selectionMutex is held just for the hand-over.
	// The release later selects from this same list.
	std::vector<vek_sceneitem_t *> boxed = BoxedItems(scene, from, to);
	std::lock_guard<std::mutex> lock(selectionMutex);
	hoveredItems = std::move(boxed);
}

void VEKBasicPreview::SetHovered(vek_sceneitem_t *item)
{
	std::lock_guard<std::mutex> lock(selectionMutex);
	hoveredItems.clear();
	if (item)
		hoveredItems.push_back(item);
}

void VEKBasicPreview::UpdateHandleCursor(uint32_t handle)
{
	if (grab.item && vek_sceneitem_locked(grab.item)) {
		unsetCursor();
		return;
	}
	if (handle == HandleNone && !(cursor().shape() == Qt::OpenHandCursor && panMode))
		unsetCursor();
	// A handle shape is set only over the plain arrow, so the open hand of pan mode stays when the
	// mouse passes over a handle.
	if (cursor().shape() != Qt::ArrowCursor)
		return;
	switch (handle) {
	case HandleTop | HandleLeft:
	case HandleBottom | HandleRight:
		setCursor(Qt::SizeFDiagCursor);
		break;
	case HandleBottom | HandleLeft:
	case HandleTop | HandleRight:
		setCursor(Qt::SizeBDiagCursor);
		break;
	case HandleLeft:
	case HandleRight:
		setCursor(Qt::SizeHorCursor);
		break;
	case HandleTop:
	case HandleBottom:
		setCursor(Qt::SizeVerCursor);
		break;
	case HandleRotate:
		setCursor(Qt::OpenHandCursor);
		break;
	default:
		break;
	}
}

void VEKBasicPreview::mousePressEvent(QMouseEvent *event)
{
	// Panning takes the left press before anything else: buttonDown stays false and no undo states
	// are saved, so the release has no edit to finish.
	if (panMode && scalingEnabled && event->button() == Qt::LeftButton) {
		setCursor(Qt::ClosedHandCursor);
		panAnchor = event->position();
		return;
	}
	if (event->button() == Qt::RightButton) {
		panMode = false;
		setCursor(Qt::ArrowCursor);
	}
	if (locked) {
		VEKQTDisplay::mousePressEvent(event);
		return;
	}

	Qt::KeyboardModifiers mods = event->modifiers();
	VEKQTDisplay::mousePressEvent(event);
	if (event->button() == Qt::LeftButton)
		buttonDown = true;
	else if (event->button() != Qt::RightButton)
		return;

	VEKScene scene = context->GetCurrentScene();
	std::vector<vek_sceneitem_t *> snapshot;
	if (mods & Qt::AltModifier)
		cropMode = true;
	// The first move of a rubber band replaces the selection, so the items selected now are
	// remembered for the release to bring back when a modifier is held.
	if (scene && (mods & (Qt::AltModifier | Qt::ShiftModifier | Qt::ControlModifier)))
		snapshot = SelectedTopItems(scene);
	{
		std::lock_guard<std::mutex> lock(selectionMutex);
		selectionSnapshot = std::move(snapshot);
	}

	PreviewPlacement where = View().GetPlacement();
	float r = DeviceRatio();
	QPointF logical = event->position() - QPointF(where.x / r, where.y / r);
	FindHandleAt(ToVec2(logical), true);

	vec2 pos = RoundedCanvasPos(logical);
	// Decides what a drag without a handle will do: move the selection if true, otherwise first
	// try to select what lies under the press.
	pressOnSelected = scene && IsSelectedItemAt(scene, pos);
	/* As in the sources list, the item menu that this press opens is the
	 * one of the item under the cursor; a selection pressed on stays. */
	if (event->button() == Qt::RightButton && scene && !pressOnSelected &&
	    grab.handle == HandleNone)
		ClickSelectAt(pos, (mods & Qt::ControlModifier) != 0);
	vec2_zero(&appliedMoveOffset);
	{
		std::lock_guard<std::mutex> lock(selectionMutex);
		pressPos = pos;
		cursorPos = pos;
	}
	// The state before the edit. WriteUndo compares it with the state at release.
	undoStates =
	    scene ? VEKData(vek_scene_save_transform_states(scene, true), VEKTakeRef()) : VEKData();
	movedSincePress = false;
}

void VEKBasicPreview::mouseMoveEvent(QMouseEvent *event)
{
	movedSincePress = true;
	float r = DeviceRatio();
	// Only the left button alone pans. The movement is in logical pixels and is multiplied by the
	// device ratio, as scrollOffset counts device pixels.
	if (panMode && event->buttons() == Qt::LeftButton) {
		QPointF delta = event->position() - panAnchor;
		scrollOffset.x = (float)((double)scrollOffset.x + delta.x() * (double)r);
		scrollOffset.y = (float)((double)scrollOffset.y + delta.y() * (double)r);
		panAnchor = event->position();
		emit DisplayResized();
		return;
	}
	if (locked)
		return;

	VEKScene scene = context->GetCurrentScene();
	if (!buttonDown) {
		vec2 pos = CanvasPosFromEvent(event);
		vek_sceneitem_t *item = scene ? TopItemAt(scene, pos, true) : nullptr;
		PreviewPlacement where = View().GetPlacement();
		QPointF logical = event->position() - QPointF(where.x / r, where.y / r);
		SetHovered(item);
		if (dragged)
			return;
		{
			std::lock_guard<std::mutex> lock(selectionMutex);
			cursorPos = pos;
			pressPos = ToVec2(logical);
		}
		FindHandleAt(ToVec2(logical), false);
		UpdateHandleCursor(grab.handle);
		return;
	}

	vec2 start;
	{
		std::lock_guard<std::mutex> lock(selectionMutex);
		start = pressPos;
	}
	Qt::KeyboardModifiers mods = event->modifiers();
	bool control = (mods & Qt::ControlModifier) != 0;
	// The first move of a drag selects an unselected item under the press, so one gesture can
	// select and move it. If nothing there is selected afterwards, the drag becomes a rubber band.
	if (!dragged && !pressOnSelected && grab.handle == HandleNone) {
		ClickSelectAt(start, control);
		pressOnSelected = scene && IsSelectedItemAt(scene, start);
	}
	vec2 pos = CanvasPosFromEvent(event);
	pos.x = std::round(pos.x);
	pos.y = std::round(pos.y);

	if (grab.handle == HandleNone && !pressOnSelected) {
		rubberBand = true;
		if (!dragged)
			SelectOnlyItemAt(start);
		CollectBoxedItems(start, pos);
	} else if (grab.handle == HandleNone) {
		if (cursor().shape() != Qt::SizeAllCursor)
			setCursor(Qt::SizeAllCursor);
		rubberBand = false;
		vec2 offset;
		vec2_sub(&offset, &pos, &start);
		// Only the part not yet applied is moved. If a drag from 100 to 110 snapped to an offset
		// of 12, a next position of 115 gives 15 - 12 = 3 before snapping.
		vec2_sub(&offset, &offset, &appliedMoveOffset);
		if (scene) {
			if (!control)
				SnapMoveOffset(scene, ReadSnapSettings(), offset);
			vec2_add(&appliedMoveOffset, &appliedMoveOffset, &offset);
			MoveSelectedItems(scene, offset);
		}
	} else {
		// Leaves before dragged is set, so the release still counts as a click.
		if (vek_sceneitem_locked(grab.item))
			return;
		rubberBand = false;
		if (scene && vek_sceneitem_get_group(scene, grab.item)) {
			vec3 in, out;
			vec3_set(&in, pos.x, pos.y, 0.0f);
			// An item in a group is placed in the group's coordinates, so the mouse position has
			// to be brought there before it is used to rotate, crop or resize.
			vec3_transform(&out, &in, &groupInverse);
			vec2_set(&pos, out.x, out.y);
		}
		bool shift = (mods & Qt::ShiftModifier) != 0;
		if (grab.handle == HandleRotate) {
			RotateGrabbedItem(grab, pos, shift, control);
			setCursor(Qt::ClosedHandCursor);
		} else if (cropMode) {
			CropGrabbedItem(grab, pos);
		} else {
			ResizeGrabbedItem(grab, ReadSnapSettings(), pos, shift, control);
		}
	}

	dragged = true;
	std::lock_guard<std::mutex> lock(selectionMutex);
	cursorPos = pos;
}

// Runs after the release has read dragged and rubberBand, since it clears both. The deferred group
// is left to the caller.
void VEKBasicPreview::EndPress()
{
	grab.item = VEKSceneItem();
	grab.group = nullptr;
	buttonDown = false;
	dragged = false;
	cropMode = false;
	rubberBand = false;
	unsetCursor();
}

void VEKBasicPreview::mouseReleaseEvent(QMouseEvent *event)
{
	if (panMode)
		setCursor(Qt::OpenHandCursor);
	if (locked) {
		VEKQTDisplay::mouseReleaseEvent(event);
		return;
	}

	if (buttonDown) {
		VEKScene scene = context->GetCurrentScene();
		vec2 pos = CanvasPosFromEvent(event);
		Qt::KeyboardModifiers mods = event->modifiers();
		// A press and release without a drag is a click: Control toggles the item under the
		// cursor, otherwise it becomes the only selected one.
		if (!dragged && scene) {
			if (mods & Qt::ControlModifier) {
				vek_sceneitem_t *item = TopItemAt(scene, pos, false);
				if (item)
					vek_sceneitem_select(item, !vek_sceneitem_selected(item));
			} else {
				SelectOnly(scene, TopItemAt(scene, pos, true));
			}
		}
		if (rubberBand && scene) {
			// Copied under the lock and used after it, so no scene call is made while
			// selectionMutex is held.
			std::vector<vek_sceneitem_t *> snapshot, hovered;
			{
				std::lock_guard<std::mutex> lock(selectionMutex);
				snapshot = selectionSnapshot;
				hovered = hoveredItems;
			}
			/* A band may outlive items removed meanwhile. */
			snapshot = StillInScene(scene, snapshot);
			hovered = StillInScene(scene, hovered);
			// The old selection comes back first and the boxed items then change it. With A
			// selected and a band around A and B, Control leaves only B selected, Alt leaves
			// neither, and Shift leaves both.
			if (mods & (Qt::AltModifier | Qt::ControlModifier | Qt::ShiftModifier))
				for (vek_sceneitem_t *item : snapshot)
					vek_sceneitem_select(item, true);
			for (vek_sceneitem_t *item : hovered) {
				if (mods & Qt::AltModifier)
					vek_sceneitem_select(item, false);
				else if (mods & Qt::ControlModifier)
					vek_sceneitem_select(item, !vek_sceneitem_selected(item));
				else
					vek_sceneitem_select(item, true);
			}
		}
		EndPress();
		SetHovered(scene ? TopItemAt(scene, pos, true) : nullptr);
		// Taken only after SetHovered, which locks the same non-recursive mutex itself.
		std::lock_guard<std::mutex> lock(selectionMutex);
		selectionSnapshot.clear();
	}
	/* A right-button press grabs too: every release ends what its press
	 * deferred. */
	if (deferredGroup)
		vek_sceneitem_defer_group_resize_end(deferredGroup);
	deferredGroup = VEKSceneItem();
	// Comes after the deferred resize has ended, so the saved state is taken once the group is no
	// longer held back.
	WriteUndo();
}

void VEKBasicPreview::WriteUndo()
{
	VEKScene scene = context->GetCurrentScene();
	VEKData after =
	    scene ? VEKData(vek_scene_save_transform_states(scene, true), VEKTakeRef()) : VEKData();
	// Moved out so that each press can give at most one undo action; a release without saved
	// states returns below.
	VEKData before = std::move(undoStates);
	undoStates = VEKData();
	if (!before || !after || !movedSincePress)
		return;
	std::string undo = JsonOf(before), redo = JsonOf(after);
	// A drag that ends where it began leaves equal JSON and adds no action.
	if (undo == redo)
		return;
	const char *name = vek_source_get_name(vek_scene_get_source(scene));
	context->Undo().add_action(QTStr("Undo.Transform").arg(QT_UTF8(name)),
				   TransformStatesRestorer(*context),
				   TransformStatesRestorer(*context), undo, redo, false);
}

std::function<void(const std::string &)>
VEKBasicPreview::TransformStatesRestorer(ProgramContext &context)
{
	// The callback keeps only a pointer, so the context has to outlive each undo action that holds
	// it.
	ProgramContext *shown = &context;
	return [shown](const std::string &json) { RestoreTransformStates(*shown, json); };
}

void VEKBasicPreview::RestoreTransformStates(ProgramContext &context, const std::string &json)
{
	VEKData data(vek_data_create_from_json(json.c_str()), VEKTakeRef());
	VEKDataArray entries(vek_data_get_array(data, "scenes_and_groups"), VEKTakeRef());
	size_t count = vek_data_array_count(entries);
	// The last entry of the array names the scene to show. An empty array is checked first, as
	// count - 1 would wrap around.
	VEKData own(count ? vek_data_array_item(entries, count - 1) : nullptr, VEKTakeRef());
	const char *name = own ? vek_data_get_string(own, "scene_name") : "";
	VEKSource source(vek_get_source_by_name(name), VEKTakeRef());
	if (!source || !vek_scene_from_source(source)) {
		blog(LOG_WARNING, "Transform states of scene '%s': no such scene", name);
		return;
	}
	context.SetCurrentScene(source, true);
	vek_scene_load_transform_states(json.c_str());
}

void VEKBasicPreview::wheelEvent(QWheelEvent *event)
{
	int delta = event->angleDelta().y();
	// Each wheel event changes the zoom by one level however large its delta is; a purely
	// horizontal scroll has delta 0 and is ignored.
	if (panMode && scalingEnabled && delta != 0) {
		SetScalingLevel(scalingLevel + (delta > 0 ? 1 : -1));
		emit DisplayResized();
	}
	VEKQTDisplay::wheelEvent(event);
}

void VEKBasicPreview::keyPressEvent(QKeyEvent *event)
{
	// Auto-repeat is skipped because a held space bar would otherwise keep turning the closed hand
	// of a running pan back into the open one.
	if (scalingEnabled && event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
		setCursor(Qt::OpenHandCursor);
		panMode = true;
	}
	VEKQTDisplay::keyPressEvent(event);
}

void VEKBasicPreview::keyReleaseEvent(QKeyEvent *event)
{
	// Does not ask for scalingEnabled, so pan mode ends even if fixed scaling was switched off
	// while the space bar was down.
	if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
		panMode = false;
		setCursor(Qt::ArrowCursor);
	}
	VEKQTDisplay::keyReleaseEvent(event);
}

void VEKBasicPreview::leaveEvent(QEvent *event)
{
	// During a rubber band hoveredItems holds the boxed items, which the release still needs when
	// the mouse has left the widget.
	if (!rubberBand) {
		std::lock_guard<std::mutex> lock(selectionMutex);
		hoveredItems.clear();
	}
	VEKQTDisplay::leaveEvent(event);
}
