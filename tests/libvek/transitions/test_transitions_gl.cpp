/* A transition drawn on the OpenGL back end (llvmpipe): a test kind blends
 * side A and side B by t with a small effect; the canvas shows A at 0, the
 * even mix at 0.5 and B once the run ends. */

#include "source_gl_test.hpp"

#include <vek-internal.h>
#include <util/platform.h>

using namespace source_video_test;

namespace
{

const char *const mix_effect_text = R"(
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

/* Graphics thread only. */
gs_effect_t *mix_effect = nullptr;

void blend(void *, gs_texture_t *a, gs_texture_t *b, float t, uint32_t cx, uint32_t cy)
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

/* A solid colour of settable size, drawn with the core's solid effect. */
struct Colour {
	uint32_t width, height;
	struct vec4 colour;
};

void register_kinds()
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
		const auto rgba = (uint32_t)vek_data_get_int(settings, "color");
		vec4_set(&c->colour, (float)(rgba & 0xFF) / 255.0f,
			 (float)((rgba >> 8) & 0xFF) / 255.0f,
			 (float)((rgba >> 16) & 0xFF) / 255.0f, (float)(rgba >> 24) / 255.0f);
		return c;
	};
	colour.destroy = [](void *data) { delete static_cast<Colour *>(data); };
	colour.get_width = [](void *data) { return static_cast<Colour *>(data)->width; };
	colour.get_height = [](void *data) { return static_cast<Colour *>(data)->height; };
	colour.video_render = [](void *data, gs_effect_t *) {
		auto *c = static_cast<Colour *>(data);
		gs_effect_t *solid = vek_get_base_effect(VEK_EFFECT_SOLID);
		gs_effect_set_vec4(gs_effect_get_param_by_name(solid, "color"), &c->colour);
		while (gs_effect_loop(solid, "Solid"))
			gs_draw_sprite(nullptr, 0, c->width, c->height);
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
vek_source_t *make_colour(const char *name, uint32_t w, uint32_t h, uint32_t abgr)
{
	vek_data_t *settings = vek_data_create();
	vek_data_set_int(settings, "width", w);
	vek_data_set_int(settings, "height", h);
	vek_data_set_int(settings, "color", abgr);
	vek_source_t *source = vek_source_create("test_colour", name, settings, nullptr);
	vek_data_release(settings);
	return source;
}

constexpr uint64_t ms = 1000000ull;

struct TransitionGl : SourceGl {
	void SetUp() override
	{
		SourceGl::SetUp();
		register_kinds();
		transition_set_test_clock(t0);
	}
	void TearDown() override
	{
		vek_set_output_source(0, nullptr);
		vek_source_release(tr);
		vek_source_release(a);
		vek_source_release(b);
		SourceGl::TearDown();
		transition_set_test_clock(0);
		mix_effect = nullptr; /* went with the device */
	}

	uint64_t t0 = os_gettime_ns();
	vek_source_t *tr = nullptr, *a = nullptr, *b = nullptr;
};

TEST_F(TransitionGl, BlendAtProgressZeroHalfAndOne)
{
	a = make_colour("a", canvas_w, canvas_h, 0xFF0000C8); /* (200, 0, 0) */
	b = make_colour("b", canvas_w, canvas_h, 0xFFC80000); /* (0, 0, 200) */
	tr = vek_source_create("test_mix_transition", "tr", nullptr, nullptr);
	vek_transition_set(tr, a);
	vek_set_output_source(0, tr);
	EXPECT_TRUE(near(pixel(canvas_after(), 10, 10), {200, 0, 0}, 2));

	ASSERT_TRUE(vek_transition_start(tr, VEK_TRANSITION_MODE_AUTO, 1000, b));
	EXPECT_TRUE(near(pixel(canvas_after(), 10, 10), {200, 0, 0}, 2));

	transition_set_test_clock(t0 + 500 * ms);
	EXPECT_TRUE(near(pixel(canvas_after(), 10, 10), {100, 0, 100}, 2));
	EXPECT_TRUE(transition_is_running(tr));

	transition_set_test_clock(t0 + 1000 * ms);
	EXPECT_TRUE(near(pixel(canvas_after(), 10, 10), {0, 0, 200}, 2));
	/* this core mixes no audio: the audio pass the mixer would run ends
	 * the run, as neither side has audio */
	struct vek_source_audio_mix mix = {};
	uint64_t ts = 0;
	EXPECT_FALSE(vek_transition_audio_render(tr, &ts, &mix, 1, 2, 48000, nullptr, nullptr));
	vek_source_t *side_a = vek_transition_get_source(tr, VEK_TRANSITION_SOURCE_A);
	EXPECT_EQ(side_a, b);
	vek_source_release(side_a);
	EXPECT_FALSE(transition_is_running(tr));
	EXPECT_TRUE(near(pixel(canvas_after(), 10, 10), {0, 0, 200}, 2));
}

/* Sides smaller and larger than the area, placed top left by default. */
TEST_F(TransitionGl, SidesArePlacedInTheArea)
{
	struct Row {
		enum vek_transition_scale_type type;
		uint32_t w, h;
		uint32_t inside_x, inside_y, outside_x, outside_y;
	};
	const Row table[] = {
	    /* smaller: kept at scale 1 in the top left corner */
	    {VEK_TRANSITION_SCALE_MAX_ONLY, 32, 16, 30, 14, 40, 20},
	    /* larger 128 x 64: fitted to 64 x 32 */
	    {VEK_TRANSITION_SCALE_MAX_ONLY, 128, 64, 60, 30, 60, 40},
	    /* smaller 32 x 16 grown to the width: 64 x 32 */
	    {VEK_TRANSITION_SCALE_ASPECT, 32, 16, 60, 30, 60, 40},
	    /* stretched over the whole area */
	    {VEK_TRANSITION_SCALE_STRETCH, 32, 16, 60, 60, 60, 60},
	};
	tr = vek_source_create("test_mix_transition", "tr", nullptr, nullptr);
	vek_transition_set_size(tr, canvas_w, canvas_h);
	vek_set_output_source(0, tr);
	for (const Row &row : table) {
		SCOPED_TRACE(testing::Message() << row.type << " " << row.w << "x" << row.h);
		vek_source_t *side = make_colour("side", row.w, row.h, 0xFF00C800);
		vek_transition_set_scale_type(tr, row.type);
		vek_transition_set(tr, side);
		const video_test::Frame f = canvas_after(4);
		EXPECT_TRUE(near(pixel(f, 1, 1), {0, 200, 0}, 2));
		EXPECT_TRUE(near(pixel(f, row.inside_x, row.inside_y), {0, 200, 0}, 2));
		if (row.type != VEK_TRANSITION_SCALE_STRETCH)
			EXPECT_TRUE(near(pixel(f, row.outside_x, row.outside_y), {0, 0, 0}, 2));
		vek_source_release(side);
	}
	vek_transition_clear(tr);
}

} // namespace
