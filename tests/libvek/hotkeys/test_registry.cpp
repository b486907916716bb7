/*
 * Drives the hotkey registry through its public calls and checks the outcome in return values,
 * emitted signals and the arrays held by the global vek. A typical test registers hotkeys, gives
 * them bindings, then saves, loads, presses or removes them and reads the records back with
 * hotkey_find, combinations_of or bindings_of. SignalLog turns registry signals into strings so
 * that their order can be compared, and Presses records callback calls. The Core fixture has vek
 * running, while the last test runs without it. Sources finish on a destroy queue, so checks after
 * releasing one must first wait for that queue.
 */
#include "hotkeys_test.hpp"

#include <vek.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

using core_test::Core;
using core_test::make_output;
using core_test::make_service;
using core_test::make_source;
using namespace hotkeys_test;

namespace
{

/* An output built with saved hotkey data, as a scene collection gives it. */
vek_output_t *make_output_with_hotkeys(const char *name, const char *hotkeys_json)
{
	// This reference belongs to the function and is given up as soon as context_data_init has been
	// handed the data, so the output alone decides how long it lives on.
	vek_data_t *hotkeys = vek_data_create_from_json(hotkeys_json);
	// Zeroed memory matters: only the context is filled in below, and the rest of the output has
	// to start as null.
	auto *output = static_cast<vek_output_t *>(core_zalloc(sizeof(vek_output_t)));
	EXPECT_TRUE(context_data_init(&output->context, VEK_OBJ_TYPE_OUTPUT, nullptr, name, hotkeys,
				      false));
	vek_data_release(hotkeys);
	// The control block carries the function that frees the output, so it must be in place before
	// a test calls vek_object_release on it.
	context_init_control(&output->context, output, core_test::destroy_object<vek_output_t>);
	context_data_insert(&output->context, &vek->data.outputs_mutex, &vek->data.first_output);
	return output;
}

/* Hotkey signals in the order they arrive: "<signal> <hotkey name>". */
struct SignalLog {
	// One slot per signal. A handler receives a single data pointer and is not told which signal
	// fired, so the slot supplies both the log and the signal name.
	struct Slot {
		SignalLog *log;
		const char *signal;
	};
	std::vector<std::string> events;
	// The slots store this, and their own addresses are handed to the signal handler, so a
	// SignalLog must stay where it was built and must not be copied.
	Slot slots[3] = {{this, "hotkey_register"},
			 {this, "hotkey_unregister"},
			 {this, "hotkey_bindings_changed"}};

	// Shared by the three signals. The name is copied into a string at once, because during
	// hotkey_unregister the record is about to go and a stored pointer would dangle.
	static void on_signal(void *data, calldata_t *cd)
	{
		auto *slot = static_cast<Slot *>(data);
		auto *hotkey = static_cast<vek_hotkey_t *>(calldata_ptr(cd, "key"));
		const char *name = hotkey ? vek_hotkey_get_name(hotkey) : nullptr;
		slot->log->events.push_back(std::string(slot->signal) + " " +
					    (name ? name : "(null)"));
	}

	SignalLog()
	{
		for (Slot &slot : slots)
			signal_handler_connect(vek->signals, slot.signal, on_signal, &slot);
	}
	// Disconnecting needs the same function and slot address as connecting. A log declared in a
	// test body goes before the fixture is torn down, so hotkeys removed by that teardown no
	// longer reach it.
	~SignalLog()
	{
		for (Slot &slot : slots)
			signal_handler_disconnect(vek->signals, slot.signal, on_signal, &slot);
	}
};

// Modifiers must match exactly, not merely overlap: control with A differs from control and shift
// with A.
bool same(vek_key_combination_t a, vek_key_combination_t b)
{
	return a.modifiers == b.modifiers && a.key == b.key;
}

} // namespace

