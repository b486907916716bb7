#pragma once

/* Kinds the rendering tests on the OpenGL back end share: "test_colour", a
 * solid colour of settable size drawn with the core's solid effect, and
 * "test_mix_transition", which mixes its sides by t through a small effect
 * and whose audio gains are 1 - t and t. */

#include <vek-internal.h>

namespace gl_kinds
{

inline const char *const mix_effect_text = R"(
uniform float4x4 ViewProj;
uniform texture2d tex_a;
uniform texture2d tex_b;
uniform float t;

sampler_state mix_sampler {
	Filter   = Linear;
	AddressU = Clamp;
	AddressV = Clamp;
};

struct VertInOut {
	float4 pos : POSITION;
	float2 uv  : TEXCOORD0;
};

VertInOut VSMix(VertInOut vert_in)
{
	VertInOut vert_out;
	vert_out.pos = mul(float4(vert_in.pos.xyz, 1.0), ViewProj);
	vert_out.uv  = vert_in.uv;
	return vert_out;
}

float4 PSMix(VertInOut vert_in) : TARGET
{
	float4 a = tex_a.Sample(mix_sampler, vert_in.uv);
	float4 b = tex_b.Sample(mix_sampler, vert_in.uv);
	return lerp(a, b, t);
}

technique Mix
{
	pass
	{
		vertex_shader = VSMix(vert_in);
		pixel_shader  = PSMix(vert_in);
	}
}
)";

/* Graphics thread only; gone with the device. */
inline gs_effect_t *mix_effect = nullptr;

inline void blend(void *, gs_texture_t *a, gs_texture_t *b, float t, uint32_t cx, uint32_t cy)
{
	if (!mix_effect)
		mix_effect = gs_effect_create(mix_effect_text, "transition-mix", nullptr);
	if (!mix_effect)
		return; /* the canvas then stays empty and the checks fail */
	gs_effect_set_texture(gs_effect_get_param_by_name(mix_effect, "tex_a"), a);
	gs_effect_set_texture(gs_effect_get_param_by_name(mix_effect, "tex_b"), b);
	gs_effect_set_float(gs_effect_get_param_by_name(mix_effect, "t"), t);
	while (gs_effect_loop(mix_effect, "Mix"))
		gs_draw_sprite(nullptr, 0, cx, cy);
}

/* A solid colour of settable size, drawn with the core's solid effect; with
 * "color2" set its right half takes that colour (to tell its sides apart). */
struct Colour {
	uint32_t width, height;
	struct vec4 colour, colour2;
	bool split;
};

/* From settings as 0xAABBGGRR. */
inline struct vec4 unpack(uint32_t rgba)
{
	struct vec4 v;
	vec4_set(&v, (float)(rgba & 0xFF) / 255.0f, (float)((rgba >> 8) & 0xFF) / 255.0f,
		 (float)((rgba >> 16) & 0xFF) / 255.0f, (float)(rgba >> 24) / 255.0f);
	return v;
}

inline void draw_solid(const struct vec4 *colour, uint32_t cx, uint32_t cy)
{
	gs_effect_t *solid = vek_get_base_effect(VEK_EFFECT_SOLID);
	gs_effect_set_vec4(gs_effect_get_param_by_name(solid, "color"), colour);
	while (gs_effect_loop(solid, "Solid"))
		gs_draw_sprite(nullptr, 0, cx, cy);
}

inline void register_kinds()
{
	struct vek_source_info colour = {};
	colour.id = "test_colour";
	colour.type = VEK_SOURCE_TYPE_INPUT;
	colour.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_CUSTOM_DRAW;
	colour.get_name = [](void *) { return "Colour"; };
	colour.create = [](vek_data_t *settings, vek_source_t *) -> void * {
		auto *c = new Colour;
		c->width = (uint32_t)vek_data_get_int(settings, "width");
		c->height = (uint32_t)vek_data_get_int(settings, "height");
		c->colour = unpack((uint32_t)vek_data_get_int(settings, "color"));
		c->split = vek_data_has_user_value(settings, "color2");
		c->colour2 = unpack((uint32_t)vek_data_get_int(settings, "color2"));
		return c;
	};
	colour.destroy = [](void *data) { delete static_cast<Colour *>(data); };
	colour.get_width = [](void *data) { return static_cast<Colour *>(data)->width; };
	colour.get_height = [](void *data) { return static_cast<Colour *>(data)->height; };
	colour.video_render = [](void *data, gs_effect_t *) {
		auto *c = static_cast<Colour *>(data);
		if (!c->split) {
			draw_solid(&c->colour, c->width, c->height);
			return;
		}
		const uint32_t half = c->width / 2;
		draw_solid(&c->colour, half, c->height);
		gs_matrix_push();
		gs_matrix_translate3f((float)half, 0.0f, 0.0f);
		draw_solid(&c->colour2, c->width - half, c->height);
		gs_matrix_pop();
	};
	vek_register_source(&colour);

	struct vek_source_info tr = {};
	tr.id = "test_mix_transition";
	tr.type = VEK_SOURCE_TYPE_TRANSITION;
	tr.output_flags = VEK_SOURCE_VIDEO;
	tr.get_name = [](void *) { return "Mix"; };
	tr.create = [](vek_data_t *, vek_source_t *source) -> void * { return source; };
	tr.destroy = [](void *) {};
	tr.video_render = [](void *data, gs_effect_t *) {
		vek_transition_video_render(static_cast<vek_source_t *>(data), blend);
	};
	tr.audio_render = [](void *data, uint64_t *ts, struct vek_source_audio_mix *audio,
			     uint32_t mixers, size_t channels, size_t rate) {
		return vek_transition_audio_render(
		    static_cast<vek_source_t *>(data), ts, audio, mixers, channels, rate,
		    [](void *, float t) { return 1.0f - t; }, [](void *, float t) { return t; });
	};
	vek_register_source(&tr);
}

/* RGBA colour as the source settings hold it (0xAABBGGRR). */
inline vek_source_t *make_colour(const char *name, uint32_t w, uint32_t h, uint32_t abgr,
				 const uint32_t *right_abgr = nullptr)
{
	vek_data_t *settings = vek_data_create();
	if (right_abgr)
		vek_data_set_int(settings, "color2", *right_abgr);
	vek_data_set_int(settings, "width", w);
	vek_data_set_int(settings, "height", h);
	vek_data_set_int(settings, "color", abgr);
	vek_source_t *source = vek_source_create("test_colour", name, settings, nullptr);
	vek_data_release(settings);
	return source;
}

} // namespace gl_kinds
