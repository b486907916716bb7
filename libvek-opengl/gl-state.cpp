/* Pipeline state, sampler-state objects, GPU timers and debug markers. */

#include "gl-subsystem.h"

// Translates the core's pipeline-state calls into OpenGL state, loads and destroys sampler states,
// times GPU work with timestamp queries and labels groups of commands for debuggers. The convert
// functions map core enums to GL constants, with a fixed fallback for values outside their switch,
// and the device functions hand the result to GL and report errors through gl_success. Cull mode
// and sampler slots are also recorded in the device, so setting the same value again returns
// early. A timer is filled by its begin and end calls and read afterwards as the difference of two
// timestamps.
static GLenum convert_blend_type(enum gs_blend_type type)
{
	switch (type) {
	case GS_BLEND_ZERO:
		return GL_ZERO;
	case GS_BLEND_ONE:
		return GL_ONE;
	case GS_BLEND_SRCCOLOR:
		return GL_SRC_COLOR;
	case GS_BLEND_INVSRCCOLOR:
		return GL_ONE_MINUS_SRC_COLOR;
	case GS_BLEND_SRCALPHA:
		return GL_SRC_ALPHA;
	case GS_BLEND_INVSRCALPHA:
		return GL_ONE_MINUS_SRC_ALPHA;
	case GS_BLEND_DSTCOLOR:
		return GL_DST_COLOR;
	case GS_BLEND_INVDSTCOLOR:
		return GL_ONE_MINUS_DST_COLOR;
	case GS_BLEND_DSTALPHA:
		return GL_DST_ALPHA;
	case GS_BLEND_INVDSTALPHA:
		return GL_ONE_MINUS_DST_ALPHA;
	case GS_BLEND_SRCALPHASAT:
		return GL_SRC_ALPHA_SATURATE;
	}
	return GL_ONE;
}

// A value outside the enum falls back to addition, which is also GL's initial blend equation.
static GLenum convert_blend_op(enum gs_blend_op_type op)
{
	switch (op) {
	case GS_BLEND_OP_ADD:
		return GL_FUNC_ADD;
	case GS_BLEND_OP_SUBTRACT:
		return GL_FUNC_SUBTRACT;
	case GS_BLEND_OP_REVERSE_SUBTRACT:
		return GL_FUNC_REVERSE_SUBTRACT;
	case GS_BLEND_OP_MIN:
		return GL_MIN;
	case GS_BLEND_OP_MAX:
		return GL_MAX;
	}
	return GL_FUNC_ADD;
}

// Serves both the depth and the stencil test, as GL takes the same comparison constants for each.
// A value outside the enum becomes GL_NEVER, so nothing passes.
static GLenum convert_depth_test(enum gs_depth_test test)
{
	switch (test) {
	case GS_NEVER:
		return GL_NEVER;
	case GS_LESS:
		return GL_LESS;
	case GS_LEQUAL:
		return GL_LEQUAL;
	case GS_EQUAL:
		return GL_EQUAL;
	case GS_GEQUAL:
		return GL_GEQUAL;
	case GS_GREATER:
		return GL_GREATER;
	case GS_NOTEQUAL:
		return GL_NOTEQUAL;
	case GS_ALWAYS:
		return GL_ALWAYS;
	}
	return GL_NEVER;
}

static GLenum convert_stencil_side(enum gs_stencil_side side)
{
	switch (side) {
	case GS_STENCIL_FRONT:
		return GL_FRONT;
	case GS_STENCIL_BACK:
		return GL_BACK;
	case GS_STENCIL_BOTH:
		return GL_FRONT_AND_BACK;
	}
	return GL_FRONT;
}

// GS_INCR and GS_DECR map to GL's clamping operations, not the wrapping ones: in an 8-bit stencil
// buffer 255 stays 255 on increment and 0 stays 0 on decrement.
static GLenum convert_stencil_op(enum gs_stencil_op_type op)
{
	switch (op) {
	case GS_KEEP:
		return GL_KEEP;
	case GS_ZERO:
		return GL_ZERO;
	case GS_REPLACE:
		return GL_REPLACE;
	case GS_INCR:
		return GL_INCR;
	case GS_DECR:
		return GL_DECR;
	case GS_INVERT:
		return GL_INVERT;
	}
	return GL_KEEP;
}

