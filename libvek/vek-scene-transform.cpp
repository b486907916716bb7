/* Item placement: setters and getters, the draw and box transforms rebuilt
 * from it with bounds fitting, and the geometry of groups. */

#include "vek-scene-internal.h"
#include "util/atomic.hpp"

#include <cmath>
#include <limits>

/* Truncation towards zero with a defined result for any float: placements
 * come from users and files. */
int32_t trunc_i32(float value)
{
	// NaN fails both range tests below, and casting it is undefined, so it needs its own branch
	// first.
	if (std::isnan(value))
		return 0;
	// The literal rounds up to 2147483648.0f, the first float too large for int32_t. The next
	// smaller float, 2147483520, still converts exactly.
	if (value >= 2147483647.0f)
		return std::numeric_limits<int32_t>::max();
	if (value <= -2147483648.0f)
		return std::numeric_limits<int32_t>::min();
	return static_cast<int32_t>(value);
}

// Moves offset from the top-left corner to the anchor that align picks in a box of cx by cy, each
// axis on its own. With no flag on an axis the anchor is the middle, halved as an integer: cx 101
// adds 50. If both flags of an axis are set, right and bottom win.
void add_alignment_offset(struct vec2 *offset, uint32_t align, int32_t cx, int32_t cy)
{
	if (align & VEK_ALIGN_RIGHT)
		offset->x += static_cast<float>(cx);
	else if (!(align & VEK_ALIGN_LEFT))
		offset->x += static_cast<float>(cx / 2);

	if (align & VEK_ALIGN_BOTTOM)
		offset->y += static_cast<float>(cy);
	else if (!(align & VEK_ALIGN_TOP))
		offset->y += static_cast<float>(cy / 2);
}

