/* The layer's shaders and draws on llvmpipe: HLSL through the layer's
 * compiler into shader objects, drawn into an 8x8 target and read back. */

#include <d3d11-gl/layer-compiler.h>
#include <d3d11-gl/layer-d3d11.h>
#include <d3d11-gl/layer-test.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{

// Checks what a draw leaves in each probed pixel. The fixture creates a device and context, binds
// a small cleared target, and its helpers compile HLSL text, create and bind the shader objects,
// and upload constants and vertices. A test then sets extra state, draws, copies the target into a
// CPU-readable texture and compares single pixels with colours worked out by hand. Context
// bindings persist from one draw to the next, so tests that draw more than once clear or rebind
// what the previous draw left. The last test draws nothing: it feeds damaged byte code to shader
// creation and expects a refusal with a logged reason.
template <class T> struct held {
	T *p = nullptr;
	held() = default;
	held(const held &) = delete;
	held &operator=(const held &) = delete;
	~held() { reset(); }
	void reset()
	{
		if (p)
			p->Release();
		p = nullptr;
	}
	// Releases the current object before handing out the address, so one member can be passed to
	// Create calls repeatedly without leaking. Taking the address for any other purpose therefore
	// empties the holder.
	T **operator&()
	{
		reset();
		return &p;
	}
	T *operator->() { return p; }
	operator T *() { return p; }
};

using rgba = std::array<int, 4>;

// Probe coordinates run from 0 to 7 on both axes. The expected coverage in the tests is worked out
// for this size, so changing it moves the edges relative to the probes.
constexpr UINT target_size = 8;

/* A triangle over the target's top-left half, from the vertex id alone. */
const char *corner_triangle_vs =
    "float4 main(uint id : SV_VertexID) : SV_Position\n"
    "{ return float4(id == 1 ? 1.0 : -1.0, id == 2 ? -1.0 : 1.0, 0.0, 1.0); }";

/* Positions from a buffer, the colour from the constants. */
const char *position_vs =
    "float4 main(float2 pos : POSITION) : SV_Position { return float4(pos, 0.0, 1.0); }";
const char *colour_ps = "uniform float4 colour;\n"
			"float4 main(float4 pos : SV_Position) : SV_Target { return colour; }";

