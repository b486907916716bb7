/*
 * Turns calls for positions, normals, colors and texture coordinates into draws, and draws
 * textured sprites. Control runs from gs_render_start through the add calls to gs_render_stop,
 * which draws, or in collect mode to gs_render_save, which returns a vertex buffer. The state
 * between the calls is in the graphics context: immediate_mode tells who owns the arrays' storage,
 * and builder_data is either the shared buffer's record or a separate one for gs_render_save to
 * fill. Sprites bypass the builder and rewrite their own shared buffer.
 */
#include "graphics-internal.h"
#include "../util/base.h"
#include "../util/bmem.h"

#include <algorithm>
#include <cstring>
#include <utility>

/* ------------------------------------------------------------------------- */
/* Builder storage. In immediate mode points, normals, colors and the unit-0
 * coordinates borrow the arrays of the immediate buffer's own record (512
 * entries, never grown); in collect mode every array owns its storage. */

template <typename F> static void for_each_array(graphics_t *graphics, F &&f)
{
	f(graphics->points.da);
	f(graphics->normals.da);
	f(graphics->colors.da);
	for (auto &texcoords : graphics->texcoords)
		f(texcoords.da);
}

static void builder_clear(graphics_t *graphics)
{
	for_each_array(graphics, [](darray &da) { da.num = 0; });
}

/* Forgets the borrowed storage without freeing it: the buffer owns it. */
static void builder_drop_borrowed(graphics_t *graphics)
{
	da_init(graphics->points);
	da_init(graphics->normals);
	da_init(graphics->colors);
	da_init(graphics->texcoords[0]);
}

static void builder_borrow(darray &da, void *storage)
{
	// The capacity matches the real storage, so pushes write straight into the buffer's record.
	// One beyond it would reallocate memory the array does not own; builder_add stops that.
	da.array = storage;
	da.num = 0;
	da.capacity = IMMEDIATE_COUNT;
}

// The order matters: in immediate mode the borrowed arrays are detached first, so that the loop at
// the end frees only storage the builder owns.
void gs_builder_free(graphics_t *graphics)
{
	if (graphics->immediate_mode)
		builder_drop_borrowed(graphics);
	else
		bfree(graphics->builder_data);
	graphics->builder_data = nullptr;

	for_each_array(graphics, [](darray &da) { darray_free(&da); });
}

template <typename A, typename T>
static void builder_add(graphics_t *graphics, A &array, const T &value, const char *name)
{
	// Applies to every array in immediate mode, also to units above 0. With 512 entries the last
	// accepted push finds num at 511; the next is logged and dropped.
	if (graphics->immediate_mode && array.num >= IMMEDIATE_COUNT) {
		blog(LOG_ERROR, "%s: tried to use over %u for immediate rendering", name,
		     (unsigned)IMMEDIATE_COUNT);
		return;
	}
	da_push_back(array, &value);
}

/* ------------------------------------------------------------------------- */
/* Builder */

void gs_render_start(bool b_new)
{
	graphics_t *graphics = gs_context_valid("gs_render_start");
	if (!graphics)
		return;

	/* A primitive still being built is discarded. */
	if (graphics->immediate_mode)
		builder_drop_borrowed(graphics);
	else
		bfree(graphics->builder_data);
	graphics->builder_data = nullptr;

	// b_new chooses collect mode. The flag may change only after the old primitive was released
	// above, since that release depends on the previous mode.
	graphics->immediate_mode = !b_new;
	builder_clear(graphics);

	if (b_new) {
		graphics->builder_data =
		    static_cast<gs_vertexbuffer_data *>(gs_zalloc(sizeof(gs_vertexbuffer_data)));
		return;
	}

	/* Storage of the arrays that are about to borrow. */
	da_free(graphics->points);
	da_free(graphics->normals);
	da_free(graphics->colors);
	da_free(graphics->texcoords[0]);

	gs_vertexbuffer_data *data =
	    graphics->imports.gs_vertexbuffer_get_data(graphics->immediate_vertbuffer);
	graphics->builder_data = data;

	/* Vertices without a colour are drawn opaque white. */
	memset(data->colors, 0xFF, sizeof(uint32_t) * IMMEDIATE_COUNT);

	builder_borrow(graphics->points.da, data->points);
	builder_borrow(graphics->normals.da, data->normals);
	builder_borrow(graphics->colors.da, data->colors);
	builder_borrow(graphics->texcoords[0].da, data->tvarray[0].array);
}

