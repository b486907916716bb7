/*
 * Checks the shader texts that an effect generates, one per shader of each pass. Starting from the
 * expression given in the pass, each text gathers the parameters, samplers, structures and
 * functions it depends on and ends with a main function that calls the entry function. The tests
 * create an effect, fetch a text by its label of file name, stage, technique and pass index, and
 * compare it whole or in part. The last one checks that each shader is given values for its own
 * parameters alone.
 */
#include "effect-test-util.hpp"

namespace
{

using EffectText = EffectTest;

const std::string kSmallEffect = R"(uniform float4x4 ViewProj;
uniform texture2d image;

sampler_state def_sampler {
	Filter   = Linear;
	AddressU = Clamp;
};

)" + kVertInOut + "\n" + kVSDefault +
				 R"(
float4 PSDrawBare(VertInOut vert_in) : TARGET
{
	return image.Sample(def_sampler, vert_in.uv);
}

technique Draw
{
	pass
	{
		vertex_shader = VSDefault(vert_in);
		pixel_shader  = PSDrawBare(vert_in);
	}
}
)";

const char *kExpectedVertex = R"(uniform float4x4 ViewProj;


struct VertInOut {
	float4 pos : POSITION;
	float2 uv : TEXCOORD0;
};

VertInOut VSDefault(VertInOut vert_in)
{
	VertInOut vert_out;
	vert_out.pos = mul(float4(vert_in.pos.xyz, 1.0), ViewProj);
	vert_out.uv  = vert_in.uv;
	return vert_out;
}

VertInOut main(VertInOut vert_in)
{
	return VSDefault(vert_in);
}
)";

// The TARGET mapping has moved from PSDrawBare to main, which is now the entry point. ViewProj is
// absent because nothing in the pixel shader uses it, just as the sampler and image are absent
// from the vertex text.
const char *kExpectedPixel = R"(uniform texture2d image;


sampler_state def_sampler {
	Filter = Linear;

	AddressU = Clamp;

};

struct VertInOut {
	float4 pos : POSITION;
	float2 uv : TEXCOORD0;
};

float4 PSDrawBare(VertInOut vert_in)
{
	return image.Sample(def_sampler, vert_in.uv);
}

float4 main(VertInOut vert_in) : TARGET
{
	return PSDrawBare(vert_in);
}
)";

TEST_F(EffectText, SmallEffectGivesSelfContainedShaderTexts)
{
	gs_effect_t *effect = create(kSmallEffect.c_str(), "small.effect");
	ASSERT_NE(effect, nullptr);

	EXPECT_EQ(shader_text("small.effect (Vertex shader, technique Draw, pass 0)"),
		  kExpectedVertex);
	EXPECT_EQ(shader_text("small.effect (Pixel shader, technique Draw, pass 0)"),
		  kExpectedPixel);
}

TEST_F(EffectText, DependenciesAreWrittenOnceAndInOrder)
{
	/* Helper is used by two functions and written once; the sampler is
	 * used twice and written once, with a line end per use; Later is
	 * declared after its caller and is not recorded as a dependency. */
	const char *text = R"(uniform float4 tint;
const float gain = 2.0;
float unused_plain;
uniform float amount;
sampler_state s { Filter = Point; };
texture2d tex;

float4 Helper(float2 uv) { return tex.Sample(s, uv) * gain; }
float4 Twice(float2 uv) { return Helper(uv) + tex.Sample(s, uv); }
float4 Entry(float2 uv : TEXCOORD0, float4 pos : POSITION) : TARGET
{
	return Twice(uv) + Helper(uv) * Later(uv);
}
float4 Later(float2 uv) { return 1; }

technique T
{
	pass
	{
		vertex_shader = Entry(uv, tint * amount);
		pixel_shader  = Entry(uv, tint);
	}
}
)";
	// Without a file name the labels start with a space. The arguments of the pass expression are
	// copied into main token by token without spaces, so tint * amount becomes tint*amount.
	gs_effect_t *effect = create(text, nullptr);
	ASSERT_NE(effect, nullptr);

	/* Parameters of the expression come first; const ones carry no
	 * uniform and are not bound. */
	EXPECT_EQ(shader_text(" (Vertex shader, technique T, pass 0)"),
		  "uniform float4 tint;\n"
		  "uniform float amount;\n"
		  "texture2d tex;\n"
		  "\n\n"
		  "sampler_state s {\n\tFilter = Point;\n\n};\n"
		  "\n"
		  "const float gain;\n"
		  "\n\n"
		  "\n"
		  "float4 Helper(float2 uv)\n{ return tex.Sample(s, uv) * gain; }\n"
		  "\n\n"
		  "float4 Twice(float2 uv)\n{ return Helper(uv) + tex.Sample(s, uv); }\n"
		  "\n\n"
		  "float4 Entry(float2 uv : TEXCOORD0, float4 pos : POSITION)\n"
		  "{\n\treturn Twice(uv) + Helper(uv) * Later(uv);\n}\n"
		  "\n"
		  "float4 main(float2 uv : TEXCOORD0, float4 pos : POSITION) : TARGET\n"
		  "{\n\treturn Entry(uv,tint*amount);\n}\n");

	/* The pixel text starts from nothing again. */
	std::string pixel = shader_text(" (Pixel shader, technique T, pass 0)");
	// rfind with position 0 looks at the very start only, so this tests for a prefix.
	EXPECT_EQ(pixel.rfind("uniform float4 tint;\ntexture2d tex;\n\n\nsampler_state s {", 0), 0u)
	    << pixel;
	// amount occurs in the vertex expression alone, so finding it here would mean state carried
	// over from the vertex text.
	EXPECT_EQ(pixel.find("amount"), std::string::npos);
	EXPECT_EQ(pixel.find("unused_plain"), std::string::npos);
	gs_effect_destroy(effect);
}