// Owns the device, the context and the objects the helpers create. The helpers use ASSERT, which
// leaves only the helper itself: the calling test carries on after a failed one.
class D3D11GlDraw : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		// Done before the device is created, so the tests do not depend on an X display of the
		// machine they run on.
		unsetenv("DISPLAY");
		d3d11gl_test_reset();
		// RTLD_NOW resolves every symbol here, so a missing one is reported through dlerror
		// instead of at the first compile. RTLD_LOCAL keeps the library's names out of the global
		// scope, which is why D3DCompile is fetched with dlsym.
		void *module = dlopen(VEK_TEST_RUNDIR "/lib/libd3dcompiler_47.so",
				      RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
		ASSERT_NE(module, nullptr) << dlerror();
		compiler = (pD3DCompile)dlsym(module, "D3DCompile");
		ASSERT_NE(compiler, nullptr);
		ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr,
					    0, D3D11_SDK_VERSION, &dev, nullptr, &ctx),
			  S_OK);
		make_target(DXGI_FORMAT_R8G8B8A8_UNORM);
		// Covers the whole target, so clip x from -1 to 1 maps to columns 0 to 8, and clip y from
		// 1 down to -1 maps to rows 0 to 8.
		const D3D11_VIEWPORT vp{0, 0, (float)target_size, (float)target_size, 0, 1};
		ctx->RSSetViewports(1, &vp);
		// As a strip, three vertices make one triangle and four make a quad, so the same topology
		// serves both kinds of draw.
		ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
	}

	// Creates a target of the given format, clears it and binds it as the only render target,
	// without a depth view. Calling it again replaces the previous texture and view.
	void make_target(DXGI_FORMAT format)
	{
		D3D11_TEXTURE2D_DESC d{};
		d.Width = d.Height = target_size;
		d.MipLevels = d.ArraySize = 1;
		d.Format = format;
		d.SampleDesc = {1, 0};
		d.BindFlags = D3D11_BIND_RENDER_TARGET;
		ASSERT_EQ(dev->CreateTexture2D(&d, nullptr, &target), S_OK);
		// With no view description the view takes the texture's own format, so an sRGB texture
		// gets a view that encodes on write.
		ASSERT_EQ(dev->CreateRenderTargetView(target, nullptr, &rtv), S_OK);
		const FLOAT black[4] = {0, 0, 0, 1};
		ctx->ClearRenderTargetView(rtv, black);
		// The pointer is copied into a plain array because &rtv would go through held's operator&
		// and release the view.
		ID3D11RenderTargetView *views[] = {rtv};
		ctx->OMSetRenderTargets(1, views, nullptr);
	}

	// Compiles the entry point main for the given stage and returns a copy of the byte code, or an
	// empty vector if no blob came back. It reports with EXPECT because ASSERT cannot be used in a
	// function that returns a value.
	std::vector<uint8_t> code(const char *text, const char *stage)
	{
		ID3DBlob *blob = nullptr, *errors = nullptr;
		EXPECT_EQ(compiler(text, strlen(text), "", nullptr, nullptr, "main", stage, 0, 0,
				   &blob, &errors),
			  S_OK)
		    << (errors ? (const char *)errors->GetBufferPointer() : "") << text;
		// The compiler may also hand back messages when it succeeds, as with warnings, so this
		// does not depend on the result.
		if (errors)
			errors->Release();
		if (!blob)
			return {};
		// The blob owns these bytes, so they are copied out before it is released.
		const auto *bytes = (const uint8_t *)blob->GetBufferPointer();
		std::vector<uint8_t> out(bytes, bytes + blob->GetBufferSize());
		blob->Release();
		return out;
	}

	/* Binds the shaders, and an input layout of a float2 POSITION when the
	 * vertex shader reads one. */
	void use_shaders(const char *vs_text, const char *ps_text)
	{
		const auto vs_code = code(vs_text, "vs_4_0");
		const auto ps_code = code(ps_text, "ps_4_0");
		ASSERT_EQ(dev->CreateVertexShader(vs_code.data(), vs_code.size(), nullptr, &vs),
			  S_OK);
		ASSERT_EQ(dev->CreatePixelShader(ps_code.data(), ps_code.size(), nullptr, &ps),
			  S_OK);
		ctx->VSSetShader(vs, nullptr, 0);
		ctx->PSSetShader(ps, nullptr, 0);
		// The search is case-sensitive: SV_Position does not match, so corner_triangle_vs gets no
		// layout. A shader without POSITION leaves any layout bound earlier in place.
		if (strstr(vs_text, "POSITION")) {
			const D3D11_INPUT_ELEMENT_DESC elements[] = {
			    {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0,
			     D3D11_INPUT_PER_VERTEX_DATA, 0}};
			// The layout is checked against the vertex shader's inputs, so it needs the same byte
			// code the shader was created from.
			ASSERT_EQ(dev->CreateInputLayout(elements, 1, vs_code.data(),
							 vs_code.size(), &layout),
				  S_OK);
			ctx->IASetInputLayout(layout);
		}
	}

	// Puts the values in a new buffer at pixel shader slot 0, where the shader's global uniforms
	// are read.
	void set_constants(const std::vector<float> &values)
	{
		std::vector<float> padded(values);
		// A constant buffer's size must be a multiple of 16 bytes, so the count is rounded up to
		// whole registers of four floats and the rest filled with zeros. Five values become (5 +
		// 3) / 4 * 4 = 8 floats, 32 bytes.
		padded.resize((values.size() + 3) / 4 * 4);
		D3D11_BUFFER_DESC d{(UINT)(padded.size() * 4),
				    D3D11_USAGE_DEFAULT,
				    D3D11_BIND_CONSTANT_BUFFER,
				    0,
				    0,
				    0};
		const D3D11_SUBRESOURCE_DATA init{padded.data(), 0, 0};
		ASSERT_EQ(dev->CreateBuffer(&d, &init, &constants), S_OK);
		ID3D11Buffer *buffers[] = {constants};
		ctx->PSSetConstantBuffers(0, 1, buffers);
	}

	/* A quad of the target's top-left quarter, as a strip. */
	void use_quad_vertices(float right = 0.0f, float bottom = 0.0f)
	{
		// Top left, top right, bottom left, bottom right: as a strip, both triangles are clockwise
		// on screen, which the culling cases rely on. With right and bottom at 0 the edges fall at
		// (0 + 1) / 2 * 8 = 4, so columns and rows 0 to 3 are covered.
		const float quad[] = {-1, 1, right, 1, -1, bottom, right, bottom};
		D3D11_BUFFER_DESC d{
		    sizeof(quad), D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
		const D3D11_SUBRESOURCE_DATA init{quad, 0, 0};
		ASSERT_EQ(dev->CreateBuffer(&d, &init, &vertices), S_OK);
		ID3D11Buffer *buffers[] = {vertices};
		// One vertex is two floats, 8 bytes, matching the R32G32 element that use_shaders declares
		// at offset 0.
		const UINT stride = 8, offset = 0;
		ctx->IASetVertexBuffers(0, 1, buffers, &stride, &offset);
	}

	// Copies the target into a staging texture of the same size and format, since the target
	// itself has no CPU access, and returns the mapped bytes. If the staging texture cannot be
	// created the result is empty, which pixel turns into a colour no test expects.
	std::vector<uint8_t> read_back()
	{
		D3D11_TEXTURE2D_DESC d;
		target->GetDesc(&d);
		d.Usage = D3D11_USAGE_STAGING;
		// A staging texture cannot be bound to the pipeline, so the render target flag taken over
		// from the target's description has to go.
		d.BindFlags = 0;
		d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
		held<ID3D11Texture2D> staging;
		EXPECT_EQ(dev->CreateTexture2D(&d, nullptr, &staging), S_OK);
		if (!staging.p)
			return {};
		ctx->CopyResource(staging, target);
		D3D11_MAPPED_SUBRESOURCE mapped;
		EXPECT_EQ(ctx->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
		std::vector<uint8_t> out((uint8_t *)mapped.pData,
					 (uint8_t *)mapped.pData + mapped.DepthPitch);
		ctx->Unmap(staging, 0);
		return out;
	}

	static rgba pixel(const std::vector<uint8_t> &bytes, UINT x, UINT y)
	{
		// Assumes four bytes per pixel and rows that follow each other without padding, 32 bytes
		// apart. Pixel (1, 1) starts at (1 * 8 + 1) * 4 = 36.
		const size_t at = ((size_t)y * target_size + x) * 4;
		// Too few bytes give -1 in each channel. That is within the tolerance of 0, but the alpha
		// check still fails, because the colours expected here have an alpha of 128 or more.
		if (bytes.size() < at + 4)
			return {-1, -1, -1, -1};
		return {bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]};
	}

	// Allows a difference of 1 per channel, since a value such as 0.5 * 255 = 127.5 may be stored
	// as 127 or 128.
	static void expect_near(const rgba &got, const rgba &want, const char *where)
	{
		for (int i = 0; i < 4; i++)
			EXPECT_NEAR(got[i], want[i], 1)
			    << where << " channel " << i << ": " << got[0] << "," << got[1] << ","
			    << got[2] << "," << got[3];
	}

	void TearDown() override
	{
		// Unbinds everything first, so the context holds no references to the objects released
		// below. The null checks matter because TearDown also runs when an ASSERT in SetUp stopped
		// it before the device existed.
		if (ctx)
			ctx->ClearState();
		layout.reset();
		vs.reset();
		ps.reset();
		constants.reset();
		vertices.reset();
		rtv.reset();
		target.reset();
		if (ctx)
			ctx->Release();
		if (dev)
			dev->Release();
	}

	pD3DCompile compiler = nullptr;
	// Plain pointers, released by hand in TearDown after the objects created from them.
	ID3D11Device *dev = nullptr;
	ID3D11DeviceContext *ctx = nullptr;
	held<ID3D11Texture2D> target;
	held<ID3D11RenderTargetView> rtv;
	held<ID3D11VertexShader> vs;
	held<ID3D11PixelShader> ps;
	held<ID3D11InputLayout> layout;
	held<ID3D11Buffer> constants;
	held<ID3D11Buffer> vertices;
};

