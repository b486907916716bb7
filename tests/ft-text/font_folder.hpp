#pragma once

/* The fonts the text tests use: a folder named by a fontconfig file of the
 * test (FONTCONFIG_FILE), made once per process before fontconfig first
 * reads its configuration. */

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ft_text_test
{

namespace fs = std::filesystem;

struct FontFolder {
	fs::path root, fonts;
	std::string sans, sans_bold, sans_mono;
	/* DejaVu Sans as family "Named Copy", also named in German ("Kopie
	 * Schrift"), French ("Copie Police") and in a Macintosh record of
	 * encoding 4, language 20 (Mac Arabic bytes of arabic_name) */
	std::string named_copy;
	static constexpr const char *arabic_name = "Arabic \u0627\u0628";
	/* family "TestBitmap" at 8 and 16 pixels */
	std::string bitmap8, bitmap16;
	/* family "WideGlyph", 8 pixels: "a" and "b" 6 px wide, U+00E9 3000 px
	 * wide and 8 px tall */
	std::string wide;

	static const FontFolder &get();
};

/* A BDF glyph: its code point and 1-bit rows, each bit set. */
struct BdfGlyph {
	uint32_t code;
	uint32_t width, height;
};

/* Writes a BDF font of one family at one pixel size; every glyph is solid. */
void write_bdf(const fs::path &file, const char *family, uint32_t pixel_size,
	       const std::vector<BdfGlyph> &glyphs);

/* Alpha of a text laid out by the layout rules, straight from FreeType: the
 * baseline at the tallest glyph of the preload set and the text. */
struct Reference {
	uint32_t width = 0, height = 0, max_h = 0;
	std::vector<uint8_t> alpha; /* width x height */
	uint8_t at(uint32_t x, uint32_t y) const { return alpha[(size_t)y * width + x]; }
};
Reference reference_text(const std::string &font_file, int index, uint32_t size,
			 const std::wstring &text);

} // namespace ft_text_test
