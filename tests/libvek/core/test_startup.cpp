/*
 * Exercises the start and shutdown of the core and the state that lives between them: locale,
 * signals, registered kinds, module and data paths, private data and audio. The CoreStartup tests
 * control the core themselves. The Core tests receive a running one from the fixture, so those
 * that shut it down start it again before they end. Several results are visible in the log alone,
 * which is why a LogCapture is set up before the calls it has to witness and compared with exact
 * message texts.
 */
#include "core_test.hpp"

#include <vek.h>

using core_test::Core;
using core_test::LogCapture;

namespace
{

// Counts by asking for index 0, 1, 2 and so on until the call refuses, which relies on the indices
// having no gaps. The returned id is not used.
size_t count_kinds(bool (*enum_types)(size_t, const char **))
{
	size_t n = 0;
	const char *id;
	while (enum_types(n, &id))
		n++;
	return n;
}

} // namespace

TEST(CoreStartup, StartsAndStopsTwiceWithoutLeftovers)
{
	// Taken before the first start, so the comparison at the end covers both rounds: whatever a
	// round allocates through the core's allocator must be freed by its shutdown.
	const int32_t before = bnum_allocs();

	for (int round = 0; round < 2; round++) {
		// Created inside the loop so that messages from the first round cannot satisfy the checks
		// of the second.
		LogCapture log;
		ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-core-test", nullptr));
		EXPECT_TRUE(vek_initialized());
		EXPECT_STREQ(vek_get_locale(), "en-US");
		EXPECT_NE(vek_get_profiler_name_store(), nullptr);
		EXPECT_NE(vek_get_signal_handler(), nullptr);
		EXPECT_NE(vek_get_proc_handler(), nullptr);

		/* a second start leaves the running core untouched */
		struct vek_core *running = vek;
		// The refused start asks for another locale, so a partial start would show up as "de-DE"
		// below.
		EXPECT_FALSE(vek_startup("de-DE", nullptr, nullptr));
		EXPECT_TRUE(log.has(LOG_WARNING, "Tried to call vek_startup more than once"));
		EXPECT_EQ(vek, running);
		EXPECT_STREQ(vek_get_locale(), "en-US");

		/* what a session leaves behind goes with the core: an object,
		 * audio, a loaded module, a queued destroy task */
		core_test::make_source("left over");
		struct vek_audio_info audio = {48000, SPEAKERS_STEREO};
		ASSERT_TRUE(vek_reset_audio(&audio));
		vek_module_t *module = nullptr;
		const std::string mf = std::string(VEK_TEST_RUNDIR) + "/vek-plugins/mf-encoder.so";
		ASSERT_EQ(vek_open_module(&module, mf.c_str(), nullptr), MODULE_OPEN_SUCCESS);
		ASSERT_TRUE(vek_init_module(module));
		vek_queue_task(
		    VEK_TASK_DESTROY, [](void *p) { bfree(p); }, bmalloc(16), false);

		// Nothing made above is released by the test. The source, the audio output, the module and
		// the queued task with its 16 bytes are left to this call.
		vek_shutdown();
		EXPECT_FALSE(vek_initialized());
		EXPECT_EQ(vek_get_signal_handler(), nullptr);
		EXPECT_TRUE(log.has(LOG_INFO, "Freeing VEK context data"));
		EXPECT_TRUE(log.has(LOG_INFO, "\t1 source(s) were remaining"));
	}

	EXPECT_EQ(bnum_allocs(), before);
}

TEST(CoreStartup, KeepsTheNameStoreItWasGiven)
{
	// The caller owns this store. The core uses it while running, so it is freed after the
	// shutdown and not before.
	profiler_name_store_t *store = profiler_name_store_create();
	ASSERT_TRUE(vek_startup(nullptr, nullptr, store));
	EXPECT_EQ(vek_get_profiler_name_store(), store);
	// Starting with a null locale is allowed and leaves the locale null instead of choosing a
	// default.
	EXPECT_EQ(vek_get_locale(), nullptr);
	vek_shutdown();
	/* still ours to free */
	profiler_name_store_free(store);
}