// Errors are only logged here; callers get no result and carry on.
static void enable_cap(GLenum cap, bool enable)
{
	if (enable)
		glEnable(cap);
	else
		glDisable(cap);
	gl_success(enable ? "glEnable" : "glDisable");
}

void device_enable_blending(gs_device_t *device, bool enable)
{
	(void)device;
	enable_cap(GL_BLEND, enable);
}

void device_enable_depth_test(gs_device_t *device, bool enable)
{
	(void)device;
	enable_cap(GL_DEPTH_TEST, enable);
}

void device_enable_stencil_test(gs_device_t *device, bool enable)
{
	(void)device;
	enable_cap(GL_STENCIL_TEST, enable);
}

void device_enable_framebuffer_srgb(gs_device_t *device, bool enable)
{
	(void)device;
	enable_cap(GL_FRAMEBUFFER_SRGB, enable);
}

// Asks GL itself instead of a recorded flag, so the answer holds however the capability was last
// changed.
bool device_framebuffer_srgb_enabled(gs_device_t *device)
{
	(void)device;
	return glIsEnabled(GL_FRAMEBUFFER_SRGB) == GL_TRUE;
}

// The mask covers front and back faces alike, and it also governs glClear: while it is 0,
// device_clear leaves the stencil buffer as it was.
void device_enable_stencil_write(gs_device_t *device, bool enable)
{
	(void)device;
	glStencilMask(enable ? 0xFFFFFFFF : 0);
	gl_success("glStencilMask");
}

// The mask applies to clears as well as draws, so a channel switched off here also survives
// device_clear.
void device_enable_color(gs_device_t *device, bool red, bool green, bool blue, bool alpha)
{
	(void)device;
	glColorMask(red, green, blue, alpha);
	gl_success("glColorMask");
}

void device_blend_function(gs_device_t *device, enum gs_blend_type src, enum gs_blend_type dest)
{
	(void)device;
	glBlendFunc(convert_blend_type(src), convert_blend_type(dest));
	if (!gl_success("glBlendFunc"))
		blog(LOG_ERROR, "device_blend_function (GL) failed");
}

void device_blend_function_separate(gs_device_t *device, enum gs_blend_type src_c,
				    enum gs_blend_type dest_c, enum gs_blend_type src_a,
				    enum gs_blend_type dest_a)
{
	(void)device;
	glBlendFuncSeparate(convert_blend_type(src_c), convert_blend_type(dest_c),
			    convert_blend_type(src_a), convert_blend_type(dest_a));
	if (!gl_success("glBlendFuncSeparate"))
		blog(LOG_ERROR, "device_blend_function_separate (GL) failed");
}

// One equation is set for colour and alpha together. With GL_MIN and GL_MAX the blend factors have
// no influence on the result.
void device_blend_op(gs_device_t *device, enum gs_blend_op_type op)
{
	(void)device;
	glBlendEquation(convert_blend_op(op));
	if (!gl_success("glBlendEquation"))
		blog(LOG_ERROR, "device_blend_op (GL) failed");
}

void device_depth_function(gs_device_t *device, enum gs_depth_test test)
{
	(void)device;
	glDepthFunc(convert_depth_test(test));
	if (!gl_success("glDepthFunc"))
		blog(LOG_ERROR, "device_depth_function (GL) failed");
}

void device_stencil_function(gs_device_t *device, enum gs_stencil_side side,
			     enum gs_depth_test test)
{
	(void)device;
	// The reference value is fixed at 0 and all bits are compared. GL puts the reference on the
	// left, so GS_LESS passes where 0 < stored: a stored 3 passes, a stored 0 does not.
	glStencilFuncSeparate(convert_stencil_side(side), convert_depth_test(test), 0, 0xFFFFFFFF);
	if (!gl_success("glStencilFuncSeparate"))
		blog(LOG_ERROR, "device_stencil_function (GL) failed");
}

