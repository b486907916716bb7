/*
 * Front-end calls that set up how drawing is transformed, clipped and blended, each acting on the
 * graphics context that gs_context_valid hands back and doing nothing when there is none. World
 * matrices live here on a stack, whose top the matrix functions edit in place. Projection,
 * viewport and the depth, stencil and cull settings pass through the imports table to the back
 * end. Blend settings go both ways: they are recorded in the context and then sent on, so push,
 * pop and reset work from the record. The scissor and colour mask calls also leave a flag behind,
 * which gs_sprite_covers_texels reads together with the matrices, viewport and render target to
 * decide whether a sprite lands exactly on texels.
 */
#include "graphics-internal.h"
#include "../util/base.h"

#include <cmath>

/* ------------------------------------------------------------------------- */
/* World matrix */

static struct matrix4 *top_matrix(graphics_t *graphics)
{
	// The pointer leads into the array's storage, so it must not be held across a push, which may
	// move that storage.
	return &graphics->matrix_stack.array[graphics->matrix_top];
}

/* The context check, then the current top of the matrix stack. */
static struct matrix4 *valid_top(const char *func)
{
	graphics_t *graphics = gs_context_valid(func);
	return graphics ? top_matrix(graphics) : nullptr;
}

/* As valid_top, refusing a null argument. */
static struct matrix4 *valid_top_p(const char *func, const char *param, const void *ptr)
{
	graphics_t *graphics = gs_context_valid_p(func, param, ptr);
	return graphics ? top_matrix(graphics) : nullptr;
}

// Duplicates the current top, so later edits build on the same transform and gs_matrix_pop brings
// the earlier one back untouched.
void gs_matrix_push(void)
{
	graphics_t *graphics = gs_context_valid("gs_matrix_push");
	if (!graphics)
		return;

	/* Copied first: the push may move the storage. */
	struct matrix4 top = *top_matrix(graphics);
	da_push_back(graphics->matrix_stack, &top);
	// matrix_top is the index of the last element, so it moves in step with the array: after the
	// first push on a stack of one matrix, the array holds two and the index is 1.
	graphics->matrix_top++;
}

void gs_matrix_pop(void)
{
	graphics_t *graphics = gs_context_valid("gs_matrix_pop");
	if (!graphics)
		return;

	// Index 0 is the base matrix. It has to stay, because top_matrix reads the array without
	// checking that it has an element.
	if (graphics->matrix_top == 0) {
		blog(LOG_ERROR, "Tried to pop last matrix on stack");
		return;
	}

	// The erase uses the index while it still names the top; lowering it first would remove the
	// matrix below and keep the one being dropped.
	da_erase(graphics->matrix_stack, graphics->matrix_top);
	graphics->matrix_top--;
}

void gs_matrix_identity(void)
{
	if (struct matrix4 *top = valid_top("gs_matrix_identity"))
		matrix4_identity(top);
}

void gs_matrix_transpose(void)
{
	if (struct matrix4 *top = valid_top("gs_matrix_transpose"))
		matrix4_transpose(top, top);
}

void gs_matrix_set(const struct matrix4 *matrix)
{
	struct matrix4 *top = valid_top_p("gs_matrix_set", "matrix", matrix);
	if (top)
		matrix4_copy(top, matrix);
}

// Copies the top out, so the caller's matrix does not follow later changes to the stack. Without a
// context, dst is left as it was.
void gs_matrix_get(struct matrix4 *dst)
{
	struct matrix4 *top = valid_top_p("gs_matrix_get", "dst", dst);
	if (top)
		matrix4_copy(dst, top);
}

// The new matrix goes on the left of the product, the same place the world matrix takes before the
// projection in gs_sprite_covers_texels. It therefore acts on vertices before the transforms
// already on the stack: the last call made is the first applied. The top is both operand and
// destination.
void gs_matrix_mul(const struct matrix4 *matrix)
{
	struct matrix4 *top = valid_top_p("gs_matrix_mul", "matrix", matrix);
	if (top)
		matrix4_mul(top, matrix, top);
}