TEST_F(Core, IdsKeepCountingAndAreNeverReused)
{
	vek_hotkey_id first = vek_hotkey_register_frontend("a", "A", nullptr, nullptr);
	vek_hotkey_id second = vek_hotkey_register_frontend("b", "B", nullptr, nullptr);
	EXPECT_EQ(first, 0u);
	EXPECT_EQ(second, 1u);
	// The newest id is removed on purpose. An id derived from the last record or from the number
	// of records would hand out 1 again here; a running counter gives 2.
	vek_hotkey_unregister(second);
	vek_hotkey_id third = vek_hotkey_register_frontend("c", "C", nullptr, nullptr);
	EXPECT_EQ(third, 2u);

	vek_hotkey_pair_id pair = vek_hotkey_pair_register_frontend(
	    "on", "On", "off", "Off", nullptr, nullptr, nullptr, nullptr);
	// Pairs count from 0 in a sequence of their own, even though three hotkey ids have been used
	// by now.
	EXPECT_EQ(pair, 0u);
	vek_hotkey_pair_unregister(pair);
	EXPECT_EQ(vek_hotkey_pair_register_frontend("on", "On", "off", "Off", nullptr, nullptr,
						    nullptr, nullptr),
		  1u);
	/* the pair's halves took hotkey ids 3 and 4, then 5 and 6 */
	EXPECT_EQ(vek_hotkey_register_frontend("d", "D", nullptr, nullptr), 7u);

	/* unknown ids are ignored */
	vek_hotkey_unregister(second);
	vek_hotkey_unregister(100);
	vek_hotkey_pair_unregister(100);
	// Ids 0, 2, 5, 6 and 7 remain. Removing the first pair took both its halves, 3 and 4, and the
	// calls with unknown ids took nothing.
	EXPECT_EQ(hotkey_count(), 5u);
}

