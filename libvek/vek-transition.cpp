/* Transitions: the two sides with their active-child links, automatic and
 * manual timing, fitting each side into the area, the per-side render
 * targets, the hand-over of B to A at the end of a run, saved state and the
 * audio mix.
 *
 * Locks: transition_mutex guards sides, flags, mode and geometry and is held
 * only for short copies; transition_tex_mutex guards the two side targets.
 * Order: tex mutex before transition mutex; in swaps the source transition's
 * before the destination's. */

#include "vek-internal.h"
#include "vek-scene.h"
#include "graphics/math-extra.h"
#include "util/atomic.hpp"
#include "util/saved-enum.hpp"
#include "util/platform.h"

#include <algorithm>
#include <cmath>

namespace
{

// Zero means no override, so a test cannot set the time 0 itself; any other value replaces both
// clocks below.
std::atomic<uint64_t> test_clock{0};

/* Both clocks read through here so tests render at exact progress values. */
uint64_t now_ns()
{
	// Loaded once, so the value tested is the value returned even if a test changes the clock in
	// between. Relaxed order is enough, as no other data is published through it.
	const uint64_t t = test_clock.load(std::memory_order_relaxed);
	return t ? t : os_gettime_ns();
}

// Progress is drawn on the frame's time rather than the current time, so everything that asks
// during one frame gets the same answer.
uint64_t frame_time_ns()
{
	const uint64_t t = test_clock.load(std::memory_order_relaxed);
	return t ? t : vek_get_video_frame_time();
}

bool is_transition(const vek_source_t *transition)
{
	return transition && transition->info.type == VEK_SOURCE_TYPE_TRANSITION;
}

// A null transition is logged at debug level; a source of another type is turned down without a
// message.
bool transition_valid(const vek_source_t *transition, const char *func)
{
	if (!transition) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", func, "transition");
		return false;
	}
	return is_transition(transition);
}

// A macro so that __func__ names the interface function that was called, not the check.
#define TRANSITION_VALID(t) transition_valid(t, __func__)

void lock(vek_source_t *t)
{
	pthread_mutex_lock(&t->transition_mutex);
}

void unlock(vek_source_t *t)
{
	pthread_mutex_unlock(&t->transition_mutex);
}

/* Caller holds transition_mutex. */
float progress_at(const vek_source_t *t, uint64_t ts)
{
	if (t->transition_mode == VEK_TRANSITION_MODE_MANUAL)
		return t->transition_manual_val;
	/* A run cut short (set, cleared, swapped out) leaves its clock behind;
	 * read as under way it would turn away the next request. */
	if (!t->transitioning_video && !t->transitioning_audio)
		return 1.0f;
	// A run starts on now_ns but is drawn on frame time, which can lie before the start. Without
	// this test the unsigned subtraction below would wrap to a huge elapsed time and end the run
	// at once.
	if (ts <= t->transition_start_time)
		return 0.0f;
	const uint64_t elapsed = ts - t->transition_start_time;
	// 75 ms into a 300 ms run gives 75000000 / 300000000 = 0.25. The division is done in double
	// because nanosecond counts outgrow a float's precision. A duration of zero falls through to
	// 1, so the run is over as soon as the time passes its start.
	if (elapsed < t->transition_duration && t->transition_duration)
		return (float)((double)elapsed / (double)t->transition_duration);
	return 1.0f;
}

// The global signal goes out before the transition's own, and a private transition raises just its
// own. Either name may be null to leave that signal out.
void raise_on(vek_source_t *t, const char *local, const char *global)
{
	calldata_t data;
	calldata_init(&data);
	calldata_set_ptr(&data, "source", t);
	if (global && !t->context.private_)
		signal_handler_signal(vek->signals, global, &data);
	if (local)
		signal_handler_signal(t->context.signals, local, &data);
	calldata_free(&data);
}

// Call without transition_mutex: the module's callback and the signal handlers run in here and may
// call interface functions that take it. The module hears of the stop before the listeners do.
void send_stop(vek_source_t *t)
{
	if (t->info.transition_stop)
		t->info.transition_stop(t->context.data);
	raise_on(t, "transition_stop", "source_transition_stop");
}

// Here the transition's own handlers run before the global ones, the reverse of raise_on.
void send_video_stop(vek_source_t *t)
{
	calldata_t data;
	calldata_init(&data);
	calldata_set_ptr(&data, "source", t);
	signal_handler_signal(t->context.signals, "transition_video_stop", &data);
	if (!t->context.private_)
		signal_handler_signal(vek->signals, "source_transition_video_stop", &data);
	calldata_free(&data);
}

// Caller holds transition_mutex. Each axis falls back by itself: a set size of 1920x0 over sides
// measuring 1280x720 gives 1920x720.
void effective_size(const vek_source_t *t, uint32_t *cx, uint32_t *cy)
{
	*cx = t->transition_cx ? t->transition_cx : t->transition_actual_cx;
	*cy = t->transition_cy ? t->transition_cy : t->transition_actual_cy;
}

// Takes references under the lock and asks for sizes after it, since a size can come from the
// side's own code. The references keep the sides alive in between.
void recalc_actual_size(vek_source_t *t)
{
	vek_source_t *sides[2];
	lock(t);
	for (int i = 0; i < 2; i++)
		sides[i] = vek_source_get_ref(t->transition_sources[i]);
	unlock(t);

	uint32_t cx = 0, cy = 0;
	for (vek_source_t *side : sides) {
		if (!side)
			continue;
		// The larger value is taken per axis: sides of 1920x800 and 1280x1080 give 1920x1080, a
		// size neither side has. With no sides the result is 0x0.
		cx = std::max(cx, vek_source_get_width(side));
		cy = std::max(cy, vek_source_get_height(side));
	}

	lock(t);
	t->transition_actual_cx = cx;
	t->transition_actual_cy = cy;
	unlock(t);
	for (vek_source_t *side : sides)
		vek_source_release(side);
}

