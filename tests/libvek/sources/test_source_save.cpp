/* Saved source records: every key round-trips, the load defaults and the
 * monitoring rule, filter order, kinds whose plug-in is missing, and which
 * sources the bulk save leaves out. */

#include "source_test.hpp"

#include <algorithm>
#include <map>

using namespace source_test;

namespace
{

// The version a save must write under "prev_ver", whatever version the loaded record named. In hex
// it is 0x1C010002, which lies above 386007042, the point from which the monitoring table expects
// stored values to stand.
constexpr long long saved_version = 469827586;

/* The record as JSON; releases it. */
std::string json_of(vek_data_t *record)
{
	// The text is copied before the release, so the result does not depend on the record's
	// lifetime. The caller must not use the record afterwards.
	std::string json = vek_data_get_json(record);
	vek_data_release(record);
	return json;
}

vek_data_t *parse(const std::string &json)
{
	// A parse failure is reported with the offending text but does not stop the caller: ASSERT_NE
	// works only in functions returning void, so null can still come back. The caller releases the
	// result.
	vek_data_t *data = vek_data_create_from_json(json.c_str());
	EXPECT_NE(data, nullptr) << json;
	return data;
}

/* Loads one record given as JSON; the caller releases the source. */
vek_source_t *load_json(const std::string &json, bool is_private = false)
{
	// The record is released as soon as the load is done, so whatever a test then reads from the
	// source cannot rely on this reference.
	vek_data_t *record = parse(json);
	vek_source_t *source =
	    is_private ? vek_load_private_source(record) : vek_load_source(record);
	vek_data_release(record);
	return source;
}

std::vector<std::string> keys_of(vek_data_t *record)
{
	// Collects the names in the record's own order and leaves the record with the caller.
	// vek_data_item_next advances the pointer whose address it gets, and a null item ends the
	// loop.
	std::vector<std::string> keys;
	for (vek_data_item_t *item = vek_data_first(record); item; vek_data_item_next(&item))
		keys.push_back(vek_data_item_get_name(item));
	return keys;
}

std::vector<std::string> applied_filters(vek_source_t *source)
{
	/* filters[0] is applied last */
	std::vector<std::string> names;
	// i runs from num down to 1 and the index is i - 1, because an unsigned counter never drops
	// below zero. An array holding B, A gives "A", "B"; no filters give an empty list.
	for (size_t i = source->filters.num; i > 0; i--)
		names.push_back(vek_source_get_name(source->filters.array[i - 1]));
	return names;
}

void register_save_kinds()
{
	// Async, video and audio together let one source carry both the audio values and the
	// deinterlace values that the round trip sets.
	struct vek_source_info av =
	    base_kind("test_av", VEK_SOURCE_TYPE_INPUT,
		      VEK_SOURCE_ASYNC | VEK_SOURCE_VIDEO | VEK_SOURCE_AUDIO);
	vek_register_source(&av);

	// VEK_SOURCE_MONITOR_BY_DEFAULT is what the monitoring test needs: its older-save rows expect
	// the stored type and mixers to be overridden for this kind.
	struct vek_source_info monitored =
	    base_kind("test_monitored", VEK_SOURCE_TYPE_INPUT,
		      VEK_SOURCE_AUDIO | VEK_SOURCE_MONITOR_BY_DEFAULT);
	vek_register_source(&monitored);
}

struct SourceRecords : Sources {
	void SetUp() override
	{
		// The base fixture is set up first and the extra kinds are registered on top of it, anew
		// for each test, as gtest builds a fresh fixture every time.
		Sources::SetUp();
		register_save_kinds();
	}
};

// Saves a source, loads the record and saves it again. The key list catches a key too many or too
// few, the getters check loaded values, and comparing the two JSON texts covers the rest.
TEST_F(SourceRecords, EveryKeyRoundTrips)
{
	vek_data_t *settings = vek_data_create();
	vek_data_set_string(settings, "path", "/media/clip.mkv");
	vek_source_t *source = vek_source_create("test_av", "clip", settings, nullptr);
	vek_data_release(settings);
	ASSERT_NE(source, nullptr);

	// Volume, balance, mixers, enabled and muted all differ from the defaults that
	// KindIdAndDefaults expects, so a value lost on the way cannot pass by falling back. 0.25 and
	// 0.75 are exact in binary, and 0x15 sets mixers 0, 2 and 4 only.
	vek_source_set_volume(source, 0.25f);
	vek_source_set_balance_value(source, 0.75f);
	// A negative offset shows that the sign survives the trip through JSON.
	vek_source_set_sync_offset(source, -20000000);
	vek_source_set_audio_mixers(source, 0x15);
	vek_source_set_flags(source, 1);
	vek_source_set_enabled(source, false);
	vek_source_set_muted(source, true);
	vek_source_enable_push_to_mute(source, true);
	vek_source_set_push_to_mute_delay(source, 150);
	vek_source_enable_push_to_talk(source, true);
	vek_source_set_push_to_talk_delay(source, 250);
	vek_source_set_deinterlace_mode(source, VEK_DEINTERLACE_MODE_YADIF);
	vek_source_set_deinterlace_field_order(source, VEK_DEINTERLACE_FIELD_ORDER_BOTTOM);
	vek_source_set_monitoring_type(source, VEK_MONITORING_TYPE_MONITOR_AND_OUTPUT);
	// The getter hands out a counted reference, so it is released once the note has been written.
	vek_data_t *private_settings = vek_source_get_private_settings(source);
	vek_data_set_string(private_settings, "note", "front end");
	vek_data_release(private_settings);

	vek_data_t *record = vek_save_source(source);
	/* the tree keeps its keys sorted */
	std::vector<std::string> table_keys{"prev_ver",
					    "name",
					    "id",
					    "versioned_id",
					    "settings",
					    "mixers",
					    "sync",
					    "flags",
					    "volume",
					    "balance",
					    "enabled",
					    "muted",
					    "push-to-mute",
					    "push-to-mute-delay",
					    "push-to-talk",
					    "push-to-talk-delay",
					    "hotkeys",
					    "deinterlace_mode",
					    "deinterlace_field_order",
					    "monitoring_type",
					    "private_settings"};
	// The table above is grouped by topic, while the record lists its keys in byte order, so it is
	// sorted before the comparison. It has no "filters" entry because this source has no filters.
	std::sort(table_keys.begin(), table_keys.end());
	EXPECT_EQ(keys_of(record), table_keys);
	EXPECT_EQ(vek_data_get_int(record, "prev_ver"), saved_version);
	// json_of releases the record, so the checks that read it have to come before this line.
	const std::string first = json_of(record);
	// The original is gone completely before the load, so the loaded "clip" cannot share a name or
	// any state with it.
	vek_source_remove(source);
	vek_source_release(source);
	wait_destroyed();

	/* whatever version it was saved with, it is written as the current one */
	vek_data_t *older = parse(first);
	// 0x1B000000 is 452984832, below saved_version. The loaded source must report this older
	// number, yet the next save has to write saved_version again, or the final text comparison
	// fails.
	vek_data_set_int(older, "prev_ver", 0x1B000000);
	vek_source_t *loaded = vek_load_source(older);
	vek_data_release(older);
	ASSERT_NE(loaded, nullptr);

	EXPECT_FLOAT_EQ(vek_source_get_volume(loaded), 0.25f);
	EXPECT_FLOAT_EQ(vek_source_get_balance_value(loaded), 0.75f);
	EXPECT_EQ(vek_source_get_sync_offset(loaded), -20000000);
	EXPECT_EQ(vek_source_get_audio_mixers(loaded), 0x15u);
	EXPECT_EQ(vek_source_get_flags(loaded), 1u);
	EXPECT_FALSE(vek_source_enabled(loaded));
	EXPECT_TRUE(vek_source_muted(loaded));
	EXPECT_EQ(vek_source_get_push_to_talk_delay(loaded), 250u);
	EXPECT_EQ(vek_source_get_deinterlace_mode(loaded), VEK_DEINTERLACE_MODE_YADIF);
	EXPECT_EQ(vek_source_get_monitoring_type(loaded), VEK_MONITORING_TYPE_MONITOR_AND_OUTPUT);
	EXPECT_EQ(vek_source_get_last_vek_version(loaded), 0x1B000000u);

	// Equal text also covers what no getter above reads: the push-to-mute values, whether
	// push-to-talk is on, the field order, the hotkeys and the private settings.
	EXPECT_EQ(json_of(vek_save_source(loaded)), first);
	vek_source_release(loaded);
}

// A non-empty "versioned_id" picks the kind; when it is absent or empty, "id" does. In the third
// row "test_av" wins over "test_audio" for both ids, so the unversioned id comes from the chosen
// kind and not from the record's "id".
TEST_F(SourceRecords, KindIdAndDefaults)
{
	/* "x_v2" is video only, the rest have audio */
	struct kind_case {
		const char *record;
		const char *id, *unversioned_id;
	} cases[] = {
	    {R"({"name": "s", "id": "test_audio", "versioned_id": ""})", "test_audio",
	     "test_audio"},
	    {R"({"name": "s", "id": "test_audio"})", "test_audio", "test_audio"},
	    {R"({"name": "s", "id": "test_audio", "versioned_id": "test_av"})", "test_av",
	     "test_av"},
	    {R"({"name": "s", "id": "test_audio", "versioned_id": "x_v2"})", "x_v2", "x"},
	};
	for (const kind_case &c : cases) {
		SCOPED_TRACE(c.record);
		vek_source_t *source = load_json(c.record);
		ASSERT_NE(source, nullptr);
		EXPECT_STREQ(vek_source_get_id(source), c.id);
		EXPECT_STREQ(vek_source_get_unversioned_id(source), c.unversioned_id);

		EXPECT_TRUE(vek_source_enabled(source));
		vek_data_t *private_settings = vek_source_get_private_settings(source);
		EXPECT_NE(private_settings, nullptr);
		vek_data_release(private_settings);
		// The video-only kind has no audio defaults to check, so its source is released here
		// before the loop moves on.
		if (!(vek_source_get_output_flags(source) & VEK_SOURCE_AUDIO)) {
			vek_source_release(source);
			continue;
		}

		/* none of the audio keys: the documented defaults */
		EXPECT_FLOAT_EQ(vek_source_get_volume(source), 1.0f);
		EXPECT_FLOAT_EQ(vek_source_get_balance_value(source), 0.5f);
		// 63 is 0x3F: the six lowest mixer bits are set.
		EXPECT_EQ(vek_source_get_audio_mixers(source), 63u);
		EXPECT_FALSE(vek_source_muted(source));
		EXPECT_EQ(vek_source_get_monitoring_type(source), VEK_MONITORING_TYPE_NONE);
		vek_source_release(source);
	}
}

// For the monitored kind, a save up to 386007041 loads as monitor-only with all mixers, whatever
// it stored. From 386007042 on the stored values stand. The last row shows that a kind outside the
// rule keeps its values even at version 0.
TEST_F(SourceRecords, MonitoringRuleForOlderSaves)
{
	struct monitoring_case {
		const char *kind;
		long long prev_ver;
		enum vek_monitoring_type type;
		uint32_t mixers;
	} cases[] = {
	    {"test_monitored", 0, VEK_MONITORING_TYPE_MONITOR_ONLY, 63},
	    {"test_monitored", 386007041, VEK_MONITORING_TYPE_MONITOR_ONLY, 63},
	    {"test_monitored", 386007042, VEK_MONITORING_TYPE_NONE, 5},
	    {"test_monitored", saved_version, VEK_MONITORING_TYPE_NONE, 5},
	    {"test_audio", 0, VEK_MONITORING_TYPE_NONE, 5},
	};
	for (const monitoring_case &c : cases) {
		SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.prev_ver));
		vek_data_t *record = vek_data_create();
		vek_data_set_string(record, "name", "mic");
		vek_data_set_string(record, "id", c.kind);
		vek_data_set_int(record, "prev_ver", c.prev_ver);
		// Both values are stored explicitly and differ from what the rule sets, 63 and
		// monitor-only. The older rows therefore show that stored values are replaced, not just
		// that absent ones are filled in.
		vek_data_set_int(record, "mixers", 5);
		vek_data_set_int(record, "monitoring_type", 0);
		vek_source_t *source = vek_load_source(record);
		vek_data_release(record);
		ASSERT_NE(source, nullptr);
		EXPECT_EQ(vek_source_get_monitoring_type(source), c.type);
		EXPECT_EQ(vek_source_get_audio_mixers(source), c.mixers);
		vek_source_release(source);
	}
}

