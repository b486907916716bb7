/* Creation by kind id, destruction through the destroy queue, names, flags,
 * duplication and filter copies. */

#include "source_test.hpp"

#include <util/threading.h>
#include <test-switches.hpp>

#include <atomic>
#include <cstring>
#include <thread>

using namespace source_test;

namespace
{

/* Counts one signal and keeps the call data it saw. */
struct SignalSpy {
	// Gets one entry per call whatever the call data holds, so its size is the signal count. The
	// vectors below grow only when their field is present, which lets one spy type serve signals
	// with different parameters.
	std::vector<std::string> seen;
	std::vector<long long> ints;
	std::vector<bool> bools;
	std::vector<std::string> texts;

	static void on(void *param, calldata_t *data)
	{
		auto *spy = static_cast<SignalSpy *>(param);
		spy->seen.push_back("signal");
		// Not initialised, so it may be read only after calldata_get_int has reported success; the
		// same goes for the bool below.
		long long value;
		if (calldata_get_int(data, "flags", &value))
			spy->ints.push_back(value);
		bool enabled;
		if (calldata_get_bool(data, "enabled", &enabled))
			spy->bools.push_back(enabled);
		const char *new_name = nullptr, *prev_name = nullptr;
		// Both names must be present. A rename from "first" to "second" is stored as
		// "second<first", copied into a std::string so that the text outlives the signal call.
		if (calldata_get_string(data, "new_name", &new_name) &&
		    calldata_get_string(data, "prev_name", &prev_name))
			spy->texts.push_back(std::string(new_name) + "<" + prev_name);
	}
};

std::string settings_json(vek_source_t *source)
{
	vek_data_t *settings = vek_source_get_settings(source);
	// The text is copied before the settings are released, so the returned string does not depend
	// on the data object staying alive.
	std::string json = vek_data_get_json(settings);
	vek_data_release(settings);
	return json;
}

size_t hotkey_count()
{
	// This is the core-wide list, not one source's, so callers compare a count taken before with
	// one taken after.
	return vek->hotkeys.hotkeys.num;
}

// An unknown kind id is logged as an error, yet creation still returns a usable object. It keeps
// the id, name and settings it was given and falls back to the input type, but has no plug-in
// data.
TEST_F(Sources, AnUnregisteredIdKeepsItsSettings)
{
	vek_data_t *settings = vek_data_create_from_json(R"({"path":"/a/b","n":3})");
	vek_source_t *source = vek_source_create("gone_kind", "orphan", settings, nullptr);
	ASSERT_NE(source, nullptr);

	EXPECT_EQ(log.count(LOG_ERROR, "Source ID 'gone_kind' not found"), 1u);
	EXPECT_EQ(log.count(LOG_ERROR, "Failed to create source 'orphan'!"), 1u);
	EXPECT_STREQ(vek_source_get_id(source), "gone_kind");
	EXPECT_STREQ(vek_source_get_unversioned_id(source), "gone_kind");
	EXPECT_EQ(vek_source_get_type(source), VEK_SOURCE_TYPE_INPUT);
	EXPECT_EQ(vek_obj_get_data(source), nullptr);
	// Taken as a copy for the comparison below: with no kind registered, no defaults are added and
	// no key is dropped.
	const std::string given = vek_data_get_json(settings);
	EXPECT_EQ(settings_json(source), given);
	EXPECT_EQ(vek_source_get_last_vek_version(source), VEK_SOURCE_CURRENT_VERSION);

	/* without plug-in data nothing reaches a kind */
	vek_source_update(source, settings);
	EXPECT_EQ(vek_source_properties(source), nullptr);
	EXPECT_FALSE(vek_source_configurable(source));

	vek_data_release(settings);
	vek_source_release(source);
}

TEST_F(Sources, KindsDecidePrivacyHotkeysAndIds)
{
	// The lambda captures nothing so that it can convert to a plain callback pointer; the counter
	// reaches it through the param argument instead.
	int created = 0;
	signal_handler_connect(
	    vek_get_signal_handler(), "source_create",
	    [](void *param, calldata_t *) { ++*static_cast<int *>(param); }, &created);

	struct create_case {
		const char *id;
		bool private_request;
		bool is_private;
		size_t hotkeys; /* registered for the source */
	} cases[] = {
	    {"test_filter", false, true, 0}, /* a filter is always private */
	    {"test_audio_filter", false, true, 0},
	    {"test_audio", false, false, 4}, /* mute pair, push-to-mute, push-to-talk */
	    {"test_audio", true, true, 0},
	    {"test_video", false, false, 0},
	};
	for (const create_case &c : cases) {
		SCOPED_TRACE(std::string(c.id) + (c.private_request ? " private" : ""));
		// Both counts are read before the creation, so each row checks only its own change and
		// does not depend on the rows before it.
		size_t hotkeys = hotkey_count();
		int signals = created;
		vek_source_t *source = c.private_request
					   ? vek_source_create_private(c.id, "s", nullptr)
					   : vek_source_create(c.id, "s", nullptr, nullptr);
		ASSERT_NE(source, nullptr);
		EXPECT_EQ(vek_obj_is_private(source), c.is_private);
		EXPECT_EQ(created - signals, c.is_private ? 0 : 1);
		// A public test_audio source adds 4 hotkeys, while the same kind created as private adds
		// 0. Privacy therefore matters as well as the kind.
		EXPECT_EQ(hotkey_count() - hotkeys, c.hotkeys);
		vek_source_release(source);
		// Releasing only hands the source to the destroy queue. The hotkeys may still be
		// registered until that queue has run, so the count is compared after the wait.
		wait_destroyed();
		EXPECT_EQ(hotkey_count(), hotkeys);
	}

	// The full id keeps its version suffix and the unversioned id comes back without it: "x_v2"
	// gives "x".
	vek_source_t *versioned = vek_source_create("x_v2", "versioned", nullptr, nullptr);
	EXPECT_STREQ(vek_source_get_id(versioned), "x_v2");
	EXPECT_STREQ(vek_source_get_unversioned_id(versioned), "x");
	EXPECT_NE(vek_obj_get_data(versioned), nullptr);
	/* the kind's defaults are in the settings */
	vek_data_t *settings = vek_source_get_settings(versioned);
	// The source was created with null settings, so 16 can only come from the defaults of the
	// kind.
	EXPECT_EQ(vek_data_get_int(settings, "width"), 16);
	vek_data_release(settings);
	vek_source_release(versioned);

	/* a create that fails leaves a source without data */
	vek_data_t *fail = vek_data_create_from_json(R"({"fail":true})");
	vek_source_t *failed = vek_source_create("test_video", "broken", fail, nullptr);
	ASSERT_NE(failed, nullptr);
	// Same outcome as for an unregistered kind: the object exists without data and the "Failed to
	// create" error is logged. It is a real source all the same and has to be released.
	EXPECT_EQ(vek_obj_get_data(failed), nullptr);
	EXPECT_EQ(log.count(LOG_ERROR, "Failed to create source 'broken'!"), 1u);
	vek_data_release(fail);
	vek_source_release(failed);
}

TEST_F(Sources, EverySourceDeclaresItsSignals)
{
	const char *declared[] = {
	    "void destroy(ptr source)",
	    "void remove(ptr source)",
	    "void save(ptr source)",
	    "void load(ptr source)",
	    "void activate(ptr source)",
	    "void deactivate(ptr source)",
	    "void show(ptr source)",
	    "void hide(ptr source)",
	    "void mute(ptr source, bool muted)",
	    "void push_to_mute_changed(ptr source, bool enabled)",
	    "void push_to_mute_delay(ptr source, int delay)",
	    "void push_to_talk_changed(ptr source, bool enabled)",
	    "void push_to_talk_delay(ptr source, int delay)",
	    "void enable(ptr source, bool enabled)",
	    "void rename(ptr source, string new_name, string prev_name)",
	    "void volume(ptr source, in out float volume)",
	    "void update_properties(ptr source)",
	    "void update_flags(ptr source, int flags)",
	    "void audio_sync(ptr source, int out int offset)",
	    "void audio_balance(ptr source, in out float balance)",
	    "void audio_mixers(ptr source, in out int mixers)",
	    "void audio_monitoring(ptr source, int type)",
	    "void audio_activate(ptr source)",
	    "void audio_deactivate(ptr source)",
	    "void filter_add(ptr source, ptr filter)",
	    "void filter_remove(ptr source, ptr filter)",
	    "void reorder_filters(ptr source)",
	    "void transition_start(ptr source)",
	    "void transition_video_stop(ptr source)",
	    "void transition_stop(ptr source)",
	    "void media_play(ptr source)",
	    "void media_pause(ptr source)",
	    "void media_restart(ptr source)",
	    "void media_stopped(ptr source)",
	    "void media_next(ptr source)",
	    "void media_previous(ptr source)",
	    "void media_started(ptr source)",
	    "void media_ended(ptr source)",
	};
	// Guards the table itself, so that a row lost or added by accident is noticed.
	ASSERT_EQ(std::size(declared), 38u);

	vek_source_t *source = vek_source_create("test_video", "declared", nullptr, nullptr);
	signal_handler_t *handler = vek_source_get_signal_handler(source);
	// Presence is probed by declaring each signal a second time. The refusal shows that the name
	// was already there, and the warning ties the refusal to that name. Only the name is compared
	// here, not the parameter list.
	for (const char *decl : declared) {
		/* a name already declared is refused with its own warning */
		EXPECT_FALSE(signal_handler_add(handler, decl)) << decl;
		// Every declaration starts with "void ", which is 5 characters, and the name runs up to
		// the first bracket. In "void mute(ptr source, bool muted)" the bracket is at offset 9, so
		// 9 - 5 = 4 characters are taken: "mute".
		std::string name(decl + 5, strchr(decl, '(') - decl - 5);
		EXPECT_EQ(log.count(LOG_WARNING, "Signal declaration '" + name + "' exists"), 1u)
		    << name;
	}
	vek_source_release(source);
}

TEST_F(Sources, AFailedCreationLeavesNothing)
{
	/* What the half-made source held is freed on the destroy queue; a
	 * leak fails the run's leak check. */
	source_fail_next_init();
	// Unlike a kind whose own create fails, a failed initialisation gives null, so there is no
	// object for the caller to release.
	EXPECT_EQ(vek_source_create("test_audio", "half", nullptr, nullptr), nullptr);
	EXPECT_EQ(log.count(LOG_ERROR, "vek_source_create failed"), 1u);
	// The half-made source must not stay linked in the general list or in the audio list, where
	// later walks would reach a freed object.
	EXPECT_EQ(vek->data.first_source, nullptr);
	EXPECT_EQ(vek->data.first_audio_source, nullptr);

	// Lets the queued clean-up finish first. The creation after it then shows that the forced
	// failure applied to one call only.
	wait_destroyed();
	vek_source_t *next = vek_source_create("test_audio", "whole", nullptr, nullptr);
	EXPECT_NE(next, nullptr);
	vek_source_release(next);
}

/* Destroy queue: global "source_destroy" first, then the source's own. */
TEST_F(Sources, DestructionRunsOnTheDestroyQueue)
{
	// The handlers run on the destroy queue's thread while the test runs on another, hence the
	// lock in add. The test reads seen directly, but only after wait_destroyed.
	struct Order {
		std::mutex mutex;
		std::vector<std::string> seen;
		void add(const char *what)
		{
			std::lock_guard lock(mutex);
			// The suffix records which thread ran the handler, so one comparison checks both the
			// order and the place.
			seen.push_back(std::string(what) + (vek_in_task_thread(VEK_TASK_DESTROY)
								? "@queue"
								: "@caller"));
		}
	} order;

	vek_source_t *source = vek_source_create("test_video", "doomed", nullptr, nullptr);
	signal_handler_connect(
	    vek_get_signal_handler(), "source_destroy",
	    [](void *p, calldata_t *) { static_cast<Order *>(p)->add("source_destroy"); }, &order);
	signal_handler_connect(
	    vek_source_get_signal_handler(source), "destroy",
	    [](void *p, calldata_t *) { static_cast<Order *>(p)->add("destroy"); }, &order);

	// Has to be taken while the source is still alive; afterwards it is the only handle through
	// which the test may ask about the source.
	vek_weak_source_t *weak = vek_source_get_weak_source(source);
	vek_source_release(source);
	// Asked before the wait on purpose: a weak reference expires with the last strong one, whether
	// or not the queued destruction has run yet.
	EXPECT_TRUE(vek_weak_source_expired(weak));
	EXPECT_EQ(vek_weak_source_get_source(weak), nullptr);
	vek_weak_source_release(weak);

	// Without this wait the handlers might not have run yet, and order.seen would be read while
	// the other thread could still write to it.
	wait_destroyed();
	EXPECT_EQ(order.seen, (std::vector<std::string>{"source_destroy@queue", "destroy@queue"}));
	EXPECT_EQ(events().count("destroy:doomed"), 1u);
	EXPECT_EQ(log.count(LOG_DEBUG, "source 'doomed' destroyed"), 1u);
}

TEST_F(Sources, ADoubleDestroyOnlyLogs)
{
	/* Holds the destroy queue so that the object outlives the first call. */
	os_event_t *gate;
	// A manual event stays signalled once set. The task queued next blocks the destroy thread on
	// it, so the destruction queued by the release below has to wait behind that task.
	ASSERT_EQ(os_event_init(&gate, OS_EVENT_TYPE_MANUAL), 0);
	os_task_queue_queue_task(
	    vek->destruction_task_thread,
	    [](void *p) { os_event_wait(static_cast<os_event_t *>(p)); }, gate);

	vek_source_t *source = vek_source_create("test_video", "twice", nullptr, nullptr);
	vek_source_release(source);
	// The release has already started the destruction, so this is the second one. The memory is
	// still valid only because the gate holds the queue.
	vek_source_destroy(source);
	EXPECT_EQ(log.count(LOG_ERROR, "Double destroy just occurred. Something called addref on a "
				       "source after it was already fully released, I guess."),
		  1u);

	// The order matters: waiting before the signal would block for good, and destroying the event
	// before the wait would take it from a task that may still be using it.
	os_event_signal(gate);
	wait_destroyed();
	os_event_destroy(gate);
	// Two calls, but the kind's destroy ran once.
	EXPECT_EQ(events().count("destroy:twice"), 1u);
}

// A plain TEST without the fixture, because it starts and shuts down the core itself and needs it
// to be down for the release.
TEST(SourcesShutDown, ReleaseAfterShutDownOnlyWarns)
{
	LogCapture log;
	ASSERT_TRUE(vek_startup("en-US", nullptr, nullptr));
	vek_shutdown();

	/* never read: a released core cannot reach the object */
	alignas(vek_source_t) char storage[sizeof(vek_source_t)] = {};
	vek_source_release(reinterpret_cast<vek_source_t *>(storage));
	EXPECT_EQ(
	    log.count(LOG_WARNING, "Tried to release a source when the VEK core is shut down!"),
	    1u);
}

TEST_F(Sources, RenameFlagsAndEnable)
{
	vek_source_t *source = vek_source_create("test_video", "first", nullptr, nullptr);
	signal_handler_t *handler = vek_source_get_signal_handler(source);
	SignalSpy renamed, global_renamed, flags, enabled;
	signal_handler_connect(handler, "rename", SignalSpy::on, &renamed);
	signal_handler_connect(vek_get_signal_handler(), "source_rename", SignalSpy::on,
			       &global_renamed);
	signal_handler_connect(handler, "update_flags", SignalSpy::on, &flags);
	signal_handler_connect(handler, "enable", SignalSpy::on, &enabled);

	// Setting the name the source already has is no change and raises no signal.
	vek_source_set_name(source, "first");
	EXPECT_TRUE(renamed.seen.empty());

	vek_source_set_name(source, "second");
	// An empty name is replaced by a generated one. The test reads that name back and checks only
	// its prefix, since the rest is not fixed.
	vek_source_set_name(source, "");
	ASSERT_EQ(renamed.texts.size(), 2u);
	EXPECT_EQ(renamed.texts[0], "second<first");
	const std::string unnamed = vek_source_get_name(source);
	// With position 0, rfind can match only at the very start, so this is a "starts with" check.
	EXPECT_EQ(unnamed.rfind("__unnamed", 0), 0u);
	EXPECT_EQ(renamed.texts[1], unnamed + "<second");
	EXPECT_EQ(global_renamed.texts, renamed.texts);

	/* a private source renames without the global signal */
	vek_source_t *hidden = vek_source_create_private("test_video", "hidden", nullptr);
	// Shares the spy with the public source: its count goes from 2 to 3 while the global spy stays
	// at 2.
	signal_handler_connect(vek_source_get_signal_handler(hidden), "rename", SignalSpy::on,
			       &renamed);
	vek_source_set_name(hidden, "still hidden");
	EXPECT_EQ(renamed.texts.size(), 3u);
	EXPECT_EQ(global_renamed.texts.size(), 2u);

	// The repeated 0x2 changes nothing and raises no signal, so three calls leave two entries.
	vek_source_set_flags(source, 0x2);
	vek_source_set_flags(source, 0x2);
	vek_source_set_flags(source, 0x6);
	EXPECT_EQ(flags.ints, (std::vector<long long>{0x2, 0x6}));
	EXPECT_EQ(vek_source_get_flags(source), 0x6u);

	EXPECT_TRUE(vek_source_enabled(source));
	// Enabling has no such check for an unchanged value: the source is already enabled, yet this
	// call raises the signal with true.
	vek_source_set_enabled(source, true);
	vek_source_set_enabled(source, false);
	EXPECT_EQ(enabled.bools, (std::vector<bool>{true, false}));
	EXPECT_FALSE(vek_source_enabled(source));

	vek_source_release(hidden);
	vek_source_release(source);
}

TEST_F(Sources, UpdatesOfOtherSourcesRunAtOnce)
{
	vek_source_t *audio = vek_source_create("test_audio", "mic", nullptr, nullptr);
	vek_source_t *video = vek_source_create("test_video", "cam", nullptr, nullptr);
	vek_data_t *settings = vek_data_create_from_json(R"({"gain":2})");

	vek_source_update(audio, settings);
	vek_source_update(video, settings);
	// take also empties the record, which is why the same single entry is expected again after the
	// reset below.
	EXPECT_EQ(events().take(), std::vector<std::string>{"update:mic"});
	/* the video source's call waits for its tick */
	EXPECT_EQ(video->pending_updates, 1);

	// Resetting to null drops the user's "gain" and still runs the kind's update, at once for this
	// audio source.
	vek_source_reset_settings(audio, nullptr);
	vek_data_t *after = vek_source_get_settings(audio);
	EXPECT_FALSE(vek_data_has_user_value(after, "gain"));
	EXPECT_EQ(events().take(), std::vector<std::string>{"update:mic"});

	vek_data_release(after);
	vek_data_release(settings);
	vek_source_release(video);
	vek_source_release(audio);
}

/* ------------------------------------------------------------------------- */
/* Duplication */

std::vector<std::string> filter_names(vek_source_t *source)
{
	// New filters go to the front of the array, so adding A and then B stores {B, A}, and walking
	// from the end gives {A, B}. The index runs from num down to 1 and reads i - 1, because an
	// unsigned counter cannot go below zero to end the loop.
	std::vector<std::string> names;
	/* first-applied first */
	for (size_t i = source->filters.num; i > 0; i--)
		names.push_back(vek_source_get_name(source->filters.array[i - 1]));
	return names;
}

// The creator's reference is dropped after the add, so the source is what keeps the filter alive.
// The returned pointer is borrowed: a caller that removes the filter and still wants to read it
// must take a reference first.
vek_source_t *add_filter(vek_source_t *source, const char *name, bool enabled = true)
{
	vek_source_t *filter = vek_source_create_private("test_filter", name, nullptr);
	vek_source_set_enabled(filter, enabled);
	vek_source_filter_add(source, filter);
	vek_source_release(filter);
	return filter;
}

TEST_F(Sources, DuplicatesShareOrCopy)
{
	vek_source_t *once = vek_source_create("test_once", "once", nullptr, nullptr);
	vek_source_t *scene = vek_source_create("scene", "scene", nullptr, nullptr);
	for (vek_source_t *same : {once, scene}) {
		// For these two kinds the duplicate is the source itself with one more reference, so dup
		// has to be released even though it is not a new object.
		vek_source_t *dup = vek_source_duplicate(same, "copy", false);
		EXPECT_EQ(dup, same);
		vek_source_release(dup);
	}

	vek_data_t *settings = vek_data_create_from_json(R"({"colour":7})");
	vek_source_t *source = vek_source_create("test_video", "original", settings, nullptr);
	// Private settings are held apart from the normal ones, so the copy has to be checked for
	// both.
	vek_data_t *priv = vek_source_get_private_settings(source);
	vek_data_set_string(priv, "note", "kept");
	vek_source_set_flags(source, 0x4);
	add_filter(source, "A");
	add_filter(source, "B", false);

	vek_source_t *copy = vek_source_duplicate(source, "copy", false);
	ASSERT_NE(copy, source);
	EXPECT_STREQ(vek_source_get_name(copy), "copy");
	EXPECT_EQ(settings_json(copy), settings_json(source));
	vek_data_t *copy_priv = vek_source_get_private_settings(copy);
	EXPECT_STREQ(vek_data_get_string(copy_priv, "note"), "kept");
	EXPECT_EQ(vek_source_get_flags(copy), 0x4u);
	EXPECT_EQ(filter_names(copy), (std::vector<std::string>{"A", "B"}));
	// Index 0 is the filter added last, B, which was disabled; the copy keeps that state.
	EXPECT_FALSE(vek_source_enabled(copy->filters.array[0]));

	vek_data_release(copy_priv);
	vek_data_release(priv);
	vek_data_release(settings);
	for (vek_source_t *s : {copy, source, scene, once})
		vek_source_release(s);
}

TEST_F(Sources, CopiedFiltersGetFreeNames)
{
	vek_source_t *from = vek_source_create("test_video", "from", nullptr, nullptr);
	vek_source_t *to = vek_source_create("test_video", "to", nullptr, nullptr);
	add_filter(from, "A");
	add_filter(from, "B", false);
	add_filter(to, "A");

	vek_source_copy_filters(to, from);
	// The filter "A" was taken in the target, so the copied one becomes "A 2"; "B" was free and
	// keeps its name. The target's own filter stays first.
	EXPECT_EQ(filter_names(to), (std::vector<std::string>{"A", "A 2", "B"}));
	// Stored newest first, the array is {B, "A 2", A}. Index 1 is the copy of the enabled A and
	// index 0 the copy of the disabled B.
	EXPECT_TRUE(vek_source_enabled(to->filters.array[1]));
	EXPECT_FALSE(vek_source_enabled(to->filters.array[0]));

	/* a single copy follows the media rule */
	vek_source_t *audio_only = vek_source_create("test_audio", "mic", nullptr, nullptr);
	// Index 0 of the origin is B, a test_filter. It does not fit a source with audio only, so
	// nothing is added.
	vek_source_copy_single_filter(audio_only, from->filters.array[0]);
	EXPECT_TRUE(filter_names(audio_only).empty());
	// "B" was taken by the first copy, so this one becomes "B 2".
	vek_source_copy_single_filter(to, from->filters.array[0]);
	EXPECT_EQ(filter_names(to), (std::vector<std::string>{"A", "A 2", "B", "B 2"}));

	for (vek_source_t *s : {audio_only, to, from})
		vek_source_release(s);
}

/* Attach and detach with their signals; the parent's destruction takes
 * its filters with it. */
TEST_F(Sources, FiltersAttachAndDetach)
{
	vek_source_t *source = vek_source_create("test_video", "parent", nullptr, nullptr);
	SignalSpy added, removed;
	signal_handler_connect(vek_source_get_signal_handler(source), "filter_add", SignalSpy::on,
			       &added);
	signal_handler_connect(vek_source_get_signal_handler(source), "filter_remove",
			       SignalSpy::on, &removed);

	vek_source_t *a = add_filter(source, "A");
	vek_source_t *b = add_filter(source, "B");
	// Each filter targets the one added before it, and the first targets the source: B to A to
	// parent. The filter_parent field is the source itself, not the next link.
	EXPECT_EQ(b->filter_target, a);
	EXPECT_EQ(a->filter_target, source);
	EXPECT_EQ(a->filter_parent, source);

	vek_source_filter_add(source, a);
	EXPECT_EQ(
	    log.count(LOG_WARNING, "Tried to add a filter that was already present on the source"),
	    1u);
	// An audio filter does not fit this video source, so it is refused like the repeated A: the
	// array stays at 2 and no filter_add is raised. The test still owns it and releases it at the
	// end.
	vek_source_t *audio = vek_source_create_private("test_audio_filter", "gain", nullptr);
	vek_source_filter_add(source, audio);
	EXPECT_EQ(source->filters.num, 2u);
	EXPECT_EQ(added.seen.size(), 2u);

	// The source held the only reference to A, so without this one the read of a->filter_parent
	// after the removal would touch a freed object.
	vek_source_t *held_a = vek_source_get_ref(a);
	vek_source_filter_remove(source, a);
	// Taking A out of the middle joins its neighbours: B now targets what A targeted.
	EXPECT_EQ(b->filter_target, source);
	EXPECT_EQ(a->filter_parent, nullptr);
	EXPECT_EQ(events().count("filter_remove:A:parent"), 1u);
	EXPECT_EQ(log.count(LOG_DEBUG, "- filter 'A' (test_filter) removed from source 'parent'"),
		  1u);
	vek_source_release(held_a);

	vek_source_release(audio);
	vek_source_release(source);
	wait_destroyed();
	// One signal comes from the explicit removal of A, the other from B when the parent is
	// destroyed.
	EXPECT_EQ(removed.seen.size(), 2u);
	EXPECT_EQ(events().count("destroy:B"), 1u);
}

} // namespace