// Computes the matrix that places one side in the area. Inputs are copied under the lock, the side
// is measured without it, and the matrix is stored under a second lock; transition_tick repeats
// the fit, so a side replaced in between is fitted on a later tick.
void fit_side(vek_source_t *t, int i)
{
	lock(t);
	uint32_t tcx, tcy;
	effective_size(t, &tcx, &tcy);
	vek_source_t *side = vek_source_get_ref(t->transition_sources[i]);
	const auto scale_type = t->transition_scale_type;
	const uint32_t align = t->transition_alignment;
	unlock(t);
	if (!side)
		return;

	const uint32_t sw = vek_source_get_width(side);
	const uint32_t sh = vek_source_get_height(side);
	vek_source_release(side);
	// A side without a size yet keeps its last matrix; going on would divide by zero.
	if (!sw || !sh)
		return;

	const float fcx = (float)tcx, fcy = (float)tcy, fsw = (float)sw, fsh = (float)sh;
	struct vec2 scale;
	auto aspect = [&]() {
		// Picks the smaller of the two axis ratios so the whole side fits. A 3840x1600 side (2.4)
		// in a 1920x1080 area (1.78) takes the width ratio 0.5 and becomes 1920x800. The test on
		// fcy avoids dividing by a zero area height.
		const float s = fcy && fcx / fcy < fsw / fsh ? fcx / fsw : fcy / fsh;
		vec2_set(&scale, s, s);
	};
	switch (scale_type) {
	// Shrinks but does not enlarge: 1280x720 in a 1920x1080 area stays at scale 1, while a side
	// too large on just one axis is scaled down on both.
	case VEK_TRANSITION_SCALE_MAX_ONLY:
		if (tcx >= sw && tcy >= sh)
			vec2_set(&scale, 1.0f, 1.0f);
		else
			aspect();
		break;
	case VEK_TRANSITION_SCALE_ASPECT:
		aspect();
		break;
	// Stretch: each axis gets its own factor, so the side fills the area and its proportions may
	// change.
	default:
		vec2_set(&scale, fcx / fsw, fcy / fsh);
		break;
	}

	struct vec2 offset;
	vec2_zero(&offset);
	// What is passed is the space left over after scaling, cut to whole pixels. The 1920x800
	// picture in a 1920x1080 area leaves 0 and 280 for the alignment to share out.
	add_alignment_offset(&offset, align, trunc_i32(fcx - fsw * scale.x),
			     trunc_i32(fcy - fsh * scale.y));

	struct matrix4 m;
	matrix4_identity(&m);
	struct vec3 s3, o3;
	vec3_set(&s3, scale.x, scale.y, 1.0f);
	vec3_set(&o3, offset.x, offset.y, 0.0f);
	// Scale comes before translation, so the offset stays in pixels of the area and is not scaled
	// itself.
	matrix4_scale(&m, &m, &s3);
	matrix4_translate3v(&m, &m, &o3);

	lock(t);
	t->transition_matrices[i] = m;
	unlock(t);
}

// The actual size must come first, because fit_side uses it on an axis without a set size. Call
// without transition_mutex, which every step takes for itself.
void recalc_geometry(vek_source_t *t)
{
	recalc_actual_size(t);
	fit_side(t, VEK_TRANSITION_SOURCE_A);
	fit_side(t, VEK_TRANSITION_SOURCE_B);
}

/* Makes source side B, keeping side B's active-child link. */
void set_dest_activated(vek_source_t *t, vek_source_t *source)
{
	const int b = VEK_TRANSITION_SOURCE_B;
	// This is the reference side B will own; it is given back below when the source is already
	// there or is refused.
	source = vek_source_get_ref(source);

	lock(t);
	vek_source_t *old = t->transition_sources[b];
	// Already on side B, so link and flags stay as they are. Null on an empty side B also ends
	// here, which is why vek_transition_start sets the flags itself for a run to nothing.
	if (source == old) {
		unlock(t);
		vek_source_release(source);
		return;
	}

	// Stays true for a null source, so replacing a side B with nothing still counts as a run.
	bool linked = true;
	if (t->transition_source_active[b]) {
		// The new child is linked before the old one is let go, and the old link goes just when
		// the new one was accepted.
		if (source)
			linked = vek_source_add_active_child(t, source);
		if (linked && old)
			vek_source_remove_active_child(t, old);
	} else {
		if (source)
			linked = vek_source_add_active_child(t, source);
		t->transition_source_active[b] = true;
	}

	if (!linked) {
		t->transition_sources[b] = nullptr;
		vek_source_release(source);
	} else {
		t->transition_sources[b] = source;
		t->transitioning_video = true;
		t->transitioning_audio = true;
	}
	const bool recalc = !t->transition_cx || !t->transition_cy;
	unlock(t);

	if (recalc)
		recalc_geometry(t);
	// Released after unlocking, as this may be the last reference and destroying a source runs its
	// code.
	vek_source_release(old);
}

/* Caller holds transition_mutex. */
void promote_destination(vek_source_t *t)
{
	// Side B's reference and active-child link move to side A as they are, so neither is taken
	// again; the former side A loses both. From A = x, B = y the result is A = y, B = null. With
	// side B empty, side A ends up empty as well, which is how a run to nothing finishes.
	vek_source_t *a = t->transition_sources[VEK_TRANSITION_SOURCE_A];
	if (a && t->transition_source_active[VEK_TRANSITION_SOURCE_A])
		vek_source_remove_active_child(t, a);
	vek_source_release(a);
	t->transition_sources[VEK_TRANSITION_SOURCE_A] =
	    t->transition_sources[VEK_TRANSITION_SOURCE_B];
	t->transition_sources[VEK_TRANSITION_SOURCE_B] = nullptr;
	t->transition_source_active[VEK_TRANSITION_SOURCE_A] = true;
	t->transition_source_active[VEK_TRANSITION_SOURCE_B] = false;
}