void gs_matrix_rotquat(const struct quat *rot)
{
	struct matrix4 *top = valid_top_p("gs_matrix_rotquat", "rot", rot);
	if (top)
		matrix4_rotate_i(top, rot, top);
}

void gs_matrix_rotaa(const struct axisang *rot)
{
	struct matrix4 *top = valid_top_p("gs_matrix_rotaa", "rot", rot);
	if (top)
		matrix4_rotate_aa_i(top, rot, top);
}

void gs_matrix_translate(const struct vec3 *pos)
{
	struct matrix4 *top = valid_top_p("gs_matrix_translate", "pos", pos);
	if (top)
		matrix4_translate3v_i(top, pos, top);
}

void gs_matrix_scale(const struct vec3 *scale)
{
	struct matrix4 *top = valid_top_p("gs_matrix_scale", "scale", scale);
	if (top)
		matrix4_scale_i(top, scale, top);
}

// Takes plain numbers, so only the context needs checking; the axis and angle are packed into a
// local struct and then applied as in gs_matrix_rotaa.
void gs_matrix_rotaa4f(float x, float y, float z, float angle)
{
	struct matrix4 *top = valid_top("gs_matrix_rotaa4f");
	if (!top)
		return;

	struct axisang aa;
	axisang_set(&aa, x, y, z, angle);
	matrix4_rotate_aa_i(top, &aa, top);
}

void gs_matrix_translate3f(float x, float y, float z)
{
	struct matrix4 *top = valid_top("gs_matrix_translate3f");
	if (!top)
		return;

	struct vec3 pos;
	vec3_set(&pos, x, y, z);
	matrix4_translate3v_i(top, &pos, top);
}

void gs_matrix_scale3f(float x, float y, float z)
{
	struct matrix4 *top = valid_top("gs_matrix_scale3f");
	if (!top)
		return;

	struct vec3 scale;
	vec3_set(&scale, x, y, z);
	matrix4_scale_i(top, &scale, top);
}

/* ------------------------------------------------------------------------- */
/* Projection, kept by the back end */

void gs_ortho(float left, float right, float top, float bottom, float znear, float zfar)
{
	graphics_t *graphics = gs_context_valid("gs_ortho");
	if (graphics)
		graphics->imports.device_ortho(graphics->device, left, right, top, bottom, znear,
					       zfar);
}

void gs_frustum(float left, float right, float top, float bottom, float znear, float zfar)
{
	graphics_t *graphics = gs_context_valid("gs_frustum");
	if (graphics)
		graphics->imports.device_frustum(graphics->device, left, right, top, bottom, znear,
						 zfar);
}

// Turns a full field of view in degrees into the symmetric near-plane box that device_frustum
// takes. There is no separate perspective call to the back end.
void gs_perspective(float angle, float aspect, float znear, float zfar)
{
	graphics_t *graphics = gs_context_valid("gs_perspective");
	if (!graphics)
		return;

	// 0.017453292 is pi / 180, and the half angle gives the extent on one side of the axis. With
	// an angle of 90 and znear of 1, tan(45 degrees) makes ymax 1; an aspect of 2 then makes xmax
	// 2.
	float ymax = tanf(angle * 0.017453292f * 0.5f) * znear;
	float xmax = ymax * aspect;
	graphics->imports.device_frustum(graphics->device, -xmax, xmax, -ymax, ymax, znear, zfar);
}

void gs_projection_push(void)
{
	graphics_t *graphics = gs_context_valid("gs_projection_push");
	if (graphics)
		graphics->imports.device_projection_push(graphics->device);
}

void gs_projection_pop(void)
{
	graphics_t *graphics = gs_context_valid("gs_projection_pop");
	if (graphics)
		graphics->imports.device_projection_pop(graphics->device);
}