// The colour the target is cleared to, with alpha 1 stored as 255.
const rgba black = {0, 0, 0, 255};

/* HLSL's packing of the global constants, read back as colours. */
TEST_F(D3D11GlDraw, ConstantsReadWhereHlslPacksThem)
{
	// The word indices follow from HLSL's 16-byte registers. The matrix starts at byte 32, word 8,
	// with one column per register, so row 1 is at 8 + 1, then every fourth word: 9, 13, 17, 21.
	// Array elements also start a register each, at words 4, 8 and 12, but the float after the
	// array fits behind its last element, at word 13.
	struct {
		const char *what;
		const char *ps;
		/* Float values by word index of the constant data. */
		std::vector<std::pair<int, float>> words;
		// Words scaled by 255 and rounded: 0.25 gives 63.75, stored as 64, 0.5 gives 128 and 0.75
		// gives 191.
		rgba expected;
	} cases[] = {
	    {"a float at 0, a float2 at 4",
	     "uniform float a; uniform float2 b; uniform float3 c; uniform float4x4 m;\n"
	     "float4 main() : SV_Target { return float4(a, b, 1.0); }",
	     {{0, 0.25f}, {1, 0.5f}, {2, 0.75f}},
	     {64, 128, 191, 255}},
	    {"a float3 at 16",
	     "uniform float a; uniform float2 b; uniform float3 c; uniform float4x4 m;\n"
	     "float4 main() : SV_Target { return float4(c, 1.0); }",
	     {{4, 0.75f}, {5, 0.5f}, {6, 0.25f}},
	     {191, 128, 64, 255}},
	    {"a float4x4 at 32, a column per register",
	     "uniform float a; uniform float2 b; uniform float3 c; uniform float4x4 m;\n"
	     "float4 main() : SV_Target { return m[1]; }",
	     {{9, 0.25f}, {13, 0.5f}, {17, 0.75f}, {21, 1.0f}},
	     {64, 128, 191, 255}},
	    {"a float after a float3 fills its register",
	     "uniform float3 c; uniform float f;\n"
	     "float4 main() : SV_Target { return float4(c, f); }",
	     {{0, 0.25f}, {1, 0.5f}, {2, 0.75f}, {3, 0.5f}},
	     {64, 128, 191, 128}},
	    {"each element of a float[3] in its own register",
	     "uniform float f; uniform float arr[3]; uniform float after;\n"
	     "float4 main() : SV_Target { return float4(arr[0], arr[1], arr[2], after); }",
	     {{0, 1.0f}, {4, 0.25f}, {8, 0.5f}, {12, 0.75f}, {13, 0.5f}},
	     {64, 128, 191, 128}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Six registers of zeros, enough for the highest index used, 21. A read from the wrong
		// place then mostly yields 0 instead of the expected value.
		std::vector<float> data(24, 0.0f);
		for (const auto &[word, value] : c.words)
			data[word] = value;
		// This shader takes no vertex data, so no layout or vertex buffer is needed, and its three
		// corners are clockwise, so default culling keeps the triangle.
		use_shaders(corner_triangle_vs, c.ps);
		set_constants(data);
		const FLOAT clear[4] = {0, 0, 0, 1};
		// Removes the previous case's triangle, which covered the same pixels and could hide a
		// draw that did nothing.
		ctx->ClearRenderTargetView(rtv, clear);
		ctx->Draw(3, 0);
		const auto bytes = read_back();
		expect_near(pixel(bytes, 1, 1), c.expected, "inside");
		expect_near(pixel(bytes, 6, 6), black, "outside");
	}
}

TEST_F(D3D11GlDraw, StripsIndicesAndTheVertexId)
{
	const rgba red = {255, 0, 0, 255};
	struct probe {
		UINT x, y;
		rgba colour;
	};
	/* Top-left lit; the right and bottom halves not. */
	const std::vector<probe> top_left = {
	    {1, 1, red}, {6, 1, black}, {1, 6, black}, {6, 6, black}};
	/* The top half lit. */
	const std::vector<probe> top = {{1, 1, red}, {6, 1, red}, {1, 6, black}, {6, 6, black}};

	/* A strip of four vertices. */
	use_shaders(position_vs, colour_ps);
	set_constants({1, 0, 0, 1});
	use_quad_vertices();
	ctx->Draw(4, 0);
	auto bytes = read_back();
	for (const auto &p : top_left)
		expect_near(pixel(bytes, p.x, p.y), p.colour, "strip");

	/* Six 16-bit indices over the top half's corners, from index 1 on. */
	const FLOAT clear[4] = {0, 0, 0, 1};
	ctx->ClearRenderTargetView(rtv, clear);
	// Stretches the quad to the right edge: columns 0 to 7, rows 0 to 3. The lit area now differs
	// from the first draw's, so a leftover result cannot pass.
	use_quad_vertices(1.0f, 0.0f);
	// The leading 99 is a decoy that the draw's start index of 1 skips; no such vertex exists in
	// the buffer. The rest forms triangles 0, 1, 2 and 2, 1, 3, both clockwise.
	const uint16_t indices[] = {99, 0, 1, 2, 2, 1, 3};
	D3D11_BUFFER_DESC d{sizeof(indices), D3D11_USAGE_DEFAULT, D3D11_BIND_INDEX_BUFFER, 0, 0, 0};
	const D3D11_SUBRESOURCE_DATA init{indices, 0, 0};
	held<ID3D11Buffer> index_buffer;
	ASSERT_EQ(dev->CreateBuffer(&d, &init, &index_buffer), S_OK);
	ctx->IASetIndexBuffer(index_buffer, DXGI_FORMAT_R16_UINT, 0);
	// The indices spell out whole triangles; read as a strip, they would form others.
	ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
	ctx->DrawIndexed(6, 1, 0);
	bytes = read_back();
	for (const auto &p : top)
		expect_near(pixel(bytes, p.x, p.y), p.colour, "indexed");

	/* No buffers at all: the vertex id places the corners. */
	ctx->ClearRenderTargetView(rtv, clear);
	layout.reset();
	// Drops the layout, the vertex and index buffers and the constants, so the next draw can only
	// use the vertex id. It also drops the viewport, target and topology, which are therefore set
	// again below, while the target keeps its cleared contents.
	ctx->ClearState();
	const D3D11_VIEWPORT vp{0, 0, (float)target_size, (float)target_size, 0, 1};
	ctx->RSSetViewports(1, &vp);
	ID3D11RenderTargetView *views[] = {rtv};
	ctx->OMSetRenderTargets(1, views, nullptr);
	ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
	use_shaders(corner_triangle_vs, colour_ps);
	set_constants({1, 0, 0, 1});
	ctx->Draw(3, 0);
	bytes = read_back();
	expect_near(pixel(bytes, 1, 1), red, "vertex id");
	expect_near(pixel(bytes, 6, 6), black, "vertex id");
}

/* The pixel shader declares its inputs in another order than the vertex
 * shader writes them: they meet by semantic. */
TEST_F(D3D11GlDraw, StagesMeetBySemantic)
{
	// Red comes from the first output and green from the second, so a correct match gives yellow.
	// If the two were swapped, a.r and b.g would both be 0 and the pixel black.
	use_shaders("struct Out { float4 pos : SV_Position; float4 a : TEXCOORD0;"
		    " float4 b : COLOR1; };\n"
		    "Out main(float2 pos : POSITION)\n"
		    "{ Out o; o.pos = float4(pos, 0.0, 1.0); o.a = float4(1.0, 0.0, 0.0, 1.0);"
		    " o.b = float4(0.0, 1.0, 0.0, 1.0); return o; }",
		    "struct In { float4 b : COLOR1; float4 pos : SV_Position;"
		    " float4 a : TEXCOORD0; };\n"
		    "float4 main(In i) : SV_Target { return float4(i.a.r, i.b.g, 0.0, 1.0); }");
	use_quad_vertices();
	ctx->Draw(4, 0);
	const auto bytes = read_back();
	expect_near(pixel(bytes, 1, 1), {255, 255, 0, 255}, "inside");
	expect_near(pixel(bytes, 6, 6), black, "outside");
}

/* One texture read through a clamping and a wrapping sampler past its right
 * edge: the first gives the right column, the second the left. */
TEST_F(D3D11GlDraw, OneTextureThroughTwoSamplers)
{
	// Only the red channel of the top row matters: 200 on the left, 50 on the right. The bottom
	// row is 0, so reading the wrong row shows as well.
	const uint8_t texels[] = {200, 0, 0, 255, 50, 0, 0, 255, /* top row */
				  0,   0, 0, 255, 0,  0, 0, 255};
	D3D11_TEXTURE2D_DESC d{};
	d.Width = d.Height = 2;
	d.MipLevels = d.ArraySize = 1;
	d.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
	d.SampleDesc = {1, 0};
	d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
	// The row pitch is 8 bytes: two texels of four bytes.
	const D3D11_SUBRESOURCE_DATA init{texels, 8, 0};
	held<ID3D11Texture2D> tex;
	ASSERT_EQ(dev->CreateTexture2D(&d, &init, &tex), S_OK);
	held<ID3D11ShaderResourceView> view;
	ASSERT_EQ(dev->CreateShaderResourceView(tex, nullptr, &view), S_OK);
	D3D11_SAMPLER_DESC s{};
	// Point filtering returns one texel unchanged, so the expected values are the texels
	// themselves.
	s.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
	s.AddressU = s.AddressV = s.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
	s.MaxLOD = 1000;
	held<ID3D11SamplerState> clamp, wrap;
	ASSERT_EQ(dev->CreateSamplerState(&s, &clamp), S_OK);
	s.AddressU = s.AddressV = s.AddressW = D3D11_TEXTURE_ADDRESS_WRAP;
	ASSERT_EQ(dev->CreateSamplerState(&s, &wrap), S_OK);

	// At u = 1.25 clamping stays on the right column, 50, and wrapping takes u = 0.25, the left
	// column, 200. v = 0.25 is the top row. Load addresses texel (1, 0) directly, without a
	// sampler, and gives 50.
	use_shaders(corner_triangle_vs,
		    "Texture2D image; SamplerState clamped; SamplerState wrapped;\n"
		    "float4 main() : SV_Target {\n"
		    "  float2 uv = float2(1.25, 0.25);\n"
		    "  return float4(image.Sample(clamped, uv).r, image.Sample(wrapped, uv).r,"
		    " image.Load(int3(1, 0, 0)).r, 1.0); }");
	ID3D11ShaderResourceView *views[] = {view};
	ctx->PSSetShaderResources(0, 1, views);
	// Slots follow the order of declaration in the shader, clamped then wrapped. Swapping them
	// would exchange the expected red and green.
	ID3D11SamplerState *samplers[] = {clamp, wrap};
	ctx->PSSetSamplers(0, 2, samplers);
	ctx->Draw(3, 0);
	const auto bytes = read_back();
	expect_near(pixel(bytes, 1, 1), {50, 200, 50, 255}, "inside");
	expect_near(pixel(bytes, 6, 6), black, "outside");
}

/* Pipeline states against the quad of the top-left quarter, drawn
 * half-transparent red over blue. */
TEST_F(D3D11GlDraw, StatesDecideThePixels)
{
	// Same size and sample count as the colour target, as both are bound together.
	D3D11_TEXTURE2D_DESC dd{};
	dd.Width = dd.Height = target_size;
	dd.MipLevels = dd.ArraySize = 1;
	dd.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
	dd.SampleDesc = {1, 0};
	dd.BindFlags = D3D11_BIND_DEPTH_STENCIL;
	held<ID3D11Texture2D> depth_tex;
	ASSERT_EQ(dev->CreateTexture2D(&dd, nullptr, &depth_tex), S_OK);
	held<ID3D11DepthStencilView> dsv;
	ASSERT_EQ(dev->CreateDepthStencilView(depth_tex, nullptr, &dsv), S_OK);

	use_shaders(position_vs, colour_ps);
	set_constants({1, 0, 0, 0.5f});
	use_quad_vertices();

	// The quad's colour has alpha 0.5, stored as 128 when blending is off.
	const rgba blue = {0, 0, 255, 255}, red = {255, 0, 0, 128};
	// Source alpha 0.5 over blue: red is 1 * 0.5 and blue 1 * (1 - 0.5), both 128. Alpha uses a
	// source factor of ONE, so it is 0.5 + 1 * (1 - 0.5) = 1, stored as 255.
	const rgba mixed = {128, 0, 128, 255};

	D3D11_BLEND_DESC blend{};
	blend.RenderTarget[0] = {1,
				 D3D11_BLEND_SRC_ALPHA,
				 D3D11_BLEND_INV_SRC_ALPHA,
				 D3D11_BLEND_OP_ADD,
				 D3D11_BLEND_ONE,
				 D3D11_BLEND_INV_SRC_ALPHA,
				 D3D11_BLEND_OP_ADD,
				 D3D11_COLOR_WRITE_ENABLE_ALL};
	D3D11_RASTERIZER_DESC raster{D3D11_FILL_SOLID, D3D11_CULL_BACK, 0, 0, 0, 0, 1, 0, 0, 0};
	const D3D11_DEPTH_STENCILOP_DESC keep{D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
					      D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS};
	// The stencil test is off in this base description, and its operations keep the stored value,
	// so the cleared 1 is never altered by a draw.
	D3D11_DEPTH_STENCIL_DESC depth{
	    1, D3D11_DEPTH_WRITE_MASK_ALL, D3D11_COMPARISON_LESS, 0, 0xFF, 0xFF, keep, keep};

	// One row of the table: set changes the pipeline after the loop has put it back to its
	// defaults, and the two colours are what the draw must leave.
	struct state_case {
		const char *what;
		std::function<void(ID3D11Device *, ID3D11DeviceContext *)> set;
		/* At (1, 1), in the quad, and at (5, 5), outside it. */
		rgba inside, outside;
	};
	// Returns a setter that carries its own copy of the description. The state object's local
	// reference ends with the setter; the context's binding keeps the object alive for the draw.
	auto blend_with = [](D3D11_BLEND_DESC b) {
		return [b](ID3D11Device *d, ID3D11DeviceContext *c) {
			held<ID3D11BlendState> s;
			ASSERT_EQ(d->CreateBlendState(&b, &s), S_OK);
			c->OMSetBlendState(s, nullptr, 0xFFFFFFFF);
		};
	};
	auto raster_with = [](D3D11_RASTERIZER_DESC r) {
		return [r](ID3D11Device *d, ID3D11DeviceContext *c) {
			held<ID3D11RasterizerState> s;
			ASSERT_EQ(d->CreateRasterizerState(&r, &s), S_OK);
			c->RSSetState(s);
			// Covers pixel (0, 0) alone and takes effect only where ScissorEnable is set. The
			// probe at (1, 1) lies outside it, so the scissored case expects blue there.
			const D3D11_RECT rect{0, 0, 1, 1};
			c->RSSetScissorRects(1, &rect);
		};
	};
	auto depth_with = [](D3D11_DEPTH_STENCIL_DESC ds, UINT ref) {
		return [ds, ref](ID3D11Device *d, ID3D11DeviceContext *c) {
			held<ID3D11DepthStencilState> s;
			ASSERT_EQ(d->CreateDepthStencilState(&ds, &s), S_OK);
			c->OMSetDepthStencilState(s, ref);
		};
	};
	D3D11_BLEND_DESC masked = blend;
	// With blending off, red 255 and alpha 128 are written as they are, while green and blue keep
	// the cleared 0 and 255.
	masked.RenderTarget[0].BlendEnable = 0;
	masked.RenderTarget[0].RenderTargetWriteMask =
	    D3D11_COLOR_WRITE_ENABLE_RED | D3D11_COLOR_WRITE_ENABLE_ALPHA;
	D3D11_RASTERIZER_DESC cull_front = raster, ccw_front = raster, scissored = raster;
	cull_front.CullMode = D3D11_CULL_FRONT;
	ccw_front.FrontCounterClockwise = 1;
	scissored.ScissorEnable = 1;
	D3D11_DEPTH_STENCIL_DESC greater = depth, stencil_equal = depth;
	// The quad lies at depth 0 and the buffer is cleared to 0.5, so LESS passes and GREATER fails.
	greater.DepthFunc = D3D11_COMPARISON_GREATER;
	// Depth stays on with LESS, which the quad passes, so the stencil comparison alone decides
	// these cases.
	stencil_equal.StencilEnable = 1;
	stencil_equal.FrontFace.StencilFunc = stencil_equal.BackFace.StencilFunc =
	    D3D11_COMPARISON_EQUAL;

	const std::vector<state_case> cases = {
	    {"defaults write the colour", [](auto, auto) {}, red, blue},
	    {"alpha blending", blend_with(blend), mixed, blue},
	    {"colour writes masked to red and alpha", blend_with(masked), {255, 0, 255, 128}, blue},
	    {"clockwise is the front: culling the front hides the quad", raster_with(cull_front),
	     blue, blue},
	    {"counter-clockwise front: culling the back hides the quad", raster_with(ccw_front),
	     blue, blue},
	    {"scissor keeps the top-left pixel only", raster_with(scissored), blue, blue},
	    {"the viewport's lower-right quarter moves the quad there",
	     [&](ID3D11Device *, ID3D11DeviceContext *c) {
		     // The quad fills the top-left quarter of whatever viewport is set. In this one that
		     // is columns and rows 4 and 5, so it reaches (5, 5) but not (6, 6).
		     const D3D11_VIEWPORT vp{4, 4, 4, 4, 0, 1};
		     c->RSSetViewports(1, &vp);
	     },
	     blue, red},
	    {"depth 0 passes LESS against 0.5", depth_with(depth, 0), red, blue},
	    {"depth 0 fails GREATER against 0.5", depth_with(greater, 0), blue, blue},
	    {"stencil EQUAL to the cleared 1 passes", depth_with(stencil_equal, 1), red, blue},
	    {"stencil EQUAL to 2 fails", depth_with(stencil_equal, 2), blue, blue},
	};
	const FLOAT clear[4] = {0, 0, 1, 1};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Everything a setter may have changed goes back to its default, with null meaning the
		// default state, so cases do not depend on their order.
		const D3D11_VIEWPORT vp{0, 0, (float)target_size, (float)target_size, 0, 1};
		ctx->RSSetViewports(1, &vp);
		ctx->RSSetState(nullptr);
		ctx->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
		ctx->OMSetDepthStencilState(nullptr, 0);
		ID3D11RenderTargetView *views[] = {rtv};
		ctx->OMSetRenderTargets(1, views, dsv);
		ctx->ClearRenderTargetView(rtv, clear);
		// Needed for each case: a passing draw writes depth 0, and the next quad at depth 0 would
		// then fail LESS.
		ctx->ClearDepthStencilView(dsv, D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 0.5f, 1);
		c.set(dev, ctx);
		ctx->Draw(4, 0);
		const auto bytes = read_back();
		expect_near(pixel(bytes, 1, 1), c.inside, "at 1,1");
		expect_near(pixel(bytes, 5, 5), c.outside, "at 5,5");
		// Right of the quad in all of these cases, including the moved viewport, so it has to keep
		// the clear colour.
		expect_near(pixel(bytes, 6, 1), blue, "at 6,1");
	}
}