TEST_F(Core, RegistrationWithObjects)
{
	// Four kinds of object, one of them private, so that each registration call can be checked
	// against the owner it records.
	vek_source_t *source = make_source("public");
	vek_source_t *hidden = make_source(nullptr, true);
	vek_output_t *output = make_output("output");
	vek_service_t *service = make_service("service");

	/* a private source gets pairs but no hotkeys */
	EXPECT_EQ(vek_hotkey_register_source(hidden, "x", "X", nullptr, nullptr),
		  VEK_INVALID_HOTKEY_ID);
	vek_hotkey_pair_id pair = vek_hotkey_pair_register_source(
	    hidden, "show", "Show", "hide", "Hide", nullptr, nullptr, nullptr, nullptr);
	EXPECT_NE(pair, VEK_INVALID_HOTKEY_PAIR_ID);
	EXPECT_EQ(vek_hotkey_register_source(nullptr, "x", "X", nullptr, nullptr),
		  VEK_INVALID_HOTKEY_ID);
	EXPECT_EQ(vek_hotkey_register_output(nullptr, "x", "X", nullptr, nullptr),
		  VEK_INVALID_HOTKEY_ID);
	EXPECT_EQ(vek_hotkey_pair_register_service(nullptr, "a", "A", "b", "B", nullptr, nullptr,
						   nullptr, nullptr),
		  VEK_INVALID_HOTKEY_PAIR_ID);

	// The registrations run while this table is being filled, top to bottom. The frontend entry is
	// last, and cases[3] relies on that further down.
	const struct {
		vek_hotkey_id id;
		vek_hotkey_registerer_t type;
		void *object;
	} cases[] = {
	    {vek_hotkey_register_source(source, "s", "S", nullptr, nullptr),
	     VEK_HOTKEY_REGISTERER_SOURCE, source},
	    {vek_hotkey_register_output(output, "o", "O", nullptr, nullptr),
	     VEK_HOTKEY_REGISTERER_OUTPUT, output},
	    {vek_hotkey_register_service(service, "v", "V", nullptr, nullptr),
	     VEK_HOTKEY_REGISTERER_SERVICE, service},
	    {vek_hotkey_register_frontend("f", "F", nullptr, nullptr),
	     VEK_HOTKEY_REGISTERER_FRONTEND, nullptr},
	};
	for (const auto &c : cases) {
		// Stops the test here, since an invalid id would give a null record for the getters below.
		ASSERT_NE(c.id, VEK_INVALID_HOTKEY_ID);
		vek_hotkey_t *hotkey = hotkey_find(c.id);
		ASSERT_NE(hotkey, nullptr);
		EXPECT_EQ(vek_hotkey_get_id(hotkey), c.id);
		EXPECT_EQ(vek_hotkey_get_registerer_type(hotkey), c.type);
		EXPECT_EQ(vek_hotkey_get_pair_partner_id(hotkey), VEK_INVALID_HOTKEY_ID);
		// The registerer is held as a weak reference, so a hotkey does not keep its owner alive. A
		// frontend hotkey has no owner and gives null.
		vek_weak_object_t *weak = vek_hotkey_get_registerer(hotkey);
		if (c.object)
			EXPECT_TRUE(vek_weak_object_references_object(
			    weak, static_cast<vek_object_t *>(c.object)));
		else
			EXPECT_EQ(weak, nullptr);
	}
	// An object lists its own hotkeys. For a pair it lists the pair once and both halves among the
	// hotkeys, hence 1 and 2 for the private source.
	EXPECT_EQ(source->context.hotkeys.num, 1u);
	EXPECT_EQ(hidden->context.hotkey_pairs.num, 1u);
	EXPECT_EQ(hidden->context.hotkeys.num, 2u);

	/* pair halves name each other */
	vek_hotkey_pair_t *record = &vek->hotkeys.hotkey_pairs.array[0];
	// record points into the registry's array, so no pair may be added or removed while it is in
	// use.
	vek_hotkey_t *half0 = hotkey_find(record->id[0]);
	vek_hotkey_t *half1 = hotkey_find(record->id[1]);
	EXPECT_EQ(vek_hotkey_get_pair_partner_id(half0), record->id[1]);
	EXPECT_EQ(vek_hotkey_get_pair_partner_id(half1), record->id[0]);
	EXPECT_STREQ(vek_hotkey_get_name(half1), "hide");
	// Each registered half needs a way back to its pair; the first half's callback data is the
	// pair record itself, at its present address in the array.
	EXPECT_EQ(half0->data, record);

	/* texts are replaced by copies; null clears; unknown ids do nothing */
	vek_hotkey_pair_set_names(pair, "shown", nullptr);
	vek_hotkey_pair_set_descriptions(pair, "Shown", "Hidden");
	vek_hotkey_set_description(cases[3].id, "Front");
	vek_hotkey_set_name(999, "nobody");
	EXPECT_STREQ(vek_hotkey_get_name(hotkey_find(record->id[0])), "shown");
	EXPECT_EQ(vek_hotkey_get_name(hotkey_find(record->id[1])), nullptr);
	EXPECT_STREQ(vek_hotkey_get_description(hotkey_find(record->id[1])), "Hidden");
	EXPECT_STREQ(vek_hotkey_get_description(hotkey_find(cases[3].id)), "Front");

	for (void *obj : {(void *)source, (void *)hidden, (void *)output, (void *)service})
		vek_object_release(static_cast<vek_object_t *>(obj));
	/* sources finish on the destroy queue */
	os_task_queue_wait(vek->destruction_task_thread);
	// Six hotkeys existed: two halves and four single ones. The objects take five with them, and
	// only the frontend one is left.
	EXPECT_EQ(hotkey_count(), 1u);
	EXPECT_EQ(vek->hotkeys.hotkey_pairs.num, 0u);
}