namespace
{

/* cx and cy come in as the cropped size and leave as the bounds box. */
void fit_bounds(vek_sceneitem_t *item, struct vec2 *origin, struct vec2 *scale, int32_t *cx,
		int32_t *cy)
{
	// Kept apart because cx and cy are overwritten with the box size before the last use of the
	// source size.
	const float source_cx = static_cast<float>(*cx);
	const float source_cy = static_cast<float>(*cy);
	const struct vec2 bounds = item->bounds;

	/* A source without a size yet (not loaded, missing file) has
	 * nothing to fit; the box still follows the bounds. */
	if (*cx == 0 || *cy == 0) {
		*cx = trunc_i32(bounds.x);
		*cy = trunc_i32(bounds.y);
		// Leaving here keeps a zero source size out of the divisions below; origin and scale stay
		// as the caller passed them.
		return;
	}

	// A mirrored item has a negative scale, so the sizes are compared by magnitude. The sign stays
	// in scale itself.
	const float width = source_cx * std::fabs(scale->x);
	const float height = source_cy * std::fabs(scale->y);
	const float item_aspect = width / height;
	const float bounds_aspect = bounds.x / bounds.y;
	// True when the box is narrower in proportion than the item, so that width is the limiting
	// side. An item of 1920x1080 (1.78) in a box of 400x400 (1.0) gives true.
	bool use_width = bounds_aspect < item_aspect;

	float mul;
	switch (item->bounds_type) {
	case VEK_BOUNDS_MAX_ONLY:
		// An item that already fits keeps its scale; a larger one falls through and is shrunk like
		// SCALE_INNER.
		if (width <= bounds.x && height <= bounds.y)
			break;
		[[fallthrough]];
	case VEK_BOUNDS_SCALE_OUTER:
		// MAX_ONLY passes through here too, so the type is tested again before the side is
		// flipped. Using the other side makes the item cover the box: 1920x1080 in 400x400 takes
		// 400/1080 and becomes about 711x400.
		if (item->bounds_type == VEK_BOUNDS_SCALE_OUTER)
			use_width = !use_width;
		[[fallthrough]];
	case VEK_BOUNDS_SCALE_INNER:
		// One factor serves both axes, which keeps the aspect. In the same example the inner fit
		// takes 400/1920 and gives 400x225.
		mul = use_width ? bounds.x / width : bounds.y / height;
		vec2_mulf(scale, scale, mul);
		break;
	case VEK_BOUNDS_SCALE_TO_WIDTH:
		vec2_mulf(scale, scale, bounds.x / width);
		break;
	case VEK_BOUNDS_SCALE_TO_HEIGHT:
		vec2_mulf(scale, scale, bounds.y / height);
		break;
	case VEK_BOUNDS_STRETCH:
		// Stretching replaces the scale rather than multiplying it, so each axis fills the box on
		// its own and the aspect is not kept.
		scale->x = bounds.x / source_cx;
		scale->y = bounds.y / source_cy;
		break;
	default:
		break;
	}

	// Room left over in the box, negative where the content overhangs it.
	const float width_diff = bounds.x - source_cx * scale->x;
	const float height_diff = bounds.y - source_cy * scale->y;
	*cx = trunc_i32(bounds.x);
	*cy = trunc_i32(bounds.y);
	// The room goes in negated because place() subtracts the origin. Content 225 high in a box of
	// 400 leaves 175; centred, the origin gets -87 and the content moves down by 87.
	add_alignment_offset(origin, item->bounds_align, trunc_i32(-width_diff),
			     trunc_i32(-height_diff));
}

/* scale, then -origin, then the rotation about z, then pos */
void place(struct matrix4 *out, const struct vec2 *scale, const struct vec2 *origin, float rot,
	   const struct vec2 *pos)
{
	struct vec3 v;
	matrix4_identity(out);
	vec3_set(&v, scale->x, scale->y, 1.0f);
	matrix4_scale(out, out, &v);
	// The origin is subtracted after scaling, so it is in scaled units, and before rotating, so
	// the anchor is the pivot and ends up exactly at pos.
	vec3_set(&v, -origin->x, -origin->y, 0.0f);
	matrix4_translate3v(out, out, &v);
	struct axisang rotation;
	// Rotation is kept in degrees on the item; the matrix code takes radians.
	axisang_set(&rotation, 0.0f, 0.0f, 1.0f, RAD(rot));
	matrix4_rotate_aa(out, out, &rotation);
	vec3_set(&v, pos->x, pos->y, 0.0f);
	matrix4_translate3v(out, out, &v);
}

/* Length of a row over all four lanes, with the sign of the old value. */
float signed_row_scale(const struct vec4 *row, float old)
{
	// The row is the scaled axis after the transform. A rotation spreads it over several lanes, so
	// only the length gives the scale: 2 turned by 90 degrees lies wholly in y and still measures
	// 2.
	const float squared = vec4_dot(row, row);
	const float length = squared > 0.0f ? std::sqrt(squared) : 0.0f;
	return old > 0.0f ? length : -length;
}

// Puts the scale on a diagonal matrix, multiplies by m and measures the first two rows. The
// translation of m sits in the last row and has no influence.
void scale_through(struct vec2 *scale, const struct matrix4 *m)
{
	struct matrix4 diag;
	matrix4_identity(&diag);
	diag.x.x = scale->x;
	diag.y.y = scale->y;
	matrix4_mul(&diag, &diag, m);
	scale->x = signed_row_scale(&diag.x, scale->x);
	scale->y = signed_row_scale(&diag.y, scale->y);
}

// Unlike scale_through, this applies the translation of m as well. It serves both directions:
// callers pass a group's draw transform or its inverse.
void point_through(struct vec2 *pos, const struct matrix4 *m)
{
	struct vec3 p;
	vec3_set(&p, pos->x, pos->y, 0.0f);
	vec3_transform(&p, &p, m);
	vec2_set(pos, p.x, p.y);
}

/* The graphics thread reads an item's placement under its scene's video
 * lock; a control thread writes it under the same lock. */
class item_video_lock
{
      public:
	// An item outside a scene has no mutex, and the guard then does nothing. The mutex pointer is
	// kept so that the destructor unlocks the one that was locked, even if item->scene changes in
	// between.
	explicit item_video_lock(const vek_sceneitem_t *item)
	    : mutex_(item->scene ? &item->scene->video_mutex : nullptr)
	{
		if (mutex_)
			pthread_mutex_lock(mutex_);
	}
	~item_video_lock()
	{
		if (mutex_)
			pthread_mutex_unlock(mutex_);
	}
	// A copy would unlock the same mutex a second time.
	item_video_lock(const item_video_lock &) = delete;
	item_video_lock &operator=(const item_video_lock &) = delete;