TEST_F(D3D11GlDraw, SrgbTargetEncodes)
{
	target.reset();
	rtv.reset();
	make_target(DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
	use_shaders(corner_triangle_vs, colour_ps);
	// A target that did not encode would hold about 128 and 51 for red and green. Alpha is stored
	// linearly in sRGB formats.
	set_constants({0.5f, 0.2f, 1.0f, 1.0f});
	ctx->Draw(3, 0);
	const auto bytes = read_back();
	/* 0.5 and 0.2 encoded; 1 stays 1. */
	expect_near(pixel(bytes, 1, 1), {188, 124, 255, 255}, "inside");
	expect_near(pixel(bytes, 6, 6), black, "outside");
}

} // namespace

namespace
{

/* Byte code is caller input: whatever does not hold is refused before GL
 * sees it. */
TEST_F(D3D11GlDraw, ByteCodeIsCheckedFirst)
{
	/* Its constants' block carries member decorations. */
	const auto vertex = code("uniform float2 shift;\n"
				 "float4 main(float2 pos : POSITION) : SV_Position"
				 " { return float4(pos + shift, 0.0, 1.0); }",
				 "vs_4_0");
	ASSERT_GT(vertex.size(), 20u);
	// Gives each case a fresh copy as 32-bit words, so damage done for one does not reach another.
	auto words = [&] {
		std::vector<uint32_t> w(vertex.size() / 4);
		memcpy(w.data(), vertex.data(), vertex.size());
		return w;
	};
	/* Our header's four words come first. */
	auto huge_bound = words();
	// Word 3 of the body, counted after the four header words, holds the id bound.
	huge_bound[4 + 3] = 0x40000000;
	auto foreign = words();
	foreign[0] = 0x07230203;
	auto other_stage = words();
	other_stage[2] = 1;
	/* The first member decoration's member index far out. */
	auto far_member = words();
	bool decorated = false;
	// Walks the instructions from behind the body's own five leading words. Each one starts with a
	// word holding its length in words in the upper half and its kind in the lower half, so adding
	// the length reaches the next.
	for (size_t at = 4 + 5; !decorated && at < far_member.size(); at += far_member[at] >> 16)
		if ((far_member[at] & 0xffff) == 72) {
			far_member[at + 2] = 0x20000001;
			decorated = true;
		}
	// Without a decoration to damage, far_member would still be valid code and its case would test
	// nothing.
	ASSERT_TRUE(decorated);
	auto cut = words();
	cut.resize(cut.size() / 2);
	// The header's length is made to agree with the shortened body, in bytes, so the refusal has
	// to come from the contents. For 100 words cut to 50 it becomes 46 * 4 = 184.
	cut[3] = (uint32_t)(cut.size() - 4) * 4;
	struct {
		const char *what;
		std::vector<uint32_t> code;
		// Passed separately from the vector's size, so a case can hand over intact code with a
		// length that is 4 bytes short.
		size_t bytes;
	} cases[] = {
	    {"no code", {}, 0},
	    {"shorter than its header says", words(), vertex.size() - 4},
	    {"not our container", foreign, vertex.size()},
	    {"a pixel shader's header", other_stage, vertex.size()},
	    {"cut short", cut, cut.size() * 4},
	    {"an id bound past any shader", huge_bound, vertex.size()},
	    {"a member index past its struct", far_member, vertex.size()},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		held<ID3D11VertexShader> shader;
		EXPECT_EQ(dev->CreateVertexShader(c.code.data(), c.bytes, nullptr, &shader),
			  E_INVALIDARG);
		EXPECT_EQ(shader.p, nullptr);
		/* the reason is kept for the caller's log */
		EXPECT_STRNE(d3d11gl_shader_log(), "");
	}
	/* Vertex code is not a pixel shader. */
	held<ID3D11PixelShader> pixel;
	EXPECT_EQ(dev->CreatePixelShader(vertex.data(), vertex.size(), nullptr, &pixel),
		  E_INVALIDARG);
	EXPECT_STRNE(d3d11gl_shader_log(), "");
	held<ID3D11VertexShader> good;
	// The undamaged code is accepted, which shows that the refusals above come from the changes.
	// Success also empties the log left by the previous failure.
	EXPECT_EQ(dev->CreateVertexShader(vertex.data(), vertex.size(), nullptr, &good), S_OK);
	EXPECT_STREQ(d3d11gl_shader_log(), "");
	/* An input the shader reads needs an element; one it does not read may
	 * be anything. */
	const D3D11_INPUT_ELEMENT_DESC other[] = {
	    {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0}};
	// The shader reads POSITION, and this list offers only TEXCOORD.
	EXPECT_EQ(dev->CreateInputLayout(other, 1, vertex.data(), vertex.size(), &layout),
		  E_INVALIDARG);
	const D3D11_INPUT_ELEMENT_DESC both[] = {
	    {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
	    {"VERTEXID", 0, DXGI_FORMAT_R32_UINT, 1, 0, D3D11_INPUT_PER_VERTEX_DATA, 0}};
	// VERTEXID matches no input of the shader and is accepted beside the POSITION element that
	// does.
	EXPECT_EQ(dev->CreateInputLayout(both, 2, vertex.data(), vertex.size(), &layout), S_OK);
}

} // namespace