// What one draw needs, copied under the lock so that drawing runs without it. begin_video fills in
// references to the sides and end_video releases them, so the two calls belong together.
struct render_state {
	vek_source_t *sides[2];
	bool video, audio;
	struct matrix4 matrices[2];
	bool video_stopped, stopped;
};

/* The audio thread mixes every tick what it mixes at all; a transition it
 * has not mixed for this long is on no output channel. */
constexpr uint64_t audio_unmixed_ns = 500 * 1000000ULL;

/* Caller holds transition_mutex. */
bool audio_mixes(const vek_source_t *t)
{
	// Zero means not mixed so far and counts as unmixed. A mix 499 ms ago still counts, one 500 ms
	// ago does not. This reads the real clock even while a test clock is set.
	return t->transition_audio_mixed_ns &&
	       os_gettime_ns() - t->transition_audio_mixed_ns < audio_unmixed_ns;
}

/* Steps shared by both video paths: ends the video side of a run at
 * progress 1 and takes what drawing needs; the audio side too when the
 * audio thread, its only other end, does not mix the transition. Graphics
 * thread. */
void begin_video(vek_source_t *t, render_state &rs, float *progress)
{
	lock(t);
	const float p = progress_at(t, frame_time_ns());
	rs.video_stopped = rs.stopped = false;
	// Progress also reads 1 while automatic mode is idle, so the flag is needed to make the video
	// side end once per run and not on each later frame.
	const bool video_ends = p >= 1.0f && t->transitioning_video;
	if (video_ends) {
		t->transitioning_video = false;
		rs.video_stopped = true;
	}
	// The audio side is ended here only after the video side has ended, and while the audio thread
	// is mixing the transition this is left to vek_transition_audio_render.
	const bool audio_ends =
	    !t->transitioning_video && t->transitioning_audio && !audio_mixes(t);
	if (audio_ends)
		t->transitioning_audio = false;
	// Whichever side ends last hands B over to A. The audio thread makes the same decision under
	// the same mutex, so one of the two threads does it and the other finds the flags already
	// cleared.
	if ((video_ends || audio_ends) && !t->transitioning_audio) {
		promote_destination(t);
		rs.stopped = true;
	}
	// Taken after the hand-over, so the frame that ends a run already finds the new picture on
	// side A.
	for (int i = 0; i < 2; i++) {
		rs.sides[i] = vek_source_get_ref(t->transition_sources[i]);
		rs.matrices[i] = t->transition_matrices[i];
	}
	rs.video = t->transitioning_video;
	rs.audio = t->transitioning_audio;
	unlock(t);
	if (progress)
		*progress = p;
}

// Runs after drawing and without transition_mutex, because stop handlers may call back into the
// transition. When both sides end in one frame, the video stop is sent before the full stop.
void end_video(vek_source_t *t, render_state &rs)
{
	for (vek_source_t *side : rs.sides)
		vek_source_release(side);
	if (rs.video_stopped)
		send_video_stop(t);
	if (rs.stopped)
		send_stop(t);
}

void render_side_direct(vek_source_t *side, const struct matrix4 *matrix)
{
	if (!side)
		return;
	gs_matrix_push();
	gs_matrix_mul(matrix);
	vek_source_video_render(side);
	gs_matrix_pop();
}

/* Draws the side into its target; the placeholder when nothing came out. */
gs_texture_t *render_side_texture(vek_source_t *t, int i, vek_source_t *side,
				  const struct matrix4 *matrix, enum gs_color_space space,
				  gs_texture_t *placeholder)
{
	if (!side)
		return placeholder;

	// The range test relies on the order of the enum: spaces from GS_CS_SRGB_16F to
	// GS_CS_709_SCRGB need a float target, the rest fit in 8 bits per channel.
	const enum gs_color_format format =
	    space >= GS_CS_SRGB_16F && space <= GS_CS_709_SCRGB ? GS_RGBA16F : GS_RGBA;
	// A reference to the transition's own pointer, so a target replaced below is replaced in the
	// transition too. The caller holds transition_tex_mutex, which keeps a swap from exchanging it
	// meanwhile.
	gs_texrender_t *&target = t->transition_texrender[i];
	if (gs_texrender_get_format(target) != format) {
		gs_texrender_destroy(target);
		target = gs_texrender_create(format, GS_ZS_NONE);
	}

	uint32_t cx, cy;
	lock(t);
	effective_size(t, &cx, &cy);
	unlock(t);
	// If the target cannot be begun, drawing is skipped and the texture it already holds, if there
	// is one, is used.
	if (gs_texrender_begin_with_color_space(target, cx, cy, space)) {
		struct vec4 clear;
		vec4_zero(&clear);
		gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
		// One unit is one pixel of the area, the unit in which fit_side built the matrix.
		gs_ortho(0.0f, (float)cx, 0.0f, (float)cy, -100.0f, 100.0f);
		render_side_direct(side, matrix);
		gs_texrender_end(target);
	}
	gs_texture_t *tex = gs_texrender_get_texture(target);
	return tex ? tex : placeholder;
}

