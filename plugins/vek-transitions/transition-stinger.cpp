/* Stinger: a short video played over the scene change by a private media
 * source; at the transition point the picture underneath switches from A to
 * B, or a track matte decides per pixel. update, video_tick and video_render
 * run on the graphics thread; transition_start and transition_stop on the
 * thread that starts or ends the transition; audio_render on the audio
 * thread; the tree walks on any thread. `mutex` guards the record between
 * them (see stinger_data). */

#include "transition-common.hpp"

#include <callback/calldata.h>
#include <callback/proc.h>
#include <graphics/matrix4.h>
#include <util/dstr.h>
#include <util/platform.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace transitions
{
namespace
{

// Added to the length the video reports, so a 1750 ms file makes a 2000 ms transition. It also
// keeps duration_ns above zero when no length is reported, which the division in
// stinger_transition_start needs.
constexpr uint64_t tail_ns = 250000000ull; /* added after the video's end */
// These numbers are stored in the settings, so they must keep their values. Their order matters
// too: stinger_update takes every layout below layout_file as picture and matte packed into one
// video.
constexpr int layout_horizontal = 0, layout_vertical = 1, layout_file = 2, layout_mask = 3;

// The tags tell missing_file_callback which setting to rewrite. Being string literals, they
// outlive any list entry that keeps the pointer.
const char *const media_tag = "media_source";
const char *const matte_tag = "matte_source";

/* `mutex` guards the two media sources and the settings that update writes
 * and start reads. update, start and stop hold it throughout; the audio
 * thread and the tree walks take it only to read or to take a reference,
 * and call out without it. The graphics thread reads the settings it
 * writes itself without it. The point and the multipliers are atomic for
 * the audio mix callbacks. */
struct stinger_data {
	std::mutex mutex;
	vek_source_t *source;
	// Both are references owned by the record, replaced by update and released by destroy.
	// matte_source is created only for an enabled matte with layout_file; in the other layouts the
	// matte is cut from media_source itself.
	vek_source_t *media_source;
	vek_source_t *matte_source;

	// The playing time with the tail, set anew by each fresh start; a longer matte file can raise
	// it.
	uint64_t duration_ns;
	uint64_t duration_frames;
	uint64_t transition_point_ns;
	uint64_t transition_point_frame;
	// The point is a fraction of the transition, kept within 0.001 to 0.999. The multipliers are 1
	// / point and 1 / (1 - point), so start must store all three together.
	std::atomic<float> transition_point;
	std::atomic<float> transition_a_mul;
	std::atomic<float> transition_b_mul;
	// True from start to stop. While it is set, a media source that update swaps has to be
	// unlinked from and linked into the transition's tree.
	std::atomic<bool> transitioning; /* also read by update and the tree walks */
	bool transition_point_is_frame;
	int monitoring_type;
	int fade_style;

	bool track_matte_enabled;
	int matte_layout;
	// How many pictures the video holds along each axis: 2 on the packed axis, else 1. Dividing
	// the video's size by them gives the size of one picture.
	float matte_width_factor;
	float matte_height_factor;
	bool invert_matte;
	bool do_texrender;
	// Tells the time before the video's first usable picture from the time after its last, when
	// stinger_video_render has to choose a side without a matte.
	std::atomic<bool> matte_rendered; /* cleared by start, set by video_render */

	gs_effect_t *matte_effect;
	gs_effect_param_t *ep_a_tex;
	gs_effect_param_t *ep_b_tex;
	gs_effect_param_t *ep_matte_tex;
	gs_effect_param_t *ep_invert_matte;

	// Created when the matte is switched on and destroyed when it is switched off. They are
	// touched only inside graphics, so the mutex does not cover them.
	gs_texrender_t *matte_tex;
	gs_texrender_t *stinger_tex;

	// A matched pair chosen by the fade style; never null after create, as audio_render passes
	// them on unchecked.
	std::atomic<vek_transition_audio_mix_callback_t> mix_a;
	std::atomic<vek_transition_audio_mix_callback_t> mix_b;
};

float relaxed(const std::atomic<float> &value)
{
	// Relaxed order is enough because each number is used on its own and no other data is
	// published through it.
	return value.load(std::memory_order_relaxed);
}

/* Fade-out/fade-in: A is silent from the transition point on, B silent
 * until it. Audio thread. */
float mix_a_fade_in_out(void *data, float t)
{
	auto *s = static_cast<stinger_data *>(data);
	// With the point at 0.25 the multiplier is 4: at t = 0.125 A plays at 0.5, and from t = 0.25
	// on min holds it at 0.
	return 1.0f - std::min(1.0f, t * relaxed(s->transition_a_mul));
}

float mix_b_fade_in_out(void *data, float t)
{
	auto *s = static_cast<stinger_data *>(data);
	// The mirror of A's curve, measured from the end. With the point at 0.25 the multiplier is
	// 1.333: B is at 0 up to t = 0.25, at 0.5 at t = 0.625 and at 1 when t = 1.
	return 1.0f - std::min(1.0f, (1.0f - t) * relaxed(s->transition_b_mul));
}

vek_source_t *create_media(const char *name, const char *path, bool hw_decode)
{
	// The caller owns the returned reference. Looping is off so that the video plays once per
	// transition; the name may be null, as it is for the matte.
	vek_data_t *settings = vek_data_create();
	vek_data_set_string(settings, "local_file", path);
	vek_data_set_bool(settings, "hw_decode", hw_decode);
	vek_data_set_bool(settings, "looping", false);
	vek_source_t *media = vek_source_create_private("ffmpeg_source", name, settings);
	vek_data_release(settings);
	return media;
}

/* Graphics thread, inside graphics: a target of the format the source's
 * colour space needs, replacing one of another format. */
gs_texrender_t *target_for(gs_texrender_t *target, enum gs_color_space space)
{
	// The three wide-range spaces need half-float channels, as 8-bit ones cannot hold values above
	// 1. The caller must store the result, since the old target is destroyed when the format
	// differs.
	const enum gs_color_format format =
	    (space == GS_CS_SRGB_16F || space == GS_CS_709_EXTENDED || space == GS_CS_709_SCRGB)
		? GS_RGBA16F
		: GS_RGBA;
	if (target && gs_texrender_get_format(target) == format)
		return target;
	gs_texrender_destroy(target);
	return gs_texrender_create(format, GS_ZS_NONE);
}

void stinger_update(void *data, vek_data_t *settings)
{
	auto *s = static_cast<stinger_data *>(data);
	const char *path = vek_data_get_string(settings, "path");
	const bool hw_decode = vek_data_get_bool(settings, "hw_decode");

	/* Opening the files is done before the lock; the old sources are
	 * released after it. */
	const std::string name = std::string(vek_source_get_name(s->source)) + " (Stinger)";
	// Every update opens the video again, even if only a sound setting changed.
	vek_source_t *new_media = create_media(name.c_str(), path, hw_decode);
	const bool matte_enabled = vek_data_get_bool(settings, "track_matte_enabled");
	const int matte_layout = (int)vek_data_get_int(settings, "track_matte_layout");
	vek_source_t *new_matte = nullptr;
	if (matte_enabled && matte_layout == layout_file) {
		new_matte = create_media(nullptr, vek_data_get_string(settings, "track_matte_path"),
					 hw_decode);
		// Only the picture of the matte file is wanted; its sound must not be heard.
		vek_source_set_muted(new_matte, true);
	}

	std::unique_lock lock(s->mutex);
	/* A stinger replaced while it plays leaves the transition's tree; the
	 * new one joins it, so the stop that follows removes what was added. */
	const bool linked = s->transitioning;
	if (linked && s->media_source)
		vek_source_remove_active_child(s->source, s->media_source);
	vek_source_t *old_media = s->media_source;
	s->media_source = new_media;

	// The setting is one number whose unit depends on tp_type: frames for 1, milliseconds
	// otherwise. 500 ms is stored as 500000000 ns. The fraction is worked out only at the next
	// fresh start, when the video's length is asked for.
	s->transition_point_is_frame = vek_data_get_int(settings, "tp_type") == 1;
	const auto point = (uint64_t)vek_data_get_int(settings, "transition_point");
	if (s->transition_point_is_frame)
		s->transition_point_frame = point;
	else
		s->transition_point_ns = point * 1000000ull;

	const bool matte_was_enabled = s->track_matte_enabled;
	s->track_matte_enabled = matte_enabled;
	s->matte_layout = matte_layout;
	// A side-by-side video of 3840x1080 has factors 2 and 1, so one picture is 1920x1080; stacked
	// pictures use 1 and 2.
	s->matte_width_factor = s->matte_layout == layout_horizontal ? 2.0f : 1.0f;
	s->matte_height_factor = s->matte_layout == layout_vertical ? 2.0f : 1.0f;
	s->invert_matte = vek_data_get_bool(settings, "invert_matte");
	// Only the packed layouts need the extra target, to keep the matte half of the video off the
	// screen.
	s->do_texrender = s->track_matte_enabled && s->matte_layout < layout_file;

	if (linked && s->matte_source)
		vek_source_remove_active_child(s->source, s->matte_source);
	vek_source_t *old_matte = s->matte_source;
	s->matte_source = new_matte;
	// Mirrors what stinger_transition_start adds, so that each child is linked once and stop can
	// remove it.
	if (linked) {
		if (s->media_source)
			vek_source_add_active_child(s->source, s->media_source);
		if (s->track_matte_enabled && s->matte_source)
			vek_source_add_active_child(s->source, s->matte_source);
	}

	s->monitoring_type = (int)vek_data_get_int(settings, "audio_monitoring");
	// Set on every update, as the media source was created anew and does not carry over the old
	// one's choice.
	vek_source_set_monitoring_type(s->media_source,
				       (enum vek_monitoring_type)s->monitoring_type);

	s->fade_style = (int)vek_data_get_int(settings, "audio_fade_style");
	// Style 1 uses the linear curves shared with the other kinds; any other value uses the pair
	// that meets in silence at the transition point.
	const bool cross_fade = s->fade_style == 1;
	s->mix_a.store(cross_fade ? mix_linear_a : mix_a_fade_in_out, std::memory_order_relaxed);
	s->mix_b.store(cross_fade ? mix_linear_b : mix_b_fade_in_out, std::memory_order_relaxed);
	lock.unlock();
	vek_source_release(old_media);
	vek_source_release(old_matte);

	// Compares with the state before this update, so other changes keep the targets. Their first
	// format is only a start: target_for swaps it when the video's colour space needs more.
	if (matte_was_enabled != matte_enabled) {
		vek_enter_graphics();
		gs_texrender_destroy(s->matte_tex);
		gs_texrender_destroy(s->stinger_tex);
		s->matte_tex = nullptr;
		s->stinger_tex = nullptr;
		if (matte_enabled) {
			s->matte_tex = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
			s->stinger_tex = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
		}
		vek_leave_graphics();
	}
}

void *stinger_create(vek_data_t *, vek_source_t *source)
{
	gs_effect_t *effect =
	    load_effect("stinger_matte_transition.effect", "Could not open %s: %s");
	if (!effect)
		return nullptr;

	auto *s = new stinger_data{};
	s->source = source;
	// Set here because audio may be asked for before the first update has chosen a pair.
	s->mix_a = mix_a_fade_in_out;
	s->mix_b = mix_b_fade_in_out;
	s->matte_effect = effect;
	s->ep_a_tex = gs_effect_get_param_by_name(effect, "a_tex");
	s->ep_b_tex = gs_effect_get_param_by_name(effect, "b_tex");
	s->ep_matte_tex = gs_effect_get_param_by_name(effect, "matte_tex");
	s->ep_invert_matte = gs_effect_get_param_by_name(effect, "invert_matte");

	// The real length is unknown until stinger_transition_start has asked the video for it, so 0
	// stands in until then.
	vek_transition_enable_fixed(source, true, 0);
	// Asks for stinger_update, which creates the media sources; until it has run both are null and
	// the other operations must cope with that.
	vek_source_update(source, nullptr);
	return s;
}

void stinger_destroy(void *data)
{
	auto *s = static_cast<stinger_data *>(data);
	vek_source_release(s->media_source);
	vek_source_release(s->matte_source);
	// Render targets and effects may be freed only inside the graphics context.
	vek_enter_graphics();
	gs_texrender_destroy(s->matte_tex);
	gs_texrender_destroy(s->stinger_tex);
	gs_effect_destroy(s->matte_effect);
	vek_leave_graphics();
	delete s;
}

void stinger_defaults(vek_data_t *settings)
{
	vek_data_set_default_bool(settings, "hw_decode", true);
}

/* ---------------------------------------------------------------------- */
/* Drawing; graphics thread, inside graphics */

void draw_matte_picture(stinger_data *s, vek_source_t *picture, uint32_t cx, uint32_t cy)
{
	// The size of one picture within the video, not of the whole video. For 3840x1080 side by side
	// it is 1920x1080.
	const float w = (float)vek_source_get_width(picture) / s->matte_width_factor;
	const float h = (float)vek_source_get_height(picture) / s->matte_height_factor;
	// A video without a size yet has nothing to draw, and dividing by it below would fail.
	if (w <= 0.0f || h <= 0.0f)
		return;
	/* the matte is the part beside or below the picture */
	const float x = s->matte_layout == layout_horizontal ? -w : 0.0f;
	const float y = s->matte_layout == layout_vertical ? -h : 0.0f;

	const enum gs_color_space current = gs_get_color_space();
	// Asks the picture for its space given the current target's, so that the matte target can be
	// made in a format that fits it.
	const enum gs_color_space space = vek_source_get_color_space(picture, 1, &current);
	s->matte_tex = target_for(s->matte_tex, space);
	if (!gs_texrender_begin_with_color_space(s->matte_tex, cx, cy, space))
		return;
	gs_matrix_push();
	// The later translation acts on the vertices first: the matte half is moved to the origin in
	// video pixels and then scaled to the target. With w = 1920, x from 1920 to 3840 becomes 0 to
	// 1920 and then fills cx; the picture half lands at negative x and is clipped.
	gs_matrix_scale3f((float)cx / w, (float)cy / h, 1.0f);
	gs_matrix_translate3f(x, y, 0.0f);
	struct vec4 clear = {};
	gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
	gs_ortho(0.0f, (float)cx, 0.0f, (float)cy, -100.0f, 100.0f);
	vek_source_video_render(picture);
	gs_matrix_pop();
	gs_texrender_end(s->matte_tex);
}

void matte_blend(void *data, gs_texture_t *a, gs_texture_t *b, float, uint32_t cx, uint32_t cy)
{
	auto *s = static_cast<stinger_data *>(data);
	// With a separate file the whole of that video is the matte; in the other layouts it comes
	// from the stinger video.
	vek_source_t *picture = s->matte_layout == layout_file ? s->matte_source : s->media_source;
	// The matte has to be drawn before the blend state is set up, because the effect samples its
	// texture below.
	if (picture)
		draw_matte_picture(s, picture, cx, cy);

	const bool previous = gs_framebuffer_srgb_enabled();
	gs_enable_framebuffer_srgb(true);
	const char *technique;
	// As in fade_blend, the technique and the texture setters belong together: stored values for
	// an SRGB target, decoded ones for any other.
	if (gs_get_color_space() == GS_CS_SRGB) {
		gs_effect_set_texture(s->ep_a_tex, a);
		gs_effect_set_texture(s->ep_b_tex, b);
		technique = "StingerMatte";
	} else {
		gs_effect_set_texture_srgb(s->ep_a_tex, a);
		gs_effect_set_texture_srgb(s->ep_b_tex, b);
		technique = "StingerMatteLinear";
	}
	gs_effect_set_texture(s->ep_matte_tex, gs_texrender_get_texture(s->matte_tex));
	gs_effect_set_bool(s->ep_invert_matte, s->invert_matte);
	while (gs_effect_loop(s->matte_effect, technique))
		gs_draw_sprite(nullptr, 0, cx, cy);
	gs_enable_framebuffer_srgb(previous);
}

/* Only the picture part of a packed video fills the target, which is then
 * drawn over the frame. */
void draw_stinger_through_texture(stinger_data *s, uint32_t cx, uint32_t cy, uint32_t media_cx,
				  uint32_t media_cy)
{
	const enum gs_color_space current = gs_get_color_space();
	const enum gs_color_space space = vek_source_get_color_space(s->media_source, 1, &current);
	s->stinger_tex = target_for(s->stinger_tex, space);
	if (gs_texrender_begin_with_color_space(s->stinger_tex, cx, cy, space)) {
		const float w = (float)media_cx / s->matte_width_factor;
		const float h = (float)media_cy / s->matte_height_factor;
		struct vec4 clear = {};
		gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
		// The projection spans one picture only, so the matte half falls outside it. For 3840x1080
		// side by side it shows x from 0 to 1920, stretched over the cx by cy target.
		gs_ortho(0.0f, w, 0.0f, h, -100.0f, 100.0f);
		gs_blend_state_push();
		// The video's alpha must reach the target unchanged; blending here would apply it once now
		// and again when the target is drawn over the frame.
		gs_enable_blending(false);
		vek_source_video_render(s->media_source);
		gs_blend_state_pop();
		gs_texrender_end(s->stinger_tex);
	}

	// Fetched even when begin refused, so a picture already in the target can still be drawn.
	gs_texture_t *tex = gs_texrender_get_texture(s->stinger_tex);
	if (!tex)
		return;
	float multiplier;
	// Chooses the technique and brightness factor that convert from the video's space to the
	// current target's.
	const char *technique = vek_get_draw_technique(space, current, false, &multiplier);
	gs_effect_t *effect = vek_get_base_effect(VEK_EFFECT_DEFAULT);
	gs_effect_set_texture_srgb(gs_effect_get_param_by_name(effect, "image"), tex);
	gs_effect_set_float(gs_effect_get_param_by_name(effect, "multiplier"), multiplier);
	const bool previous = gs_framebuffer_srgb_enabled();
	gs_enable_framebuffer_srgb(true);
	while (gs_effect_loop(effect, technique))
		gs_draw_sprite(tex, 0, cx, cy);
	gs_enable_framebuffer_srgb(previous);
}

void stinger_video_render(void *data, gs_effect_t *)
{
	auto *s = static_cast<stinger_data *>(data);
	if (!s->track_matte_enabled) {
		// Without a matte the scene below is a hard cut: A before the transition point, B from it
		// on. The video drawn on top hides the change.
		const float t = vek_transition_get_time(s->source);
		const bool use_a = t < relaxed(s->transition_point);
		const enum vek_transition_target side =
		    use_a ? VEK_TRANSITION_SOURCE_A : VEK_TRANSITION_SOURCE_B;
		if (!vek_transition_video_render_direct(s->source, side))
			return;
	} else {
		// The matte can be used only while the video is active and reports a size; otherwise a
		// side is drawn directly.
		const bool ready = s->media_source && vek_source_active(s->media_source) &&
				   vek_source_get_width(s->media_source) &&
				   vek_source_get_height(s->media_source);
		if (ready) {
			// From here on a video that stops giving pictures is taken as finished, so B is shown
			// instead of falling back to A.
			s->matte_rendered = true;
			vek_transition_video_render(s->source, matte_blend);
		} else {
			vek_transition_video_render_direct(
			    s->source,
			    s->matte_rendered ? VEK_TRANSITION_SOURCE_B : VEK_TRANSITION_SOURCE_A);
		}
		// In this layout the whole video is the mask and is never shown itself.
		if (s->matte_layout == layout_mask)
			return;
	}

	if (!s->media_source)
		return;
	const uint32_t media_cx = vek_source_get_width(s->media_source);
	const uint32_t media_cy = vek_source_get_height(s->media_source);
	// The size is zero while the video has no picture; going on would divide by it below.
	if (!media_cx || !media_cy)
		return;
	const uint32_t cx = vek_source_get_width(s->source);
	const uint32_t cy = vek_source_get_height(s->source);

	if (s->do_texrender) {
		draw_stinger_through_texture(s, cx, cy, media_cx, media_cy);
		return;
	}
	const bool previous = gs_set_linear_srgb(true);
	gs_matrix_push();
	// Stretches the video to the transition's size on each axis: 1280x720 on a 1920x1080
	// transition is scaled by 1.5 both ways. Other proportions are not preserved.
	gs_matrix_scale3f((float)cx / (float)media_cx, (float)cy / (float)media_cy, 1.0f);
	vek_source_video_render(s->media_source);
	gs_matrix_pop();
	gs_set_linear_srgb(previous);
}

void stinger_video_tick(void *data, float)
{
	auto *s = static_cast<stinger_data *>(data);
	// Without a matte the render targets are null and there is nothing to reset.
	if (!s->track_matte_enabled)
		return;
	// A reset once per tick lets the target be drawn anew for the next frame.
	if (s->matte_tex)
		gs_texrender_reset(s->matte_tex);
	if (s->stinger_tex)
		gs_texrender_reset(s->stinger_tex);
}

/* ---------------------------------------------------------------------- */
/* Audio; audio thread */

bool stinger_audio_render(void *data, uint64_t *ts_out, struct vek_source_audio_mix *audio,
			  uint32_t mixers, size_t channels, size_t sample_rate)
{
	auto *s = static_cast<stinger_data *>(data);
	vek_source_t *media = nullptr;
	{
		// The reference keeps the media source alive through the mixing below, even if update
		// swaps and releases it meanwhile. Every return path has to release it.
		std::lock_guard lock(s->mutex);
		media = vek_source_get_ref(s->media_source);
	}
	const bool media_audio = media && !vek_source_audio_pending(media);
	uint64_t media_ts = 0;
	if (media_audio) {
		media_ts = vek_source_get_audio_timestamp(media);
		// The video has sound but no time stamp yet, so nothing is output this round.
		if (!media_ts) {
			vek_source_release(media);
			return false;
		}
	}

	const bool mixed = vek_transition_audio_render(
	    s->source, ts_out, audio, mixers, channels, sample_rate,
	    s->mix_a.load(std::memory_order_relaxed), s->mix_b.load(std::memory_order_relaxed));
	// Without the video's sound the result is simply that of the two sides.
	if (!media_audio) {
		vek_source_release(media);
		return mixed;
	}

	// The output starts at the earlier of the two time stamps; a zero from the sides means they
	// gave none, so the video's is used.
	if (!*ts_out || *ts_out > media_ts)
		*ts_out = media_ts;
	struct vek_source_audio_mix child = {};
	vek_source_get_audio_mix(media, &child);
	for (size_t mix = 0; mix < MAX_AUDIO_MIXES; mix++) {
		// Bit n of the mask stands for mix n: a mask of 5 has only mixes 0 and 2 filled.
		if ((mixers & (1u << mix)) == 0)
			continue;
		for (size_t ch = 0; ch < channels && ch < MAX_AUDIO_CHANNELS; ch++) {
			float *out = audio->output[mix].data[ch];
			const float *in = child.output[mix].data[ch];
			if (!out || !in)
				continue;
			// The video's sound is added at full level on top of the sides; the fade curves act on
			// A and B only.
			for (size_t i = 0; i < AUDIO_OUTPUT_FRAMES; i++)
				out[i] += in[i];
		}
	}
	vek_source_release(media);
	// True even if the sides gave nothing, because the video's sound alone is output.
	return true;
}

/* ---------------------------------------------------------------------- */
/* Starting and stopping; the thread that starts or ends the transition */

long long call_int(vek_source_t *media, const char *proc, const char *out)
{
	calldata_t cd = {};
	proc_handler_call(vek_source_get_proc_handler(media), proc, &cd);
	// Starts at 0, so a call that sets no result counts as a length of zero.
	long long value = 0;
	calldata_get_int(&cd, out, &value);
	calldata_free(&cd);
	return value;
}

void restart(vek_source_t *media)
{
	calldata_t cd = {};
	proc_handler_call(vek_source_get_proc_handler(media), "restart", &cd);
	calldata_free(&cd);
}

void stinger_transition_start(void *data)
{
	auto *s = static_cast<stinger_data *>(data);
	std::lock_guard lock(s->mutex);
	// There is nothing to play or measure, but the flag must still be set: an update that brings a
	// video during the transition then links it.
	if (!s->media_source) {
		s->transitioning = true;
		return;
	}
	// A start without a stop in between only rewinds the videos. Their children are already
	// linked, and adding them again would need a second removal.
	if (s->transitioning) {
		restart(s->media_source);
		if (s->matte_source)
			restart(s->matte_source);
		return;
	}

	s->matte_rendered = false;
	const long long duration = call_int(s->media_source, "get_duration", "duration");
	const long long frames = call_int(s->media_source, "get_nb_frames", "num_frames");
	// Negative answers are raised to 0 first, as the conversion to unsigned would turn them into
	// enormous lengths.
	s->duration_ns = (uint64_t)std::max(duration, 0ll) + tail_ns;
	s->duration_frames = (uint64_t)std::max(frames, 0ll);

	/* A file of no frames puts any frame point past its end, except 0,
	 * which counts as the start like any point of 0. */
	double fraction;
	// Frame 30 of 120 gives 0.25. As time, 500 ms into a 1750 ms video gives 500 / 2000 = 0.25, as
	// the tail counts towards the length.
	if (s->transition_point_is_frame)
		fraction = s->duration_frames
			       ? (double)s->transition_point_frame / (double)s->duration_frames
			   : s->transition_point_frame ? 1.0
						       : 0.0;
	else
		fraction = (double)s->transition_point_ns / (double)s->duration_ns;
	// Staying off both ends keeps the reciprocals finite, at most about 1000, and also catches a
	// point beyond the end of the video.
	float point = std::clamp((float)fraction, 0.001f, 0.999f);
	s->transition_point.store(point, std::memory_order_relaxed);
	s->transition_a_mul.store(1.0f / point, std::memory_order_relaxed);
	s->transition_b_mul.store(1.0f / (1.0f - point), std::memory_order_relaxed);

	if (s->track_matte_enabled && s->matte_source) {
		const long long matte = call_int(s->matte_source, "get_duration", "duration");
		// The matte has to outlast the video and its tail to stretch the transition; otherwise the
		// length stays as it is.
		if (matte > 0 && (uint64_t)matte > s->duration_ns)
			s->duration_ns = (uint64_t)matte;
		vek_source_add_active_child(s->source, s->matte_source);
	}

	// The core takes whole milliseconds, so the rest of the nanoseconds is dropped.
	vek_transition_enable_fixed(s->source, true, (uint32_t)(s->duration_ns / 1000000ull));
	vek_source_add_active_child(s->source, s->media_source);
	// Set last and under the lock, so update sees either no linked children or all of them.
	s->transitioning = true;
}

void stinger_transition_stop(void *data)
{
	auto *s = static_cast<stinger_data *>(data);
	std::lock_guard lock(s->mutex);
	// Removes the sources present now, which may be newer than those start added; update keeps the
	// links in step for this.
	if (s->media_source)
		vek_source_remove_active_child(s->source, s->media_source);
	if (s->matte_source)
		vek_source_remove_active_child(s->source, s->matte_source);
	s->transitioning = false;
}

/* Any thread: the callback gets references taken under the lock and runs
 * without it. */
void enum_children(stinger_data *s, bool active_only, vek_source_enum_proc_t callback, void *param)
{
	vek_source_t *children[2] = {};
	{
		std::lock_guard lock(s->mutex);
		// Outside a transition the videos are not linked, so the active walk reports none; the
		// full walk still does.
		if (active_only && !s->transitioning)
			return;
		children[0] = vek_source_get_ref(s->media_source);
		children[1] = vek_source_get_ref(s->matte_source);
	}
	for (vek_source_t *child : children) {
		// An absent child is not reported, and each reference is dropped right after its callback.
		if (child)
			callback(s->source, child, param);
		vek_source_release(child);
	}
}

void stinger_enum_active_sources(void *data, vek_source_enum_proc_t callback, void *param)
{
	enum_children(static_cast<stinger_data *>(data), true, callback, param);
}

void stinger_enum_all_sources(void *data, vek_source_enum_proc_t callback, void *param)
{
	enum_children(static_cast<stinger_data *>(data), false, callback, param);
}

/* ---------------------------------------------------------------------- */
/* Missing files and the sheet; UI thread */

void missing_file_callback(void *src, const char *new_path, void *data)
{
	auto *s = static_cast<stinger_data *>(src);
	// The tag is compared by content and picks the setting that receives the new path; the update
	// then opens both videos again.
	const bool matte = strcmp(static_cast<const char *>(data), matte_tag) == 0;
	vek_data_t *settings = vek_source_get_settings(s->source);
	vek_data_set_string(settings, matte ? "track_matte_path" : "path", new_path);
	vek_source_update(s->source, settings);
	vek_data_release(settings);
}

vek_missing_files_t *stinger_missing_files(void *data)
{
	auto *s = static_cast<stinger_data *>(data);
	vek_missing_files_t *files = vek_missing_files_create();
	vek_data_t *settings = vek_source_get_settings(s->source);
	const std::pair<const char *, const char *> paths[] = {{"path", media_tag},
							       {"track_matte_path", matte_tag}};
	for (const auto &[key, tag] : paths) {
		const char *path = vek_data_get_string(settings, key);
		// An empty path means no file was chosen, which is not a missing one. Reading the settings
		// instead of the record needs no lock.
		if (*path && !os_file_exists(path))
			vek_missing_files_add_file(
			    files, vek_missing_file_create(path, missing_file_callback,
							   VEK_MISSING_FILE_SOURCE, s->source,
							   const_cast<char *>(tag)));
	}
	vek_data_release(settings);
	return files;
}

bool tp_type_modified(vek_properties_t *props, vek_property_t *, vek_data_t *settings)
{
	vek_property_t *point = vek_properties_get(props, "transition_point");
	// The same number field serves both units, so its label and suffix follow the type; the stored
	// number is not converted.
	if (vek_data_get_int(settings, "tp_type") == 1) {
		vek_property_set_description(point, vek_module_text("TransitionPointFrame"));
		vek_property_int_set_suffix(point, "");
	} else {
		vek_property_set_description(point, vek_module_text("TransitionPoint"));
		vek_property_int_set_suffix(point, " ms");
	}
	// True asks the sheet to refresh with the changed labels.
	return true;
}

bool layout_modified(vek_properties_t *props, vek_property_t *, vek_data_t *settings)
{
	vek_property_set_visible(vek_properties_get(props, "track_matte_path"),
				 vek_data_get_int(settings, "track_matte_layout") == layout_file);
	return true;
}

bool matte_enabled_modified(vek_properties_t *props, vek_property_t *, vek_data_t *settings)
{
	// With a matte the picture changes per pixel and the point steers only the sound, hence the
	// other label.
	vek_property_set_description(
	    vek_properties_get(props, "tp_type"),
	    vek_module_text(vek_data_get_bool(settings, "track_matte_enabled")
				? "AudioTransitionPointType"
				: "TransitionPointType"));
	return true;
}

vek_properties_t *stinger_properties(void *)
{
	vek_properties_t *props = vek_properties_create();
	// Changes are held back until confirmed, since each update opens the video files again.
	vek_properties_set_flags(props, VEK_PROPERTIES_DEFER_UPDATE);

	std::string filter = vek_module_text("FileFilter.VideoFiles");
	filter += " (*.mp4 *.ts *.mov *.wmv *.flv *.mkv *.avi *.gif *.webm);;";
	const char *all = vek_module_text("FileFilter.AllFiles");
	// The second filter entry is added only when its translated label is not empty.
	if (all && *all) {
		filter += all;
		filter += " (*.*)";
	}

	vek_properties_add_path(props, "path", vek_module_text("VideoFile"), VEK_PATH_FILE,
				filter.c_str(), nullptr);

	vek_property_t *p =
	    vek_properties_add_list(props, "tp_type", vek_module_text("TransitionPointType"),
				    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_INT);
	vek_property_list_add_int(p, vek_module_text("TransitionPointTypeTime"), 0);
	vek_property_list_add_int(p, vek_module_text("TransitionPointTypeFrame"), 1);
	vek_property_set_modified_callback(p, tp_type_modified);

	vek_properties_add_bool(props, "hw_decode", vek_module_text("HardwareDecode"));

	p = vek_properties_add_int(props, "transition_point", vek_module_text("TransitionPoint"), 0,
				   120000, 1);
	vek_property_int_set_suffix(p, " ms");

	vek_properties_t *matte = vek_properties_create();
	p = vek_properties_add_list(matte, "track_matte_layout",
				    vek_module_text("TrackMatteLayout"), VEK_COMBO_TYPE_LIST,
				    VEK_COMBO_FORMAT_INT);
	vek_property_list_add_int(p, vek_module_text("TrackMatteLayoutHorizontal"),
				  layout_horizontal);
	vek_property_list_add_int(p, vek_module_text("TrackMatteLayoutVertical"), layout_vertical);
	vek_property_list_add_int(p, vek_module_text("TrackMatteLayoutMask"), layout_mask);
	vek_property_set_modified_callback(p, layout_modified);
	vek_properties_add_path(matte, "track_matte_path", vek_module_text("TrackMatteVideoFile"),
				VEK_PATH_FILE, filter.c_str(), nullptr);
	vek_properties_add_bool(matte, "invert_matte", vek_module_text("InvertTrackMatte"));
	// The group's check box is itself the "track_matte_enabled" setting that update reads.
	p = vek_properties_add_group(props, "track_matte_enabled",
				     vek_module_text("TrackMatteEnabled"), VEK_GROUP_CHECKABLE,
				     matte);
	vek_property_set_modified_callback(p, matte_enabled_modified);

	p = vek_properties_add_list(props, "audio_monitoring", vek_module_text("AudioMonitoring"),
				    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_INT);
	vek_property_list_add_int(p, vek_module_text("AudioMonitoring.None"),
				  VEK_MONITORING_TYPE_NONE);
	vek_property_list_add_int(p, vek_module_text("AudioMonitoring.MonitorOnly"),
				  VEK_MONITORING_TYPE_MONITOR_ONLY);
	vek_property_list_add_int(p, vek_module_text("AudioMonitoring.Both"),
				  VEK_MONITORING_TYPE_MONITOR_AND_OUTPUT);

	p = vek_properties_add_list(props, "audio_fade_style", vek_module_text("AudioFadeStyle"),
				    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_INT);
	vek_property_list_add_int(p, vek_module_text("AudioFadeStyle.FadeOutFadeIn"), 0);
	vek_property_list_add_int(p, vek_module_text("AudioFadeStyle.CrossFade"), 1);
	return props;
}

} // namespace

struct vek_source_info stinger_info()
{
	struct vek_source_info info = {};
	info.id = "vek_stinger_transition";
	info.type = VEK_SOURCE_TYPE_TRANSITION;
	info.get_name = [](void *) { return vek_module_text("StingerTransition"); };
	info.create = stinger_create;
	info.destroy = stinger_destroy;
	info.get_defaults = stinger_defaults;
	info.get_properties = stinger_properties;
	info.update = stinger_update;
	info.video_tick = stinger_video_tick;
	info.video_render = stinger_video_render;
	info.enum_active_sources = stinger_enum_active_sources;
	info.audio_render = stinger_audio_render;
	info.enum_all_sources = stinger_enum_all_sources;
	// Start and stop have to be registered as a pair: one links the media sources into the tree,
	// the other removes them.
	info.transition_start = stinger_transition_start;
	info.transition_stop = stinger_transition_stop;
	info.missing_files = stinger_missing_files;
	info.video_get_color_space = sides_space;
	return info;
}

} // namespace transitions
