/* The lists the card source and output sheets show, built over this
 * process's own registry of the simulated cards. */

#include "ntv_test.hpp"

#include <ntv-props.hpp>
#include <video_test.hpp>

using namespace ntv_test;

namespace
{

// One row of an integer list as a test sees it. The disabled flag is part of the row, so a
// comparison also fails when a row is present with the right value but wrongly greyed out.
struct Item {
	std::string name;
	long long value;
	bool disabled;
	bool operator==(const Item &) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it for failed comparisons, so it has
// to stay in the same namespace as Item.
void PrintTo(const Item &i, std::ostream *os)
{
	*os << "{\"" << i.name << "\", " << i.value << (i.disabled ? ", disabled}" : "}");
}

// Copies the rows out in list order. The result is a snapshot with its own strings, so it can be
// compared after the list is cleared or refilled.
std::vector<Item> int_items(vek_property_t *list)
{
	std::vector<Item> out;
	for (size_t i = 0; i < vek_property_list_item_count(list); i++)
		out.push_back({vek_property_list_item_name(list, i),
			       vek_property_list_item_int(list, i),
			       vek_property_list_item_disabled(list, i)});
	return out;
}

// The same snapshot for a string list, as name and value pairs; the disabled flag is not looked at
// here.
std::vector<std::pair<std::string, std::string>> string_items(vek_property_t *list)
{
	std::vector<std::pair<std::string, std::string>> out;
	for (size_t i = 0; i < vek_property_list_item_count(list); i++)
		out.emplace_back(vek_property_list_item_name(list, i),
				 vek_property_list_item_string(list, i));
	return out;
}

/* Cards with the sheets' edge cases; the lists read this process's registry. */
class NtvProps : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		sim::reset();
		// Cards are added in a fixed order because the index shows up in the display names: kona4
		// is 0, io4k 1, ttap 2 and konahdmi 3.
		sim::use_manual_clock(true);
		sim::Card kona4 = card(DEVICE_ID_KONA4, "kona4", "1");
		kona4.caps.inputSources = {NTV2_INPUTSOURCE_SDI1, NTV2_INPUTSOURCE_SDI2,
					   NTV2_INPUTSOURCE_HDMI1, NTV2_INPUTSOURCE_ANALOG1};
		kona4.caps.outputDestinations = {
		    NTV2_OUTPUTDESTINATION_SDI1, NTV2_OUTPUTDESTINATION_SDI2,
		    NTV2_OUTPUTDESTINATION_HDMI, NTV2_OUTPUTDESTINATION_ANALOG};
		kona4.caps.fourKVideo = true;
		kona4.caps.sdi12G = true;
		// These ids come back as the item values of the video format list, for example 203 as
		// "UHDp29.97". An id absent here, such as 5, stands for a format the card lacks.
		kona4.caps.formats = {1, 2, 4, 24, 32, 203, 206, 300};
		sim::add_card(kona4);
		sim::Card io4k = card(DEVICE_ID_IO4K, "io4k", "2");
		// Both cards get the same inputs, HDMI included, so a difference between their input lists
		// comes from the model and not from the sources.
		io4k.caps.inputSources = kona4.caps.inputSources;
		io4k.caps.pixelFormats = {NTV2_FBF_8BIT_YCBCR};
		sim::add_card(io4k);
		sim::Card ttap = card(DEVICE_ID_TTAP_PRO, "ttap", "3");
		// Without inputs this card must be missing from the source's device list; konahdmi below,
		// without outputs, must be missing from the output's.
		ttap.caps.videoInputs = 0;
		sim::add_card(ttap);
		sim::Card capture = card(DEVICE_ID_KONAHDMI, "konahdmi", "4");
		capture.caps.videoOutputs = 0;
		sim::add_card(capture);
		props = vek_properties_create();
		// The property name doubles as the settings key that VideoFormatModified stores the chosen
		// format under, so the two have to match.
		list = vek_properties_add_list(props, "ui_prop_vid_fmt", "list",
					       VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_INT);
		strings = vek_properties_add_list(props, "ui_prop_device", "devices",
						  VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
		// No test fills this list; only its visibility is checked, which the format callback
		// switches.
		transport4K = vek_properties_add_list(props, "ui_prop_sdi_transport_4k", "4K",
						      VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_INT);
	}
	void TearDown() override
	{
		vek_properties_destroy(props);
		// The registry is a process-wide singleton, so its entries are dropped here, before the
		// simulated cards go, or the next test would start with them.
		ntv::CardManager::Instance().RemoveAll();
		sim::reset();
	}
	vek_properties_t *props = nullptr;
	vek_property_t *list = nullptr, *strings = nullptr, *transport4K = nullptr;
};

} // namespace

