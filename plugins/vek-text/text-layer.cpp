/*
 * Lays text out with Pango and measures it, draws it with Cairo or keeps its outlines. Measuring,
 * drawing and outlining share one route: place checks the input and converts it to UTF-8, then
 * lay_out fills a Placement with the lines, the bounds and the transform to the bitmap. Because
 * that route is shared, a change in lay_out moves measured and drawn text together. Graphics draws
 * in Cairo's premultiplied format and copy_straight converts the result at the end. The calls that
 * tests can make fail ask injected first, before they touch any state.
 */
#include "text-layer.hpp"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace textlayer
{

namespace
{

std::mutex injected_mutex; /* guards injected_call, injected_status */
std::string injected_call;
Status injected_status = Ok;

// Ok is 0, so callers can write "if (Status s = injected(...))" and enter the branch only for a
// failure. An empty stored name matches no call.
Status injected(const char *call)
{
	std::lock_guard lock(injected_mutex);
	return !injected_call.empty() && injected_call == call ? injected_status : Ok;
}

/* Pango takes valid UTF-8 only: code points that are not characters become
 * U+FFFD. */
std::string to_utf8(const wchar_t *text, int length)
{
	std::string out;
	for (int i = 0; length < 0 || i < length; i++) {
		// The unsigned cast turns a negative wchar_t into a value above 0x10FFFF, so it is
		// replaced below as well.
		uint32_t c = (uint32_t)text[i];
		if (c == 0)
			break;
		if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
			c = 0xFFFD;
		if (c < 0x80) {
			out += (char)c;
		} else if (c < 0x800) {
			out += (char)(0xC0 | c >> 6);
			out += (char)(0x80 | (c & 0x3F));
		} else if (c < 0x10000) {
			// Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
			out += (char)(0xE0 | c >> 12);
			out += (char)(0x80 | (c >> 6 & 0x3F));
			out += (char)(0x80 | (c & 0x3F));
		} else {
			out += (char)(0xF0 | c >> 18);
			out += (char)(0x80 | (c >> 12 & 0x3F));
			out += (char)(0x80 | (c >> 6 & 0x3F));
			out += (char)(0x80 | (c & 0x3F));
		}
	}
	return out;
}

void set_source_argb(cairo_t *cr, Argb c)
{
	cairo_set_source_rgba(cr, (c >> 16 & 0xFF) / 255.0, (c >> 8 & 0xFF) / 255.0,
			      (c & 0xFF) / 255.0, (c >> 24) / 255.0);
}

// A line that survived the box's depth limit; index is its number in the Pango layout, used to
// fetch it again for drawing.
struct PlacedLine {
	int index;
	double x, baseline; /* layout pixels */
};

/* Text laid out for one box, with what measuring and drawing need. */
struct Placement {
	// Owned: the destructor drops the reference, which is why copying is disabled.
	PangoLayout *layout = nullptr;
	std::vector<PlacedLine> lines;
	RectF bounds;
	/* Transform from layout pixels to the bitmap: a translation, then a
	 * quarter turn clockwise for vertical text. */
	double tx = 0.0, ty = 0.0;
	bool vertical = false;

	Placement() = default;
	Placement(const Placement &) = delete;
	Placement &operator=(const Placement &) = delete;
	~Placement()
	{
		if (layout)
			g_object_unref(layout);
	}

	// Cairo applies the latest transform to points first, so text is turned about the layout
	// origin and then moved. A vertical layout point (x, y) lands at (tx - y, ty + x).
	void apply(cairo_t *cr) const
	{
		cairo_translate(cr, tx, ty);
		if (vertical)
			cairo_rotate(cr, M_PI / 2.0);
	}
};

// The result is negative when the content is larger than the room: centring 140 in 100 gives -20,
// so it overhangs equally on both sides.
double align_offset(StringAlignment a, double room, double size)
{
	switch (a) {
	case AlignCenter:
		return (room - size) / 2.0;
	case AlignFar:
		return room - size;
	default:
		return 0.0;
	}
}

// Works in layout axes, where "line" runs along the text and "depth" across the lines; vertical
// text swaps which box side limits which. Expects a device with a context and a fresh Placement,
// whose layout it creates.
void lay_out(TextDevice &device, const std::string &utf8, const Font &font, const RectF &box,
	     const StringFormat &format, Placement &p)
{
	p.vertical = (format.flags & FlagVertical) != 0;
	// One positive side is enough to count as a box. A side of 0 then sets no limit in its own
	// direction.
	const bool in_box = box.width > 0.0f || box.height > 0.0f;
	const double line_room = p.vertical ? box.height : box.width;
	const double depth_room = p.vertical ? box.width : box.height;

	p.layout = pango_layout_new(device.context());
	pango_layout_set_font_description(p.layout, font.pango());
	if (font.description().underline || font.description().strikeout) {
		PangoAttrList *attrs = pango_attr_list_new();
		if (font.description().underline)
			pango_attr_list_insert(attrs,
					       pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
		if (font.description().strikeout)
			pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
		pango_layout_set_attributes(p.layout, attrs);
		// The layout holds its own reference to the list, so only the local one is dropped here.
		pango_attr_list_unref(attrs);
	}
	if (in_box && line_room > 0.0 && !(format.flags & FlagNoWrap)) {
		/* One unit more than the box, so text measured at exactly
		 * that width does not wrap again. */
		pango_layout_set_width(p.layout, (int)std::ceil(line_room * PANGO_SCALE) + 1);
		pango_layout_set_wrap(p.layout, PANGO_WRAP_WORD);
	}
	// Without a width set above, Pango aligns the lines against the longest one and not against
	// the box.
	pango_layout_set_alignment(p.layout, format.alignment == AlignCenter ? PANGO_ALIGN_CENTER
					     : format.alignment == AlignFar  ? PANGO_ALIGN_RIGHT
									     : PANGO_ALIGN_LEFT);
	pango_layout_set_text(p.layout, utf8.c_str(), (int)utf8.size());

	// Pango reports an empty line after a final feed. It has to be told apart because it counts in
	// the measured depth but not in the placed one.
	const bool ends_in_feed = !utf8.empty() && utf8.back() == '\n';
	const int line_count = pango_layout_get_line_count(p.layout);
	double u0 = 0.0, u1 = 0.0, depth = 0.0, placed = 0.0;
	bool inked = false;
	PangoLayoutIter *it = pango_layout_get_iter(p.layout);
	int index = 0;
	do {
		PangoRectangle logical;
		pango_layout_iter_get_line_extents(it, nullptr, &logical);
		const double top = logical.y / (double)PANGO_SCALE;
		// Only the top is tested, so a line that starts inside the box is kept whole even if its
		// bottom sticks out.
		if (in_box && depth_room > 0.0 && top >= depth_room)
			break;
		const double bottom = (logical.y + logical.height) / (double)PANGO_SCALE;
		const double left = logical.x / (double)PANGO_SCALE;
		const double right = (logical.x + logical.width) / (double)PANGO_SCALE;
		// Empty lines do not widen the bounds. The first line with width sets both edges,
		// otherwise the initial 0 would stretch the bounds of centred or right-aligned text to the
		// left.
		if (logical.width > 0) {
			u0 = inked ? std::min(u0, left) : left;
			u1 = inked ? std::max(u1, right) : right;
			inked = true;
		}
		depth = bottom;
		if (!(ends_in_feed && index == line_count - 1))
			placed = bottom;
		p.lines.push_back(
		    {index, left, pango_layout_iter_get_baseline(it) / (double)PANGO_SCALE});
		index++;
	} while (pango_layout_iter_next_line(it));
	pango_layout_iter_free(it);

	// Two offsets, one for each depth. With 20-pixel lines, "a\nb\n" measures 60 but places 40;
	// aligned far in a depth of 100, the bounds start at 40 and the text at 60.
	const double measured_at =
	    in_box ? align_offset(format.line_alignment, depth_room, depth) : 0;
	const double placed_at =
	    in_box ? align_offset(format.line_alignment, depth_room, placed) : 0;
	if (p.vertical) {
		p.bounds = {box.x + (float)measured_at, box.y + (float)u0, (float)depth,
			    (float)(u1 - u0)};
		// The turn sends growing depth to the left, so the origin sits at the block's right edge.
		// With box.x 10, near alignment and 40 placed, tx is 50: the first column starts at 50 and
		// the last ends at 10.
		p.tx = box.x + placed_at + placed;
		p.ty = box.y;
	} else {
		p.bounds = {box.x + (float)u0, box.y + (float)measured_at, (float)(u1 - u0),
			    (float)depth};
		p.tx = box.x;
		p.ty = box.y + placed_at;
	}
}

/* Builds the placement when text and font allow it. */
Status place(TextDevice &device, const wchar_t *text, int length, const Font *font,
	     const RectF &box, const StringFormat &format, Placement &p)
{
	// The device check matters because lay_out creates its layout from the device's context, which
	// is null after a failed start.
	if (!font || !text || device.status() != Ok)
		return InvalidParameter;
	lay_out(device, to_utf8(text, length), *font, box, format, p);
	return Ok;
}

void add_line_paths(cairo_t *cr, const Placement &p)
{
	cairo_save(cr);
	p.apply(cr);
	for (const PlacedLine &line : p.lines) {
		cairo_move_to(cr, line.x, line.baseline);
		pango_cairo_layout_line_path(cr,
					     pango_layout_get_line_readonly(p.layout, line.index));
	}
	// Restoring drops the transform but keeps the path, as Cairo does not hold the path in the
	// saved state. A path copied afterwards is therefore in bitmap coordinates.
	cairo_restore(cr);
}

} // namespace

bool startup()
{
	return FcInit() == FcTrue;
}

void shutdown()
{
	/* fontconfig stays loaded: Pango's font maps may still hold its
	 * configuration. */
}

// Holds one failure at a time: a new call replaces the previous name and status.
void inject_failure(const char *call, Status status)
{
	std::lock_guard lock(injected_mutex);
	injected_call = call ? call : "";
	injected_status = status;
}

TextDevice::TextDevice()
{
	map_ = pango_cairo_font_map_new();
	if (map_)
		context_ = pango_font_map_create_context(map_);
	// Also sets the font options on the new context; without a context it just stores the flag.
	set_antialias(true);
}

TextDevice::~TextDevice()
{
	if (context_)
		g_object_unref(context_);
	if (map_)
		g_object_unref(map_);
}

void TextDevice::set_antialias(bool on)
{
	antialias_ = on;
	if (!context_)
		return;
	/* Unhinted outlines and metrics, so sizes scale with the font size
	 * and measuring matches drawing. */
	cairo_font_options_t *options = cairo_font_options_create();
	cairo_font_options_set_antialias(options, on ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
	cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
	cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
	pango_cairo_context_set_font_options(context_, options);
	cairo_font_options_destroy(options);
}

std::unique_ptr<Font> Font::create(TextDevice &device, const FontDescription &desc)
{
	if (desc.face.empty() || desc.height <= 0 || device.status() != Ok)
		return nullptr;
	std::unique_ptr<Font> font(new Font());
	font->desc_ = desc;
	// The cut is made on wide characters before conversion, so it cannot split a UTF-8 sequence.
	font->desc_.face = desc.face.substr(0, 31);
	const std::string family = to_utf8(font->desc_.face.c_str(), -1);
	// Still possible for a face that begins with a zero character, since conversion stops there.
	if (family.empty())
		return nullptr;

	PangoFontDescription *d = pango_font_description_new();
	pango_font_description_set_family(d, family.c_str());
	pango_font_description_set_weight(d, desc.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
	pango_font_description_set_style(d, desc.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
	pango_font_description_set_absolute_size(d, (double)desc.height * PANGO_SCALE);

	/* The height is the cell: scale the size so ascent plus descent fill it. */
	PangoFontMetrics *metrics = pango_context_get_metrics(device.context(), d, nullptr);
	if (metrics) {
		// Metrics are in Pango units at the trial size set above. If height 40 gives a cell of 50
		// pixels, the new size is 40 * 40 / 50 = 32, whose cell is 40. A cell of 0 keeps the trial
		// size.
		const int cell = pango_font_metrics_get_ascent(metrics) +
				 pango_font_metrics_get_descent(metrics);
		if (cell > 0)
			pango_font_description_set_absolute_size(d, (double)desc.height *
									desc.height * PANGO_SCALE *
									PANGO_SCALE / cell);
		pango_font_metrics_unref(metrics);
	}
	font->pango_ = d;
	return font;
}

Font::~Font()
{
	if (pango_)
		pango_font_description_free(pango_);
}

StringFormat StringFormat::generic_typographic()
{
	StringFormat f;
	f.flags = 0x2000 | 0x4000 | FlagNoFitBlackBox;
	f.trimming = TrimNone;
	return f;
}

std::unique_ptr<Brush> Brush::solid(Argb colour)
{
	std::unique_ptr<Brush> brush(new Brush());
	brush->pattern_ =
	    cairo_pattern_create_rgba((colour >> 16 & 0xFF) / 255.0, (colour >> 8 & 0xFF) / 255.0,
				      (colour & 0xFF) / 255.0, (colour >> 24) / 255.0);
	return brush;
}

std::unique_ptr<Brush> Brush::linear_gradient(const RectF &rect, Argb c1, Argb c2, float angle,
					      bool scalable, bool tile)
{
	const double theta = angle * M_PI / 180.0;
	double dx = std::cos(theta), dy = std::sin(theta);
	if (scalable) {
		/* tan' = tan x height / width */
		const double a = std::atan2(dy * rect.height, dx * rect.width);
		dx = std::cos(a);
		dy = std::sin(a);
	}
	/* From the corner that projects least on the direction to the one that
	 * projects most. */
	const double xs[4] = {rect.x, rect.x + rect.width, rect.x, rect.x + rect.width};
	const double ys[4] = {rect.y, rect.y, rect.y + rect.height, rect.y + rect.height};
	int lo = 0;
	double pmin = 0.0, pmax = 0.0;
	for (int i = 0; i < 4; i++) {
		// Projections onto the direction decide the start corner, and the first wins a tie. For a
		// 200 by 100 rect at the origin, angle 0 starts at (0, 0) and angle 180 at (200, 0), each
		// with a span of 200.
		const double p = xs[i] * dx + ys[i] * dy;
		if (i == 0 || p < pmin) {
			pmin = p;
			lo = i;
		}
		if (i == 0 || p > pmax)
			pmax = p;
	}
	// Keeps the two end points apart when the rect has no extent along the direction.
	const double span = std::max(pmax - pmin, 1e-6);
	std::unique_ptr<Brush> brush(new Brush());
	brush->pattern_ =
	    cairo_pattern_create_linear(xs[lo], ys[lo], xs[lo] + dx * span, ys[lo] + dy * span);
	for (auto [offset, c] : {std::pair{0.0, c1}, std::pair{1.0, c2}})
		cairo_pattern_add_color_stop_rgba(brush->pattern_, offset, (c >> 16 & 0xFF) / 255.0,
						  (c >> 8 & 0xFF) / 255.0, (c & 0xFF) / 255.0,
						  (c >> 24) / 255.0);
	cairo_pattern_set_extend(brush->pattern_, tile ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_PAD);
	return brush;
}

Brush::~Brush()
{
	if (pattern_)
		cairo_pattern_destroy(pattern_);
}

Status Pen::set_line_join(LineJoin j)
{
	// On failure the previous join stays in place.
	if (Status s = injected("SetLineJoin"))
		return s;
	join = j;
	return Ok;
}

GraphicsPath::~GraphicsPath()
{
	for (cairo_path_t *part : parts_)
		cairo_path_destroy(part);
}

Status GraphicsPath::add_string(TextDevice &device, const wchar_t *text, int length,
				const Font *font, const RectF &box, const StringFormat &format)
{
	if (Status s = injected("AddString"))
		return s;
	Placement p;
	if (Status s = place(device, text, length, font, box, format, p))
		return s;
	// One pixel is enough, because the context only builds a path and nothing is painted.
	cairo_surface_t *scratch = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
	cairo_t *cr = cairo_create(scratch);
	add_line_paths(cr, p);
	cairo_path_t *part = cairo_copy_path(cr);
	const Status status = part->status == CAIRO_STATUS_SUCCESS ? Ok : OutOfMemory;
	// On success parts_ owns the copy until the destructor; repeated calls append further parts.
	if (status == Ok)
		parts_.push_back(part);
	else
		cairo_path_destroy(part);
	cairo_destroy(cr);
	cairo_surface_destroy(scratch);
	return status;
}

Graphics::Graphics(TextDevice &device, uint32_t cx, uint32_t cy) : device_(device), cx_(cx), cy_(cy)
{
	surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, (int)cx, (int)cy);
	cr_ = cairo_create(surface_);
	cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
}

Graphics::Graphics(TextDevice &device, cairo_surface_t *surface, uint32_t cx, uint32_t cy)
    : device_(device), cx_(cx), cy_(cy)
{
	// Takes its own reference, so the destructor can release the surface the same way for both
	// constructors.
	surface_ = cairo_surface_reference(surface);
	cr_ = cairo_create(surface_);
	cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
}

Graphics::~Graphics()
{
	cairo_destroy(cr_);
	cairo_surface_destroy(surface_);
}

// Cairo contexts keep their first error and ignore later drawing, so this also reports a failure
// from an earlier call or from creating the surface.
Status Graphics::status() const
{
	return cairo_status(cr_) == CAIRO_STATUS_SUCCESS ? Ok : OutOfMemory;
}

void Graphics::set_smoothing(bool on)
{
	cairo_set_antialias(cr_, on ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
}

Status Graphics::clear(Argb colour)
{
	if (Status s = injected("Clear"))
		return s;
	cairo_save(cr_);
	// SOURCE replaces pixels, alpha included. With OVER, clearing to a transparent colour would
	// leave the old picture.
	cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
	set_source_argb(cr_, colour);
	cairo_paint(cr_);
	cairo_restore(cr_);
	return status();
}

Status Graphics::fill_rectangle(const Brush &brush, const RectF &rect)
{
	if (Status s = injected("FillRectangle"))
		return s;
	cairo_save(cr_);
	cairo_rectangle(cr_, rect.x, rect.y, rect.width, rect.height);
	cairo_set_source(cr_, brush.pattern());
	cairo_fill(cr_);
	cairo_restore(cr_);
	return status();
}

Status Graphics::draw_string(const wchar_t *text, int length, const Font *font, const RectF &box,
			     const StringFormat &format, const Brush &brush)
{
	if (Status s = injected("DrawString"))
		return s;
	Placement p;
	if (Status s = place(device_, text, length, font, box, format, p))
		return s;
	cairo_save(cr_);
	/* The brush keeps the bitmap's space; the turn applies to the text. */
	cairo_set_source(cr_, brush.pattern());
	p.apply(cr_);
	for (const PlacedLine &line : p.lines) {
		cairo_move_to(cr_, line.x, line.baseline);
		pango_cairo_show_layout_line(cr_,
					     pango_layout_get_line_readonly(p.layout, line.index));
	}
	cairo_restore(cr_);
	return status();
}

void Graphics::begin_path(const GraphicsPath &path)
{
	cairo_save(cr_);
	// The current path survives save and restore, so leftovers from earlier drawing must be
	// dropped first.
	cairo_new_path(cr_);
	for (cairo_path_t *part : path.parts())
		cairo_append_path(cr_, part);
}

Status Graphics::draw_path(const Pen &pen, const GraphicsPath &path)
{
	if (Status s = injected("DrawPath"))
		return s;
	begin_path(path);
	set_source_argb(cr_, pen.colour);
	// The stroke is centred on the outline: a width of 4 reaches 2 pixels to either side.
	cairo_set_line_width(cr_, pen.width);
	cairo_set_line_join(cr_, pen.join == JoinRound   ? CAIRO_LINE_JOIN_ROUND
				 : pen.join == JoinBevel ? CAIRO_LINE_JOIN_BEVEL
							 : CAIRO_LINE_JOIN_MITER);
	cairo_stroke(cr_);
	cairo_restore(cr_);
	return status();
}

Status Graphics::fill_path(const Brush &brush, const GraphicsPath &path)
{
	if (Status s = injected("FillPath"))
		return s;
	begin_path(path);
	// Areas covered by an even number of contours stay empty. The restore below brings back the
	// previous rule.
	cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
	cairo_set_source(cr_, brush.pattern());
	cairo_fill(cr_);
	cairo_restore(cr_);
	return status();
}

// The caller provides cx * cy * 4 bytes; output rows are packed without the surface's stride
// padding.
void Graphics::copy_straight(uint8_t *out) const
{
	// Pending drawing must reach memory before the pixels are read directly.
	cairo_surface_flush(surface_);
	const uint8_t *data = cairo_image_surface_get_data(surface_);
	const int stride = cairo_image_surface_get_stride(surface_);
	if (!data) {
		/* A surface that could not be made: a blank bitmap. */
		memset(out, 0, (size_t)cx_ * cy_ * 4);
		return;
	}
	for (uint32_t y = 0; y < cy_; y++) {
		const uint32_t *row = reinterpret_cast<const uint32_t *>(data + (size_t)y * stride);
		for (uint32_t x = 0; x < cx_; x++, out += 4) {
			const uint32_t px = row[x];
			const uint32_t a = px >> 24;
			uint32_t r = px >> 16 & 0xFF, g = px >> 8 & 0xFF, b = px & 0xFF;
			if (a != 0 && a != 255) {
				// Undoes premultiplication with rounding: red 64 at alpha 128 gives (64 * 255 +
				// 64) / 128 = 128. The clamp covers a colour value above its alpha.
				r = std::min(255u, (r * 255 + a / 2) / a);
				g = std::min(255u, (g * 255 + a / 2) / a);
				b = std::min(255u, (b * 255 + a / 2) / a);
			}
			out[0] = (uint8_t)b;
			out[1] = (uint8_t)g;
			out[2] = (uint8_t)r;
			out[3] = (uint8_t)a;
		}
	}
}

Status measure_string(TextDevice &device, const wchar_t *text, int length, const Font *font,
		      const RectF &box, const StringFormat &format, RectF *bounds)
{
	if (Status s = injected("MeasureString"))
		return s;
	if (!bounds)
		return InvalidParameter;
	Placement p;
	// On failure the caller's bounds are left untouched.
	if (Status s = place(device, text, length, font, box, format, p))
		return s;
	*bounds = p.bounds;
	return Ok;
}

} // namespace textlayer
