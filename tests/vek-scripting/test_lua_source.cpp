/* Source kinds defined by Lua scripts, drawn by the core on llvmpipe and
 * read back from its raw video output (64x64 BGRA): the kind draws a 32x32
 * block, so the frame's top-left quarter is the colour and the rest black. */

#include "script_fixture.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

using namespace script_test;

using LuaSources = ScriptVideo;

namespace
{

std::string solid_kind(const char *id, const char *name, uint32_t argb)
{
	char color[16];
	snprintf(color, sizeof(color), "0x%08X", argb);
	return std::string(R"(
local info = {}
info.id = ")") +
	       id + R"("
info.type = veklua.VEK_SOURCE_TYPE_INPUT
info.output_flags = veklua.VEK_SOURCE_VIDEO + veklua.VEK_SOURCE_CUSTOM_DRAW
info.get_name = function() return ")" +
	       name + R"(" end
info.create = function(settings, source) return {size = 32} end
info.get_width = function(data) return data.size end
info.get_height = function(data) return data.size end
info.video_render = function(data, effect)
	local solid = veklua.vek_get_base_effect(veklua.VEK_EFFECT_SOLID)
	veklua.gs_effect_set_color(veklua.gs_effect_get_param_by_name(solid, "color"), )" +
	       color + R"()
	while veklua.gs_effect_loop(solid, "Solid") do
		veklua.gs_draw_sprite(nil, 0, data.size, data.size)
	end
end
veklua.vek_register_source(info)
)";
}

/* BGRA of the pixel at (x, y) of the newest frame that came after the
 * frames let through. */