      private:
	pthread_mutex_t *mutex_;
};

// Common body of the single-field setters. The inner block ends the lock before the update, so
// that the signal raised by a rebuild does not run under a lock taken here.
template <typename T> void store(vek_sceneitem_t *item, T vek_sceneitem_t::*field, T value)
{
	if (!item)
		return;
	{
		item_video_lock lock(item);
		item->*field = value;
	}
	sceneitem_update_transform(item);
}

} // namespace

/* ------------------------------------------------------------------------- */
/* Rebuilding */

uint32_t cropped_size(uint32_t size, int32_t a, int32_t b)
{
	// Added as unsigned, two non-negative crops cannot overflow. A crop larger than the source
	// gives 2 instead of wrapping round; 1920 with crops of 100 and 20 gives 1800, and a crop
	// equal to the size gives 0.
	const uint32_t crop = static_cast<uint32_t>(a) + static_cast<uint32_t>(b);
	return crop > size ? 2 : size - crop;
}

/* The matrices are built in locals and published whole: the graphics
 * thread draws with them under the same lock, never half-built. The
 * "item_transform" signal is raised after the lock is left. */
void sceneitem_rebuild_transform(vek_sceneitem_t *item, bool clear_dirty)
{
	// While updates are deferred nothing changes and no signal is raised;
	// vek_sceneitem_defer_update_end makes up for it.
	if (atomic_of(item->defer_update).load() > 0)
		return;

	const uint32_t width = vek_source_get_width(item->source);
	const uint32_t height = vek_source_get_height(item->source);

	{
		item_video_lock lock(item);
		const uint32_t crop_cx = cropped_size(width, item->crop.left, item->crop.right);
		const uint32_t crop_cy = cropped_size(height, item->crop.top, item->crop.bottom);
		int32_t cx = static_cast<int32_t>(crop_cx);
		int32_t cy = static_cast<int32_t>(crop_cy);

		struct vec2 scale = item->scale;
		struct vec2 origin;
		vec2_zero(&origin);

		if (item->bounds_type != VEK_BOUNDS_NONE) {
			fit_bounds(item, &origin, &scale, &cx, &cy);
		} else {
			// Without bounds the size is signed like the scale, so the anchor offset flips
			// together with a mirrored item.
			cx = trunc_i32(static_cast<float>(crop_cx) * scale.x);
			cy = trunc_i32(static_cast<float>(crop_cy) * scale.y);
		}

		// Adds to what fit_bounds left in origin: bounds_align places the content within the box,
		// align places the box relative to pos.
		add_alignment_offset(&origin, item->align, cx, cy);
		struct matrix4 draw;
		place(&draw, &scale, &origin, item->rot, &item->pos);

		struct vec2 box;
		if (item->bounds_type != VEK_BOUNDS_NONE)
			box = item->bounds;
		else
			vec2_set(&box, static_cast<float>(crop_cx) * item->scale.x,
				 static_cast<float>(crop_cy) * item->scale.y);

		struct vec2 box_origin;
		vec2_zero(&box_origin);
		add_alignment_offset(&box_origin, item->align, trunc_i32(box.x), trunc_i32(box.y));
		struct matrix4 box_transform;
		// The box size is passed as the scale, so this matrix maps the unit square onto the item's
		// box. With a box of 400x225, top-left alignment, no rotation and pos (10, 20), the corner
		// (1, 1) lands on (410, 245).
		place(&box_transform, &box, &box_origin, item->rot, &item->pos);

		// The uncropped size is recorded so that scene_refresh_items can notice when the source
		// changes its size.
		item->source_width = width;
		item->source_height = height;
		item->draw_transform = draw;
		item->render_scale = scale;
		item->box_transform = box_transform;
		item->box_scale = box;
		if (clear_dirty)
			atomic_of(item->transform_dirty).store(false);
	}

	if (item->scene)
		scene_raise_item(item->scene, "item_transform", item);
}

/* Top-level items rebuild at once; items in groups wait for the render of
 * their top-level scene. */
void sceneitem_update_transform(vek_sceneitem_t *item)
{
	// An item without a scene also takes the second branch and only gets the flag.
	if (item->scene && !item->scene->is_group)
		sceneitem_rebuild_transform(item, false);
	else
		atomic_of(item->transform_dirty).store(true);
}