/* Adds the side into the output from its own timestamp on; audio thread. */
void mix_side_audio(vek_source_t *t, struct vek_source_audio_mix *audio, vek_source_t *side,
		    uint64_t min_ts, uint32_t mixers, size_t channels, size_t rate,
		    vek_transition_audio_mix_callback_t mix)
{
	if (!side || vek_source_audio_pending(side))
		return;
	const uint64_t ts = vek_source_get_audio_timestamp(side);
	if (!ts || !rate)
		return;

	// The side's delay against the earliest side, in frames: 10 ms at 48000 Hz is 10000000 * 48000
	// / 1000000000 = 480. In 64 bits the product would overflow after about four days' difference.
	// A timestamp below min_ts wraps to a huge distance and is dropped by the range check.
	const unsigned __int128 delta = (unsigned __int128)(ts - min_ts) * rate;
	const unsigned __int128 pos128 = delta / 1000000000u;
	if (pos128 >= AUDIO_OUTPUT_FRAMES)
		return;
	const int64_t pos = (int64_t)pos128;

	float gains[AUDIO_OUTPUT_FRAMES];
	const int64_t count = AUDIO_OUTPUT_FRAMES - pos;
	// One lock for the whole block, so all its gains come from the same mode, start time and
	// manual value. They are worked out once and then serve every mix and channel.
	lock(t);
	for (int64_t i = 0; i < count; i++) {
		// Time of frame i, multiplied before dividing so that rounding does not add up: at 48000
		// Hz, frame 480 lies exactly 10 ms after ts.
		const uint64_t at = ts + (uint64_t)i * 1000000000ull / rate;
		gains[i] = mix(t->context.data, progress_at(t, at));
	}
	unlock(t);

	channels = std::min(channels, (size_t)MAX_AUDIO_CHANNELS);
	for (size_t m = 0; m < MAX_AUDIO_MIXES; m++) {
		// Bit m selects mix m: a mask of 5 mixes into 0 and 2.
		if (!(mixers & (1u << m)))
			continue;
		for (size_t ch = 0; ch < channels; ch++) {
			float *out = audio->output[m].data[ch];
			const float *in = side->audio_output_buf[m][ch];
			if (!out || !in)
				continue;
			// Adds rather than writes, since both sides go into the same buffer. The input is read
			// from its first frame while the output starts at pos, so count keeps the write inside
			// the buffer.
			for (int64_t i = 0; i < count; i++)
				out[pos + i] += in[i] * gains[i];
		}
	}
}

/* Caller holds transition_mutex. */
uint64_t sides_min_ts(const vek_source_t *t)
{
	// Zero doubles as "no side has audio ready". Pending sides and sides without a timestamp are
	// passed over, so one silent side does not hold back the other.
	uint64_t min_ts = 0;
	for (vek_source_t *side : t->transition_sources) {
		if (!side || vek_source_audio_pending(side))
			continue;
		const uint64_t ts = vek_source_get_audio_timestamp(side);
		if (ts && (!min_ts || ts < min_ts))
			min_ts = ts;
	}
	return min_ts;
}

void copy_mix(struct vek_source_audio_mix *audio, vek_source_t *side, size_t channels)
{
	// Overwrites the output at full gain, for when no audio run is under way and nothing has to be
	// blended. With no source on side A the output is left as it came.
	if (!side)
		return;
	channels = std::min(channels, (size_t)MAX_AUDIO_CHANNELS);
	for (size_t m = 0; m < MAX_AUDIO_MIXES; m++)
		for (size_t ch = 0; ch < MAX_AUDIO_CHANNELS; ch++)
			if (audio->output[m].data[ch] && side->audio_output_buf[m][ch])
				memcpy(audio->output[m].data[ch], side->audio_output_buf[m][ch],
				       AUDIO_OUTPUT_FRAMES * sizeof(float));
}

} // namespace

/* ------------------------------------------------------------------------- */
/* Lifetime and the source layer's hooks */

void transition_set_test_clock(uint64_t ns)
{
	// Zero hands both clocks back to the real time.
	test_clock.store(ns, std::memory_order_relaxed);
}

bool transition_init(vek_source_t *t)
{
	if (pthread_mutex_init(&t->transition_mutex, nullptr) != 0)
		return false;
	// transition_ready is still false here, so transition_free would return at once; the first
	// mutex has to be destroyed on the spot.
	if (pthread_mutex_init(&t->transition_tex_mutex, nullptr) != 0) {
		pthread_mutex_destroy(&t->transition_mutex);
		return false;
	}
	t->transition_alignment = VEK_ALIGN_LEFT | VEK_ALIGN_TOP;
	t->transition_texrender[0] = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
	t->transition_texrender[1] = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
	// These are the idle flags, side A linked and side B not, which promote_destination and
	// vek_transition_set also leave behind.
	t->transition_source_active[VEK_TRANSITION_SOURCE_A] = true;
	matrix4_identity(&t->transition_matrices[0]);
	matrix4_identity(&t->transition_matrices[1]);
	// Set before the targets are checked: if one could not be made, transition_free still destroys
	// the mutexes and the other target.
	t->transition_ready = true;
	if (!t->transition_texrender[0] || !t->transition_texrender[1])
		return false;
	return true;
}

void transition_free(vek_source_t *t)
{
	// Makes the call harmless after an early failure in transition_init and when repeated. The
	// sides are not released here; vek_transition_clear does that.
	if (!t->transition_ready)
		return;
	pthread_mutex_destroy(&t->transition_mutex);
	pthread_mutex_destroy(&t->transition_tex_mutex);
	vek_enter_graphics();
	gs_texrender_destroy(t->transition_texrender[0]);
	gs_texrender_destroy(t->transition_texrender[1]);
	vek_leave_graphics();
	t->transition_texrender[0] = t->transition_texrender[1] = nullptr;
	t->transition_ready = false;
}

void transition_tick(vek_source_t *t, float seconds)
{
	// Repeated on every tick because a side can change its size at any time without telling the
	// transition.
	recalc_geometry(t);

	lock(t);
	if (t->transition_mode == VEK_TRANSITION_MODE_MANUAL) {
		// Without torque the value jumps to its target on this tick; otherwise calc_torquef eases
		// it there over several ticks, by the time passed.
		if (t->transition_manual_torque == 0.0f)
			t->transition_manual_val = t->transition_manual_target;
		else
			t->transition_manual_val = calc_torquef(
			    t->transition_manual_val, t->transition_manual_target,
			    t->transition_manual_torque, t->transition_manual_clamp, seconds);
	}
	unlock(t);

	// Swaps hold this mutex from vek_transition_swap_begin to vek_transition_swap_end. Waiting
	// would stall the tick, so the reset is left out for this one.
	if (pthread_mutex_trylock(&t->transition_tex_mutex) == 0) {
		gs_texrender_reset(t->transition_texrender[0]);
		gs_texrender_reset(t->transition_texrender[1]);
		pthread_mutex_unlock(&t->transition_tex_mutex);
	}
}

