/*
 * Turns cursor positions into hit tests and edits of scene items through matrix arithmetic. An
 * item's box matrix maps the unit square onto its quad, so hit tests send the cursor through the
 * inverse and look for a result between 0 and 1. A drag starts from FindHandle or GrabItem, which
 * fill a GrabState with size, crop and the matrices between item space and the space of the item's
 * holder. Resizing, cropping and rotating then work from that state and the current cursor, so
 * repeated calls during a drag do not pile up rounding. MoveSelectedItems instead adds a step to
 * the live positions, and SnapMoveOffset can adjust such a step.
 */
#include "scene-editing/preview-geometry.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <type_traits>

namespace
{

// Degrees in one radian: dividing by it turns degrees into radians, so 90 / 57.29578 is about
// 1.5708, and multiplying goes back.
constexpr float kDegrees = 57.29578f;
// CropGrabbedItem also applies these masks to alignment bits and compares the result with a
// handle, so the VEK_ALIGN side flags must have the same values as the Handle flags.
constexpr uint32_t kHorizontal = HandleLeft | HandleRight;
constexpr uint32_t kVertical = HandleTop | HandleBottom;

// The point is taken as a position, so the matrix's translation applies. A caller with a direction
// has to clear the translation first, as MoveSelectedItems does.
vec3 Transform(vec2 p, const matrix4 &m)
{
	vec3 in, out;
	vec3_set(&in, p.x, p.y, 0.0f);
	vec3_transform(&out, &in, &m);
	return out;
}

vec2 Flat(const vec3 &v)
{
	vec2 out;
	vec2_set(&out, v.x, v.y);
	return out;
}

vec2 V2(float x, float y)
{
	vec2 out;
	vec2_set(&out, x, y);
	return out;
}

bool HasVideo(vek_sceneitem_t *item)
{
	return (vek_source_get_output_flags(vek_sceneitem_get_source(item)) & VEK_SOURCE_VIDEO) !=
	       0;
}

// Maps the unit square onto the item's quad in the space of its holder: the canvas for a top-level
// item, the group's own space for a child.
matrix4 BoxTransform(vek_sceneitem_t *item)
{
	matrix4 box;
	vek_sceneitem_get_box_transform(item, &box);
	return box;
}

// Used on groups here: it carries positions from the group's own space, where its children live,
// to the canvas.
matrix4 DrawTransform(vek_sceneitem_t *item)
{
	matrix4 draw;
	vek_sceneitem_get_draw_transform(item, &draw);
	return draw;
}

/* box first, then parent. */
matrix4 Then(const matrix4 &first, const matrix4 &second)
{
	matrix4 out;
	matrix4_mul(&out, &first, &second);
	return out;
}

bool InUnitSquare(const vec3 &q)
{
	return q.x >= 0.0f && q.x <= 1.0f && q.y >= 0.0f && q.y <= 1.0f;
}

bool HitsBox(const matrix4 &box, vec2 pos)
{
	matrix4 inv;
	matrix4_inv(&inv, &box);
	vec3 q = Transform(pos, inv);
	if (!InUnitSquare(q))
		return false;
	// A box squashed to zero width or height has no usable inverse, and the point it gives may
	// still fall in the unit square. Mapping it forward again and comparing with pos rejects such
	// a result.
	vec3 back;
	vec3_transform(&back, &q, &box);
	return std::fabs(back.x - pos.x) <= 0.01f && std::fabs(back.y - pos.y) <= 0.01f;
}

bool HitsItem(vek_sceneitem_t *item, vec2 pos)
{
	return HitsBox(BoxTransform(item), pos);
}

struct Rect {
	// The limits start inside out so that the first point added replaces both. While found is
	// false they describe no area and must not be used as one.
	vec2 min{FLT_MAX, FLT_MAX};
	vec2 max{-FLT_MAX, -FLT_MAX};
	bool found = false;

