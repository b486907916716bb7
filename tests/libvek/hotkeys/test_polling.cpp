/*
 * Checks when a hotkey binding presses and releases, and which function is told. Most tests need
 * no keyboard: they hold the hotkey mutex so that the hotkey thread cannot poll, feed key states
 * to hotkey_binding_evaluate or inject an event, and compare the recorded calls. Bindings keep
 * state between evaluations, so the order of calls within a test matters. The last test leaves the
 * mutex free and lets the hotkey thread deliver the release. Callbacks reach local recorders by
 * pointer, so every hotkey must be gone before its recorder.
 */
#include "hotkeys_test.hpp"

#include <vek.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using core_test::Core;
using namespace hotkeys_test;

namespace
{

/* One poll: the modifiers held, the keys down, whether presses are blocked,
 * and the presses and releases counted after it. */
struct Poll {
	uint32_t held;
	std::vector<vek_key_t> down;
	// Running totals since the case began, not the calls of this poll alone: a binding that stays
	// held repeats 1, 0.
	int presses;
	int releases;
	// Holds back new presses only; a binding already pressed still releases.
	bool no_press = false;
};

struct Case {
	const char *name;
	bool strict;
	std::vector<vek_key_combination_t> bindings;
	std::vector<Poll> polls;
};

// A strict binding fires only if its modifiers already matched at the poll before. With Ctrl+A,
// polls of nothing, Ctrl+A, Ctrl+A give 0, 0, 1 presses, because the second poll is the first to
// see Ctrl. A loose binding needs no such earlier poll and ignores extra modifiers.
const Case cases[] = {
    {"strict Ctrl+A, Ctrl held since an earlier poll",
     true,
     {{control, VEK_KEY_A}},
     {{control, {}, 0, 0}, {control, {VEK_KEY_A}, 1, 0}, {control, {}, 1, 1}}},
    {"strict Ctrl+A, both within one interval",
     true,
     {{control, VEK_KEY_A}},
     {{0, {}, 0, 0}, {control, {VEK_KEY_A}, 0, 0}, {control, {VEK_KEY_A}, 1, 0}}},
    {"strict Ctrl+A under Ctrl+Shift never fires",
     true,
     {{control, VEK_KEY_A}},
     {{control | shift, {VEK_KEY_A}, 0, 0}, {control | shift, {VEK_KEY_A}, 0, 0}}},
    {"strict A under Ctrl does not fire",
     true,
     {{0, VEK_KEY_A}},
     {{0, {}, 0, 0}, {control, {VEK_KEY_A}, 0, 0}, {0, {VEK_KEY_A}, 0, 0}, {0, {VEK_KEY_A}, 1, 0}}},
    {"loose A fires under Ctrl at once",
     false,
     {{0, VEK_KEY_A}},
     {{control, {VEK_KEY_A}, 1, 0}, {control, {}, 1, 1}}},
    {"loose Ctrl+A fires under Ctrl+Shift",
     false,
     {{control, VEK_KEY_A}},
     {{control | shift, {}, 0, 0}, {control | shift, {VEK_KEY_A}, 1, 0}}},
    {"modifiers only: Ctrl presses and releases",
     true,
     {{control, VEK_KEY_NONE}},
     {{control, {}, 1, 0}, {control, {}, 1, 0}, {0, {}, 1, 1}}},
    {"neither modifiers nor key never fires",
     false,
     {{0, VEK_KEY_NONE}},
     {{0, {}, 0, 0}, {control, {VEK_KEY_A}, 0, 0}}},
    {"two bindings of one hotkey: one press, one release",
     true,
     {{0, VEK_KEY_A}, {0, VEK_KEY_B}},
     {{0, {}, 0, 0}, {0, {VEK_KEY_A, VEK_KEY_B}, 1, 0}, {0, {VEK_KEY_B}, 1, 0}, {0, {}, 1, 1}}},
    {"no-press blocks presses, never releases",
     true,
     {{0, VEK_KEY_A}},
     {{0, {}, 0, 0, true},
      {0, {VEK_KEY_A}, 0, 0, true},
      {0, {VEK_KEY_A}, 1, 0, false},
      {0, {VEK_KEY_A}, 1, 0, true},
      {0, {}, 1, 1, true}}},
};

bool is_down(const Poll &poll, vek_key_t key)
{
	return std::find(poll.down.begin(), poll.down.end(), key) != poll.down.end();
}

/* Counts a pair half's calls; takes the press when told to. */
struct Half {
	// Returned from func: true claims the press for this half, false leaves it unclaimed.
	bool take_press;
	std::vector<bool> calls;

