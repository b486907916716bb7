/* The Lua host: loading, its print and error, argument checks, reloads and
 * module search. */

#include "script_fixture.hpp"

#include <vek.h>

using namespace script_test;

using LuaHost = ScriptHost;

// A false from the chunk is a script's way to refuse to load. The chunk has run by then, so its
// output stays, and the script object exists but isn't loaded.
TEST_F(LuaHost, ReturningFalseDeclinesSilently)
{
	vek_script_t *script = load("decline.lua", "print('ran')\nreturn false");
	ASSERT_NE(script, nullptr);
	EXPECT_FALSE(vek_script_loaded(script));
	EXPECT_EQ(slog.texts(script), std::vector<std::string>{"ran"});
	EXPECT_TRUE(log.at(LOG_WARNING).empty());
	EXPECT_EQ(log.count(LOG_INFO, "[vek-scripting]: Loaded lua script: decline.lua"), 0u);

	/* Any other value loads. */
	vek_script_t *other = load("other.lua", "return false, 1");
	EXPECT_TRUE(vek_script_loaded(other));
	EXPECT_EQ(log.count(LOG_INFO, "[vek-scripting]: Loaded lua script: other.lua"), 1u);
}

// Unlike Lua's own error, the one scripts get here only writes a line at error level and returns,
// so the chunk runs to its end and counts as loaded.
TEST_F(LuaHost, PrintAndErrorWriteTheScriptLog)
{
	vek_script_t *script = load("say.lua", R"(
error("went wrong")
print({})
print(42)
print("after")
)");
	ASSERT_TRUE(vek_script_loaded(script));
	std::vector<ScriptLine> lines;
	for (const ScriptLine &line : slog.lines())
		if (line.script == script)
			lines.push_back(line);
	// Four calls, three lines: printing a table writes nothing, while a number is written as its
	// text.
	ASSERT_EQ(lines.size(), 3u);
	EXPECT_EQ(lines[0].level, LOG_ERROR);
	EXPECT_EQ(lines[0].text, "went wrong");
	EXPECT_EQ(lines[1].text, "42");
	EXPECT_EQ(lines[2].level, LOG_INFO);
	EXPECT_EQ(lines[2].text, "after");
	EXPECT_EQ(log.count(LOG_ERROR, "[Lua: say.lua] went wrong"), 1u);
	EXPECT_EQ(log.count(LOG_INFO, "[Lua: say.lua] after"), 1u);
}

// Wrong arguments make the call do nothing but warn; none of them raises a Lua error, so the chunk
// reaches its last line and the script loads.
TEST_F(LuaHost, HookFunctionsCheckTheirArguments)
{
	vek_script_t *script = load("args.lua", R"(
local function f() end
veklua.vek_add_tick_callback(f, 2)
veklua.vek_remove_tick_callback("f")
veklua.signal_handler_connect({}, "rename", f)
print(veklua.vek_hotkey_register_frontend("lua.bad", {}, f))
)");
	ASSERT_TRUE(vek_script_loaded(script));
	EXPECT_EQ(log.count(LOG_WARNING,
			    "[Lua] Wrong number of parameters for vek_lua_add_tick_callback"),
		  1u);
	EXPECT_EQ(log.count(LOG_WARNING, "[Lua] Wrong parameter type for parameter 1 of "
					 "vek_lua_remove_tick_callback"),
		  1u);
	std::vector<std::string> warnings = log.at(LOG_WARNING);
	// One warning each for the count, the type and the conversion. The hotkey with a table as its
	// description adds none, so its refusal shows only in the checks below.
	ASSERT_EQ(warnings.size(), 3u);
	EXPECT_NE(warnings[2].find("SWIG failed to convert lua object to vek object: "
				   "signal_handler_t *"),
		  std::string::npos)
	    << warnings[2];
	/* The refused hotkey returned nothing, which prints nothing. */
	EXPECT_TRUE(slog.texts(script).empty());
	EXPECT_EQ(hotkey_named("lua.bad"), VEK_INVALID_HOTKEY_ID);

	vek_scripting_unload();
	// A refused call must leave no hook record behind, or the stop would count it.
	EXPECT_EQ(log.count(LOG_INFO, "[Scripting] Total detached callbacks: 0"), 1u);
	ASSERT_TRUE(vek_scripting_load());
}

TEST_F(LuaHost, ReloadRunsTheEntryPointsAgainWithTheSameSettings)
{
	vek_script_t *script = load("cycle.lua", R"(
local function v(s) return tostring(veklua.vek_data_get_int(s, "v")) end
function script_defaults(s) print("defaults " .. v(s)) end
function script_description() print("description") return "Cycles" end
function script_load(s) print("load " .. v(s)) end
function script_update(s) print("update " .. v(s)) end
function script_unload() print("unload") end
)",
				    R"({"v": 7})");
	ASSERT_TRUE(vek_script_loaded(script));
	// The order is fixed: defaults before the description, then load, then update. Each function
	// that takes settings sees v as 7, so the caller's value is there even when the defaults are
	// set.
	const std::vector<std::string> load_order = {"defaults 7", "description", "load 7",
						     "update 7"};
	EXPECT_EQ(slog.texts(script), load_order);
	EXPECT_STREQ(vek_script_get_description(script), "Cycles");

	slog.clear();
	ASSERT_TRUE(vek_script_reload(script));
	// Built from the first load's list: a reload is the unload followed by the same sequence, with
	// v still 7 because the settings are kept.
	std::vector<std::string> reload_order = {"unload"};
	reload_order.insert(reload_order.end(), load_order.begin(), load_order.end());
	EXPECT_EQ(slog.texts(script), reload_order);
}