TEST(CoreStartup, Version)
{
	// The literal pins the packed number and the next line shows its parts: 28 << 24 is 469762048,
	// 1 << 16 adds 65536, and the final 2 gives 469827586. The same 28.1.2 appears in the version
	// string.
	EXPECT_EQ(vek_get_version(), 469827586u);
	EXPECT_EQ(vek_get_version(), (28u << 24) | (1u << 16) | 2u);
	EXPECT_STREQ(vek_get_version_string(), "1.4.2-28.1.2-d104");
}

TEST_F(Core, DeclaresTheGlobalSignals)
{
	/* A declared signal can be connected and raised with its call data. */
	struct Seen {
		double volume = 0;
	} seen;
	// The handler reads the proposed volume first and then overwrites it in the same call data,
	// which is how a listener changes the value being set.
	auto handler = [](void *param, calldata_t *cd) {
		static_cast<Seen *>(param)->volume = calldata_float(cd, "volume");
		calldata_set_float(cd, "volume", 0.25);
	};
	signal_handler_connect(vek_get_signal_handler(), "master_volume", handler, &seen);

	// Emits the signal before the value is stored: the handler sees 0.5 and answers 0.25, and the
	// getter then returns 0.25. Both numbers are exact in binary, so passing between float and
	// double loses nothing.
	vek_set_master_volume(0.5f);
	EXPECT_DOUBLE_EQ(seen.volume, 0.5);
	/* the handler's answer is what the core keeps */
	EXPECT_FLOAT_EQ(vek_get_master_volume(), 0.25f);

	// The handler holds a pointer to the local seen, so it has to be disconnected before the test
	// returns. The arguments repeat those of the connect call.
	signal_handler_disconnect(vek_get_signal_handler(), "master_volume", handler, &seen);
}

TEST_F(Core, RegistersTheInternalKinds)
{
	const char *id = nullptr;
	// The indices below depend on registration order, so this also guards against a kind being
	// added in front or behind unnoticed.
	ASSERT_EQ(count_kinds(vek_enum_source_types), 3u);
	ASSERT_TRUE(vek_enum_source_types(0, &id));
	EXPECT_STREQ(id, "scene");
	ASSERT_TRUE(vek_enum_source_types(1, &id));
	EXPECT_STREQ(id, "group");
	ASSERT_TRUE(vek_enum_source_types(2, &id));
	EXPECT_STREQ(id, "audio_line");

	/* scenes go to no per-type list; the audio line is an input */
	ASSERT_EQ(count_kinds(vek_enum_input_types), 1u);
	const struct vek_source_info &line = vek->input_types.array[0];
	EXPECT_EQ(line.output_flags, 0x1402u);
	EXPECT_STREQ(line.get_name(line.type_data), "Audio line (internal use only)");
	// These lists stay empty as long as nothing beyond the core's own kinds has been registered.
	EXPECT_EQ(count_kinds(vek_enum_filter_types), 0u);
	EXPECT_EQ(count_kinds(vek_enum_transition_types), 0u);
	EXPECT_EQ(count_kinds(vek_enum_output_types), 0u);
	EXPECT_EQ(count_kinds(vek_enum_encoder_types), 0u);
	EXPECT_EQ(count_kinds(vek_enum_service_types), 0u);
}

TEST_F(Core, DefaultModuleSearchPairIsTheRunnableTree)
{
	ASSERT_GE(vek->module_paths.num, 1u);
	const std::string rundir = VEK_TEST_RUNDIR;
	// Both sides are made absolute before comparing, because the same directory can be written in
	// different ways. Each call returns an allocated string that the test frees.
	char *bin = os_get_abs_path_ptr(vek->module_paths.array[0].bin);
	char *expected = os_get_abs_path_ptr((rundir + "/vek-plugins").c_str());
	EXPECT_STREQ(bin, expected);
	bfree(bin);
	bfree(expected);

	// Just the tail is compared, since the part in front depends on where the tree lies. The
	// %module% placeholder must still be there, unreplaced.
	std::string data = vek->module_paths.array[0].data;
	EXPECT_EQ(data.substr(data.size() - strlen("/data/vek-plugins/%module%")),
		  "/data/vek-plugins/%module%");
}