/* Lowers count to the entries of a non-empty array that does not match the
 * positions. */
template <typename A>
static void check_count(const A &array, size_t num_points, size_t *count, const char *message)
{
	// An empty array is fine and leaves count alone. With 6 positions, 4 colors lower count to 4,
	// while 8 colors are logged but leave it at 6.
	if (array.num && array.num != num_points) {
		blog(LOG_ERROR, "%s", message);
		*count = std::min(*count, array.num);
	}
}

void gs_render_stop(enum gs_draw_mode mode)
{
	graphics_t *graphics = gs_context_valid("gs_render_stop");
	if (!graphics)
		return;

	size_t num_points = graphics->points.num;
	if (!num_points) {
		// In immediate mode the arrays may stay borrowed; the next gs_render_start detaches them.
		// In collect mode everything gathered is released here.
		if (!graphics->immediate_mode) {
			for_each_array(graphics, [](darray &da) { darray_free(&da); });
			bfree(graphics->builder_data);
			graphics->builder_data = nullptr;
		}
		return;
	}

	size_t count = num_points;
	check_count(graphics->normals, num_points, &count,
		    "gs_render_stop: normal count does not match vertex count");
	check_count(graphics->colors, num_points, &count,
		    "gs_render_stop: color count does not match vertex count");
	check_count(graphics->texcoords[0], num_points, &count,
		    "gs_render_stop: texture vertex count does not match vertex count");

	if (graphics->immediate_mode) {
		// The flush has to come before the draw, as the pushes only changed the record. count is
		// passed because just the first entries of the buffer are filled.
		gs_vertexbuffer_flush(graphics->immediate_vertbuffer);
		gs_load_vertexbuffer(graphics->immediate_vertbuffer);
		gs_load_indexbuffer(nullptr);
		gs_draw(mode, 0, (uint32_t)count);
		builder_clear(graphics);
	} else {
		// count is not used here: gs_render_save pads short arrays to the number of positions
		// instead.
		gs_vertexbuffer_t *vb = gs_render_save();
		gs_load_vertexbuffer(vb);
		gs_load_indexbuffer(nullptr);
		graphics->imports.device_draw(graphics->device, mode, 0, 0);
		/* Not left bound once it is gone. */
		gs_load_vertexbuffer(nullptr);
		gs_vertexbuffer_destroy(vb);
	}

	// Not freed: in immediate mode the record belongs to the buffer, in collect mode
	// gs_render_save has already taken it.
	graphics->builder_data = nullptr;
}

/* Hands a non-empty array's storage to the record, padded with zeros up to
 * the vertex count so that the buffer never reads past it. */
template <typename T> static T *hand_over(darray &da, size_t num)
{
	if (!da.num)
		return nullptr;
	// With 6 positions and 4 colors, two zero colors are appended. Longer arrays pass as they are;
	// the record's num still gives the position count.
	if (da.num < num)
		darray_resize(sizeof(T), &da, num);

	T *storage = static_cast<T *>(da.array);
	// Detaches the array without freeing, so later pushes or frees cannot reach storage that now
	// belongs to the record.
	darray_init(&da);
	return storage;
}

// Works in collect mode only: in immediate mode the storage is the shared buffer's and cannot be
// handed over. Returns null there and when no position was added.
gs_vertexbuffer_t *gs_render_save(void)
{
	graphics_t *graphics = gs_context_valid("gs_render_save");
	if (!graphics || graphics->immediate_mode)
		return nullptr;

	size_t num = graphics->points.num;
	if (!num) {
		bfree(graphics->builder_data);
		graphics->builder_data = nullptr;
		return nullptr;
	}

	// Counting stops at the first empty unit, so units must be filled from 0 without gaps: with 0
	// and 2 filled num_tex is 1, and unit 2 stays in the builder.
	size_t num_tex = 0;
	while (num_tex < GS_MAX_TEXTURES && graphics->texcoords[num_tex].num)
		num_tex++;

	gs_vertexbuffer_data *data = graphics->builder_data;
	// Missing when vertices were added after an earlier save without a new gs_render_start.
	if (!data)
		data = static_cast<gs_vertexbuffer_data *>(gs_zalloc(sizeof(gs_vertexbuffer_data)));
	graphics->builder_data = nullptr;

	data->num = num;
	data->points = hand_over<vec3>(graphics->points.da, num);
	data->normals = hand_over<vec3>(graphics->normals.da, num);
	data->colors = hand_over<uint32_t>(graphics->colors.da, num);
	data->num_tex = num_tex;
	data->tvarray = nullptr;
	if (num_tex) {
		data->tvarray = static_cast<gs_texcoord_array *>(
		    gs_zalloc(sizeof(gs_texcoord_array) * num_tex));
		for (size_t i = 0; i < num_tex; i++) {
			data->tvarray[i].width = 2;
			data->tvarray[i].array = hand_over<vec2>(graphics->texcoords[i].da, num);
		}
	}

	return gs_vertexbuffer_create(data, 0);
}

