/* The glyph atlas of a text source, the layout of its text into vertices and
 * their drawing. Caching and layout run on the source's layout worker (one
 * job at a time per cache); drawing on the graphics thread. */

#include "font-finder.h"
#include "ft2-source.h"

#include <util/text-bound.hpp>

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
const cached_glyph *glyph_of(const glyph_cache &cache, wchar_t ch)
{
	const FT_UInt index = FT_Get_Char_Index(cache.font_face, (FT_ULong)ch);
	return index < glyph_slot_count ? cache.glyphs[index].get() : nullptr;
}

/* The atlas pixels to change: a layout handed out keeps its own copy. */
uint8_t *writable_atlas(glyph_cache &cache)
{
	if (cache.atlas.use_count() > 1)
		cache.atlas = std::make_shared<std::vector<uint8_t>>(*cache.atlas);
	return cache.atlas->data();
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
bool place_in_atlas(const glyph_cache &cache, const atlas_cursor &at, uint32_t w, uint32_t h,
		    uint32_t *x, uint32_t *y)
{
	*x = at.dx;
	*y = at.dy;
	if (at.dx + w >= atlas_width) {
		*x = 0;
		*y = at.dy + cache.max_h + 1;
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

glyph_packing pack_glyph(glyph_cache &cache, FT_UInt index, atlas_cursor &at)
{
	FT_GlyphSlot slot = cache.font_face->glyph;
	const FT_Int32 load_flags = cache.antialiasing ? FT_LOAD_DEFAULT : FT_LOAD_TARGET_MONO;
	if (FT_Load_Glyph(cache.font_face, index, load_flags) != 0)
		return glyph_packing::skipped;
	uint32_t w, h, x, y;
	rendered_size(slot, &w, &h);
	if (!place_in_atlas(cache, at, w, h, &x, &y))
		return glyph_packing::full;
	if (FT_Render_Glyph(slot,
			    cache.antialiasing ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0)
		return glyph_packing::skipped;

	const FT_Bitmap &bitmap = slot->bitmap;
	/* Bitmap fonts give 1-bit glyphs whatever was asked; colour glyphs have
	 * no place in an alpha atlas. */
	if (bitmap.pixel_mode != FT_PIXEL_MODE_MONO && bitmap.pixel_mode != FT_PIXEL_MODE_GRAY)
		return glyph_packing::skipped;
	/* the rendered bitmap may differ from the estimate by a pixel */
	w = bitmap.width;
	h = bitmap.rows;
	if (!place_in_atlas(cache, at, w, h, &x, &y))
		return glyph_packing::full;
	if (h > cache.max_h)
		cache.max_h = h;
	cache.glyphs[index] = glyph_record(slot, x, y, w, h);
	copy_glyph_bitmap(writable_atlas(cache), bitmap, x, y, w, h);

	at.dx = x + w + 1;
	at.dy = y;
	if (at.dx >= atlas_width) {
		at.dx = 0;
		at.dy += cache.max_h;
	}
	return glyph_packing::packed;
}

/* Packs the glyphs of the text that are not cached yet into the atlas from
 * its cursor; false when one did not fit. */
bool pack_glyphs(glyph_cache &cache, const std::wstring &text, bool *added)
{
	atlas_cursor at = {cache.texbuf_x, cache.texbuf_y};
	bool fits = true;
	for (wchar_t ch : text) {
		const FT_UInt index = FT_Get_Char_Index(cache.font_face, (FT_ULong)ch);
		if (index >= glyph_slot_count || cache.glyphs[index])
			continue;
		const glyph_packing packing = pack_glyph(cache, index, at);
		if (packing == glyph_packing::full) {
			fits = false;
			break;
		}
		if (packing == glyph_packing::packed)
			*added = true;
	}
	cache.texbuf_x = at.dx;
	cache.texbuf_y = at.dy;
	return fits;
}

void forget_glyphs(glyph_cache &cache)
{
	for (auto &glyph : cache.glyphs)
		glyph.reset();
	cache.texbuf_x = 0;
	cache.texbuf_y = 0;
}

/* Empties the atlas and its glyph slots. */
void clear_atlas(glyph_cache &cache)
{
	forget_glyphs(cache);
	if (cache.atlas)
		memset(writable_atlas(cache), 0, (size_t)atlas_width * atlas_height);
}

/* Caches the glyphs of the text not cached yet; a new atlas version when
 * one was added. */
void cache_text_glyphs(glyph_cache &cache, const std::wstring &text)
{
	if (!cache.font_face || text.empty() || !cache.atlas)
		return;
	const bool was_empty = !cache.texbuf_x && !cache.texbuf_y;
	bool added = false;
	bool fits = pack_glyphs(cache, text, &added);
	/* the text's own glyphs come before those cached for other texts
	 * (the preloaded letters fill the atlas at large sizes) */
	if (!fits && !was_empty) {
		clear_atlas(cache);
		added = true;
		fits = pack_glyphs(cache, text, &added);
	}
	if (!fits)
		blog(LOG_WARNING, "Out of space trying to render glyphs");
	if (added)
		cache.atlas_version++;
}

void cache_preload_glyphs(glyph_cache &cache)
{
	forget_glyphs(cache);
	cache_text_glyphs(cache, preload_chars);
}

/* Opens a face file; false leaves the cache without a face when the file
 * could not be opened. Under the face mutex. */
bool open_font_face(glyph_cache &cache, const char *path, int32_t index)
{
	if (cache.font_face) {
		FT_Done_Face(cache.font_face);
		cache.font_face = nullptr;
	}
	if (FT_New_Face(ft_text_library(), path, index, &cache.font_face) != 0) {
		cache.font_face = nullptr;
		return false;
	}
	FT_Set_Pixel_Sizes(cache.font_face, 0, cache.font_size);
	FT_Select_Charmap(cache.font_face, FT_ENCODING_UNICODE);
	cache.atlas = std::make_shared<std::vector<uint8_t>>((size_t)atlas_width * atlas_height);
	return true;
}

bool load_font(glyph_cache &cache)
{
	std::lock_guard lock(ft_text_face_mutex());
	int32_t index = 0;
	const char *path = find_font_file(cache.font_name.c_str(), cache.font_size,
					  cache.font_style.c_str(), cache.font_flags, &index);
	std::string matched;
	if (!path && match_font_file(cache.font_name.c_str(), cache.font_flags, &matched, &index))
		path = matched.c_str();
	if (!path || !open_font_face(cache, path, index)) {
		blog(LOG_WARNING, "FT2-text: Failed to load font %s", cache.font_name.c_str());
		return false;
	}
	return true;
}

/* The settings' font and antialiasing; false when the font did not load. */
bool use_font(glyph_cache &cache, const layout_settings &s)
{
	if (s.antialiasing != cache.antialiasing) {
		cache.antialiasing = s.antialiasing;
		if (cache.atlas)
			memset(writable_atlas(cache), 0, (size_t)atlas_width * atlas_height);
		cache_preload_glyphs(cache);
	}
	const bool same_font = cache.font_face && cache.font_name == s.font_name &&
			       cache.font_style == s.font_style &&
			       cache.font_flags == s.font_flags && cache.font_size == s.font_size;
	if (same_font)
		return true;
	cache.max_h = 0;
	cache.font_name = s.font_name;
	cache.font_style = s.font_style;
	cache.font_flags = s.font_flags;
	cache.font_size = s.font_size;
	const bool loaded = load_font(cache);
	cache.face_loaded = cache.font_face != nullptr;
	if (!loaded)
		return false;
	cache_preload_glyphs(cache);
	return true;
}

void apply_word_wrap(const glyph_cache &cache, uint32_t custom_width, std::wstring &text)
{
	uint32_t word_width = 0, line_width = 0;
	size_t last_space = 0;
	for (size_t i = 0; i <= text.size(); i++) {
		const bool end = i == text.size();
		if (end || text[i] == L' ' || text[i] == L'\n') {
			if (word_width + line_width > custom_width) {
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
		if (const cached_glyph *glyph = glyph_of(cache, text[i]))
			word_width += (uint32_t)std::max(0, glyph->xadv);
	}
}

/* The width of what is drawn: a glyph that found no room in the atlas
 * takes none. */
uint32_t widest_line(const glyph_cache &cache, const std::wstring &text)
{
	uint32_t line = 0, widest = 0;
	for (wchar_t ch : text) {
		if (ch == L'\n') {
			line = 0;
			continue;
		}
		if (const cached_glyph *glyph = glyph_of(cache, ch))
			line += (uint32_t)std::max(0, glyph->xadv);
		widest = std::max(widest, line);
	}
	return std::min(widest, max_layout_side);
}

void fill_text_vertices(const glyph_cache &cache, const layout_settings &s,
			const std::wstring &text, text_layout &out)
{
	const float start_x = s.outline_text ? 2.0f : 0.0f;
	const float line_step = (float)(cache.max_h + 4);
	float dx = start_x, dy = (float)cache.max_h, max_y = dy;

	for (wchar_t ch : text) {
		/* lines that start beyond what can be shown are not laid out */
		if (dy - (float)cache.max_h >= (float)max_layout_side)
			break;
		if (ch == L'\n') {
			dx = start_x;
			dy += line_step;
			/* empty lines count towards the height too */
			if (dy - (float)cache.max_h < (float)max_layout_side)
				max_y = std::max(max_y, dy);
			continue;
		}
		if (ch == L'\r')
			continue;
		const cached_glyph *glyph = glyph_of(cache, ch);
		if (!glyph)
			continue;
		if (s.custom_width >= 100 && dx + (float)glyph->xadv > (float)s.custom_width) {
			dx = start_x;
			dy += line_step;
			if (dy - (float)cache.max_h >= (float)max_layout_side)
				break;
		}
		const float left = dx + (float)glyph->xoff, top = dy - (float)glyph->yoff;
		const float right = left + (float)glyph->w, bottom = top + (float)glyph->h;
		dx += (float)glyph->xadv;
		if (left >= (float)max_layout_side)
			continue;
		const float xy[6][2] = {{left, top},    {right, top}, {left, bottom},
					{left, bottom}, {right, top}, {right, bottom}};
		const float uv[6][2] = {{glyph->u, glyph->v},  {glyph->u2, glyph->v},
					{glyph->u, glyph->v2}, {glyph->u, glyph->v2},
					{glyph->u2, glyph->v}, {glyph->u2, glyph->v2}};
		for (size_t k = 0; k < 6; k++) {
			vec3 point;
			vec3_set(&point, xy[k][0], xy[k][1], 0.0f);
			vec2 uv_point;
			vec2_set(&uv_point, uv[k][0], uv[k][1]);
			out.points.push_back(point);
			out.uvs.push_back(uv_point);
			/* vertices 0, 1 and 4 are the top ones */
			const bool top_vertex = k == 0 || k == 1 || k == 4;
			out.colors.push_back(s.color[top_vertex ? 0 : 1]);
		}
		max_y = std::max(max_y, bottom);
	}
	out.cy = (uint32_t)std::max(0.0f, max_y);
}

/* The text cut to the lines (after wrapping) that fit in max_layout_side;
 * a chat log keeps its end. */
std::wstring shown_text(const glyph_cache &cache, const layout_settings &s, std::wstring text)
{
	if (s.custom_width > 100 && s.word_wrap)
		apply_word_wrap(cache, s.custom_width, text);
	vek_text::text_bound bound;
	bound.lines = max_layout_side / (cache.max_h + 4) + 1;
	vek_text::bound_text(text, bound, s.log_mode);
	return text;
}

} // namespace

glyph_cache::~glyph_cache()
{
	if (font_face) {
		std::lock_guard lock(ft_text_face_mutex());
		FT_Done_Face(font_face);
	}
}

text_layout lay_out_text(glyph_cache &cache, const layout_settings &settings,
			 const text_origin &origin)
{
	text_layout out;
	out.from_file = origin.from_file;
	if (!use_font(cache, settings))
		return out;
	if (origin.from_file) {
		text_file_load load =
		    load_text_file(origin.text_file, settings.log_mode, origin.log_lines);
		out.status = load.status;
		out.cut = load.cut;
		if (load.status == vek_files::file_status::ok)
			cache.text = std::move(load.text);
	} else {
		cache.text = origin.text;
	}
	if (!cache.font_face)
		return out;

	/* a megabyte of text takes seconds to measure and draws nothing more */
	std::wstring text = cache.text;
	vek_text::text_bound chars;
	chars.chars = max_glyph_draws /
		      (1 + (settings.outline_text ? 8 : 0) + (settings.drop_shadow ? 1 : 0));
	vek_text::bound_text(text, chars, settings.log_mode);
	cache_text_glyphs(cache, text);

	out.laid_out = true;
	out.atlas = cache.atlas;
	out.atlas_version = cache.atlas_version;
	if (text.empty())
		return out;
	out.cx = settings.custom_width < 100 ? widest_line(cache, text) : settings.custom_width;
	fill_text_vertices(cache, settings, shown_text(cache, settings, std::move(text)), out);
	return out;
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

/* Draws the text in black at the given offsets, one after the other. */
void draw_black(ft2_source_data *srcdata, const float (*offsets)[2], size_t count)
{
	gs_matrix_push();
	for (size_t i = 0; i < count; i++) {
		gs_matrix_translate3f(offsets[i][0], offsets[i][1], 0.0f);
		draw_text_vertices(srcdata->black_vbuf, srcdata->tex, srcdata->draw_effect,
				   srcdata->num_verts);
	}
	gs_matrix_identity();
	gs_matrix_pop();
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