TEST_F(Core, ShutdownDestroysWhatIsLeft)
{
	LogCapture log;
	core_test::make_source("left source");
	core_test::make_source(nullptr, true);
	core_test::make_output("left output");
	core_test::make_service("left service");

	vek_shutdown();
	// Private objects count too: the named source and the private one without a name make two.
	EXPECT_TRUE(log.has(LOG_INFO, "\t2 source(s) were remaining"));
	EXPECT_TRUE(log.has(LOG_INFO, "\t1 output(s) were remaining"));
	EXPECT_TRUE(log.has(LOG_INFO, "\t1 service(s) were remaining"));
	// A kind with nothing left over gets no line at all, not a line with a zero.
	EXPECT_EQ(log.count("encoder(s) were remaining"), 0u);

	/* the fixture's shut-down finds nothing left to do */
	ASSERT_TRUE(vek_startup("en-US", nullptr, nullptr));
}

// The strong reference is not released here: shutdown destroys the source regardless of it, and
// the weak reference must notice.
TEST_F(Core, WeakReferenceOutlivesShutdownDestroy)
{
	vek_source_t *source = core_test::make_source("kept weakly");
	vek_weak_source_t *weak = vek_source_get_weak_source(source);

	vek_shutdown();
	// A new core is running when the old weak reference is queried, so the answer has to come from
	// the record itself and not from the lists of the core that made it.
	ASSERT_TRUE(vek_startup("en-US", nullptr, nullptr));

	/* the object went with the core; its reference record did not */
	EXPECT_TRUE(vek_weak_source_expired(weak));
	EXPECT_EQ(vek_weak_source_get_source(weak), nullptr);
	vek_weak_source_release(weak);
}

TEST(CoreStartup, ReleaseAfterShutdownOnlyWarns)
{
	LogCapture log;
	// The warning appears even for a null object, so the check for a running core comes before the
	// check of the pointer.
	vek_object_release(nullptr);
	EXPECT_TRUE(
	    log.has(LOG_WARNING, "Tried to release an object when the VEK core is shut down!"));
}

TEST(CoreStartup, CommandLineIsStoredOncePerProcess)
{
	const char *first[] = {"vek64", "--portable", "--scene", "Main"};
	const char *second[] = {"other"};

	// The first call wins: the second returns without effect, so four arguments are expected below
	// and not one.
	vek_set_cmdline_args(4, first);
	vek_set_cmdline_args(1, second);

	struct vek_cmdline_args args = vek_get_cmdline_args();
	ASSERT_EQ(args.argc, 4);
	EXPECT_STREQ(args.argv[0], "vek64");
	EXPECT_STREQ(args.argv[1], "--portable");
	EXPECT_STREQ(args.argv[3], "Main");
	// The array ends with a null entry after the last argument, so argv[4] is readable although
	// argc is 4.
	EXPECT_EQ(args.argv[4], nullptr);
	/* copies, not the caller's texts */
	EXPECT_NE(args.argv[1], first[1]);

	/* shut-down frees the block; nothing dangles afterwards */
	ASSERT_TRUE(vek_startup(nullptr, nullptr, nullptr));
	// The arguments were stored before the core was started, yet its shutdown clears them, leaving
	// a null array and a count of 0.
	vek_shutdown();
	args = vek_get_cmdline_args();
	EXPECT_EQ(args.argv, nullptr);
	EXPECT_EQ(args.argc, 0);
}

