/* Shaders made from effect text and drawn through the back end's entry
 * points into an 8x8 target, read back through a stage surface. */

#include "d3d11_fixture.hpp"

#include <graphics/vec4.h>

#include <array>
#include <cstring>
#include <functional>

namespace
{

// Draws small shapes into an 8x8 target and checks single pixels, call counts, log lines and slot
// state around the draws. The fixture binds the target and clears it to blue, so a pixel still
// blue was not drawn on. A test then loads shaders, loads geometry and sets the colour; the colour
// must follow the shaders because it is stored on a parameter of the loaded pixel shader. Pixels
// are read by copying a texture to the stage surface and mapping that, whichever target is bound.
const char *position_vs_text =
    "struct VertInOut { float4 pos : POSITION; };\n"
    "VertInOut main(VertInOut vert_in)\n"
    "{ VertInOut o; o.pos = float4(vert_in.pos.xy, 0.0, 1.0); return o; }\n";
/* The top-left half of the target from the vertex id alone. */
const char *vertex_id_vs_text =
    "struct VertInOut { float4 pos : POSITION; };\n"
    "VertInOut main(uint id : VERTEXID)\n"
    "{ VertInOut o; o.pos = float4(id == 1 ? 1.0 : -1.0, id == 2 ? -1.0 : 1.0, 0.0, 1.0);"
    " return o; }\n";
// The uniform has no default value, so a draw fails until set_colour has run;
// ParameterFailuresEndTheDraw relies on that.
const char *colour_ps_text = "uniform float4 color;\n"
			     "struct VertInOut { float4 pos : POSITION; };\n"
			     "float4 main(VertInOut vert_in) : TARGET { return color; }\n";

using pixel_rgba = std::array<int, 4>;

class D3D11Draw : public D3D11Test
{
      protected:
	void SetUp() override
	{
		D3D11Test::SetUp();
		create();
		target = make_target(GS_RENDER_TARGET);
		stage = device_stagesurface_create(device, 8, 8, GS_RGBA);
		// A failure here skips the test body, but gtest still runs TearDown.
		ASSERT_NE(stage, nullptr);
		device_set_viewport(device, 0, 0, 8, 8);
		device_set_render_target(device, target, nullptr);
		// With depth test and blending off, the shader's colour reaches the target as it is, which
		// lets the tests compare pixels exactly.
		device_enable_depth_test(device, false);
		device_enable_blending(device, false);
		// Without culling, the winding of the strips and index lists below does not matter.
		device_set_cull_mode(device, GS_NEITHER);
		clear(target, 0.0f);
	}
	// Runs before the base fixture's TearDown because all of these were made on its device.
	// Members that a test did not fill are still null here.
	void TearDown() override
	{
		gs_vertexbuffer_destroy(quad);
		gs_shader_destroy(vs);
		gs_shader_destroy(ps);
		gs_stagesurface_destroy(stage);
		gs_texture_destroy(target);
		D3D11Test::TearDown();
	}

	// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
	// Flags of 0 give a texture that cannot be drawn into.
	gs_texture_t *make_target(uint32_t flags)
	{
		gs_texture_t *tex = device_texture_create(device, 8, 8, GS_RGBA, 1, nullptr, flags);
		EXPECT_NE(tex, nullptr);
		return tex;
	}

	/* Clears the texture to blue with `green`, leaving the current target
	 * as it was. */
	void clear(gs_texture_t *tex, float green)
	{
		// The clear acts on the bound target, so the old one is saved and bound again afterwards.
		// Only the colour target is kept: both calls pass a null depth buffer.
		gs_texture_t *was = device->curRenderTarget;
		device_set_render_target(device, tex, nullptr);
		vec4 colour;
		vec4_set(&colour, 0.0f, green, 1.0f, 1.0f);
		device_clear(device, GS_CLEAR_COLOR, &colour, 1.0f, 0);
		device_set_render_target(device, was, nullptr);
	}