// The callback runs with transition_mutex held, which keeps the sides from changing under it. It
// must not call functions that take this mutex, as it is not recursive.
void transition_enum_sources(vek_source_t *t, vek_source_enum_proc_t callback, void *param)
{
	lock(t);
	for (vek_source_t *side : t->transition_sources)
		if (side)
			callback(t, side, param);
	unlock(t);
}

bool transition_is_running(vek_source_t *t)
{
	if (!is_transition(t))
		return false;
	lock(t);
	const bool running = t->transitioning_video || t->transitioning_audio;
	unlock(t);
	return running;
}

uint32_t transition_get_width(const vek_source_t *t)
{
	return t->transition_actual_cx;
}

uint32_t transition_get_height(const vek_source_t *t)
{
	return t->transition_actual_cy;
}

void transition_save(vek_source_t *t, vek_data_t *data)
{
	lock(t);
	// During a run the destination is saved, so loading comes up where the run was heading; the
	// run itself is not saved. An empty side gives an empty name, which transition_load reads as
	// no source.
	vek_source_t *named = t->transitioning_video || t->transitioning_audio
				  ? t->transition_sources[VEK_TRANSITION_SOURCE_B]
				  : t->transition_sources[VEK_TRANSITION_SOURCE_A];
	vek_data_set_string(data, "transition_source_a", named ? vek_source_get_name(named) : "");
	vek_data_set_int(data, "transition_alignment", t->transition_alignment);
	vek_data_set_int(data, "transition_mode", t->transition_mode);
	vek_data_set_int(data, "transition_scale_type", t->transition_scale_type);
	vek_data_set_int(data, "transition_cx", t->transition_cx);
	vek_data_set_int(data, "transition_cy", t->transition_cy);
	unlock(t);
}

void transition_load(vek_source_t *t, vek_data_t *data)
{
	const char *name = vek_data_get_string(data, "transition_source_a");
	const auto alignment = (uint32_t)vek_data_get_int(data, "transition_alignment");
	const auto mode = saved_enum(vek_data_get_int(data, "transition_mode"),
				     VEK_TRANSITION_MODE_AUTO, VEK_TRANSITION_MODE_MANUAL);
	const auto scale_type =
	    saved_enum(vek_data_get_int(data, "transition_scale_type"),
		       VEK_TRANSITION_SCALE_MAX_ONLY, VEK_TRANSITION_SCALE_STRETCH);
	const auto cx = (uint32_t)vek_data_get_int(data, "transition_cx");
	const auto cy = (uint32_t)vek_data_get_int(data, "transition_cy");

	vek_source_t *source = nullptr;
	if (name && *name) {
		// The reference from this look-up becomes side A's own. A name that is not found leaves
		// side A empty, and the other settings are still loaded.
		source = vek_get_source_by_name(name);
		if (!source) {
			blog(LOG_WARNING, "Failed to find source '%s' for transition '%s'", name,
			     vek_source_get_name(t));
		} else if (!vek_source_add_active_child(t, source)) {
			blog(LOG_WARNING,
			     "Cannot set transition '%s' to source '%s' due to infinite recursion",
			     vek_source_get_name(t), name);
			vek_source_release(source);
			source = nullptr;
		}
	}

	/* a transition loaded twice lets go of what it showed */
	lock(t);
	vek_source_t *old = t->transition_sources[VEK_TRANSITION_SOURCE_A];
	const bool old_active = t->transition_source_active[VEK_TRANSITION_SOURCE_A];
	t->transition_cy = cy;
	t->transition_sources[VEK_TRANSITION_SOURCE_A] = source;
	t->transition_source_active[VEK_TRANSITION_SOURCE_A] = true;
	t->transition_alignment = alignment;
	t->transition_mode = mode;
	t->transition_scale_type = scale_type;
	t->transition_cx = cx;
	unlock(t);

	// The new source was linked further up, before this removal, so loading the same source again
	// does not leave it without a link in between.
	if (old && old_active)
		vek_source_remove_active_child(t, old);
	vek_source_release(old);
	recalc_geometry(t);
}

/* ------------------------------------------------------------------------- */
/* The interface */

vek_source_t *vek_transition_get_source(vek_source_t *transition, enum vek_transition_target target)
{
	// Guards the index into the two-element array. The source returned carries a reference that
	// the caller must release.
	if (!TRANSITION_VALID(transition) || (target != 0 && target != 1))
		return nullptr;
	lock(transition);
	vek_source_t *side = vek_source_get_ref(transition->transition_sources[target]);
	unlock(transition);
	return side;
}

vek_source_t *vek_transition_get_active_source(vek_source_t *transition)
{
	if (!TRANSITION_VALID(transition))
		return nullptr;
	lock(transition);
	const bool running = transition->transitioning_video || transition->transitioning_audio;
	// During a run the source being shown next counts as active, which is null for a run to
	// nothing. The caller releases the reference.
	vek_source_t *side = vek_source_get_ref(
	    transition
		->transition_sources[running ? VEK_TRANSITION_SOURCE_B : VEK_TRANSITION_SOURCE_A]);
	unlock(transition);
	return side;
}

// Both sides are taken out under the lock, then unlinked and released after it, so other threads
// see either the full state or an empty, idle one. A run cut off this way sends no stop signal.
void vek_transition_clear(vek_source_t *transition)
{
	if (!TRANSITION_VALID(transition))
		return;
	vek_source_t *old[2];
	bool active[2];
	lock(transition);
	for (int i = 0; i < 2; i++) {
		old[i] = transition->transition_sources[i];
		active[i] = transition->transition_source_active[i];
		transition->transition_sources[i] = nullptr;
		transition->transition_source_active[i] = false;
	}
	transition->transitioning_video = false;
	transition->transitioning_audio = false;
	unlock(transition);

	for (int i = 0; i < 2; i++) {
		if (old[i] && active[i])
			vek_source_remove_active_child(transition, old[i]);
		vek_source_release(old[i]);
	}
}

