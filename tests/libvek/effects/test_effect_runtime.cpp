/*
 * Checks what a parsed effect sends to the graphics back end while it is in use. The fixture
 * creates one effect with two passes, and the tests set parameter values, begin and end techniques
 * and passes, and compare the recorded back end calls with exact lists. Beginning a pass loads its
 * shaders and uploads the values, with defaults filling in for parameters that have none; updating
 * afterwards uploads just what changed, and ending the technique drops the values. Further tests
 * cover the pass loop, caching by path and refused input.
 */
#include "effect-test-util.hpp"

#include <util/platform.h>

#include <cstdint>
#include <fstream>

namespace
{

// The parameters are chosen for their differences: ViewProj and factor have no default, color and
// mode do, and the default of image is a path. VSDefault and PSColor both use factor, so it is
// bound in two shaders. The passes are alike, so calls differ just in the pass index.
const std::string kEffect = R"(uniform float4x4 ViewProj;
uniform float4 color = {1.0, 0.0, 0.0, 1.0};
uniform float factor;
uniform texture2d image = "default.png";
uniform int mode <string label = "Mode";> = 2;

sampler_state def_sampler { Filter = Linear; };

)" + kVertInOut + R"(
VertInOut VSDefault(VertInOut vert_in)
{
	VertInOut vert_out;
	vert_out.pos = mul(float4(vert_in.pos.xyz, 1.0), ViewProj);
	vert_out.uv  = vert_in.uv * factor;
	return vert_out;
}

float4 PSColor(VertInOut vert_in) : TARGET
{
	return image.Sample(def_sampler, vert_in.uv) * color * factor + mode;
}

technique Draw
{
	pass p0
	{
		vertex_shader = VSDefault(vert_in);
		pixel_shader  = PSColor(vert_in);
	}
	pass p1
	{
		vertex_shader = VSDefault(vert_in);
		pixel_shader  = PSColor(vert_in);
	}
}
)";

// These must match the name "fx" given in SetUp. They are macros so that they join with the
// neighbouring string literals in the expected lines.
#define VS0 "fx (Vertex shader, technique Draw, pass 0)"
#define PS0 "fx (Pixel shader, technique Draw, pass 0)"
#define VS1 "fx (Vertex shader, technique Draw, pass 1)"
#define PS1 "fx (Pixel shader, technique Draw, pass 1)"

// Made-up addresses: the tests look at the pointer value alone and have no real texture or sampler
// behind it.
auto *const kTexture = reinterpret_cast<gs_texture_t *>(0x1000);
auto *const kSampler = reinterpret_cast<gs_samplerstate_t *>(0x2000);

// The form of %p depends on the platform, so the expected lines are built at run time instead of
// spelling out the address.
std::string pointer(const void *ptr)
{
	char buf[32];
	snprintf(buf, sizeof(buf), "%p", ptr);
	return buf;
}

class EffectRuntime : public EffectTest
{
      protected:
	void SetUp() override
	{
		EffectTest::SetUp();
		// A failed ASSERT in the base SetUp returns from that function alone, so without this
		// check the setup would go on without its base.
		ASSERT_FALSE(HasFatalFailure());
		// The file name puts the effect in the context's cache, which is why the tests do not
		// destroy it.
		effect = create(kEffect.c_str(), "fx");
		ASSERT_NE(effect, nullptr);
		tech = gs_effect_get_technique(effect, "Draw");
		color = gs_effect_get_param_by_name(effect, "color");
		factor = gs_effect_get_param_by_name(effect, "factor");
		image = gs_effect_get_param_by_name(effect, "image");
		mode = gs_effect_get_param_by_name(effect, "mode");
		ASSERT_TRUE(tech && color && factor && image && mode);
	}

	gs_effect_t *effect = nullptr;
	gs_technique_t *tech = nullptr;
	gs_effect_param_t *color = nullptr, *factor = nullptr, *image = nullptr, *mode = nullptr;
};

