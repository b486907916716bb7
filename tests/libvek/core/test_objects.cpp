/*
 * Checks how core objects live and die: counted references, lookup by name, enumeration, renaming
 * and destruction. Objects come from the make_ helpers with one strong reference that the test
 * gives back, and a successful lookup adds another that needs its own release. Where the public
 * calls hide the state, the tests read the context fields and the list heads in vek->data, or set
 * a field by hand to hold a source in a passing state. The fixture tests work on a core that is
 * already running, while the last test starts and stops its own because shutdown is what it
 * examines.
 */
#include "core_test.hpp"

#include <set>
#include <string>
#include <thread>
#include <vector>

using core_test::Core;
using core_test::LogCapture;
using core_test::make_output;
using core_test::make_service;
using core_test::make_source;

namespace
{

// Collects the names an enumeration call hands out, in walk order. The callback is a plain
// function pointer, so the lambda cannot capture and the vector travels through the param pointer.
std::vector<std::string> names_of(void (*enum_fn)(bool (*)(void *, vek_source_t *), void *))
{
	std::vector<std::string> names;
	enum_fn(
	    [](void *param, vek_source_t *source) {
		    // Private objects may have a null name, and a std::string must not be built from null,
		    // so such a source is listed under a placeholder text.
		    const char *name = source->context.name;
		    static_cast<std::vector<std::string> *>(param)->push_back(name ? name
										   : "(null)");
		    // Returning true asks for the next source; false would end the walk after this one.
		    return true;
	    },
	    &names);
	return names;
}

} // namespace

TEST_F(Core, StrongAndWeakReferences)
{
	vek_source_t *source = make_source("referenced");
	vek_weak_source_t *weak = vek_source_get_weak_source(source);
	ASSERT_NE(weak, nullptr);
	EXPECT_TRUE(vek_weak_source_references_source(weak, source));
	EXPECT_FALSE(vek_weak_source_references_source(weak, nullptr));
	EXPECT_FALSE(vek_weak_source_expired(weak));

	/* a second owner keeps it alive through the first release */
	vek_source_t *second = vek_weak_source_get_source(weak);
	EXPECT_EQ(second, source);
	// There are two owners at this point and this leaves one. The lookup below makes it two again
	// and its release one, so the release of second is the one that reaches zero.
	vek_source_release(source);
	EXPECT_FALSE(vek_weak_source_expired(weak));
	EXPECT_EQ(vek_get_source_by_name("referenced"), source);
	vek_source_release(source);

	/* the last one destroys it: the weak reference expires */
	vek_source_release(second);
	EXPECT_TRUE(vek_weak_source_expired(weak));
	EXPECT_EQ(vek_weak_source_get_source(weak), nullptr);
	EXPECT_EQ(vek_get_source_by_name("referenced"), nullptr);
	// A null list head shows that the dead source was unlinked as well as hidden from lookups.
	EXPECT_EQ(vek->data.first_source, nullptr);

	/* extra weak owners keep the record; the last one frees it (ASan) */
	vek_weak_source_addref(weak);
	// Two weak owners exist by now, the one from vek_source_get_weak_source and the one just
	// added, hence two releases. The record outlives the source, so the weak pointer may be used
	// until the second of them.
	vek_weak_source_release(weak);
	vek_weak_source_release(weak);

	/* null-safe throughout */
	EXPECT_TRUE(vek_weak_object_expired(nullptr));
	EXPECT_EQ(vek_weak_object_get_object(nullptr), nullptr);
	EXPECT_EQ(vek_object_get_ref(nullptr), nullptr);
	EXPECT_EQ(vek_object_get_weak_object(nullptr), nullptr);
	vek_weak_object_addref(nullptr);
	vek_weak_object_release(nullptr);
	vek_object_release(nullptr);
}

// Races the final strong release against a thread that keeps turning the weak reference into a
// strong one. An attempt must either get a live object or null, whichever thread drops the last
// reference.
TEST_F(Core, ReferencesAcrossThreadsNeverReviveAnObject)
{
	// The outcome depends on timing, so the race is repeated with a fresh object in each of the 50
	// rounds.
	for (int round = 0; round < 50; round++) {
		vek_output_t *output = make_output("contested");
		vek_weak_output_t *weak = vek_output_get_weak_output(output);

		std::thread taker([weak] {
			for (int i = 0; i < 1000; i++) {
				vek_output_t *got = vek_weak_output_get_output(weak);
				// Null means the output has expired. That state is final, so further attempts
				// would be pointless.
				if (!got)
					break;
				// If the main thread has already let go, this release is the last one and the
				// output is destroyed from this thread.
				vek_output_release(got);
			}
		});
		vek_output_release(output);
		// The join has to come before the checks: afterwards no strong reference is left, so the
		// weak one must give null, and the thread no longer uses weak when it is released.
		taker.join();

		EXPECT_EQ(vek_weak_output_get_output(weak), nullptr);
		vek_weak_output_release(weak);
	}
	EXPECT_EQ(vek->data.first_output, nullptr);
}

