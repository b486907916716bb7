/* Asynchronous frames on the GPU: plane textures made to fit, the chosen
 * frame uploaded and converted to RGB once per tick, and drawn. */

#include "vek-source-async.hpp"
#include "graphics/math-defs.h"
#include "util/atomic.hpp"

#include <cmath>

namespace
{

// Sizes are in texels, which need not match the frame's pixels: a packed 4:2:2 frame 1280 wide
// gets 640 BGRA texels per row, a three-byte one gets 3840 single-byte texels.
struct plane_desc {
	uint32_t width, height;
	enum gs_color_format format;
};

/* The plane textures of a GPU conversion; 0 planes when there is none. */
size_t plane_textures(const vek_source_frame *frame, enum gs_color_format target,
		      plane_desc planes[MAX_AV_PLANES])
{
	const uint32_t w = frame->width, h = frame->height;
	// Halves round up so that an odd last column or row still has its chroma: 1919x1079 gives
	// 960x540.
	const uint32_t w2 = (w + 1) / 2, h2 = (h + 1) / 2;
	auto set = [&](size_t i, uint32_t pw, uint32_t ph, enum gs_color_format f) {
		planes[i] = {pw, ph, f};
	};

	// The plane index given to set() must match frame->data: convert_on_gpu uploads data[i] into
	// texture i and binds it to the i-th image parameter.
	switch (async_convert_of(frame->format, frame->full_range, frame->trc)) {
	case async_convert::i420:
	case async_convert::i420_pq:
		set(0, w, h, GS_R8), set(1, w2, h2, GS_R8), set(2, w2, h2, GS_R8);
		return 3;
	case async_convert::nv12:
		set(0, w, h, GS_R8), set(1, w2, h2, GS_R8G8);
		return 2;
	// Two pixels share four bytes, so one BGRA texel holds a pair. YUY2, YVYU and UYVY have the
	// same layout here; technique_of tells their byte orders apart.
	case async_convert::packed_422:
		set(0, w2, h, GS_BGRA);
		return 1;
	case async_convert::i444:
		set(0, w, h, GS_R8), set(1, w, h, GS_R8), set(2, w, h, GS_R8);
		return 3;
	case async_convert::i422:
		set(0, w, h, GS_R8), set(1, w2, h, GS_R8), set(2, w2, h, GS_R8);
		return 3;
	case async_convert::i40a:
		set(0, w, h, GS_R8), set(1, w2, h2, GS_R8), set(2, w2, h2, GS_R8);
		set(3, w, h, GS_R8);
		return 4;
	case async_convert::i42a:
		set(0, w, h, GS_R8), set(1, w2, h, GS_R8), set(2, w2, h, GS_R8);
		set(3, w, h, GS_R8);
		return 4;
	case async_convert::yuva:
		for (size_t i = 0; i < 4; i++)
			set(i, w, h, GS_R8);
		return 4;
	case async_convert::ayuv:
		set(0, w, h, GS_BGRA);
		return 1;
	case async_convert::y800:
		set(0, w, h, GS_R8);
		return 1;
	case async_convert::bgr3:
		set(0, w * 3, h, GS_R8);
		return 1;
	case async_convert::i010:
		set(0, w, h, GS_R16), set(1, w2, h2, GS_R16), set(2, w2, h2, GS_R16);
		return 3;
	case async_convert::p010:
		set(0, w, h, GS_R16), set(1, w2, h2, GS_RG16);
		return 2;
	case async_convert::i210:
		set(0, w, h, GS_R16), set(1, w2, h, GS_R16), set(2, w2, h, GS_R16);
		return 3;
	case async_convert::i412:
		set(0, w, h, GS_R16), set(1, w, h, GS_R16), set(2, w, h, GS_R16);
		return 3;
	case async_convert::ya2l:
		for (size_t i = 0; i < 4; i++)
			set(i, w, h, GS_R16);
		return 4;
	case async_convert::rgb_limited:
		set(0, w, h, target);
		return 1;
	case async_convert::none:
		break;
	}
	// Full-range RGB ends here. create_texture_set takes the 0 to mean one texture that frames are
	// written to directly.
	return 0;
}

// The formats whose planes need 16-bit textures. They get a float target whatever their trc.
bool high_depth(enum video_format format)
{
	switch (format) {
	case VIDEO_FORMAT_I010:
	case VIDEO_FORMAT_P010:
	case VIDEO_FORMAT_I210:
	case VIDEO_FORMAT_I412:
	case VIDEO_FORMAT_YA2L:
		return true;
	default:
		return false;
	}
}

// The float test comes first, so even a format with alpha goes to RGBA16F under PQ or HLG. Of the
// 8-bit formats, those with alpha keep it through BGRA, or RGBA, whose byte order must stay
// because full-range frames are uploaded without a shader to swap it; the rest use BGRX.
enum gs_color_format target_format(enum video_format format, uint8_t trc)
{
	if (async_frame_is_float(format, trc))
		return GS_RGBA16F;
	switch (format) {
	case VIDEO_FORMAT_RGBA:
		return GS_RGBA;
	case VIDEO_FORMAT_BGRA:
	case VIDEO_FORMAT_I40A:
	case VIDEO_FORMAT_I42A:
	case VIDEO_FORMAT_YUVA:
	case VIDEO_FORMAT_AYUV:
		return GS_BGRA;
	default:
		return GS_BGRX;
	}
}

// The names must match techniques in the conversion effect. Null means there is nothing to run,
// and convert_on_gpu then draws nothing.
const char *technique_of(const vek_source_frame *frame)
{
	const bool pq = frame->trc == VIDEO_TRC_PQ, hlg = frame->trc == VIDEO_TRC_HLG;
	// Any trc other than PQ and HLG takes the first name: NV12 with HLG gives "NV12_HLG_Reverse",
	// with anything but those two "NV12_Reverse".
	auto by_trc = [&](const char *sdr, const char *pq_tech, const char *hlg_tech) {
		return pq ? pq_tech : hlg ? hlg_tech : sdr;
	};

	switch (frame->format) {
	case VIDEO_FORMAT_I420:
		return by_trc("I420_Reverse", "I420_PQ_Reverse", "I420_HLG_Reverse");
	case VIDEO_FORMAT_NV12:
		return by_trc("NV12_Reverse", "NV12_PQ_Reverse", "NV12_HLG_Reverse");
	case VIDEO_FORMAT_YUY2:
		return by_trc("YUY2_Reverse", "YUY2_PQ_Reverse", "YUY2_HLG_Reverse");
	case VIDEO_FORMAT_YVYU:
		return "YVYU_Reverse";
	case VIDEO_FORMAT_UYVY:
		return "UYVY_Reverse";
	case VIDEO_FORMAT_I444:
		return "I444_Reverse";
	case VIDEO_FORMAT_I422:
		return "I422_Reverse";
	case VIDEO_FORMAT_I40A:
		return "I40A_Reverse";
	case VIDEO_FORMAT_I42A:
		return "I42A_Reverse";
	case VIDEO_FORMAT_YUVA:
		return "YUVA_Reverse";
	case VIDEO_FORMAT_AYUV:
		return "AYUV_Reverse";
	// For Y800 and BGR3 the range picks the technique itself, not just the clamp limits.
	case VIDEO_FORMAT_Y800:
		return frame->full_range ? "Y800_Full" : "Y800_Limited";
	case VIDEO_FORMAT_BGR3:
		return frame->full_range ? "BGR3_Full" : "BGR3_Limited";
	case VIDEO_FORMAT_I010:
		return by_trc("I010_SRGB_Reverse", "I010_PQ_2020_709_Reverse",
			      "I010_HLG_2020_709_Reverse");
	case VIDEO_FORMAT_P010:
		return by_trc("P010_SRGB_Reverse", "P010_PQ_2020_709_Reverse",
			      "P010_HLG_2020_709_Reverse");
	case VIDEO_FORMAT_I210:
		return "I210_Reverse";
	case VIDEO_FORMAT_I412:
		return "I412_Reverse";
	case VIDEO_FORMAT_YA2L:
		return "YA2L_Reverse";
	case VIDEO_FORMAT_RGBA:
	case VIDEO_FORMAT_BGRA:
	case VIDEO_FORMAT_BGRX:
		return frame->full_range ? nullptr : "RGB_Limited";
	case VIDEO_FORMAT_NONE:
		break;
	}
	return nullptr;
}

void set_float(gs_effect_t *effect, const char *name, float value)
{
	gs_effect_set_float(gs_effect_get_param_by_name(effect, name), value);
}

// value must point at four floats or more; the matrix is passed through here one row at a time.
void set_vec4(gs_effect_t *effect, const char *name, const float *value)
{
	struct vec4 v;
	vec4_set(&v, value[0], value[1], value[2], value[3]);
	gs_effect_set_vec4(gs_effect_get_param_by_name(effect, name), &v);
}

// value must point at three floats, sent as they are.
void set_vec3(gs_effect_t *effect, const char *name, const float *value)
{
	gs_effect_set_val(gs_effect_get_param_by_name(effect, name), value, sizeof(float) * 3);
}

/* Renders the planes through the format's technique into the conversion
 * target of the set. */
void convert_on_gpu(vek_source_t *source, const vek_source_frame *frame, gs_texture_t **textures,
		    gs_texrender_t *texrender)
{
	gs_texrender_reset(texrender);
	// Slots past the plane count of the format are null and are skipped, here and when the images
	// are bound.
	for (size_t i = 0; i < MAX_AV_PLANES; i++) {
		if (textures[i])
			gs_texture_set_image(textures[i], frame->data[i], frame->linesize[i],
					     false);
	}

	const char *tech_name = technique_of(frame);
	gs_effect_t *effect = vek->video.conversion_effect;
	gs_technique_t *tech = tech_name ? gs_effect_get_technique(effect, tech_name) : nullptr;
	// Both early returns come before the blending and sRGB states are touched, so they leave
	// nothing to restore.
	if (!tech)
		return;
	if (!gs_texrender_begin(texrender, source->async_width, source->async_height))
		return;
	/* the effect's triangle is placed in texture coordinates */
	gs_ortho(0.0f, 1.0f, 0.0f, 1.0f, -100.0f, 100.0f);

	// Only high-depth formats render with framebuffer sRGB on. An 8-bit PQ or HLG frame also has a
	// float target but is written with it off.
	const bool srgb_target = high_depth(frame->format);
	const bool previous_srgb = gs_framebuffer_srgb_enabled();
	gs_enable_framebuffer_srgb(srgb_target);
	// Converted pixels must replace what the target holds, alpha included, not mix with it.
	gs_enable_blending(false);

	gs_technique_begin(tech);
	gs_technique_begin_pass(tech, 0);

	static const char *const images[] = {"image", "image1", "image2", "image3"};
	for (size_t i = 0; i < 4; i++) {
		if (textures[i])
			gs_effect_set_texture(gs_effect_get_param_by_name(effect, images[i]),
					      textures[i]);
	}

	const float w = (float)frame->width, h = (float)frame->height;
	set_float(effect, "width", w);
	set_float(effect, "height", h);
	// These halves are not rounded as the plane textures are: a width of 1919 gives 959.5 here and
	// a 960 texel chroma plane.
	set_float(effect, "width_d2", w * 0.5f);
	set_float(effect, "height_d2", h * 0.5f);
	// Half a pixel in 0 to 1 texture coordinates: about 0.00026 for a width of 1920.
	set_float(effect, "width_x2_i", 0.5f / w);
	set_float(effect, "height_x2_i", 0.5f / h);

	const float white = vek_get_video_sdr_white_level();
	const float nominal_peak = vek_get_video_hdr_nominal_peak_level();
	// The peak used for HLG is held to at most 1000 nits, while hdr_lmax below gets the uncapped
	// value.
	const float peak = nominal_peak < 1000.0f ? nominal_peak : 1000.0f;
	const bool hlg = frame->trc == VIDEO_TRC_HLG;
	// How far the signal can rise above SDR white. With white at 300 and a nominal peak of 1000,
	// HLG gives 3.33 and everything else 33.3.
	set_float(effect, "maximum_over_sdr_white_nits", (hlg ? peak : 10000.0f) / white);
	// One less than the HLG system gamma for that peak: 0.2 at 1000 nits, about 0.033 at 400. The
	// cap above keeps it from passing 0.2.
	set_float(effect, "hlg_exponent", 0.2f + 0.42f * log10f(peak / 1000.0f));
	// This is 0 for frames that came in as a frame2, which carries no light level.
	set_float(effect, "hdr_lw", (float)frame->max_luminance);
	set_float(effect, "hdr_lmax", nominal_peak);

	// Three rows of four floats; whatever follows the first twelve in the matrix is not sent.
	set_vec4(effect, "color_vec0", frame->color_matrix);
	set_vec4(effect, "color_vec1", frame->color_matrix + 4);
	set_vec4(effect, "color_vec2", frame->color_matrix + 8);
	/* The effect is shared: a full-range frame must not clamp with the
	 * limits a partial-range frame left there. */
	static const float full_min[3] = {0.0f, 0.0f, 0.0f};
	static const float full_max[3] = {1.0f, 1.0f, 1.0f};
	set_vec3(effect, "color_range_min", frame->full_range ? full_min : frame->color_range_min);
	set_vec3(effect, "color_range_max", frame->full_range ? full_max : frame->color_range_max);

	gs_draw(GS_TRIS, 0, 3);

	gs_technique_end_pass(tech);
	gs_technique_end(tech);
	// Blending is switched on whatever it was before, while framebuffer sRGB goes back to its
	// earlier state.
	gs_enable_blending(true);
	gs_enable_framebuffer_srgb(previous_srgb);
	gs_texrender_end(texrender);
}

/* Inside graphics: one set of textures for frames like this one, the
 * conversion target and a texture per plane under GPU conversion, else one
 * texture of frame size. */
void create_texture_set(vek_source_t *source, const vek_source_frame *frame,
			gs_texture_t **textures, gs_texrender_t **texrender)
{
	const enum gs_color_format target = target_format(frame->format, frame->trc);
	plane_desc planes[MAX_AV_PLANES] = {};
	const size_t count = plane_textures(frame, target, planes);
	// These fields describe the current and the previous set at once, so both sets must be made
	// for the same size, format, range and trc.
	source->async_gpu_conversion = count > 0;
	source->async_channel_count = (uint32_t)count;
	// Without planes texrender stays null, which sends async_upload_to and async_render straight
	// to textures[0].
	if (!count) {
		textures[0] =
		    gs_texture_create(frame->width, frame->height, target, 1, nullptr, GS_DYNAMIC);
		return;
	}
	*texrender = gs_texrender_create(target, GS_ZS_NONE);
	// Entries past count keep values from an earlier format; async_channel_count tells how many
	// are valid.
	for (size_t i = 0; i < count; i++) {
		source->async_convert_width[i] = planes[i].width;
		source->async_convert_height[i] = planes[i].height;
		source->async_texture_formats[i] = planes[i].format;
		textures[i] = gs_texture_create(planes[i].width, planes[i].height, planes[i].format,
						1, nullptr, GS_DYNAMIC);
	}
}

// Inside graphics. The pointers must be cleared as well: async_texture_setup and async_render take
// a non-null slot 0 to mean that the set exists.
void free_texture_set(gs_texture_t **textures, gs_texrender_t **texrender)
{
	for (size_t i = 0; i < MAX_AV_PLANES; i++) {
		gs_texture_destroy(textures[i]);
		textures[i] = nullptr;
	}
	gs_texrender_destroy(*texrender);
	*texrender = nullptr;
}

/* BGRA and BGRX frames share textures made for either: the texture takes
 * the frame's alpha handling. Inside graphics. */
void fit_rgb_texture(vek_source_t *source, gs_texture_t **slot, const vek_source_frame *frame)
{
	gs_texture_t *tex = *slot;
	// Under GPU conversion slot 0 is a plane with a layout of its own and must not be replaced.
	if (!tex || source->async_gpu_conversion)
		return;
	const enum gs_color_format have = gs_texture_get_color_format(tex);
	// Only the BGRA and BGRX pair is exchanged; a texture in another format, such as RGBA or
	// RGBA16F, stays as it is.
	const enum gs_color_format want =
	    have == GS_BGRX && frame->format == VIDEO_FORMAT_BGRA   ? GS_BGRA
	    : have == GS_BGRA && frame->format == VIDEO_FORMAT_BGRX ? GS_BGRX
								    : have;
	if (want == have)
		return;
	// The size is read before the texture goes. The new one has no picture until async_upload_to
	// writes the frame into it.
	const uint32_t cx = gs_texture_get_width(tex), cy = gs_texture_get_height(tex);
	gs_texture_destroy(tex);
	*slot = gs_texture_create(cx, cy, want, 1, nullptr, GS_DYNAMIC);
}

} // namespace

