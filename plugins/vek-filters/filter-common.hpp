#pragma once

/* What the filter kinds of this module share: the module's texts, the
 * draw-technique chooser, sRGB decoding of colours, effect loading, the
 * colour-space answers and the readers of settings within their ranges. */

#include <graphics/image-file.h>
#include <util/file-loader.hpp>
#include <vek-module.h>
#include <vek.h>

#include <memory>
#include <string>

namespace filters
{

/* The locale's text for the key, or the key itself. Any thread. */
const char *filters_module_text(const char *key);

/* A technique of the filters' effects and the multiplier it needs. */
struct draw_technique {
	const char *technique;
	float multiplier;
};

/* The technique that draws a result in `source` space into a target in
 * `current` space. */
draw_technique choose_draw_technique(enum gs_color_space source, enum gs_color_space current,
				     float sdr_white_level);
/* The same for the current render target and the video's white level;
 * graphics thread. */
draw_technique choose_draw_technique(enum gs_color_space source);

/* One sRGB-encoded channel decoded to linear light. */
float srgb_channel_to_linear(float u);
void srgb_to_linear(struct vec3 *colour);

/* Red, green and blue of a 0xAABBGGRR setting, each byte / 255. */
struct vec3 colour_from_setting(long long value);

/* The space of the filter's target among the three the SDR-only filters
 * take. Graphics thread or any caller of the core's query. */
enum gs_color_space target_space(vek_source_t *filter);
inline enum gs_color_format format_of_space(enum gs_color_space space)
{
	return space == GS_CS_SRGB ? GS_RGBA : GS_RGBA16F;
}

/* The colour-space callback of the SDR-only filters: the target's space
 * whatever the caller prefers. The record's data must begin with its
 * filter source. */
enum gs_color_space sdr_only_space(void *data, size_t count, const enum gs_color_space *preferred);

/* Begins the frame of an SDR-only filter: a target in GS_CS_709_EXTENDED
 * is drawn unchanged, else the target is drawn in its own space and
 * format. False when the filter draws nothing more. Graphics thread. */
bool begin_sdr_only(vek_source_t *filter);

/* Finds the effect in the module's data folder and compiles it inside the
 * graphics context; null when missing or broken. Any thread. */
gs_effect_t *load_effect(const char *file);

/* Destroys the effect inside the graphics context; any thread. */
void destroy_effect(gs_effect_t *effect);

/* A picture decoded off the graphics thread, whose texture is made there;
 * freed inside the graphics context. */
using decoded_image = std::shared_ptr<gs_image_file_t>;

/* Decodes a picture from a regular file only (the decoder opens the file
 * itself, and a pipe would block it); null with the reason otherwise. Any
 * thread: meant for a file loader's worker. */
decoded_image decode_regular_image(const std::string &path, vek_files::file_status *status);

/* Draws the filter's result through the effect with blending set for
 * premultiplied alpha (one, inverse source alpha). Graphics thread. */
void end_premultiplied(vek_source_t *filter, gs_effect_t *effect, const char *technique = "Draw",
		       uint32_t width = 0, uint32_t height = 0);

/* The colour-space callback of the filters that convert while drawing.
 * The record's data must begin with its filter source. */
enum gs_color_space converting_filter_space(void *data, size_t count,
					    const enum gs_color_space *preferred);

/* Begins the frame of a converting filter in its target's space and
 * format, without direct rendering; gives the technique that draws the
 * result into the current target. False when nothing is to be drawn.
 * Graphics thread. */
bool begin_converting(vek_source_t *filter, draw_technique *technique);

/* The information text the version-2 and SDR-only sheets begin with. */
void add_sdr_only_info(vek_properties_t *props);

/* Sliders with a unit suffix; `label` is a module text key. */
vek_property_t *add_float_slider(vek_properties_t *props, const char *key, const char *label,
				 double min, double max, double step, const char *suffix);
vek_property_t *add_int_slider(vek_properties_t *props, const char *key, const char *label, int min,
			       int max, int step, const char *suffix);

/* A setting within the range its property offers: stored files, scripts
 * and plug-ins may hold any value, and a size or a delay out of range
 * would allocate without bound. A double that is not a number gives
 * `min`. */
long long setting_int(vek_data_t *settings, const char *key, long long min, long long max);
double setting_double(vek_data_t *settings, const char *key, double min, double max);
/* A level in dB within its range as a multiplier; a value that is no
 * number gives 0, as the dB conversion does. */
float setting_multiplier(vek_data_t *settings, const char *key, double min_db, double max_db);

/* A drop-down list of texts; `label` is a module text key. */
vek_property_t *add_text_list(vek_properties_t *props, const char *key, const char *label);

/* NVIDIA runtimes: audio in nvidia-audio-fx.cpp, video in nvidia-video-fx.cpp;
 * the video loader says whether the background removal kind joins. */
bool load_nvafx(void);
void unload_nvafx(void);
bool load_nvvfx(void);
void unload_nvvfx(void);

/* Kind records, registered by the module in its table's order. */
struct vek_source_info mask_filter_v1_info();
struct vek_source_info mask_filter_v2_info();
struct vek_source_info color_filter_v1_info();
struct vek_source_info color_filter_v2_info();
struct vek_source_info color_key_filter_v1_info();
struct vek_source_info color_key_filter_v2_info();
struct vek_source_info clut_filter_info();
struct vek_source_info sharpness_filter_v1_info();
struct vek_source_info sharpness_filter_v2_info();
struct vek_source_info chroma_key_filter_v1_info();
struct vek_source_info chroma_key_filter_v2_info();
struct vek_source_info gain_filter_info();
struct vek_source_info noise_suppress_filter_v1_info();
struct vek_source_info noise_suppress_filter_v2_info();
struct vek_source_info invert_polarity_filter_info();
struct vek_source_info noise_gate_filter_info();
struct vek_source_info compressor_filter_info();
struct vek_source_info limiter_filter_info();
struct vek_source_info expander_filter_info();
struct vek_source_info luma_key_filter_v1_info();
struct vek_source_info luma_key_filter_v2_info();
struct vek_source_info crop_filter_info();
struct vek_source_info hdr_tonemap_filter_info();
struct vek_source_info scale_filter_info();
struct vek_source_info scroll_filter_info();
struct vek_source_info gpu_delay_filter_info();
struct vek_source_info async_delay_filter_info();

} // namespace filters
