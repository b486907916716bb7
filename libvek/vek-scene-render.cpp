/* Drawing a scene's items on the graphics thread: straight into the current
 * target, or through the item's own texture target when it is cropped,
 * filtered, blended specially or shows a nested scene. */

#include "vek-scene-internal.h"

#include <cmath>
#include <iterator>

namespace
{

// Draws a scene item by item in list order, holding the scene's video lock for the whole pass. For
// each item drawn, render_item decides whether the picture goes straight to the current target or
// first into the item's own texture, which is then drawn with a scaling effect, a colour-space
// technique and a row of the blend table. Both paths apply the item's draw_transform and share
// render_item_content, which picks between the source and a running show or hide transition. The
// texture target is kept on the item between frames and replaced when its colour format no longer
// fits.
struct blend_factors {
	enum gs_blend_type src_color, src_alpha, dest_color, dest_alpha;
	enum gs_blend_op_type op;
};

/* By vek_blending_type. */
constexpr blend_factors blend_table[] = {
    {GS_BLEND_ONE, GS_BLEND_ONE, GS_BLEND_INVSRCALPHA, GS_BLEND_INVSRCALPHA, GS_BLEND_OP_ADD},
    {GS_BLEND_ONE, GS_BLEND_ONE, GS_BLEND_ONE, GS_BLEND_ONE, GS_BLEND_OP_ADD},
    {GS_BLEND_ONE, GS_BLEND_ONE, GS_BLEND_ONE, GS_BLEND_ONE, GS_BLEND_OP_REVERSE_SUBTRACT},
    {GS_BLEND_ONE, GS_BLEND_ONE, GS_BLEND_INVSRCCOLOR, GS_BLEND_INVSRCALPHA, GS_BLEND_OP_ADD},
    {GS_BLEND_DSTCOLOR, GS_BLEND_DSTALPHA, GS_BLEND_INVSRCALPHA, GS_BLEND_INVSRCALPHA,
     GS_BLEND_OP_ADD},
    {GS_BLEND_ONE, GS_BLEND_ONE, GS_BLEND_ONE, GS_BLEND_ONE, GS_BLEND_OP_MAX},
    {GS_BLEND_ONE, GS_BLEND_ONE, GS_BLEND_ONE, GS_BLEND_ONE, GS_BLEND_OP_MIN},
};

// A value past the last row falls back to the first one. So does a negative value, because the
// cast to size_t turns it into a huge index.
const blend_factors &blend_of(enum vek_blending_type type)
{
	const auto index = static_cast<size_t>(type);
	return index < std::size(blend_table) ? blend_table[index] : blend_table[0];
}

// One true condition is enough. A nested scene goes through a texture, while a group passes this
// last test and can be drawn directly into its parent's target.
bool needs_texture_target(const vek_sceneitem_t *item)
{
	const struct vek_sceneitem_crop &crop = item->crop;
	return crop.left || crop.top || crop.right || crop.bottom ||
	       item->scale_filter != VEK_SCALE_DISABLE ||
	       item->blend_method == VEK_BLEND_METHOD_SRGB_OFF ||
	       item->blend_type != VEK_BLEND_NORMAL ||
	       (item->source->info.type == VEK_SOURCE_TYPE_SCENE && !item->is_group);
}

// These spaces need more range or precision than eight bits per channel give, so render_item pairs
// them with a 16-bit float target.
bool is_hdr_float(enum gs_color_space space)
{
	return space == GS_CS_SRGB_16F || space == GS_CS_709_EXTENDED || space == GS_CS_709_SCRGB;
}

/* The item's show or hide transition while it runs for the item's current
 * visibility; null otherwise. */
vek_source_t *running_transition(const vek_sceneitem_t *item)
{
	vek_source_t *transition = item->visible ? item->show_transition : item->hide_transition;
	return transition && transition_is_running(transition) ? transition : nullptr;
}

/* The item's picture at source size: its running transition, or the source
 * with the texcoords_centered flag set for the draw. */
void render_item_content(vek_sceneitem_t *item, bool centered)
{
	if (vek_source_t *transition = running_transition(item)) {
		// The transition takes the source's size at each draw, so it fills the same rectangle and
		// the item's transform fits both.
		vek_transition_set_size(transition, vek_source_get_width(item->source),
					vek_source_get_height(item->source));
		vek_source_video_render(transition);
		return;
	}
	// The flag sits on the source, not on the item, so it is cleared right after the draw and does
	// not carry over to another item showing the same source.
	item->source->texcoords_centered = centered;
	vek_source_video_render(item->source);
	item->source->texcoords_centered = false;
}

/* True for a translation by whole pixels only. */
bool whole_pixel_translation(const struct matrix4 *m)
{
	struct matrix4 expected;
	matrix4_identity(&expected);
	// The floored offsets equal the real ones only for whole numbers: 12.0 matches, 12.5 is
	// compared with 12.0 and fails. Comparing all 16 floats exactly also rejects the slightest
	// scale or rotation.
	expected.t.x = floorf(m->t.x);
	expected.t.y = floorf(m->t.y);
	const float *got = &m->x.x;
	const float *want = &expected.x.x;
	for (size_t i = 0; i < 16; i++)
		if (got[i] != want[i])
			return false;
	return true;
}

/* Renders the source cropped into the item's target. False when there is
 * nothing to draw: the source or its cropped size is empty. */
bool render_into_target(vek_sceneitem_t *item, enum gs_color_space space)
{
	const uint32_t width = vek_source_get_width(item->source);
	const uint32_t height = vek_source_get_height(item->source);
	if (!width || !height)
		return false;

	const struct vek_sceneitem_crop &crop = item->crop;
	const uint32_t cx = cropped_size(width, crop.left, crop.right);
	const uint32_t cy = cropped_size(height, crop.top, crop.bottom);
	/* a crop of exactly the whole size leaves nothing; the target's last
	 * picture must not be drawn in its place */
	if (!cx || !cy)
		return false;

	// If the target cannot be begun, the result is still true and the caller goes on with whatever
	// texture the target holds.
	if (gs_texrender_begin_with_color_space(item->texture_target, cx, cy, space)) {
		struct vec4 clear;
		vec4_zero(&clear);
		gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
		// The projection spans the full source size, and the scale stretches the kept part over
		// it. With width 1920, left 200 and cx 1600 the scale is 1.2: source x 200 lands on 0 and
		// x 1800 on 1600 * 1.2 = 1920, the right edge. The translation is issued after the scale
		// because it has to act on the points first.
		gs_ortho(0.0f, (float)width, 0.0f, (float)height, -100.0f, 100.0f);
		gs_matrix_scale3f((float)width / (float)cx, (float)height / (float)cy, 1.0f);
		gs_matrix_translate3f(-(float)crop.left, -(float)crop.top, 0.0f);
		render_item_content(item, true);
		gs_texrender_end(item->texture_target);
	}
	return true;
}

void draw_item_texture(vek_sceneitem_t *item, enum gs_color_space current,
		       enum gs_color_space source_space)
{
	gs_texture_t *texture = gs_texrender_get_texture(item->texture_target);
	if (!texture)
		return;