// Follows two filters through a save and a load. In memory the array holds B, A, while the record
// lists A, B, the order in which they were added and are applied.
TEST_F(SourceRecords, FiltersKeepTheirOrder)
{
	vek_source_t *source = vek_source_create("test_video", "cam", nullptr, nullptr);
	for (const char *name : {"A", "B"}) {
		vek_source_t *filter = vek_source_create_private("test_filter", name, nullptr);
		vek_source_filter_add(source, filter);
		// The source keeps its own reference to an added filter, so the creator's reference can go
		// at once.
		vek_source_release(filter);
	}
	ASSERT_EQ(applied_filters(source), (std::vector<std::string>{"A", "B"}));

	vek_data_t *record = vek_save_source(source);
	vek_data_array_t *filters = vek_data_get_array(record, "filters");
	ASSERT_EQ(vek_data_array_count(filters), 2u);
	for (size_t i = 0; i < 2; i++) {
		// Each array item comes with its own reference, which is released inside the loop.
		vek_data_t *filter = vek_data_array_item(filters, i);
		EXPECT_STREQ(vek_data_get_string(filter, "name"), i ? "B" : "A");
		vek_data_release(filter);
	}
	vek_data_array_release(filters);
	const std::string first = json_of(record);
	vek_source_remove(source);
	vek_source_release(source);
	wait_destroyed();

	vek_source_t *loaded = load_json(first);
	ASSERT_NE(loaded, nullptr);
	EXPECT_EQ(applied_filters(loaded), (std::vector<std::string>{"A", "B"}));
	// The record was loaded as a public source, yet its filters must come back private, as they
	// were created.
	EXPECT_TRUE(vek_obj_is_private(loaded->filters.array[0]));
	EXPECT_EQ(json_of(vek_save_source(loaded)), first);
	vek_source_release(loaded);

	/* a source without filters writes no "filters" key */
	vek_source_t *bare = vek_source_create("test_video", "bare", nullptr, nullptr);
	vek_data_t *bare_record = vek_save_source(bare);
	// Asks whether the key was really written; reading it would not tell an absent key from an
	// empty list.
	EXPECT_FALSE(vek_data_has_user_value(bare_record, "filters"));
	vek_data_release(bare_record);
	vek_source_release(bare);
}

