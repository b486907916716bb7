/* The glyph atlas of a text source, the layout of its text into vertices and
 * their drawing. Graphics thread, or inside the graphics context. */

#include "text-source.h"

#include FT_OUTLINE_H

#include <algorithm>
#include <cstring>

namespace ft_text
{

namespace
{

const float outline_offsets[8][2] = {{-2, 0}, {0, -2}, {2, 0},  {2, 0},
				     {0, 2},  {0, 2},  {-2, 0}, {-2, 0}};

const wchar_t preload_chars[] = L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890"
				L"!@#$%^&*()-_=+,<.>/?\\|[]{}`~ '\"";

/* The cached glyph of a character, or null. */
const cached_glyph *glyph_of(const ft2_source_data *srcdata, wchar_t ch)
{
	const FT_UInt index = FT_Get_Char_Index(srcdata->font_face, (FT_ULong)ch);
	return index < glyph_slot_count ? srcdata->cacheglyphs[index].get() : nullptr;
}

void *zeroed(size_t size)
{
	void *p = bmalloc(size);
	memset(p, 0, size);
	return p;
}

gs_vertexbuffer_t *create_text_vertex_buffer(size_t num_verts)
{
	auto *data = static_cast<gs_vertexbuffer_data *>(zeroed(sizeof(gs_vertexbuffer_data)));
	data->num = num_verts;
	data->points = static_cast<vec3 *>(zeroed(sizeof(vec3) * num_verts));
	data->colors = static_cast<uint32_t *>(zeroed(sizeof(uint32_t) * num_verts));
	data->num_tex = 1;
	data->tvarray = static_cast<gs_texcoord_array *>(zeroed(sizeof(gs_texcoord_array)));
	data->tvarray[0].width = 2;
	data->tvarray[0].array = zeroed(sizeof(vec2) * num_verts);
	/* the buffer owns the data, also when creation fails */
	gs_vertexbuffer_t *vbuf = gs_vertexbuffer_create(data, GS_DYNAMIC);
	if (!vbuf)
		blog(LOG_WARNING, "Couldn't create UV vertex buffer.");
	return vbuf;
}

void new_line(const ft2_source_data *srcdata, float start_x, float *dx, float *dy)
{
	*dx = start_x;
	*dy += (float)(srcdata->max_h + 4);
}

void fill_text_vertices(ft2_source_data *srcdata)
{
	const size_t num_verts = srcdata->text.size() * 6;
	bfree(srcdata->colorbuf);
	srcdata->colorbuf = static_cast<uint32_t *>(bmalloc(sizeof(uint32_t) * (num_verts + 1)));
	std::fill(srcdata->colorbuf, srcdata->colorbuf + num_verts, 0xFF000000u);

	gs_vertexbuffer_data *vdata =
	    srcdata->vbuf ? gs_vertexbuffer_get_data(srcdata->vbuf) : nullptr;
	const float start_x = srcdata->outline_text ? 2.0f : 0.0f;
	float dx = start_x, dy = (float)srcdata->max_h, max_y = dy;
	size_t n = 0;

	for (wchar_t ch : srcdata->text) {
		if (ch == L'\n') {
			new_line(srcdata, start_x, &dx, &dy);
			/* empty lines count towards the height too */
			max_y = std::max(max_y, dy);
			continue;
		}
		if (ch == L'\r')
			continue;
		const cached_glyph *glyph = glyph_of(srcdata, ch);
		if (!glyph)
			continue;
		if (srcdata->custom_width >= 100 &&
		    dx + (float)glyph->xadv > (float)srcdata->custom_width)
			new_line(srcdata, start_x, &dx, &dy);

		const float left = dx + (float)glyph->xoff, top = dy - (float)glyph->yoff;
		const float right = left + (float)glyph->w, bottom = top + (float)glyph->h;
		if (vdata && (n + 1) * 6 <= vdata->num) {
			const float xy[6][2] = {{left, top},    {right, top}, {left, bottom},
						{left, bottom}, {right, top}, {right, bottom}};
			const float uv[6][2] = {{glyph->u, glyph->v},  {glyph->u2, glyph->v},
						{glyph->u, glyph->v2}, {glyph->u, glyph->v2},
						{glyph->u2, glyph->v}, {glyph->u2, glyph->v2}};
			auto *tex = static_cast<vec2 *>(vdata->tvarray[0].array);
			for (size_t k = 0; k < 6; k++) {
				vec3_set(&vdata->points[n * 6 + k], xy[k][0], xy[k][1], 0.0f);
				vec2_set(&tex[n * 6 + k], uv[k][0], uv[k][1]);
				/* vertices 0, 1 and 4 are the top ones */
				const bool top_vertex = k == 0 || k == 1 || k == 4;
				vdata->colors[n * 6 + k] = srcdata->color[top_vertex ? 0 : 1];
			}
		}
		dx += (float)glyph->xadv;
		max_y = std::max(max_y, bottom);
		n++;
	}
	srcdata->cy = (uint32_t)std::max(0.0f, max_y);
}

void apply_word_wrap(ft2_source_data *srcdata)
{
	std::wstring &text = srcdata->text;
	uint32_t word_width = 0, line_width = 0;
	size_t last_space = 0;
	for (size_t i = 0; i <= text.size(); i++) {
		const bool end = i == text.size();
		if (end || text[i] == L' ' || text[i] == L'\n') {
			if (word_width + line_width > srcdata->custom_width) {
				if (last_space)
					text[last_space] = L'\n';
				line_width = 0;
			}
			if (end)
				break;
			if (text[i] == L'\n')
				line_width = 0;
			else
				line_width += word_width;
			word_width = 0;
			if (text[i] == L' ')
				last_space = i;
		}
		if (const cached_glyph *glyph = glyph_of(srcdata, text[i]))
			word_width += (uint32_t)std::max(0, glyph->xadv);
	}
}

} // namespace

namespace
{

/* The size the glyph's bitmap gets from rendering, known before: at a large
 * size rendering alone takes seconds, spent for nothing when the glyph
 * cannot fit. */
void rendered_size(FT_GlyphSlot slot, uint32_t *w, uint32_t *h)
{
	if (slot->format != FT_GLYPH_FORMAT_OUTLINE) {
		*w = slot->bitmap.width;
		*h = slot->bitmap.rows;
		return;
	}
	FT_BBox box;
	FT_Outline_Get_CBox(&slot->outline, &box);
	*w = (uint32_t)(((box.xMax + 63) & -64) - (box.xMin & -64)) >> 6;
	*h = (uint32_t)(((box.yMax + 63) & -64) - (box.yMin & -64)) >> 6;
}

/* Where the next glyph goes in the atlas. */
struct atlas_cursor {
	uint32_t dx, dy;
};

/* Where a glyph of that size goes: on in the row or at the start of the
 * next; false when it fits nowhere. */
bool place_in_atlas(const ft2_source_data *srcdata, const atlas_cursor &at, uint32_t w, uint32_t h,
		    uint32_t *x, uint32_t *y)
{
	*x = at.dx;
	*y = at.dy;
	if (at.dx + w >= atlas_width) {
		*x = 0;
		*y = at.dy + srcdata->max_h + 1;
	}
	return w < atlas_width && (uint64_t)*y + h < atlas_height;
}

std::unique_ptr<cached_glyph> glyph_record(FT_GlyphSlot slot, uint32_t x, uint32_t y, uint32_t w,
					   uint32_t h)
{
	auto glyph = std::make_unique<cached_glyph>();
	glyph->u = (float)x / (float)atlas_width;
	glyph->u2 = (float)(x + w) / (float)atlas_width;
	glyph->v = (float)y / (float)atlas_height;
	glyph->v2 = (float)(y + h) / (float)atlas_height;
	glyph->w = w;
	glyph->h = h;
	glyph->xoff = slot->bitmap_left;
	glyph->yoff = slot->bitmap_top;
	glyph->xadv = (int32_t)(slot->advance.x >> 6);
	return glyph;
}

/* 1-bit rows are widened to 0 or 255. */
void copy_glyph_bitmap(uint8_t *atlas, const FT_Bitmap &bitmap, uint32_t x0, uint32_t y0,
		       uint32_t w, uint32_t h)
{
	const bool mono = bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
	const size_t pitch = (size_t)std::abs(bitmap.pitch);
	for (uint32_t y = 0; y < h; y++) {
		const uint8_t *row = bitmap.buffer + pitch * y;
		uint8_t *dst = atlas + (size_t)(y0 + y) * atlas_width + x0;
		if (mono) {
			for (uint32_t x = 0; x < w; x++)
				dst[x] = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
		} else {
			memcpy(dst, row, w);
		}
	}
}

enum class glyph_packing { skipped, packed, full };

glyph_packing pack_glyph(ft2_source_data *srcdata, FT_UInt index, atlas_cursor &at)
{
	FT_GlyphSlot slot = srcdata->font_face->glyph;
	const FT_Int32 load_flags = srcdata->antialiasing ? FT_LOAD_DEFAULT : FT_LOAD_TARGET_MONO;
	if (FT_Load_Glyph(srcdata->font_face, index, load_flags) != 0)
		return glyph_packing::skipped;
	uint32_t w, h, x, y;
	rendered_size(slot, &w, &h);
	if (!place_in_atlas(srcdata, at, w, h, &x, &y))
		return glyph_packing::full;
	if (FT_Render_Glyph(slot, srcdata->antialiasing ? FT_RENDER_MODE_NORMAL
							: FT_RENDER_MODE_MONO) != 0)
		return glyph_packing::skipped;

	const FT_Bitmap &bitmap = slot->bitmap;
	/* Bitmap fonts give 1-bit glyphs whatever was asked; colour glyphs have
	 * no place in an alpha atlas. */
	if (bitmap.pixel_mode != FT_PIXEL_MODE_MONO && bitmap.pixel_mode != FT_PIXEL_MODE_GRAY)
		return glyph_packing::skipped;
	/* the rendered bitmap may differ from the estimate by a pixel */
	w = bitmap.width;
	h = bitmap.rows;
	if (!place_in_atlas(srcdata, at, w, h, &x, &y))
		return glyph_packing::full;
	if (h > srcdata->max_h)
		srcdata->max_h = h;
	srcdata->cacheglyphs[index] = glyph_record(slot, x, y, w, h);
	copy_glyph_bitmap(srcdata->texbuf.get(), bitmap, x, y, w, h);

	at.dx = x + w + 1;
	at.dy = y;
	if (at.dx >= atlas_width) {
		at.dx = 0;
		at.dy += srcdata->max_h;
	}
	return glyph_packing::packed;
}

/* Packs the glyphs of the text that are not cached yet into the atlas from
 * its cursor; false when one did not fit. */
bool pack_glyphs(ft2_source_data *srcdata, const std::wstring &text, bool *added)
{
	atlas_cursor at = {srcdata->texbuf_x, srcdata->texbuf_y};
	bool fits = true;
	for (wchar_t ch : text) {
		const FT_UInt index = FT_Get_Char_Index(srcdata->font_face, (FT_ULong)ch);
		if (index >= glyph_slot_count || srcdata->cacheglyphs[index])
			continue;
		const glyph_packing packing = pack_glyph(srcdata, index, at);
		if (packing == glyph_packing::full) {
			fits = false;
			break;
		}
		if (packing == glyph_packing::packed)
			*added = true;
	}
	srcdata->texbuf_x = at.dx;
	srcdata->texbuf_y = at.dy;
	return fits;
}

/* Empties the atlas and its glyph slots. */
void clear_atlas(ft2_source_data *srcdata)
{
	for (auto &glyph : srcdata->cacheglyphs)
		glyph.reset();
	srcdata->texbuf_x = 0;
	srcdata->texbuf_y = 0;
	if (srcdata->texbuf)
		memset(srcdata->texbuf.get(), 0, (size_t)atlas_width * atlas_height);
}

} // namespace

void cache_text_glyphs(ft2_source_data *srcdata, const std::wstring &text)
{
	if (!srcdata->font_face || text.empty() || !srcdata->texbuf)
		return;
	const bool was_empty = !srcdata->texbuf_x && !srcdata->texbuf_y;
	bool added = false;
	bool fits = pack_glyphs(srcdata, text, &added);
	/* the text's own glyphs come before those cached for other texts
	 * (the preloaded letters fill the atlas at large sizes) */
	if (!fits && !was_empty) {
		clear_atlas(srcdata);
		added = true;
		fits = pack_glyphs(srcdata, text, &added);
	}
	if (!fits)
		blog(LOG_WARNING, "Out of space trying to render glyphs");

	if (added) {
		const uint8_t *levels[] = {srcdata->texbuf.get()};
		vek_enter_graphics();
		gs_texture_destroy(srcdata->tex);
		srcdata->tex = gs_texture_create(atlas_width, atlas_height, GS_A8, 1, levels, 0);
		vek_leave_graphics();
	}
}

void cache_preload_glyphs(ft2_source_data *srcdata)
{
	for (auto &glyph : srcdata->cacheglyphs)
		glyph.reset();
	srcdata->texbuf_x = 0;
	srcdata->texbuf_y = 0;
	cache_text_glyphs(srcdata, preload_chars);
}

void build_text_layout(ft2_source_data *srcdata)
{
	if (srcdata->text.empty() || !srcdata->font_face)
		return;

	if (srcdata->custom_width < 100) {
		/* the width of what is drawn: a glyph that found no room in
		 * the atlas takes none */
		uint32_t line = 0, widest = 0;
		for (wchar_t ch : srcdata->text) {
			if (ch == L'\n') {
				line = 0;
				continue;
			}
			if (const cached_glyph *glyph = glyph_of(srcdata, ch))
				line += (uint32_t)std::max(0, glyph->xadv);
			widest = std::max(widest, line);
		}
		srcdata->cx = widest;
	} else {
		srcdata->cx = srcdata->custom_width;
	}
	srcdata->cy = srcdata->max_h;

	vek_enter_graphics();
	gs_vertexbuffer_destroy(srcdata->vbuf);
	srcdata->vbuf = nullptr;
	if (!srcdata->text.empty())
		srcdata->vbuf = create_text_vertex_buffer(srcdata->text.size() * 6);
	if (srcdata->custom_width > 100 && srcdata->word_wrap)
		apply_word_wrap(srcdata);
	fill_text_vertices(srcdata);
	vek_leave_graphics();
}

void draw_text_vertices(gs_vertexbuffer_t *vbuf, gs_texture_t *tex, gs_effect_t *effect,
			uint32_t num_verts)
{
	if (!vbuf || !tex || !effect || !num_verts)
		return;
	gs_technique_t *tech = gs_effect_get_technique(effect, "Draw");
	gs_effect_param_t *image = gs_effect_get_param_by_name(effect, "image");
	const bool linear_srgb = gs_get_linear_srgb();
	const bool previous = gs_framebuffer_srgb_enabled();
	gs_enable_framebuffer_srgb(linear_srgb);

	gs_vertexbuffer_flush(vbuf);
	gs_load_vertexbuffer(vbuf);
	gs_load_indexbuffer(nullptr);
	const size_t passes = gs_technique_begin(tech);
	for (size_t i = 0; i < passes; i++) {
		if (gs_technique_begin_pass(tech, i)) {
			if (linear_srgb)
				gs_effect_set_texture_srgb(image, tex);
			else
				gs_effect_set_texture(image, tex);
			gs_draw(GS_TRIS, 0, num_verts);
			gs_technique_end_pass(tech);
		}
	}
	gs_technique_end(tech);
	gs_enable_framebuffer_srgb(previous);
}

namespace
{

uint32_t vertex_count(const ft2_source_data *srcdata)
{
	return (uint32_t)gs_vertexbuffer_get_data(srcdata->vbuf)->num;
}

/* Draws the text in black at the given offsets, one after the other. */
void draw_black(ft2_source_data *srcdata, const float (*offsets)[2], size_t count)
{
	gs_vertexbuffer_data *vdata = gs_vertexbuffer_get_data(srcdata->vbuf);
	uint32_t *colors = vdata->colors;
	vdata->colors = srcdata->colorbuf;
	gs_matrix_push();
	for (size_t i = 0; i < count; i++) {
		gs_matrix_translate3f(offsets[i][0], offsets[i][1], 0.0f);
		draw_text_vertices(srcdata->vbuf, srcdata->tex, srcdata->draw_effect,
				   vertex_count(srcdata));
	}
	gs_matrix_identity();
	gs_matrix_pop();
	vdata->colors = colors;
}

} // namespace

void draw_text_outline(ft2_source_data *srcdata)
{
	draw_black(srcdata, outline_offsets, 8);
}

void draw_text_shadow(ft2_source_data *srcdata)
{
	const float offset[1][2] = {{4, 4}};
	draw_black(srcdata, offset, 1);
}

} // namespace ft_text