bool vek_transition_start(vek_source_t *transition, enum vek_transition_mode mode,
			  uint32_t duration_ms, vek_source_t *dest)
{
	if (!TRANSITION_VALID(transition))
		return false;

	lock(transition);
	// Borrowed without a reference: a and b serve for comparisons and null tests and must not be
	// dereferenced after the unlock.
	vek_source_t *a = transition->transition_sources[VEK_TRANSITION_SOURCE_A];
	vek_source_t *b = transition->transition_sources[VEK_TRANSITION_SOURCE_B];
	const bool running = transition->transitioning_video || transition->transitioning_audio;
	const enum vek_transition_mode cur_mode = transition->transition_mode;
	unlock(transition);

	// Idle and already showing dest, or asked for nothing while empty: there is no run to make.
	if (dest == a && !running)
		return false;
	// The same manual run asked for again keeps its position; going on would set the manual value
	// back to 0.
	if (running && mode == VEK_TRANSITION_MODE_MANUAL &&
	    cur_mode == VEK_TRANSITION_MODE_MANUAL && dest == b)
		return true;

	lock(transition);
	transition->transition_mode = mode;
	transition->transition_manual_target = 0.0f;
	transition->transition_manual_val = 0.0f;
	unlock(transition);

	if (transition->info.transition_start)
		transition->info.transition_start(transition->context.data);

	// A fixed duration overrides whatever the caller asked for.
	if (transition->transition_use_fixed_duration)
		duration_ms = transition->transition_fixed_duration;

	// A run asked again for one of its own sides keeps its clock: 400 ms into a 1000 ms run,
	// progress goes on from 0.4. A new destination starts from 0.
	if (!running || (dest != a && dest != b)) {
		lock(transition);
		transition->transition_start_time = now_ns();
		transition->transition_duration = (uint64_t)duration_ms * 1000000ull;
		unlock(transition);
	}

	/* A run whose video side has ended shows side B while its audio side
	 * finishes; a run to somewhere else starts from that picture, not from
	 * the one the last run left. */
	lock(transition);
	if (transition->transitioning_audio && !transition->transitioning_video &&
	    transition->transition_sources[VEK_TRANSITION_SOURCE_B] && dest != a && dest != b) {
		promote_destination(transition);
		// The local copies have to follow the hand-over, as the test for a run to nothing below
		// relies on them.
		a = transition->transition_sources[VEK_TRANSITION_SOURCE_A];
		b = nullptr;
	}
	unlock(transition);

	set_dest_activated(transition, dest);

	lock(transition);
	// A run from side A to nothing with side B already empty: set_dest_activated saw null replaced
	// by null and returned early, so the flags are set here.
	if (!dest && !b && a) {
		transition->transitioning_video = true;
		transition->transitioning_audio = true;
	}
	unlock(transition);

	// Sent after sides, clock and flags are in place, so handlers that query the transition find
	// the new run.
	raise_on(transition, "transition_start", "source_transition_start");
	recalc_geometry(transition);
	return true;
}

// Cuts to source without a run and without a stop signal. The matrices are not refitted here; that
// happens on the next transition_tick.
void vek_transition_set(vek_source_t *transition, vek_source_t *source)
{
	if (!TRANSITION_VALID(transition))
		return;

	// Taken first because source may be one of the old sides, whose reference is dropped below.
	source = vek_source_get_ref(source);
	vek_source_t *old[2];
	bool active[2];
	lock(transition);
	for (int i = 0; i < 2; i++) {
		old[i] = transition->transition_sources[i];
		active[i] = transition->transition_source_active[i];
	}
	transition->transition_sources[VEK_TRANSITION_SOURCE_B] = nullptr;
	transition->transitioning_video = false;
	transition->transitioning_audio = false;
	transition->transition_source_active[VEK_TRANSITION_SOURCE_A] = true;
	transition->transition_source_active[VEK_TRANSITION_SOURCE_B] = false;
	transition->transition_sources[VEK_TRANSITION_SOURCE_A] = source;
	transition->transition_manual_target = 0.0f;
	transition->transition_manual_val = 0.0f;
	unlock(transition);

	for (int i = 0; i < 2; i++) {
		if (old[i] && active[i])
			vek_source_remove_active_child(transition, old[i]);
		vek_source_release(old[i]);
	}
	if (source)
		vek_source_add_active_child(transition, source);
}

// Only notifies the module and the listeners; sides, flags and clock stay as they are.
void vek_transition_force_stop(vek_source_t *transition)
{
	if (is_transition(transition))
		send_stop(transition);
}

// Reads the frame's time, so within a frame it matches the progress handed to the drawing
// callback, unless the run is changed in between.
float vek_transition_get_time(vek_source_t *transition)
{
	if (!is_transition(transition))
		return 0.0f;
	lock(transition);
	const float p = progress_at(transition, frame_time_ns());
	unlock(transition);
	return p;
}

void vek_transition_set_size(vek_source_t *transition, uint32_t cx, uint32_t cy)
{
	if (!TRANSITION_VALID(transition))
		return;
	lock(transition);
	transition->transition_cx = cx;
	transition->transition_cy = cy;
	unlock(transition);
}

void vek_transition_get_size(const vek_source_t *transition, uint32_t *cx, uint32_t *cy)
{
	const bool ok = TRANSITION_VALID(transition);
	if (cx)
		*cx = ok ? transition->transition_cx : 0;
	if (cy)
		*cy = ok ? transition->transition_cy : 0;
}

void vek_transition_set_alignment(vek_source_t *transition, uint32_t alignment)
{
	if (TRANSITION_VALID(transition))
		transition->transition_alignment = alignment;
}