// Sets an orthographic projection of one unit per pixel over the size the back end reports, with y
// running down: at 1280 by 720, (0, 0) is the top left and (1280, 720) the bottom right. This
// replaces the current projection, so bracket it with gs_projection_push and gs_projection_pop if
// the old one is still needed.
void gs_set_2d_mode(void)
{
	graphics_t *graphics = gs_context_valid("gs_set_2d_mode");
	if (!graphics)
		return;

	uint32_t width = 0, height = 0;
	graphics->imports.device_get_size(graphics->device, &width, &height);
	graphics->imports.device_ortho(graphics->device, 0.0f, (float)width, 0.0f, (float)height,
				       -1.0f, -1024.0f);
}

void gs_set_3d_mode(double fovy, double znear, double zfar)
{
	UNUSED_PARAMETER(fovy);
	UNUSED_PARAMETER(znear);
	UNUSED_PARAMETER(zfar);
}

/* ------------------------------------------------------------------------- */
/* Viewport */

void gs_set_viewport(int x, int y, int width, int height)
{
	graphics_t *graphics = gs_context_valid("gs_set_viewport");
	if (graphics)
		graphics->imports.device_set_viewport(graphics->device, x, y, width, height);
}

void gs_get_viewport(struct gs_rect *rect)
{
	graphics_t *graphics = gs_context_valid_p("gs_get_viewport", "rect", rect);
	if (graphics)
		graphics->imports.device_get_viewport(graphics->device, rect);
}

void gs_viewport_push(void)
{
	graphics_t *graphics = gs_context_valid("gs_viewport_push");
	if (!graphics)
		return;

	// The new slot is filled in place by the back end's answer, as no copy of the viewport is kept
	// in the context. The pointer is good only until the stack next grows.
	struct gs_rect *rect = da_push_back_new(graphics->viewport_stack);
	gs_get_viewport(rect);
}

void gs_viewport_pop(void)
{
	graphics_t *graphics = gs_context_valid("gs_viewport_pop");
	// An unmatched pop is ignored without a log message, unlike gs_matrix_pop.
	if (!graphics || !graphics->viewport_stack.num)
		return;

	// rect points into the stack itself, so the entry is removed only after its values have been
	// sent.
	struct gs_rect *rect = da_end(graphics->viewport_stack);
	gs_set_viewport(rect->x, rect->y, rect->cx, rect->cy);
	da_pop_back(graphics->viewport_stack);
}

void gs_reset_viewport(void)
{
	graphics_t *graphics = gs_context_valid("gs_reset_viewport");
	if (!graphics)
		return;

	uint32_t width = 0, height = 0;
	graphics->imports.device_get_size(graphics->device, &width, &height);
	graphics->imports.device_set_viewport(graphics->device, 0, 0, (int)width, (int)height);
}

// The pointers go to the back end unchecked. Without a context neither is written, so a caller
// that needs defined values should set them beforehand.
void gs_get_size(uint32_t *width, uint32_t *height)
{
	graphics_t *graphics = gs_context_valid("gs_get_size");
	if (graphics)
		graphics->imports.device_get_size(graphics->device, width, height);
}

uint32_t gs_get_width(void)
{
	graphics_t *graphics = gs_context_valid("gs_get_width");
	return graphics ? graphics->imports.device_get_width(graphics->device) : 0;
}

uint32_t gs_get_height(void)
{
	graphics_t *graphics = gs_context_valid("gs_get_height");
	return graphics ? graphics->imports.device_get_height(graphics->device) : 0;
}

// A null rect is a valid argument, which is why only the context is checked: it is passed on and
// recorded as no scissor being set.
void gs_set_scissor_rect(const struct gs_rect *rect)
{
	graphics_t *graphics = gs_context_valid("gs_set_scissor_rect");
	if (!graphics)
		return;
	graphics->scissor_set = rect != nullptr;
	graphics->imports.device_set_scissor_rect(graphics->device, rect);
}

/* ------------------------------------------------------------------------- */
/* Blend state: mirrored here so that it can be saved without reading the
 * back end. */

