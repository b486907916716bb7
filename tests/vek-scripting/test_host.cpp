/* The host core: script objects, their paths, the deferred calls and the
 * script log. */

#include "script_fixture.hpp"

#include <vek.h>

using namespace script_test;

namespace
{

// The full path follows this text, so tests can match the whole line exactly.
const std::string unsupported = "Unsupported/unknown script type: ";

} // namespace

using ScriptingHost = ScriptHost;

// The last dot is searched in the whole path, folders included: "/tmp/v1.5/script" is judged by
// "5/script" and refused with a message. Upper case isn't accepted either. A path without a dot is
// refused too, but without a message.
TEST_F(ScriptingHost, CreateJudgesTheTextAfterTheLastDot)
{
	struct Case {
		const char *path;
		bool refused_with_message;
	} cases[] = {
	    {"/tmp/shout.LUA", true},     {"/tmp/old.lua.bak", true}, {"/tmp/v1.5/script", true},
	    {"/tmp/noext/script", false}, {"script", false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.path);
		EXPECT_EQ(vek_script_create(c.path, nullptr), nullptr);
		EXPECT_EQ(log.count(LOG_WARNING, unsupported + c.path),
			  c.refused_with_message ? 1u : 0u);
	}
	// Three of the five paths give a warning; the total also shows that the two silent ones logged
	// no other warning.
	EXPECT_EQ(log.at(LOG_WARNING).size(), 3u);

	const char **formats = vek_scripting_supported_formats();
	ASSERT_NE(formats, nullptr);
	EXPECT_STREQ(formats[0], "lua");
	EXPECT_STREQ(formats[1], "py");
	// The list ends with a null pointer, which is how a caller finds its length.
	EXPECT_EQ(formats[2], nullptr);
}

TEST_F(ScriptingHost, FileNameWithAndWithoutFolders)
{
	vek_script_t *nested = load("one/two/named.lua", "");
	ASSERT_NE(nested, nullptr);
	EXPECT_TRUE(vek_script_loaded(nested));
	EXPECT_EQ(vek_script_get_lang(nested), VEK_SCRIPT_LANG_LUA);
	EXPECT_STREQ(vek_script_get_file(nested), "named.lua");
	EXPECT_EQ(std::string(vek_script_get_path(nested)), (dir / "one/two/named.lua").string());

	/* A bare name is relative to the working folder; the file is the path. */
	fs::path cwd = fs::current_path();
	fs::current_path(dir);
	write("bare.lua", "print('bare ran')");
	vek_script_t *bare = vek_script_create("bare.lua", nullptr);
	// Put back before the first ASSERT, which leaves the test on failure and would otherwise leave
	// later tests in this folder.
	fs::current_path(cwd);
	ASSERT_NE(bare, nullptr);
	// Scripts made without load() have to be put on the fixture's list by hand.
	scripts.push_back(bare);
	EXPECT_TRUE(vek_script_loaded(bare));
	EXPECT_STREQ(vek_script_get_file(bare), "bare.lua");
	// The path is kept as it was given and not made absolute, even though the working folder has
	// changed since.
	EXPECT_STREQ(vek_script_get_path(bare), "bare.lua");
	EXPECT_EQ(slog.texts(bare), std::vector<std::string>{"bare ran"});

	/* A missing file still gives a script, not loaded. */
	vek_script_t *missing = vek_script_create((dir / "absent.lua").c_str(), nullptr);
	ASSERT_NE(missing, nullptr);
	scripts.push_back(missing);
	EXPECT_FALSE(vek_script_loaded(missing));
}

// Null gives each getter a harmless result: an empty string, the unknown language or a null sheet.
// Seven calls make six warnings, so one of them passes in silence.
TEST_F(ScriptingHost, NullScriptsAndPathsAreReported)
{
	EXPECT_EQ(vek_script_create(nullptr, nullptr), nullptr);
	EXPECT_STREQ(vek_script_get_file(nullptr), "");
	EXPECT_STREQ(vek_script_get_path(nullptr), "");
	EXPECT_EQ(vek_script_get_lang(nullptr), VEK_SCRIPT_LANG_UNKNOWN);
	EXPECT_EQ(vek_script_get_properties(nullptr), nullptr);
	EXPECT_FALSE(vek_script_reload(nullptr));
	vek_script_destroy(nullptr);
	EXPECT_EQ(log.count(LOG_WARNING, "vek-scripting: [vek_script_create] path is null"), 1u);
	EXPECT_EQ(log.count(LOG_WARNING, "vek-scripting: [vek_script_get_file] script is null"),
		  1u);
	EXPECT_EQ(log.count(LOG_WARNING, "vek-scripting: [vek_script_reload] script is null"), 1u);
	EXPECT_EQ(log.at(LOG_WARNING).size(), 6u);
}

