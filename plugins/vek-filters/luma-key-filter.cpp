/* Luma key: pixels above a maximum or below a minimum luminance become
 * transparent, each edge softened. Update runs on the caller's thread,
 * render on the graphics thread. */

#include "filter-common.hpp"

namespace filters
{
namespace
{

// One instance of either version. Update only stores the four numbers, and each render that goes
// ahead hands them to the effect, so a new setting shows at the next frame drawn.
struct luma_key {
	vek_source_t *source;
	gs_effect_t *effect;
	// Set once at creation; it picks both the effect file and the way render finishes, which have
	// to match.
	bool v2;
	// Looked up once in luma_create, which saves render a search by name for each frame. They come
	// from `effect` and are of no use after it is destroyed.
	gs_effect_param_t *max_param, *min_param, *max_smooth_param, *min_smooth_param;
	float luma_max, luma_min, luma_max_smooth, luma_min_smooth;
};

void luma_update(void *data, vek_data_t *settings)
{
	auto *f = static_cast<luma_key *>(data);
	f->luma_max = (float)setting_double(settings, "luma_max", 0.0, 1.0);
	f->luma_min = (float)setting_double(settings, "luma_min", 0.0, 1.0);
	f->luma_max_smooth = (float)setting_double(settings, "luma_max_smooth", 0.0, 1.0);
	f->luma_min_smooth = (float)setting_double(settings, "luma_min_smooth", 0.0, 1.0);
}

// Shared by both versions, which differ here only in the effect file. Returns null when the effect
// cannot be loaded.
void *luma_create(vek_data_t *settings, vek_source_t *source, bool v2)
{
	gs_effect_t *effect =
	    load_effect(v2 ? "luma_key_filter_v2.effect" : "luma_key_filter.effect");
	// Tested before the state is allocated, so there is nothing to free on this path.
	if (!effect)
		return nullptr;
	auto *f = new luma_key{};
	f->source = source;
	f->effect = effect;
	f->v2 = v2;
	f->max_param = gs_effect_get_param_by_name(effect, "lumaMax");
	f->min_param = gs_effect_get_param_by_name(effect, "lumaMin");
	f->max_smooth_param = gs_effect_get_param_by_name(effect, "lumaMaxSmooth");
	f->min_smooth_param = gs_effect_get_param_by_name(effect, "lumaMinSmooth");
	// Takes the saved settings at once; without it the first frame would be keyed with a maximum
	// and minimum of 0.
	luma_update(f, settings);
	return f;
}

void luma_destroy(void *data)
{
	auto *f = static_cast<luma_key *>(data);
	// The effect goes first, because its pointer lives in the state deleted next.
	destroy_effect(f->effect);
	delete f;
}

void luma_render(void *data, gs_effect_t *)
{
	auto *f = static_cast<luma_key *>(data);
	// A false result ends the render here: the parameters stay untouched and neither of the end
	// calls below may run.
	if (!begin_sdr_only(f->source))
		return;
	gs_effect_set_float(f->max_param, f->luma_max);
	gs_effect_set_float(f->min_param, f->luma_min);
	gs_effect_set_float(f->max_smooth_param, f->luma_max_smooth);
	gs_effect_set_float(f->min_smooth_param, f->luma_min_smooth);
	// The two versions differ in how the result is drawn: version 2 goes through the shared
	// premultiplied ending, version 1 through the plain one.
	if (f->v2)
		end_premultiplied(f->source, f->effect);
	else
		vek_source_process_filter_end(f->source, f->effect, 0, 0);
}

// The part common to both versions. Flags and create are still empty in the result, so each caller
// has to add them.
struct vek_source_info luma_info()
{
	struct vek_source_info info = {};
	info.id = "luma_key_filter";
	info.type = VEK_SOURCE_TYPE_FILTER;
	info.get_name = [](void *) { return filters_module_text("LumaKeyFilter"); };
	info.destroy = luma_destroy;
	info.update = luma_update;
	info.video_render = luma_render;
	// The defaults leave the picture whole: no luminance within 0 to 1 lies above 1 or below 0,
	// and neither edge is softened.
	info.get_defaults = [](vek_data_t *settings) {
		vek_data_set_default_double(settings, "luma_max", 1.0);
		vek_data_set_default_double(settings, "luma_max_smooth", 0.0);
		vek_data_set_default_double(settings, "luma_min", 0.0);
		vek_data_set_default_double(settings, "luma_min_smooth", 0.0);
	};
	info.get_properties = [](void *) {
		vek_properties_t *props = vek_properties_create();
		add_sdr_only_info(props);
		const char *keys[][2] = {{"luma_max", "Luma.LumaMax"},
					 {"luma_max_smooth", "Luma.LumaMaxSmooth"},
					 {"luma_min", "Luma.LumaMin"},
					 {"luma_min_smooth", "Luma.LumaMinSmooth"}};
		// Each pair is a setting's key and the key of its label. The range of 0 to 1 matches the
		// one luma_update reads with.
		for (const auto &k : keys)
			vek_properties_add_float_slider(props, k[0], filters_module_text(k[1]), 0.0,
							1.0, 0.0001);
		return props;
	};
	return info;
}

} // namespace

struct vek_source_info luma_key_filter_v1_info()
{
	struct vek_source_info info = luma_info();
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_CAP_DISABLED;
	// The create callback has no room for a version argument, so the lambda fixes it; having no
	// capture, it converts to a plain function pointer.
	info.create = [](vek_data_t *s, vek_source_t *src) { return luma_create(s, src, false); };
	return info;
}

struct vek_source_info luma_key_filter_v2_info()
{
	struct vek_source_info info = luma_info();
	// Both versions share one id, and this number tells them apart; version 1 leaves it at 0.
	info.version = 2;
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_SRGB;
	info.create = [](vek_data_t *s, vek_source_t *src) { return luma_create(s, src, true); };
	info.video_get_color_space = sdr_only_space;
	return info;
}

} // namespace filters
