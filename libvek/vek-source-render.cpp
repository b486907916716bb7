/* How a source draws: its filter chain, the kind's own drawing converted
 * to the target's colour space, or its asynchronous texture; and the sizes
 * and colour space it reports. Drawing runs on the graphics thread inside
 * the graphics context. */

#include "vek-source-async.hpp"
#include "util/atomic.hpp"

namespace
{

// The flag is loaded atomically because it can be set from a thread other than the one that draws.
bool source_enabled(const vek_source_t *source)
{
	return atomic_of(source->enabled).load();
}

bool is_filter(const vek_source_t *source)
{
	return source->info.type == VEK_SOURCE_TYPE_FILTER;
}

// Parents with either flag cannot be drawn by vek_source_default_render: a custom one brings its
// own effect, and an async one may have a texture but no video_render.
bool custom_or_async(const vek_source_t *source)
{
	return (source->info.output_flags & (VEK_SOURCE_CUSTOM_DRAW | VEK_SOURCE_ASYNC)) != 0;
}

// Size of one source without the filters attached to it. A filter that cannot answer for itself
// passes the question down to its target.
uint32_t base_size(const vek_source_t *source, bool height)
{
	/* filters lead to their parent, so the walk ends */
	while (source) {
		// A transition's size comes from the transition code and not from the kind's getters; a
		// disabled one counts as 0.
		if (source->info.type == VEK_SOURCE_TYPE_TRANSITION) {
			if (!source_enabled(source))
				return 0;
			return height ? transition_get_height(source)
				      : transition_get_width(source);
		}

		uint32_t (*get)(void *) = height ? source->info.get_height : source->info.get_width;
		// A disabled filter is passed over, so the size is that of what it would have filtered. A
		// disabled source that is no filter still reports its size.
		if (source->context.data && get && (!is_filter(source) || source_enabled(source)))
			return get(source->context.data);
		if (!is_filter(source))
			break;
		source = source->filter_target;
	}
	// The walk arrives here with null when a filter has no target, and otherwise with a source
	// whose size can only come from its async frames.
	if (!source || !atomic_of(source->async_active).load())
		return 0;

	// A quarter turn swaps the sides. For a 1920x1080 frame at 90 degrees turned is true: the
	// width (false != true) reads async_height, 1080, and the height (true != true) reads
	// async_width, 1920.
	const bool turned = atomic_of(source->async_rotation).load() % 180 != 0;
	return atomic_of(height != turned ? source->async_height : source->async_width).load();
}

/* Technique and multiplier that take the kind's colour space to the
 * target's; null when the kind draws straight into the target: the same
 * space, or SDR into SDR. */
const char *conversion_technique(enum gs_color_space source_space, enum gs_color_space current,
				 float *multiplier)
{
	const auto sdr = [](enum gs_color_space s) {
		return s == GS_CS_SRGB || s == GS_CS_SRGB_16F;
	};
	// This range test relies on the order of the enumerators; a value outside it leads to direct
	// drawing with multiplier 1.
	const auto known = [](enum gs_color_space s) {
		return s >= GS_CS_SRGB && s <= GS_CS_709_SCRGB;
	};
	*multiplier = 1.0f;
	if (!known(source_space) || !known(current) || source_space == current ||
	    (sdr(source_space) && sdr(current)))
		return nullptr;
	return vek_get_draw_technique(source_space, current, false, multiplier);
}

/* The kind's drawing, through an intermediate texture when its colour
 * space is not the target's. */
void render_converted(vek_source_t *source, gs_effect_t *effect)
{
	enum gs_color_space current = gs_get_color_space();
	// The target's space is offered as the only preference, so a kind that can deliver it avoids
	// the detour through the texture.
	const enum gs_color_space space = vek_source_get_color_space(source, 1, &current);
	float multiplier;
	const char *tech_name = conversion_technique(space, current, &multiplier);
	if (!tech_name) {
		source->info.video_render(source->context.data, effect);
		return;
	}

	// Eight bits per channel are enough for plain sRGB; the other spaces need the precision and
	// range of half floats.
	const enum gs_color_format format = space == GS_CS_SRGB ? GS_RGBA : GS_RGBA16F;
	// The texture target stays with the source from frame to frame and is rebuilt only when the
	// format changes.
	if (!source->color_space_texrender ||
	    gs_texrender_get_format(source->color_space_texrender) != format) {
		gs_texrender_destroy(source->color_space_texrender);
		source->color_space_texrender = gs_texrender_create(format, GS_ZS_NONE);
	}
	// Without the reset the target would still count as rendered from its last use, and begin
	// would refuse it.
	gs_texrender_reset(source->color_space_texrender);

	const uint32_t cx = base_size(source, false), cy = base_size(source, true);
	if (!gs_texrender_begin_with_color_space(source->color_space_texrender, cx, cy, space))
		return;
	// Blending is off so that the kind's colour and alpha reach the cleared texture unchanged; the
	// picture is blended just once, in the second step below.
	gs_enable_blending(false);
	struct vec4 clear;
	vec4_zero(&clear);
	gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
	// One unit of the projection is one pixel of the texture, so the kind draws in its own
	// coordinates whatever the target's are.
	gs_ortho(0.0f, (float)cx, 0.0f, (float)cy, -100.0f, 100.0f);
	source->info.video_render(source->context.data, effect);
	gs_enable_blending(true);
	gs_texrender_end(source->color_space_texrender);

	gs_effect_t *draw = vek->video.default_effect;
	gs_texture_t *tex = gs_texrender_get_texture(source->color_space_texrender);
	const bool previous_srgb = gs_framebuffer_srgb_enabled();
	// The texture is read as linear colour, so writing must encode it again where the target is
	// sRGB. The former setting is put back at the end.
	gs_enable_framebuffer_srgb(true);
	gs_effect_set_texture_srgb(gs_effect_get_param_by_name(draw, "image"), tex);
	gs_effect_set_float(gs_effect_get_param_by_name(draw, "multiplier"), multiplier);
	gs_blend_state_push();
	// This treats the colour as already multiplied by its alpha: at alpha 0.25 the source is added
	// in full and 0.75 of the target remains.
	gs_blend_function(GS_BLEND_ONE, GS_BLEND_INVSRCALPHA);
	while (gs_effect_loop(draw, tech_name))
		gs_draw_sprite(tex, 0, 0, 0);
	gs_blend_state_pop();
	gs_enable_framebuffer_srgb(previous_srgb);
}

/* The kind's own drawing (main drawing). */
void render_main(vek_source_t *source)
{
	const bool custom = (source->info.output_flags & VEK_SOURCE_CUSTOM_DRAW) != 0;
	// Only a plain kind with no filters, and not itself a filter, has the default effect begun for
	// it. With filters in play the caller's active effect is passed on, which is how a bypassing
	// filter's effect reaches its parent; custom kinds get null and choose their own.
	const bool use_default = !source->filter_parent && !source->filters.num && !custom;
	const bool srgb_aware = (source->info.output_flags & VEK_SOURCE_SRGB) != 0;
	const bool previous_linear = gs_get_linear_srgb();
	// Kinds that do not declare themselves sRGB-aware are drawn with linear sRGB off, and the
	// caller's setting returns afterwards.
	if (!srgb_aware)
		gs_set_linear_srgb(false);

	if (use_default)
		vek_source_default_render(source);
	else if (source->context.data)
		render_converted(source, custom ? nullptr : gs_get_effect());

	if (!srgb_aware)
		gs_set_linear_srgb(previous_linear);
}

/* The outermost filter draws, and through begin and end the chain below
 * it down to the source itself. */
void render_filters(vek_source_t *source)
{
	// The lock covers only the taking of a reference. Drawing runs without it, and the reference
	// keeps the filter alive if it is removed meanwhile.
	pthread_mutex_lock(&source->filter_mutex);
	vek_source_t *first =
	    source->filters.num ? vek_source_get_ref(source->filters.array[0]) : nullptr;
	pthread_mutex_unlock(&source->filter_mutex);
	if (!first)
		return;

	// The chain ends by drawing this source again. The flag sends that inner call to the source's
	// own picture; without it the call would start the chain anew and never end.
	source->rendering_filter = true;
	vek_source_video_render(first);
	source->rendering_filter = false;
	vek_source_release(first);
}

/* A parent that draws itself rather than through the default effect. */
void render_own_picture(vek_source_t *source)
{
	// Order of choice: the kind's own drawing, then the deinterlaced frame, then the plain async
	// texture.
	if (source->context.data && source->info.video_render)
		render_main(source);
	else if (deinterlacing_enabled(source))
		deinterlace_render(source);
	else
		async_render(source);
}

void render_internal(vek_source_t *source)
{
	const uint32_t flags = source->info.output_flags;

	// A kind without video has nothing to draw, but if it sits in a chain the drawing is handed on
	// to what lies below it.
	if (!is_filter(source) && !(flags & VEK_SOURCE_VIDEO)) {
		if (source->filter_parent)
			vek_source_skip_video_filter(source);
		return;
	}

	// Async frames are brought up to date before anything draws, and only in the outer call: when
	// the chain comes back to the source, rendering_filter is set and the step is not repeated.
	if (source->info.type == VEK_SOURCE_TYPE_INPUT && (flags & VEK_SOURCE_ASYNC) &&
	    !source->rendering_filter) {
		if (deinterlacing_enabled(source))
			deinterlace_update_async_video(source);
		async_update(source);
	}

	// A disabled filter, or one without plug-in data, must still let the chain below it draw, or
	// switching it off would hide the whole source.
	if (!source->context.data || !source_enabled(source)) {
		if (source->filter_parent)
			vek_source_skip_video_filter(source);
		return;
	}

	// The filters come first, except when this call comes from them. A filter without video_render
	// is transparent and draws its target.
	if (source->filters.num && !source->rendering_filter)
		render_filters(source);
	else if (source->info.video_render)
		render_main(source);
	else if (source->filter_target)
		vek_source_video_render(source->filter_target);
	else if (deinterlacing_enabled(source))
		deinterlace_render(source);
	else
		async_render(source);
}

} // namespace

