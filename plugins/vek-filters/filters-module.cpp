/* The filters module: its locale, its entry points and the registration of
 * every filter kind in one table. Loading, the locale calls and unloading
 * run on the thread that loads modules; nothing here changes afterwards. */

#include "filter-common.hpp"
#include "noise-suppress.hpp"
#include "nvidia-video-fx.hpp"

VEK_DECLARE_MODULE()

namespace
{

text_lookup_t *module_lookup = nullptr;

} // namespace

namespace filters
{

const char *filters_module_text(const char *key)
{
	const char *out = key;
	if (module_lookup)
		text_lookup_getstr(module_lookup, key, &out);
	return out;
}

} // namespace filters

void vek_module_set_locale(const char *locale)
{
	if (module_lookup)
		text_lookup_destroy(module_lookup);
	module_lookup = vek_module_load_locale(vek_current_module(), "en-US", locale);
}

void vek_module_free_locale(void)
{
	text_lookup_destroy(module_lookup);
	module_lookup = nullptr;
}

bool vek_module_get_string(const char *key, const char **text)
{
	return text_lookup_getstr(module_lookup, key, text);
}

const char *vek_module_description(void)
{
	return "VEK core filters";
}

/* Kinds join in table order; version-1 records come before their twins.
 * The rows after the audio runtime's loader are registered only once it
 * has run, whatever it found. */
bool vek_module_load(void)
{
	using namespace filters;
	const struct vek_source_info before_audio_runtime[] = {
	    mask_filter_v1_info(),       mask_filter_v2_info(),       crop_filter_info(),
	    gain_filter_info(),          hdr_tonemap_filter_info(),   color_filter_v1_info(),
	    color_filter_v2_info(),      scale_filter_info(),         scroll_filter_info(),
	    gpu_delay_filter_info(),     color_key_filter_v1_info(),  color_key_filter_v2_info(),
	    clut_filter_info(),          sharpness_filter_v1_info(),  sharpness_filter_v2_info(),
	    chroma_key_filter_v1_info(), chroma_key_filter_v2_info(), async_delay_filter_info(),
	};
	for (const struct vek_source_info &info : before_audio_runtime)
		vek_register_source(&info);

	load_nvafx();
	load_rnnoise();

	const struct vek_source_info after_audio_runtime[] = {
	    noise_suppress_filter_v1_info(), noise_suppress_filter_v2_info(),
	    invert_polarity_filter_info(),   noise_gate_filter_info(),
	    compressor_filter_info(),        limiter_filter_info(),
	    expander_filter_info(),          luma_key_filter_v1_info(),
	    luma_key_filter_v2_info(),
	};
	for (const struct vek_source_info &info : after_audio_runtime)
		vek_register_source(&info);

	if (load_nvvfx()) {
		const struct vek_source_info greenscreen = nv_greenscreen_filter_info();
		vek_register_source(&greenscreen);
	}
	return true;
}

void vek_module_unload(void)
{
	filters::unload_nvafx();
	filters::unload_rnnoise();
	filters::unload_nvvfx();
}