void gs_enable_blending(bool enable)
{
	graphics_t *graphics = gs_context_valid("gs_enable_blending");
	if (!graphics)
		return;

	graphics->blend.enabled = enable;
	graphics->imports.device_enable_blending(graphics->device, enable);
}

// One pair of factors serves both colour and alpha. The record keeps the four separately, so
// gs_blend_state_pop can restore this state through the separate call.
void gs_blend_function(enum gs_blend_type src, enum gs_blend_type dest)
{
	graphics_t *graphics = gs_context_valid("gs_blend_function");
	if (!graphics)
		return;

	graphics->blend.src_color = src;
	graphics->blend.src_alpha = src;
	graphics->blend.dest_color = dest;
	graphics->blend.dest_alpha = dest;
	graphics->imports.device_blend_function(graphics->device, src, dest);
}

void gs_blend_function_separate(enum gs_blend_type src_c, enum gs_blend_type dest_c,
				enum gs_blend_type src_a, enum gs_blend_type dest_a)
{
	graphics_t *graphics = gs_context_valid("gs_blend_function_separate");
	if (!graphics)
		return;

	graphics->blend.src_color = src_c;
	graphics->blend.src_alpha = src_a;
	graphics->blend.dest_color = dest_c;
	graphics->blend.dest_alpha = dest_a;
	graphics->imports.device_blend_function_separate(graphics->device, src_c, dest_c, src_a,
							 dest_a);
}

void gs_blend_op(enum gs_blend_op_type op)
{
	graphics_t *graphics = gs_context_valid("gs_blend_op");
	if (!graphics)
		return;

	graphics->blend.op = op;
	graphics->imports.device_blend_op(graphics->device, op);
}

void gs_blend_state_push(void)
{
	graphics_t *graphics = gs_context_valid("gs_blend_state_push");
	if (graphics)
		da_push_back(graphics->blend_stack, &graphics->blend);
}

// Restores through the public setters, which update the record in the context as well as the back
// end, so the two agree afterwards. An empty stack is left alone without a message.
void gs_blend_state_pop(void)
{
	graphics_t *graphics = gs_context_valid("gs_blend_state_pop");
	if (!graphics || !graphics->blend_stack.num)
		return;

	/* Every part is sent again, changed or not: the back end may have been
	 * set behind the front's back. */
	struct gs_blend_state state = *da_end(graphics->blend_stack);
	gs_enable_blending(state.enabled);
	gs_blend_function_separate(state.src_color, state.dest_color, state.src_alpha,
				   state.dest_alpha);
	gs_blend_op(state.op);
	da_pop_back(graphics->blend_stack);
}

// Returns to ordinary alpha blending, sending only what the record shows to differ. Factors and
// operation are tested as one group, so a change in either sends both.
void gs_reset_blend_state(void)
{
	graphics_t *graphics = gs_context_valid("gs_reset_blend_state");
	if (!graphics)
		return;

	struct gs_blend_state *blend = &graphics->blend;
	if (!blend->enabled)
		gs_enable_blending(true);

	if (blend->src_color != GS_BLEND_SRCALPHA || blend->dest_color != GS_BLEND_INVSRCALPHA ||
	    blend->src_alpha != GS_BLEND_ONE || blend->dest_alpha != GS_BLEND_INVSRCALPHA ||
	    blend->op != GS_BLEND_OP_ADD) {
		gs_blend_function_separate(GS_BLEND_SRCALPHA, GS_BLEND_INVSRCALPHA, GS_BLEND_ONE,
					   GS_BLEND_INVSRCALPHA);
		gs_blend_op(GS_BLEND_OP_ADD);
	}
}