TEST_F(Core, ObjectQueries)
{
	LogCapture log;
	vek_source_t *source = make_source("queried", false, VEK_SOURCE_TYPE_INPUT, "kind_x");
	vek_service_t *service = make_service("svc");

	EXPECT_EQ(vek_obj_get_type(source), VEK_OBJ_TYPE_SOURCE);
	EXPECT_EQ(vek_obj_get_type(service), VEK_OBJ_TYPE_SERVICE);
	EXPECT_EQ(vek_obj_get_type(nullptr), VEK_OBJ_TYPE_INVALID);
	EXPECT_STREQ(vek_obj_get_id(source), "kind_x");
	EXPECT_EQ(vek_obj_get_id(nullptr), nullptr);

	// Validity follows context.data: the source counts as invalid while that pointer is null,
	// although the object itself exists and answers queries.
	EXPECT_TRUE(vek_obj_invalid(source));
	int instance = 0;
	source->context.data = &instance;
	EXPECT_FALSE(vek_obj_invalid(source));
	EXPECT_EQ(vek_obj_get_data(source), &instance);
	EXPECT_EQ(vek_obj_get_data(nullptr), nullptr);
	// The pointer refers to a local variable, so it is taken out again before the source goes into
	// its deferred destruction.
	source->context.data = nullptr;

	EXPECT_FALSE(vek_obj_is_private(source));
	EXPECT_FALSE(vek_obj_is_private(nullptr));
	EXPECT_TRUE(vek_obj_invalid(nullptr));

	/* null handles are logged as such */
	for (const char *func : {"vek_obj_get_type", "vek_obj_get_id", "vek_obj_get_data",
				 "vek_obj_is_private", "vek_obj_invalid"})
		EXPECT_TRUE(log.has(LOG_DEBUG, std::string(func) + ": Null 'obj' parameter"))
		    << func;

	/* every object carries settings, signals and procedures */
	EXPECT_NE(source->context.settings, nullptr);
	EXPECT_NE(source->context.signals, nullptr);
	EXPECT_NE(source->context.procs, nullptr);
	EXPECT_NE(source->context.hotkey_data, nullptr);

	vek_source_release(source);
	vek_service_release(service);
	/* the source finishes on the destroy queue, which logs: before the
	 * capture goes */
	os_task_queue_wait(vek->destruction_task_thread);
}

TEST_F(Core, SettingsAreSharedNotCopied)
{
	vek_data_t *settings = vek_data_create();
	// The output is built by hand from zeroed memory and is not put into a list here, so it is
	// taken apart with context_data_free and bfree instead of a release.
	auto *output = static_cast<vek_output_t *>(core_zalloc(sizeof(vek_output_t)));
	ASSERT_TRUE(context_data_init(&output->context, VEK_OBJ_TYPE_OUTPUT, settings, "o", nullptr,
				      false));
	EXPECT_EQ(output->context.settings, settings);
	// Gives up the reference held by the context. The caller's own one must survive this, which
	// the write to settings below relies on.
	context_data_free(&output->context);
	bfree(output);

	/* the caller's reference is still good */
	vek_data_set_int(settings, "x", 1);
	vek_data_release(settings);
}

TEST_F(Core, FindByNameSkipsPrivateObjects)
{
	// The private source shares its name with a public one, so a lookup that merely compared names
	// could return the wrong object.
	vek_source_t *hidden = make_source("same", true);
	vek_source_t *shown = make_source("same");
	vek_source_t *hidden_only = make_source("hidden only", true);
	vek_output_t *output = make_output("out");
	vek_output_t *private_output = make_output("private out", true);
	vek_service_t *service = make_service("svc");

	vek_source_t *found = vek_get_source_by_name("same");
	EXPECT_EQ(found, shown);
	vek_source_release(found);
	EXPECT_EQ(vek_get_source_by_name("hidden only"), nullptr);
	// Names are compared with case: "Same" does not match "same".
	EXPECT_EQ(vek_get_source_by_name("Same"), nullptr);
	EXPECT_EQ(vek_get_source_by_name(nullptr), nullptr);

	vek_output_t *out = vek_get_output_by_name("out");
	EXPECT_EQ(out, output);
	vek_output_release(out);
	EXPECT_EQ(vek_get_output_by_name("private out"), nullptr);
	// Lookups are separate for each kind: the output named "out" is not found as an encoder.
	EXPECT_EQ(vek_get_encoder_by_name("out"), nullptr);

	vek_service_t *svc = vek_get_service_by_name("svc");
	EXPECT_EQ(svc, service);
	vek_service_release(svc);

	vek_source_release(hidden);
	vek_source_release(shown);
	vek_source_release(hidden_only);
	vek_output_release(output);
	vek_output_release(private_output);
	vek_service_release(service);
}