// With linear set the texture is bound for sRGB decoding, so the shader reads linear values;
// otherwise it reads the stored ones.
void bind_image(gs_effect_t *effect, gs_texture_t *tex, bool linear)
{
	gs_effect_param_t *image = gs_effect_get_param_by_name(effect, "image");
	if (linear)
		gs_effect_set_texture_srgb(image, tex);
	else
		gs_effect_set_texture(image, tex);
}

void vek_source_video_render(vek_source_t *source)
{
	if (!CORE_PTR_VALID(source))
		return;
	// The reference keeps the source alive until its drawing is done; if none can be had, nothing
	// is drawn.
	vek_source_t *held = vek_source_get_ref(source);
	if (!held)
		return;
	render_internal(held);
	vek_source_release(held);
}

void vek_source_default_render(vek_source_t *source)
{
	/* a kind without drawing of its own has nothing to show here */
	if (!source->context.data || !source->info.video_render)
		return;
	gs_effect_t *effect = vek->video.default_effect;
	gs_technique_t *tech = gs_effect_get_technique(effect, "Draw");
	const size_t passes = gs_technique_begin(tech);
	// The kind is called once per pass with the technique already begun, so it only has to set its
	// image and draw.
	for (size_t i = 0; i < passes; i++) {
		gs_technique_begin_pass(tech, i);
		source->info.video_render(source->context.data, effect);
		gs_technique_end_pass(tech);
	}
	gs_technique_end(tech);
}