// Saving after a session without the plug-in must not lose the user's data. The source is still
// created, under both of its ids, and its settings, private settings and filters are written back
// unchanged.
TEST_F(SourceRecords, MissingPluginKeepsTheRecord)
{
	const std::string saved =
	    R"({"prev_ver": 469827586, "name": "lost", "id": "gone", "versioned_id": "gone_v3",)"
	    R"( "settings": {"url": "https://example.invalid/page", "width": 640},)"
	    R"( "volume": 0.5, "private_settings": {"color": 7},)"
	    R"( "filters": [{"name": "F", "id": "test_filter", "versioned_id": "test_filter"},)"
	    R"( {"name": "G", "id": "gone_filter", "versioned_id": "gone_filter"}]})";

	vek_source_t *source = load_json(saved);
	ASSERT_NE(source, nullptr);
	// The log names the versioned id, and only once. The unknown filter has another id, so it does
	// not add to this count.
	EXPECT_EQ(log.count(LOG_ERROR, "Source ID 'gone_v3' not found"), 1u);
	EXPECT_STREQ(vek_source_get_id(source), "gone_v3");
	EXPECT_STREQ(vek_source_get_unversioned_id(source), "gone");
	EXPECT_EQ(applied_filters(source), (std::vector<std::string>{"F", "G"}));
	EXPECT_FLOAT_EQ(vek_source_get_volume(source), 0.5f);

	vek_data_t *record = vek_save_source(source);
	// The record keeps the two ids apart: "id" holds the unversioned one, while vek_source_get_id
	// above returns the versioned one.
	EXPECT_STREQ(vek_data_get_string(record, "id"), "gone");
	EXPECT_STREQ(vek_data_get_string(record, "versioned_id"), "gone_v3");
	vek_data_t *settings = vek_data_get_obj(record, "settings");
	EXPECT_STREQ(vek_data_get_string(settings, "url"), "https://example.invalid/page");
	EXPECT_EQ(vek_data_get_int(settings, "width"), 640);
	vek_data_release(settings);
	vek_data_t *private_settings = vek_data_get_obj(record, "private_settings");
	EXPECT_EQ(vek_data_get_int(private_settings, "color"), 7);
	vek_data_release(private_settings);
	vek_data_array_t *filters = vek_data_get_array(record, "filters");
	// Index 1 is "G", the filter whose kind is unknown; it must keep its place and its id as well.
	vek_data_t *lost_filter = vek_data_array_item(filters, 1);
	EXPECT_STREQ(vek_data_get_string(lost_filter, "id"), "gone_filter");
	vek_data_release(lost_filter);
	vek_data_array_release(filters);
	vek_data_release(record);
	vek_source_release(source);
}