TEST_F(Core, PrivateDataSetApplyGet)
{
	vek_data_t *data = vek_data_create();
	vek_data_set_string(data, "a", "one");
	vek_set_private_data(data);

	vek_data_t *more = vek_data_create();
	vek_data_set_int(more, "b", 2);
	// Applying merges into the stored tree: "a" stays and "b" is added. Compare the second
	// vek_set_private_data below, after which "a" is gone and reads as an empty string.
	vek_apply_private_data(more);

	vek_data_t *got = vek_get_private_data();
	EXPECT_STREQ(vek_data_get_string(got, "a"), "one");
	EXPECT_EQ(vek_data_get_int(got, "b"), 2);
	// The getter hands out a reference, so each result is released separately from data and more,
	// which the test still owns.
	vek_data_release(got);

	/* setting replaces the whole tree */
	vek_set_private_data(more);
	got = vek_get_private_data();
	EXPECT_STREQ(vek_data_get_string(got, "a"), "");
	EXPECT_EQ(vek_data_get_int(got, "b"), 2);
	vek_data_release(got);

	vek_data_release(data);
	vek_data_release(more);
}

TEST_F(Core, UiEntriesAreNeverFound)
{
	EXPECT_EQ(vek_exec_ui("id", "task", "target", nullptr, nullptr), VEK_UI_NOTFOUND);
	EXPECT_EQ(vek_create_ui("id", "task", "target", nullptr, nullptr), nullptr);
}

TEST_F(Core, DataPaths)
{
	const std::string fixtures = std::string(VEK_TEST_SOURCE_DIR) + "/tests/libvek/core/";
	const std::string other = "/nonexistent-vek-data/";

	// Removing a path that was not added reports false, and the file cannot be found before its
	// directory is registered.
	EXPECT_FALSE(vek_remove_data_path(fixtures.c_str()));
	EXPECT_EQ(vek_find_data_file("module-data/test-mod-good/locale/en-US.ini"), nullptr);

	// A directory that does not exist is put first, so the search has to go on past a miss to
	// reach the real one.
	vek_add_data_path(other.c_str());
	vek_add_data_path(fixtures.c_str());
	vek_add_data_path(fixtures.c_str());

	char *found = vek_find_data_file("module-data/test-mod-good/locale/en-US.ini");
	// A std::string cannot be built from null, so a failed search is turned into an empty text and
	// fails the comparison instead of crashing.
	EXPECT_EQ(std::string(found ? found : ""),
		  fixtures + "module-data/test-mod-good/locale/en-US.ini");
	bfree(found);

	/* the same path twice is two entries */
	EXPECT_TRUE(vek_remove_data_path(fixtures.c_str()));
	// One of the two equal entries remains, so the file is still found. The next removal takes the
	// last one, and the one after that has nothing to remove.
	found = vek_find_data_file("module-data/test-mod-good/locale/en-US.ini");
	EXPECT_NE(found, nullptr);
	bfree(found);
	EXPECT_TRUE(vek_remove_data_path(fixtures.c_str()));
	EXPECT_FALSE(vek_remove_data_path(fixtures.c_str()));
	EXPECT_TRUE(vek_remove_data_path(other.c_str()));
}

