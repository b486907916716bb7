/* Media controls, interaction, captions and missing-file records. */

#include "source_test.hpp"

using namespace source_test;

namespace
{

struct Raised {
	std::vector<std::string> signals;
	// Stores the name of the source that raised the signal, so one object connected to two sources
	// shows both who raised it and in which order.
	static void on(void *param, calldata_t *data)
	{
		auto *raised = static_cast<Raised *>(param);
		raised->signals.push_back(
		    vek_source_get_name(static_cast<vek_source_t *>(calldata_ptr(data, "source"))));
	}
};

// For the control calls, a signal is raised only if the kind has the matching slot. The started
// and ended calls raise theirs for both sources.
TEST_F(Sources, MediaSignalsFollowTheSlotsThatRan)
{
	vek_source_t *player = vek_source_create("test_video", "player", nullptr, nullptr);
	vek_source_t *plain = vek_source_create("test_audio", "plain", nullptr, nullptr);

	struct media_case {
		const char *signal;
		void (*call)(vek_source_t *);
		// Really says whether a signal is expected from player; in the last two rows it is true
		// without a slot being involved.
		bool player_has_slot;
	} cases[] = {
	    {"media_pause", [](vek_source_t *s) { vek_source_media_play_pause(s, true); }, true},
	    {"media_play", [](vek_source_t *s) { vek_source_media_play_pause(s, false); }, true},
	    {"media_restart", vek_source_media_restart, true},
	    {"media_stopped", vek_source_media_stop, false},
	    {"media_next", vek_source_media_next, false},
	    {"media_previous", vek_source_media_previous, false},
	    {"media_started", vek_source_media_started, true}, /* called by kinds: always */
	    {"media_ended", vek_source_media_ended, true},
	};
	for (const media_case &c : cases) {
		SCOPED_TRACE(c.signal);
		// A fresh record for each row. The handlers keep its address, so they are disconnected at
		// the end of the loop body, before it goes out of scope.
		Raised raised;
		for (vek_source_t *s : {player, plain})
			signal_handler_connect(vek_source_get_signal_handler(s), c.signal,
					       Raised::on, &raised);
		c.call(player);
		c.call(plain);
		// Built in call order, player before plain. The media_stopped row expects an empty list,
		// the media_started row {"player", "plain"}.
		std::vector<std::string> expected;
		if (c.player_has_slot)
			expected.push_back("player");
		if (std::string(c.signal) == "media_started" ||
		    std::string(c.signal) == "media_ended")
			expected.push_back("plain");
		EXPECT_EQ(raised.signals, expected);
		for (vek_source_t *s : {player, plain})
			signal_handler_disconnect(vek_source_get_signal_handler(s), c.signal,
						  Raised::on, &raised);
	}
	// Only the three control slots that exist ran, in table order; started and ended leave no
	// event because they call no slot.
	EXPECT_EQ(events().take(),
		  (std::vector<std::string>{"pause:player", "play:player", "restart:player"}));

	vek_source_media_set_time(player, 1500);
	// The time set on player is read back from it, while plain, which was never set, reports 0.
	EXPECT_EQ(vek_source_media_get_time(player), 1500);
	EXPECT_EQ(vek_source_media_get_time(plain), 0);
	EXPECT_EQ(vek_source_media_get_duration(player), 0);
	EXPECT_EQ(vek_source_media_get_state(player), VEK_MEDIA_STATE_NONE);

	vek_source_release(plain);
	vek_source_release(player);
}

TEST_F(Sources, InteractionNeedsTheFlag)
{
	/* both kinds have the slots; only the first asks for interaction */
	vek_source_t *interactive = vek_source_create("test_video", "web", nullptr, nullptr);
	vek_source_t *plain = vek_source_create("test_plain", "picture", nullptr, nullptr);
	struct vek_mouse_event event = {VEK_INTERACT_MOUSE_LEFT, 3, 4};
	for (vek_source_t *s : {interactive, plain}) {
		vek_source_send_mouse_click(s, &event, MOUSE_LEFT, false, 1);
		vek_source_send_focus(s, true);
		vek_source_send_mouse_wheel(s, &event, 0, 120); /* no slot: nothing */
	}
	// Both sources got the same calls, so the missing "picture" entries show that having the slots
	// is not enough.
	EXPECT_EQ(events().take(), (std::vector<std::string>{"click:web", "focus:web"}));
	vek_source_release(plain);
	vek_source_release(interactive);
}

struct CaptionSeen {
	// Shared by both callbacks, so that their entries land in one list and show the calling order.
	std::vector<std::string> *order;
	const char *name;
	static void on(void *param, vek_source_t *, const struct vek_source_cea_708 *captions)
	{
		auto *seen = static_cast<CaptionSeen *>(param);
		seen->order->push_back(std::string(seen->name) + ":" +
				       std::to_string(captions->packets));
	}
};

TEST_F(Sources, CaptionsReachTheNewestCallbackFirst)
{
	vek_source_t *source = vek_source_create("test_video", "captioned", nullptr, nullptr);
	std::vector<std::string> order;
	// Both use the same function and differ only in this parameter, so removal has to match the
	// pair: taking out &b leaves A registered.
	CaptionSeen a{&order, "A"}, b{&order, "B"};
	vek_source_add_caption_callback(source, CaptionSeen::on, &a);
	vek_source_add_caption_callback(source, CaptionSeen::on, &b);

	const uint8_t triplet[] = {0xFC, 0x94, 0x2C};
	// The 1 is the packet count that shows up after the colon in "B:1".
	struct vek_source_cea_708 captions = {triplet, 1, 1000};
	vek_source_output_cea708(source, &captions);
	// Null captions reach no callback; the list below holds only the two entries of the first
	// call.
	vek_source_output_cea708(source, nullptr);
	EXPECT_EQ(order, (std::vector<std::string>{"B:1", "A:1"}));

	vek_source_remove_caption_callback(source, CaptionSeen::on, &b);
	order.clear();
	vek_source_output_cea708(source, &captions);
	EXPECT_EQ(order, std::vector<std::string>{"A:1"});

	/* a source being destroyed drops captions */
	source->destroying = 1;
	order.clear();
	vek_source_output_cea708(source, &captions);
	EXPECT_TRUE(order.empty());
	source->destroying = 0;
	vek_source_release(source);
}

/* ------------------------------------------------------------------------- */
/* Missing files */

struct Relinked {
	std::vector<std::string> paths;
	static void fix(void *src_data, const char *new_path, void *data)
	{
		// A record made without a source would fail here if its callback were ever run.
		EXPECT_NE(src_data, nullptr);
		static_cast<Relinked *>(data)->paths.push_back(new_path);
	}
};

TEST_F(Sources, MissingFileRecordsKeepTheirSourceName)
{
	vek_source_t *source = vek_source_create("test_video", "slides", nullptr, nullptr);
	Relinked relinked;
	vek_missing_file_t *file = vek_missing_file_create(
	    "/gone/a.png", Relinked::fix, VEK_MISSING_FILE_SOURCE, source, &relinked);
	vek_missing_file_t *script = vek_missing_file_create(
	    "/gone/s.lua", Relinked::fix, VEK_MISSING_FILE_SCRIPT, nullptr, &relinked);
	// Renamed after the record was made: the record still answers "slides", the name at its
	// creation.
	vek_source_set_name(source, "renamed");
	EXPECT_STREQ(vek_missing_file_get_source_name(file), "slides");
	EXPECT_STREQ(vek_missing_file_get_path(file), "/gone/a.png");
	EXPECT_EQ(vek_missing_file_get_source_name(script), nullptr);

	vek_missing_file_issue_callback(file, "/found/a.png");
	vek_missing_file_issue_callback(script, "/found/s.lua");
	// The script record has no source, so its callback is skipped and only the first path arrives.
	EXPECT_EQ(relinked.paths, std::vector<std::string>{"/found/a.png"});

	/* a kind without the slot gives an empty list */
	vek_missing_files_t *none = vek_source_get_missing_files(source);
	EXPECT_EQ(vek_missing_files_count(none), 0u);
	vek_missing_files_destroy(none);
	// Even a null source gives a list rather than null, and the caller has to destroy it.
	none = vek_source_get_missing_files(nullptr);
	EXPECT_EQ(vek_missing_files_count(none), 0u);
	vek_missing_files_destroy(none);

	/* held once: destroying frees it as before */
	vek_missing_file_destroy(file);
	vek_missing_file_release(script);
	vek_source_release(source);
}

/* A second free or a record left over fails the run's memory checks. */
TEST_F(Sources, SharedRecordsAreFreedOnce)
{
	// Runs once for each order of destruction, so neither list may rely on being the last holder.
	for (bool first_list_first : {true, false}) {
		SCOPED_TRACE(first_list_first);

		vek_missing_files_t *first = vek_missing_files_create();
		vek_missing_files_t *second = vek_missing_files_create();
		vek_missing_file_t *shared = vek_missing_file_create(
		    "/gone/x", nullptr, VEK_MISSING_FILE_SCRIPT, nullptr, nullptr);
		// The list takes over the creator's hold: the test never releases shared itself.
		vek_missing_files_add_file(first, shared);
		vek_missing_files_append(second, first);
		// Appending again does not merge duplicates. The second list now has the same record
		// twice, so with the first list there are three holds on it.
		vek_missing_files_append(second, first);
		EXPECT_EQ(vek_missing_files_count(second), 2u);
		EXPECT_EQ(vek_missing_files_get_file(second, 1), shared);
		// Valid indexes run from 0 to count - 1. With two entries, 1 is the last; 2 and -1 give
		// null.
		EXPECT_EQ(vek_missing_files_get_file(second, 2), nullptr);
		EXPECT_EQ(vek_missing_files_get_file(second, -1), nullptr);
		EXPECT_EQ(vek_missing_files_get_file(first, 1), nullptr);

		/* a record destroyed by its only holder goes at once */
		vek_missing_file_destroy(vek_missing_file_create(
		    "/gone/y", nullptr, VEK_MISSING_FILE_SCRIPT, nullptr, nullptr));

		vek_missing_files_t *last = first_list_first ? second : first;
		vek_missing_files_destroy(first_list_first ? first : second);
		// The record must still be readable here, since the remaining list holds it; destroying
		// that list below frees it.
		EXPECT_STREQ(vek_missing_file_get_path(shared), "/gone/x");
		vek_missing_files_destroy(last);
	}
}

} // namespace
