/* Script callbacks on a running core: ticks and timers on the graphics
 * thread (frames let through by the test), signals, hotkeys on the worker,
 * property-sheet buttons and modified callbacks. */

#include "script_fixture.hpp"

#include <vek-internal.h>

#include <algorithm>

using namespace script_test;

using LuaCallbacks = ScriptVideo;

namespace
{

// rfind with position 0 can match only at the very start, so this counts the texts that begin with
// prefix; an empty list gives 0. It serves the messages whose tail varies, such as the Lua error
// that follows "Failed to call tick for lua_tick: ".
size_t count_prefix(const std::vector<std::string> &texts, const std::string &prefix)
{
	return (size_t)std::count_if(texts.begin(), texts.end(),
				     [&](const std::string &t) { return t.rfind(prefix, 0) == 0; });
}

} // namespace

// The hook is taken out from inside its own call. "went on" shows that the running call is
// finished first, not cut off at the removal.
TEST_F(LuaCallbacks, TickRemovingItselfFinishesAndStops)
{
	vek_script_t *script = load("tick.lua", R"(
local n = 0
local function tick(seconds)
	n = n + 1
	print("tick " .. n)
	veklua.vek_remove_tick_callback(tick)
	print("went on")
end
veklua.vek_add_tick_callback(tick)
)");
	ASSERT_TRUE(vek_script_loaded(script));
	// Hooks added from a script are queued to the worker. Without draining that queue, a frame
	// could pass before the tick is linked and the expected lines would depend on timing.
	flush();
	ASSERT_TRUE(clock.advance(3));
	// Three frames, two lines, both from the first frame: a second call would have added "tick 2".
	EXPECT_EQ(slog.texts(script), (std::vector<std::string>{"tick 1", "went on"}));
}

// A script_tick defined by the file itself is called, one assigned later from script_load is not.
// The second script is the control: its lines prove that frames ran while the first stayed silent.
TEST_F(LuaCallbacks, ScriptTickIsTakenOnlyAtLoad)
{
	vek_script_t *late = load("late.lua", R"(
function script_load(settings)
	script_tick = function(seconds) print("late tick") end
end)");
	vek_script_t *ticking = load("ticking.lua", R"(
function script_tick(seconds)
	if seconds > 0 then print("ticked") end
end)");
	ASSERT_TRUE(vek_script_loaded(late));
	ASSERT_TRUE(clock.advance(2));
	EXPECT_TRUE(slog.texts(late).empty());
	// One line for each of the two frames, each with a positive number of seconds. No flush came
	// before the frames, so script_tick is in place once the load returns.
	EXPECT_EQ(slog.texts(ticking), (std::vector<std::string>{"ticked", "ticked"}));
}

TEST_F(LuaCallbacks, TimersRunOnTheVideoClock)
{
	// Taken before the load, so it can't be later than the moment the script adds the timer; that
	// makes "at least a second after start" a bound that must hold.
	const uint64_t start = vek_get_video_frame_time();
	vek_script_t *script = load("timer.lua", R"(
veklua.timer_add(function() print("timer") end, 1000)
)");
	ASSERT_TRUE(vek_script_loaded(script));
	flush();

	/* The first call comes on the first frame a second after the add. */
	uint64_t fired_at = 0;
	for (int frame = 0; frame < 60 && !fired_at; frame++) {
		const uint64_t before = vek_get_video_frame_time();
		ASSERT_TRUE(clock.advance(1));
		if (!slog.texts(script).empty()) {
			fired_at = vek_get_video_frame_time();
			// The frame before the firing one must still lie within the second. With 990 ms before
			// and 1005 ms after, say, both bounds hold; a timer that skipped a due frame would
			// show 1005 ms here and fail.
			EXPECT_LT(before - start, 1000000000ULL);
		}
	}
	ASSERT_GE(fired_at - start, 1000000000ULL);
	ASSERT_EQ(slog.texts(script).size(), 1u);

	/* A stall of three seconds: one call on each of three frames. */
	clock.jump(3000000000ULL);
	// Each entry is the growth of the log over one frame, so a burst of calls in a single frame
	// would show as a number above 1.
	std::vector<size_t> per_frame;
	for (int frame = 0; frame < 4; frame++) {
		size_t was = slog.texts(script).size();
		ASSERT_TRUE(clock.advance(1));
		per_frame.push_back(slog.texts(script).size() - was);
	}
	// The stall makes three calls due and each frame pays off one; the fourth frame has nothing
	// due until another second passes. A timer that restarted its second at each call would give
	// 1, 0, 0, 0, and one that caught up at once 3, 0, 0, 0.
	EXPECT_EQ(per_frame, (std::vector<size_t>{1, 1, 1, 0}));
}