TEST_F(Core, SavedDataSignalsBindingsBeforeRegistration)
{
	// The bindings are stored on the output before any hotkey exists; registering a hotkey under
	// the name "toggle" is what picks them up.
	vek_output_t *output =
	    make_output_with_hotkeys("saved", R"({"toggle": [{"control": true, "key": "VEK_KEY_A"},
	                             {"shift": true, "alt": true, "command": true,
	                              "key": "VEK_KEY_F13"},
	                             {"key": "VEK_KEY_NO_SUCH_KEY"}]})");

	SignalLog log;
	vek_hotkey_id toggle =
	    vek_hotkey_register_output(output, "toggle", "Toggle", nullptr, nullptr);
	vek_hotkey_id other =
	    vek_hotkey_register_output(output, "other", "Other", nullptr, nullptr);
	vek_hotkey_id front = vek_hotkey_register_frontend("front", "Front", nullptr, nullptr);

	// An object's hotkey announces its bindings before its registration, even "other", which has
	// no entry in the saved data. The frontend hotkey has no object to take saved data from, so it
	// sends only its registration.
	const std::vector<std::string> expected = {
	    "hotkey_bindings_changed toggle", "hotkey_register toggle",
	    "hotkey_bindings_changed other",  "hotkey_register other",
	    "hotkey_register front",
	};
	EXPECT_EQ(log.events, expected);

	auto keys = combinations_of(toggle);
	ASSERT_EQ(keys.size(), 3u);
	EXPECT_TRUE(same(keys[0], {control, VEK_KEY_A}));
	EXPECT_TRUE(same(keys[1], {shift | alt | command, VEK_KEY_F13}));
	// An unknown key name does not drop the entry. It stays as a binding with no modifiers and
	// VEK_KEY_NONE, which is why three combinations are expected.
	EXPECT_TRUE(same(keys[2], {0, VEK_KEY_NONE}));
	EXPECT_TRUE(combinations_of(other).empty());
	EXPECT_TRUE(combinations_of(front).empty());

	log.events.clear();
	vek_object_release(reinterpret_cast<vek_object_t *>(output));
	// Hotkeys go in the order they were registered. "front" is missing because it does not belong
	// to the output. The output is destroyed within the release call, so no queue has to be waited
	// for.
	const std::vector<std::string> removed = {"hotkey_unregister toggle",
						  "hotkey_unregister other"};
	EXPECT_EQ(log.events, removed);
}

TEST_F(Core, RemovingAHeldHotkeyReleasesItFirst)
{
	Presses presses;
	SignalLog log;
	vek_hotkey_id id = vek_hotkey_register_frontend("held", "Held", Presses::func, &presses);
	vek_hotkey_id later = vek_hotkey_register_frontend("later", "Later", nullptr, nullptr);
	// The first hotkey gets both keys, the second only A. Two bindings on one hotkey are needed to
	// raise its press count above 1.
	vek_key_combination_t keys[] = {{0, VEK_KEY_A}, {0, VEK_KEY_B}};
	vek_hotkey_load_bindings(id, keys, 2);
	vek_hotkey_load_bindings(later, keys, 1);

	// Stays until the test ends, so the presses, the removal and the checks all happen under one
	// hold of the lock.
	HotkeyMutex held;
	vek_hotkey_inject_event({0, VEK_KEY_A}, true);
	vek_hotkey_inject_event({0, VEK_KEY_B}, true);
	// The callback runs when the count goes from 0 to 1. Pressing B while A is down only raises it
	// to 2, so there is one event for two keys.
	ASSERT_EQ(presses.events, std::vector<bool>{true});
	ASSERT_EQ(hotkey_find(id)->pressed, 2);

	log.events.clear();
	vek_hotkey_unregister(id);
	// One release is reported although two bindings were down: the callback hears about the
	// hotkey, not about each key.
	EXPECT_EQ(presses.events, (std::vector<bool>{true, false}));
	EXPECT_EQ(log.events, std::vector<std::string>{"hotkey_unregister held"});
	EXPECT_TRUE(bindings_of(id).empty());

	/* the record after it moved down; its binding follows */
	auto remaining = bindings_of(later);
	// Its record moved from index 0's neighbour into the freed place, so a binding still holding
	// the old address would point past the last record.
	ASSERT_EQ(remaining.size(), 1u);
	EXPECT_EQ(remaining[0]->hotkey, hotkey_find(later));
}

