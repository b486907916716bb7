#pragma once

/* The FreeType text source: its record and what its parts share.
 *
 * update, video_tick and video_render run on the graphics thread one after
 * the other (the core defers a video source's update to its tick); create,
 * destroy and get_properties run on the core's calling threads. The record
 * is therefore not locked; only the file loader, whose worker reads the
 * text file, has a lock of its own. */

#include "text-files.h"

#include <vek-module.h>
#include <vek.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ft_text
{

constexpr uint32_t atlas_width = 2048;
constexpr uint32_t atlas_height = 2048;
constexpr size_t glyph_slot_count = 65535;
/* Font sizes in pixels: a glyph of the largest and a second beside it fit
 * in the atlas. */
constexpr uint32_t min_font_size = 1;
constexpr uint32_t max_font_size = atlas_height / 2;

struct cached_glyph {
	float u, v, u2, v2; /* s0, t0, s1, t1 */
	uint32_t w, h;
	int32_t xoff, yoff;
	int32_t xadv;
};

struct ft2_source_data {
	/* names of the loaded font; empty with no font */
	std::string font_name, font_style;
	uint16_t font_size = 0;
	uint32_t font_flags = 0;
	bool file_load_failed = false, from_file = false, antialiasing = false;
	std::string text_file;
	std::wstring text;
	int64_t file_time = 0;
	bool file_changed = false;
	uint64_t last_checked = 0;
	uint32_t cx = 0, cy = 0, max_h = 0, custom_width = 0, effect_margin = 0;
	uint32_t texbuf_x = 0, texbuf_y = 0;
	uint32_t color[2] = {0, 0};

	/* one 0xFF000000 per vertex, for the outline and shadow passes */
	uint32_t *colorbuf = nullptr;
	gs_texture_t *tex = nullptr;
	std::vector<std::unique_ptr<cached_glyph>> cacheglyphs =
	    std::vector<std::unique_ptr<cached_glyph>>(glyph_slot_count);
	FT_Face font_face = nullptr;
	/* atlas_width x atlas_height, allocated when a font loads */
	std::unique_ptr<uint8_t[]> texbuf;
	gs_vertexbuffer_t *vbuf = nullptr;
	gs_effect_t *draw_effect = nullptr;
	bool outline_text = false, drop_shadow = false, log_mode = false, word_wrap = false;
	uint32_t log_lines = 0;
	vek_source_t *src = nullptr;
	/* reads the file off the graphics thread; the tick swaps the text in */
	vek_files::background_loader<text_file_load> file_loader;
};

/* Glyph cache, layout and drawing (glyph-cache.cpp). */
void cache_text_glyphs(ft2_source_data *srcdata, const std::wstring &text);
void cache_preload_glyphs(ft2_source_data *srcdata);
void build_text_layout(ft2_source_data *srcdata);
void draw_text_vertices(gs_vertexbuffer_t *vbuf, gs_texture_t *tex, gs_effect_t *effect,
			uint32_t num_verts);
void draw_text_outline(ft2_source_data *srcdata);
void draw_text_shadow(ft2_source_data *srcdata);

/* The module's clock for the file watch (ft-text.cpp). */
uint64_t ft_text_now(void);

/* The module-wide FreeType state (ft-text.cpp). */
bool ft_text_initialized(void);
FT_Library ft_text_library(void);
bool ft_text_init_once(void);

void register_text_source(void);

} // namespace ft_text