	// Overwrites vs and ps without destroying them, so a test that calls this twice must destroy
	// the first pair itself. A failed ASSERT leaves only this helper, not the test.
	void use_shaders(const char *vs_text, const char *ps_text = colour_ps_text)
	{
		vs = device_vertexshader_create(device, vs_text, "test.vs", nullptr);
		ps = device_pixelshader_create(device, ps_text, "test.ps", nullptr);
		ASSERT_NE(vs, nullptr);
		ASSERT_NE(ps, nullptr);
		device_load_vertexshader(device, vs);
		device_load_pixelshader(device, ps);
	}

	// Needs a loaded pixel shader that declares "color". The value waits on the parameter until a
	// draw sends it.
	void set_colour(float r, float g, float b, float a)
	{
		vec4 colour;
		vec4_set(&colour, r, g, b, a);
		gs_shader_set_vec4(gs_shader_get_param_by_name(ps, "color"), &colour);
	}

	/* The top-left quarter as a strip, or the top half. */
	void use_quad(float right = 0.0f)
	{
		// The struct and its points come from bmalloc and are handed over to the vertex buffer;
		// nothing here frees them.
		auto *data = (gs_vertexbuffer_data *)bmalloc(sizeof(gs_vertexbuffer_data));
		// Zeroing leaves the colour and texture coordinate pointers null, so the buffer carries
		// positions only.
		memset(data, 0, sizeof(*data));
		data->num = 4;
		data->points = (vec3 *)bmalloc(sizeof(vec3) * 4);
		// Strip order: top left, top right, bottom left, bottom right. Clip space runs from -1 to
		// 1 over 8 pixels, so y from 1 to 0 covers rows 0 to 3, and right = 0 ends the quad after
		// column 3, right = 1 after column 7.
		const float corners[4][2] = {{-1, 1}, {right, 1}, {-1, 0}, {right, 0}};
		for (int i = 0; i < 4; i++)
			vec3_set(&data->points[i], corners[i][0], corners[i][1], 0.0f);
		quad = device_vertexbuffer_create(device, data, 0);
		ASSERT_NE(quad, nullptr);
		device_load_vertexbuffer(device, quad);
	}

	// A failed map gives -1 in each channel, which no byte can equal, so the comparison in the
	// test fails instead of matching by chance.
	pixel_rgba pixel(gs_texture_t *tex, uint32_t x, uint32_t y)
	{
		device_stage_texture(device, stage, tex);
		uint8_t *data = nullptr;
		uint32_t linesize = 0;
		if (!gs_stagesurface_map(stage, &data, &linesize))
			return {-1, -1, -1, -1};
		// Rows are linesize bytes apart, which may be more than the 32 bytes that 8 pixels take.
		// Pixel (6, 1) starts at linesize + 24.
		const uint8_t *p = data + y * linesize + x * 4;
		// The bytes are copied out first, as p points into memory that is valid only until the
		// unmap.
		pixel_rgba out = {p[0], p[1], p[2], p[3]};
		gs_stagesurface_unmap(stage);
		return out;
	}