TEST_F(Core, BindingsRoundTripThroughJsonText)
{
	vek_hotkey_id id = vek_hotkey_register_frontend("rt", "RT", nullptr, nullptr);
	// Between them the entries use all four modifiers, a modifier without a key, and a key without
	// modifiers.
	vek_key_combination_t keys[] = {
	    {control | shift, VEK_KEY_F1},
	    {alt | command, VEK_KEY_Z},
	    {control, VEK_KEY_NONE},
	    {0, VEK_KEY_VK_OEM_CLEAR},
	};
	vek_hotkey_load_bindings(id, keys, 4);

	// The caller owns the returned array. It goes into a wrapper object because the JSON text is
	// made from an object, not from a bare array.
	vek_data_array_t *saved = vek_hotkey_save(id);
	vek_data_t *wrapper = vek_data_create();
	vek_data_set_array(wrapper, "bindings", saved);
	// Copied into a string, so the text outlives the wrapper released below.
	const std::string json = vek_data_get_json(wrapper);
	vek_data_array_release(saved);
	vek_data_release(wrapper);

	// Keys are written by name rather than by number, and VEK_KEY_NONE is written too instead of
	// being left out.
	EXPECT_NE(json.find("\"VEK_KEY_F1\""), std::string::npos);
	EXPECT_NE(json.find("\"VEK_KEY_NONE\""), std::string::npos);
	EXPECT_EQ(json.find("false"), std::string::npos) << "only set modifiers are written";

	vek_data_t *parsed = vek_data_create_from_json(json.c_str());
	ASSERT_NE(parsed, nullptr);
	vek_data_array_t *array = vek_data_get_array(parsed, "bindings");
	vek_hotkey_id copy = vek_hotkey_register_frontend("copy", "Copy", nullptr, nullptr);
	vek_hotkey_load_bindings(copy, keys, 1); /* replaced by the load */
	vek_hotkey_load(copy, array);
	vek_data_array_release(array);
	vek_data_release(parsed);

	// Order counts as well as content: entry i must come back as entry i. Four entries rather than
	// five show that the earlier binding was replaced.
	auto loaded = combinations_of(copy);
	ASSERT_EQ(loaded.size(), 4u);
	for (size_t i = 0; i < 4; i++)
		EXPECT_TRUE(same(loaded[i], keys[i])) << i;

	/* a null array clears; unknown ids save nothing */
	vek_hotkey_load(copy, nullptr);
	EXPECT_TRUE(combinations_of(copy).empty());
	EXPECT_EQ(vek_hotkey_save(999), nullptr);
	// The count of 3 must not be believed when the pointer is null. The hotkey is already empty,
	// so this shows that nothing is read or added.
	vek_hotkey_load_bindings(copy, nullptr, 3);
	EXPECT_TRUE(combinations_of(copy).empty());
}

TEST_F(Core, ObjectBindingsSaveAndLoad)
{
	vek_service_t *service = make_service("svc");
	EXPECT_EQ(vek_hotkeys_save_service(service), nullptr) << "no hotkeys, nothing saved";

	vek_hotkey_id start =
	    vek_hotkey_register_service(service, "start", "Start", nullptr, nullptr);
	vek_hotkey_register_service(service, "stop", "Stop", nullptr, nullptr);
	vek_key_combination_t key = {control, VEK_KEY_S};
	vek_hotkey_load_bindings(start, &key, 1);

	vek_data_t *saved = vek_hotkeys_save_service(service);
	ASSERT_NE(saved, nullptr);
	vek_data_array_t *stop = vek_data_get_array(saved, "stop");
	// "stop" has no bindings, so it contributes no entries to the saved data.
	EXPECT_EQ(vek_data_array_count(stop), 0u);
	vek_data_array_release(stop);

	/* loading adds to the bindings it has: twice doubles them */
	vek_hotkeys_load_service(service, saved);
	vek_hotkeys_load_service(service, saved);
	// One binding set by hand plus one from each load makes 3. This differs from vek_hotkey_load,
	// which replaces what was there.
	EXPECT_EQ(combinations_of(start).size(), 3u);
	vek_hotkeys_load_service(service, nullptr);
	vek_hotkeys_load_service(nullptr, saved);
	// Null data or a null service leaves the count at 3; here null does not clear, as it does in
	// vek_hotkey_load.
	EXPECT_EQ(combinations_of(start).size(), 3u);
	vek_data_release(saved);

	/* the same for a source */
	vek_source_t *source = make_source("src");
	vek_hotkey_id mute = vek_hotkey_register_source(source, "mute", "Mute", nullptr, nullptr);
	vek_hotkey_load_bindings(mute, &key, 1);
	saved = vek_hotkeys_save_source(source);
	vek_hotkeys_load_source(source, saved);
	vek_hotkeys_load_source(source, saved);
	vek_data_release(saved);
	EXPECT_EQ(combinations_of(mute).size(), 3u);

	vek_source_release(source);
	vek_object_release(reinterpret_cast<vek_object_t *>(service));
}