/* ------------------------------------------------------------------------- */
/* Group geometry */

void sceneitem_to_parent_space(vek_sceneitem_t *group, struct vec2 *pos, struct vec2 *scale,
			       float *rot)
{
	// Uses the matrix from the group's last rebuild, so that one has to be current.
	point_through(pos, &group->draw_transform);
	scale_through(scale, &group->draw_transform);
	*rot += group->rot;
}

void sceneitem_to_group_space(vek_sceneitem_t *item, vek_sceneitem_t *group)
{
	struct matrix4 inv;
	matrix4_inv(&inv, &group->draw_transform);
	point_through(&item->pos, &inv);
	scale_through(&item->scale, &inv);
	item->rot -= group->rot;
	// Rebuilds directly, since sceneitem_update_transform would only set the flag for an item that
	// is already in a group's scene.
	sceneitem_rebuild_transform(item, false);
}

// Finds the extent of the items, shifts them so that its top-left corner becomes (0, 0), and
// stores the size in the scene. min and max are reported as they were before the shift; on false
// they hold no usable extent.
bool scene_measure_items(vek_scene_t *scene, struct vec2 *min, struct vec2 *max)
{
	// Starting inside out lets the first corner replace both limits.
	vec2_set(min, M_INFINITE, M_INFINITE);
	vec2_set(max, -M_INFINITE, -M_INFINITE);

	if (!scene->head_item) {
		scene->cx = 0;
		scene->cy = 0;
		return false;
	}

	for (vek_sceneitem_t *item = scene->head_item; item; item = item->next) {
		// Rotation or a negative scale can make any corner the outermost one, so all four are
		// tried.
		const float corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
		for (const auto &corner : corners) {
			struct vec3 p;
			vec3_set(&p, corner[0], corner[1], 0.0f);
			vec3_transform(&p, &p, &item->box_transform);
			min->x = std::min(min->x, p.x);
			min->y = std::min(min->y, p.y);
			max->x = std::max(max->x, p.x);
			max->y = std::max(max->y, p.y);
		}
	}

	// A second pass, because the shift is known only after every item has been measured. Contents
	// from x = -50 to 350 all move by +50, and cx becomes 400.
	for (vek_sceneitem_t *item = scene->head_item; item; item = item->next) {
		vec2_sub(&item->pos, &item->pos, min);
		sceneitem_rebuild_transform(item, false);
	}

	// Rounded up so that a fractional edge is not cut off.
	scene->cx = static_cast<uint32_t>(std::ceil(max->x - min->x));
	scene->cy = static_cast<uint32_t>(std::ceil(max->y - min->y));
	return true;
}

void group_refit(vek_sceneitem_t *group)
{
	if (atomic_of(group->defer_group_resize).load() > 0)
		return;

	vek_scene_t *scene = vek_sceneitem_group_get_scene(group);
	struct vec2 min, max;
	if (!scene || !scene_measure_items(scene, &min, &max))
		return;

	// The shift inside the group would move the contents on screen, so the group's position makes
	// up for it. For an unscaled group at x = 100, aligned left, with min.x = -50, the new
	// position is 50 and the items stay where they were.
	if (group->bounds_type == VEK_BOUNDS_NONE) {
		struct vec2 pos;
		if (group->align & VEK_ALIGN_LEFT)
			pos.x = min.x;
		else if (group->align & VEK_ALIGN_RIGHT)
			pos.x = max.x;
		else
			pos.x = (max.x - min.x) * 0.5f + min.x;
		if (group->align & VEK_ALIGN_TOP)
			pos.y = min.y;
		else if (group->align & VEK_ALIGN_BOTTOM)
			pos.y = max.y;
		else
			pos.y = (max.y - min.y) * 0.5f + min.y;
		// Needs the old draw transform, in whose space min and max were measured, so it comes
		// before the rebuild below.
		point_through(&pos, &group->draw_transform);
		group->pos = pos;
	}

	atomic_of(group->group_refit_pending).store(false);
	sceneitem_rebuild_transform(group, false);
}

/* ------------------------------------------------------------------------- */
/* Setters */

void vek_sceneitem_set_pos(vek_sceneitem_t *item, const struct vec2 *pos)
{
	// store() checks the item only; pos is read here and needs its own test.
	if (item && pos)
		store(item, &vek_scene_item::pos, *pos);
}