	static bool func(void *data, vek_hotkey_pair_id, vek_hotkey_t *, bool pressed)
	{
		auto *self = static_cast<Half *>(data);
		self->calls.push_back(pressed);
		return self->take_press;
	}
};

// Stands in for a front end's routing function: it only notes the id and direction and runs no
// hotkey function.
struct Routed {
	std::vector<std::pair<vek_hotkey_id, bool>> events;
	static void route(void *data, vek_hotkey_id id, bool pressed)
	{
		static_cast<Routed *>(data)->events.emplace_back(id, pressed);
	}
};

} // namespace

TEST_F(Core, BindingEvaluationRules)
{
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Presses presses;
		vek_hotkey_id id =
		    vek_hotkey_register_frontend("rule", "Rule", Presses::func, &presses);
		std::vector<vek_key_combination_t> keys = c.bindings;
		vek_hotkey_load_bindings(id, keys.data(), keys.size());

		// Held for all polls of the case, since a poll by the hotkey thread in between would
		// change the state the next row builds on.
		HotkeyMutex held;
		for (size_t p = 0; p < c.polls.size(); p++) {
			const Poll &poll = c.polls[p];
			for (vek_hotkey_binding_t *binding : bindings_of(id)) {
				// A modifiers-only binding has the key VEK_KEY_NONE, which no row lists as down,
				// so it gets false here and must fire on the modifiers alone.
				const bool down = is_down(poll, binding->key.key);
				hotkey_binding_evaluate(binding, poll.held, poll.no_press, c.strict,
							&down);
			}
			EXPECT_EQ(presses.count(true), poll.presses) << "poll " << p;
			EXPECT_EQ(presses.count(false), poll.releases) << "poll " << p;
		}
		// Some cases end with the binding still pressed, so this has to run while presses is alive
		// to take a late release.
		vek_hotkey_unregister(id);
	}
}

// A half that takes its press blocks the other until it is released; a half that refuses it blocks
// nothing. Both rounds make the same calls and differ only in what the first half returns.
TEST_F(Core, PairHalvesBlockEachOther)
{
	for (bool take_press : {true, false}) {
		SCOPED_TRACE(take_press ? "first half takes the press" : "first half refuses it");
		Half first{take_press, {}}, second{true, {}};
		vek_hotkey_pair_id pair = vek_hotkey_pair_register_frontend(
		    "on", "On", "off", "Off", Half::func, Half::func, &first, &second);
		// Index 0 is right only while this is the sole pair, which the unregister at the end of
		// each round ensures for the next.
		const vek_hotkey_pair_t *record = &vek->hotkeys.hotkey_pairs.array[0];
		ASSERT_EQ(record->pair_id, pair);
		vek_key_combination_t a = {0, VEK_KEY_A}, b = {0, VEK_KEY_B};
		vek_hotkey_load_bindings(record->id[0], &a, 1);
		vek_hotkey_load_bindings(record->id[1], &b, 1);

		HotkeyMutex held;
		// These point into the core's binding array, so they are fetched after both loads, which
		// may change it.
		vek_hotkey_binding_t *on = bindings_of(record->id[0])[0];
		vek_hotkey_binding_t *off = bindings_of(record->id[1])[0];
		const bool up = false, down = true;
		/* prime: no modifiers held before */
		hotkey_binding_evaluate(on, 0, false, true, &up);
		hotkey_binding_evaluate(off, 0, false, true, &up);

		hotkey_binding_evaluate(on, 0, false, true, &down);
		EXPECT_EQ(first.calls, std::vector<bool>{true});
		EXPECT_EQ(record->pressed0, take_press);

		/* the other half while the first is held */
		hotkey_binding_evaluate(off, 0, false, true, &down);
		hotkey_binding_evaluate(off, 0, false, true, &up);
		// The second half takes its press, so even when unblocked it records one press and no
		// release for the down and up above.
		EXPECT_EQ(second.calls, take_press ? std::vector<bool>{} : std::vector<bool>{true});

		/* the registrant sees the release only if it refused the press */
		hotkey_binding_evaluate(on, 0, false, true, &up);
		EXPECT_EQ(first.calls,
			  take_press ? std::vector<bool>{true} : (std::vector<bool>{true, false}));
		EXPECT_FALSE(record->pressed0);

		vek_hotkey_pair_unregister(pair);
	}
}

