/*
 * Turns a TextLook into a bitmap of straight BGRA rows. paint bounds the text, picks the font,
 * sets the alignment, measures, fills the background and then draws plain or outlined text; the
 * order matters because measuring needs the font, and the measured box is the one drawn into.
 * Failed layer calls that return a status are logged under the source's name and painting goes on.
 * Font, cairo surface and byte buffer are kept between paints, and a mutex guards only the byte
 * buffer, since recycle may return it from another thread.
 */
#include "text-painter.hpp"
#include "text-size.hpp"

#include <cairo.h>
#include <util/base.h>
#include <util/text-bound.hpp>

#include <algorithm>
#include <cstring>

using namespace textlayer;

std::wstring text_to_show(const TextLook &look)
{
	/* a line (or column) is at least a cell high, a character at least a
	 * quarter cell wide; Pango's sizes also wrap past two million pixels */
	const uint32_t cell = (uint32_t)std::max(look.face_size, 1);
	vek_text::text_bound bound;
	// With a face_size of 36 this allows 16384 / 36 + 2 = 457 lines and, without wrapping, 65536 /
	// 36 + 1 = 1821 characters per line. When text wraps inside extents, one long line folds into
	// many, so no bound per line is set and only the line count and the total apply.
	bound.lines = text_max_side / cell + 2;
	if (!(look.use_extents && look.wrap))
		bound.line_chars = 4 * text_max_side / cell + 1;
	bound.chars = text_layout_chars;
	std::wstring text = look.text;
	vek_text::bound_text(text, bound, look.keep_end);
	return text;
}

void TextPainter::warn(const char *method, const char *call, Status status) const
{
	blog(LOG_WARNING, "[%s] %s: %s failed (%d)", name_.c_str(), method, call, (int)status);
}

void TextPainter::use_font(const TextLook &look)
{
	FontDescription desc;
	desc.face = look.face;
	desc.height = look.face_size;
	desc.bold = look.bold;
	desc.italic = look.italic;
	desc.underline = look.underline;
	desc.strikeout = look.strikeout;
	const FontDescription &had = font_made_for;
	if (font_made && had.face == desc.face && had.height == desc.height &&
	    had.bold == desc.bold && had.italic == desc.italic && had.underline == desc.underline &&
	    had.strikeout == desc.strikeout)
		return;

	// The request is remembered before any fallback, so a face that cannot be made leads to Arial
	// once and is not tried again on each paint. font_made covers the first call, when
	// font_made_for holds no real request yet.
	font_made_for = desc;
	font_made = true;
	font.reset();
	if (!desc.face.empty())
		font = Font::create(device, desc);
	if (!font) {
		desc.face = L"Arial";
		font = Font::create(device, desc);
	}
}

void TextPainter::set_alignment(const TextLook &look, StringFormat &format) const
{
	// Trailing spaces are measured too, so text ending in blanks gets a box that includes them.
	format.flags = FlagMeasureTrailingSpaces | FlagNoFitBlackBox;
	if (look.vertical)
		format.flags |= FlagVertical | FlagRightToLeft;
	format.trimming = TrimWord;

	// In vertical text the lines are columns and the axes trade places: align then moves the
	// columns, and valign moves the characters along a column.
	if (!look.vertical) {
		format.alignment = look.align;
		format.line_alignment = look.valign;
	} else {
		/* left, centre, right become far, centre, near */
		format.line_alignment = (StringAlignment)(2 - (int)look.align);
		format.alignment = look.valign;
	}
}

void TextPainter::remove_newline_padding(const TextLook &look, const StringFormat &format,
					 RectF &box)
{
	RectF before, after;
	// The lengths 2 and 3 count the terminating null, as calculate_sizes does with size() + 1, so
	// the two results differ only by the effect of the newline.
	Status stat = measure_string(device, L"W", 2, font.get(), RectF{}, format, &before);
	if (stat != Ok)
		warn("TextSource::RemoveNewlinePadding", "MeasureString (without newline)", stat);
	stat = measure_string(device, L"W\n", 3, font.get(), RectF{}, format, &after);
	if (stat != Ok)
		warn("TextSource::RemoveNewlinePadding", "MeasureString (with newline)", stat);

	// If "W" measures 40 high and "W\n" 80, dy is 40: the height of horizontal text shrinks by 40,
	// and the box moves up by 20 when centred or by 40 when aligned to the bottom.
	const float dx = after.width - before.width;
	const float dy = after.height - before.height;

	if (!look.vertical) {
		if (look.valign == AlignCenter)
			box.y -= dy * 0.5f;
		else if (look.valign == AlignFar)
			box.y -= dy;
		// A difference of a pixel or more is taken off less one pixel, a smaller one whole: 3
		// removes 2, and 0.5 removes 0.5.
		box.width -= dx >= 1.0f ? dx - 1.0f : dx;
		box.height -= dy;
	} else {
		/* The empty last column lies beyond the text on the far side
		 * of the line alignment, which "left" selects. */
		if (look.align == AlignCenter)
			box.x -= dx * 0.5f;
		else if (look.align == AlignNear)
			box.x -= dx;
		box.width -= dx;
		box.height -= dy >= 1.0f ? dy - 1.0f : dy;
	}
}