void vek_sceneitem_set_rot(vek_sceneitem_t *item, float rot_deg)
{
	store(item, &vek_scene_item::rot, rot_deg);
}

void vek_sceneitem_set_scale(vek_sceneitem_t *item, const struct vec2 *scale)
{
	if (item && scale)
		store(item, &vek_scene_item::scale, *scale);
}

void vek_sceneitem_set_alignment(vek_sceneitem_t *item, uint32_t alignment)
{
	store(item, &vek_scene_item::align, alignment);
}

void vek_sceneitem_set_bounds_type(vek_sceneitem_t *item, enum vek_bounds_type type)
{
	store(item, &vek_scene_item::bounds_type, type);
}

void vek_sceneitem_set_bounds_alignment(vek_sceneitem_t *item, uint32_t alignment)
{
	store(item, &vek_scene_item::bounds_align, alignment);
}

void vek_sceneitem_set_bounds(vek_sceneitem_t *item, const struct vec2 *bounds)
{
	if (item && bounds)
		store(item, &vek_scene_item::bounds, *bounds);
}

void vek_sceneitem_set_info(vek_sceneitem_t *item, const struct vek_transform_info *info)
{
	// All fields change under one lock, so a rebuild cannot mix old and new values, and there is
	// one update instead of one per field.
	if (!item || !info)
		return;
	{
		item_video_lock lock(item);
		item->pos = info->pos;
		item->rot = info->rot;
		item->scale = info->scale;
		item->align = info->alignment;
		item->bounds_type = info->bounds_type;
		item->bounds_align = info->bounds_alignment;
		item->bounds = info->bounds;
	}
	sceneitem_update_transform(item);
}

void vek_sceneitem_set_crop(vek_sceneitem_t *item, const struct vek_sceneitem_crop *crop)
{
	if (!core_ptr_valid(item, "item", "vek_sceneitem_set_crop") ||
	    !core_ptr_valid(crop, "crop", "vek_sceneitem_set_crop"))
		return;
	// Compares the values as passed, before clamping, with the stored ones. An unchanged crop does
	// not mark the item dirty.
	if (memcmp(crop, &item->crop, sizeof(*crop)) == 0)
		return;

	{
		item_video_lock lock(item);
		// cropped_size adds these as unsigned numbers, where -5 would become 4294967291, so
		// negatives are stored as 0.
		item->crop.left = std::max(crop->left, 0);
		item->crop.top = std::max(crop->top, 0);
		item->crop.right = std::max(crop->right, 0);
		item->crop.bottom = std::max(crop->bottom, 0);
	}
	// Only marks the item, even at top level; the refresh pass or
	// vek_sceneitem_force_update_transform rebuilds it.
	atomic_of(item->transform_dirty).store(true);
}

void vek_sceneitem_set_scale_filter(vek_sceneitem_t *item, enum vek_scale_type filter)
{
	if (!CORE_PTR_VALID(item))
		return;
	item->scale_filter = filter;
	// The matrices do not use the filter, but the flag still makes the refresh pass rebuild the
	// item and raise its signal.
	atomic_of(item->transform_dirty).store(true);
}

void vek_sceneitem_set_blending_mode(vek_sceneitem_t *item, enum vek_blending_type type)
{
	if (!CORE_PTR_VALID(item))
		return;
	item->blend_type = type;
	atomic_of(item->transform_dirty).store(true);
}

void vek_sceneitem_set_blending_method(vek_sceneitem_t *item, enum vek_blending_method method)
{
	if (CORE_PTR_VALID(item))
		item->blend_method = method;
}

/* ------------------------------------------------------------------------- */
/* Getters */

void vek_sceneitem_get_pos(const vek_sceneitem_t *item, struct vec2 *pos)
{
	if (item && pos)
		*pos = item->pos;
}

float vek_sceneitem_get_rot(const vek_sceneitem_t *item)
{
	return item ? item->rot : 0.0f;
}

void vek_sceneitem_get_scale(const vek_sceneitem_t *item, struct vec2 *scale)
{
	if (item && scale)
		*scale = item->scale;
}

uint32_t vek_sceneitem_get_alignment(const vek_sceneitem_t *item)
{
	return item ? item->align : 0;
}