// Both the target format and async_color_space rest on this test, so pixels stored as float are
// also drawn as a float space.
bool async_frame_is_float(enum video_format format, uint8_t trc)
{
	return high_depth(format) || trc == VIDEO_TRC_PQ || trc == VIDEO_TRC_HLG;
}

// Goes by the format and trc that async_texture_setup stored, not by a frame. I010 without PQ or
// HLG gives GS_CS_SRGB_16F, NV12 with PQ gives GS_CS_709_EXTENDED, plain NV12 gives GS_CS_SRGB.
enum gs_color_space async_color_space(const vek_source_t *source)
{
	if (!async_frame_is_float(source->async_format, source->async_trc))
		return GS_CS_SRGB;
	return source->async_trc == VIDEO_TRC_PQ || source->async_trc == VIDEO_TRC_HLG
		   ? GS_CS_709_EXTENDED
		   : GS_CS_SRGB_16F;
}

// Inside graphics. Frees the current set, then the previous one together with the CPU
// deinterlacer's data.
void async_free_textures(vek_source_t *source)
{
	free_texture_set(source->async_textures, &source->async_texrender);
	async_free_prev_textures(source);
}

void async_free_prev_textures(vek_source_t *source)
{
	free_texture_set(source->async_prev_textures, &source->async_prev_texrender);
	deinterlace_cpu_free(source);
}

