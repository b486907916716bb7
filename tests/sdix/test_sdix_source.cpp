/* The source kind: cards that leave and return, updates that change
 * nothing, show and hide, and the property sheet. */

#include "sdix_test.hpp"

#include <atomic>
#include <thread>

using namespace sdix_test;

namespace
{

// Follows a capture source through its life on simulated cards: unplugging and replugging,
// settings updates, showing and hiding, and the lists its property sheet offers. on_card() makes a
// source bound to the hash of card number 1, whether or not that card is plugged in yet. Tests
// then change the card or the source and read the effect from sim::input_state(), whose `starts`
// tells a restart from a capture that simply went on. Two waits keep this exact: sim::sync() after
// cards change and settle() after a source is shown or hidden.
class SdixSource : public SdixCore
{
      protected:
	void SetUp() override
	{
		SdixCore::SetUp();
		ASSERT_TRUE(start());
	}
	// `extra` is a list of JSON members without braces; empty gives "{}". Its values win over the
	// first object's, so "mode_id": 2 in `extra` selects the second mode.
	vek_source_t *on_card(const std::string &extra = "")
	{
		const std::string more = "{" + extra + "}";
		return create("{\"device_hash\": \"1_Sim Recorder\", \"mode_id\": 1}",
			      more.c_str());
	}
};

TEST_F(SdixSource, ReplugResumesWithTheSavedModeAndConnections)
{
	sim::Device d = card(L"Plug", 1);
	// The modes differ in size, 32x18 for the second, so the width of a captured frame tells which
	// one is running.
	d.inputModes = {small_mode(L"Mode A"), small_mode(L"Mode B", bmdModeHD1080p30, 32, 18)};
	sim::DeviceId id = sim::add_device(d);
	sim::sync();
	vek_source_t *source =
	    on_card("\"mode_id\": 2, \"video_connection\": 2, \"audio_connection\": 4");
	ASSERT_NE(source, nullptr);
	ASSERT_TRUE(sim::input_state(id).streaming);

	sim::remove_device(id);
	sim::sync();
	// The same card comes back under a new simulator id but with the same hash, and the hash is
	// how the source finds it again.
	id = sim::add_device(d);
	sim::sync();
	const sim::InputState state = sim::input_state(id);
	EXPECT_TRUE(state.streaming);
	EXPECT_EQ(state.mode, bmdModeHD1080p30);
	EXPECT_EQ(state.videoConnection, 2);
	EXPECT_EQ(state.audioConnection, 4);
	ASSERT_TRUE(sim::advance(id, 1));
	const auto got = frames(source);
	ASSERT_FALSE(got.empty());
	EXPECT_EQ(got.back().width, 32u);

	// The names are stored beside the ids, so that the sheet can still show them while the card is
	// away.
	vek_data_t *settings = vek_source_get_settings(source);
	EXPECT_STREQ(vek_data_get_string(settings, "device_name"), "Plug");
	EXPECT_STREQ(vek_data_get_string(settings, "mode_name"), "Mode B");
	vek_data_release(settings);
}

TEST_F(SdixSource, IdleSourceStaysIdleWhenTheCardReturns)
{
	sim::DeviceId id = sim::add_device(card(L"Plug", 1));
	sim::sync();
	vek_source_t *source = on_card("\"deactivate_when_not_showing\": true");
	ASSERT_NE(source, nullptr);
	// Shown once and hidden again, because hiding is what stops the capture: a new source with
	// this option starts out active.
	vek_source_inc_showing(source);
	settle(source);
	vek_source_dec_showing(source);
	settle(source);
	ASSERT_FALSE(sim::input_state(id).streaming);

	sim::remove_device(id);
	sim::sync();
	id = sim::add_device(card(L"Plug", 1));
	sim::sync();
	EXPECT_FALSE(sim::input_state(id).streaming);
	// The returned card is a new simulated device whose count begins at 0, so this proves that
	// capture was not even started and stopped again.
	EXPECT_EQ(sim::input_state(id).starts, 0);
}

TEST_F(SdixSource, UpdatesThatChangeNothingLeaveCaptureRunning)
{
	sim::DeviceId id = sim::add_device(card(L"Plug", 1));
	sim::sync();
	vek_source_t *source = on_card();
	ASSERT_NE(source, nullptr);
	ASSERT_EQ(sim::input_state(id).starts, 1);

	update(source, "{}");
	EXPECT_EQ(sim::input_state(id).starts, 1);
	// The source runs a fixed mode, where this option has no effect, so a restart would interrupt
	// the picture for nothing.
	update(source, "{\"allow_10_bit\": true}");
	EXPECT_EQ(sim::input_state(id).starts, 1);
	// 1111970369 is the four-character code 'BGRA', the value of bmdFormat8BitBGRA. A new pixel
	// format has to be set on the card, so one restart is due.
	update(source, "{\"pixel_format\": 1111970369}");
	EXPECT_EQ(sim::input_state(id).starts, 2);
	EXPECT_EQ(sim::input_state(id).pixelFormat, bmdFormat8BitBGRA);
}

TEST_F(SdixSource, ShowAndHideWithDeactivateWhenNotShowing)
{
	sim::DeviceId id = sim::add_device(card(L"Plug", 1));
	sim::sync();
	vek_source_t *source =
	    on_card("\"deactivate_when_not_showing\": true, \"video_connection\": 1");
	ASSERT_NE(source, nullptr);
	EXPECT_TRUE(sim::input_state(id).streaming); /* an update always activates */
	vek_source_inc_showing(source);
	settle(source);
	// The capture was running already, so showing the source must not start it again.
	EXPECT_EQ(sim::input_state(id).starts, 1);
	vek_source_dec_showing(source);
	settle(source);
	EXPECT_FALSE(sim::input_state(id).streaming);
	vek_source_inc_showing(source);
	settle(source);
	EXPECT_TRUE(sim::input_state(id).streaming);
	EXPECT_EQ(sim::input_state(id).starts, 2);
	EXPECT_EQ(sim::input_state(id).videoConnection, 1);
	// Hidden and therefore stopped, so the update below has to start the capture itself, without
	// waiting for the source to be shown.
	vek_source_dec_showing(source);
	settle(source);

	update(source, "{\"deactivate_when_not_showing\": false}");
	EXPECT_TRUE(sim::input_state(id).streaming);
	vek_source_inc_showing(source);
	settle(source);
	// With the option off, hiding leaves the capture running.
	vek_source_dec_showing(source);
	settle(source);
	EXPECT_TRUE(sim::input_state(id).streaming);
}

struct ListItem {
	std::string name;
	long long value;
	bool disabled;
	// Lets whole lists be compared with EXPECT_EQ, so a missing, extra or reordered entry fails as
	// well.
	bool operator==(const ListItem &o) const
	{
		return name == o.name && value == o.value && disabled == o.disabled;
	}
};

// Copies the names, so the result stays good after a callback refills the list.
std::vector<ListItem> int_items(vek_property_t *p)
{
	std::vector<ListItem> out;
	for (size_t i = 0; i < vek_property_list_item_count(p); i++)
		out.push_back({vek_property_list_item_name(p, i), vek_property_list_item_int(p, i),
			       vek_property_list_item_disabled(p, i)});
	return out;
}

TEST_F(SdixSource, SheetKeepsAnAbsentDevice)
{
	sim::add_device(card(L"Present", 1));
	sim::sync();
	/* The sheet of a source saved on a card that is not here. */
	vek_source_t *source =
	    create("{\"device_hash\": \"9_Gone\", \"device_name\": \"Gone Card\", \"mode_id\": 3, "
		   "\"mode_name\": \"Mode Z\"}");
	ASSERT_NE(source, nullptr);
	vek_properties_t *props = vek_source_properties(source);
	vek_property_t *devices = vek_properties_get(props, "device_hash");

	// The saved card is put first and disabled: the user sees what is stored, and the present card
	// follows as a real choice.
	ASSERT_EQ(vek_property_list_item_count(devices), 2u);
	EXPECT_STREQ(vek_property_list_item_name(devices, 0), "Gone Card");
	EXPECT_STREQ(vek_property_list_item_string(devices, 0), "9_Gone");
	EXPECT_TRUE(vek_property_list_item_disabled(devices, 0));
	EXPECT_STREQ(vek_property_list_item_string(devices, 1), "1_Sim Recorder");
	EXPECT_EQ(int_items(vek_properties_get(props, "mode_id")),
		  (std::vector<ListItem>{{"Mode Z", 3, true}}));
	EXPECT_EQ(int_items(vek_properties_get(props, "channel_format")).size(), 2u);
	vek_properties_destroy(props);
}

TEST_F(SdixSource, SheetFollowsThePresentDevice)
{
	// The two cards differ in all that the sheet depends on: format detection, channel count and
	// connections. The changes below can therefore be traced to the selected card.
	sim::Device big = card(L"Big", 1), small = card(L"Small", 2);
	big.formatDetection = true;
	small.maxChannels = 2;
	small.videoIn = bmdVideoConnectionHDMI;
	small.audioIn = bmdAudioConnectionEmbedded | bmdAudioConnectionHeadphones;
	sim::add_device(big);
	sim::add_device(small);
	sim::sync();
	// The sheet of the kind, with no source behind it, so the lists are filled by the callbacks
	// alone.
	vek_properties_t *props = vek_get_source_properties("sdix-input");
	vek_property_t *devices = vek_properties_get(props, "device_hash");
	vek_property_t *modes = vek_properties_get(props, "mode_id");

	vek_data_t *settings = vek_data_create_from_json("{\"device_hash\": \"1_Sim Recorder\"}");
	vek_property_modified(devices, settings);
	// "Auto" with the value -1 is there because this card detects formats. "Small p59.94" is the
	// name of a mode, not of the second card.
	EXPECT_EQ(int_items(modes),
		  (std::vector<ListItem>{{"Auto", -1, false}, {"Small p59.94", 1, false}}));
	EXPECT_EQ(int_items(vek_properties_get(props, "video_connection")),
		  (std::vector<ListItem>{{"SDI", 1, false}, {"HDMI", 2, false}}));
	// The value is the number of channels, so 2.1 is 3, 5.1 is 6 and 7.1 is 8.
	EXPECT_EQ(int_items(vek_properties_get(props, "channel_format")),
		  (std::vector<ListItem>{{"None", 0, false},
					 {"2ch", 2, false},
					 {"2.1ch", 3, false},
					 {"4ch", 4, false},
					 {"4.1ch", 5, false},
					 {"5.1ch", 6, false},
					 {"7.1ch", 8, false}}));

	// The same sheet is used again: the lists must be replaced, not added to, and the two-channel
	// card cuts the formats from seven to two.
	vek_data_set_string(settings, "device_hash", "2_Sim Recorder");
	vek_property_modified(devices, settings);
	EXPECT_EQ(int_items(vek_properties_get(props, "video_connection")),
		  (std::vector<ListItem>{{"HDMI", 2, false}}));
	EXPECT_EQ(int_items(vek_properties_get(props, "audio_connection")),
		  (std::vector<ListItem>{{"Embedded", 1, false}, {"Headphones", 64, false}}));
	EXPECT_EQ(int_items(vek_properties_get(props, "channel_format")).size(), 2u);

	// In automatic mode the signal decides the pixel format, so that choice is hidden and the
	// 10-bit permission takes its place. A fixed mode turns this round.
	vek_data_set_int(settings, "mode_id", -1);
	vek_property_modified(modes, settings);
	EXPECT_FALSE(vek_property_visible(vek_properties_get(props, "pixel_format")));
	EXPECT_TRUE(vek_property_visible(vek_properties_get(props, "allow_10_bit")));
	vek_data_set_int(settings, "mode_id", 1);
	vek_property_modified(modes, settings);
	EXPECT_TRUE(vek_property_visible(vek_properties_get(props, "pixel_format")));
	EXPECT_FALSE(vek_property_visible(vek_properties_get(props, "allow_10_bit")));
	vek_data_release(settings);
	vek_properties_destroy(props);
}

/* Cards come and go on the driver's thread while the core's thread updates
 * sources on them: the discovery lock is always taken before a source's. */
using SdixRace = SdixSource;

TEST_F(SdixRace, ArrivalsAndUpdates)
{
	sim::set_real_time(true);
	std::vector<vek_source_t *> cards;
	// The sources exist before any card does, so each arrival in the thread below has three of
	// them to attach.
	for (int i = 0; i < 3; i++)
		cards.push_back(on_card());
	std::atomic<bool> done{false};
	std::thread plugger([&] {
		for (int i = 0; i < 20; i++) {
			const sim::DeviceId id = sim::add_device(card(L"Race", 1));
			sim::sync();
			// There is no sync() after the removal, so the next arrival can follow while this one
			// is still being handled.
			sim::remove_device(id);
		}
		// The last removal has to be finished before `done` ends the updates.
		sim::sync();
		done = true;
	});
	int round = 0;
	while (!done) {
		// Each round switches between 'BGRA' and '2vuy', so an update is a real change that
		// reaches for the card instead of returning early.
		for (vek_source_t *s : cards)
			update(s, round % 2 ? "{\"pixel_format\": 1111970369}"
					    : "{\"pixel_format\": 846624121}");
		round++;
	}
	plugger.join();
	for (vek_source_t *s : cards) {
		vek_data_t *settings = vek_source_get_settings(s);
		EXPECT_STREQ(vek_data_get_string(settings, "device_hash"), "1_Sim Recorder");
		vek_data_release(settings);
	}
	// Guards against a run in which the cards were finished before a single update took place.
	EXPECT_GT(round, 0);
}

} // namespace
