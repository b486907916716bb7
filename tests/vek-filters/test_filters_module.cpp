/* The module: its kinds in table order, versions, texts, the technique
 * chooser, effects that fail to load and the property sheets. */

#include "filter-common.hpp"
#include "filters_test.hpp"

#include <util/platform.h>
#include <vek-internal.h>

#include <cstring>

using namespace filters_test;

namespace
{

using FiltersModule = FilterCore;

TEST_F(FiltersModule, RegistersItsKindsInTableOrder)
{
	/* the core marks audio-only filters async */
	const std::vector<std::pair<std::string, uint32_t>> expected = {
	    {"mask_filter", 0x401},
	    {"mask_filter_v2", 0x8001},
	    {"crop_filter", 0x8001},
	    {"gain_filter", 0x6},
	    {"hdr_tonemap_filter", 0x8001},
	    {"color_filter", 0x401},
	    {"color_filter_v2", 0x8001},
	    {"scale_filter", 0x8001},
	    {"scroll_filter", 0x8001},
	    {"gpu_delay", 0x1},
	    {"color_key_filter", 0x401},
	    {"color_key_filter_v2", 0x8001},
	    {"clut_filter", 0x8001},
	    {"sharpness_filter", 0x401},
	    {"sharpness_filter_v2", 0x8001},
	    {"chroma_key_filter", 0x401},
	    {"chroma_key_filter_v2", 0x8001},
	    {"async_delay_filter", 0x5},
	    {"noise_suppress_filter", 0x406},
	    {"noise_suppress_filter_v2", 0x6},
	    {"invert_polarity_filter", 0x6},
	    {"noise_gate_filter", 0x6},
	    {"compressor_filter", 0x6},
	    {"limiter_filter", 0x6},
	    {"expander_filter", 0x6},
	    {"luma_key_filter", 0x401},
	    {"luma_key_filter_v2", 0x8001},
	};
	// The enumerator returns false past the last index, which ends the loop. Comparing whole
	// vectors makes a missing, additional or moved kind fail, as well as a changed flag, so a new
	// filter needs its row at the right place in the table.
	std::vector<std::pair<std::string, uint32_t>> registered;
	const char *id = nullptr;
	for (size_t i = 0; vek_enum_filter_types(i, &id); i++)
		registered.emplace_back(id, vek_get_source_output_flags(id));
	EXPECT_EQ(registered, expected);
	// An id that is not registered reports flags of 0, which is how the absence of this kind is
	// seen.
	EXPECT_EQ(vek_get_source_output_flags("nv_greenscreen_filter"), 0u);
	EXPECT_EQ(log.count(LOG_INFO, "[noise suppress]: NVIDIA RTX denoiser disabled, "
				      "redistributable not found"),
		  1u);
}

TEST_F(FiltersModule, SavedFilterWithoutVersionLoadsVersionOne)
{
	// The saved data has only the plain id and says nothing of a version. It must load as the
	// first kind and not as its v2 successor, so that old settings keep their meaning.
	vek_data_t *saved = vek_data_create_from_json(
	    "{\"id\": \"color_filter\", \"name\": \"old\", \"settings\": {\"opacity\": 50}}");
	vek_source_t *old = vek_load_source(saved);
	vek_data_release(saved);
	ASSERT_NE(old, nullptr);
	// The list holds the test's reference to the loaded source.
	sources.push_back(old);
	EXPECT_STREQ(vek_source_get_id(old), "color_filter");
	// The old kind is marked disabled, yet loading it still works: the flag takes it off the list
	// of kinds offered for new filters and does not stop saved ones.
	EXPECT_NE(vek_source_get_output_flags(old) & VEK_SOURCE_CAP_DISABLED, 0u);

	/* new filters are made from the kinds still offered */
	std::vector<std::string> offered;
	const char *id = nullptr;
	// Twelve characters are the length of "color_filter", so the prefix takes in both versions but
	// not the color key kinds. The disabled flag then leaves only v2.
	for (size_t i = 0; vek_enum_filter_types(i, &id); i++)
		if (strncmp(id, "color_filter", 12) == 0 &&
		    !(vek_get_source_output_flags(id) & VEK_SOURCE_CAP_DISABLED))
			offered.emplace_back(id);
	EXPECT_EQ(offered, std::vector<std::string>{"color_filter_v2"});
	vek_source_t *fresh = create("color_filter_v2", "new", "{}");
	ASSERT_NE(fresh, nullptr);
	EXPECT_STREQ(vek_source_get_unversioned_id(fresh), "color_filter");
}

TEST_F(FiltersModule, TextFallsBackToTheKeyWithoutLocale)
{
	using locale_fn = void (*)(const char *);
	using free_fn = void (*)(void);
	// Opening a library that is already loaded gives a handle to the same instance, so the
	// functions found through it act on the texts the core's copy is using.
	void *lib =
	    os_dlopen((std::string(VEK_TEST_RUNDIR) + "/vek-plugins/vek-filters.so").c_str());
	ASSERT_NE(lib, nullptr);
	auto free_locale = reinterpret_cast<free_fn>(os_dlsym(lib, "vek_module_free_locale"));
	auto set_locale = reinterpret_cast<locale_fn>(os_dlsym(lib, "vek_module_set_locale"));
	// Both functions must be found before the locale is freed, because set_locale is what brings
	// the texts back afterwards.
	ASSERT_TRUE(free_locale && set_locale);

	EXPECT_STREQ(vek_source_get_display_name("color_filter"), "Color Correction");
	// With no locale loaded, the lookup returns its key, so the display name becomes
	// "ColorFilter".
	free_locale();
	EXPECT_STREQ(vek_source_get_display_name("color_filter"), "ColorFilter");
	EXPECT_STREQ(vek_source_get_display_name("clut_filter"), "ColorGradeFilter");
	// Loading the locale again proves that the texts can return and leaves the module as the test
	// found it.
	set_locale("en-US");
	EXPECT_STREQ(vek_source_get_display_name("clut_filter"), "Apply LUT");
	os_dlclose(lib);
}

TEST(FilterTechnique, ChoosesByBothSpaces)
{
	// In scRGB 1.0 stands for 80 nits, so SDR white at 300 nits is 300 / 80 = 3.75. Drawing into
	// scRGB multiplies by that, and leaving it multiplies by the inverse, 80 / 300.
	const float white = 300.0f;
	const struct {
		enum gs_color_space source, current;
		const char *technique;
		float multiplier;
	} rows[] = {
	    {GS_CS_SRGB, GS_CS_709_SCRGB, "DrawMultiply", 300.0f / 80.0f},
	    {GS_CS_SRGB_16F, GS_CS_709_EXTENDED, "Draw", 1.0f},
	    {GS_CS_709_EXTENDED, GS_CS_SRGB_16F, "DrawTonemap", 1.0f},
	    {GS_CS_709_EXTENDED, GS_CS_709_SCRGB, "DrawMultiply", 300.0f / 80.0f},
	    {GS_CS_709_EXTENDED, GS_CS_709_EXTENDED, "Draw", 1.0f},
	    {GS_CS_709_SCRGB, GS_CS_SRGB, "DrawMultiplyTonemap", 80.0f / 300.0f},
	    {GS_CS_709_SCRGB, GS_CS_709_EXTENDED, "DrawMultiply", 80.0f / 300.0f},
	    {GS_CS_709_SCRGB, GS_CS_709_SCRGB, "Draw", 1.0f},
	};
	// Tone mapping appears where an extended or scRGB source goes into an SDR space; equal spaces
	// draw plainly with a multiplier of 1. The white level is passed in, so no graphics core has
	// to run.
	for (const auto &r : rows) {
		SCOPED_TRACE(std::to_string(r.source) + " into " + std::to_string(r.current));
		const filters::draw_technique t =
		    filters::choose_draw_technique(r.source, r.current, white);
		EXPECT_STREQ(t.technique, r.technique);
		EXPECT_FLOAT_EQ(t.multiplier, r.multiplier);
	}
}

/* Sheets list their keys in table order; the key colour shows only for
 * the exact type "custom". */
TEST_F(FiltersModule, SheetsListTheirKeysInOrder)
{
	// The order is part of the check, since it is the order the properties are walked in. The note
	// "sdr_only_info" comes first where present; the first versions of the color and color key
	// filters have none.
	const struct {
		const char *id;
		std::vector<std::string> keys;
	} sheets[] = {
	    {"color_filter",
	     {"gamma", "contrast", "brightness", "saturation", "hue_shift", "opacity", "color"}},
	    {"color_filter_v2",
	     {"sdr_only_info", "gamma", "contrast", "brightness", "saturation", "hue_shift",
	      "opacity", "color_multiply", "color_add"}},
	    {"chroma_key_filter_v2",
	     {"sdr_only_info", "key_color_type", "key_color", "similarity", "smoothness", "spill",
	      "opacity", "contrast", "brightness", "gamma"}},
	    {"color_key_filter",
	     {"key_color_type", "key_color", "similarity", "smoothness", "opacity", "contrast",
	      "brightness", "gamma"}},
	    {"clut_filter", {"sdr_only_info", "image_path", "clut_amount", "passthrough_alpha"}},
	    {"mask_filter_v2",
	     {"sdr_only_info", "type", "image_path", "color", "opacity", "stretch"}},
	    {"sharpness_filter", {"sdr_only_info", "sharpness"}},
	    {"luma_key_filter_v2",
	     {"sdr_only_info", "luma_max", "luma_max_smooth", "luma_min", "luma_min_smooth"}},
	};
	for (const auto &sheet : sheets) {
		SCOPED_TRACE(sheet.id);
		vek_properties_t *props = vek_get_source_properties(sheet.id);
		ASSERT_NE(props, nullptr);
		std::vector<std::string> keys;
		// The call in the loop header moves `p` to the next property and leaves it null after the
		// last one.
		for (vek_property_t *p = vek_properties_first(props); p; vek_property_next(&p))
			keys.emplace_back(vek_property_name(p));
		EXPECT_EQ(keys, sheet.keys);
		vek_properties_destroy(props);
	}

	const struct {
		const char *id, *type;
		bool shown;
	} visibility[] = {
	    {"chroma_key_filter_v2", "custom", true},
	    {"chroma_key_filter_v2", "green", false},
	    {"color_key_filter", "custom", true},
	    {"color_key_filter", "Custom", false},
	};
	for (const auto &v : visibility) {
		SCOPED_TRACE(std::string(v.id) + " " + v.type);
		// A new sheet for each row keeps the visibility set by one type from carrying over to the
		// next.
		vek_properties_t *props = vek_get_source_properties(v.id);
		vek_data_t *settings = vek_data_create();
		vek_data_set_string(settings, "key_color_type", v.type);
		// This runs the property's change callback with the given settings, and it must come
		// before the visibility is read, because the callback is what shows or hides the color. It
		// returns true for hidden results too.
		EXPECT_TRUE(
		    vek_property_modified(vek_properties_get(props, "key_color_type"), settings));
		EXPECT_EQ(vek_property_visible(vek_properties_get(props, "key_color")), v.shown);
		vek_data_release(settings);
		vek_properties_destroy(props);
	}
}

/* The module's data without some effect files. */
class FiltersWithoutEffects : public FilterCore
{
      protected:
	fs::path trimmed_data() const
	{
		// The copy has no overwrite option, so it throws if a file is already there; the directory
		// must come back empty.
		const fs::path to = image_test::test_dir("vek-filters-trimmed");
		fs::copy(fs::path(VEK_TEST_RUNDIR) / "data/vek-plugins/vek-filters", to,
			 fs::copy_options::recursive);
		// Removing a file that does not exist is no error here. A renamed effect would show up
		// later, when its filter gets an instance after all.
		for (const char *file : {"color_correction_filter.effect", "sharpness.effect",
					 "chroma_key_filter_v2.effect", "luma_key_filter.effect",
					 "color_key_filter_v2.effect"})
			fs::remove(to / file);
		return to;
	}
	// Each call makes the trimmed copy anew, so the path it returns has its files in place before
	// anything loads from it.
	fs::path data_dir() override { return trimmed_data(); }
};

/* The core keeps a source without an instance. */
TEST_F(FiltersWithoutEffects, CreateGivesNoInstance)
{
	Picture picture =
	    asymmetric(8, 8, {200, 120, 60, 255}, {40, 90, 180, 255}, {250, 240, 20, 255});
	write_picture(picture, dir, "p.png");
	vek_source_t *source = picture_source(picture);
	// One kind for each removed effect file, so this list and the one in trimmed_data() must
	// change together.
	for (const char *id : {"color_filter_v2", "sharpness_filter", "chroma_key_filter_v2",
			       "luma_key_filter", "color_key_filter_v2"}) {
		SCOPED_TRACE(id);
		vek_source_t *filter = attach(source, id, "{}");
		ASSERT_NE(filter, nullptr);
		// The source object exists although its create callback failed; only the instance pointer
		// inside it is null. Callers cannot take a non-null source as proof of a working filter.
		EXPECT_EQ(filter->context.data, nullptr);
	}
	/* the kinds whose effects are there still work */
	vek_source_t *luma = attach(source, "luma_key_filter_v2", "{}");
	ASSERT_NE(luma, nullptr);
	// Version two of the luma key uses a different effect file from version one, so the failure
	// stays with the kinds whose files are gone.
	EXPECT_NE(luma->context.data, nullptr);
}

} // namespace