TEST_F(Core, ReroutingHandsEventsToTheRoutingFunction)
{
	Presses presses;
	Routed routed;
	vek_hotkey_id id =
	    vek_hotkey_register_frontend("routed", "Routed", Presses::func, &presses);
	vek_key_combination_t key = {0, VEK_KEY_R};
	vek_hotkey_load_bindings(id, &key, 1);
	const bool up = false, down = true;

	HotkeyMutex held;
	vek_hotkey_enable_callback_rerouting(true);
	vek_hotkey_binding_t *binding = bindings_of(id)[0];

	/* no routing function: counts change, nothing is called */
	hotkey_binding_evaluate(binding, 0, false, true, &up);
	hotkey_binding_evaluate(binding, 0, false, true, &down);
	EXPECT_EQ(hotkey_find(id)->pressed, 1);
	hotkey_binding_evaluate(binding, 0, false, true, &up);
	EXPECT_EQ(hotkey_find(id)->pressed, 0);
	EXPECT_TRUE(presses.events.empty());

	vek_hotkey_set_callback_routing_func(Routed::route, &routed);
	hotkey_binding_evaluate(binding, 0, false, true, &down);
	hotkey_binding_evaluate(binding, 0, false, true, &up);
	const std::vector<std::pair<vek_hotkey_id, bool>> expected = {{id, true}, {id, false}};
	EXPECT_EQ(routed.events, expected);
	EXPECT_TRUE(presses.events.empty());

	/* the front end runs them on its own thread */
	vek_hotkey_trigger_routed_callback(id, true);
	// No hotkey has this id, so the call must add no event.
	vek_hotkey_trigger_routed_callback(id + 100, true);
	ASSERT_EQ(presses.events, std::vector<bool>{true});
	EXPECT_TRUE(pthread_equal(presses.thread, pthread_self()));

	/* with rerouting off, triggering does nothing and func runs directly */
	vek_hotkey_enable_callback_rerouting(false);
	vek_hotkey_trigger_routed_callback(id, false);
	EXPECT_EQ(presses.events.size(), 1u);
	// The binding was last evaluated as up, so this counts as a new press; the first true in the
	// list came from the trigger.
	hotkey_binding_evaluate(binding, 0, false, true, &down);
	EXPECT_EQ(presses.events, (std::vector<bool>{true, true}));
	// Drops the pointer to routed before that local goes away.
	vek_hotkey_set_callback_routing_func(nullptr, nullptr);
	unregister_all();
}