/* Positions and normals: the context check under the caller's name, then
 * the value as a vec3. */
static void add_vec3(const char *func, bool normal, float x, float y, float z)
{
	graphics_t *graphics = gs_context_valid(func);
	if (!graphics)
		return;

	struct vec3 v3;
	vec3_set(&v3, x, y, z);
	if (normal)
		builder_add(graphics, graphics->normals, v3, "gs_normal");
	else
		builder_add(graphics, graphics->points, v3, "gs_vertex");
}

void gs_vertex2f(float x, float y)
{
	add_vec3("gs_vertex2f", false, x, y, 0.0f);
}

void gs_vertex3f(float x, float y, float z)
{
	add_vec3("gs_vertex3f", false, x, y, z);
}

void gs_normal3f(float x, float y, float z)
{
	add_vec3("gs_normal3f", true, x, y, z);
}

void gs_color(uint32_t color)
{
	graphics_t *graphics = gs_context_valid("gs_color");
	if (graphics)
		builder_add(graphics, graphics->colors, color, "gs_color");
}

void gs_texcoord(float x, float y, int unit)
{
	graphics_t *graphics = gs_context_valid("gs_texcoord");
	if (!graphics)
		return;

	if (unit < 0 || unit >= GS_MAX_TEXTURES) {
		blog(LOG_ERROR, "gs_texcoord: invalid texture unit %d", unit);
		return;
	}

	struct vec2 v2;
	vec2_set(&v2, x, y);
	builder_add(graphics, graphics->texcoords[unit], v2, "gs_texcoord");
}

// The pointer variants check v before reading it, then forward the components to the float
// variant, which checks the context again.
void gs_vertex2v(const struct vec2 *v)
{
	if (gs_context_valid_p("gs_vertex2v", "v", v))
		gs_vertex2f(v->x, v->y);
}

void gs_vertex3v(const struct vec3 *v)
{
	if (gs_context_valid_p("gs_vertex3v", "v", v))
		gs_vertex3f(v->x, v->y, v->z);
}

void gs_normal3v(const struct vec3 *v)
{
	if (gs_context_valid_p("gs_normal3v", "v", v))
		gs_normal3f(v->x, v->y, v->z);
}

void gs_texcoord2v(const struct vec2 *v, int unit)
{
	if (gs_context_valid_p("gs_texcoord2v", "v", v))
		gs_texcoord(v->x, v->y, unit);
}

void gs_color4v(const struct vec4 *v)
{
	UNUSED_PARAMETER(v);
}

/* ------------------------------------------------------------------------- */
/* Drawing */

void gs_draw(enum gs_draw_mode draw_mode, uint32_t start_vert, uint32_t num_verts)
{
	graphics_t *graphics = gs_context_valid("gs_draw");
	if (graphics)
		graphics->imports.device_draw(graphics->device, draw_mode, start_vert, num_verts);
}

void gs_clear(uint32_t clear_flags, const struct vec4 *color, float depth, uint8_t stencil)
{
	graphics_t *graphics = gs_context_valid("gs_clear");
	if (graphics)
		graphics->imports.device_clear(graphics->device, clear_flags, color, depth,
					       stencil);
}

void gs_draw_cube_backdrop(gs_texture_t *cubetex, const struct quat *rot, float left, float right,
			   float top, float bottom, float znear)
{
	UNUSED_PARAMETER(cubetex);
	UNUSED_PARAMETER(rot);
	UNUSED_PARAMETER(left);
	UNUSED_PARAMETER(right);
	UNUSED_PARAMETER(top);
	UNUSED_PARAMETER(bottom);
	UNUSED_PARAMETER(znear);
}

/* ------------------------------------------------------------------------- */
/* Sprites: a four-vertex triangle strip in the shared sprite buffer */