// timer_remove looks for the function, not for the kind of hook. When g is added as a timer and
// then as a tick, the tick is what goes, and the timer keeps running.
TEST_F(LuaCallbacks, TimerRemoveTakesTheNewerHookOfTheFunction)
{
	/* The tick passes the seconds, the timer nothing. */
	struct Case {
		const char *order;
		const char *survivor;
	} cases[] = {
	    {"veklua.vek_add_tick_callback(g)\nveklua.timer_add(g, 1)", "tick"},
	    {"veklua.timer_add(g, 1)\nveklua.vek_add_tick_callback(g)", "timer"},
	};
	int i = 0;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.order);
		slog.clear(); /* the next script may take the freed one's address */
		std::string code = "function g(s) print(s and 'tick' or 'timer') end\n" +
				   std::string(c.order) + "\nveklua.timer_remove(g)\n";
		vek_script_t *script = load("both" + std::to_string(i++) + ".lua", code);
		ASSERT_TRUE(vek_script_loaded(script));
		flush();
		ASSERT_TRUE(clock.advance(2));
		// A timer of 1 ms is due on each frame, so the survivor prints twice in two frames
		// whichever kind it is. A third line or the other word would mean that both hooks, or the
		// wrong one, were left.
		EXPECT_EQ(slog.texts(script), (std::vector<std::string>{c.survivor, c.survivor}));
		destroy(script);
	}
}

// The call in script_load happens with no callback running and must do nothing, leaving the load
// intact. Inside the timer the same call takes out that timer, so the second and third frames add
// no line.
TEST_F(LuaCallbacks, RemoveCurrentCallbackStopsATimer)
{
	vek_script_t *script = load("current.lua", R"(
local n = 0
function script_load(settings)
	veklua.remove_current_callback()
	veklua.timer_add(function()
		n = n + 1
		print("timer " .. n)
		veklua.remove_current_callback()
	end, 1)
end)");
	ASSERT_TRUE(vek_script_loaded(script));
	flush();
	ASSERT_TRUE(clock.advance(3));
	EXPECT_EQ(slog.texts(script), std::vector<std::string>{"timer 1"});
}

TEST_F(LuaCallbacks, AFailingTickIsLoggedOnceUntilItSucceedsAgain)
{
	// Loading also runs script_update, so the flag the first frames see comes from the settings
	// passed here and not from the local's initial value.
	vek_script_t *script = load("failing.lua", R"(
local failing = true
function script_update(settings)
	failing = veklua.vek_data_get_bool(settings, "fail")
end
function script_tick(seconds)
	if failing then
		local missing = nil
		missing.field = 1
	end
end)",
				    R"({"fail": true})");
	ASSERT_TRUE(vek_script_loaded(script));
	const std::string failed = "Failed to call tick for lua_tick: ";
	ASSERT_TRUE(clock.advance(5));
	// Five failing frames, one line: repeats of a failure are kept out of the log while it lasts.
	EXPECT_EQ(count_prefix(slog.texts(script), failed), 1u);

	/* a good tick between two failing spells: one line per spell */
	for (bool fail : {false, true}) {
		// The first round gives four good frames, which arm the message again; the second gives
		// four failing ones, which log it once. With the line from the load that makes 1 + 0 + 1 =
		// 2.
		vek_data_t *settings = vek_data_create();
		vek_data_set_bool(settings, "fail", fail);
		vek_script_update(script, settings);
		vek_data_release(settings);
		ASSERT_TRUE(clock.advance(4));
	}
	EXPECT_EQ(count_prefix(slog.texts(script), failed), 2u);
}