// Asks only that each record gives a source that can be saved and released. The values that come
// out, and how many nested filters survive, are left open.
TEST_F(SourceRecords, DamagedRecordsLoadWithoutHarm)
{
	/* wrong types, filters nested far deeper than any real file */
	std::string deep = R"({"name": "f0", "id": "test_filter"})";
	// Each round wraps the previous text in one more filter, so f39 ends up outermost with f0 at
	// the core: 40 levels, placed under "top" below.
	for (int i = 1; i < 40; i++)
		deep = R"({"name": "f)" + std::to_string(i) +
		       R"(", "id": "test_filter", "filters": [)" + deep + "]}";
	const std::string records[] = {
	    R"({})",
	    R"({"name": 5, "id": ["test_video"], "settings": "none", "filters": {"a": 1},)"
	    R"( "volume": "loud", "private_settings": 3, "hotkeys": [1, 2]})",
	    R"({"name": "top", "id": "test_video", "filters": [)" + deep + "]}",
	};
	for (const std::string &json : records) {
		// Each level adds about fifty characters, so the trace shows only the start of the record.
		SCOPED_TRACE(json.substr(0, 80));
		vek_source_t *source = load_json(json);
		ASSERT_NE(source, nullptr);
		vek_data_t *again = vek_save_source(source);
		EXPECT_NE(again, nullptr);
		vek_data_release(again);
		vek_source_release(source);
	}
}

