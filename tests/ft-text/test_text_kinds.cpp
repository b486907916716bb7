/* The two kinds of the text source: flags, defaults, the sheet, and the
 * font a source without settings draws in. */

#include "text_core.hpp"

#include <fontconfig/fontconfig.h>

#include <fstream>

using namespace ft_text_test;

using FtTextSource = TextCore;

// Both ids go through the same checks; the table holds the only values expected to differ, the
// output flags and the default font size.
TEST_F(FtTextSource, FlagsDefaultsAndSheet)
{
	const struct {
		const char *id;
		uint32_t flags;
		long long size;
	} kinds[] = {{"text_ft2_source", 0x409, 32}, {"text_ft2_source_v2", 0x109, 256}};
	for (const auto &k : kinds) {
		SCOPED_TRACE(k.id);
		EXPECT_EQ(vek_get_source_output_flags(k.id), k.flags);
		EXPECT_EQ(vek_source_get_icon_type(k.id), 10u);
		vek_data_t *defaults = vek_get_source_defaults(k.id);
		vek_data_t *font = vek_data_get_obj(defaults, "font");
		// A missing font object ends the test here, because the reads below need it.
		ASSERT_NE(font, nullptr);
		EXPECT_STREQ(vek_data_get_string(font, "face"), "Arial");
		EXPECT_EQ(vek_data_get_int(font, "size"), k.size);
		EXPECT_TRUE(vek_data_get_bool(defaults, "antialiasing"));
		EXPECT_EQ(vek_data_get_int(defaults, "log_lines"), 6);
		// The default must read back as 4294967295; a colour sign-extended from 32 bits would come
		// back as -1 and fail.
		EXPECT_EQ(vek_data_get_int(defaults, "color1"), 0xFFFFFFFFLL);
		vek_data_release(font);
		vek_data_release(defaults);

		std::vector<std::string> names;
		vek_properties_t *props = vek_get_source_properties(k.id);
		// vek_property_next moves p on through its address until it is null. The names are stored
		// as strings of their own, so they outlive the properties destroyed below.
		for (vek_property_t *p = vek_properties_first(props); p; vek_property_next(&p))
			names.emplace_back(vek_property_name(p));
		vek_properties_destroy(props);
		// Comparing vectors checks the order as well: the same names in another order fail.
		EXPECT_EQ(names, (std::vector<std::string>{
				     "font", "text", "from_file", "antialiasing", "log_mode",
				     "log_lines", "text_file", "color1", "color2", "outline",
				     "drop_shadow", "custom_width", "word_wrap"}));
	}
}

// Asks fontconfig directly for a regular, upright Arial, renders the text from the file it names,
// and holds the source's size and alpha against that picture.
TEST_F(FtTextSource, WithoutSettingsDrawsFontconfigsArial)
{
	FcPattern *pattern = FcPatternCreate();
	FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>("Arial"));
	FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
	FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
	FcConfig *config = FcInitLoadConfigAndFonts();
	// Both substitutions have to come before FcFontMatch: the first applies the configuration's
	// rules, such as aliases for a missing family, the second fills in what the pattern leaves
	// unset.
	FcConfigSubstitute(config, pattern, FcMatchPattern);
	FcDefaultSubstitute(pattern);
	FcResult result;
	FcPattern *match = FcFontMatch(config, pattern, &result);
	ASSERT_NE(match, nullptr);
	FcChar8 *file = nullptr;
	// Stays 0, the first face in the file, if the match carries no index.
	int index = 0;
	ASSERT_EQ(FcPatternGetString(match, FC_FILE, 0, &file), FcResultMatch);
	FcPatternGetInteger(match, FC_INDEX, 0, &index);
	// The string belongs to the matched pattern, so it is copied before the pattern is destroyed.
	const std::string path = reinterpret_cast<const char *>(file);
	FcPatternDestroy(match);
	FcPatternDestroy(pattern);
	FcConfigDestroy(config);
	// rfind from position 0 can only match at the start, so this demands a path that begins with
	// the test's own font folder.
	EXPECT_EQ(path.rfind(FontFolder::get().fonts.string(), 0), 0u) << path;

	vek_source_t *source = create("text_ft2_source", "arial", "{\"text\": \"Hello\"}");
	tick_source(source);
	// The settings name no font, so 32 is the default size of text_ft2_source.
	const Reference ref = reference_text(path, index, 32, L"Hello");
	// Fatal on a mismatch, because the loops below index both pictures by the reference's size.
	ASSERT_EQ(vek_source_get_width(source), ref.width);
	ASSERT_EQ(vek_source_get_height(source), ref.height);
	const Pixels p = draw(source);
	size_t drawn = 0;
	for (uint32_t y = 0; y < ref.height; y++)
		for (uint32_t x = 0; x < ref.width; x++) {
			EXPECT_NEAR(p.at(x, y).a, ref.at(x, y), 2) << x << ", " << y;
			drawn += ref.at(x, y) > 0;
		}
	// Two blank pictures would agree at each pixel, so a minimum of inked pixels is required.
	EXPECT_GT(drawn, 100u);

	EXPECT_TRUE(fs::exists(config_dir / "ft-text" / "font_data.bin"))
	    << "the first source wrote the font cache";
}

TEST_F(FtTextSource, WithoutAnyFontWarnsAndStaysEmpty)
{
	/* fontconfig names no folder and no font for this module's start */
	const fs::path conf = config_dir / "empty-fonts.conf";
	std::ofstream(conf) << "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
	// Copied because setenv may invalidate the pointer getenv returned; the variable has to be set
	// already.
	const std::string kept = getenv("FONTCONFIG_FILE");
	setenv("FONTCONFIG_FILE", conf.c_str(), 1);
	vek_source_t *source = create("text_ft2_source", "none",
				      "{\"font\": {\"face\": \"Nothing\", \"size\": 32}, "
				      "\"text\": \"Hello\"}");
	// Creation and the first tick both run before the variable is put back, so both see the empty
	// configuration.
	tick_source(source);
	setenv("FONTCONFIG_FILE", kept.c_str(), 1);

	EXPECT_GE(log.count(LOG_WARNING, "Error finding windows font folder"), 1u);
	EXPECT_EQ(log.count(LOG_WARNING, "FT2-text: Failed to load font Nothing"), 1u);
	EXPECT_EQ(vek_source_get_width(source), 0u);
	EXPECT_EQ(vek_source_get_height(source), 0u);
	EXPECT_FALSE(fs::exists(config_dir / "ft-text" / "font_data.bin")) << "no folder, no cache";
}

/* A source still held when the core shuts down ends before its module
 * unloads: its face goes while the module's FreeType library is there. In a
 * child process: the fault was a crash. */
TEST_F(FtTextSource, HeldAtShutDownEndsBeforeItsModule)
{
	vek_source_t *source = create("text_ft2_source", "held", "{\"text\": \"Hello\"}");
	tick_source(source);
	// A width above 0 shows that text was laid out, so the source really holds a font when the
	// core goes down.
	ASSERT_GT(vek_source_get_width(source), 0u);

	video_test::expect_shutdown_in_child(gate, log, "\t1 source(s) were remaining");
}