TEST_F(EffectRuntime, BeginningAPassUploadsValuesAndDefaults)
{
	// Moves the starting point of calls() to here, so that creating the effect does not show up in
	// the list. Reading the list does not move it.
	mark();
	EXPECT_EQ(gs_technique_begin(tech), 2u);
	EXPECT_EQ(gs_get_effect(), effect);
	EXPECT_EQ(gs_effect_get_current_technique(effect), tech);
	ASSERT_TRUE(gs_technique_begin_pass(tech, 0));

	/* ViewProj and factor have no value: nothing. The texture's default
	 * is a path: nothing either. */
	EXPECT_EQ(calls(),
		  (Lines{"device_load_vertexshader " VS0, "device_load_pixelshader " PS0,
			 "gs_shader_set_val ps.color=1,0,0,1", "gs_shader_set_val ps.mode=2"}));
	// The default has been copied into the current value: four floats, 16 bytes.
	EXPECT_EQ(gs_effect_get_val_size(color), 16u);

	/* The same pass again: the defaults are current values now. */
	mark();
	// Beginning a pass uploads every value that is set, changed or not, unlike
	// gs_effect_update_params.
	ASSERT_TRUE(gs_technique_begin_pass_by_name(tech, "p0"));
	EXPECT_EQ(calls({"gs_shader_set_val"}),
		  (Lines{"gs_shader_set_val ps.color=1,0,0,1", "gs_shader_set_val ps.mode=2"}));

	EXPECT_FALSE(gs_technique_begin_pass(tech, 2));
	EXPECT_FALSE(gs_technique_begin_pass_by_name(tech, "p2"));
	gs_technique_end_pass(tech);
	gs_technique_end(tech);
	EXPECT_EQ(gs_get_effect(), nullptr);
	EXPECT_EQ(gs_effect_get_current_technique(effect), nullptr);
}

TEST_F(EffectRuntime, OnlyChangedValuesAreUploadedBeforeADraw)
{
	gs_technique_begin(tech);
	gs_technique_begin_pass(tech, 0);

	mark();
	gs_effect_update_params(effect);
	EXPECT_EQ(calls(), Lines{});

	/* Bound in both shaders: uploaded to both before its flag clears. */
	gs_effect_set_float(factor, 0.5f);
	gs_effect_update_params(effect);
	EXPECT_EQ(calls(),
		  (Lines{"gs_shader_set_val vs.factor=0.5", "gs_shader_set_val ps.factor=0.5"}));

	mark();
	gs_effect_update_params(effect);
	gs_effect_set_float(factor, 0.5f);
	// The packed colour is alpha, red, green, blue from the top byte down, so 0xFFFF0000 is
	// 1,0,0,1. That equals the default already current, and nothing is sent.
	gs_effect_set_color(color, 0xFFFF0000);
	gs_effect_update_params(effect);
	EXPECT_EQ(calls(), Lines{}) << "equal values change nothing";

	gs_effect_set_color(color, 0xFF0000FF);
	gs_effect_set_int(mode, 3);
	gs_effect_update_params(effect);
	EXPECT_EQ(calls(),
		  (Lines{"gs_shader_set_val ps.color=0,0,1,1", "gs_shader_set_val ps.mode=3"}));

	gs_technique_end_pass(tech);
	gs_technique_end(tech);
	// Ending the technique clears even values set by the caller, so factor must be set again for
	// the next use; below it is not uploaded.
	for (gs_effect_param_t *p : {color, factor, image, mode})
		EXPECT_EQ(gs_effect_get_val_size(p), 0u);

	/* After the end the defaults apply again. */
	mark();
	gs_technique_begin(tech);
	gs_technique_begin_pass(tech, 1);
	EXPECT_EQ(calls({"gs_shader_set_val"}),
		  (Lines{"gs_shader_set_val ps.color=1,0,0,1", "gs_shader_set_val ps.mode=2"}));
	gs_technique_end_pass(tech);
	gs_technique_end(tech);
}