uint32_t vek_source_get_width(vek_source_t *source)
{
	if (!CORE_PTR_VALID(source) || !source->context.data)
		return 0;
	// A filter answers for its own place in the chain and not for the source it belongs to.
	if (is_filter(source))
		return base_size(source, false);

	pthread_mutex_lock(&source->filter_mutex);
	// Index 0 is the filter applied last, so its size is the one seen from outside: a 1920 wide
	// source under a filter reporting 1280 gives 1280 here, while the base width stays 1920.
	const vek_source_t *last = source->filters.num ? source->filters.array[0] : source;
	const uint32_t width = base_size(last, false);
	pthread_mutex_unlock(&source->filter_mutex);
	return width;
}

uint32_t vek_source_get_height(vek_source_t *source)
{
	if (!CORE_PTR_VALID(source) || !source->context.data)
		return 0;
	if (is_filter(source))
		return base_size(source, true);

	// The lock is held while the size is read, so the outermost filter cannot be detached in
	// between.
	pthread_mutex_lock(&source->filter_mutex);
	const vek_source_t *last = source->filters.num ? source->filters.array[0] : source;
	const uint32_t height = base_size(last, true);
	pthread_mutex_unlock(&source->filter_mutex);
	return height;
}

uint32_t vek_source_get_base_width(vek_source_t *source)
{
	if (!CORE_PTR_VALID(source) || !source->context.data)
		return 0;
	// Filters attached to the source are ignored here, unlike in vek_source_get_width.
	return base_size(source, false);
}

