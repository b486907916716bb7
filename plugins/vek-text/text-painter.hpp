#pragma once

/* Lays the rich text source's text out and draws it into a bitmap. A long
 * text takes seconds, so the source runs this on a worker and uploads the
 * bitmap on the graphics thread; a painter is used by one thread at a time
 * (its device and font are that thread's). */

#include "text-layer.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

/* Everything the picture depends on; a copy goes with each job. */
struct TextLook {
	std::wstring text;
	std::wstring face;
	int face_size = 0;
	bool bold = false, italic = false, underline = false, strikeout = false;

	uint32_t color = 0, color2 = 0;
	float gradient_dir = 0.0f;
	uint32_t opacity = 0, opacity2 = 0;
	uint32_t bk_color = 0, bk_opacity = 0;

	textlayer::StringAlignment align = textlayer::AlignNear;
	textlayer::StringAlignment valign = textlayer::AlignNear;
	bool antialiasing = true, vertical = false, use_outline = false;

	float outline_size = 0.0f;
	uint32_t outline_color = 0, outline_opacity = 0;

	bool use_extents = false, wrap = false;
	uint32_t extents_cx = 0, extents_cy = 0;
	/* a chat log: what cannot be shown goes from its start */
	bool keep_end = false;
};

/* Text beyond this many characters is not laid out: no texture shows more,
 * and a megabyte takes seconds to lay out. */
constexpr size_t text_layout_chars = 65536;

/* The text cut to what a texture of the largest size can show. */
std::wstring text_to_show(const TextLook &look);

/* Straight BGRA rows of width * 4 bytes. */
struct TextBitmap {
	uint32_t width = 0, height = 0;
	std::vector<uint8_t> bits;
};

/* Paints on one thread at a time; recycle() from any thread. */
class TextPainter
{
      public:
	TextPainter() = default;
	~TextPainter();
	TextPainter(const TextPainter &) = delete;
	TextPainter &operator=(const TextPainter &) = delete;

	/* name labels the warnings of failed layer calls. */
	TextBitmap paint(const TextLook &look, const std::string &name);
	/* Hands back the bytes of a painted bitmap once they were uploaded. */
	void recycle(std::vector<uint8_t> &&bits);

      private:
	void use_font(const TextLook &look);
	void set_alignment(const TextLook &look, textlayer::StringFormat &format) const;
	void remove_newline_padding(const TextLook &look, const textlayer::StringFormat &format,
				    textlayer::RectF &box);
	void calculate_sizes(const TextLook &look, const textlayer::StringFormat &format,
			     textlayer::RectF &bounding_box, uint32_t &width, uint32_t &height);
	void draw_outlined(const TextLook &look, textlayer::Graphics &graphics,
			   const textlayer::RectF &box, const textlayer::StringFormat &format,
			   const textlayer::Brush &brush);
	void warn(const char *method, const char *call, textlayer::Status status) const;

	/* A chat log's bitmap is megabytes: fresh ones cost a page fault per
	 * page each paint, so the surface and the bytes are kept for the next. */
	cairo_surface_t *blank_canvas(uint32_t cx, uint32_t cy);
	std::vector<uint8_t> take_spare_bits();

	textlayer::TextDevice device;
	cairo_surface_t *canvas = nullptr;
	std::mutex spare_mutex;
	std::vector<uint8_t> spare_bits;
	std::unique_ptr<textlayer::Font> font;
	textlayer::FontDescription font_made_for;
	bool font_made = false;
	std::string name_;
};