// Rows are expected in order of card id, not of index: io4k_2 with index 1 comes before kona4_1
// with index 0. The second fill follows without a clear and must leave no source rows behind.
TEST_F(NtvProps, DeviceLists)
{
	ntv::FillSourceDeviceList(strings);
	const std::vector<std::pair<std::string, std::string>> sources = {
	    {"1 - io4k retail (2)", "io4k_2"},
	    {"0 - kona4 retail (1)", "kona4_1"},
	    {"3 - konahdmi retail (4)", "konahdmi_4"}};
	EXPECT_EQ(string_items(strings), sources);

	ntv::FillOutputDeviceList(strings);
	const std::vector<std::pair<std::string, std::string>> outputs = {
	    {"1 - io4k retail (2)", "io4k_2"},
	    {"0 - kona4 retail (1)", "kona4_1"},
	    {"2 - ttap retail (3)", "ttap_3"}};
	EXPECT_EQ(string_items(strings), outputs);
}

TEST_F(NtvProps, SelectionListsAndFilters)
{
	// The claim below needs an entry before any list has been filled, so the scan is made by hand.
	ntv::CardManager::Instance().ScanCards();
	ntv::CardEntryPtr kona4 = ntv::CardManager::Instance().FindCardEntry("kona4_1");
	ASSERT_NE(kona4, nullptr);
	ASSERT_TRUE(kona4->ClaimInputSelection(SDI1, DEVICE_ID_KONA4, "holder"));

	/* Taken channels leave their items in the list, disabled (HDMI input 1
	 * shares channel 1 here); the analog items never show. */
	ntv::FillInputSelectionList(list, "kona4_1", "other", DEVICE_ID_KONA4);
	// "SDI 1 & 2" needs channels 1 and 2, so the claim on channel 1 alone disables it, while "SDI
	// 2" stays free.
	std::vector<Item> expected = {{"IOSelect", 22, false}, {"SDI 1", 0, true},
				      {"SDI 2", 1, false},     {"SDI 1 & 2", 8, true},
				      {"HDMI 1", 14, true},    {"HDMI IN", 18, true}};
	EXPECT_EQ(int_items(list), expected);
	// The owner's own claims do not block it: under the name "holder" the same list has no
	// disabled row.
	ntv::FillInputSelectionList(list, "kona4_1", "holder", DEVICE_ID_KONA4);
	for (const Item &i : int_items(list))
		EXPECT_FALSE(i.disabled) << i.name;

	/* "HDMI 1" is no input selection of this model. */
	ntv::FillInputSelectionList(list, "io4k_2", "other", DEVICE_ID_IO4K);
	expected = {{"IOSelect", 22, false},
		    {"SDI 1", 0, false},
		    {"SDI 2", 1, false},
		    {"SDI 1 & 2", 8, false},
		    {"HDMI IN", 18, false}};
	EXPECT_EQ(int_items(list), expected);

	/* A channel is owned whatever its direction. */
	ntv::FillOutputSelectionList(list, "kona4_1", "other", DEVICE_ID_KONA4);
	expected = {{"IOSelect", 22, false},
		    {"SDI 1", 0, true},
		    {"SDI 2", 1, false},
		    {"SDI 1 & 2", 8, true},
		    {"HDMI OUT", 19, false}};
	EXPECT_EQ(int_items(list), expected);

	ntv::FillOutputSelectionList(list, "ttap_3", "other", DEVICE_ID_TTAP_PRO);
	// The label of a value depends on the model: 19 is "HDMI OUT" on the kona4 above and "SDI &
	// HDMI" here.
	expected = {{"IOSelect", 22, false}, {"SDI & HDMI", 19, false}};
	EXPECT_EQ(int_items(list), expected);

	/* A card the registry does not know: the list stays as built. */
	LogLines log;
	ntv::FillInputSelectionList(list, "gone_9", "other", DEVICE_ID_KONA4);
	EXPECT_EQ(1u, log.count(LOG_DEBUG,
				"filter_io_selection_input_list: Card Entry not found for gone_9"));
	for (const Item &i : int_items(list))
		EXPECT_FALSE(i.disabled) << i.name;
}

TEST_F(NtvProps, TransportAndPixelLists)
{
	// The full list in order; the expectations below are cut from it by dropping rows at either
	// end.
	const std::vector<Item> source12G = {{"Auto", -1, false},
					     {"SD/HD Single Link", 0, false},
					     {"HD Dual-Link", 1, false},
					     {"3G Level-A (3Ga)", 2, false},
					     {"3G Level-B (3Gb)", 3, false},
					     {"6G", 4, false},
					     {"12G", 5, false}};
	ntv::FillSDITransportList(list, DEVICE_ID_KONA4, true);
	EXPECT_EQ(int_items(list), source12G);

	vek_property_list_clear(list);
	ntv::FillSDITransportList(list, DEVICE_ID_KONA4, false);
	// With the last argument false both ends go, "Auto" and "12G", which leaves the values 0 to 4.
	EXPECT_EQ(int_items(list), std::vector<Item>(source12G.begin() + 1, source12G.end() - 1));

	vek_property_list_clear(list);
	ntv::FillSDITransportList(list, DEVICE_ID_IO4K, true);
	// SetUp turns on sdi12G for the kona4 and not for this card; "Auto" stays, but the last two
	// rows, "6G" and "12G", are gone.
	EXPECT_EQ(int_items(list), std::vector<Item>(source12G.begin(), source12G.end() - 2));

	vek_property_list_clear(list);
	ntv::FillSDI4KTransportList(list);
	EXPECT_EQ(int_items(list), (std::vector<Item>{{"Squares", 0, false}, {"2SI", 1, false}}));

	vek_property_list_clear(list);
	ntv::FillPixelFormatList(DEVICE_ID_KONA4, list);
	EXPECT_EQ(int_items(list),
		  (std::vector<Item>{{"8-bit YCbCr", 1, false}, {"24-bit BGR", 13, false}}));
	vek_property_list_clear(list);
	ntv::FillPixelFormatList(DEVICE_ID_IO4K, list);
	EXPECT_EQ(int_items(list), (std::vector<Item>{{"8-bit YCbCr", 1, false}}));
}