TEST_F(Core, FindByNameSkipsRemovedSourcesStillHeld)
{
	/* Both list orders: the removed one made first, then last. */
	vek_source_t *removed_first = make_source("first");
	vek_source_t *live_second = make_source("first");
	vek_source_t *live_first = make_source("second");
	vek_source_t *removed_second = make_source("second");
	for (vek_source_t *source : {removed_first, removed_second})
		source->removed = true;

	vek_source_t *found = vek_get_source_by_name("first");
	EXPECT_EQ(found, live_second);
	vek_source_release(found);
	found = vek_get_source_by_name("second");
	EXPECT_EQ(found, live_first);
	vek_source_release(found);

	vek_source_release(live_second);
	vek_source_release(live_first);
	// With the live sources gone, removed_first is still held under this name, yet the lookup must
	// return null instead of falling back to it.
	EXPECT_EQ(vek_get_source_by_name("first"), nullptr);
	vek_source_release(removed_first);
	vek_source_release(removed_second);
}

TEST_F(Core, TransitionsAreFoundPrivateOrNot)
{
	// An ordinary input with the same name must not be taken for the transition.
	vek_source_t *input = make_source("fade");
	vek_source_t *transition = make_source("fade", true, VEK_SOURCE_TYPE_TRANSITION);

	vek_source_t *found = vek_get_transition_by_name("fade");
	EXPECT_EQ(found, transition);
	vek_source_release(found);

	vek_source_release(input);
	vek_source_release(transition);
	EXPECT_EQ(vek_get_transition_by_name("fade"), nullptr);
}

TEST_F(Core, EnumerationChoosesByTypeAndPrivacy)
{
	vek_source_t *sources[] = {
	    make_source("input"),
	    make_source("private input", true),
	    make_source("filter", true, VEK_SOURCE_TYPE_FILTER),
	    make_source("scene", false, VEK_SOURCE_TYPE_SCENE, "scene"),
	    make_source("private scene", true, VEK_SOURCE_TYPE_SCENE, "scene"),
	    make_source("group", true, VEK_SOURCE_TYPE_SCENE, "group"),
	};

	// Copying into a set makes the comparison independent of the order in which the walk visits
	// the sources.
	auto sorted = [](std::vector<std::string> v) {
		return std::set<std::string>(v.begin(), v.end());
	};

	// The source walk leaves out "private input" but reports "group", although both are private.
	// The scene walk gives just the public scene, and the full walk returns six entries whatever
	// their type or privacy.
	EXPECT_EQ(sorted(names_of(vek_enum_sources)), (std::set<std::string>{"input", "group"}));
	EXPECT_EQ(sorted(names_of(vek_enum_scenes)), (std::set<std::string>{"scene"}));
	EXPECT_EQ(names_of(vek_enum_all_sources).size(), 6u);

	/* false stops the walk */
	int calls = 0;
	// Six sources are listed, but the callback answers false on the first, so the counter must
	// stop at 1.
	vek_enum_all_sources(
	    [](void *param, vek_source_t *) {
		    ++*static_cast<int *>(param);
		    return false;
	    },
	    &calls);
	EXPECT_EQ(calls, 1);

	/* a callback may release the source it is handed */
	vek_enum_all_sources(
	    [](void *, vek_source_t *source) {
		    // This drops the test's own reference to sources[0], so the count goes from six to
		    // five. The walk has to get to the next source without relying on the one just
		    // released.
		    if (source->context.name && strcmp(source->context.name, "input") == 0)
			    vek_source_release(source);
		    return true;
	    },
	    nullptr);
	EXPECT_EQ(names_of(vek_enum_all_sources).size(), 5u);

	// Starts at 1 because the callback above has already released sources[0].
	for (size_t i = 1; i < 6; i++)
		vek_source_release(sources[i]);
}