void async_create_prev_textures(vek_source_t *source)
{
	vek_source_frame like = {};
	like.format = source->async_format;
	like.width = source->async_width;
	like.height = source->async_height;
	like.full_range = source->async_full_range;
	like.trc = source->async_trc;
	create_texture_set(source, &like, source->async_prev_textures,
			   &source->async_prev_texrender);
}

// True means the textures fit and can be uploaded to. generation, which may be null, receives the
// number of the set in use; it is not written when there is no graphics.
bool async_texture_setup(vek_source_t *source, const vek_source_frame *frame, uint64_t *generation)
{
	/* the previous set changes inside graphics on other threads */
	vek_enter_graphics();
	const bool deinterlace = deinterlacing_enabled(source);
	// Range and trc count as much as size: a BGRA source that turns from full to limited range
	// goes from one directly written texture to a plane plus a render target.
	const bool same =
	    source->async_width == frame->width && source->async_height == frame->height &&
	    source->async_format == frame->format &&
	    source->async_full_range == frame->full_range && source->async_trc == frame->trc;
	// When deinterlacing was switched on since the last setup the previous set is missing, and
	// both sets are made again.
	if (same && source->async_textures[0] && (!deinterlace || source->async_prev_textures[0])) {
		if (generation)
			*generation = source->async_texture_generation;
		vek_leave_graphics();
		return true;
	}

	atomic_of(source->async_width).store(frame->width);
	atomic_of(source->async_height).store(frame->height);
	source->async_format = frame->format;
	source->async_full_range = frame->full_range;
	source->async_trc = frame->trc;
	/* without video there is nothing to draw into; the size and format
	 * are still the source's */
	if (!vek->video.graphics) {
		vek_leave_graphics();
		return false;
	}

	// The old set must go first, because create_texture_set overwrites the pointers. Raising the
	// generation lets async_update notice that the textures it was told about have been replaced.
	async_free_textures(source);
	source->async_texture_generation++;
	if (generation)
		*generation = source->async_texture_generation;
	create_texture_set(source, frame, source->async_textures, &source->async_texrender);
	if (deinterlace)
		create_texture_set(source, frame, source->async_prev_textures,
				   &source->async_prev_texrender);
	const bool ok = source->async_textures[0] != nullptr &&
			(!deinterlace || source->async_prev_textures[0] != nullptr);
	vek_leave_graphics();
	return ok;
}

