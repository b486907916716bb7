/* The module as a whole: its kinds and texts, the colour spaces it answers,
 * the luma wipe list and images in the built tree, and what a data folder
 * without usable effects or with a broken wipe list does. */

#include "transitions_test.hpp"

#include "../libvek/audio-io/ffprobe_util.hpp"

#include <filesystem>
#include <fstream>

using namespace transitions_test;

namespace
{

// Paths relative to the data folder. A kind's effect has to be listed here for the broken round
// below to find it broken and not just missing.
const char *const effect_files[] = {
    "fade_transition.effect",      "slide_transition.effect",
    "swipe_transition.effect",     "fade_to_color_transition.effect",
    "luma_wipe_transition.effect", "stinger_matte_transition.effect"};

TEST_F(TransitionsGl, KindsAreRegisteredInOrderWithTheirTexts)
{
	// The position is part of the test: index i of the enumeration must give ids[i], and names[i]
	// is that kind's display name.
	const char *const ids[] = {"cut_transition",         "fade_transition",
				   "swipe_transition",       "slide_transition",
				   "vek_stinger_transition", "fade_to_color_transition",
				   "wipe_transition"};
	const char *const names[] = {"Cut",     "Fade",          "Swipe",    "Slide",
				     "Stinger", "Fade to Color", "Luma Wipe"};
	for (size_t i = 0; i < std::size(ids); i++) {
		const char *id = nullptr;
		ASSERT_TRUE(vek_enum_transition_types(i, &id));
		EXPECT_STREQ(id, ids[i]);
		EXPECT_STREQ(vek_source_get_display_name(ids[i]), names[i]);
	}

	/* every key the kinds look up, and the wipe names of the list */
	std::vector<std::string> keys = {
	    "Direction", "Direction.Left", "Direction.Right", "Direction.Up", "Direction.Down",
	    "SwipeIn", "Color", "SwitchPoint", "LumaWipe.Image", "LumaWipe.Softness",
	    "LumaWipe.Invert",
	    /* the stinger's */
	    "VideoFile", "FileFilter.VideoFiles", "FileFilter.AllFiles", "TransitionPointType",
	    "AudioTransitionPointType", "TransitionPointTypeTime", "TransitionPointTypeFrame",
	    "HardwareDecode", "TransitionPoint", "TransitionPointFrame", "TrackMatteEnabled",
	    "TrackMatteLayout", "TrackMatteLayoutHorizontal", "TrackMatteLayoutVertical",
	    "TrackMatteLayoutMask", "TrackMatteVideoFile", "InvertTrackMatte", "AudioMonitoring",
	    "AudioMonitoring.None", "AudioMonitoring.MonitorOnly", "AudioMonitoring.Both",
	    "AudioFadeStyle", "AudioFadeStyle.FadeOutFadeIn", "AudioFadeStyle.CrossFade"};
	vek_data_t *wipes = vek_data_create_from_json_file(
	    rundir_path("data/vek-plugins/vek-transitions/luma_wipes/wipes.json").c_str());
	ASSERT_NE(wipes, nullptr);
	// The member names of the list are themselves locale keys, their values the image files, so a
	// wipe added to the list also needs a text.
	for (vek_data_item_t *item = vek_data_first(wipes); item; vek_data_item_next(&item))
		keys.push_back(vek_data_item_get_name(item));
	vek_data_release(wipes);

	vek_module_t *module = vek_get_module("vek-transitions");
	ASSERT_NE(module, nullptr);
	// Only the success of the lookup is checked, not the wording; the key is printed on failure
	// because the loop has no trace.
	for (const std::string &key : keys) {
		const char *text = nullptr;
		EXPECT_TRUE(vek_module_get_locale_string(module, key.c_str(), &text)) << key;
	}
}

/* Cut, slide, swipe and the luma wipe keep the sides' space; fade and fade
 * to colour take it when the caller does, else the caller's last choice. */
TEST_F(TransitionsGl, ColourSpaceAnswers)
{
	// Both sides are the same white, so only their colour space tells them apart.
	vek_source_t *sdr = make_side("sdr", 0xFFFFFFFF, GS_CS_SRGB);
	vek_source_t *wide = make_side("wide", 0xFFFFFFFF, GS_CS_709_EXTENDED);
	owned.push_back(sdr);
	owned.push_back(wide);

	struct Row {
		const char *id;
		bool wide_side;
		std::vector<enum gs_color_space> preferred;
		enum gs_color_space want;
	};
	// For the fades, an empty preference gives the side's own space. With the wide side, {SRGB,
	// SRGB_16F} lacks 709_EXTENDED and so gives the last entry, SRGB_16F, while {709_EXTENDED,
	// SRGB} contains it and gives 709_EXTENDED although it is not last. The other kinds give the
	// side's space even when the caller did not name it.
	const Row rows[] = {
	    {"fade_transition", false, {}, GS_CS_SRGB},
	    {"fade_transition", false, {GS_CS_SRGB}, GS_CS_SRGB},
	    {"fade_transition", false, {GS_CS_SRGB_16F}, GS_CS_SRGB_16F},
	    {"fade_transition", false, {GS_CS_SRGB, GS_CS_709_EXTENDED}, GS_CS_SRGB},
	    {"fade_transition", true, {GS_CS_SRGB, GS_CS_SRGB_16F}, GS_CS_SRGB_16F},
	    {"fade_transition", true, {GS_CS_709_EXTENDED, GS_CS_SRGB}, GS_CS_709_EXTENDED},
	    {"fade_to_color_transition", false, {GS_CS_709_SCRGB}, GS_CS_709_SCRGB},
	    {"fade_to_color_transition", true, {}, GS_CS_709_EXTENDED},
	    {"cut_transition", true, {GS_CS_SRGB}, GS_CS_709_EXTENDED},
	    {"slide_transition", false, {GS_CS_SRGB_16F}, GS_CS_SRGB},
	    {"swipe_transition", true, {GS_CS_SRGB}, GS_CS_709_EXTENDED},
	    {"wipe_transition", false, {GS_CS_709_EXTENDED}, GS_CS_SRGB},
	};
	for (const Row &row : rows) {
		SCOPED_TRACE(testing::Message() << row.id << " wide side " << row.wide_side
						<< " preferring " << row.preferred.size());
		vek_source_t *tr = make_transition(row.id);
		// One side set without a start is enough here; no transition has to run for the question
		// to be answered.
		vek_transition_set(tr, row.wide_side ? wide : sdr);
		EXPECT_EQ(
		    vek_source_get_color_space(tr, row.preferred.size(), row.preferred.data()),
		    row.want);
	}
}

TEST_F(TransitionsGl, EveryListedWipeIsAGreyImageOfTheTree)
{
	const std::string folder = rundir_path("data/vek-plugins/vek-transitions/luma_wipes/");
	vek_data_t *wipes = vek_data_create_from_json_file((folder + "wipes.json").c_str());
	ASSERT_NE(wipes, nullptr);
	size_t listed = 0;
	bool has_default = false;
	for (vek_data_item_t *item = vek_data_first(wipes); item; vek_data_item_next(&item)) {
		const std::string file = vek_data_item_get_string(item);
		SCOPED_TRACE(file);
		listed++;
		// The comparison binds tighter than the |=, so the flag stays true once linear-h.png has
		// been seen, wherever it stands in the list.
		has_default |= file == "linear-h.png";
		ASSERT_TRUE(std::filesystem::is_regular_file(folder + file));
		// The entries asked for are limited to the stream's, and each comparison is with a list of
		// one, so an image with a second stream would fail too.
		const auto probe = media_probe::ffprobe(
		    folder + file, {"-show_entries", "stream=codec_name,pix_fmt,width,height"});
		EXPECT_EQ(media_probe::all(probe, "codec_name"), std::vector<std::string>{"png"});
		EXPECT_EQ(media_probe::all(probe, "pix_fmt"), std::vector<std::string>{"gray"});
	}
	vek_data_release(wipes);
	EXPECT_GE(listed, 6u);
	EXPECT_TRUE(has_default);
}

/* ------------------------------------------------------------------------- */
/* A data folder of the test's own: the module's texts, and what each test
 * puts there. */

class TransitionData : public TransitionsGl
{
      protected:
	// The folder is made and filled before the base SetUp, because data_dir() returns an empty
	// path until then. Effects and the wipe list are left out on purpose of the starting state: a
	// test that needs one writes or copies it first.
	void SetUp() override
	{
		// mkdtemp replaces the X characters in place, so this must be a writable array.
		char pattern[] = "/tmp/vek-transitions-data-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		folder = pattern;
		const std::string installed = rundir_path("data/vek-plugins/vek-transitions/");
		std::filesystem::create_directories(folder + "/locale");
		std::filesystem::create_directories(folder + "/luma_wipes");
		std::filesystem::copy_file(installed + "locale/en-US.ini",
					   folder + "/locale/en-US.ini");
		TransitionsGl::SetUp();
	}