void TextPainter::calculate_sizes(const TextLook &look, const StringFormat &format,
				  RectF &bounding_box, uint32_t &width, uint32_t &height)
{
	RectF layout_box, measured;
	bounding_box = RectF{};

	if (!look.text.empty()) {
		const int length = (int)look.text.size() + 1;
		if (look.use_extents && look.wrap) {
			layout_box.width = (float)look.extents_cx;
			layout_box.height = (float)look.extents_cy;
			// The pen is centred on the glyph edge, so half the outline sticks out on each side.
			// With extents 200 wide and an outline of 4, text wraps at 196 and paint later shifts
			// the box by 2.
			if (look.use_outline) {
				layout_box.width -= look.outline_size;
				layout_box.height -= look.outline_size;
			}
			Status stat = measure_string(device, look.text.c_str(), length, font.get(),
						     layout_box, format, &bounding_box);
			if (stat != Ok)
				warn("TextSource::CalculateTextSizes", "MeasureString (wrapped)",
				     stat);
			measured = bounding_box;
		} else {
			Status stat = measure_string(device, look.text.c_str(), length, font.get(),
						     RectF{}, format, &bounding_box);
			if (stat != Ok)
				warn("TextSource::CalculateTextSizes",
				     "MeasureString (non-wrapped)", stat);
			bounding_box.x = 0.0f;
			bounding_box.y = 0.0f;
			// Saved before trimming: the bitmap's size comes from the trimmed box, while drawing
			// uses the full measured width and height, restored at the end.
			measured = bounding_box;
			remove_newline_padding(look, format, bounding_box);
			if (look.use_outline) {
				bounding_box.width += look.outline_size;
				bounding_box.height += look.outline_size;
			}
		}
	}

	// Empty or very small text still gets one face size of height, or of width when vertical,
	// before extents and the clamp apply.
	const int face_size = look.face_size;
	if (look.vertical) {
		if (bounding_box.width < face_size) {
			width = (uint32_t)std::max(face_size, 0);
			bounding_box.width = (float)face_size;
		} else {
			width = (uint32_t)(bounding_box.width + 0.0001f);
		}
		height = (uint32_t)(bounding_box.height + 0.0001f);
	} else {
		if (bounding_box.height < face_size) {
			height = (uint32_t)std::max(face_size, 0);
			bounding_box.height = (float)face_size;
		} else {
			// The small addition absorbs float error before the cast truncates: 41.99995 becomes
			// 42, not 41.
			height = (uint32_t)(bounding_box.height + 0.0001f);
		}
		width = (uint32_t)(bounding_box.width + 0.0001f);
	}

	if (look.use_extents) {
		width = look.extents_cx;
		height = look.extents_cy;
	}

	// Odd sides grow by one, such as 41 to 42. The clamp comes afterwards and has the last word on
	// the size.
	if (width % 2)
		width++;
	if (height % 2)
		height++;

	text_clamp_size(width, height);

	bounding_box.width = measured.width;
	bounding_box.height = measured.height;
}

// Strokes first and fills second, so the fill covers the inner half of the stroke: the letters
// keep their full shape, and an outline of 4 shows as 2 pixels around them.
void TextPainter::draw_outlined(const TextLook &look, Graphics &graphics, const RectF &box,
				const StringFormat &format, const Brush &brush)
{
	GraphicsPath path;
	Status stat = path.add_string(device, look.text.c_str(), (int)look.text.size(), font.get(),
				      box, format);
	if (stat != Ok)
		warn("TextSource::RenderText", "path.AddString", stat);

	Pen pen;
	pen.colour = make_argb(look.outline_opacity, look.outline_color);
	pen.width = look.outline_size;
	// Round joins keep sharp glyph corners from growing long spikes under a thick pen.
	stat = pen.set_line_join(JoinRound);
	if (stat != Ok)
		warn("TextSource::RenderOutlineText", "pen.SetLineJoin", stat);

	stat = graphics.draw_path(pen, path);
	if (stat != Ok)
		warn("TextSource::RenderOutlineText", "graphics.DrawPath", stat);

	stat = graphics.fill_path(brush, path);
	if (stat != Ok)
		warn("TextSource::RenderOutlineText", "graphics.FillPath", stat);
}