// A script without script_properties gives a sheet with nothing in it, not null, so null stays
// distinct from "no properties". The caller owns the sheet in both cases and destroys it.
TEST_F(ScriptingHost, SheetWithoutScriptPropertiesIsEmpty)
{
	vek_script_t *script = load("plain.lua", "function script_load(s) end");
	ASSERT_TRUE(vek_script_loaded(script));
	vek_properties_t *props = vek_script_get_properties(script);
	ASSERT_NE(props, nullptr);
	EXPECT_EQ(vek_properties_first(props), nullptr);
	vek_properties_destroy(props);

	vek_script_t *sheet = load("sheet.lua", R"(
function script_properties()
	local p = veklua.vek_properties_create()
	veklua.vek_properties_add_bool(p, "flag", "Flag")
	return p
end)");
	props = vek_script_get_properties(sheet);
	ASSERT_NE(props, nullptr);
	EXPECT_NE(vek_properties_get(props, "flag"), nullptr);
	vek_properties_destroy(props);
}

TEST_F(ScriptingHost, ReloadWaitsForTheUnloadsDeferredCalls)
{
	/* The first load registers a hotkey; the unload posts its
	 * unregistration to the worker; the second load registers none. */
	vek_script_t *script = load("once.lua", R"(
function script_load(settings)
	if not veklua.vek_data_get_bool(settings, "again") then
		veklua.vek_hotkey_register_frontend("lua.once", "Once", function(p) end)
	end
	veklua.vek_data_set_bool(settings, "again", true)
end)");
	ASSERT_TRUE(vek_script_loaded(script));
	ASSERT_NE(hotkey_named("lua.once"), VEK_INVALID_HOTKEY_ID);
	ASSERT_TRUE(vek_script_reload(script));
	// No flush before this check: the reload itself must have waited for the worker.
	EXPECT_EQ(hotkey_named("lua.once"), VEK_INVALID_HOTKEY_ID);
}

TEST_F(ScriptingHost, LongMessagesAreCutToTheLine)
{
	vek_script_t *script = load("long.lua", "print(string.rep('x', 3000))");
	ASSERT_TRUE(vek_script_loaded(script));
	const std::string prefix = "[Lua: long.lua] ";
	std::vector<std::string> lines = log.at(LOG_INFO);
	auto line = std::find_if(lines.begin(), lines.end(),
				 [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
	ASSERT_NE(line, lines.end());
	// The limit covers prefix and text together. The prefix has 16 characters, so 2047 - 16 = 2031
	// of the 3000 x's remain, and the callback, which gets no prefix, receives the same cut text.
	EXPECT_EQ(line->size(), 2047u);
	EXPECT_EQ(slog.texts(script),
		  std::vector<std::string>{std::string(2047 - prefix.size(), 'x')});
}

TEST_F(ScriptingHost, LinesReachTheCoreLogWithoutCallback)
{
	// The fixture's script log is filled by this callback, so with none set it stays empty while
	// the core log still gets the line.
	vek_scripting_set_log_callback(nullptr, nullptr);
	vek_script_t *script = load("quiet.lua", "print('to the log')");
	ASSERT_TRUE(vek_script_loaded(script));
	EXPECT_EQ(log.count(LOG_INFO, "[Lua: quiet.lua] to the log"), 1u);
	EXPECT_TRUE(slog.lines().empty());
}

TEST_F(ScriptingHost, StopFreesDetachedHooksOnce)
{
	// The fixture has already started the host, and a second start is refused.
	EXPECT_FALSE(vek_scripting_load());
	vek_script_t *script = load("hooks.lua", R"(
local function f() end
veklua.vek_add_tick_callback(f)
veklua.timer_add(f, 500)
)");
	ASSERT_TRUE(vek_script_loaded(script));
	destroy(script);
	vek_scripting_unload();
	vek_scripting_unload();
	// The tick and the timer make 2. The line appears once although the host is stopped twice, so
	// the second stop finds nothing to free or report.
	EXPECT_EQ(log.count(LOG_INFO, "[Scripting] Total detached callbacks: 2"), 1u);
	/* Stopped: no script and no message. */
	EXPECT_EQ(vek_script_create(write("late.lua", "").c_str(), nullptr), nullptr);
	EXPECT_TRUE(log.at(LOG_WARNING).empty());
	/* Started again for the fixture's own stop. */
	ASSERT_TRUE(vek_scripting_load());
}
