#pragma once

/* A small 2-D text layer: fonts, string formats, measuring, drawing strings
 * and outlined paths into a 32-bit bitmap, over Pango layouts drawn by Cairo
 * on an image surface. Calls return the status numbers the source logs.
 *
 * Objects are not shared between threads: a TextDevice and everything made
 * with it belong to the thread that uses them (the source's graphics thread).
 *
 * Layout rules the source relies on:
 * - measuring follows the typographic format: no padding, trailing spaces
 *   count, and a trailing line feed counts as one more (empty) line;
 * - that empty last line is measured but not placed: line alignment positions
 *   the lines that carry text;
 * - in a box, lines wrap at words and lines starting below the box's height
 *   are neither measured nor drawn;
 * - vertical text is horizontal lines turned 90 degrees clockwise: columns run
 *   top to bottom and follow each other from right to left. Line alignment
 *   near puts them at the box's left, far at its right. */

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct _PangoContext PangoContext;
typedef struct _PangoFontMap PangoFontMap;
typedef struct _PangoFontDescription PangoFontDescription;
typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct cairo_path cairo_path_t;
typedef struct _cairo_pattern cairo_pattern_t;

namespace textlayer
{

enum Status {
	Ok = 0,
	GenericError = 1,
	InvalidParameter = 2,
	OutOfMemory = 3,
	FontFamilyNotFound = 14,
};

enum StringAlignment { AlignNear = 0, AlignCenter = 1, AlignFar = 2 };

/* Format flags that the layer acts on. */
enum : uint32_t {
	FlagRightToLeft = 0x1,
	FlagVertical = 0x2,
	FlagNoFitBlackBox = 0x4,
	FlagMeasureTrailingSpaces = 0x800,
	FlagNoWrap = 0x1000,
};

enum Trimming { TrimNone = 0, TrimCharacter = 1, TrimWord = 2 };

struct RectF {
	float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
};

/* 0xAARRGGBB, straight alpha. */
using Argb = uint32_t;

inline Argb make_argb(uint32_t alpha, uint32_t rgb)
{
	return (alpha & 0xFF) << 24 | (rgb & 0xFFFFFF);
}

/* Makes fontconfig ready; module load. False when it cannot start. */
bool startup();
void shutdown();

/* Makes the named layer call fail with the status until cleared with an
 * empty name; for tests. Names: "MeasureString", "Clear", "FillRectangle",
 * "DrawString", "AddString", "SetLineJoin", "DrawPath", "FillPath". */
void inject_failure(const char *call, Status status);

/* The font machinery one source measures and draws with. */
class TextDevice
{
      public:
	TextDevice();
	~TextDevice();
	TextDevice(const TextDevice &) = delete;
	TextDevice &operator=(const TextDevice &) = delete;

	Status status() const { return context_ ? Ok : GenericError; }
	/* Glyph antialiasing of everything measured and drawn from now on. */
	void set_antialias(bool on);
	bool antialias() const { return antialias_; }
	PangoContext *context() const { return context_; }

      private:
	PangoFontMap *map_ = nullptr;
	PangoContext *context_ = nullptr;
	bool antialias_ = true;
};

struct FontDescription {
	std::wstring face;  /* at most 31 characters are used */
	int32_t height = 0; /* cell height in pixels: ascent plus descent */
	bool bold = false, italic = false, underline = false, strikeout = false;
};

class Font
{
      public:
	/* Null when the description cannot make a font (empty face, no size). */
	static std::unique_ptr<Font> create(TextDevice &device, const FontDescription &desc);
	~Font();
	Font(const Font &) = delete;
	Font &operator=(const Font &) = delete;

	const FontDescription &description() const { return desc_; }
	const PangoFontDescription *pango() const { return pango_; }

      private:
	Font() = default;
	FontDescription desc_;
	PangoFontDescription *pango_ = nullptr;
};

struct StringFormat {
	uint32_t flags = 0;
	StringAlignment alignment = AlignNear;
	StringAlignment line_alignment = AlignNear;
	Trimming trimming = TrimNone;

	/* Typographic: no padding, no clipping, a line limit. */
	static StringFormat generic_typographic();
};

class Brush
{
      public:
	static std::unique_ptr<Brush> solid(Argb colour);
	/* A linear gradient over rect from c1 to c2 at angle degrees
	 * (clockwise, 0 pointing right). Scalable angles follow the rect's
	 * aspect; tiling repeats it beyond the rect. */
	static std::unique_ptr<Brush> linear_gradient(const RectF &rect, Argb c1, Argb c2,
						      float angle, bool scalable, bool tile);
	~Brush();
	Brush(const Brush &) = delete;
	Brush &operator=(const Brush &) = delete;
	cairo_pattern_t *pattern() const { return pattern_; }

      private:
	Brush() = default;
	cairo_pattern_t *pattern_ = nullptr;
};

enum LineJoin { JoinMiter = 0, JoinBevel = 1, JoinRound = 2 };

struct Pen {
	Argb colour = 0xFF000000;
	float width = 1.0f;
	LineJoin join = JoinMiter;
	Status set_line_join(LineJoin j);
};

class GraphicsPath
{
      public:
	GraphicsPath() = default;
	~GraphicsPath();
	GraphicsPath(const GraphicsPath &) = delete;
	GraphicsPath &operator=(const GraphicsPath &) = delete;

	/* Adds the outlines of text laid out as DrawString would. */
	Status add_string(TextDevice &device, const wchar_t *text, int length, const Font *font,
			  const RectF &box, const StringFormat &format);
	const std::vector<cairo_path_t *> &parts() const { return parts_; }

      private:
	std::vector<cairo_path_t *> parts_;
};

/* A 32-bit bitmap of cx x cy pixels to draw on. */
class Graphics
{
      public:
	Graphics(TextDevice &device, uint32_t cx, uint32_t cy);
	/* Draws on an ARGB32 surface of cx x cy of the caller's, which it
	 * holds a reference to while it lives; a surface that could not be
	 * made gives a blank bitmap of that size. */
	Graphics(TextDevice &device, cairo_surface_t *surface, uint32_t cx, uint32_t cy);
	~Graphics();
	Graphics(const Graphics &) = delete;
	Graphics &operator=(const Graphics &) = delete;

	Status status() const;
	/* Shape antialiasing (rectangles, paths). */
	void set_smoothing(bool on);

	Status clear(Argb colour);
	Status fill_rectangle(const Brush &brush, const RectF &rect);
	Status draw_string(const wchar_t *text, int length, const Font *font, const RectF &box,
			   const StringFormat &format, const Brush &brush);
	Status draw_path(const Pen &pen, const GraphicsPath &path);
	Status fill_path(const Brush &brush, const GraphicsPath &path);

	/* The pixels as bytes B, G, R, A with straight alpha, rows top first. */
	void copy_straight(uint8_t *out) const;

      private:
	/* Saves the state and makes the path current; the caller restores. */
	void begin_path(const GraphicsPath &path);

	TextDevice &device_;
	uint32_t cx_, cy_;
	cairo_surface_t *surface_ = nullptr;
	cairo_t *cr_ = nullptr;
};

/* Measures text laid out in the box (wrapping at its width) or, with a box of
 * no size, from its corner without a limit. Length -1 runs to the first zero;
 * a zero within length ends the text too. */
Status measure_string(TextDevice &device, const wchar_t *text, int length, const Font *font,
		      const RectF &box, const StringFormat &format, RectF *bounds);

} // namespace textlayer
