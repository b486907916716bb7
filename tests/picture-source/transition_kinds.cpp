/* The transition kinds the slideshow makes by id. The transitions module
 * supplies them when the runnable tree has it; otherwise stand-ins with the
 * same behaviour for what the tests look at: a cut that switches at once
 * and a fade that mixes both sides by the progress. */

#include "picture_test.hpp"

#include <vek-internal.h>

namespace picture_test
{

namespace
{

// Blends the two textures linearly: a fade_val of 0 gives tex_a, 1 gives tex_b, and 0.25 gives
// three quarters of tex_a plus one quarter of tex_b. The parameter names and the technique name
// are looked up as strings in fade_blend, so a rename here must be made there too.
const char *const fade_effect_text = R"(
uniform float4x4 ViewProj;
uniform texture2d tex_a;
uniform texture2d tex_b;
uniform float fade_val;

sampler_state fade_sampler {
	Filter   = Linear;
	AddressU = Clamp;
	AddressV = Clamp;
};

struct VertInOut {
	float4 pos : POSITION;
	float2 uv  : TEXCOORD0;
};

VertInOut VSFade(VertInOut vert_in)
{
	VertInOut vert_out;
	vert_out.pos = mul(float4(vert_in.pos.xyz, 1.0), ViewProj);
	vert_out.uv  = vert_in.uv;
	return vert_out;
}

float4 PSFade(VertInOut vert_in) : TARGET
{
	return lerp(tex_a.Sample(fade_sampler, vert_in.uv),
		    tex_b.Sample(fade_sampler, vert_in.uv), fade_val);
}

technique Fade
{
	pass
	{
		vertex_shader = VSFade(vert_in);
		pixel_shader  = PSFade(vert_in);
	}
}
)";

// The data of one fade instance. It owns the effect, which the destroy callback frees, while
// source is just the pointer handed to create and is not released here.
struct Fade {
	vek_source_t *source;
	gs_effect_t *effect;
};

// Called back from vek_transition_video_render with the two sides as textures and the progress t,
// which goes to the shader unchanged.
void fade_blend(void *data, gs_texture_t *a, gs_texture_t *b, float t, uint32_t cx, uint32_t cy)
{
	gs_effect_t *effect = static_cast<Fade *>(data)->effect;
	gs_effect_set_texture(gs_effect_get_param_by_name(effect, "tex_a"), a);
	gs_effect_set_texture(gs_effect_get_param_by_name(effect, "tex_b"), b);
	gs_effect_set_float(gs_effect_get_param_by_name(effect, "fade_val"), t);
	// The parameters have to be set before this loop, which draws once per pass. With no texture
	// given to the sprite, its size comes from cx and cy.
	while (gs_effect_loop(effect, "Fade"))
		gs_draw_sprite(nullptr, 0, cx, cy);
}

float side_a(void *, float t)
{
	return 1.0f - t;
}

float side_b(void *, float t)
{
	return t;
}

bool mix_audio(vek_source_t *source, uint64_t *ts, struct vek_source_audio_mix *audio,
	       uint32_t mixers, size_t channels, size_t rate)
{
	return vek_transition_audio_render(source, ts, audio, mixers, channels, rate, side_a,
					   side_b);
}

void register_stand_ins()
{
	struct vek_source_info cut = {};
	cut.id = "cut_transition";
	cut.type = VEK_SOURCE_TYPE_TRANSITION;
	cut.output_flags = VEK_SOURCE_VIDEO;
	cut.get_name = [](void *) { return "Cut"; };
	cut.create = [](vek_data_t *, vek_source_t *source) -> void * {
		vek_transition_enable_fixed(source, true, 0);
		// The source itself serves as the instance data, so destroy has nothing to free.
		return source;
	};
	cut.destroy = [](void *) {};
	cut.video_render = [](void *data, gs_effect_t *) {
		vek_transition_video_render(static_cast<vek_source_t *>(data), nullptr);
	};
	cut.audio_render = [](void *data, uint64_t *ts, struct vek_source_audio_mix *audio,
			      uint32_t mixers, size_t channels, size_t rate) {
		return mix_audio(static_cast<vek_source_t *>(data), ts, audio, mixers, channels,
				 rate);
	};
	vek_register_source(&cut);

	struct vek_source_info fade = {};
	fade.id = "fade_transition";
	fade.type = VEK_SOURCE_TYPE_TRANSITION;
	fade.output_flags = VEK_SOURCE_VIDEO;
	fade.get_name = [](void *) { return "Fade"; };
	fade.create = [](vek_data_t *, vek_source_t *source) -> void * {
		vek_enter_graphics();
		gs_effect_t *effect = gs_effect_create(fade_effect_text, "fade-stand-in", nullptr);
		vek_leave_graphics();
		// A Fade is allocated only once its effect exists, so each one holds a non-null effect.
		return effect ? new Fade{source, effect} : nullptr;
	};
	fade.destroy = [](void *data) {
		auto *f = static_cast<Fade *>(data);
		// Effects are created and destroyed inside the graphics context, hence the enter and leave
		// pair.
		vek_enter_graphics();
		gs_effect_destroy(f->effect);
		vek_leave_graphics();
		delete f;
	};
	fade.video_render = [](void *data, gs_effect_t *) {
		vek_transition_video_render(static_cast<Fade *>(data)->source, fade_blend);
	};
	fade.audio_render = [](void *data, uint64_t *ts, struct vek_source_audio_mix *audio,
			       uint32_t mixers, size_t channels, size_t rate) {
		return mix_audio(static_cast<Fade *>(data)->source, ts, audio, mixers, channels,
				 rate);
	};
	vek_register_source(&fade);
}

} // namespace

void use_transition_kinds()
{
	const std::string rundir = VEK_TEST_RUNDIR;
	const std::string bin = rundir + "/vek-plugins/vek-transitions.so";
	if (fs::exists(bin)) {
		vek_module_t *module = nullptr;
		ASSERT_EQ(vek_open_module(&module, bin.c_str(),
					  (rundir + "/data/vek-plugins/vek-transitions").c_str()),
			  MODULE_OPEN_SUCCESS);
		ASSERT_TRUE(vek_init_module(module));
		return;
	}
	register_stand_ins();
}

} // namespace picture_test