// One source for each reason to be left out, beside two that must be saved. The map holds a
// reference to all of them until the end, so none can be absent merely because it was destroyed.
TEST_F(SourceRecords, SaveSourcesLeavesOutHiddenRemovedAndPrivate)
{
	std::map<std::string, vek_source_t *> made;
	for (const char *name : {"shown", "hidden", "removed", "second"})
		made[name] = vek_source_create("test_video", name, nullptr, nullptr);
	made["private"] = vek_source_create_private("test_video", "private", nullptr);
	// Created as a public source, so it is being a filter that keeps it out, not being private.
	made["filter"] = vek_source_create("test_filter", "filter", nullptr, nullptr);
	vek_source_set_hidden(made["hidden"], true);
	vek_source_remove(made["removed"]);

	vek_data_array_t *saved = vek_save_sources();
	std::vector<std::string> names;
	for (size_t i = 0; i < vek_data_array_count(saved); i++) {
		vek_data_t *record = vek_data_array_item(saved, i);
		// The name is copied into the vector before the record that holds it is released.
		names.push_back(vek_data_get_string(record, "name"));
		vek_data_release(record);
	}
	vek_data_array_release(saved);
	/* newest first */
	EXPECT_EQ(names, (std::vector<std::string>{"second", "shown"}));

	// A function cannot be defined inside another one, so a static member of a local struct serves
	// as the C callback. The name to match travels through the void pointer.
	struct only_named {
		static bool pick(void *name, vek_source_t *source)
		{
			return strcmp(vek_source_get_name(source), static_cast<char *>(name)) == 0;
		}
	};
	// A writable array, because the callback parameter is a plain void pointer and a string
	// literal would need its const cast away.
	char wanted[] = "shown";
	vek_data_array_t *filtered = vek_save_sources_filtered(only_named::pick, wanted);
	EXPECT_EQ(vek_data_array_count(filtered), 1u);
	vek_data_array_release(filtered);

	// The creation references are dropped here, including that of "removed", since
	// vek_source_remove does not release it.
	for (auto &[name, source] : made)
		vek_source_release(source);
}