enum vek_bounds_type vek_sceneitem_get_bounds_type(const vek_sceneitem_t *item)
{
	return item ? item->bounds_type : VEK_BOUNDS_NONE;
}

uint32_t vek_sceneitem_get_bounds_alignment(const vek_sceneitem_t *item)
{
	return item ? item->bounds_align : 0;
}

void vek_sceneitem_get_bounds(const vek_sceneitem_t *item, struct vec2 *bounds)
{
	if (item && bounds)
		*bounds = item->bounds;
}

void vek_sceneitem_get_info(const vek_sceneitem_t *item, struct vek_transform_info *info)
{
	if (!item || !info)
		return;
	info->pos = item->pos;
	info->rot = item->rot;
	info->scale = item->scale;
	info->alignment = item->align;
	info->bounds_type = item->bounds_type;
	info->bounds_alignment = item->bounds_align;
	info->bounds = item->bounds;
}

void vek_sceneitem_get_crop(const vek_sceneitem_t *item, struct vek_sceneitem_crop *crop)
{
	if (!core_ptr_valid(item, "item", __func__) || !core_ptr_valid(crop, "crop", __func__))
		return;
	*crop = item->crop;
}

enum vek_scale_type vek_sceneitem_get_scale_filter(vek_sceneitem_t *item)
{
	return CORE_PTR_VALID(item) ? item->scale_filter : VEK_SCALE_DISABLE;
}

enum vek_blending_method vek_sceneitem_get_blending_method(vek_sceneitem_t *item)
{
	return CORE_PTR_VALID(item) ? item->blend_method : VEK_BLEND_METHOD_DEFAULT;
}

enum vek_blending_type vek_sceneitem_get_blending_mode(vek_sceneitem_t *item)
{
	return CORE_PTR_VALID(item) ? item->blend_type : VEK_BLEND_NORMAL;
}

void vek_sceneitem_get_draw_transform(const vek_sceneitem_t *item, struct matrix4 *transform)
{
	if (!item || !transform)
		return;
	item_video_lock lock(item);
	matrix4_copy(transform, &item->draw_transform);
}

void vek_sceneitem_get_box_transform(const vek_sceneitem_t *item, struct matrix4 *transform)
{
	if (!item || !transform)
		return;
	item_video_lock lock(item);
	matrix4_copy(transform, &item->box_transform);
}

void vek_sceneitem_get_box_scale(const vek_sceneitem_t *item, struct vec2 *scale)
{
	if (!item || !scale)
		return;
	// A rebuild replaces this value under the same lock. It equals the bounds if a bounds type is
	// set, otherwise the cropped size times the scale.
	item_video_lock lock(item);
	*scale = item->box_scale;
}

/* ------------------------------------------------------------------------- */
/* Scheduling */

void vek_sceneitem_defer_update_begin(vek_sceneitem_t *item)
{
	// Deferrals nest by counting, so each begin needs exactly one end.
	if (CORE_PTR_VALID(item))
		atomic_of(item->defer_update).fetch_add(1);
}

void vek_sceneitem_defer_update_end(vek_sceneitem_t *item)
{
	// fetch_sub returns the old count, so 1 marks the outermost end. After two begins the first
	// end sees 2 and does nothing, the second sees 1 and updates.
	if (CORE_PTR_VALID(item) && atomic_of(item->defer_update).fetch_sub(1) == 1)
		sceneitem_update_transform(item);
}

void vek_sceneitem_defer_group_resize_begin(vek_sceneitem_t *item)
{
	if (CORE_PTR_VALID(item))
		atomic_of(item->defer_group_resize).fetch_add(1);
}

void vek_sceneitem_defer_group_resize_end(vek_sceneitem_t *item)
{
	// Only asks for the refit; scene_refresh_items carries it out through group_refit.
	if (CORE_PTR_VALID(item) && atomic_of(item->defer_group_resize).fetch_sub(1) == 1)
		atomic_of(item->group_refit_pending).store(true);
}

void vek_sceneitem_force_update_transform(vek_sceneitem_t *item)
{
	// Testing and clearing in one step lets only one of several callers do the rebuild for a given
	// mark.
	if (!item || !atomic_of(item->transform_dirty).exchange(false))
		return;
	if (item->scene)
		sceneitem_rebuild_transform(item, false);
}