// Each tick adds a one-shot timer and each shot removes itself, so hook records are made on every
// frame. The test checks that they are also freed on the way and don't pile up until the host
// stops.
TEST_F(LuaCallbacks, OneShotTimersFreeTheirRecordsWhenTheyFire)
{
	vek_script_t *script = load("shots.lua", R"(
local shots = 0
local function shot()
	shots = shots + 1
	print("shot " .. shots)
	veklua.remove_current_callback()
end
function script_tick(seconds)
	veklua.timer_add(shot, 1)
end)");
	ASSERT_TRUE(vek_script_loaded(script));
	const size_t frames = 40;
	for (size_t i = 0; i < frames; i++) {
		ASSERT_TRUE(clock.advance(1));
		// Adding and unlinking pass through the worker; draining it after each frame keeps the
		// number of pending records small and the final count predictable.
		flush();
	}
	// A shot can fire only on a frame after the tick that added it, so the count trails the frames
	// a little: at least 38 of 40 are expected.
	ASSERT_GE(count_prefix(slog.texts(script), "shot "), frames - 2);

	/* at most the last shots, added but not yet fired or unlinked, remain */
	vek_scripting_unload();
	// Starts at the largest value so that a missing total line fails the check below. For a line
	// ending in "callbacks: 2", the text after the prefix is "2" and left becomes 2; records kept
	// until the stop would bring it near 40.
	size_t left = SIZE_MAX;
	const std::string total = "[Scripting] Total detached callbacks: ";
	for (const std::string &line : log.at(LOG_INFO))
		if (line.rfind(total, 0) == 0)
			left = std::stoul(line.substr(total.size()));
	EXPECT_LE(left, 3u);
	ASSERT_TRUE(vek_scripting_load());
}

// Two scripts share the graphics thread, one that ticks normally and one that never returns. The
// second must be stopped after its 2 s and then left out, while the first misses no frame. Each
// run of a loop holds the thread for those 2 s, so this test is slow by nature.
TEST_F(LuaCallbacks, AScriptThatNeverReturnsIsStoppedAndVideoGoesOn)
{
	/* a pcall inside the script must not swallow the stop */
	const char *loops[] = {
	    "while true do end",
	    "while true do pcall(function() while true do end end) end",
	};
	int i = 0;
	for (const char *loop : loops) {
		SCOPED_TRACE(loop);
		slog.clear();
		vek_script_t *steady = load("steady" + std::to_string(i) + ".lua", R"(
function script_tick(seconds) print("tick") end)");
		const std::string name = "loop" + std::to_string(i++) + ".lua";
		vek_script_t *looping =
		    load(name, "function script_tick(seconds)\n" + std::string(loop) + "\nend\n");
		ASSERT_TRUE(vek_script_loaded(looping));

		ASSERT_TRUE(clock.advance(4));
		// Four frames, four ticks: the frame that held the endless loop still reached this script,
		// and the later ones weren't held up.
		EXPECT_EQ(slog.texts(steady).size(), 4u);
		const std::vector<std::string> texts = slog.texts(looping);
		EXPECT_EQ(
		    count_prefix(texts, "Script '" + name +
					    "' ran longer than 2 s on the graphics thread and "
					    "was stopped"),
		    1u);
		// The stop leaves two kinds of line: the notice about the time limit, checked above, and
		// the ordinary tick failure, whose tail must carry the same reason. Exactly one notice in
		// four frames also shows that the script wasn't entered again.
		ASSERT_EQ(count_prefix(texts, "Failed to call tick for lua_tick: "), 1u);
		for (const std::string &text : texts)
			if (text.rfind("Failed", 0) == 0)
				EXPECT_NE(text.find("script '" + name + "' ran longer than 2 s"),
					  std::string::npos)
				    << text;

		/* loaded again, the script is called again */
		vek_script_reload(looping);
		ASSERT_TRUE(clock.advance(1));
		// The log isn't cleared by the reload, so the earlier failure still counts: 1 + 1 = 2
		// after a single frame.
		EXPECT_EQ(count_prefix(slog.texts(looping), "Failed to call tick"), 2u);
		destroy(looping);
		destroy(steady);
	}
}