// Loads a transition ahead of the source it refers to. The callback must see each source once, in
// array order, and the transition must show the very source that was loaded.
TEST_F(SourceRecords, LoadSourcesLoadsEachOnceWithAllPresent)
{
	/* "b" names "a", which comes later in the array: loading sees both */
	const std::string json =
	    R"({"sources": [{"name": "b", "id": "test_transition",)"
	    R"( "transition_source_a": "a", "transition_cx": 64, "transition_cy": 32},)"
	    R"( {"name": "a", "id": "test_video"}]})";
	vek_data_t *data = parse(json);
	vek_data_array_t *array = vek_data_get_array(data, "sources");

	struct seen {
		std::vector<std::string> names;
		std::vector<vek_source_t *> kept;
		static void on(void *param, vek_source_t *source)
		{
			auto *self = static_cast<seen *>(param);
			// The callback takes a reference of its own, so the sources outlive the load and can
			// be checked afterwards. kept[0] is "b" and kept[1] is "a", following the array.
			self->names.push_back(vek_source_get_name(source));
			self->kept.push_back(vek_source_get_ref(source));
		}
	} loaded;
	vek_load_sources(array, seen::on, &loaded);
	EXPECT_EQ(loaded.names, (std::vector<std::string>{"b", "a"}));

	// Comparing pointers shows that the transition holds the loaded "a" itself and not a second
	// source of that name. The getter returns a reference, released right after.
	vek_source_t *shown = vek_transition_get_active_source(loaded.kept[0]);
	EXPECT_EQ(shown, loaded.kept[1]);
	vek_source_release(shown);
	vek_data_t *again = vek_save_source(loaded.kept[0]);
	EXPECT_STREQ(vek_data_get_string(again, "transition_source_a"), "a");
	EXPECT_EQ(vek_data_get_int(again, "transition_cx"), 64);
	vek_data_release(again);

	/* without a callback the loader's references are all there was */
	vek_load_sources(array, nullptr, nullptr);
	// These are the references taken in seen::on; the second load had no callback and added
	// nothing to the list.
	for (vek_source_t *source : loaded.kept)
		vek_source_release(source);
	vek_data_array_release(array);
	vek_data_release(data);
}

} // namespace
