/* What a script's own call may make the program do to it: the program
 * destroys it, reloads it or destroys every script (as at exit) while the
 * script's code still runs on that thread; a timer removes itself. */

#include "script_fixture.hpp"

#include <functional>

using namespace script_test;

namespace
{

class OwnCalls : public ScriptVideo
{
      protected:
	void SetUp() override
	{
		ScriptVideo::SetUp();
		if (HasFatalFailure() || !python)
			return;
		ASSERT_TRUE(vek_scripting_load_python(""));
	}

	bool python = false;

	/* A script whose button renames the source "trigger"; the program's
	 * handler of that rename does `action` to the script while the
	 * script's button call still runs. */
	void PullFromInside(const std::string &name, const std::string &code,
			    const std::function<void(vek_script_t *)> &action,
			    const std::vector<std::string> &expected)
	{
		SCOPED_TRACE(name);
		/* a freed script's address may come again */
		slog.clear();
		vek_data_t *settings = vek_data_create();
		vek_source_t *source =
		    vek_source_create("color_source", "trigger", settings, nullptr);
		vek_data_release(settings);
		ASSERT_NE(source, nullptr);

		vek_script_t *script = load(name, code);
		ASSERT_TRUE(vek_script_loaded(script));
		std::function<void()> pull = [&] { action(script); };
		auto handler = [](void *param, calldata_t *) {
			(*static_cast<std::function<void()> *>(param))();
		};
		signal_handler_connect(vek_source_get_signal_handler(source), "rename", handler,
				       &pull);

		vek_properties_t *props = vek_script_get_properties(script);
		ASSERT_NE(vek_properties_get(props, "go"), nullptr);
		EXPECT_FALSE(vek_property_button_clicked(vek_properties_get(props, "go"), nullptr));
		vek_properties_destroy(props);

		EXPECT_EQ(slog.texts(script), expected);
		signal_handler_disconnect(vek_source_get_signal_handler(source), "rename", handler,
					  &pull);
		vek_source_release(source);
	}

	/* The script's call ends first, then the program's request is
	 * carried out on the same thread. */
	void PullEveryWay(const char *ext, const char *code)
	{
		const std::vector<std::string> gone = {"loaded", "after", "unloaded"};
		PullFromInside(
		    std::string("destroyed") + ext, code,
		    [&](vek_script_t *script) {
			    std::erase(scripts, script);
			    vek_script_destroy(script);
		    },
		    gone);

		vek_script_t *reloaded = nullptr;
		PullFromInside(std::string("reloaded") + ext, code,
			       [&](vek_script_t *script) {
				       reloaded = script;
				       EXPECT_TRUE(vek_script_reload(script));
			       },
			       {"loaded", "after", "unloaded", "loaded"});
		ASSERT_NE(reloaded, nullptr);
		EXPECT_TRUE(vek_script_loaded(reloaded));

		/* as at exit: every script goes, the calling one among them */
		PullFromInside(
		    std::string("exiting") + ext, code, [&](vek_script_t *) { destroy_scripts(); },
		    gone);
		EXPECT_TRUE(scripts.empty());
	}

	/* A timer that removes itself and goes on; it fires once. */
	void TimerRemovingItself(const char *name, const char *code)
	{
		vek_script_t *script = load(name, code);
		ASSERT_TRUE(vek_script_loaded(script));
		flush();
		ASSERT_TRUE(clock.advance(3));
		EXPECT_EQ(slog.texts(script), (std::vector<std::string>{"fired", "went on"}));
	}
};

using LuaOwnCalls = OwnCalls;

class PythonOwnCalls : public OwnCalls
{
      public:
	PythonOwnCalls() { python = true; }
};

const char *const lua_button = R"(
function script_load(settings) print("loaded") end
function script_unload() print("unloaded") end
function script_properties()
	local props = veklua.vek_properties_create()
	veklua.vek_properties_add_button(props, "go", "Go", function(p, prop)
		local source = veklua.vek_get_source_by_name("trigger")
		veklua.vek_source_set_name(source, "pulled")
		veklua.vek_source_release(source)
		print("after")
		return false
	end)
	return props
end
)";

const char *const python_button = R"(
import vekpython as v
def script_load(settings):
	print('loaded')
def script_unload():
	print('unloaded')
def clicked(props, prop):
	source = v.vek_get_source_by_name('trigger')
	v.vek_source_set_name(source, 'pulled')
	v.vek_source_release(source)
	print('after')
	return False
def script_properties():
	props = v.vek_properties_create()
	v.vek_properties_add_button(props, 'go', 'Go', clicked)
	return props
)";

} // namespace

TEST_F(LuaOwnCalls, ProgramActsOnTheScriptFromInsideItsCall)
{
	PullEveryWay(".lua", lua_button);
}

TEST_F(PythonOwnCalls, ProgramActsOnTheScriptFromInsideItsCall)
{
	PullEveryWay(".py", python_button);
}

TEST_F(LuaOwnCalls, TimerRemovesItself)
{
	TimerRemovingItself("timer.lua", R"(
local function fired()
	print("fired")
	veklua.timer_remove(fired)
	print("went on")
end
veklua.timer_add(fired, 1)
)");
}

TEST_F(PythonOwnCalls, TimerRemovesItself)
{
	TimerRemovingItself("pytimer.py", R"(
import vekpython as v
def fired():
	print('fired')
	v.timer_remove(fired)
	print('went on')
v.timer_add(fired, 1)
)");
}