	bool upscale = false;
	gs_effect_t *effect = sceneitem_scale_effect(item, &upscale);
	if (!effect)
		return;
	// Point filtering uses the same default effect as no filtering, so the sampler alone makes the
	// difference. It applies to the next draw and must be set before the loop below.
	if (item->scale_filter == VEK_SCALE_POINT)
		gs_effect_set_next_sampler(gs_effect_get_param_by_name(effect, "image"),
					   vek->video.point_sampler);

	// These are the dimensions of the cropped texture, not of the source. Not every effect has the
	// parameters, hence the lookups before setting.
	if (item->scale_filter != VEK_SCALE_DISABLE) {
		const float cx = (float)gs_texture_get_width(texture);
		const float cy = (float)gs_texture_get_height(texture);
		struct vec2 base, base_i;
		vec2_set(&base, cx, cy);
		vec2_set(&base_i, 1.0f / cx, 1.0f / cy);
		if (gs_effect_param_t *param =
			gs_effect_get_param_by_name(effect, "base_dimension"))
			gs_effect_set_vec2(param, &base);
		if (gs_effect_param_t *param =
			gs_effect_get_param_by_name(effect, "base_dimension_i"))
			gs_effect_set_vec2(param, &base_i);
	}

	float multiplier;
	const char *technique = vek_get_draw_technique(source_space, current, upscale, &multiplier);
	if (gs_effect_param_t *param = gs_effect_get_param_by_name(effect, "multiplier"))
		gs_effect_set_float(param, multiplier);

	const blend_factors &blend = blend_of(item->blend_type);
	// Pushed inside the state scene_video_render has set up, so one item's blending does not reach
	// the next item.
	gs_blend_state_push();
	gs_blend_function_separate(blend.src_color, blend.dest_color, blend.src_alpha,
				   blend.dest_alpha);
	gs_blend_op(blend.op);
	while (gs_effect_loop(effect, technique))
		vek_source_draw(texture, 0, 0, 0, 0, false);
	gs_blend_state_pop();
}

/* Graphics thread, scene's video lock held. */
void render_item(vek_sceneitem_t *item)
{
	enum gs_color_space current = gs_get_color_space();
	const enum gs_color_space source_space =
	    vek_source_get_color_space(item->source, 1, &current);
	const enum gs_color_format format = is_hdr_float(source_space) ? GS_RGBA16F : GS_RGBA;

	const bool needed = needs_texture_target(item);
	// A target is dropped when the item no longer needs one, or when the source moved between
	// eight-bit and float colour. The check below then creates a fresh one if it is needed.
	if (item->texture_target &&
	    (!needed || gs_texrender_get_format(item->texture_target) != format)) {
		gs_texrender_destroy(item->texture_target);
		item->texture_target = nullptr;
	}
	if (needed && !item->texture_target)
		item->texture_target = gs_texrender_create(format, GS_ZS_NONE);

	// Leaving here is possible because neither the sRGB state nor the matrix stack has been
	// touched yet.
	if (item->texture_target && !render_into_target(item, source_space))
		return;

	// SRGB_OFF turns linear blending off only when a texture target exists; a direct draw stays
	// linear.
	const bool linear =
	    !(item->texture_target && item->blend_method == VEK_BLEND_METHOD_SRGB_OFF);
	const bool previous_linear = gs_set_linear_srgb(linear);
	gs_matrix_push();
	gs_matrix_mul(&item->draw_transform);

	if (item->texture_target)
		draw_item_texture(item, current, source_space);
	else
		render_item_content(item, whole_pixel_translation(&item->draw_transform));

	gs_matrix_pop();
	gs_set_linear_srgb(previous_linear);
}

} // namespace