TEST_F(EffectRuntime, TextureParametersBindOnlyTexturesSet)
{
	gs_technique_begin(tech);
	gs_technique_begin_pass(tech, 0);

	mark();
	gs_effect_set_texture(image, kTexture);
	gs_effect_update_params(effect);
	// The same texture with another sRGB flag counts as a changed value, so it is uploaded again.
	gs_effect_set_texture_srgb(image, kTexture);
	gs_effect_update_params(effect);
	EXPECT_EQ(calls(),
		  (Lines{"gs_shader_set_val ps.image=tex=" + pointer(kTexture) + " srgb=0",
			 "gs_shader_set_val ps.image=tex=" + pointer(kTexture) + " srgb=1"}));

	/* The default path is never handed over as a texture: the default of a
	 * texture parameter is no texture. */
	mark();
	gs_effect_set_default(image);
	gs_effect_update_params(effect);
	EXPECT_EQ(calls(), Lines{"gs_shader_set_val ps.image=tex=null srgb=0"});
	auto bytes = param_values<uint8_t>(gs_effect_get_default_val(image),
					   gs_effect_get_default_val_size(image));
	EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("default.png", 12));

	/* The sampler goes with every upload, changed or not; other types
	 * take none. */
	mark();
	gs_effect_set_next_sampler(image, kSampler);
	gs_effect_set_next_sampler(factor, kSampler);
	gs_effect_update_params(effect);
	// Nothing but the sampler is sent, as the texture value itself has not changed since the last
	// update.
	EXPECT_EQ(calls(), Lines{"gs_shader_set_next_sampler ps.image=" + pointer(kSampler)});

	mark();
	// Ending a pass unbinds its textures, so the shader is left holding none.
	gs_technique_end_pass(tech);
	EXPECT_EQ(calls(), Lines{"gs_shader_set_texture ps.image=null"});
	gs_technique_end(tech);
}

TEST_F(EffectRuntime, SettersStoreTheUploadEncoding)
{
	struct vec2 v2;
	vec2_set(&v2, 1, 2);
	struct vec3 v3;
	vec3_set(&v3, 1, 2, 3);
	struct vec4 v4;
	vec4_set(&v4, 1, 2, 3, 4);
	struct matrix4 m;
	matrix4_identity(&m);

	// Setters do not check the declared type: a bool goes into an int parameter as a 4-byte
	// integer, and factor, a float, takes 8, 12, 16 and 64 bytes in turn. The size follows the
	// last value set.
	gs_effect_set_bool(mode, true);
	EXPECT_EQ(param_values<int32_t>(gs_effect_get_val(mode), 4), std::vector<int32_t>{1});
	gs_effect_set_vec2(factor, &v2);
	EXPECT_EQ(gs_effect_get_val_size(factor), 8u);
	gs_effect_set_vec3(factor, &v3);
	EXPECT_EQ(param_values<float>(gs_effect_get_val(factor), gs_effect_get_val_size(factor)),
		  (std::vector<float>{1, 2, 3}));
	gs_effect_set_vec4(factor, &v4);
	EXPECT_EQ(gs_effect_get_val_size(factor), 16u);
	gs_effect_set_matrix4(factor, &m);
	EXPECT_EQ(gs_effect_get_val_size(factor), 64u);
	gs_effect_set_color(color, 0xFF0000FF);
	EXPECT_EQ(param_values<float>(gs_effect_get_val(color), 16),
		  (std::vector<float>{0, 0, 1, 1}));
	gs_effect_set_texture(image, kTexture);
	EXPECT_EQ(gs_effect_get_val_size(image), sizeof(texture_param_value));
	gs_effect_set_val(mode, &v4, 12);
	EXPECT_EQ(gs_effect_get_val_size(mode), 12u);
	gs_effect_set_default(mode);
	EXPECT_EQ(param_values<int32_t>(gs_effect_get_val(mode), 4), std::vector<int32_t>{2});

	EffectLog log;
	gs_effect_param_t *no_default = gs_effect_get_param_by_name(effect, "ViewProj");
	gs_effect_set_default(no_default);
	gs_effect_set_vec4(color, nullptr);
	gs_effect_set_float(nullptr, 1);
	gs_effect_set_next_sampler(nullptr, kSampler);
	EXPECT_EQ(gs_effect_get_val(nullptr), nullptr);
	EXPECT_EQ(gs_effect_get_default_val(nullptr), nullptr);
	EXPECT_EQ(gs_effect_get_val(no_default), nullptr);
	// Six messages for seven calls: a parameter that merely has no value gives null without a
	// message, while a null handle is reported.
	EXPECT_EQ(
	    log.at(LOG_ERROR),
	    (Lines{"effect_setval_inline: invalid data", "effect_setval_inline: invalid data",
		   "effect_setval_inline: invalid param",
		   "gs_effect_set_next_sampler: invalid param", "gs_effect_get_val: invalid param",
		   "gs_effect_get_default_val: invalid param"}));
	// The refused null vector left the earlier colour in place.
	EXPECT_EQ(param_values<float>(gs_effect_get_val(color), 16),
		  (std::vector<float>{0, 0, 1, 1}));
}