void async_upload_to(vek_source_t *source, const vek_source_frame *frame, bool previous)
{
	gs_texture_t **textures = previous ? source->async_prev_textures : source->async_textures;
	gs_texrender_t *texrender =
	    previous ? source->async_prev_texrender : source->async_texrender;
	// Flip and alpha handling are kept on the source, since async_render has no frame to ask.
	source->async_flip = frame->flip;
	source->async_linear_alpha = (frame->flags & VEK_SOURCE_FRAME_LINEAR_ALPHA) != 0;

	// The CPU deinterlacer is asked first and, when it takes the frame, nothing below touches the
	// textures.
	if (deinterlace_cpu_takes(source, frame)) {
		deinterlace_cpu_convert(source, frame, previous);
		return;
	}
	if (source->async_gpu_conversion && texrender) {
		convert_on_gpu(source, frame, textures, texrender);
		return;
	}
	fit_rgb_texture(source, &textures[0], frame);
	// A frame that still needs converting is not written here: its first plane alone is not a
	// picture.
	if (async_convert_of(frame->format, frame->full_range, frame->trc) == async_convert::none &&
	    textures[0])
		gs_texture_set_image(textures[0], frame->data[0], frame->linesize[0], false);
}

void async_upload(vek_source_t *source, const vek_source_frame *frame)
{
	async_upload_to(source, frame, false);
}