	void Add(vec2 p)
	{
		vec2_min(&min, &min, &p);
		vec2_max(&max, &max, &p);
		found = true;
	}
	void AddCorners(const matrix4 &m)
	{
		for (vec2 c : {V2(0, 0), V2(1, 0), V2(0, 1), V2(1, 1)})
			Add(Flat(Transform(c, m)));
	}
};

// The sign tells on which side of the line from a to b the point p lies, and 0 means on the line.
// With a (0,0), b (2,0) and p (1,3) the result is 2 * 3 - 0 * 1 = 6.
float Cross(vec2 a, vec2 b, vec2 p)
{
	return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

bool SegmentsCross(vec2 p1, vec2 p2, vec2 q1, vec2 q2)
{
	// Both signs must be strict, so segments that only touch at an end or lie on one line do not
	// count as crossing.
	auto apart = [](float a, float b) { return (a > 0 && b < 0) || (a < 0 && b > 0); };
	return apart(Cross(q1, q2, p1), Cross(q1, q2, p2)) &&
	       apart(Cross(p1, p2, q1), Cross(p1, p2, q2));
}

/* Aspect-kept size of a drag: the axis the handle does not move follows
 * the one it does. */
void KeepAspect(uint32_t handle, float aspect, bool widerFirst, vec2 &size)
{
	// A size turns negative when the handle is dragged past the opposite edge. The sign lets the
	// derived axis keep its own direction: 100 by -50 with aspect 2 gives sign -1 and a width of
	// -1 * -50 * 2 = 100, not -100.
	float sign = ((size.x >= 0 && size.y >= 0) || (size.x <= 0 && size.y <= 0)) ? 1.0f : -1.0f;
	bool corner = (handle & kHorizontal) && (handle & kVertical);
	bool fromHeight;
	// At a corner the axis that falls short is enlarged. With aspect 2, a drag to 100 by 100 has
	// ratio 1 and becomes 200 by 100, while 300 by 100 has ratio 3 and becomes 300 by 150. A side
	// handle derives the other axis from the one it moves.
	if (corner)
		fromHeight = widerFirst ? aspect > size.x / size.y : size.x / size.y < aspect;
	else
		fromHeight = (handle & kVertical) != 0;
	if (fromHeight)
		size.x = sign * size.y * aspect;
	else
		size.y = sign * size.x / aspect;
}

// The edge opposite the handle stays fixed. An axis the handle does not move keeps its edges even
// when KeepAspect changed its size; that size reaches the item through its scale or bounds.
void PlaceMovingEdges(uint32_t handle, vec2 size, vec2 &tl, vec2 &br)
{
	if (handle & HandleLeft)
		tl.x = br.x - size.x;
	else if (handle & HandleRight)
		br.x = tl.x + size.x;
	if (handle & HandleTop)
		tl.y = br.y - size.y;
	else if (handle & HandleBottom)
		br.y = tl.y + size.y;
}

// Rounds after the transform, so the item lands on whole pixels of its holder's space even when it
// is rotated.
vec2 RoundedPos(const matrix4 &itemToCanvas, vec2 p)
{
	vec3 c = Transform(p, itemToCanvas);
	return V2(std::round(c.x), std::round(c.y));
}

} // namespace

namespace PreviewGeometry
{

vec2 ItemDisplaySize(vek_sceneitem_t *item)
{
	// Bounds decide the displayed size whatever the crop and scale are. Without them it is the
	// cropped source times the scale: width 1920 with 100 and 20 cropped at scale 0.5 gives 900. A
	// mirrored item gets a negative size.
	if (vek_sceneitem_get_bounds_type(item) != VEK_BOUNDS_NONE) {
		vec2 bounds;
		vek_sceneitem_get_bounds(item, &bounds);
		return bounds;
	}
	vek_source_t *source = vek_sceneitem_get_source(item);
	vek_sceneitem_crop crop;
	vek_sceneitem_get_crop(item, &crop);
	vec2 scale;
	vek_sceneitem_get_scale(item, &scale);
	uint32_t w = vek_source_get_width(source) - (uint32_t)(crop.left + crop.right);
	uint32_t h = vek_source_get_height(source) - (uint32_t)(crop.top + crop.bottom);
	return V2((float)w * scale.x, (float)h * scale.y);
}

bool InvertBox(const matrix4 &box, matrix4 &inverse)
{
	matrix4_inv(&inverse, &box);
	// A flattened box sends two different corners to the same point, and one inverse cannot return
	// both, so testing all four corners detects it. The inverse is written even when the result is
	// false.
	for (vec2 corner : {V2(0, 0), V2(1, 0), V2(0, 1), V2(1, 1)}) {
		vec3 there = Transform(corner, box);
		vec3 back;
		vec3_transform(&back, &there, &inverse);
		if (std::fabs(back.x - corner.x) > 0.01f || std::fabs(back.y - corner.y) > 0.01f)
			return false;
	}
	return true;
}

vek_sceneitem_t *TopItemAt(vek_scene_t *scene, vec2 pos, bool selectBelow)
{
	vek_sceneitem_t *found = nullptr;
	// Items come bottom to top, so the last hit is the topmost. Groups are not entered: a hit on
	// one returns the group itself.
	ForEachItem(scene, nullptr, [&](vek_sceneitem_t *item) {
		if (!HasVideo(item) || vek_sceneitem_locked(item) || !HitsItem(item, pos))
			return true;
		// With selectBelow the walk ends at a selected item once something beneath it was hit. For
		// A, B, C stacked under pos with B selected, the result is A. With A selected nothing lies
		// beneath, so the flag is dropped and the walk goes on to C.
		if (selectBelow && vek_sceneitem_selected(item)) {
			if (found)
				return false;
			selectBelow = false;
		}
		found = item;
		return true;
	});
	return found;
}

bool IsSelectedItemAt(vek_scene_t *scene, vec2 pos)
{
	// Locked items count here, unlike in TopItemAt. The caller passes the box already brought to
	// canvas space.
	auto under = [&](vek_sceneitem_t *item, const matrix4 &box) {
		matrix4 inv;
		matrix4_inv(&inv, &box);
		return HasVideo(item) && vek_sceneitem_selected(item) &&
		       InUnitSquare(Transform(pos, inv));
	};
	bool found = false;
	ForEachItem(scene, nullptr, [&](vek_sceneitem_t *item) {
		if (HasVideo(item) && vek_sceneitem_is_group(item)) {
			matrix4 parent = DrawTransform(item);
			ForEachItem(nullptr, item, [&](vek_sceneitem_t *child) {
				found = under(child, Then(BoxTransform(child), parent));
				return !found;
			});
			// Returning false from the inner walk ends only that walk. Without this check the
			// group's own test below would overwrite the child's hit.
			if (found)
				return false;
		}
		found = under(item, BoxTransform(item));
		return !found;
	});
	return found;
}

std::vector<vek_sceneitem_t *> BoxedItems(vek_scene_t *scene, vec2 a, vec2 b)
{
	// The band can be dragged in any direction, so its corners are sorted before the comparisons.
	vec2 lo = V2(std::min(a.x, b.x), std::min(a.y, b.y));
	vec2 hi = V2(std::max(a.x, b.x), std::max(a.y, b.y));
	// The corners run around the band, so that each one and the next, wrapping from 3 to 0, form a
	// side for the crossing test.
	vec2 band[4] = {lo, V2(hi.x, lo.y), hi, V2(lo.x, hi.y)};
	auto inside = [&](vec2 v) { return lo.x < v.x && v.x < hi.x && lo.y < v.y && v.y < hi.y; };

	std::vector<vek_sceneitem_t *> boxed;
	ForEachItem(scene, nullptr, [&](vek_sceneitem_t *item) {
		if (!HasVideo(item) || vek_sceneitem_locked(item) || !vek_sceneitem_visible(item))
			return true;
		matrix4 box = BoxTransform(item);
		// t is the corner at (0,0), and x and y are the box's edge vectors, so the quad's corners
		// are t, t + x, t + y and t + x + y, rotated or not.
		vec2 t = V2(box.t.x, box.t.y), x = V2(box.x.x, box.x.y), y = V2(box.y.x, box.y.y);
		vec2 tx, ty, txy, centre;
		vec2_add(&tx, &t, &x);
		vec2_add(&ty, &t, &y);
		vec2_add(&txy, &tx, &y);
		centre = V2(t.x + (x.x + y.x) / 2, t.y + (x.y + y.y) / 2);
		// A band drawn wholly within a large item may contain none of its corners and cross none
		// of its edges, and is then found by the cursor test. The crossing test finds a band that
		// cuts across an item without covering a corner.
		bool hit = HitsBox(box, b);
		for (vec2 v : {t, tx, ty, txy, centre})
			hit = hit || inside(v);
		const vec2 edges[4][2] = {{t, tx}, {t, ty}, {tx, txy}, {ty, txy}};
		for (const auto &e : edges)
			for (int i = 0; i < 4 && !hit; i++)
				hit = SegmentsCross(e[0], e[1], band[i], band[(i + 1) % 4]);
		if (hit)
			boxed.push_back(item);
		return true;
	});
	return boxed;
}

std::vector<vek_sceneitem_t *> SelectedTopItems(vek_scene_t *scene)
{
	std::vector<vek_sceneitem_t *> selected;
	ForEachItem(scene, nullptr, [&](vek_sceneitem_t *item) {
		if (vek_sceneitem_selected(item))
			selected.push_back(item);
		return true;
	});
	return selected;
}

bool FindHandle(vek_scene_t *scene, vec2 pos, float radius, GrabState &grab)
{
	struct Found {
		vek_sceneitem_t *item = nullptr;
		uint32_t handle = HandleNone;
		float angle = 0.0f;
		vec2 pivotPoint{}, pivotOffset{};
	} found;
	// Positions in the unit square with y downwards, each with the sides it moves as combined
	// flags: (0,0) has 0x5, which is HandleLeft | HandleTop.
	static const struct {
		float x, y;
		uint32_t handle;
	} points[] = {{0, 0, 0x5},    {0.5f, 0, 0x4}, {1, 0, 0x6},    {0, 0.5f, 0x1},
		      {1, 0.5f, 0x2}, {0, 1, 0x9},    {0.5f, 1, 0x8}, {1, 1, 0xA}};

	auto look = [&](vek_sceneitem_t *item, const matrix4 &parent, float parentRot) {
		matrix4 box = BoxTransform(item);
		matrix4 full = Then(box, parent);
		// The limit starts afresh for each item, so a higher item with a handle in reach replaces
		// a lower item's hit even if that one was nearer. Within one item the nearest handle wins.
		float best = radius;
		for (const auto &pt : points) {
			vec2 at = Flat(Transform(V2(pt.x, pt.y), full));
			float d = vec2_dist(&pos, &at);
			if (d < radius && d < best) {
				best = d;
				found = {item, pt.handle};
			}
		}
		float theta = atan2f(box.x.y, box.x.x);
		float phi = parentRot / kDegrees;
		// Distance of the rotation knob from the top edge, five times the radius: with radius 10
		// it is 60 - 10 = 50. The direction turns with the item and its group, so at 0 degrees the
		// knob is straight above and at 90 degrees to the right.
		float o = radius * 4 * 1.5f - radius;
		vec2 knob = Flat(Transform(V2(0.5f, 0), full));
		knob.x += o * sinf(theta + phi);
		knob.y -= o * cosf(theta + phi);
		float d = vec2_dist(&pos, &knob);
		if (d < radius && d < best) {
			float rot = vek_sceneitem_get_rot(item);
			// The pivot is the box centre in the holder's space, not the canvas when the item is
			// in a group. RotateGrabbedItem compares its pos with this point and so needs it in
			// the same space.
			vec2 pivot = V2(box.t.x + box.x.x / 2 + box.y.x / 2,
					box.t.y + box.x.y / 2 + box.y.y / 2);
			vec2 itemPos;
			vek_sceneitem_get_pos(item, &itemPos);
			float dx = itemPos.x - pivot.x, dy = itemPos.y - pivot.y;
			// Undoes the current rotation on the vector from pivot to position, so that any new
			// angle can be applied to it later. At 90 degrees, (50, -100) becomes (-100, -50), the
			// top left corner of an upright 200 by 100 item.
			float a = -rot / kDegrees;
			found = {item, HandleRotate, rot, pivot,
				 V2(dx * cosf(a) - dy * sinf(a), dx * sinf(a) + dy * cosf(a))};
		}
	};

	matrix4 identity;
	matrix4_identity(&identity);
	ForEachItem(scene, nullptr, [&](vek_sceneitem_t *item) {
		if (vek_sceneitem_selected(item)) {
			// A selected group offers its own handles and its children are not searched.
			look(item, identity, 0.0f);
		} else if (vek_sceneitem_is_group(item)) {
			matrix4 parent = DrawTransform(item);
			float rot = vek_sceneitem_get_rot(item);
			ForEachItem(nullptr, item, [&](vek_sceneitem_t *child) {
				if (vek_sceneitem_selected(child))
					look(child, parent, rot);
				return true;
			});
		}
		return true;
	});

	// These fields are also written on a miss, leaving no item and HandleNone. Size, crop and the
	// matrices are set only by GrabItem, after a hit.
	grab.item = VEKSceneItem(found.item);
	grab.handle = found.handle;
	grab.angle = found.angle;
	grab.pivotPoint = found.pivotPoint;
	grab.pivotOffset = found.pivotOffset;
	grab.group = nullptr;
	if (!found.item)
		return false;

	GrabItem(scene, found.item, grab);
	return true;
}

void GrabItem(vek_scene_t *scene, vek_sceneitem_t *item, GrabState &grab)
{
	grab.item = VEKSceneItem(item);
	grab.size = ItemDisplaySize(item);
	matrix4 box = BoxTransform(item);
	// Item space has its origin at the box's (0,0) corner and its axes along the item, but keeps
	// the holder's pixel scale, so distances there compare directly with grab.size.
	vec3 origin;
	vec3_set(&origin, box.t.x, box.t.y, 0.0f);
	float rot = vek_sceneitem_get_rot(item);
	axisang turn;
	axisang_set(&turn, 0.0f, 0.0f, 1.0f, rot / kDegrees);
	matrix4 identity;
	matrix4_identity(&identity);
	matrix4_rotate_aa(&grab.itemToCanvas, &identity, &turn);
	matrix4_translate3v(&grab.itemToCanvas, &grab.itemToCanvas, &origin);
	vec3 back;
	vec3_neg(&back, &origin);
	// The inverse undoes the steps in reverse order, first the translation and then the rotation.
	// With origin (100, 50) and no rotation, (130, 90) becomes (30, 40).
	axisang_set(&turn, 0.0f, 0.0f, 1.0f, -rot / kDegrees);
	matrix4_translate3v(&grab.canvasToItem, &identity, &back);
	matrix4_rotate_aa(&grab.canvasToItem, &grab.canvasToItem, &turn);
	vek_sceneitem_get_crop(item, &grab.crop);
	grab.group = vek_sceneitem_get_group(scene, item);
}

void MoveSelectedItems(vek_scene_t *scene, vec2 offset)
{
	// A std::function rather than a plain lambda, because it calls itself for the children of a
	// group.
	std::function<bool(vek_sceneitem_t *, vec2)> move = [&](vek_sceneitem_t *item, vec2 by) {
		if (vek_sceneitem_locked(item))
			return true;
		// A selected group moves as a whole and is not entered, as its selected children would
		// otherwise move twice. A locked group holds its children in place too.
		if (vek_sceneitem_selected(item)) {
			vec2 pos;
			vek_sceneitem_get_pos(item, &pos);
			vec2_add(&pos, &pos, &by);
			vek_sceneitem_set_pos(item, &pos);
		} else if (vek_sceneitem_is_group(item)) {
			matrix4 inv, draw = DrawTransform(item);
			matrix4_inv(&inv, &draw);
			// The step is a direction, so the group's translation must not shift it; its rotation
			// and scale still apply. In a group scaled by 2, a canvas step of (10, 0) becomes (5,
			// 0).
			vec4_zero(&inv.t);
			inv.t.w = 1.0f;
			vec2 inner = Flat(Transform(by, inv));
			ForEachItem(nullptr, item,
				    [&](vek_sceneitem_t *child) { return move(child, inner); });
		}
		return true;
	};
	ForEachItem(scene, nullptr, [&](vek_sceneitem_t *item) { return move(item, offset); });
}

vec3 CanvasSnapOffset(const SnapSettings &snap, vec2 tl, vec2 br)
{
	vec3 o;
	vec3_zero(&o);
	if (!snap.enabled)
		return o;
	// The distance is set in preview pixels, so zooming out widens the reach on the canvas: 10 at
	// scale 0.5 is 20 canvas pixels.
	const float d = (float)(snap.distance / snap.previewScale);
	auto axis = [&](float lo, float hi, float extent) {
		float out = 0.0f;
		if (snap.screen) {
			if (std::fabs(lo) < d)
				out = -lo;
			// The far edge is tried only if the near edge gave no correction; a value under 0.0001
			// counts as none.
			if (std::fabs(out) < 0.0001f && std::fabs(extent - hi) < d)
				out = extent - hi;
		}
		// Centring overrides an edge snap, but is skipped when the box is within d of filling the
		// canvas. With extent 1920 and a box from 850 to 1050, c is 960 - 950 = 10, which applies
		// if d is above 10.
		if (snap.center && std::fabs(extent - (hi - lo)) > d) {
			float c = extent / 2 - (hi - (hi - lo) / 2);
			if (std::fabs(c) < d)
				out = c;
		}
		return out;
	};
	o.x = axis(tl.x, br.x, snap.canvasCX);
	o.y = axis(tl.y, br.y, snap.canvasCY);
	return o;
}

void SnapMoveOffset(vek_scene_t *scene, const SnapSettings &snap, vec2 &offset)
{
	Rect selection;
	ForEachItem(scene, nullptr, [&](vek_sceneitem_t *item) {
		if (vek_sceneitem_is_group(item)) {
			Rect inner;
			ForEachItem(nullptr, item, [&](vek_sceneitem_t *child) {
				if (vek_sceneitem_selected(child))
					inner.AddCorners(BoxTransform(child));
				return true;
			});
			// Without a selected child the inner limits are still FLT_MAX and would spoil the
			// selection's extent. Otherwise the corners of the children's box go through the
			// group's transform, so the result stays upright on the canvas.
			if (inner.found) {
				matrix4 draw = DrawTransform(item);
				for (vec2 c : {inner.min, V2(inner.max.x, inner.min.y),
					       V2(inner.min.x, inner.max.y), inner.max})
					selection.Add(Flat(Transform(c, draw)));
			}
		}
		if (vek_sceneitem_selected(item))
			selection.AddCorners(BoxTransform(item));
		return true;
	});

	// Snapping judges where the selection would be after the move, not where it is now. With
	// nothing selected the limits are too far out to snap to anything.
	vec2 tl, br;
	vec2_add(&tl, &selection.min, &offset);
	vec2_add(&br, &selection.max, &offset);
	vec3 c = CanvasSnapOffset(snap, tl, br);
	if (!snap.enabled)
		return;
	if (!snap.source) {
		offset.x += c.x;
		offset.y += c.y;
		return;
	}

	// Starting from the canvas correction gives canvas edges and centre priority over other items.
	// After that, the first item in reach settles an axis.
	vec2 s = V2(c.x, c.y);
	const float d = (float)(snap.distance / snap.previewScale);
	ForEachItem(scene, nullptr, [&](vek_sceneitem_t *item) {
		if (vek_sceneitem_selected(item))
			return true;
		Rect other;
		other.AddCorners(BoxTransform(item));
		const vec2 &omin = other.min, &omax = other.max;
		// An item attracts sideways only if it overlaps the selection vertically, and the reverse
		// for the other axis. With its left edge at 500, the selection's right edge at 492 and d
		// at 10, s.x becomes 8.
		bool rows = omax.y > tl.y && omin.y < br.y;
		bool columns = omax.x > tl.x && omin.x < br.x;
		if (std::fabs(omin.x - br.x) < d && std::fabs(s.x) < 0.0001f && rows)
			s.x = omin.x - br.x;
		if (std::fabs(omin.y - br.y) < d && std::fabs(s.y) < 0.0001f && columns)
			s.y = omin.y - br.y;
		if (std::fabs(omax.x - tl.x) < d && std::fabs(s.x) < 0.0001f && rows)
			s.x = omax.x - tl.x;
		if (std::fabs(omax.y - tl.y) < d && std::fabs(s.y) < 0.0001f && columns)
			s.y = omax.y - tl.y;
		return true;
	});
	vec2_add(&offset, &offset, &s);
}

void SnapEdgesToCanvas(const GrabState &grab, const SnapSettings &snap, vec2 &tl, vec2 &br)
{
	Rect bounds;
	for (vec2 c : {tl, V2(br.x, tl.y), V2(tl.x, br.y), br})
		bounds.Add(Flat(Transform(c, grab.itemToCanvas)));
	vec3 s = CanvasSnapOffset(snap, bounds.min, bounds.max);
	// The correction runs along the canvas axes, while tl and br are in item space. Moving one
	// corner by it and mapping back gives the same shift in item space, of which just the dragged
	// edges take their part.
	vec3 there = Transform(tl, grab.itemToCanvas);
	vec3_add(&there, &there, &s);
	vec3 back;
	vec3_transform(&back, &there, &grab.canvasToItem);
	vec2 d = V2(back.x - tl.x, back.y - tl.y);
	if (grab.handle & HandleLeft)
		tl.x += d.x;
	else if (grab.handle & HandleRight)
		br.x += d.x;
	if (grab.handle & HandleTop)
		tl.y += d.y;
	else if (grab.handle & HandleBottom)
		br.y += d.y;
}

void ResizeGrabbedItem(const GrabState &grab, const SnapSettings &snap, vec2 pos, bool shift,
		       bool control)
{
	vek_sceneitem_t *item = grab.item;
	const uint32_t handle = grab.handle;
	bool bounded = vek_sceneitem_get_bounds_type(item) != VEK_BOUNDS_NONE;
	vec2 tl = V2(0, 0), br = grab.size;
	vec3 p = Transform(pos, grab.canvasToItem);
	if (handle & HandleLeft)
		tl.x = p.x;
	else if (handle & HandleRight)
		br.x = p.x;
	if (handle & HandleTop)
		tl.y = p.y;
	else if (handle & HandleBottom)
		br.y = p.y;
	if (!control)
		SnapEdgesToCanvas(grab, snap, tl, br);

	vec2 size;
	vec2_sub(&size, &br, &tl);
	vek_source_t *source = vek_sceneitem_get_source(item);
	float width = (float)vek_source_get_width(source);
	float height = (float)vek_source_get_height(source);

	// Rounds the size before placing the edges, so that the anchor computed from them agrees with
	// the size that is applied.
	auto keep = [&](float aspect, bool widerFirst) {
		KeepAspect(handle, aspect, widerFirst, size);
		size.x = std::round(size.x);
		size.y = std::round(size.y);
		PlaceMovingEdges(handle, size, tl, br);
	};

	// Shift works in opposite ways: an item without bounds keeps its aspect unless shift is held,
	// one with bounds only while it is held.
	if (!bounded) {
		vek_sceneitem_crop crop;
		vek_sceneitem_get_crop(item, &crop);
		float cw = width - (float)(crop.left + crop.right);
		float ch = height - (float)(crop.top + crop.bottom);
		/* A sizeless source has no aspect to keep. */
		if (!shift && cw != 0 && ch != 0)
			keep(cw / ch, true);
		// The current scale is read first so that an axis with nothing left after cropping keeps
		// its value instead of dividing by 0. Dragging past the opposite edge gives a negative
		// scale, which mirrors the item.
		vec2 scale;
		vek_sceneitem_get_scale(item, &scale);
		if (cw != 0)
			scale.x = size.x / cw;
		if (ch != 0)
			scale.y = size.y / ch;
		vek_sceneitem_set_scale(item, &scale);
	} else {
		if (shift && width != 0 && height != 0)
			keep(width / height, false);
		// Bounds take positive sizes, so a drag past the opposite edge swaps the edges instead of
		// mirroring.
		vec2 bounds = V2(std::fabs(size.x), std::fabs(size.y));
		vek_sceneitem_set_bounds(item, &bounds);
		if (tl.x > br.x)
			std::swap(tl.x, br.x);
		if (tl.y > br.y)
			std::swap(tl.y, br.y);
	}

	uint32_t align = vek_sceneitem_get_alignment(item);
	vec2 anchor;
	// An item's position is that of its alignment point, so the matching point of the new box is
	// chosen, the middle where an axis has no side flag.
	anchor.x = (align & VEK_ALIGN_LEFT)    ? tl.x
		   : (align & VEK_ALIGN_RIGHT) ? br.x
					       : (br.x - tl.x) / 2 + tl.x;
	anchor.y = (align & VEK_ALIGN_TOP)      ? tl.y
		   : (align & VEK_ALIGN_BOTTOM) ? br.y
						: (br.y - tl.y) / 2 + tl.y;
	vec2 placed = RoundedPos(grab.itemToCanvas, anchor);
	vek_sceneitem_set_pos(item, &placed);
}

void CropGrabbedItem(const GrabState &grab, vec2 pos)
{
	vek_sceneitem_t *item = grab.item;
	const uint32_t handle = grab.handle;
	bool bounded = vek_sceneitem_get_bounds_type(item) != VEK_BOUNDS_NONE;
	uint32_t align = vek_sceneitem_get_alignment(item);
	vec2 p = Flat(Transform(pos, grab.canvasToItem));
	// The crop from the start of the drag, not the live one: p is measured from that same start,
	// so adding to the live crop would count the movement again on each call.
	const vek_sceneitem_crop &c = grab.crop;
	vec2 scale;
	vek_sceneitem_get_scale(item, &scale);

	/* A mirrored axis runs the other way: its clamps exchange. */
	auto atMost = [](float s, float a, float b) {
		return s >= 0 ? std::min(a, b) : std::max(a, b);
	};
	auto atLeast = [](float s, float a, float b) {
		return s >= 0 ? std::max(a, b) : std::min(a, b);
	};

	struct Axis {
		float p, size, scale;
		int before, after;
		uint32_t low, high, handle, align;
		float lo = 0, hi = 0, anchor = 0;
	};
	Axis axes[2] = {
	    {p.x, grab.size.x, scale.x, c.left, c.right, HandleLeft, HandleRight,
	     handle & kHorizontal, align & kHorizontal},
	    {p.y, grab.size.y, scale.y, c.top, c.bottom, HandleTop, HandleBottom,
	     handle & kVertical, align & kVertical},
	};
	for (Axis &a : axes) {
		// Limits the cursor to the uncropped source. With size 900, scale 0.5 and 100 cropped
		// before, the lower limit is -50, where that crop is fully undone.
		a.p = atMost(a.scale, a.p, a.size + (float)a.after * a.scale);
		a.p = atLeast(a.scale, a.p, -(float)a.before * a.scale);
		a.lo = 0;
		a.hi = a.size;
		if (a.handle & a.low) {
			// Leaves at least two source pixels between the dragged edge and the opposite one.
			a.p = atMost(a.scale, a.p, a.size - 2 * a.scale);
			a.lo = a.p;
		} else if (a.handle & a.high) {
			a.p = atLeast(a.scale, a.p, 2 * a.scale);
			a.hi = a.p;
		}
		// If the alignment names the dragged side, the position has to follow the cursor. If it
		// names the opposite side, it stays on that edge.
		if (a.align == a.handle && a.align != 0)
			a.anchor = a.p;
		else if (a.align & a.high)
			a.anchor = a.size;
		else if (a.align & a.low)
			a.anchor = 0;
		else
			a.anchor = a.size / 2;
	}

	/* An item scaled to 0 keeps the crop of that axis. */
	vek_sceneitem_crop crop = c;
	// Converts displayed pixels to source pixels: an edge moved in by 50 at scale 0.5 adds 100 to
	// the crop, moved out by 50 it takes 100 away. On a mirrored axis both values are negative, so
	// the quotient keeps its meaning.
	auto add = [](int &side, float pixels, float s) {
		if (s != 0)
			side += (int)std::round(pixels / s);
	};
	if (handle & HandleLeft)
		add(crop.left, axes[0].lo, axes[0].scale);
	if (handle & HandleRight)
		add(crop.right, axes[0].size - axes[0].hi, axes[0].scale);
	if (handle & HandleTop)
		add(crop.top, axes[1].lo, axes[1].scale);
	if (handle & HandleBottom)
		add(crop.bottom, axes[1].size - axes[1].hi, axes[1].scale);

	vec2 placed = RoundedPos(grab.itemToCanvas, V2(axes[0].anchor, axes[1].anchor));
	// Groups the crop and the position into one update, so the item is not laid out with just one
	// of them changed.
	vek_sceneitem_defer_update_begin(item);
	vek_sceneitem_set_crop(item, &crop);
	if (!bounded)
		vek_sceneitem_set_pos(item, &placed);
	vek_sceneitem_defer_update_end(item);
}

void RotateGrabbedItem(const GrabState &grab, vec2 pos, bool shift, bool control)
{
	const float pi = 3.14159265f;
	// atan2f gives 0 for a cursor to the right, so a quarter turn is added to make straight above
	// the pivot 0. The result runs from -90 to 270 degrees.
	float a = atan2f(pos.y - grab.pivotPoint.y, pos.x - grab.pivotPoint.x) + pi / 2;
	// 5 and 7.5 degrees in radians.
	const float snap5 = 0.08726646f, snap75 = 0.1308997f;
	// Without keys the angle is free but sticks near the starting angle and near multiples of 45
	// degrees. Control alone turns that off. Shift wins over control and uses 15 degree steps,
	// whose 7.5 degree reach on both sides leaves practically no angle between them.
	if (!shift && !control) {
		float angle = grab.angle / kDegrees;
		if (std::fabs(a - angle) < snap5)
			a = angle;
		for (int deg = -90; deg <= 315; deg += 45) {
			float v = (float)deg / kDegrees;
			if (std::fabs(a - v) < snap5)
				a = v;
		}
	} else if (shift) {
		for (int deg = -90; deg <= 270; deg += 15) {
			float v = (float)deg / kDegrees;
			if (std::fabs(a - v) < snap75)
				a = v;
		}
	}

	vek_sceneitem_t *item = grab.item;
	vek_sceneitem_set_rot(item, a * kDegrees);
	// Turns the upright offset by the new angle, so the centre stays put while the position
	// circles it.
	const vec2 &o = grab.pivotOffset;
	vec2 placed = V2(grab.pivotPoint.x + cosf(a) * o.x - sinf(a) * o.y,
			 grab.pivotPoint.y + sinf(a) * o.x + cosf(a) * o.y);
	vek_sceneitem_set_pos(item, &placed);
}

} // namespace PreviewGeometry