TEST_F(EffectText, MainTakesMappedParametersAndMappedStructures)
{
	const char *text = R"(struct Mapped { float4 pos : POSITION; float2 uv; };
struct Unmapped { float4 pos; };
float4 VS(Mapped m, Unmapped u, float2 uv : TEXCOORD1, uniform float k, out float4 o : COLOR)
{ o = u.pos; return m.pos * k; }
technique T { pass P { vertex_shader = VS(m, u, uv, 1.0, o); pixel_shader = VS(m, u, uv, 2.0, o); } }
)";
	gs_effect_t *effect = create(text, "m.effect");
	ASSERT_NE(effect, nullptr);

	std::string vertex = shader_text("m.effect (Vertex shader, technique T, pass 0)");
	EXPECT_NE(vertex.find("float4 VS(Mapped m, Unmapped u, float2 uv : TEXCOORD1, uniform "
			      "float k, out float4 o : COLOR)\n"),
		  std::string::npos)
	    << vertex;
	// main takes m because a member of Mapped has a mapping, one being enough, and uv and o
	// because they have their own. It leaves out u, whose structure has no mappings, and the
	// uniform k, for which the call passes 1.0. The word out is dropped from o.
	EXPECT_NE(vertex.find("\nfloat4 main(Mapped m, float2 uv : TEXCOORD1, float4 o : COLOR)\n"
			      "{\n\treturn VS(m,u,uv,1.0,o);\n}\n"),
		  std::string::npos)
	    << vertex;
	// The structure is still written, since the signature of VS names it.
	EXPECT_NE(vertex.find("struct Unmapped {\n\tfloat4 pos;\n};\n"), std::string::npos);
	gs_effect_destroy(effect);
}

TEST_F(EffectText, PassesBindTheUniformsTheirTextsDeclare)
{
	gs_effect_t *effect = create(kSmallEffect.c_str(), nullptr);
	ASSERT_NE(effect, nullptr);
	gs_technique_t *tech = gs_effect_get_technique(effect, "Draw");

	/* Each shader is told only about its own parameters. */
	struct matrix4 identity;
	matrix4_identity(&identity);
	gs_effect_set_matrix4(gs_effect_get_param_by_name(effect, "ViewProj"), &identity);
	// A texture set to null still counts as a value, so it is uploaded when the pass begins.
	gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), nullptr);
	mark();
	gs_technique_begin(tech);
	ASSERT_TRUE(gs_technique_begin_pass(tech, 0));
	EXPECT_EQ(calls(),
		  (Lines{"device_load_vertexshader  (Vertex shader, technique Draw, pass 0)",
			 "device_load_pixelshader  (Pixel shader, technique Draw, pass 0)",
			 "gs_shader_set_val vs.ViewProj=1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1",
			 "gs_shader_set_val ps.image=tex=null srgb=0"}));
	gs_technique_end_pass(tech);
	gs_technique_end(tech);
	gs_effect_destroy(effect);
	// The list still runs from the mark above; the filter picks out the destroy calls, vertex
	// shader first.
	EXPECT_EQ(calls({"gs_shader_destroy"}),
		  (Lines{"gs_shader_destroy  (Vertex shader, technique Draw, pass 0)",
			 "gs_shader_destroy  (Pixel shader, technique Draw, pass 0)"}));
}

} // namespace