uint32_t vek_transition_get_alignment(const vek_source_t *transition)
{
	return TRANSITION_VALID(transition) ? transition->transition_alignment : 0;
}

void vek_transition_set_scale_type(vek_source_t *transition, enum vek_transition_scale_type type)
{
	if (TRANSITION_VALID(transition))
		transition->transition_scale_type = type;
}

enum vek_transition_scale_type vek_transition_get_scale_type(const vek_source_t *transition)
{
	return TRANSITION_VALID(transition) ? transition->transition_scale_type
					    : VEK_TRANSITION_SCALE_MAX_ONLY;
}

void vek_transition_enable_fixed(vek_source_t *transition, bool enable, uint32_t duration_ms)
{
	if (!TRANSITION_VALID(transition))
		return;
	// vek_transition_start reads these when it sets the duration, so a run under way keeps the one
	// it has.
	transition->transition_use_fixed_duration = enable;
	transition->transition_fixed_duration = duration_ms;
}

bool vek_transition_fixed(vek_source_t *transition)
{
	return TRANSITION_VALID(transition) && transition->transition_use_fixed_duration;
}

void vek_transition_set_manual_time(vek_source_t *transition, float t)
{
	if (!is_transition(transition))
		return;
	/* Drawn as the progress of the mix: NaN would black it out. */
	t = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
	lock(transition);
	// Only the target moves here; transition_tick brings the drawn value after it.
	transition->transition_manual_target = t;
	unlock(transition);
}

void vek_transition_set_manual_torque(vek_source_t *transition, float torque, float clamp)
{
	if (!is_transition(transition))
		return;
	lock(transition);
	transition->transition_manual_torque = torque;
	transition->transition_manual_clamp = clamp;
	unlock(transition);
}

/* ------------------------------------------------------------------------- */
/* Drawing; graphics thread, inside graphics */

void vek_transition_video_render(vek_source_t *transition,
				 vek_transition_video_render_callback_t callback)
{
	vek_transition_video_render2(transition, callback,
				     vek ? vek->video.transparent_texture : nullptr);
}

void vek_transition_video_render2(vek_source_t *transition,
				  vek_transition_video_render_callback_t callback,
				  gs_texture_t *placeholder)
{
	if (!TRANSITION_VALID(transition))
		return;

	render_state rs;
	float t;
	begin_video(transition, rs, &t);

	bool tex_locked = false;
	// A swap may be holding the targets. Rather than block the graphics thread until it ends, the
	// frame is drawn without the effect.
	if (rs.video && pthread_mutex_trylock(&transition->transition_tex_mutex) == 0)
		tex_locked = true;

	if (rs.video && tex_locked && callback) {
		const enum gs_color_space cur = gs_get_color_space();
		const enum gs_color_space space = vek_source_get_color_space(transition, 1, &cur);
		gs_texture_t *tex[2];
		for (int i = 0; i < 2; i++)
			tex[i] = render_side_texture(transition, i, rs.sides[i], &rs.matrices[i],
						     space, placeholder);

		uint32_t cx, cy;
		lock(transition);
		effective_size(transition, &cx, &cy);
		unlock(transition);
		// An area without a size gives the callback nothing to draw on.
		if (cx && cy) {
			gs_blend_state_push();
			// The blend for premultiplied alpha: the source colour is added as it is and the
			// background is weighted by one minus the source alpha.
			gs_blend_function(GS_BLEND_ONE, GS_BLEND_INVSRCALPHA);
			callback(transition->context.data, tex[0], tex[1], t, cx, cy);
			gs_blend_state_pop();
		}
	} else {
		// With the video side over and audio still running, the new picture is still on side B;
		// once both have ended it has moved to side A.
		const int i = rs.audio ? VEK_TRANSITION_SOURCE_B : VEK_TRANSITION_SOURCE_A;
		render_side_direct(rs.sides[i], &rs.matrices[i]);
	}
	// Unlocked before end_video, whose stop handlers may begin a swap and so need this mutex.
	if (tex_locked)
		pthread_mutex_unlock(&transition->transition_tex_mutex);

	end_video(transition, rs);
}

bool vek_transition_video_render_direct(vek_source_t *transition, enum vek_transition_target target)
{
	if (!TRANSITION_VALID(transition) || (target != 0 && target != 1))
		return false;

	render_state rs;
	begin_video(transition, rs, nullptr);
	const bool running = rs.video || rs.audio;
	// When idle, side A is drawn whichever target was asked for, as that is where the current
	// picture is. The return value tells the caller which case it was.
	const int i = running ? target : VEK_TRANSITION_SOURCE_A;
	render_side_direct(rs.sides[i], &rs.matrices[i]);
	end_video(transition, rs);
	return running;
}

enum gs_color_space vek_transition_video_get_color_space(vek_source_t *transition)
{
	if (!is_transition(transition))
		return GS_CS_SRGB;

	static const enum gs_color_space preferred[] = {GS_CS_SRGB, GS_CS_SRGB_16F,
							GS_CS_709_EXTENDED};
	vek_source_t *a = vek_transition_get_source(transition, VEK_TRANSITION_SOURCE_A);
	vek_source_t *b = vek_transition_get_source(transition, VEK_TRANSITION_SOURCE_B);
	enum gs_color_space result = GS_CS_SRGB;
	// The wider space wins: an extended side settles it at once, a 16F side beats plain sRGB. sRGB
	// with sRGB 16F gives 16F, and scRGB is reported as 709 extended.
	for (vek_source_t *side : {a, b}) {
		if (!side)
			continue;
		const enum gs_color_space s =
		    vek_source_get_color_space(side, std::size(preferred), preferred);
		if (s == GS_CS_709_EXTENDED || s == GS_CS_709_SCRGB) {
			result = GS_CS_709_EXTENDED;
			break;
		}
		if (s == GS_CS_SRGB_16F)
			result = GS_CS_SRGB_16F;
	}
	vek_source_release(a);
	vek_source_release(b);
	return result;
}