// Tells whether drawing a source with alpha 1 leaves exactly the source in the target. The state
// set by gs_reset_blend_state qualifies: a source of 0.8 over 0.3 gives 0.8 * 1 + 0.3 * (1 - 1) =
// 0.8. Additive blending, with ONE for both factors, does not, as it would give 1.1.
bool gs_blend_replaces_opaque(void)
{
	graphics_t *graphics = gs_context_valid("gs_blend_replaces_opaque");
	if (!graphics)
		return false;

	const struct gs_blend_state &blend = graphics->blend;
	// With blending off the source is written as it is, whatever factors are recorded.
	if (!blend.enabled)
		return true;
	// These factors equal 1 when the source alpha is 1.
	auto full = [](enum gs_blend_type t) {
		return t == GS_BLEND_ONE || t == GS_BLEND_SRCALPHA;
	};
	// These factors equal 0 when the source alpha is 1, so nothing of the target remains.
	auto none = [](enum gs_blend_type t) {
		return t == GS_BLEND_ZERO || t == GS_BLEND_INVSRCALPHA;
	};
	return blend.op == GS_BLEND_OP_ADD && full(blend.src_color) && full(blend.src_alpha) &&
	       none(blend.dest_color) && none(blend.dest_alpha);
}

// Reports whether a width by height sprite drawn with the current matrices would cover a block of
// texels of the render target one to one, and if so where its top left texel is. A false answer
// may also mean that this could not be established, and x and y are then left unwritten.
bool gs_sprite_covers_texels(uint32_t width, uint32_t height, uint32_t *x, uint32_t *y)
{
	graphics_t *graphics = gs_context_valid("gs_sprite_covers_texels");
	// The projection query is an optional import, so a back end without it gets false. A scissor
	// or a masked channel could keep some texels from being fully written.
	if (!graphics || !graphics->imports.device_get_projection || graphics->scissor_set ||
	    graphics->color_masked || !width || !height)
		return false;
	gs_device_t *device = graphics->device;
	gs_texture_t *target = graphics->imports.device_get_render_target(device);
	if (!target || graphics->imports.device_get_zstencil_target(device) ||
	    graphics->imports.device_get_texture_type(target) != GS_TEXTURE_2D)
		return false;
	const uint32_t target_w = graphics->imports.gs_texture_get_width(target);
	const uint32_t target_h = graphics->imports.gs_texture_get_height(target);
	struct gs_rect view;
	graphics->imports.device_get_viewport(device, &view);
	// The viewport must span the whole target, since the mapping below scales clip space by the
	// target's size.
	if (view.x != 0 || view.y != 0 || view.cx != (int)target_w || view.cy != (int)target_h)
		return false;

	struct matrix4 transform;
	graphics->imports.device_get_projection(device, &transform);
	// World first, then projection, giving one matrix from sprite units to clip space.
	matrix4_mul(&transform, top_matrix(graphics), &transform);
	/* texel coordinates (top row first) of a corner of the sprite; the
	 * rounding of the matrices is all the slack there is */
	constexpr double slack = 1.0 / 1024;
	auto texel_at = [&](float px, float py, double &tx, double &ty) {
		struct vec4 corner, clip;
		vec4_set(&corner, px, py, 0.0f, 1.0f);
		vec4_transform(&clip, &corner, &transform);
		/* depth inside the clip range of either back end */
		if (std::fabs(clip.w - 1.0f) > slack || clip.z < 0.0f || clip.z > 1.0f)
			return false;
		// Clip x from -1 to 1 becomes 0 to target_w; y is flipped, because clip y of 1 is the top
		// row. On a 1920 by 1080 target, clip (0, 0) gives texel (960, 540).
		tx = (clip.x + 1.0) / 2.0 * target_w;
		ty = (1.0 - clip.y) / 2.0 * target_h;
		return true;
	};
	double x0, y0, x1, y1, x2, y2;
	// Three corners are enough: with w at 1 the mapping is affine, so the fourth corner follows
	// from them.
	if (!texel_at(0.0f, 0.0f, x0, y0) || !texel_at((float)width, 0.0f, x1, y1) ||
	    !texel_at(0.0f, (float)height, x2, y2))
		return false;
	const double left = std::round(x0), top = std::round(y0);
	// The origin must sit on a whole texel and the edges must keep their length and direction,
	// which rules out scaling, rotation, skew and mirroring. With a slack of about 0.00098, an
	// origin of 10.0005 counts as 10, while 10.25 is refused.
	const bool placed = std::fabs(x0 - left) < slack && std::fabs(y0 - top) < slack &&
			    std::fabs(x1 - x0 - width) < slack && std::fabs(y1 - y0) < slack &&
			    std::fabs(x2 - x0) < slack && std::fabs(y2 - y0 - height) < slack;
	// left and top are doubles, so the sums cannot wrap as 32-bit unsigned ones could. The sign
	// test also has to come before the casts to unsigned.
	if (!placed || left < 0 || top < 0 || left + width > target_w || top + height > target_h)
		return false;
	*x = (uint32_t)left;
	*y = (uint32_t)top;
	return true;
}