TEST_F(Core, AudioResetOpensTheOutputAndMarksItsThread)
{
	LogCapture log;
	struct vek_audio_info info = {};
	// Before the first reset there is no audio output, so the query fails.
	EXPECT_FALSE(vek_get_audio_info(&info));
	EXPECT_EQ(vek_get_audio(), nullptr);

	struct vek_audio_info2 oai = {48000, SPEAKERS_STEREO, 0, false};
	ASSERT_TRUE(vek_reset_audio2(&oai));
	ASSERT_NE(vek_get_audio(), nullptr);
	EXPECT_TRUE(log.has(LOG_INFO, "audio settings reset:\n\tsamples per sec: 48000\n"
				      "\tspeakers:        2\n"
				      "\tmax buffering:   960 milliseconds\n"
				      "\tbuffering type:  dynamically increasing"));
	// A maximum of 0 selects the default of 45 ticks: 45 * 1024 = 46080 frames, which at 48000 per
	// second is the 960 milliseconds in the log.
	EXPECT_EQ(vek->audio.max_buffering_ticks, 45u);

	ASSERT_TRUE(vek_get_audio_info(&info));
	EXPECT_EQ(info.samples_per_sec, 48000u);
	EXPECT_EQ(info.speakers, SPEAKERS_STEREO);
	EXPECT_FLOAT_EQ(vek_get_master_volume(), 1.0f);

	/* the first audio task marks the audio thread; waiting tasks run there */
	bool on_audio_thread = false;
	// The final true makes the call wait for the task, so the local flag may be passed by address
	// and read straight afterwards.
	vek_queue_task(
	    VEK_TASK_AUDIO,
	    [](void *param) { *static_cast<bool *>(param) = vek_in_task_thread(VEK_TASK_AUDIO); },
	    &on_audio_thread, true);
	EXPECT_TRUE(on_audio_thread);
	EXPECT_FALSE(vek_in_task_thread(VEK_TASK_AUDIO));

	const char *name = nullptr, *id = nullptr;
	vek_get_audio_monitoring_device(&name, &id);
	EXPECT_STREQ(name, "Default");
	EXPECT_STREQ(id, "default");

	/* buffering in ticks of 1024 frames, rounded up; fixed */
	struct vek_audio_info2 fixed = {44100, SPEAKERS_MONO, 100, true};
	ASSERT_TRUE(vek_reset_audio2(&fixed));
	// 100 ms at 44100 Hz is 4410 frames, or 4.3 ticks, rounded up to 5. The log shows the rounded
	// amount: 5120 frames last 116 ms.
	EXPECT_EQ(vek->audio.max_buffering_ticks, 5u);
	EXPECT_TRUE(log.has(LOG_INFO, "audio settings reset:\n\tsamples per sec: 44100\n"
				      "\tspeakers:        1\n"
				      "\tmax buffering:   116 milliseconds\n"
				      "\tbuffering type:  fixed"));

	/* long buffering at a high rate: the product does not wrap at 32 bits */
	struct vek_audio_info2 long_buffering = {192000, SPEAKERS_STEREO, 60000, false};
	ASSERT_TRUE(vek_reset_audio2(&long_buffering));
	// 192000 * 60000 is 11520000000, beyond the 32-bit limit of 4294967295. Divided by 1000 it
	// gives 11520000 frames, which is exactly 11250 ticks.
	EXPECT_EQ(vek->audio.max_buffering_ticks, 11250u);

	/* a null record only closes audio */
	ASSERT_TRUE(vek_reset_audio2(nullptr));
	EXPECT_EQ(vek_get_audio(), nullptr);

	// A sample rate of 0 is refused with an error, and audio stays closed as the null reset left
	// it.
	struct vek_audio_info2 bad = {0, SPEAKERS_STEREO, 0, false};
	EXPECT_FALSE(vek_reset_audio2(&bad));
	EXPECT_TRUE(log.has(LOG_ERROR, "Invalid audio parameters specified"));
	EXPECT_EQ(vek_get_audio(), nullptr);
}

TEST_F(Core, MonitoringDevice)
{
	struct vek_audio_info oai = {48000, SPEAKERS_STEREO};
	ASSERT_TRUE(vek_reset_audio(&oai));

	// An empty name and a null id are both refused, so neither call changes the device.
	EXPECT_FALSE(vek_set_audio_monitoring_device("", "x"));
	EXPECT_FALSE(vek_set_audio_monitoring_device("Name", nullptr));

	ASSERT_TRUE(vek_set_audio_monitoring_device("Headphones", "hw:1"));
	/* the same id keeps the stored name */
	ASSERT_TRUE(vek_set_audio_monitoring_device("Renamed", "hw:1"));

	const char *name = nullptr, *id = nullptr;
	// Either output pointer may be null when the caller wants just one of the two values.
	vek_get_audio_monitoring_device(&name, nullptr);
	vek_get_audio_monitoring_device(nullptr, &id);
	// The second call succeeded but its id was already current, so "Renamed" was dropped and the
	// first name stays.
	EXPECT_STREQ(name, "Headphones");
	EXPECT_STREQ(id, "hw:1");
	EXPECT_TRUE(vek_audio_monitoring_available());
}
