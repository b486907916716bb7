/* A text source's file: read as the source reads it, its last lines taken,
 * its case changed, then measured, drawn and turned into outlines by the text
 * layer in every orientation and alignment that the first byte picks. */

#include "fuzz-common.hpp"

#include "text-content.hpp"
#include "text-layer.hpp"

#include <util/bmem.h>
#include <util/platform.h>

#include <cmath>

namespace
{

// Holds the device, font and locale that are built on the first run and shared by the later ones.
// Each run spends its first byte on options and writes the rest to a file, whose text then passes
// through line selection and case change to measuring and drawing. Without a font the run ends
// early.
struct Layer {
	textlayer::TextDevice device;
	std::unique_ptr<textlayer::Font> font;
	locale_t loc;

	Layer()
	{
		textlayer::startup();
		textlayer::FontDescription desc;
		desc.face = L"DejaVu Sans";
		desc.height = 12;
		font = textlayer::Font::create(device, desc);
		loc = textcontent::make_ctype_locale("en-US");
	}
};

// The finite checks reject NaN and infinities; a rectangle of zero size passes, as empty text may
// give one.
bool sane(const textlayer::RectF &r)
{
	return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) &&
	       std::isfinite(r.height) && r.width >= 0.0f && r.height >= 0.0f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static Layer layer;
	if (size < 1 || !layer.font)
		return 0;
	const uint8_t pick = data[0];
	const std::string path = fuzz::write_file("chat.txt", data + 1, size - 1);

	char *raw = os_quick_read_utf8_file(path.c_str());
	// An unreadable file is treated as empty text, so the remaining steps still run.
	const std::string read = raw ? raw : "";
	bfree(raw);
	const int lines = pick & 7;
	const std::string tail = textcontent::last_lines(read, lines);
	// The tail must be a suffix of what was read; the size test comes first so that the
	// subtraction cannot wrap.
	if (tail.size() > read.size() || read.compare(read.size() - tail.size(), tail.size(), tail))
		abort();

	std::wstring text = textcontent::from_file(read, (pick & 8) != 0, lines);
	if (!text.empty() && text.back() != L'\n')
		abort();
	textcontent::apply_case(text, pick >> 4 & 3, layer.loc);

	textlayer::StringFormat format = textlayer::StringFormat::generic_typographic();
	format.flags = textlayer::FlagMeasureTrailingSpaces | textlayer::FlagNoFitBlackBox;
	if (pick & 0x40)
		format.flags |= textlayer::FlagVertical | textlayer::FlagRightToLeft;
	// Both alignments follow from the pick's remainder by 9, so all nine pairs occur: 75 gives 75
	// % 3 = 0 and 25 % 3 = 1.
	format.alignment = (textlayer::StringAlignment)(pick % 3);
	format.line_alignment = (textlayer::StringAlignment)(pick / 3 % 3);

	// Measuring counts the terminating null as well, while the drawing calls below pass the bare
	// size.
	const int length = (int)text.size() + 1;
	textlayer::RectF free_bounds, boxed_bounds;
	const textlayer::RectF box{0.0f, 0.0f, 48.0f, 40.0f};
	if (textlayer::measure_string(layer.device, text.c_str(), length, layer.font.get(),
				      textlayer::RectF{}, format, &free_bounds) != textlayer::Ok ||
	    textlayer::measure_string(layer.device, text.c_str(), length, layer.font.get(), box,
				      format, &boxed_bounds) != textlayer::Ok)
		abort();
	if (!sane(free_bounds) || !sane(boxed_bounds))
		abort();

	textlayer::Graphics graphics(layer.device, 64, 48);
	auto brush = textlayer::Brush::linear_gradient({0, 0, 64, 48}, 0xFFFF0000, 0x800000FF,
						       (float)pick, true, true);
	graphics.draw_string(text.c_str(), (int)text.size(), layer.font.get(), box, format, *brush);
	textlayer::GraphicsPath outline;
	// A refused outline is tolerated and just skips the path drawing, unlike a failed measurement,
	// which aborts.
	if (outline.add_string(layer.device, text.c_str(), (int)text.size(), layer.font.get(), box,
			       format) == textlayer::Ok) {
		textlayer::Pen pen;
		pen.width = 2.0f;
		pen.set_line_join(textlayer::JoinRound);
		graphics.draw_path(pen, outline);
		graphics.fill_path(*brush, outline);
	}
	// Four bytes for each pixel of the 64 x 48 surface, 12288 in all; this must follow the size
	// given to the graphics object.
	std::vector<uint8_t> pixels(64 * 48 * 4);
	graphics.copy_straight(pixels.data());
	return 0;
}