TextBitmap TextPainter::paint(const TextLook &given, const std::string &name)
{
	// Works on a copy, because the text may be shortened while the caller's look must stay whole.
	TextLook look = given;
	look.text = text_to_show(given);
	name_ = name;
	device.set_antialias(look.antialiasing);
	use_font(look);

	StringFormat format = StringFormat::generic_typographic();
	set_alignment(look, format);

	RectF box;
	TextBitmap bitmap;
	calculate_sizes(look, format, box, bitmap.width, bitmap.height);

	bitmap.bits = take_spare_bits();
	bitmap.bits.resize((size_t)bitmap.width * bitmap.height * 4);
	Graphics graphics(device, blank_canvas(bitmap.width, bitmap.height), bitmap.width,
			  bitmap.height);

	const RectF whole{0.0f, 0.0f, (float)bitmap.width, (float)bitmap.height};
	// A single colour goes through the gradient brush as well; ApplySettings makes both ends equal
	// when the gradient is off.
	std::unique_ptr<Brush> brush = Brush::linear_gradient(
	    whole, make_argb(look.opacity, look.color), make_argb(look.opacity2, look.color2),
	    look.gradient_dir, true, true);

	const Argb back =
	    !look.text.empty() || look.use_extents ? make_argb(look.bk_opacity, look.bk_color) : 0;
	Status stat;
	// Without extents, a bitmap larger than the box, for instance through rounding to even sides
	// or an outline, is cleared to transparent and only the box gets the background. Otherwise the
	// background covers the whole bitmap.
	if ((bitmap.width > box.width || bitmap.height > box.height) && !look.use_extents) {
		stat = graphics.clear(0);
		if (stat != Ok)
			warn("TextSource::RenderText", "graphics_bitmap.Clear", stat);
		std::unique_ptr<Brush> bk_brush = Brush::solid(back);
		stat = graphics.fill_rectangle(*bk_brush, box);
		if (stat != Ok)
			warn("TextSource::RenderText", "graphics_bitmap.FillRectangle", stat);
	} else {
		stat = graphics.clear(back);
		if (stat != Ok)
			warn("TextSource::RenderText", "graphics_bitmap.Clear", stat);
	}

	graphics.set_smoothing(look.antialiasing);

	if (!look.text.empty()) {
		if (look.use_outline) {
			box.x += look.outline_size * 0.5f;
			box.y += look.outline_size * 0.5f;
			draw_outlined(look, graphics, box, format, *brush);
		} else {
			stat = graphics.draw_string(look.text.c_str(), (int)look.text.size(),
						    font.get(), box, format, *brush);
			if (stat != Ok)
				warn("TextSource::RenderText", "graphics_bitmap.DrawString", stat);
		}
	}

	graphics.copy_straight(bitmap.bits.data());
	return bitmap;
}

TextPainter::~TextPainter()
{
	if (canvas)
		cairo_surface_destroy(canvas);
}

/* The kept surface, all zero as a new one is; a new one for another size. */
cairo_surface_t *TextPainter::blank_canvas(uint32_t cx, uint32_t cy)
{
	if (canvas && ((uint32_t)cairo_image_surface_get_width(canvas) != cx ||
		       (uint32_t)cairo_image_surface_get_height(canvas) != cy)) {
		cairo_surface_destroy(canvas);
		canvas = nullptr;
	}
	if (!canvas) {
		canvas = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, (int)cx, (int)cy);
		return canvas;
	}
	// cairo wants a flush before its pixels are written directly and a mark_dirty afterwards, or
	// it may go on with stale state. The data pointer can be null for a surface in an error state,
	// hence the test.
	cairo_surface_flush(canvas);
	if (unsigned char *data = cairo_image_surface_get_data(canvas))
		memset(data, 0, (size_t)cairo_image_surface_get_stride(canvas) * cy);
	cairo_surface_mark_dirty(canvas);
	return canvas;
}

// Leaves spare_bits empty, so one buffer cannot serve two bitmaps. If nothing was returned since
// the last paint, the caller gets an empty vector and its resize allocates.
std::vector<uint8_t> TextPainter::take_spare_bits()
{
	std::lock_guard lock(spare_mutex);
	return std::move(spare_bits);
}

// Only one buffer is kept: a second call before the next paint replaces the first.
void TextPainter::recycle(std::vector<uint8_t> &&bits)
{
	std::lock_guard lock(spare_mutex);
	spare_bits = std::move(bits);
}