uint32_t vek_source_get_base_height(vek_source_t *source)
{
	if (!CORE_PTR_VALID(source) || !source->context.data)
		return 0;
	return base_size(source, true);
}

enum gs_color_space vek_source_get_color_space(vek_source_t *source, size_t count,
					       const enum gs_color_space *preferred_spaces)
{
	if (!CORE_PTR_VALID(source))
		return GS_CS_SRGB;

	/* parents and targets lead toward the filtered source, so the walk
	 * ends */
	for (;;) {
		if (!source->context.data)
			return GS_CS_SRGB;
		// A parented source that is no filter and has no video takes the space of its parent.
		if (!is_filter(source) && !(source->info.output_flags & VEK_SOURCE_VIDEO) &&
		    source->filter_parent) {
			source = source->filter_parent;
			continue;
		}
		// A disabled filter does not draw, so the space is that of its target.
		if (!source_enabled(source) && source->filter_target) {
			source = source->filter_target;
			continue;
		}
		break;
	}

	// An async source keeps its natural space if the list is empty or contains it, and otherwise
	// takes the last entry. With the single entry that render_converted passes, the answer is
	// therefore the target's space and no conversion follows.
	if (source->info.output_flags & VEK_SOURCE_ASYNC) {
		const enum gs_color_space natural = async_color_space(source);
		if (!count)
			return natural;
		for (size_t i = 0; i < count; i++) {
			if (preferred_spaces[i] == natural)
				return natural;
		}
		return preferred_spaces[count - 1];
	}

	if (source->info.video_get_color_space)
		return source->info.video_get_color_space(source->context.data, count,
							  preferred_spaces);
	return GS_CS_SRGB;
}

bool vek_source_get_texcoords_centered(vek_source_t *source)
{
	return source->texcoords_centered;
}

void vek_source_skip_video_filter(vek_source_t *filter)
{
	if (!CORE_PTR_VALID(filter))
		return;
	vek_source_t *target = filter->filter_target;
	vek_source_t *parent = filter->filter_parent;
	if (!target || !parent)
		return;

	// For an inner filter the target is the next filter and draws normally. For the innermost one
	// the target is the parent, whose render_main would see filters attached and rely on an effect
	// already being active; the default render begins one itself.
	if (target != parent)
		vek_source_video_render(target);
	else if (custom_or_async(parent))
		render_own_picture(parent);
	else
		vek_source_default_render(parent);
}

bool vek_source_process_filter_begin(vek_source_t *filter, enum gs_color_format format,
				     enum vek_allow_direct_render allow_direct)
{
	// The plain form asks for the picture in standard sRGB.
	return vek_source_process_filter_begin_with_color_space(filter, format, GS_CS_SRGB,
								allow_direct);
}