TEST_F(LuaCallbacks, HotkeysRunOnTheWorkerUntilUnregistered)
{
	vek_script_t *script = load("hotkey.lua", R"(
local function pressed(down)
	print("pressed " .. tostring(down))
end
function script_load(settings)
	print("id " .. veklua.vek_hotkey_register_frontend("lua.key", "Key", pressed))
end
function script_update(settings)
	if veklua.vek_data_get_bool(settings, "drop") then
		veklua.vek_hotkey_unregister(pressed)
	end
end)");
	ASSERT_TRUE(vek_script_loaded(script));
	vek_hotkey_id id = hotkey_named("lua.key");
	ASSERT_NE(id, VEK_INVALID_HOTKEY_ID);
	// The id line is the first one and is there without a flush, since script_load runs within the
	// load; only the key's own calls go through the worker.
	EXPECT_EQ(slog.texts(script)[0], "id " + std::to_string(id));

	vek_key_combination_t key = {0, VEK_KEY_F5};
	vek_hotkey_load_bindings(id, &key, 1);
	vek_hotkey_inject_event(key, true);
	// Only a press is injected, yet a release call follows by itself. Waiting for that last call
	// makes sure both are in the log before they are counted.
	ASSERT_TRUE(slog.wait_for("pressed false"));
	// The id line was printed by the loading thread, so it has to be left out before the thread
	// names are compared.
	std::vector<ScriptLine> calls;
	for (const ScriptLine &line : slog.lines())
		if (line.text.rfind("pressed", 0) == 0)
			calls.push_back(line);
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[0].text, "pressed true");
	// Linux keeps 15 characters of a thread name, which is why the worker's name ends in the
	// middle of a word.
	for (const ScriptLine &line : calls)
		EXPECT_EQ(line.thread, "scripting: defe");

	vek_data_t *drop = vek_data_create_from_json(R"({"drop": true})");
	vek_script_update(script, drop);
	vek_data_release(drop);
	vek_hotkey_inject_event(key, true);
	// Proving that nothing is called needs the worker to be idle; without this, a call still in
	// its queue would go unnoticed.
	flush();
	EXPECT_EQ(count_prefix(slog.texts(script), "pressed"), 2u);
	EXPECT_EQ(hotkey_named("lua.key"), VEK_INVALID_HOTKEY_ID);
}