TEST_F(NtvProps, VideoFormatLists)
{
	/* By standard, sorted by plain text within one, shown by frame rate. */
	ntv::FillVideoFormatList(DEVICE_ID_KONA4, list, 0, false, false);
	// Plain text alone would put "1080i25" before "720p59.94", so the standard has to be compared
	// first. Within 1080i, "25" sorts before "29.97" by its second digit. Format 300 is held back
	// while the fourth argument is false.
	const std::vector<Item> all = {{"525i29.97", 32, false},   {"720p59.94", 4, false},
				       {"1080i25", 1, false},      {"1080i29.97", 2, false},
				       {"1080p59.94a", 24, false}, {"UHDp29.97", 203, false},
				       {"UHDp59.94", 206, false}};
	EXPECT_EQ(int_items(list), all);

	vek_property_list_clear(list);
	ntv::FillVideoFormatList(DEVICE_ID_KONA4, list, 0, true, false);
	std::vector<Item> hfr = all;
	hfr.push_back({"UHDp119.88", 300, false});
	EXPECT_EQ(int_items(list), hfr);

	/* Beside a 29.97 channel one only the 1001-based rates. */
	vek_property_list_clear(list);
	// The 2 is the value of "1080i29.97". Of the seven rows only "1080i25", at index 2, has a rate
	// outside that family.
	ntv::FillVideoFormatList(DEVICE_ID_KONA4, list, 2, false, false);
	std::vector<Item> family = all;
	family.erase(family.begin() + 2);
	EXPECT_EQ(int_items(list), family);
}

TEST_F(NtvProps, VideoFormatModified)
{
	ntv::FillVideoFormatList(DEVICE_ID_KONA4, list, 0, false, false);
	vek_data_t *settings = vek_data_create();
	// 203 is a UHD format and shows the 4K transport list; 24, a 1080p one, hides it again.
	vek_data_set_int(settings, "ui_prop_vid_fmt", 203);
	EXPECT_TRUE(ntv::OnVideoFormatModified(props, list, settings));
	EXPECT_TRUE(vek_property_visible(transport4K));
	vek_data_set_int(settings, "ui_prop_vid_fmt", 24);
	ntv::OnVideoFormatModified(props, list, settings);
	EXPECT_FALSE(vek_property_visible(transport4K));

	/* A stored format the list lacks still shows, disabled, first. */
	const size_t before = vek_property_list_item_count(list);
	// 5 is not among the card's formats, so the callback has to add a row, which the count taken
	// just before reveals.
	vek_data_set_int(settings, "ui_prop_vid_fmt", 5);
	EXPECT_TRUE(ntv::OnVideoFormatModified(props, list, settings));
	ASSERT_EQ(vek_property_list_item_count(list), before + 1);
	EXPECT_EQ(int_items(list).front(), (Item{"", 5, true}));
	vek_data_release(settings);
}

/* The output's list follows the program's frame rate: needs a core with
 * video (llvmpipe). */
TEST_F(NtvProps, VideoFormatListMatchesProgramRate)
{
	ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-ntv-test", nullptr));
	struct vek_video_info ovi = video_test::video_info("libvek-opengl", 64, 36, 64, 36);
	ovi.fps_num = 30000;
	ovi.fps_den = 1001;
	// The result is kept instead of asserted at once, because a failed ASSERT returns from the
	// test and would skip vek_shutdown.
	const bool reset = vek_reset_video(&ovi) == VEK_VIDEO_SUCCESS;
	if (reset)
		ntv::FillVideoFormatList(DEVICE_ID_KONA4, list, 0, true, true);
	vek_shutdown();
	ASSERT_TRUE(reset);
	// 30000/1001 is about 29.97, and only rows with that frame rate stay. The 59.94 and 119.88
	// formats go as well, although they belong to the same family and high rates are asked for.
	const std::vector<Item> expected = {
	    {"525i29.97", 32, false}, {"1080i29.97", 2, false}, {"UHDp29.97", 203, false}};
	EXPECT_EQ(int_items(list), expected);
}