/* A service kind that registers its hotkey while it is created, as stream
 * services do; the saved binding given at creation applies to it. */
TEST_F(Core, ServiceRegistersItsHotkeyInCreate)
{
	struct vek_service_info info = {};
	info.id = "hotkey_service";
	info.get_name = [](void *) { return "hotkey service"; };
	info.create = [](vek_data_t *, vek_service_t *service) -> void * {
		// Static because create returns its address as the service's data, which is read after
		// create has returned. Nothing is allocated, so destroy has nothing to free.
		static vek_hotkey_id id;
		id = vek_hotkey_register_service(service, "go", "Go", nullptr, nullptr);
		return &id;
	};
	info.destroy = [](void *) {};
	vek_register_service(&info);

	// A helper hotkey whose only use is to produce a binding array in the saved format.
	vek_hotkey_id saver = vek_hotkey_register_frontend("saver", "Saver", nullptr, nullptr);
	vek_key_combination_t key = {control, VEK_KEY_G};
	vek_hotkey_load_bindings(saver, &key, 1);
	vek_data_array_t *binding = vek_hotkey_save(saver);
	vek_data_t *hotkeys = vek_data_create();
	// The entry is found by name, so it must be the "go" that create registers.
	vek_data_set_array(hotkeys, "go", binding);
	vek_data_array_release(binding);

	vek_service_t *service = vek_service_create("hotkey_service", "svc", nullptr, hotkeys);
	vek_data_release(hotkeys);
	ASSERT_NE(service, nullptr);
	// The service's context data is the pointer that create returned, here the address of the
	// hotkey id.
	vek_hotkey_id go = *static_cast<vek_hotkey_id *>(service->context.data);
	ASSERT_NE(go, VEK_INVALID_HOTKEY_ID);

	// Registration happened inside create, so the service already had to be able to give out weak
	// references at that point. Resolving one afterwards shows that it names this service.
	vek_weak_object_t *registerer = vek_hotkey_get_registerer(hotkey_find(go));
	vek_object_t *object = vek_weak_object_get_object(registerer);
	EXPECT_EQ(static_cast<void *>(object), static_cast<void *>(service));
	// Getting the object from the weak reference added a strong one. Without this release the
	// service would outlive vek_service_release below.
	vek_object_release(object);
	std::vector<vek_key_combination_t> keys = combinations_of(go);
	ASSERT_EQ(keys.size(), 1u);
	EXPECT_TRUE(same(keys[0], key));

	vek_service_release(service);
}