TEST_F(LuaCallbacks, SignalsReachTheScriptWithTheirCallData)
{
	vek_data_t *settings = vek_data_create_from_json(R"({"color": 4278190335})");
	vek_source_t *source = vek_source_create("color_source", "box", settings, nullptr);
	vek_data_release(settings);
	ASSERT_NE(source, nullptr);

	// The disconnect for "update" names a signal that renamed was never connected to. It must
	// leave the "rename" connection alone, so the signal name counts as well as the function. The
	// script also releases its source reference at once; the connections don't depend on it.
	vek_script_t *script = load("signals.lua", R"(
local function renamed(cd)
	print("renamed to " .. veklua.calldata_string(cd, "new_name"))
end
local function any(name, cd)
	print("signal " .. name)
end
function script_load(settings)
	local source = veklua.vek_get_source_by_name("box")
	local handler = veklua.vek_source_get_signal_handler(source)
	veklua.signal_handler_connect(handler, "rename", renamed)
	veklua.signal_handler_disconnect(handler, "update", renamed)
	veklua.signal_handler_connect_global(handler, any)
	veklua.vek_source_release(source)
end
function script_update(settings)
	if veklua.vek_data_get_bool(settings, "off") then
		local source = veklua.vek_get_source_by_name("crate")
		local handler = veklua.vek_source_get_signal_handler(source)
		veklua.signal_handler_disconnect(handler, "rename", renamed)
		veklua.signal_handler_disconnect_global(handler, any)
		veklua.vek_source_release(source)
	end
end)");
	ASSERT_TRUE(vek_script_loaded(script));
	flush();
	vek_source_set_name(source, "crate");
	std::vector<std::string> texts = slog.texts(script);
	// One rename reaches both callbacks once each, the named one with the call data alone and the
	// global one with the signal's name in front. The lines are read straight after the call, so
	// signals run on the thread that raises them.
	EXPECT_EQ(std::count(texts.begin(), texts.end(), "renamed to crate"), 1);
	EXPECT_EQ(std::count(texts.begin(), texts.end(), "signal rename"), 1);

	vek_data_t *off = vek_data_create_from_json(R"({"off": true})");
	vek_script_update(script, off);
	vek_data_release(off);
	vek_source_set_name(source, "box");
	// No flush comes between the disconnects and this rename: they take effect at once, unlike the
	// hooks that go through the worker.
	EXPECT_EQ(slog.texts(script).size(), texts.size());

	/* Unloaded: the connections stay with the source but call nothing. */
	destroy(script);
	vek_source_set_name(source, "chest");
	// Counted by text over the whole log, because the script pointer is no longer valid as a key
	// after destroy.
	EXPECT_EQ(slog.count("renamed to chest"), 0u);
	vek_source_release(source);
}

/* An unloaded script's connections stay until a signal takes them out; the
 * host's stop takes out the rest, whether their source outlives it or went
 * before, so no later signal reaches a freed record. */
TEST_F(LuaCallbacks, HostStopDisconnectsWhatNoSignalTookOut)
{
	vek_data_t *settings = vek_data_create();
	vek_source_t *kept = vek_source_create("color_source", "kept", settings, nullptr);
	vek_source_t *gone = vek_source_create("color_source", "gone", settings, nullptr);
	vek_data_release(settings);
	ASSERT_NE(kept, nullptr);
	ASSERT_NE(gone, nullptr);

	vek_script_t *script = load("quiet.lua", R"(
local function any(name, cd)
	print("signal " .. name)
end
function script_load(settings)
	for _, name in ipairs({"kept", "gone"}) do
		local source = veklua.vek_get_source_by_name(name)
		local handler = veklua.vek_source_get_signal_handler(source)
		veklua.signal_handler_connect(handler, "rename", any)
		veklua.signal_handler_connect_global(handler, any)
		veklua.vek_source_release(source)
	end
end)");
	ASSERT_TRUE(vek_script_loaded(script));
	flush();
	destroy(script);
	vek_source_release(gone);

	vek_scripting_unload();
	// Two sources with two connections each, one named and one global, make 4. Releasing one
	// source beforehand doesn't lower the number: its records still wait for the stop.
	EXPECT_EQ(log.count(LOG_INFO, "[Scripting] Total detached callbacks: 4"), 1u);
	vek_source_set_name(kept, "moved");
	vek_source_release(kept);
	EXPECT_EQ(slog.lines().size(), 0u);
	ASSERT_TRUE(vek_scripting_load());
}