	// The base goes first, so the folder exists for as long as the core and its module may read
	// from it.
	void TearDown() override
	{
		TransitionsGl::TearDown();
		std::filesystem::remove_all(folder);
	}

	std::string data_dir() override { return folder; }

	// Replaces a file that is already there. The stream is a temporary that closes at the end of
	// the statement, so the text can be read by others once this returns. Folders are not created:
	// only locale and luma_wipes exist.
	void write(const std::string &relative, const std::string &text)
	{
		std::ofstream(folder + "/" + relative) << text;
	}

	// The same relative path is used on both sides, and an earlier file, such as a broken one, is
	// overwritten.
	void copy_installed(const std::string &relative)
	{
		std::filesystem::copy_file(
		    rundir_path("data/vek-plugins/vek-transitions/") + relative,
		    folder + "/" + relative, std::filesystem::copy_options::overwrite_existing);
	}

	// Holds no trailing slash, unlike the installed path, so users add one.
	std::string folder;
};

/* Each kind with an effect fails its creation, missing or broken, with the
 * line naming the file; the cut needs none. */
TEST_F(TransitionData, KindsWithoutTheirEffectFailToCreate)
{
	struct Row {
		const char *id;
		const char *line;
	};
	const Row rows[] = {
	    {"fade_transition", "Could not find fade_transition.effect"},
	    {"slide_transition", "Could not find slide_transition.effect"},
	    {"swipe_transition", "Could not find swipe_transition.effect"},
	    {"fade_to_color_transition", "Could not find fade_to_color_transition.effect"},
	    {"wipe_transition", "Could not open luma_wipe_transition.effect"},
	};
	// The missing round has to run first: the broken files stay in the folder once written.
	for (bool broken : {false, true}) {
		if (broken)
			for (const char *file : effect_files)
				write(file, "technique { this is not an effect");
		for (const Row &row : rows) {
			SCOPED_TRACE(testing::Message()
				     << row.id << (broken ? " broken" : " missing"));
			// The log keeps earlier lines and both rounds expect the same one, so the count is
			// compared with the one just before: 0 to 1 when missing, 1 to 2 when broken.
			const size_t before = log.count(LOG_ERROR, row.line);
			vek_source_t *tr = make_transition(row.id);
			// A failed creation still gives a source; the failure shows as null private data.
			ASSERT_NE(tr, nullptr);
			EXPECT_EQ(vek_obj_get_data(tr), nullptr);
			EXPECT_EQ(log.count(LOG_ERROR, row.line), before + 1);
		}
	}
	// Runs with the broken effects still in place, so the cut is shown not to depend on them.
	EXPECT_NE(vek_obj_get_data(make_transition("cut_transition")), nullptr);
}

/* The stinger's line carries the reason: no file, or the compiler's text. */
TEST_F(TransitionData, StingerWithoutItsEffectFailsToCreate)
{
	const std::string prefix = "Could not open stinger_matte_transition.effect: ";
	// Collects what follows the prefix in each matching error so far, oldest first. rfind with
	// position 0 matches only at the start of the line.
	auto reasons = [&] {
		std::vector<std::string> out;
		for (const std::string &line : log.at(LOG_ERROR))
			if (line.rfind(prefix, 0) == 0)
				out.push_back(line.substr(prefix.size()));
		return out;
	};
	vek_source_t *tr = make_transition("vek_stinger_transition");
	EXPECT_EQ(vek_obj_get_data(tr), nullptr);
	// Exactly one line at this point makes both[0] the missing file's reason and both[1] the
	// compiler's.
	ASSERT_EQ(reasons().size(), 1u);

	write("stinger_matte_transition.effect", "technique { this is not an effect");
	tr = make_transition("vek_stinger_transition");
	EXPECT_EQ(vek_obj_get_data(tr), nullptr);
	const std::vector<std::string> both = reasons();
	ASSERT_EQ(both.size(), 2u);
	// The wording is left open; the two reasons only have to differ, and the second must say
	// something.
	EXPECT_NE(both[1], both[0]);
	EXPECT_FALSE(both[1].empty());
}

/* The image list offers the list's members (in the settings tree's order,
 * by name), a value that is no text as an empty one; a sheet without an
 * instance has no images. */
TEST_F(TransitionData, WipeListOffersItsMembers)
{
	// Without its effect the kind would fail to create and there would be no instance to ask.
	copy_installed("luma_wipe_transition.effect");
	// Box is written last but expected first, which shows the sorting by key. Odd has no text in
	// the locale, so its key serves as the name, and its number 7 becomes an empty file name.
	write("luma_wipes/wipes.json",
	      "{\"LumaWipe.LinearHorizontal\": \"linear-h.png\", \"Odd\": 7, "
	      "\"LumaWipe.Box\": \"box.png\"}");
	vek_source_t *tr = make_transition("wipe_transition");
	ASSERT_NE(vek_obj_get_data(tr), nullptr);

	vek_properties_t *props = vek_source_properties(tr);
	vek_property_t *list = vek_properties_get(props, "luma_image");
	ASSERT_NE(list, nullptr);
	ASSERT_EQ(vek_property_list_item_count(list), 3u);
	const std::pair<const char *, const char *> want[] = {
	    {"Box", "box.png"}, {"Linear Horizontal", "linear-h.png"}, {"Odd", ""}};
	for (size_t i = 0; i < 3; i++) {
		EXPECT_STREQ(vek_property_list_item_name(list, i), want[i].first);
		EXPECT_STREQ(vek_property_list_item_string(list, i), want[i].second);
	}
	vek_properties_destroy(props);

	// Asked by kind and not by source: the property is still there, but with no items.
	props = vek_get_source_properties("wipe_transition");
	ASSERT_NE(vek_properties_get(props, "luma_image"), nullptr);
	EXPECT_EQ(vek_property_list_item_count(vek_properties_get(props, "luma_image")), 0u);
	vek_properties_destroy(props);

	/* a list that does not parse offers nothing */
	write("luma_wipes/wipes.json", "{ not json");
	// A new instance is made after the rewrite, so the result does not depend on whether the list
	// is read at creation or when the sheet is built.
	vek_source_t *unlisted = make_transition("wipe_transition");
	props = vek_source_properties(unlisted);
	EXPECT_EQ(vek_property_list_item_count(vek_properties_get(props, "luma_image")), 0u);
	vek_properties_destroy(props);
}

} // namespace
