/* The front-end API called off the UI thread while the UI thread loads one
 * collection after another: a Lua and a Python script's timers on the
 * graphics thread (the scripts have event callbacks, which the UI thread
 * runs under their locks) and a plug-in's own thread read the scenes, the
 * transitions, the duration and the T-bar and switch scenes. Built for the
 * ThreadSanitizer tree too. */

#include "main_window_fixture.hpp"
#include "main-window/main-window-form.hpp"
#include "scene_helpers.hpp"
#include "rotator_script.hpp"

#include <vek-frontend-api.h>
#include <vek-scripting.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

namespace
{

using FrontendThreadsTest = MainWindowTest;

/* The script log's lines, from any thread. */
struct TimerLines {
	std::mutex mutex;
	std::vector<std::string> lines;
	static void Add(void *param, vek_script_t *, int, const char *message)
	{
		auto *self = static_cast<TimerLines *>(param);
		std::lock_guard<std::mutex> lock(self->mutex);
		self->lines.emplace_back(message);
	}
	/* The lines that start with prefix. */
	size_t Count(const std::string &prefix)
	{
		std::lock_guard<std::mutex> lock(mutex);
		return std::count_if(lines.begin(), lines.end(), [&](const std::string &line) {
			return line.rfind(prefix, 0) == 0;
		});
	}
};

/* Scenes named prefix0 .. prefix(count - 1). */
std::string Scenes(const std::string &prefix, int count)
{
	std::string sources, order;
	for (int i = 0; i < count; i++) {
		std::string name = prefix + std::to_string(i);
		sources += std::string(i ? ", " : "") + "{\"id\": \"scene\", \"name\": \"" + name +
			   "\", \"settings\": {}}";
		order += std::string(i ? ", " : "") + "{\"name\": \"" + name + "\"}";
	}
	return "{\"sources\": [" + sources + "], \"scene_order\": [" + order +
	       "], \"current_scene\": \"" + prefix + "0\", \"current_program_scene\": \"" + prefix +
	       "0\"}";
}

TEST_F(FrontendThreadsTest, TimerAndPluginThreadCallWhileCollectionsLoad)
{
	fs::path folder = dir->path / "threads";
	fs::create_directories(folder);
	std::ofstream(folder / "rotator.lua") << rotateSceneLua << R"(
function run()
	rotate()
	local names = veklua.vek_frontend_get_scene_names()
	local transitions = veklua.vek_frontend_get_transitions()
	veklua.source_list_release(transitions)
	local current = veklua.vek_frontend_get_current_transition()
	if current ~= nil then veklua.vek_source_release(current) end
	print("lua " .. #names .. " " .. veklua.vek_frontend_get_transition_duration())
end
function script_load(settings)
	veklua.timer_add(run, 1)
	veklua.vek_frontend_add_event_callback(function(event) end)
end
)";
	std::ofstream(folder / "rotator.py") << R"(
import vekpython as v
rotated = 0
def run():
	global rotated
	scenes = v.vek_frontend_get_scenes()
	if scenes:
		rotated += 1
		v.vek_frontend_set_current_scene(scenes[rotated % len(scenes)])
	v.source_list_release(scenes)
	transitions = v.vek_frontend_get_transitions()
	v.source_list_release(transitions)
	names = v.vek_frontend_get_scene_names()
	print('py %d %d' % (len(names), v.vek_frontend_get_transition_duration()))
def event(e):
	pass
def script_load(settings):
	v.timer_add(run, 1)
	v.vek_frontend_add_event_callback(event)
)";
	TimerLines log;
	vek_scripting_set_log_callback(TimerLines::Add, &log);
	setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
	ASSERT_TRUE(vek_scripting_load());
	ASSERT_TRUE(vek_scripting_load_python(""));
	vek_script_t *lua = vek_script_create((folder / "rotator.lua").c_str(), nullptr);
	vek_script_t *python = vek_script_create((folder / "rotator.py").c_str(), nullptr);
	ASSERT_TRUE(lua && python);

	std::atomic<bool> stop{false};
	std::atomic<int> reads{0};
	std::thread plugin([&] {
		while (!stop) {
			struct vek_frontend_source_list list = {};
			vek_frontend_get_scenes(&list);
			vek_frontend_source_list_free(&list);
			vek_frontend_get_transitions(&list);
			vek_frontend_source_list_free(&list);
			bfree(vek_frontend_get_scene_names());
			vek_source_release(vek_frontend_get_current_scene());
			vek_source_release(vek_frontend_get_current_transition());
			(void)vek_frontend_get_transition_duration();
			(void)vek_frontend_get_tbar_position();
			reads++;
		}
	});

	const std::string collections[] = {Scenes("S", 30), Scenes("T", 30)};
	fs::path file = dir->path / "threads" / "collection.json";
	for (int i = 0; i < 12; i++) {
		std::ofstream(file) << collections[i % 2];
		main->Load(file.c_str());
		const size_t luaRuns = log.Count("lua "), pyRuns = log.Count("py ");
		/* a few of each timer's runs on this collection */
		ASSERT_TRUE(QTest::qWaitFor(
		    [&] {
			    return log.Count("lua ") > luaRuns + 3 && log.Count("py ") > pyRuns + 3;
		    },
		    60000));
	}
	ASSERT_TRUE(QTest::qWaitFor([&] { return reads > 100; }, 60000));
	stop = true;
	plugin.join();
	vek_script_destroy(lua);
	vek_script_destroy(python);
	vek_scripting_unload();
	vek_scripting_set_log_callback(nullptr, nullptr);
	QTest::qWait(100);

	/* The last collection is the one shown: no switch queued from the
	 * timer brought back a scene of an earlier one. */
	ASSERT_EQ(main->ui->scenes->count(), 30);
	EXPECT_TRUE(CurrentSceneName(main).startsWith("T")) << CurrentSceneName(main).toStdString();
	char **names = vek_frontend_get_scene_names();
	ASSERT_NE(names, nullptr);
	EXPECT_STREQ(names[0], "T0");
	bfree(names);
}

} // namespace