TEST_F(LuaCallbacks, ButtonsAndModifiedCallbacksReturnTheScriptsResult)
{
	vek_script_t *script = load("sheet.lua", R"(
function script_properties()
	local props = veklua.vek_properties_create()
	veklua.vek_properties_add_button(props, "yes", "Yes", function(p, prop)
		print("clicked " .. veklua.vek_property_name(prop))
		return true
	end)
	veklua.vek_properties_add_button(props, "one", "One", function(p, prop) return 1 end)
	local flag = veklua.vek_properties_add_bool(props, "flag", "Flag")
	veklua.vek_property_set_modified_callback(flag, function(p, prop, settings)
		return veklua.vek_data_get_bool(settings, "flag")
	end)
	return props
end)");
	ASSERT_TRUE(vek_script_loaded(script));
	vek_properties_t *props = vek_script_get_properties(script);
	ASSERT_NE(props, nullptr);

	EXPECT_TRUE(vek_property_button_clicked(vek_properties_get(props, "yes"), nullptr));
	EXPECT_EQ(slog.texts(script), std::vector<std::string>{"clicked yes"});
	// Returning 1 gives false although Lua treats 1 as true in a condition: the result must be the
	// boolean true.
	EXPECT_FALSE(vek_property_button_clicked(vek_properties_get(props, "one"), nullptr));

	// Both values are tried so that a callback result that is ignored, or fixed either way, can't
	// pass.
	for (bool value : {true, false}) {
		vek_data_t *settings = vek_data_create();
		vek_data_set_bool(settings, "flag", value);
		EXPECT_EQ(vek_property_modified(vek_properties_get(props, "flag"), settings),
			  value);
		vek_data_release(settings);
	}

	/* After an unload the sheet's callbacks call nothing. */
	ASSERT_TRUE(vek_script_reload(script));
	// The sheet was built by the first load and outlives it, so its callbacks point at functions
	// of a Lua state that is gone. The click that returned true before now returns false, and the
	// count below stays at 1: the reload doesn't tie the old sheet to the new functions.
	EXPECT_FALSE(vek_property_button_clicked(vek_properties_get(props, "yes"), nullptr));
	EXPECT_EQ(count_prefix(slog.texts(script), "clicked"), 1u);
	vek_properties_destroy(props);
}

TEST_F(LuaCallbacks, ScriptUnloadedBeforeItsRegistrationsIsNeverCalled)
{
	/* The worker stays inside a registration while the core's callback
	 * lock is held; the second script's registrations queue behind it. */
	vek_script_t *first = load("first.lua", R"(
veklua.vek_add_tick_callback(function(s) print("first ticked") end)
)");
	// This is the core's own mutex for its draw and tick callbacks; holding it keeps the worker
	// busy for as long as the test needs.
	pthread_mutex_lock(&vek->data.draw_callbacks_mutex);
	vek_script_t *victim = load("victim.lua", R"(
local function f(...) print("called") end
veklua.vek_add_tick_callback(f)
veklua.vek_add_main_render_callback(f)
veklua.timer_add(f, 1)
veklua.signal_handler_connect_global(veklua.vek_get_signal_handler(), f)
)");
	ASSERT_TRUE(vek_script_loaded(victim));
	// Destroyed with its four registrations still waiting. They must find the script gone when
	// their turn comes, or they would link functions of a freed Lua state.
	destroy(victim);
	pthread_mutex_unlock(&vek->data.draw_callbacks_mutex);
	// Only possible after the unlock: the worker waits for the mutex, so draining its queue while
	// holding it would never end.
	flush();

	vek_data_t *settings = vek_data_create();
	// Creating a source raises a signal on the core's global handler, which gives the victim's
	// signal hook its chance; the frames below do so for its tick, render and timer hooks.
	vek_source_t *source = vek_source_create("color_source", "late", settings, nullptr);
	vek_data_release(settings);
	ASSERT_TRUE(clock.advance(3));
	vek_source_release(source);
	EXPECT_EQ(slog.count("called"), 0u);
	// The control: the first script ticked on all three frames, so the worker did get through its
	// queue and the silence of the second isn't due to missing frames.
	EXPECT_EQ(slog.count("first ticked"), 3u);
	ASSERT_TRUE(vek_script_loaded(first));
}