// Filters run from the last in the array to the first, each given what the one before returned. A
// null stops the chain, and async_update then does not release the frame, so a filter that returns
// null has taken over the reference. The filter mutex is held through the calls, so filters must
// not wait for a thread that needs it.
vek_source_frame *async_filter_frame(vek_source_t *source, vek_source_frame *frame)
{
	pthread_mutex_lock(&source->filter_mutex);
	for (size_t i = source->filters.num; frame && i > 0; i--) {
		vek_source_t *filter = source->filters.array[i - 1];
		if (atomic_of(filter->enabled).load() && filter->context.data &&
		    filter->info.filter_video)
			frame = filter->info.filter_video(filter->context.data, frame);
	}
	pthread_mutex_unlock(&source->filter_mutex);
	return frame;
}

void async_update(vek_source_t *source)
{
	if (source->async_rendered)
		return;

	// This takes the frame away from the source and adds a reference, which the release at the end
	// drops.
	vek_source_frame *frame = vek_source_get_frame(source);
	// Set even when there is no frame, so that further calls return at once until the flag is
	// cleared.
	source->async_rendered = true;
	if (!frame)
		return;

	frame = async_filter_frame(source, frame);
	if (!frame)
		return;

	// Maps frame time to the video clock: a frame stamped 5000 shown at video time 12000 gives
	// 7000. It is left alone only when the source is both decoupled and unbuffered.
	if (!(source->async_decoupled && atomic_of(source->async_unbuffered).load())) {
		atomic_of(source->timing_adjust).store(vek->video.video_time - frame->timestamp);
		atomic_of(source->timing_set).store(true);
	}

	/* A preloaded frame shown since the tick is the later picture: the
	 * tick's frame would not fit its textures. */
	if (source->async_update_texture &&
	    source->async_update_generation == source->async_texture_generation)
		async_upload(source, frame);
	// Cleared whether or not the upload took place; the next upload waits for async_tick to set
	// textures up again.
	source->async_update_texture = false;
	vek_source_release_frame(source, frame);
}

