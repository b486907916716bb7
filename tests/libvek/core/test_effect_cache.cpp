/*
 * Checks that an effect is compiled once into a caller's slot and then handed back from it. The
 * test writes an effect file, adds its folder to the data paths, and creates a graphics device on
 * the test backend. No core is started: the data paths and the graphics context are all the loader
 * needs here.
 */
#include "core_test.hpp"

#include "test-backend-client.h"

#include <util/platform.h>

#include <string>

namespace
{

const char *const effect_text = R"(uniform float4x4 ViewProj;

struct VertInOut {
	float4 pos : POSITION;
};

VertInOut VSDefault(VertInOut vert_in)
{
	VertInOut vert_out;
	vert_out.pos = mul(float4(vert_in.pos.xyz, 1.0), ViewProj);
	return vert_out;
}

float4 PSSolid(VertInOut vert_in) : TARGET
{
	return float4(1.0, 1.0, 1.0, 1.0);
}

technique Solid
{
	pass
	{
		vertex_shader = VSDefault(vert_in);
		pixel_shader  = PSSolid(vert_in);
	}
}
)";

} // namespace

TEST(CoreEffects, LoadedOnceFromTheDataPathsIntoTheSlot)
{
	// The closing slash matters, as file names are appended directly; the same string later
	// removes the path.
	const std::string dir = std::string(VEK_TEST_BINARY_DIR) + "/core-effect-data/";
	ASSERT_NE(os_mkdirs(dir.c_str()), -1);
	ASSERT_TRUE(os_quick_write_utf8_file((dir + "cached.effect").c_str(), effect_text,
					     strlen(effect_text), false));
	vek_add_data_path(dir.c_str());

	Backend backend("vek-test-backend");
	graphics_t *graphics = nullptr;
	ASSERT_EQ(gs_create(&graphics, backend.name().c_str(), 0), GS_SUCCESS);
	// Effects are created and destroyed inside the entered context, so the effect goes before the
	// context is left and the device is destroyed.
	gs_enter_context(graphics);

	gs_effect_t *slot = nullptr;
	gs_effect_t *effect = core_load_effect_cached(&slot, "cached.effect");
	ASSERT_NE(effect, nullptr);
	EXPECT_EQ(slot, effect);
	EXPECT_NE(gs_effect_get_technique(effect, "Solid"), nullptr);

	/* a filled slot is returned as it is, whatever the file */
	EXPECT_EQ(core_load_effect_cached(&slot, "missing.effect"), effect);

	/* a file found nowhere leaves the slot empty */
	gs_effect_t *empty = nullptr;
	EXPECT_EQ(core_load_effect_cached(&empty, "missing.effect"), nullptr);
	EXPECT_EQ(empty, nullptr);
	// Without a slot nothing is loaded, even though this file exists.
	EXPECT_EQ(core_load_effect_cached(nullptr, "cached.effect"), nullptr);

	gs_effect_destroy(effect);
	gs_leave_context();
	gs_destroy(graphics);
	EXPECT_TRUE(vek_remove_data_path(dir.c_str()));
}