TEST_F(Core, InjectionPressesMatchingBindings)
{
	Presses a, ctrl, none, other;
	const struct {
		Presses *presses;
		vek_key_combination_t key;
	} hotkeys[] = {
	    {&a, {0, VEK_KEY_A}},
	    {&ctrl, {control, VEK_KEY_NONE}},
	    {&none, {0, VEK_KEY_NONE}},
	    {&other, {control, VEK_KEY_B}},
	};

	// Without the mutex a poll could release the injected presses before they are checked.
	// unregister_all locks it again on this thread, so the mutex must allow nested locking.
	HotkeyMutex held;
	for (const auto &h : hotkeys) {
		vek_hotkey_id id =
		    vek_hotkey_register_frontend("inj", "Inj", Presses::func, h.presses);
		vek_key_combination_t key = h.key;
		vek_hotkey_load_bindings(id, &key, 1);
	}

	/* strict: Ctrl+A matches neither A nor Ctrl+B; the modifiers-only
	 * Ctrl binding takes any event under Ctrl */
	vek_hotkey_inject_event({control, VEK_KEY_A}, true);
	EXPECT_TRUE(a.events.empty());
	EXPECT_EQ(ctrl.events, std::vector<bool>{true});
	EXPECT_TRUE(other.events.empty());

	/* an injected release presses nothing keyed and releases nothing */
	vek_hotkey_enable_strict_modifiers(false);
	vek_hotkey_inject_event({control, VEK_KEY_A}, false);
	EXPECT_TRUE(a.events.empty());
	EXPECT_EQ(ctrl.events, std::vector<bool>{true});

	// Loose matching now lets the plain A binding fire despite Ctrl.
	vek_hotkey_inject_event({control, VEK_KEY_A}, true);
	EXPECT_EQ(a.events, std::vector<bool>{true});

	/* a binding with neither modifiers nor key is skipped */
	vek_hotkey_inject_event({0, VEK_KEY_NONE}, true);
	EXPECT_TRUE(none.events.empty());

	/* background presses off does not apply to injection */
	vek_hotkey_enable_background_press(false);
	vek_hotkey_inject_event({control, VEK_KEY_B}, true);
	EXPECT_EQ(other.events, std::vector<bool>{true});
	vek_hotkey_enable_background_press(true);
	unregister_all();
	// A was still pressed, so unregistering it delivered the release.
	EXPECT_EQ(a.events, (std::vector<bool>{true, false}));
}

/* Without a display every key reads up: the hotkey thread's next poll
 * releases an injected press. */
TEST(HotkeyThread, PollReleasesAnInjectedPressWithoutADisplay)
{
	// Comes before startup so that the core finds no display to read keys from.
	unsetenv("DISPLAY");
	ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-core-test", nullptr));

	struct Waiter {
		os_event_t *released = nullptr;
		std::vector<bool> events;
		pthread_t release_thread{};
		static void func(void *data, vek_hotkey_id, vek_hotkey_t *, bool pressed)
		{
			auto *self = static_cast<Waiter *>(data);
			self->events.push_back(pressed);
			if (!pressed) {
				self->release_thread = pthread_self();
				// Signalled last, so that the waiting test finds the event and thread id already
				// stored.
				os_event_signal(self->released);
			}
		}
	} waiter;
	ASSERT_EQ(os_event_init(&waiter.released, OS_EVENT_TYPE_MANUAL), 0);

	vek_hotkey_id id = vek_hotkey_register_frontend("a", "A", Waiter::func, &waiter);
	vek_key_combination_t key = {0, VEK_KEY_A};
	vek_hotkey_load_bindings(id, &key, 1);
	// The binding has no modifiers and the injected event carries Ctrl, so strict matching would
	// never press it.
	vek_hotkey_enable_strict_modifiers(false);

	vek_hotkey_inject_event({control, VEK_KEY_A}, true);
	EXPECT_EQ(os_event_timedwait(waiter.released, 10000), 0);

	{
		// The block gives the mutex back before shutdown, so the hotkey thread is not left waiting
		// for it.
		HotkeyMutex held;
		EXPECT_EQ(waiter.events, (std::vector<bool>{true, false}));
		char name[32] = "";
		pthread_getname_np(waiter.release_thread, name, sizeof(name));
		EXPECT_EQ(std::string(name).rfind("libvek: hotkey", 0), 0u) << name;
	}

	vek_shutdown();
	// Only after shutdown can no callback signal this event any more.
	os_event_destroy(waiter.released);
}
