/*
 * Builds the throwaway font folder of the text tests and the expected picture of a text.
 * FontFolder::get() has the folder made on first use and removed at process exit: system fonts are
 * copied in, one is renamed by a Python script, bitmap fonts are written by write_bdf(), and a
 * fontconfig file then points at the result alone. reference_text() does not depend on that
 * folder: it lays out a text directly with FreeType, as a picture to compare with.
 */
#include "font_folder.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>
#include <fstream>

namespace ft_text_test
{

namespace
{

const char *const dejavu = "/usr/share/fonts/truetype/dejavu/";

/* Adds family names to a copy of DejaVu Sans with fontTools. */
const char *const rename_script = R"(
import sys
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables._n_a_m_e import NameRecord
font = TTFont(sys.argv[1])
name = font['name']
name.removeNames(nameID=1)
name.removeNames(nameID=16)
name.setName('Named Copy', 1, 3, 1, 0x409)
name.setName('Named Copy', 1, 1, 0, 0)
name.setName('Kopie Schrift', 1, 3, 1, 0x407)
name.setName('Copie Police', 1, 3, 1, 0x40C)
record = NameRecord()
record.nameID, record.platformID, record.platEncID, record.langID = 1, 1, 4, 20
record.string = b'Arabic \xc7\xc8'
name.names.append(record)
font.save(sys.argv[2])
)";

FontFolder make_folder()
{
	FontFolder f;
	f.root = fs::temp_directory_path() / ("ft-text-fonts-" + std::to_string(getpid()));
	// Leftovers of an earlier process with the same id must go, because copy_file throws when its
	// target exists.
	fs::remove_all(f.root);
	/* in a folder of its own: the listing's ".." entry is in the cache's
	 * checksum, and the tests add folders to the root as they go */
	f.fonts = f.root / "share" / "fonts";
	fs::create_directories(f.fonts);
	fs::create_directories(f.root / "fccache");

	auto copy = [&](const char *name) {
		fs::copy_file(fs::path(dejavu) / name, f.fonts / name);
		return (f.fonts / name).string();
	};
	f.sans = copy("DejaVuSans.ttf");
	f.sans_bold = copy("DejaVuSans-Bold.ttf");
	f.sans_mono = copy("DejaVuSansMono.ttf");

	f.named_copy = (f.fonts / "NamedCopy.ttf").string();
	const fs::path script = f.root / "rename.py";
	// The temporary stream closes at the end of the statement, so the script is complete before
	// Python runs it.
	std::ofstream(script) << rename_script;
	const std::string command = "/usr/bin/python3 " + script.string() + " " +
				    (fs::path(dejavu) / "DejaVuSans.ttf").string() + " " +
				    f.named_copy;
	EXPECT_EQ(std::system(command.c_str()), 0) << command;
	fs::remove(script);

	const std::vector<BdfGlyph> letters = {{'a', 6, 8}, {'b', 6, 8}, {'c', 6, 8}};
	f.bitmap8 = (f.fonts / "TestBitmap8.bdf").string();
	write_bdf(f.bitmap8, "TestBitmap", 8, letters);
	// Shares its family name with the 8-pixel font, so a look-up has to tell the two apart by
	// size.
	f.bitmap16 = (f.fonts / "TestBitmap16.bdf").string();
	write_bdf(f.bitmap16, "TestBitmap", 16, {{'a', 12, 16}, {'b', 12, 16}});
	f.wide = (f.fonts / "WideGlyph.bdf").string();
	write_bdf(f.wide, "WideGlyph", 8, {{'a', 6, 8}, {'b', 6, 8}, {0xE9, 3000, 8}});

	const fs::path conf = f.root / "fonts.conf";
	// Only the test's folder is listed, so fonts installed on the machine cannot match. The cache
	// directory lies under the root too and is removed with it.
	std::ofstream(conf) << "<?xml version=\"1.0\"?>\n"
			       "<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
			       "<fontconfig>\n  <dir>"
			    << f.fonts.string() << "</dir>\n  <cachedir>"
			    << (f.root / "fccache").string() << "</cachedir>\n</fontconfig>\n";
	setenv("FONTCONFIG_FILE", conf.c_str(), 1);
	return f;
}

struct RemoveFolder {
	fs::path root;
	~RemoveFolder()
	{
		// The overload with an error code reports failure without throwing; an exception leaving a
		// destructor would end the process.
		std::error_code ec;
		if (!root.empty())
			fs::remove_all(root, ec);
	}
};

} // namespace

const FontFolder &FontFolder::get()
{
	// Statics are destroyed in reverse order, so cleanup runs first, and it holds its own copy of
	// the path.
	static const FontFolder folder = make_folder();
	static const RemoveFolder cleanup{folder.root};
	return folder;
}