TEST_F(Core, PairLoadAndSave)
{
	vek_hotkey_pair_id pair = vek_hotkey_pair_register_frontend(
	    "on", "On", "off", "Off", nullptr, nullptr, nullptr, nullptr);
	// The only pair of this test, so its record is the first in the array.
	const vek_hotkey_id on = vek->hotkeys.hotkey_pairs.array[0].id[0];
	const vek_hotkey_id off = vek->hotkeys.hotkey_pairs.array[0].id[1];
	vek_key_combination_t a = {0, VEK_KEY_A}, b = {0, VEK_KEY_B};
	vek_hotkey_load_bindings(on, &a, 1);
	vek_hotkey_load_bindings(off, &a, 1);

	vek_data_array_t *saved_on = nullptr, *saved_off = nullptr;
	// Replaces A, so the two halves now differ: the first has A and the second B. The crosswise
	// loads below depend on it.
	vek_hotkey_load_bindings(off, &b, 1);
	// Either out pointer may be null when only one half is wanted.
	vek_hotkey_pair_save(pair, &saved_on, nullptr);
	ASSERT_NE(saved_on, nullptr);
	vek_hotkey_pair_save(pair, nullptr, &saved_off);
	ASSERT_NE(saved_off, nullptr);

	/* both null: nothing changes */
	vek_hotkey_pair_load(pair, nullptr, nullptr);
	// With both arrays null the call does nothing at all, whereas a single null clears its half.
	EXPECT_EQ(combinations_of(on).size(), 1u);

	/* a null first array clears the first half */
	vek_hotkey_pair_load(pair, nullptr, saved_on);
	EXPECT_TRUE(combinations_of(on).empty());
	auto second = combinations_of(off);
	ASSERT_EQ(second.size(), 1u);
	// The array saved from the first half was loaded into the second, so A has replaced B there.
	EXPECT_TRUE(same(second[0], a));

	vek_hotkey_pair_load(pair, saved_off, saved_on);
	ASSERT_EQ(combinations_of(on).size(), 1u);
	// Loaded crosswise, the halves have now traded keys: the first has B.
	EXPECT_TRUE(same(combinations_of(on)[0], b));

	/* unknown pairs leave the out pointers alone */
	vek_data_array_t *untouched = saved_on;
	vek_hotkey_pair_save(999, &untouched, nullptr);
	// The pointer is set beforehand because a null one could not show whether the call had written
	// null to it.
	EXPECT_EQ(untouched, saved_on);

	// Loading did not take over the arrays, so both are still released here.
	vek_data_array_release(saved_on);
	vek_data_array_release(saved_off);
}

/* Destroying an object takes its hotkeys, pairs, bindings and saved data
 * with it; a held binding is released on the way. */
TEST_F(Core, ObjectDestroyReleasesItsHotkeys)
{
	// The release reaches this object from the destroy queue's thread, so it must live until the
	// queue has been waited for.
	Presses presses;
	vek_source_t *source = make_source("doomed");
	// Taken while the source is alive, to observe its end without prolonging it.
	vek_weak_source_t *weak = vek_source_get_weak_source(source);
	vek_hotkey_id front = vek_hotkey_register_frontend("stays", "Stays", nullptr, nullptr);
	vek_hotkey_id id =
	    vek_hotkey_register_source(source, "mute", "Mute", Presses::func, &presses);
	vek_hotkey_pair_register_source(source, "show", "Show", "hide", "Hide", nullptr, nullptr,
					nullptr, nullptr);
	vek_hotkey_register_source(source, "ptt", "PTT", nullptr, nullptr);
	vek_key_combination_t key = {0, VEK_KEY_M};
	vek_hotkey_load_bindings(id, &key, 1);
	vek_hotkey_load_bindings(front, &key, 1);
	// "stays", "mute", the halves "show" and "hide", and "ptt".
	EXPECT_EQ(hotkey_count(), 5u);

	{
		// The lock covers only this block. Waiting for the queue inside it would hang: the queue
		// needs the lock to remove the hotkeys, and this thread would be waiting for the queue.
		HotkeyMutex held;
		vek_hotkey_inject_event(key, true);
		ASSERT_EQ(presses.events, std::vector<bool>{true});
		vek_source_release(source);
	}
	/* the source finishes on the destroy queue, once the lock is free */
	os_task_queue_wait(vek->destruction_task_thread);
	EXPECT_EQ(presses.events, (std::vector<bool>{true, false}));

	EXPECT_TRUE(vek_weak_source_expired(weak));
	vek_weak_source_release(weak);
	EXPECT_EQ(hotkey_count(), 1u);
	EXPECT_EQ(vek->hotkeys.hotkey_pairs.num, 0u);
	// Both hotkeys were bound to the same key. Removal goes by hotkey, not by key, so the
	// frontend's binding survives.
	ASSERT_EQ(vek->hotkeys.bindings.num, 1u);
	EXPECT_EQ(vek->hotkeys.bindings.array[0].hotkey, hotkey_find(front));
}