/* ------------------------------------------------------------------------- */
/* Audio; audio thread */

bool vek_transition_audio_render(vek_source_t *transition, uint64_t *ts_out,
				 struct vek_source_audio_mix *audio, uint32_t mixers,
				 size_t channels, size_t sample_rate,
				 vek_transition_audio_mix_callback_t mix_a,
				 vek_transition_audio_mix_callback_t mix_b)
{
	if (!TRANSITION_VALID(transition) || !ts_out || !audio)
		return false;

	bool stopped = false;
	vek_source_t *sides[2] = {nullptr, nullptr};
	bool audio_running = false;

	lock(transition);
	// Tells begin_video, through audio_mixes, that this thread will end the audio side. Stamped
	// even when no side has audio ready.
	transition->transition_audio_mixed_ns = os_gettime_ns();
	uint64_t min_ts = sides_min_ts(transition);
	if (min_ts) {
		// Audio measures progress at the earliest audio timestamp, not at the frame's time, so the
		// two sides of a run can end at different moments.
		const float t = progress_at(transition, min_ts);
		if (t >= 1.0f && transition->transitioning_audio) {
			transition->transitioning_audio = false;
			if (!transition->transitioning_video) {
				promote_destination(transition);
				stopped = true;
			}
		}
		// Read again because the hand-over may have dropped the earliest side: with A at 100 and B
		// at 130 the mix now starts at 130. If the remaining side is not ready this gives 0 and
		// nothing is mixed.
		min_ts = sides_min_ts(transition);
		if (min_ts) {
			for (int i = 0; i < 2; i++)
				sides[i] = vek_source_get_ref(transition->transition_sources[i]);
			audio_running = transition->transitioning_audio;
		}
	} else if (!transition->transitioning_video && transition->transitioning_audio) {
		// No side offers a timestamp to measure progress by, so once the video side is over the
		// audio side ends with it; waiting for audio could keep the run open for good.
		transition->transitioning_audio = false;
		promote_destination(transition);
		unlock(transition);
		send_stop(transition);
		*ts_out = 0;
		return false;
	}
	unlock(transition);

	if (min_ts) {
		if (audio_running) {
			if (mix_a)
				mix_side_audio(transition, audio, sides[0], min_ts, mixers,
					       channels, sample_rate, mix_a);
			if (mix_b)
				mix_side_audio(transition, audio, sides[1], min_ts, mixers,
					       channels, sample_rate, mix_b);
		} else {
			copy_mix(audio, sides[0], channels);
		}
	}
	for (vek_source_t *side : sides)
		vek_source_release(side);

	// Left until the mutex is free and the sides are released, for the same reason as in
	// end_video.
	if (stopped)
		send_stop(transition);
	*ts_out = min_ts;
	return min_ts != 0;
}

/* ------------------------------------------------------------------------- */
/* Moving a running state between transitions */

void vek_transition_swap_begin(vek_source_t *dest, vek_source_t *source)
{
	if (dest == source || !is_transition(dest) || !is_transition(source))
		return;

	// Both target mutexes stay locked until vek_transition_swap_end, so each swap needs that
	// second call, from the same thread. Until then draws of either transition fall back to a
	// plain side and ticks skip the reset.
	pthread_mutex_lock(&source->transition_tex_mutex);
	pthread_mutex_lock(&dest->transition_tex_mutex);
	lock(source);
	lock(dest);

	vek_source_t *old[2];
	for (int i = 0; i < 2; i++) {
		// The destination gets references of its own. The source keeps its sides until
		// vek_transition_swap_end clears it, so for a while both hold them.
		vek_source_t *side = vek_source_get_ref(source->transition_sources[i]);
		old[i] = dest->transition_sources[i];
		if (old[i] && dest->transition_source_active[i])
			vek_source_remove_active_child(dest, old[i]);
		dest->transition_sources[i] = side;
		dest->transition_source_active[i] = source->transition_source_active[i];
		if (side && dest->transition_source_active[i])
			vek_source_add_active_child(dest, side);
	}
	/* An automatic run goes with its sides, clock included: idle, the
	 * destination would show side A, the picture the run is leaving. A
	 * manual run is the T-bar's, which swaps only to take the program back
	 * when it cancels: the destination is idle on side A. */
	const bool handover = source->transition_mode == VEK_TRANSITION_MODE_AUTO &&
			      (source->transitioning_video || source->transitioning_audio);
	// Copied separately: a run whose video has ended while its audio goes on arrives in just that
	// state.
	dest->transitioning_video = handover && source->transitioning_video;
	dest->transitioning_audio = handover && source->transitioning_audio;
	if (handover) {
		dest->transition_mode = VEK_TRANSITION_MODE_AUTO;
		// The start is an absolute time, so progress carries on: a 1000 ms run begun 400 ms ago
		// reads 0.4 on the destination too.
		dest->transition_start_time = source->transition_start_time;
		dest->transition_duration = source->transition_duration;
	}

	unlock(dest);
	unlock(source);
	for (vek_source_t *side : old)
		vek_source_release(side);
}

void vek_transition_swap_end(vek_source_t *dest, vek_source_t *source)
{
	// The same test as in vek_transition_swap_begin, so the mutexes are unlocked exactly when that
	// call locked them.
	if (dest == source || !is_transition(dest) || !is_transition(source))
		return;

	// Takes transition_mutex but not the target mutex, so it can run while the targets are still
	// locked here.
	vek_transition_clear(source);
	// The destination goes on with the targets the source has been drawing into, and the source
	// gets the destination's in return. Both mutexes must still be held for this.
	for (int i = 0; i < 2; i++)
		std::swap(dest->transition_texrender[i], source->transition_texrender[i]);

	pthread_mutex_unlock(&dest->transition_tex_mutex);
	pthread_mutex_unlock(&source->transition_tex_mutex);
}
