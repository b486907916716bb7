/* The host's utility and front-end functions in both languages, on a core
 * without a front end: the script log, enumerations whose references the
 * script gives back, call data and the conversions of absent objects. */

#include "script_fixture.hpp"

#include <vek-internal.h>
#include <vek-scene-internal.h>

#include <algorithm>

using namespace script_test;

namespace
{

/* Two colour sources, and a scene holding both (bottom to top). */
class UtilityScene : public ScriptVideo
{
      protected:
	// The sources are made first and added in the same order, so "box" is the bottom item and
	// sources[i] belongs to items[i].
	void SetUp() override
	{
		ScriptVideo::SetUp();
		if (HasFatalFailure())
			return;
		for (const char *name : {"box", "crate"}) {
			// The settings are only needed for the creation, so the caller's reference is given
			// back at once.
			vek_data_t *settings = vek_data_create();
			sources.push_back(vek_source_create("color_source", name, settings, nullptr));
			vek_data_release(settings);
			ASSERT_NE(sources.back(), nullptr);
		}
		scene = vek_scene_create("main");
		for (vek_source_t *source : sources)
			items.push_back(vek_scene_add(scene, source));
	}
	void TearDown() override
	{
		// Scripts go first, while the sources their handlers are connected to still exist; the
		// scene and the sources follow, and the base fixture comes last.
		destroy_scripts();
		vek_scene_release(scene);
		for (vek_source_t *source : sources)
			vek_source_release(source);
		ScriptVideo::TearDown();
	}

	// Reads the core's internal counters, two sources and then two items, so two snapshots can be
	// compared place by place.
	std::vector<int32_t> refs()
	{
		std::vector<int32_t> out;
		for (vek_source_t *source : sources)
			out.push_back(int32_t(source->context.control->refs));
		for (vek_sceneitem_t *item : items)
			out.push_back(int32_t(item->refs));
		return out;
	}

	/* Loads the script, renames "box" to "chest" and back, and checks what
	 * both languages log alike. */
	void check(const std::string &name, const std::string &code)
	{
		// Taken before the script loads, so a reference that its enumerations or its connected
		// handler kept would show in the comparison after the renames.
		std::vector<int32_t> before = refs();
		vek_script_t *script = load(name, code);
		ASSERT_TRUE(vek_script_loaded(script));
		flush();
		// Each rename calls the script's handler once, which gives the last two lines expected.
		// The second one restores the name.
		vek_source_set_name(sources[0], "chest");
		vek_source_set_name(sources[0], "box");
		EXPECT_EQ(refs(), before);
		// The whole log must match, so one extra line fails the case. Sources are listed newest
		// first, items from the bottom up, and a null scene gives an empty list.
		EXPECT_EQ(slog.texts(script),
			  (std::vector<std::string>{"sources crate box", "items box crate",
						    "empty 0", "a", "b", "c", "renamed chest absent",
						    "renamed box absent"}));
	}

	std::vector<vek_source_t *> sources;
	std::vector<vek_sceneitem_t *> items;
	vek_scene_t *scene = nullptr;
};

using LuaUtilities = UtilityScene;

// Runs the same scene with Python started after it is built.
class PythonUtilities : public UtilityScene
{
      protected:
	void SetUp() override
	{
		UtilityScene::SetUp();
		if (HasFatalFailure())
			return;
		ASSERT_TRUE(vek_scripting_load_python(""));
	}
};

} // namespace

TEST_F(LuaUtilities, ListsLogAndCallData)
{
	// names() releases nothing: the lists are given back by their own release functions, and the
	// source got from an item is not released. "a\nb" gives two lines, while the newline ending
	// "c\n" adds no empty third one.
	check("utils.lua", R"(
local function names(list, get)
	local out = {}
	for _, obj in ipairs(list) do out[#out + 1] = veklua.vek_source_get_name(get(obj)) end
	return table.concat(out, " ")
end
local function renamed(cd)
	local absent = veklua.calldata_source(cd, "absent") == nil and " absent" or " present"
	print("renamed " .. veklua.vek_source_get_name(veklua.calldata_source(cd, "source")) .. absent)
end
function script_load(settings)
	local sources = veklua.vek_enum_sources()
	print("sources " .. names(sources, function(s) return s end))
	veklua.source_list_release(sources)
	local main = veklua.vek_get_source_by_name("main")
	local items = veklua.vek_scene_enum_items(veklua.vek_scene_from_source(main))
	print("items " .. names(items, veklua.vek_sceneitem_get_source))
	veklua.sceneitem_list_release(items)
	veklua.vek_source_release(main)
	print("empty " .. #veklua.vek_scene_enum_items(nil))
	veklua.script_log(veklua.LOG_INFO, "a\nb")
	veklua.script_log(veklua.LOG_INFO, "c\n")
	local box = veklua.vek_get_source_by_name("box")
	veklua.signal_handler_connect(veklua.vek_source_get_signal_handler(box), "rename", renamed)
	veklua.vek_source_release(box)
	-- a text is not a duration: nothing reaches the front end
	veklua.vek_frontend_set_transition_duration("300")
end)");
}

TEST_F(PythonUtilities, ListsLogCallDataAndNoFrontEnd)
{
	// The 'c' is left open and the empty script_log ends its line, so the log matches the Lua
	// case. A current scene that was not None would print a line that check() does not expect.
	check("utils.py", R"(
import vekpython as v
def names(objs, get):
	return ' '.join(v.vek_source_get_name(get(o)) for o in objs)
def renamed(cd):
	absent = ' absent' if v.calldata_source(cd, 'absent') is None else ' present'
	print('renamed ' + v.vek_source_get_name(v.calldata_source(cd, 'source')) + absent)
def script_load(settings):
	sources = v.vek_enum_sources()
	print('sources ' + names(sources, lambda s: s))
	v.source_list_release(sources)
	main = v.vek_get_source_by_name('main')
	items = v.vek_scene_enum_items(v.vek_scene_from_source(main))
	print('items ' + names(items, v.vek_sceneitem_get_source))
	v.sceneitem_list_release(items)
	v.vek_source_release(main)
	print('empty ' + str(len(v.vek_scene_enum_items(None))))
	v.script_log(v.LOG_INFO, 'a\nb')
	v.script_log_no_endl(v.LOG_INFO, 'c')
	v.script_log(v.LOG_INFO, '')
	box = v.vek_get_source_by_name('box')
	v.signal_handler_connect(v.vek_source_get_signal_handler(box), 'rename', renamed)
	v.vek_source_release(box)
	if v.vek_frontend_get_current_scene() is not None:
		print('a current scene')
)");
	std::vector<std::string> warnings = log.at(LOG_WARNING);
	// Without a front end the script sees None and the program's log gets a warning. Its start and
	// the type name are matched; what lies between is left open.
	EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const std::string &w) {
		return w.rfind("[Python] get_current_scene:", 0) == 0 &&
		       w.find(": SWIG failed to convert vek object to python object: vek_source_t *") !=
			   std::string::npos;
	}));
}