uint32_t pixel(const video_test::Frame &frame, int x, int y)
{
	const uint8_t *p = frame.planes[0].data() + (size_t)y * frame.linesizes[0] + (size_t)x * 4;
	return (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

/* The newest frame once the top-left pixel is the colour wanted. The
 * output lags the drawing by a few frames, and a frame drawn while the
 * script's lock is busy leaves the source out (the graphics thread only
 * tries that lock), so a loaded machine may show a few frames before the
 * one wanted. */
template <typename Clock>
video_test::Frame frame_showing(Clock &clock, video_test::FrameSink &sink, uint32_t want)
{
	for (int tries = 0; tries < 30; tries++) {
		uint64_t before = vek_get_video_frame_time();
		EXPECT_TRUE(clock.advance(8));
		EXPECT_TRUE(sink.wait_after(before));
		video_test::Frame frame = sink.frames().back();
		if ((pixel(frame, 8, 8) & 0xFFFFFF) == (want & 0xFFFFFF))
			return frame;
	}
	ADD_FAILURE() << std::hex << "no frame showed 0x" << want;
	return sink.frames().back();
}

} // namespace

TEST_F(LuaSources, DrawnByTheCoreAcrossReloadAndUnload)
{
	vek_script_t *script = load("solid.lua", solid_kind("lua_solid", "Lua Solid", 0xFFFF0000));
	ASSERT_TRUE(vek_script_loaded(script));
	EXPECT_STREQ(vek_source_get_display_name("lua_solid"), "Lua Solid");

	vek_source_t *source = vek_source_create("lua_solid", "solid", nullptr, nullptr);
	ASSERT_NE(source, nullptr);
	vek_scene_t *scene = vek_scene_create("main");
	vek_sceneitem_t *item = vek_scene_add(scene, source);
	ASSERT_NE(item, nullptr);
	vek_set_output_source(0, vek_scene_get_source(scene));

	video_test::FrameSink sink(VIDEO_FORMAT_BGRA, 64, 64, 1);
	ASSERT_TRUE(vek_add_raw_video_callback(nullptr, video_test::FrameSink::callback, &sink));
	video_test::Frame red = frame_showing(clock, sink, 0xFFFF0000);
	EXPECT_EQ(pixel(red, 8, 8), 0xFFFF0000u);
	EXPECT_EQ(pixel(red, 48, 8) & 0xFFFFFF, 0u);
	EXPECT_EQ(pixel(red, 8, 48) & 0xFFFFFF, 0u);

	/* Reloaded with another colour: the live source gets new data. */
	write("solid.lua", solid_kind("lua_solid", "Lua Solid", 0xFF00FF00));
	ASSERT_TRUE(vek_script_reload(script));
	EXPECT_EQ(pixel(frame_showing(clock, sink, 0xFF00FF00), 8, 8), 0xFF00FF00u);
	EXPECT_EQ(vek_source_get_width(source), 32u);

	/* Unloaded: the source stays in its scene, at zero size, the kind
	 * disabled. */
	destroy(script);
	EXPECT_EQ(vek_scene_find_source(scene, "solid"), item);
	EXPECT_EQ(vek_source_get_width(source), 0u);
	EXPECT_NE(vek_get_source_output_flags("lua_solid") & VEK_SOURCE_CAP_DISABLED, 0u);
	EXPECT_EQ(pixel(frame_showing(clock, sink, 0), 8, 8) & 0xFFFFFF, 0u);

	vek_remove_raw_video_callback(video_test::FrameSink::callback, &sink);
	vek_set_output_source(0, nullptr);
	vek_scene_release(scene);
	vek_source_release(source);
}

TEST_F(LuaSources, FirstLiveRegistrationWinsAndBadTablesRegisterNothing)
{
	vek_script_t *first = load("first.lua", solid_kind("lua_dup", "First", 0xFFFF0000));
	vek_script_t *second = load("second.lua", solid_kind("lua_dup", "Second", 0xFF0000FF));
	ASSERT_TRUE(vek_script_loaded(second));
	EXPECT_STREQ(vek_source_get_display_name("lua_dup"), "First");
	destroy(first);
	ASSERT_TRUE(vek_script_reload(second));
	EXPECT_STREQ(vek_source_get_display_name("lua_dup"), "Second");
	EXPECT_EQ(vek_get_source_output_flags("lua_dup") & VEK_SOURCE_CAP_DISABLED, 0u);

	size_t warnings = log.at(LOG_WARNING).size();
	load("nameless.lua", R"(
veklua.vek_register_source({id = "lua_nameless", type = veklua.VEK_SOURCE_TYPE_INPUT,
	output_flags = veklua.VEK_SOURCE_VIDEO})
)");
	EXPECT_EQ(vek_source_get_display_name("lua_nameless"), nullptr);
	EXPECT_EQ(log.at(LOG_WARNING).size(), warnings);

	load("numbered.lua", R"(
veklua.vek_register_source({id = "lua_numbered", type = veklua.VEK_SOURCE_TYPE_INPUT,
	output_flags = veklua.VEK_SOURCE_VIDEO, update = 5,
	get_name = function() return "Numbered" end})
)");
	EXPECT_EQ(log.count(LOG_WARNING,
			    "[Lua] vek_lua_register_source: item 'update' is not a function"),
		  1u);
	EXPECT_STREQ(vek_source_get_display_name("lua_numbered"), "Numbered");
	vek_source_t *numbered = vek_source_create("lua_numbered", "n", nullptr, nullptr);
	ASSERT_NE(numbered, nullptr);
	vek_data_t *settings = vek_data_create();
	vek_source_update(numbered, settings);
	vek_data_release(settings);
	vek_source_release(numbered);
}

/* The script's own code asks its source for properties (the script's lock,
 * then the kind's) while the graphics thread draws it (the kind's lock, then
 * the script's): neither waits for the other for ever. */
TEST_F(LuaSources, ScriptCodeCallsItsSourceWhileTheCoreDrawsIt)
{
	std::string code = solid_kind("lua_busy", "Busy", 0xFFFF0000);
	code.insert(code.rfind("veklua.vek_register_source"),
		    "info.get_properties = function(data) return nil end\n");
	vek_script_t *script = load("busy.lua", code + R"(
function script_update(settings)
	local source = veklua.vek_get_source_by_name("busy")
	if source == nil then return end
	for i = 1, 50 do veklua.vek_source_properties(source) end
	veklua.vek_source_release(source)
end
)");
	ASSERT_TRUE(vek_script_loaded(script));
	vek_source_t *source = vek_source_create("lua_busy", "busy", nullptr, nullptr);
	ASSERT_NE(source, nullptr);
	vek_scene_t *scene = vek_scene_create("main");
	vek_scene_add(scene, source);
	vek_set_output_source(0, vek_scene_get_source(scene));
	video_test::FrameSink sink(VIDEO_FORMAT_BGRA, 64, 64, 1);
	ASSERT_TRUE(vek_add_raw_video_callback(nullptr, video_test::FrameSink::callback, &sink));

	std::atomic<bool> done{false};
	std::thread drawer([&] {
		while (!done)
			clock.advance(1);
	});
	auto updates = std::async(std::launch::async, [&] {
		vek_data_t *settings = vek_data_create();
		for (int i = 0; i < 40; i++)
			vek_script_update(script, settings);
		vek_data_release(settings);
	});
	if (updates.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
		ADD_FAILURE() << "the script and the graphics thread wait for each other";
		std::fflush(nullptr);
		std::_Exit(1);
	}
	done = true;
	drawer.join();

	EXPECT_EQ(pixel(frame_showing(clock, sink, 0xFFFF0000), 8, 8), 0xFFFF0000u);

	vek_remove_raw_video_callback(video_test::FrameSink::callback, &sink);
	vek_set_output_source(0, nullptr);
	vek_scene_release(scene);
	vek_source_release(source);
	destroy(script);
}