/* ------------------------------------------------------------------------- */
/* Other render state: held by the back end alone */

void gs_enable_depth_test(bool enable)
{
	graphics_t *graphics = gs_context_valid("gs_enable_depth_test");
	if (graphics)
		graphics->imports.device_enable_depth_test(graphics->device, enable);
}

void gs_enable_stencil_test(bool enable)
{
	graphics_t *graphics = gs_context_valid("gs_enable_stencil_test");
	if (graphics)
		graphics->imports.device_enable_stencil_test(graphics->device, enable);
}

void gs_enable_stencil_write(bool enable)
{
	graphics_t *graphics = gs_context_valid("gs_enable_stencil_write");
	if (graphics)
		graphics->imports.device_enable_stencil_write(graphics->device, enable);
}

void gs_enable_color(bool red, bool green, bool blue, bool alpha)
{
	graphics_t *graphics = gs_context_valid("gs_enable_color");
	if (!graphics)
		return;
	// One disabled channel is enough to count as masked; gs_sprite_covers_texels then answers
	// false.
	graphics->color_masked = !(red && green && blue && alpha);
	graphics->imports.device_enable_color(graphics->device, red, green, blue, alpha);
}

void gs_depth_function(enum gs_depth_test test)
{
	graphics_t *graphics = gs_context_valid("gs_depth_function");
	if (graphics)
		graphics->imports.device_depth_function(graphics->device, test);
}

void gs_stencil_function(enum gs_stencil_side side, enum gs_depth_test test)
{
	graphics_t *graphics = gs_context_valid("gs_stencil_function");
	if (graphics)
		graphics->imports.device_stencil_function(graphics->device, side, test);
}

void gs_stencil_op(enum gs_stencil_side side, enum gs_stencil_op_type fail,
		   enum gs_stencil_op_type zfail, enum gs_stencil_op_type zpass)
{
	graphics_t *graphics = gs_context_valid("gs_stencil_op");
	if (graphics)
		graphics->imports.device_stencil_op(graphics->device, side, fail, zfail, zpass);
}

void gs_set_cull_mode(enum gs_cull_mode mode)
{
	graphics_t *graphics = gs_context_valid("gs_set_cull_mode");
	if (graphics)
		graphics->imports.device_set_cull_mode(graphics->device, mode);
}

// Without a context the answer is GS_NEITHER, which a caller cannot tell from that mode really
// being set.
enum gs_cull_mode gs_get_cull_mode(void)
{
	graphics_t *graphics = gs_context_valid("gs_get_cull_mode");
	return graphics ? graphics->imports.device_get_cull_mode(graphics->device) : GS_NEITHER;
}

void gs_enable_framebuffer_srgb(bool enable)
{
	graphics_t *graphics = gs_context_valid("gs_enable_framebuffer_srgb");
	if (graphics)
		graphics->imports.device_enable_framebuffer_srgb(graphics->device, enable);
}

bool gs_framebuffer_srgb_enabled(void)
{
	graphics_t *graphics = gs_context_valid("gs_framebuffer_srgb_enabled");
	return graphics ? graphics->imports.device_framebuffer_srgb_enabled(graphics->device)
			: false;
}