static bool sprite_is_2d(graphics_t *graphics, const gs_texture_t *tex)
{
	if (graphics->imports.device_get_texture_type(tex) == GS_TEXTURE_2D)
		return true;
	blog(LOG_ERROR, "A sprite must be a 2D texture");
	return false;
}

// The strip makes two triangles from points 0-1-2 and 1-2-3. Flipping swaps texture coordinates
// and leaves the positions alone: with GS_FLIP_U and u from 0 to 1, point 0 gets u = 1 and point 1
// gets 0.
static void draw_sprite_quad(graphics_t *graphics, float width, float height, float u_start,
			     float u_end, float v_start, float v_end, uint32_t flip)
{
	if (flip & GS_FLIP_U)
		std::swap(u_start, u_end);
	if (flip & GS_FLIP_V)
		std::swap(v_start, v_end);

	gs_vertexbuffer_data *data =
	    graphics->imports.gs_vertexbuffer_get_data(graphics->sprite_vertbuffer);
	vec3_set(&data->points[0], 0.0f, 0.0f, 0.0f);
	vec3_set(&data->points[1], width, 0.0f, 0.0f);
	vec3_set(&data->points[2], 0.0f, height, 0.0f);
	vec3_set(&data->points[3], width, height, 0.0f);

	auto *uv = static_cast<struct vec2 *>(data->tvarray[0].array);
	vec2_set(&uv[0], u_start, v_start);
	vec2_set(&uv[1], u_end, v_start);
	vec2_set(&uv[2], u_start, v_end);
	vec2_set(&uv[3], u_end, v_end);

	gs_vertexbuffer_flush(graphics->sprite_vertbuffer);
	gs_load_vertexbuffer(graphics->sprite_vertbuffer);
	gs_load_indexbuffer(nullptr);
	gs_draw(GS_TRISTRIP, 0, 0);
}

void gs_draw_sprite(gs_texture_t *tex, uint32_t flip, uint32_t width, uint32_t height)
{
	graphics_t *graphics = gs_context_valid("gs_draw_sprite");
	if (!graphics)
		return;

	// A zero side is taken from the texture, so without one both sides are required. A null tex
	// therefore never reaches the size queries below.
	if (tex) {
		if (!sprite_is_2d(graphics, tex))
			return;
	} else if (!width || !height) {
		blog(LOG_ERROR, "A sprite cannot be drawn without a width/height");
		return;
	}

	float fcx = width ? (float)width : (float)graphics->imports.gs_texture_get_width(tex);
	float fcy = height ? (float)height : (float)graphics->imports.gs_texture_get_height(tex);

	/* Rectangle textures are addressed in texels. */
	float u_end = 1.0f, v_end = 1.0f;
	// gs_texture_is_rect is an optional import, so the pointer is tested first. A 640x360
	// rectangle texture gets u_end 640 and v_end 360, whatever size it is drawn at.
	if (tex && graphics->imports.gs_texture_is_rect &&
	    graphics->imports.gs_texture_is_rect(tex)) {
		u_end = (float)graphics->imports.gs_texture_get_width(tex);
		v_end = (float)graphics->imports.gs_texture_get_height(tex);
	}

	draw_sprite_quad(graphics, fcx, fcy, 0.0f, u_end, 0.0f, v_end, flip);
}

// Draws the region at its own size, one unit per texel, with coordinates as fractions of the
// texture: at width 256, x = 64 and cx = 128 give u from 0.25 to 0.75.
void gs_draw_sprite_subregion(gs_texture_t *tex, uint32_t flip, uint32_t x, uint32_t y, uint32_t cx,
			      uint32_t cy)
{
	graphics_t *graphics = gs_context_valid_p("gs_draw_sprite_subregion", "tex", tex);
	if (!graphics || !sprite_is_2d(graphics, tex))
		return;

	float tex_cx = (float)graphics->imports.gs_texture_get_width(tex);
	float tex_cy = (float)graphics->imports.gs_texture_get_height(tex);

	float u_start = (float)x / tex_cx;
	// Converted to float before adding, since x + cx in uint32_t could wrap.
	float u_end = ((float)x + (float)cx) / tex_cx;
	float v_start = (float)y / tex_cy;
	float v_end = ((float)y + (float)cy) / tex_cy;

	draw_sprite_quad(graphics, (float)cx, (float)cy, u_start, u_end, v_start, v_end, flip);
}