	gs_texture_t *target = nullptr;
	gs_stagesurface_t *stage = nullptr;
	gs_shader_t *vs = nullptr;
	gs_shader_t *ps = nullptr;
	gs_vertexbuffer_t *quad = nullptr;
};

// What clear() leaves with green at 0, read back as bytes.
const pixel_rgba blue = {0, 0, 255, 255};
const pixel_rgba red = {255, 0, 0, 255};

TEST_F(D3D11Draw, QuadLandsInItsCorner)
{
	use_shaders(position_vs_text);
	use_quad();
	set_colour(1, 0, 0, 1);
	// Count 0 takes the four vertices of the loaded buffer.
	device_draw(device, GS_TRISTRIP, 0, 0);
	EXPECT_EQ(pixel(target, 1, 1), red);
	// One probe in each quarter: an image mirrored left to right would show red here, one turned
	// upside down would show it at (1, 6).
	EXPECT_EQ(pixel(target, 6, 1), blue);
	EXPECT_EQ(pixel(target, 1, 6), blue);
	EXPECT_EQ(pixel(target, 6, 6), blue);
}

/* The same value again uploads nothing; input buffers go once for the
 * same buffer and shader. */
TEST_F(D3D11Draw, UnchangedValuesAndBuffersAreNotSentAgain)
{
	use_shaders(position_vs_text);
	use_quad();
	set_colour(1, 0, 0, 1);
	device_draw(device, GS_TRISTRIP, 0, 0);
	// The counts are taken after the first draw, which has to send everything once; the checks
	// below look at what later draws add.
	const unsigned uploads = d3d11gl_test_calls("UploadConstants");
	const unsigned maps = d3d11gl_test_calls("Map");
	const unsigned sends = d3d11gl_test_calls("IASetVertexBuffers");
	// Without this a counter stuck at 0 would satisfy the equalities below.
	EXPECT_GE(uploads, 1u);
	set_colour(1, 0, 0, 1);
	device_draw(device, GS_TRISTRIP, 0, 0);
	EXPECT_EQ(d3d11gl_test_calls("UploadConstants"), uploads);
	EXPECT_EQ(d3d11gl_test_calls("IASetVertexBuffers"), sends);
	/* Only the stage surface's read maps. */
	EXPECT_EQ(d3d11gl_test_calls("Map"), maps);
	set_colour(0, 1, 0, 1);
	device_draw(device, GS_TRISTRIP, 0, 0);
	// One changed value costs exactly one more upload. The pixel is read last, since pixel()
	// itself maps the stage surface and would raise the Map count.
	EXPECT_EQ(d3d11gl_test_calls("UploadConstants"), uploads + 1);
	EXPECT_EQ(pixel(target, 1, 1), (pixel_rgba{0, 255, 0, 255}));
}

TEST_F(D3D11Draw, CountsFromTheBuffers)
{
	/* Count 0 with an index buffer draws its whole count: two triangles
	 * over the top half. */
	use_shaders(position_vs_text);
	use_quad(1.0f);
	set_colour(1, 0, 0, 1);
	auto *indices = (uint16_t *)bmalloc(6 * sizeof(uint16_t));
	// The triangles share the diagonal between corners 1 and 2, which together fill the quad.
	const uint16_t order[] = {0, 1, 2, 2, 1, 3};
	memcpy(indices, order, sizeof(order));
	gs_indexbuffer_t *ib = device_indexbuffer_create(device, GS_UNSIGNED_SHORT, indices, 6, 0);
	ASSERT_NE(ib, nullptr);
	device_load_indexbuffer(device, ib);
	device_draw(device, GS_TRIS, 0, 0);
	EXPECT_EQ(pixel(target, 1, 1), red);
	// This pixel lies in the second triangle, (1, 1) in the first. If the count came from the 4
	// vertices instead of the 6 indices, only one triangle would be drawn and this would stay
	// blue.
	EXPECT_EQ(pixel(target, 6, 1), red);
	EXPECT_EQ(pixel(target, 6, 6), blue);
	// Unbound before it is destroyed, and so that the next draw is not indexed.
	device_load_indexbuffer(device, nullptr);
	gs_indexbuffer_destroy(ib);

	/* Count 4 without a vertex buffer: the shader reads the vertex id. */
	clear(target, 0.0f);
	device_load_vertexbuffer(device, nullptr);
	// use_shaders overwrites both members, and TearDown destroys only the last pair.
	gs_shader_destroy(vs);
	gs_shader_destroy(ps);
	use_shaders(vertex_id_vs_text);
	set_colour(1, 0, 0, 1);
	// Ids 0, 1 and 2 give the corners (-1, 1), (1, 1) and (-1, -1). Id 3 falls on the corner of id
	// 0, so the strip's second triangle covers the same half and (6, 6) stays blue.
	device_draw(device, GS_TRISTRIP, 0, 4);
	EXPECT_EQ(pixel(target, 1, 1), red);
	EXPECT_EQ(pixel(target, 6, 6), blue);
}

/* A target without a view logs and draws nothing, into it or into the
 * target bound before; it stays invalid, so each draw tries again. */
TEST_F(D3D11Draw, TargetWithoutViewSkipsTheDraw)
{
	use_shaders(position_vs_text);
	use_quad();
	set_colour(1, 0, 0, 1);
	device_draw(device, GS_TRISTRIP, 0, 0);
	// Shows that shaders, quad and target work, so that blue further down can only come from the
	// skipped draws.
	ASSERT_EQ(pixel(target, 1, 1), red);

	gs_texture_t *plain = make_target(0);
	// clear() binds the earlier target again, so target is the one bound just before plain.
	clear(target, 0.0f);
	device_set_render_target(device, plain, nullptr);
	// Green differs from the red drawn before, so a draw that lands is told apart from an old one.
	set_colour(0, 1, 0, 1);
	{
		D3D11LogCapture log;
		device_draw(device, GS_TRISTRIP, 0, 0);
		device_draw(device, GS_TRISTRIP, 0, 0);
		const std::string line = "100:device_draw (D3D11): texture is not a render target;";
		const size_t first = log.lines.find(line);
		ASSERT_NE(first, std::string::npos) << log.lines;
		// The search goes on one character past the first hit, so it needs a second copy of the
		// line, one for each draw.
		EXPECT_NE(log.lines.find(line, first + 1), std::string::npos) << log.lines;
	}
	EXPECT_EQ(pixel(target, 1, 1), blue);

	/* Back on a real target the draw lands. */
	device_set_render_target(device, target, nullptr);
	// The colour is not set again: the green given before the skipped draws is still in force.
	device_draw(device, GS_TRISTRIP, 0, 0);
	EXPECT_EQ(pixel(target, 1, 1), (pixel_rgba{0, 255, 0, 255}));
	// Destroyed only now that target is bound in its place.
	gs_texture_destroy(plain);
}

TEST_F(D3D11Draw, ParameterFailuresEndTheDraw)
{
	use_shaders(position_vs_text);
	use_quad();
	// The order matters: the cases share one shader, and "never set" holds only until a later case
	// gives the parameter a value.
	struct {
		const char *what;
		std::function<void(gs_shader_param_t *)> set;
		const char *line;
	} cases[] = {
	    {"never set", [](gs_shader_param_t *) {},
	     "device_draw (D3D11): Not all shader parameters were set"},
	    {"a value of the wrong size",
	     [](gs_shader_param_t *p) {
		     // Two floats are 8 bytes, while the float4 takes 16. The setter accepts them; the
		     // mismatch comes out at the draw.
		     const float two[2] = {1, 1};
		     gs_shader_set_val(p, two, sizeof(two));
	     },
	     "device_draw (D3D11): Invalid constant data size given to shader"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		c.set(gs_shader_get_param_by_name(ps, "color"));
		// Starts after the setter, so the expected line must come from the draw.
		D3D11LogCapture log;
		device_draw(device, GS_TRISTRIP, 0, 0);
		EXPECT_TRUE(log.has(LOG_ERROR, c.line)) << log.lines;
		// Neither case draws, so the target keeps the blue from SetUp throughout.
		EXPECT_EQ(pixel(target, 1, 1), blue);
	}
}

TEST_F(D3D11Draw, ShaderQueries)
{
	use_shaders("uniform float4x4 ViewProj;\n"
		    "struct VertInOut { float4 pos : POSITION; };\n"
		    "VertInOut main(VertInOut v)\n"
		    "{ VertInOut o; o.pos = mul(float4(v.pos.xyz, 1.0), ViewProj); return o; }\n",
		    "uniform float4x4 ViewProj;\nuniform texture2d image;\n"
		    "sampler_state def { Filter = Linear; };\n"
		    "struct VertInOut { float4 pos : POSITION; };\n"
		    "float4 main(VertInOut v) : TARGET { return image.Sample(def, v.pos.xy); }\n");
	EXPECT_NE(gs_shader_get_viewproj_matrix(vs), nullptr);
	// Lookup by name is case sensitive: the uniform is declared as ViewProj.
	EXPECT_EQ(gs_shader_get_param_by_name(vs, "viewproj"), nullptr);
	// The pixel shader declares ViewProj too, but there it is an ordinary parameter and not the
	// view-projection matrix.
	EXPECT_EQ(gs_shader_get_viewproj_matrix(ps), nullptr);
	EXPECT_EQ(gs_shader_get_world_matrix(vs), nullptr);
	// ViewProj and image; the sampler state is not a parameter.
	EXPECT_EQ(gs_shader_get_num_params(ps), 2);

	/* A texture set by handle alone stays unbound and keeps its sampler. */
	gs_shader_param_t *image = gs_shader_get_param_by_name(ps, "image");
	gs_sampler_info info = {};
	info.filter = GS_FILTER_POINT;
	gs_samplerstate_t *sampler = device_samplerstate_create(device, &info);
	// Stores the bare pointer, which is smaller than the texture_param_value that the draw needs
	// to bind a texture.
	gs_shader_set_texture(image, target);
	gs_shader_set_next_sampler(image, sampler);
	// The shader never uses the matrix, but a parameter left unset would end the draw. Its
	// contents do not matter.
	gs_shader_set_matrix4(gs_shader_get_param_by_name(ps, "ViewProj"), &device->curProjMatrix);
	// A second target is needed because target is the texture being read, and D3D11 does not allow
	// one resource to be both at once.
	gs_texture_t *other = make_target(GS_RENDER_TARGET);
	device_set_render_target(device, other, nullptr);
	device_draw(device, GS_TRIS, 0, 3);
	EXPECT_EQ(device->curTextures[0], nullptr);
	EXPECT_EQ(image->nextSampler, sampler);

	/* A full value binds both, and a pixel shader change empties the
	 * texture slots. */
	texture_param_value value = {target, false};
	gs_shader_set_val(image, &value, sizeof(value));
	device_draw(device, GS_TRIS, 0, 3);
	EXPECT_EQ(device->curTextures[0], target);
	EXPECT_EQ(device->curSamplers[0], sampler);
	// The sampler given by gs_shader_set_next_sampler serves one binding and is then cleared.
	EXPECT_EQ(image->nextSampler, nullptr);
	// Kept apart from ps, which TearDown still has to destroy.
	gs_shader_t *plain_ps = device_pixelshader_create(device, colour_ps_text, "p", nullptr);
	device_load_pixelshader(device, plain_ps);
	EXPECT_EQ(device->curTextures[0], nullptr);
	// Shader and target are unbound before their objects are destroyed.
	device_load_pixelshader(device, nullptr);
	device_set_render_target(device, target, nullptr);
	gs_shader_destroy(plain_ps);
	gs_samplerstate_destroy(sampler);
	gs_texture_destroy(other);
}

TEST_F(D3D11Draw, CompileErrorsReachTheCaller)
{
	D3D11LogCapture log;
	char *error = nullptr;
	EXPECT_EQ(device_pixelshader_create(device,
					    "float4 main(float4 pos : POSITION) : TARGET"
					    " { return undefined_name; }",
					    "broken.effect", &error),
		  nullptr);
	// Stops here on null, since strstr below would read through it.
	ASSERT_NE(error, nullptr);
	EXPECT_NE(strstr(error, "undefined_name"), nullptr) << error;
	EXPECT_TRUE(log.has_prefix(LOG_ERROR, std::string("device_pixelshader_create (D3D11): "
							  "Compiler warnings/errors for "
							  "broken.effect:\n") +
						  error))
	    << log.lines;
	// The error text belongs to the caller, who frees it with bfree.
	bfree(error);

	// Reset so that the check below can tell that a parse failure, unlike a compile error, hands
	// back no text and only logs.
	error = nullptr;
	EXPECT_EQ(device_vertexshader_create(device, "float4 main( {", "bad.effect", &error),
		  nullptr);
	EXPECT_EQ(error, nullptr);
	EXPECT_TRUE(
	    log.has(LOG_ERROR, "device_vertexshader_create (D3D11): Failed to parse shader"))
	    << log.lines;
	EXPECT_EQ(device_vertexshader_create(device,
					     "float4 main(float4 p : POSITION) : POSITION"
					     " { return undefined_name; }",
					     "v.effect", &error),
		  nullptr);
	EXPECT_TRUE(log.has_prefix(LOG_ERROR, "device_vertexshader_create (D3D11): Compile "
					      "warnings/errors for v.effect:\n"))
	    << log.lines;
	bfree(error);
}

/* The streams a shader gets: only the attributes it reads, in its slots'
 * order. */
TEST_F(D3D11Draw, StreamListsFollowTheShader)
{
	// Three vertices with a position, a colour and one set of two-float texture coordinates; the
	// shaders below read different parts of it.
	auto *data = (gs_vertexbuffer_data *)bmalloc(sizeof(gs_vertexbuffer_data));
	memset(data, 0, sizeof(*data));
	data->num = 3;
	data->points = (vec3 *)bmalloc(sizeof(vec3) * 3);
	memset(data->points, 0, sizeof(vec3) * 3);
	data->colors = (uint32_t *)bmalloc(sizeof(uint32_t) * 3);
	memset(data->colors, 0, sizeof(uint32_t) * 3);
	data->num_tex = 1;
	data->tvarray = (gs_texcoord_array *)bmalloc(sizeof(gs_texcoord_array));
	data->tvarray[0].width = 2;
	data->tvarray[0].array = bmalloc(sizeof(float) * 2 * 3);
	memset(data->tvarray[0].array, 0, sizeof(float) * 2 * 3);
	// Kept in quad so that TearDown destroys it.
	quad = device_vertexbuffer_create(device, data, 0);
	ASSERT_NE(quad, nullptr);
	auto *vb = static_cast<gs_vertex_buffer *>(quad);

	// A vec3 takes 16 bytes with its padding float, a packed colour 4 and a two-float coordinate
	// 8. In the last case one array cannot serve two sets, so the list stops after the position
	// and leaves out even the set that exists.
	struct {
		const char *what;
		const char *vs;
		std::vector<UINT> strides;
		const char *log;
	} cases[] = {
	    {"colours the shader does not read stay out", position_vs_text, {16}, nullptr},
	    {"colour and one set",
	     "struct VertInOut { float4 pos : POSITION; float4 col : COLOR; float2 uv : TEXCOORD0; "
	     "};\n"
	     "VertInOut main(VertInOut v) { return v; }\n",
	     {16, 4, 8},
	     nullptr},
	    {"two sets against one array",
	     "struct VertInOut { float4 pos : POSITION; float2 a : TEXCOORD0; float2 b : "
	     "TEXCOORD1; };\n"
	     "VertInOut main(VertInOut v) { return v; }\n",
	     {16},
	     "This vertex shader requires at least 2 texture buffers."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		gs_shader_t *shader = device_vertexshader_create(device, c.vs, "s.vs", nullptr);
		ASSERT_NE(shader, nullptr);
		ID3D11Buffer *buffers[8] = {};
		UINT strides[8] = {};
		// Opened after the shader is made, so only lines from MakeStreamList count.
		D3D11LogCapture log;
		const uint32_t n =
		    vb->MakeStreamList(static_cast<gs_vertex_shader *>(shader), buffers, strides);
		// Comparing the first n strides checks the number of streams and their order together.
		EXPECT_EQ(std::vector<UINT>(strides, strides + n), c.strides);
		EXPECT_EQ(buffers[0], vb->vertexBuffer.get());
		if (c.log)
			EXPECT_TRUE(log.has(LOG_ERROR, c.log)) << log.lines;
		else
			EXPECT_EQ(log.lines, "");
		gs_shader_destroy(shader);
	}
}

} // namespace