TEST_F(Core, EnumeratingSkipsDyingSources)
{
	vek_source_t *source = make_source("dying");
	/* as during the last release, before the object is unlinked */
	source->context.control->refs = -1;
	// Enumeration and lookup both need a strong reference to hand out. With refs at -1 none can be
	// taken, so the source is passed over although it is still linked.
	EXPECT_TRUE(names_of(vek_enum_sources).empty());
	EXPECT_EQ(vek_get_source_by_name("dying"), nullptr);
	// A stored value of 0 stands for one owner, so the count is put back before the release, which
	// can then destroy the source normally.
	source->context.control->refs = 0;
	vek_source_release(source);
}

TEST_F(Core, RenameKeepsOldNamesReadable)
{
	vek_source_t *source = make_source("first");
	// Kept across the rename on purpose: other code may still hold a name pointer it read earlier,
	// so the old text must stay allocated. It is parked in rename_cache, which holds one entry
	// after one rename.
	const char *old_name = source->context.name;

	context_data_setname(&source->context, "second");
	EXPECT_STREQ(source->context.name, "second");
	EXPECT_STREQ(old_name, "first");
	ASSERT_EQ(source->context.rename_cache.num, 1u);

	vek_source_t *found = vek_get_source_by_name("second");
	EXPECT_EQ(found, source);
	vek_source_release(found);
	EXPECT_EQ(vek_get_source_by_name("first"), nullptr);

	/* an empty name becomes an unnamed one; a private null name stays null */
	context_data_setname(&source->context, "");
	// Calling rfind with position 0 is a prefix test. The number behind the prefix depends on how
	// many unnamed objects the process has made, so it is not compared.
	EXPECT_EQ(std::string(source->context.name).rfind("__unnamed", 0), 0u);
	vek_source_release(source);

	vek_source_t *hidden = make_source("hidden", true);
	context_data_setname(&hidden->context, nullptr);
	EXPECT_EQ(hidden->context.name, nullptr);
	vek_source_release(hidden);
}

namespace
{

/* What a kind's destroy sees of its own object's list. */
struct DestroyProbe {
	// The list's own mutex, taken for the walk in destroy. The caller therefore must not be
	// holding it.
	pthread_mutex_t *mutex;
	// Points at the list head instead of copying it, so destroy sees the list as it is at that
	// moment.
	vek_context_data *const *first;
	vek_context_data *context;
	int calls = 0;
	// Starts as true so that a destroy that does not run fails the test as well.
	bool listed = true;

	static void destroy(void *data)
	{
		auto *probe = static_cast<DestroyProbe *>(data);
		probe->calls++;
		pthread_mutex_lock(probe->mutex);
		probe->listed = false;
		for (vek_context_data *c = *probe->first; c; c = c->next)
			if (c == probe->context)
				probe->listed = true;
		pthread_mutex_unlock(probe->mutex);
	}
};

// Wires a probe into an object: context.data is what destroy receives, so the probe has to outlive
// the object.
template <typename T> void attach(DestroyProbe &probe, T *obj, pthread_mutex_t *mutex, T **first)
{
	probe.mutex = mutex;
	// Reading the typed list head as a context pointer works as long as context sits at the very
	// start of T.
	probe.first = reinterpret_cast<vek_context_data *const *>(first);
	probe.context = &obj->context;
	obj->context.data = &probe;
	obj->info.destroy = DestroyProbe::destroy;
}

} // namespace

/* Enumeration hands listed objects to other threads: a kind's destroy must
 * never run while its object is still listed. Shut-down destroys what is
 * left through each kind's destroy. */
TEST(CoreDestroy, UnlinksBeforeTheKindsDestroy)
{
	// No object made below is released by the test, so the shutdown has to destroy all four.
	ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-core-test", nullptr));
	DestroyProbe source, output, encoder, service;
	attach(source, make_source("src"), &vek->data.sources_mutex, &vek->data.first_source);
	attach(output, make_output("o"), &vek->data.outputs_mutex, &vek->data.first_output);
	vek_encoder_t *e = core_test::make_object(
	    VEK_OBJ_TYPE_ENCODER, "e", false, &vek->data.encoders_mutex, &vek->data.first_encoder);
	attach(encoder, e, &vek->data.encoders_mutex, &vek->data.first_encoder);
	/* an encoder runs the operations of its running kind record */
	e->impl.destroy = DestroyProbe::destroy;
	attach(service, make_service("s"), &vek->data.services_mutex, &vek->data.first_service);
	vek_shutdown();

	// The probes are locals and can be read after the core is gone. A count of 1 also rules out a
	// second destroy, which matters for the encoder, where two records point to the same function.
	for (DestroyProbe *probe : {&source, &output, &encoder, &service}) {
		EXPECT_EQ(probe->calls, 1);
		EXPECT_FALSE(probe->listed);
	}
}