void write_bdf(const fs::path &file, const char *family, uint32_t pixel_size,
	       const std::vector<BdfGlyph> &glyphs)
{
	uint32_t widest = 0, tallest = 0;
	for (const BdfGlyph &g : glyphs) {
		widest = std::max(widest, g.width);
		tallest = std::max(tallest, g.height);
	}
	std::ofstream out(file);
	// The 8 after STARTPROPERTIES must match the number of properties listed. Point sizes are in
	// tenths at 72 dpi, so 8 pixels become 80.
	out << "STARTFONT 2.1\n"
	    << "FONT -test-" << family << "-Medium-R-Normal--" << pixel_size << "-"
	    << pixel_size * 10 << "-72-72-C-" << widest * 10 << "-ISO10646-1\n"
	    << "SIZE " << pixel_size << " 72 72\n"
	    << "FONTBOUNDINGBOX " << widest << " " << tallest << " 0 0\n"
	    << "STARTPROPERTIES 8\n"
	    << "FAMILY_NAME \"" << family << "\"\n"
	    << "WEIGHT_NAME \"Medium\"\nSLANT \"R\"\n"
	    << "PIXEL_SIZE " << pixel_size << "\n"
	    << "POINT_SIZE " << pixel_size * 10 << "\n"
	    << "FONT_ASCENT " << pixel_size << "\nFONT_DESCENT 0\n"
	    << "CHARSET_REGISTRY \"ISO10646\"\n"
	    << "ENDPROPERTIES\n"
	    << "CHARS " << glyphs.size() << "\n";
	for (const BdfGlyph &g : glyphs) {
		const uint32_t bytes = (g.width + 7) / 8;
		out << "STARTCHAR U" << g.code << "\nENCODING " << g.code << "\nSWIDTH 500 0\n"
		    << "DWIDTH " << g.width + 1 << " 0\nBBX " << g.width << " " << g.height
		    << " 0 0\nBITMAP\n";
		std::string row;
		for (uint32_t i = 0; i < bytes; i++) {
			// Rows are padded to whole bytes with the set bits on the left. A 12-pixel row takes 2
			// bytes: the first 8 bits give FF, the other 4 give 0xFF00 >> 4 = 0xFF0, masked to F0.
			const uint32_t bits = std::min(8u, g.width - i * 8);
			char hex[3];
			snprintf(hex, sizeof(hex), "%02X", (0xFF00 >> bits) & 0xFF);
			row += hex;
		}
		for (uint32_t y = 0; y < g.height; y++)
			out << row << "\n";
		out << "ENDCHAR\n";
	}
	out << "ENDFONT\n";
}

Reference reference_text(const std::string &font_file, int index, uint32_t size,
			 const std::wstring &text)
{
	static const wchar_t preload[] =
	    L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890"
	    L"!@#$%^&*()-_=+,<.>/?\\|[]{}`~ '\"";
	Reference ref;
	FT_Library lib = nullptr;
	FT_Face face = nullptr;
	EXPECT_EQ(FT_Init_FreeType(&lib), 0);
	EXPECT_EQ(FT_New_Face(lib, font_file.c_str(), index, &face), 0);
	if (!face) {
		FT_Done_FreeType(lib);
		return ref;
	}
	FT_Set_Pixel_Sizes(face, 0, size);
	FT_Select_Charmap(face, FT_ENCODING_UNICODE);
	// The baseline depends on the most bitmap rows of any glyph, not on the font's ascent.
	// Characters that fail to load are skipped here and in the layout below.
	for (const std::wstring &part : {std::wstring(preload), text})
		for (wchar_t ch : part)
			if (FT_Load_Char(face, ch, FT_LOAD_RENDER) == 0)
				ref.max_h = std::max(ref.max_h, face->glyph->bitmap.rows);

	struct Placed {
		int left, top;
		uint32_t w, h;
		std::vector<uint8_t> bits;
	};
	std::vector<Placed> placed;
	int dx = 0, bottom = (int)ref.max_h;
	for (wchar_t ch : text) {
		if (FT_Load_Char(face, ch, FT_LOAD_RENDER) != 0)
			continue;
		const FT_Bitmap &bm = face->glyph->bitmap;
		Placed p{dx + face->glyph->bitmap_left,
			 (int)ref.max_h - face->glyph->bitmap_top,
			 bm.width,
			 bm.rows,
			 {}};
		// The next load overwrites the glyph slot, so the pixels are copied, row by row and
		// without the padding the pitch may include.
		for (uint32_t y = 0; y < bm.rows; y++)
			p.bits.insert(p.bits.end(), bm.buffer + (size_t)y * std::abs(bm.pitch),
				      bm.buffer + (size_t)y * std::abs(bm.pitch) + bm.width);
		// Advances are in 1/64 pixel: 640 moves the pen by 10 pixels.
		dx += (int)(face->glyph->advance.x >> 6);
		// A glyph reaching below the baseline makes the picture taller: with max_h 10, bitmap_top
		// 5 and 7 rows it starts at row 5 and moves the bottom to 12.
		bottom = std::max(bottom, p.top + (int)p.h);
		placed.push_back(std::move(p));
	}
	ref.width = (uint32_t)dx;
	ref.height = (uint32_t)bottom;
	ref.alpha.assign((size_t)ref.width * ref.height, 0);
	for (const Placed &p : placed)
		for (uint32_t y = 0; y < p.h; y++)
			for (uint32_t x = 0; x < p.w; x++) {
				const int px = p.left + (int)x, py = p.top + (int)y;
				// The width is the sum of the advances, so a glyph that overhangs either end is
				// clipped. Where glyphs overlap, the stronger alpha stays.
				if (px >= 0 && py >= 0 && px < (int)ref.width &&
				    py < (int)ref.height) {
					uint8_t &a = ref.alpha[(size_t)py * ref.width + px];
					a = std::max(a, p.bits[(size_t)y * p.w + x]);
				}
			}
	FT_Done_Face(face);
	FT_Done_FreeType(lib);
	return ref;
}

} // namespace ft_text_test