// Prepares the filter's input. On true the plug-in goes on to one of the end calls; on false there
// is nothing left to draw, as a link is missing or the target has already been drawn unfiltered.
bool vek_source_process_filter_begin_with_color_space(vek_source_t *filter,
						      enum gs_color_format format,
						      enum gs_color_space space,
						      enum vek_allow_direct_render allow_direct)
{
	if (!CORE_PTR_VALID(filter))
		return false;

	// Cleared first, so that a bypass left from an earlier begin cannot decide what the end call
	// does.
	filter->filter_bypass_active = false;
	vek_source_t *target = filter->filter_target;
	vek_source_t *parent = filter->filter_parent;
	if (!target) {
		blog(LOG_INFO, "filter '%s' being processed with no target!", filter->context.name);
		return false;
	}
	if (!parent) {
		blog(LOG_INFO, "filter '%s' being processed with no parent!", filter->context.name);
		return false;
	}

	filter->allow_direct = allow_direct;
	const uint32_t cx = base_size(target, false), cy = base_size(target, true);

	const uint32_t srgb = VEK_SOURCE_SRGB;
	// The bypass saves a texture: the parent is drawn directly with the filter's effect in the end
	// call. It needs the innermost filter, a parent that draws with whatever effect it is given,
	// equal sRGB awareness and a target already in the requested space.
	if (target == parent && allow_direct == VEK_ALLOW_DIRECT_RENDERING &&
	    !custom_or_async(parent) &&
	    (filter->info.output_flags & srgb) == (parent->info.output_flags & srgb) &&
	    space == gs_get_color_space()) {
		filter->filter_bypass_active = true;
		return true;
	}

	// No texture can be made for an empty size, so the target is drawn without this filter.
	if (!cx || !cy) {
		vek_source_skip_video_filter(filter);
		return false;
	}

	if (!filter->filter_texrender ||
	    gs_texrender_get_format(filter->filter_texrender) != format) {
		gs_texrender_destroy(filter->filter_texrender);
		filter->filter_texrender = gs_texrender_create(format, GS_ZS_NONE);
	}
	// Still true when the target cannot be begun: the end call then draws the texture it already
	// holds, if there is one.
	if (!gs_texrender_begin_with_color_space(filter->filter_texrender, cx, cy, space))
		return true;

	gs_blend_state_push();
	// Alpha has its own factors so that it is not multiplied by itself: drawing alpha 0.5 onto the
	// cleared texture stores 0.5, where the colour factors would store 0.25.
	gs_blend_function_separate(GS_BLEND_SRCALPHA, GS_BLEND_INVSRCALPHA, GS_BLEND_ONE,
				   GS_BLEND_INVSRCALPHA);
	struct vec4 clear;
	vec4_zero(&clear);
	gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
	gs_ortho(0.0f, (float)cx, 0.0f, (float)cy, -100.0f, 100.0f);
	// A plain parent needs the default effect begun for it, as in vek_source_skip_video_filter;
	// other filters and custom or async parents arrange their own drawing.
	if (target == parent && !custom_or_async(parent))
		vek_source_default_render(target);
	else
		vek_source_video_render(target);
	gs_blend_state_pop();
	gs_texrender_end(filter->filter_texrender);
	return true;
}

void vek_source_process_filter_end(vek_source_t *filter, gs_effect_t *effect, uint32_t width,
				   uint32_t height)
{
	vek_source_process_filter_tech_end(filter, effect, width, height, "Draw");
}