TEST_F(EffectRuntime, LoopWalksEveryPass)
{
	std::vector<Lines> per_pass;
	mark();
	// Each call ends the pass before it and begins the next one; after the last pass it ends the
	// technique and returns false. The texture reset from ending pass 0 therefore appears at the
	// head of the list for pass 1.
	while (gs_effect_loop(effect, "Draw")) {
		EXPECT_EQ(gs_get_effect(), effect);
		gs_effect_set_texture(image, kTexture);
		gs_effect_update_params(effect);
		per_pass.push_back(calls());
		mark();
	}
	Lines after = calls();

	ASSERT_EQ(per_pass.size(), 2u);
	const std::string tex = "gs_shader_set_val ps.image=tex=" + pointer(kTexture) + " srgb=0";
	EXPECT_EQ(
	    per_pass[0],
	    (Lines{"device_load_vertexshader " VS0, "device_load_pixelshader " PS0,
		   "gs_shader_set_val ps.color=1,0,0,1", "gs_shader_set_val ps.mode=2", tex}));
	/* The value set in pass 0 is still current in pass 1. */
	EXPECT_EQ(per_pass[1],
		  (Lines{"gs_shader_set_texture ps.image=null", "device_load_vertexshader " VS1,
			 "device_load_pixelshader " PS1, tex, "gs_shader_set_val ps.color=1,0,0,1",
			 "gs_shader_set_val ps.mode=2"}));
	// The final call unbinds the texture and then loads no shader at all, shown by the two lines
	// without a name.
	EXPECT_EQ(after, (Lines{"gs_shader_set_texture ps.image=null", "device_load_vertexshader",
				"device_load_pixelshader"}));
	EXPECT_EQ(gs_get_effect(), nullptr);

	/* It starts over. */
	EXPECT_TRUE(gs_effect_loop(effect, "Draw"));
	// Run until false, since stopping halfway would leave this effect active.
	while (gs_effect_loop(effect, "Draw"))
		;
}

TEST_F(EffectRuntime, LoopRefusesWhileAnotherEffectIsActive)
{
	// Created without a file name, so it is an effect of its own and has to be destroyed below.
	gs_effect_t *other = create(kEffect.c_str(), nullptr);
	ASSERT_NE(other, nullptr);

	EffectLog log;
	gs_technique_t *other_tech = gs_effect_get_technique(other, "Draw");
	gs_technique_begin(other_tech);
	EXPECT_FALSE(gs_effect_loop(effect, "Draw"));
	gs_technique_end(other_tech);

	EXPECT_FALSE(gs_effect_loop(effect, "Missing"));
	EXPECT_FALSE(gs_effect_loop(nullptr, "Draw"));
	// Three refusals but two warnings: a null effect is turned down silently.
	EXPECT_EQ(log.at(LOG_WARNING), (Lines{"gs_effect_loop: An effect is already active",
					      "gs_effect_loop: Technique 'Missing' not found."}));
	EXPECT_EQ(gs_get_effect(), nullptr);
	gs_effect_destroy(other);
}