// The three operations apply when the stencil test fails, when it passes but the depth test fails,
// and when both pass. GS_REPLACE writes the reference value, which device_stencil_function keeps
// at 0.
void device_stencil_op(gs_device_t *device, enum gs_stencil_side side, enum gs_stencil_op_type fail,
		       enum gs_stencil_op_type zfail, enum gs_stencil_op_type zpass)
{
	(void)device;
	glStencilOpSeparate(convert_stencil_side(side), convert_stencil_op(fail),
			    convert_stencil_op(zfail), convert_stencil_op(zpass));
	if (!gl_success("glStencilOpSeparate"))
		blog(LOG_ERROR, "device_stencil_op (GL) failed");
}

// Relies on cur_cull_mode matching the real GL state. Code that changes GL_CULL_FACE or glCullFace
// elsewhere must keep the record in step, or the early return will skip a change that is needed.
void device_set_cull_mode(gs_device_t *device, enum gs_cull_mode mode)
{
	if (device->cur_cull_mode == mode)
		return;

	// The capability is off only while the mode is GS_NEITHER, so it has to be turned on just when
	// leaving that mode; switching between back and front changes the culled face alone.
	if (device->cur_cull_mode == GS_NEITHER)
		gl_enable(GL_CULL_FACE);

	device->cur_cull_mode = mode;
	if (mode == GS_BACK) {
		glCullFace(GL_BACK);
		gl_success("glCullFace");
	} else if (mode == GS_FRONT) {
		glCullFace(GL_FRONT);
		gl_success("glCullFace");
	} else {
		glDisable(GL_CULL_FACE);
		gl_success("glDisable");
	}
}

enum gs_cull_mode device_get_cull_mode(const gs_device_t *device)
{
	return device->cur_cull_mode;
}

/* ------------------------------------------------------------------------- */

gs_samplerstate_t *device_samplerstate_create(gs_device_t *device,
					      const struct gs_sampler_info *info)
{
	return gl_sampler_create(device, info);
}

void gs_samplerstate_destroy(gs_samplerstate_t *sampler)
{
	if (!sampler)
		return;

	// Empty every slot that still names this sampler before it is released, so that the device
	// keeps no pointer to it.
	if (sampler->device) {
		for (int i = 0; i < GS_MAX_SAMPLER_SLOTS; i++) {
			if (sampler->device->cur_samplers[i] == sampler)
				sampler->device->cur_samplers[i] = nullptr;
		}
	}
	gl_sampler_release(sampler);
}

void device_load_samplerstate(gs_device_t *device, gs_samplerstate_t *sampler, int unit)
{
	/* Slots beyond the device's count have nowhere to go. */
	if (unit < 0 || unit >= GS_MAX_SAMPLER_SLOTS) {
		blog(LOG_ERROR, "device_load_samplerstate (GL) failed");
		return;
	}
	// Without a pixel shader there are no texture parameters to apply a sampler to, so the slot is
	// cleared instead.
	if (!device->cur_pixel_shader)
		sampler = nullptr;

	if (device->cur_samplers[unit] == sampler)
		return;
	device->cur_samplers[unit] = sampler;
	if (!sampler)
		return;

	// The unit argument is a sampler slot, not a texture unit. Several texture parameters may
	// share one slot, so each match is visited: with slot 0 used by the textures on units 0 and 2,
	// both receive the sampler.
	for (gs_shader_param &param : device->cur_pixel_shader->params) {
		if (param.type != GS_SHADER_PARAM_TEXTURE || param.sampler_id != unit ||
		    !param.texture)
			continue;

		/* Parameters go to whatever is bound on the unit, so only a
		 * texture its unit holds takes the sampler now; any other gets
		 * it from the slot when it is loaded. */
		if (param.texture_id < 0 || param.texture_id >= GS_MAX_TEXTURE_UNITS ||
		    device->cur_textures[param.texture_id] != param.texture)
			continue;

		// gl_apply_sampler works on the texture bound to the active unit, so the unit has to be
		// selected first.
		if (!gl_active_texture(GL_TEXTURE0 + param.texture_id) ||
		    !gl_apply_sampler(param.texture, sampler)) {
			blog(LOG_ERROR, "device_load_samplerstate (GL) failed");
			return;
		}
	}
}