void vek_source_process_filter_tech_end(vek_source_t *filter, gs_effect_t *effect, uint32_t width,
					uint32_t height, const char *tech_name)
{
	if (!filter)
		return;
	// The flag is taken and cleared before the early return, so it holds for one begin only.
	const bool bypass = filter->filter_bypass_active;
	filter->filter_bypass_active = false;
	vek_source_t *target = filter->filter_target;
	if (!target || !filter->filter_parent)
		return;

	const bool linear = (filter->info.output_flags & VEK_SOURCE_SRGB) != 0;
	// Linear drawing follows the filter's own flag, and the previous setting is restored after
	// either path.
	const bool previous_linear = gs_set_linear_srgb(linear);
	gs_technique_t *tech = gs_effect_get_technique(effect, tech_name ? tech_name : "Draw");

	// The parent draws inside the filter's passes and picks up the filter's effect through
	// gs_get_effect. Width and height have no influence here, as the parent draws at its own size.
	if (bypass) {
		const size_t passes = gs_technique_begin(tech);
		for (size_t i = 0; i < passes; i++) {
			gs_technique_begin_pass(tech, i);
			vek_source_video_render(target);
			gs_technique_end_pass(tech);
		}
		gs_technique_end(tech);
	} else if (gs_texture_t *tex = filter->filter_texrender
					   ? gs_texrender_get_texture(filter->filter_texrender)
					   : nullptr) {
		const bool previous_srgb = gs_framebuffer_srgb_enabled();
		// Reading and writing must agree: either the texture is decoded and the result encoded
		// again, or neither is done.
		gs_enable_framebuffer_srgb(linear);
		bind_image(effect, tex, linear);
		const size_t passes = gs_technique_begin(tech);
		for (size_t i = 0; i < passes; i++) {
			gs_technique_begin_pass(tech, i);
			gs_draw_sprite(tex, 0, width, height);
			gs_technique_end_pass(tech);
		}
		gs_technique_end(tech);
		gs_enable_framebuffer_srgb(previous_srgb);
	}

	gs_set_linear_srgb(previous_linear);
}

void vek_source_draw_set_color_matrix(const struct matrix4 *color_matrix,
				      const struct vec3 *color_range_min,
				      const struct vec3 *color_range_max)
{
	if (!CORE_PTR_VALID(color_matrix))
		return;
	// The parameters belong to the effect in use, so this must be called while one is active.
	gs_effect_t *effect = gs_get_effect();
	if (!effect) {
		blog(LOG_WARNING, "vek_source_draw_set_color_matrix: no active effect!");
		return;
	}

	static const float zero[3] = {0.0f, 0.0f, 0.0f};
	static const float one[3] = {1.0f, 1.0f, 1.0f};
	gs_effect_set_matrix4(gs_effect_get_param_by_name(effect, "color_matrix"), color_matrix);
	// Without given bounds the range is 0 to 1 in each channel. The size is three floats and not
	// that of the vec3 struct, so both sources of the value fit.
	gs_effect_set_val(gs_effect_get_param_by_name(effect, "color_range_min"),
			  color_range_min ? (const void *)color_range_min : zero,
			  sizeof(float) * 3);
	gs_effect_set_val(gs_effect_get_param_by_name(effect, "color_range_max"),
			  color_range_max ? (const void *)color_range_max : one, sizeof(float) * 3);
}

void vek_source_draw(gs_texture_t *texture, int x, int y, uint32_t cx, uint32_t cy, bool flip)
{
	if (!CORE_PTR_VALID(texture))
		return;
	gs_effect_t *effect = gs_get_effect();
	if (!effect) {
		blog(LOG_WARNING, "vek_source_draw: no active effect!");
		return;
	}

	const bool linear = gs_get_linear_srgb();
	const bool previous_srgb = gs_framebuffer_srgb_enabled();
	// Output encoding follows the linear setting just as the image binding does, and is put back
	// after the drawing.
	gs_enable_framebuffer_srgb(linear);
	bind_image(effect, texture, linear);

	const uint32_t flags = flip ? GS_FLIP_V : 0;
	// The matrix is touched only for a real offset; the push and pop keep the shift from reaching
	// later drawing.
	if (x || y) {
		gs_matrix_push();
		gs_matrix_translate3f((float)x, (float)y, 0.0f);
		gs_draw_sprite(texture, flags, cx, cy);
		gs_matrix_pop();
	} else {
		gs_draw_sprite(texture, flags, cx, cy);
	}
	gs_enable_framebuffer_srgb(previous_srgb);
}
