#pragma once

/* What the preview does to scene items under the mouse, without a widget:
 * hit tests, the handle lookup, moving with snapping, resizing, cropping and
 * rotating. Positions are canvas pixels (or a group's own space for the
 * items inside it). UI thread; the core's setters take the scene's locks. */

#include "widgets/vek-handles.hpp"

#include <graphics/matrix4.h>
#include <graphics/vec2.h>
#include <vek.h>

#include <cstdint>
#include <type_traits>
#include <vector>

enum HandleFlags : uint32_t {
	HandleNone = 0,
	HandleLeft = 0x1,
	HandleRight = 0x2,
	HandleTop = 0x4,
	HandleBottom = 0x8,
	HandleRotate = 0x10,
};

/* [BasicWindow] snap keys, with the preview's scale and the canvas size
 * they apply to. */
struct SnapSettings {
	bool enabled = true;
	bool screen = true;
	bool source = true;
	bool center = false;
	double distance = 10.0;
	float previewScale = 1.0f;
	float canvasCX = 0.0f;
	float canvasCY = 0.0f;
};

/* The handle under the cursor and what a drag on it starts from. Holds a
 * reference to the item; the group is the item's holder in the scene, kept
 * without a reference while the item is. */
struct GrabState {
	VEKSceneItem item;
	vek_sceneitem_t *group = nullptr;
	uint32_t handle = HandleNone;
	float angle = 0.0f;
	vec2 pivotPoint{};
	vec2 pivotOffset{};
	vec2 size{};
	vek_sceneitem_crop crop{};
	matrix4 canvasToItem{};
	matrix4 itemToCanvas{};
};

namespace PreviewGeometry
{

/* Calls f(item) bottom to top over the scene's items, or over the group's
 * when a group is given, under the scene's locks; f returns false to stop. */
template <typename F> void ForEachItem(vek_scene_t *scene, vek_sceneitem_t *group, F &&f)
{
	auto visit = [](vek_scene_t *, vek_sceneitem_t *item, void *param) {
		return (*static_cast<std::remove_reference_t<F> *>(param))(item);
	};
	if (group)
		vek_sceneitem_group_enum_items(group, visit, &f);
	else
		vek_scene_enum_items(scene, visit, &f);
}

vec2 ItemDisplaySize(vek_sceneitem_t *item);

/* Inverse of the box transform, false when the unit square does not come
 * back within 0.01 (a box that cannot be inverted). */
bool InvertBox(const matrix4 &box, matrix4 &inverse);

vek_sceneitem_t *TopItemAt(vek_scene_t *scene, vec2 pos, bool selectBelow);
bool IsSelectedItemAt(vek_scene_t *scene, vec2 pos);
/* The unlocked, visible top-level items that the band from a to b
 * touches; the cursor at b hitting an item counts too. */
std::vector<vek_sceneitem_t *> BoxedItems(vek_scene_t *scene, vec2 a, vec2 b);
/* Selected top-level items, groups not entered. */
std::vector<vek_sceneitem_t *> SelectedTopItems(vek_scene_t *scene);

/* The handle nearest to pos within radius (canvas px) of the topmost
 * selected item that has one; grab is untouched when none is found, else
 * filled for a drag (group preparation is the caller's). */
bool FindHandle(vek_scene_t *scene, vec2 pos, float radius, GrabState &grab);
/* The drag state of item (size, crop, item space, group); handle, angle
 * and pivot stay as they are. */
void GrabItem(vek_scene_t *scene, vek_sceneitem_t *item, GrabState &grab);

void MoveSelectedItems(vek_scene_t *scene, vec2 offset);
vec3 CanvasSnapOffset(const SnapSettings &snap, vec2 tl, vec2 br);
void SnapMoveOffset(vek_scene_t *scene, const SnapSettings &snap, vec2 &offset);
void SnapEdgesToCanvas(const GrabState &grab, const SnapSettings &snap, vec2 &tl, vec2 &br);

void ResizeGrabbedItem(const GrabState &grab, const SnapSettings &snap, vec2 pos, bool shift,
		       bool control);
void CropGrabbedItem(const GrabState &grab, vec2 pos);
void RotateGrabbedItem(const GrabState &grab, vec2 pos, bool shift, bool control);

} // namespace PreviewGeometry