TEST_F(EffectRuntime, NullHandlesGiveNeutralResults)
{
	EXPECT_EQ(gs_effect_get_num_params(nullptr), 0u);
	EXPECT_EQ(gs_effect_get_param_by_idx(nullptr, 0), nullptr);
	EXPECT_EQ(gs_effect_get_param_by_name(effect, nullptr), nullptr);
	EXPECT_EQ(gs_effect_get_technique(nullptr, "Draw"), nullptr);
	EXPECT_EQ(gs_effect_get_technique(effect, nullptr), nullptr);
	EXPECT_EQ(gs_technique_begin(nullptr), 0u);
	EXPECT_FALSE(gs_technique_begin_pass(nullptr, 0));
	EXPECT_EQ(gs_technique_get_pass_by_idx(tech, 2), nullptr);
	EXPECT_EQ(gs_param_get_num_annotations(nullptr), 0u);
	EXPECT_EQ(gs_param_get_annotation_by_idx(mode, 1), nullptr);
	EXPECT_EQ(gs_effect_get_val_size(nullptr), 0u);
	// Filled in beforehand to show that a null parameter leaves the caller's structure untouched.
	gs_effect_param_info info = {"unchanged", GS_SHADER_PARAM_INT};
	gs_effect_get_param_info(nullptr, &info);
	EXPECT_STREQ(info.name, "unchanged");
	gs_technique_end(nullptr);
	gs_technique_end_pass(nullptr);
	gs_effect_update_params(nullptr);
	gs_effect_destroy(nullptr);
}

TEST_F(EffectRuntime, FileEffectsAreCachedByPath)
{
	const std::string path = std::string(VEK_TEST_BINARY_DIR) + "/effects-cached.effect";
	{
		// The inner block closes the stream, so that the text is on disk before the effect is
		// loaded.
		std::ofstream out(path, std::ios::binary);
		out << kEffect;
	}

	gs_effect_t *first = gs_effect_create_from_file(path.c_str(), nullptr);
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(gs_effect_create_from_file(path.c_str(), nullptr), first);
	gs_effect_destroy(first);
	EXPECT_EQ(gs_effect_create_from_file(path.c_str(), nullptr), first);
	// With the file gone, the same handle can only come from the cache.
	os_unlink(path.c_str());
	EXPECT_EQ(gs_effect_create_from_file(path.c_str(), nullptr), first);

	/* Made from text without a file name: not cached, freed by destroy. */
	gs_effect_t *uncached = create(kEffect.c_str(), nullptr);
	ASSERT_NE(uncached, nullptr);
	mark();
	gs_effect_destroy(uncached);
	// Two passes with a vertex and a pixel shader each make four.
	EXPECT_EQ(calls({"gs_shader_destroy"}).size(), 4u);

	EffectLog log;
	const std::string missing = path + ".missing";
	EXPECT_EQ(gs_effect_create_from_file(missing.c_str(), nullptr), nullptr);
	EXPECT_EQ(log.at(LOG_ERROR), Lines{"Could not load effect file '" + missing + "'"});
}

// A plain TEST without the fixture, so no graphics context has been entered.
TEST(EffectContext, CreationNeedsAGraphicsContext)
{
	EffectLog log;
	EXPECT_EQ(gs_effect_create("float a;", nullptr, nullptr), nullptr);
	EXPECT_EQ(gs_effect_create_from_file("a.effect", nullptr), nullptr);
	EXPECT_EQ(log.at(LOG_DEBUG),
		  (Lines{"gs_effect_create: called while not in a graphics context",
			 "gs_effect_create_from_file: called while not in a graphics context"}));
}

TEST_F(EffectRuntime, NullTextIsRefused)
{
	EffectLog log;
	// The fixture provides a context, so the call gets past that check and reaches the one for
	// null text.
	EXPECT_EQ(gs_effect_create(nullptr, "x", nullptr), nullptr);
	EXPECT_EQ(gs_effect_create_from_file(nullptr, nullptr), nullptr);
	EXPECT_EQ(log.at(LOG_DEBUG), (Lines{"gs_effect_create: Null 'effect_string' parameter",
					    "gs_effect_create_from_file: Null 'file' parameter"}));
}

} // namespace