// Scaling within 0.0001 of 1 on both axes needs no filter. Below half size on either axis the
// low-resolution effect wins over the chosen filter: bicubic at 0.4 by 0.8 gets
// bilinear_lowres_effect. Plain bilinear ends in the default case.
gs_effect_t *sceneitem_scale_effect(const vek_sceneitem_t *item, bool *upscale)
{
	*upscale = false;
	struct vek_core_video *video = &vek->video;
	const enum vek_scale_type filter = item->scale_filter;
	if (filter == VEK_SCALE_DISABLE || filter == VEK_SCALE_POINT)
		return video->default_effect;

	const struct vec2 &scale = item->render_scale;
	if (fabsf(scale.x - 1.0f) <= 0.0001f && fabsf(scale.y - 1.0f) <= 0.0001f)
		return video->default_effect;
	if (scale.x < 0.5f || scale.y < 0.5f)
		return video->bilinear_lowres_effect;
	switch (filter) {
	case VEK_SCALE_BICUBIC:
		return video->bicubic_effect;
	case VEK_SCALE_LANCZOS:
		return video->lanczos_effect;
	// Upscaling needs both axes at 1 or more; 1.5 by 0.9 still uses the ordinary area technique.
	case VEK_SCALE_AREA:
		*upscale = scale.x >= 1.0f && scale.y >= 1.0f;
		return video->area_effect;
	default:
		return video->default_effect;
	}
}

// The two spaces choose a kind, and upscale chooses the row of names. The multiplier converts
// between SDR white and scRGB, where 1.0 stands for 80 nits. At a white level of 300, drawing sRGB
// into scRGB gives DrawMultiply with 300 / 80 = 3.75, and scRGB into sRGB gives
// DrawMultiplyTonemap with 80 / 300, about 0.267.
const char *vek_get_draw_technique(enum gs_color_space source, enum gs_color_space current,
				   bool upscale, float *multiplier)
{
	enum kind { plain, multiply, tonemap, multiply_tonemap };
	/* rows: source space; columns: current space */
	static const kind table[4][4] = {
	    {plain, plain, plain, multiply},
	    {plain, plain, plain, multiply},
	    {tonemap, tonemap, plain, multiply},
	    {multiply_tonemap, multiply_tonemap, multiply, plain},
	};
	static const char *const names[2][4] = {
	    {"Draw", "DrawMultiply", "DrawTonemap", "DrawMultiplyTonemap"},
	    {"DrawUpscale", "DrawUpscaleMultiply", "DrawUpscaleTonemap",
	     "DrawUpscaleMultiplyTonemap"},
	};
	// Spaces outside the table, negative ones included after the cast, are drawn plain with a
	// multiplier of 1.
	const auto row = static_cast<size_t>(source), column = static_cast<size_t>(current);
	const bool known = row < 4 && column < 4;
	const kind k = known ? table[row][column] : plain;
	*multiplier = 1.0f;
	if (known && (k == multiply || k == multiply_tonemap)) {
		const float white = vek_get_video_sdr_white_level();
		*multiplier = current == GS_CS_709_SCRGB ? white / 80.0f : 80.0f / white;
	}
	return names[upscale ? 1 : 0][k];
}

void scene_video_render(void *data, gs_effect_t *)
{
	auto *scene = static_cast<vek_scene_t *>(data);
	sceneitem_list_t removed = {};

	pthread_mutex_lock(&scene->video_mutex);
	if (!scene->is_group)
		scene_refresh_items(scene, &removed, nullptr);

	gs_blend_state_push();
	// Items start from the default blending, whatever the caller had set; the pop below gives the
	// caller's state back.
	gs_reset_blend_state();
	for (vek_sceneitem_t *item = scene->head_item; item; item = item->next) {
		// A hidden item is still drawn until its hide transition has finished, otherwise it would
		// vanish at once.
		const bool hiding = !item->visible && item->hide_transition &&
				    transition_is_running(item->hide_transition);
		if (item->visible || hiding)
			render_item(item);
	}
	gs_blend_state_pop();
	pthread_mutex_unlock(&scene->video_mutex);

	// Released after the unlock, so that whatever a last release tears down does not run under the
	// video lock.
	for (size_t i = 0; i < removed.num; i++)
		vek_sceneitem_release(removed.array[i]);
	da_free(removed);
}