/* ------------------------------------------------------------------------- */

struct gs_timer {
	// Index 0 holds the start timestamp, index 1 the end.
	GLuint queries[2];
};

gs_timer_t *device_timer_create(gs_device_t *device)
{
	(void)device;
	GLuint queries[2] = {};
	glGenQueries(2, queries);
	if (!gl_success("glGenQueries"))
		return nullptr;

	auto *timer = new gs_timer{};
	timer->queries[0] = queries[0];
	timer->queries[1] = queries[1];
	return timer;
}

// GL timestamps need no enclosing range, so there is no object to make. The null result is normal
// here, and the other range functions accept it.
gs_timer_range_t *device_timer_range_create(gs_device_t *device)
{
	(void)device;
	return nullptr;
}

void gs_timer_destroy(gs_timer_t *timer)
{
	if (!timer)
		return;
	glDeleteQueries(2, timer->queries);
	gl_success("glDeleteQueries");
	delete timer;
}

void gs_timer_begin(gs_timer_t *timer)
{
	if (!timer)
		return;
	glQueryCounter(timer->queries[0], GL_TIMESTAMP);
	gl_success("glQueryCounter");
}

void gs_timer_end(gs_timer_t *timer)
{
	if (!timer)
		return;
	glQueryCounter(timer->queries[1], GL_TIMESTAMP);
	gl_success("glQueryCounter");
}

// Needs gs_timer_begin and gs_timer_end to have been called first. GL_QUERY_RESULT waits until the
// GPU has reached both timestamps, so an early call stalls the caller.
bool gs_timer_get_data(gs_timer_t *timer, uint64_t *ticks)
{
	if (!timer || !ticks)
		return false;

	GLuint64 begin = 0, end = 0;
	glGetQueryObjectui64v(timer->queries[0], GL_QUERY_RESULT, &begin);
	glGetQueryObjectui64v(timer->queries[1], GL_QUERY_RESULT, &end);
	// One check covers both reads, as GL keeps errors until they are fetched. On failure ticks is
	// left untouched.
	if (!gl_success("glGetQueryObjectui64v"))
		return false;

	*ticks = end - begin;
	return true;
}

void gs_timer_range_destroy(gs_timer_range_t *range)
{
	(void)range;
}

void gs_timer_range_begin(gs_timer_range_t *range)
{
	(void)range;
}

void gs_timer_range_end(gs_timer_range_t *range)
{
	(void)range;
}

// GL timestamps count nanoseconds, hence the fixed frequency of 1000000000. A start of 5000000 and
// an end of 7500000 give 2500000 ticks, or 2.5 ms. Either output pointer may be null.
bool gs_timer_range_get_data(gs_timer_range_t *range, bool *disjoint, uint64_t *frequency)
{
	(void)range;
	if (disjoint)
		*disjoint = false;
	if (frequency)
		*frequency = 1000000000;
	return true;
}

/* ------------------------------------------------------------------------- */

void device_debug_marker_begin(gs_device_t *device, const char *markername, const float color[4])
{
	(void)device;
	(void)color;
	if (!epoxy_has_gl_extension("GL_KHR_debug"))
		return;
	// A length of -1 tells GL to read up to the terminating zero, so a null name is replaced by an
	// empty string.
	glPushDebugGroupKHR(GL_DEBUG_SOURCE_APPLICATION, 0, -1, markername ? markername : "");
	gl_success("glPushDebugGroupKHR");
}

void device_debug_marker_end(gs_device_t *device)
{
	(void)device;
	// The same test as in device_debug_marker_begin keeps pushes and pops paired; a pop without a
	// push raises GL_STACK_UNDERFLOW.
	if (!epoxy_has_gl_extension("GL_KHR_debug"))
		return;
	glPopDebugGroupKHR();
	gl_success("glPopDebugGroupKHR");
}