TEST_F(Core, EnumerationStopsAtFalseAndUpdateAtomicHoldsTheMutex)
{
	for (const char *name : {"one", "two", "three"}) {
		vek_hotkey_id id = vek_hotkey_register_frontend(name, name, nullptr, nullptr);
		vek_key_combination_t key = {0, VEK_KEY_A};
		vek_hotkey_load_bindings(id, &key, 1);
	}

	std::vector<std::string> names;
	vek_enum_hotkeys(
	    [](void *data, vek_hotkey_id, vek_hotkey_t *hotkey) {
		    auto *seen = static_cast<std::vector<std::string> *>(data);
		    seen->push_back(vek_hotkey_get_name(hotkey));
		    // False on the second name ends the walk, so "three" is not visited.
		    return seen->size() < 2;
	    },
	    &names);
	EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));

	std::vector<size_t> indexes;
	vek_enum_hotkey_bindings(
	    [](void *data, size_t idx, vek_hotkey_binding_t *binding) {
		    // Index and id agree only because of the setup: ids start at 0, none was removed, and
		    // each hotkey has exactly one binding.
		    EXPECT_EQ(vek_hotkey_binding_get_hotkey_id(binding), idx);
		    EXPECT_EQ(vek_hotkey_get_id(vek_hotkey_binding_get_hotkey(binding)), idx);
		    static_cast<std::vector<size_t> *>(data)->push_back(idx);
		    return true;
	    },
	    &indexes);
	EXPECT_EQ(indexes, (std::vector<size_t>{0, 1, 2}));

	/* another thread cannot take the mutex while func runs */
	int other_thread = 0;
	vek_hotkey_update_atomic(
	    [](void *data) {
		    // The attempt comes from a second thread because a recursive mutex would let its owner
		    // in again. Joining before func returns makes the result readable and keeps the
		    // attempt inside the hold.
		    std::thread([data] {
			    *static_cast<int *>(data) = pthread_mutex_trylock(&vek->hotkeys.mutex);
		    }).join();
	    },
	    &other_thread);
	// The variable starts at 0, which is also what a successful lock returns, so the check fails
	// as well if func was not run.
	EXPECT_EQ(other_thread, EBUSY);
}

TEST(HotkeyRegistry, NothingWithoutACore)
{
	// A plain TEST without the fixture. The calls below have to cope with a null vek, so a core
	// left over from another test would make them prove nothing.
	ASSERT_EQ(vek, nullptr);
	EXPECT_EQ(vek_hotkey_register_frontend("a", "A", nullptr, nullptr), VEK_INVALID_HOTKEY_ID);
	EXPECT_EQ(vek_hotkey_pair_register_frontend("a", "A", "b", "B", nullptr, nullptr, nullptr,
						    nullptr),
		  VEK_INVALID_HOTKEY_PAIR_ID);
	// Id 0 would be valid with a core running, so it is the missing core that must stop these
	// calls.
	EXPECT_EQ(vek_hotkey_save(0), nullptr);
	vek_hotkey_unregister(0);
	vek_hotkey_inject_event({0, VEK_KEY_A}, true);
	vek_hotkey_trigger_routed_callback(0, true);
	vek_hotkeys_set_audio_hotkeys_translations("a", "b", "c", "d");
	// With no translations to look in, the fallback text passed by the caller comes back.
	EXPECT_STREQ(hotkey_key_translation(VEK_KEY_PAUSE, "Pause"), "Pause");
}