// The module lies in the script's own folder, not in the working folder, and is found by its bare
// name. script_path() gives that folder with a slash at the end.
TEST_F(LuaHost, RequireFindsModulesBesideTheScript)
{
	write("lib/helper.lua", "return {answer = 41 + 1}");
	vek_script_t *script = load("lib/main.lua", R"(
local helper = require("helper")
print("answer " .. helper.answer .. " in " .. script_path())
)");
	ASSERT_TRUE(vek_script_loaded(script));
	EXPECT_EQ(slog.texts(script),
		  std::vector<std::string>{"answer 42 in " + (dir / "lib").string() + "/"});
}

// The first case fails when the file is compiled, the second when the compiled chunk runs and
// indexes nil; the message tells which. Either way the caller gets a script object it can still
// use and must destroy.
TEST_F(LuaHost, LoadFailuresAreLoggedAndLeaveTheScriptUnloaded)
{
	struct Case {
		const char *name;
		const char *code;
		const char *message;
	} cases[] = {
	    {"syntax.lua", "function (", "Error loading file: "},
	    {"throws.lua", "local t = nil\nreturn t.x", "Error running file: "},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		vek_script_t *script = load(c.name, c.code);
		ASSERT_NE(script, nullptr);
		EXPECT_FALSE(vek_script_loaded(script));
		std::vector<std::string> texts = slog.texts(script);
		ASSERT_EQ(texts.size(), 1u);
		EXPECT_EQ(texts[0].rfind(c.message, 0), 0u) << texts[0];
		/* Calls on an unloaded script do nothing. */
		vek_script_update(script, nullptr);
		// Saving an unloaded script still returns a data object, which the caller has to release.
		vek_data_t *saved = vek_script_save(script);
		EXPECT_NE(saved, nullptr);
		vek_data_release(saved);
	}
}

// Each function calls a global that doesn't exist. A failure in one is logged and the next is
// still called, so all three messages appear, in load order, and the script counts as loaded.
TEST_F(LuaHost, EntryPointFailuresAreLoggedAndTheLoadStands)
{
	vek_script_t *script = load("faulty.lua", R"(
function script_defaults(s) error_here() end
function script_load(s) error_here() end
function script_update(s) error_here() end
)");
	ASSERT_TRUE(vek_script_loaded(script));
	std::vector<std::string> texts = slog.texts(script);
	const char *starts[] = {"Error calling script_defaults: ", "Error calling script_load: ",
				"Failed to call script_update for vek_lua_script_update: "};
	ASSERT_EQ(texts.size(), std::size(starts));
	for (size_t i = 0; i < texts.size(); i++) {
		EXPECT_EQ(texts[i].rfind(starts[i], 0), 0u) << texts[i];
		// The text after the fixed start is Lua's own message, which must name the missing
		// function so that the script's writer can find it.
		EXPECT_NE(texts[i].find("error_here"), std::string::npos) << texts[i];
	}
	for (const ScriptLine &line : slog.lines())
		EXPECT_EQ(line.level, LOG_WARNING);
}

TEST_F(LuaHost, NativeModulesComeOnlyFromTheRunnableTree)
{
	/* A library in the folder the program was started from is not found;
	 * the binding is, in the data folder, and keeps its type table under
	 * its own key. */
	write("start/evil.so", "");
	fs::path cwd = fs::current_path();
	// Stock Lua puts an entry relative to the working folder in package.cpath, so the script has
	// to be loaded from the folder holding the library for the check to mean anything.
	fs::current_path(dir / "start");
	// package.searchpath only looks for a file it can open and loads nothing, so an empty file is
	// enough to stand for a library.
	vek_script_t *script = load("paths.lua", R"(
print(tostring(package.searchpath("evil", package.cpath)))
print(package.searchpath("veklua", package.cpath))
for entry in string.gmatch(package.cpath, "[^;]+") do
	if string.sub(entry, 1, 1) ~= "/" then print("relative " .. entry) end
end
print(type(debug.getregistry()["swig_runtime_data_type_pointer4veklua"]))
)");
	fs::current_path(cwd);
	ASSERT_TRUE(vek_script_loaded(script));
	// Resolved first, because the search path holds the real folder and a symbolic link or ".."
	// would make equal places compare as different.
	const std::string data = fs::canonical(VEK_TEST_RUNDIR "/data/vek-scripting").string();
	// The list is exact, so a single "relative" line from the loop over the path's entries would
	// also fail it.
	EXPECT_EQ(slog.texts(script),
		  (std::vector<std::string>{"nil", data + "/veklua.so", "userdata"}));
}