void async_render(vek_source_t *source)
{
	// The converted picture if there is a render target, otherwise the directly written texture.
	gs_texture_t *tex =
	    source->async_texrender ? gs_texrender_get_texture(source->async_texrender) : nullptr;
	if (!tex)
		tex = source->async_textures[0];
	// async_active goes false when a null frame is pushed; the textures may still exist then but
	// must not be drawn.
	if (!source->async_textures[0] || !atomic_of(source->async_active).load() || !tex)
		return;

	gs_effect_t *effect = vek->video.default_effect;
	const enum gs_color_space space = async_color_space(source);
	const enum gs_color_space current = gs_get_color_space();
	const bool previous_linear = gs_get_linear_srgb();
	bool linear = previous_linear;
	float multiplier;
	// Chosen for the step from the source's space to the current one; multiplier is filled in by
	// the same call and stays in use even if the name is replaced below.
	const char *tech_name = vek_get_draw_technique(space, current, false, &multiplier);
	/* tone mapping reads linear values; 8-bit frames whose alpha was not
	 * made linear take the techniques that blend it as stored */
	if (space == GS_CS_709_EXTENDED && (current == GS_CS_SRGB || current == GS_CS_SRGB_16F))
		linear = true;
	const bool nonlinear_alpha = space != GS_CS_709_EXTENDED && space != GS_CS_SRGB_16F &&
				     linear && !source->async_linear_alpha;
	if (nonlinear_alpha)
		tech_name = current == GS_CS_709_SCRGB ? "DrawNonlinearAlphaMultiply"
						       : "DrawNonlinearAlpha";

	gs_set_linear_srgb(linear);
	gs_effect_set_float(gs_effect_get_param_by_name(effect, "multiplier"), multiplier);
	gs_technique_t *tech = gs_effect_get_technique(effect, tech_name);
	gs_technique_begin(tech);
	gs_technique_begin_pass(tech, 0);

	const long rotation = atomic_of(source->async_rotation).load();
	if (rotation) {
		gs_matrix_push();
		const float w = (float)source->async_width, h = (float)source->async_height;
		// Turning about the origin moves the picture out of the positive quadrant, and the shift
		// brings it back. At 90 degrees a 1920x1080 frame ends up at x 0 to 1080 and y -1920 to 0,
		// so it moves down by 1920. The shift is issued before the rotation because the later call
		// applies to the vertices first. Other angles turn without a shift.
		if (rotation == 90)
			gs_matrix_translate3f(0.0f, w, 0.0f);
		else if (rotation == 180)
			gs_matrix_translate3f(w, h, 0.0f);
		else if (rotation == 270 || rotation == -90)
			gs_matrix_translate3f(h, 0.0f, 0.0f);
		gs_matrix_rotaa4f(0.0f, 0.0f, -1.0f, RAD((float)rotation));
	}
	if (nonlinear_alpha) {
		// The colour is added at full strength, as already multiplied by alpha, and what lies
		// below is weakened by the inverse alpha.
		gs_blend_state_push();
		gs_blend_function(GS_BLEND_ONE, GS_BLEND_INVSRCALPHA);
	}

	const bool previous_srgb = gs_framebuffer_srgb_enabled();
	// Texture reads and framebuffer writes must follow the same linear flag, or the sRGB curve
	// would be applied on one side only.
	gs_enable_framebuffer_srgb(linear);
	bind_image(effect, tex, linear);
	// Zero sizes draw the sprite at the texture's own size.
	gs_draw_sprite(tex, source->async_flip ? GS_FLIP_V : 0, 0, 0);
	gs_enable_framebuffer_srgb(previous_srgb);

	if (nonlinear_alpha)
		gs_blend_state_pop();
	if (rotation)
		gs_matrix_pop();

	gs_technique_end_pass(tech);
	gs_technique_end(tech);
	gs_set_linear_srgb(previous_linear);
}

void source_free_video(vek_source_t *source)
{
	async_free(source);
	// Checked first so that a source which never had textures does not enter graphics.
	bool textures =
	    source->async_texrender || source->async_prev_texrender || source->deinterlace_cpu;
	for (size_t i = 0; i < MAX_AV_PLANES; i++)
		textures = textures || source->async_textures[i] || source->async_prev_textures[i];
	if (!textures)
		return;
	vek_enter_graphics();
	async_free_textures(source);
	vek_leave_graphics();
}
