/*
 * Drives the OpenGL back end's device calls directly and compares three things: what the calls
 * return, what the device record holds and what GL or EGL itself reports. The first tests create
 * their own devices to check creation, context hand-over and threads; the later ones use the
 * GlTest fixture, whose context is already entered. Log expectations use LogCapture's
 * "level:text;" form, where refused calls give a reason at level 100 followed by the name of the
 * failed call. An exact comparison therefore also fails on an extra or reordered line.
 */
#include "gl_fixture.hpp"
#include "gl_test_shader.hpp"

#include <epoxy/egl.h>

#include <cmath>
#include <thread>

TEST(GlDeviceCreate, IdentityAndStartLog)
{
	unsetenv("DISPLAY");
	// The capture has to be in place before device_create, which writes the lines checked below.
	LogCapture log;
	gs_device_t *device = nullptr;
	ASSERT_EQ(device_create(&device, 0), GS_SUCCESS);
	ASSERT_NE(device, nullptr);

	EXPECT_STREQ(device_get_name(), "OpenGL");
	EXPECT_EQ(device_get_type(), GS_DEVICE_OPENGL);
	EXPECT_STREQ(device_preprocessor_name(), "_OPENGL");

	// Adapter and version text depend on the driver, so only the fixed start of each line is
	// searched for.
	EXPECT_NE(log.lines.find("300:Initializing OpenGL...;"), std::string::npos);
	EXPECT_NE(log.lines.find("300:Loading up OpenGL on adapter "), std::string::npos);
	EXPECT_NE(log.lines.find("300:OpenGL loaded successfully, version "), std::string::npos);

	/* Handed back with no context current on any thread. */
	EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
	device_enter_context(device);
	// The device object handed out is the EGL context itself, so it can be compared with the one
	// EGL reports as current.
	EXPECT_EQ(eglGetCurrentContext(), (EGLContext)device_get_device_obj(device));
	EXPECT_NE(device_get_device_obj(device), nullptr);
	EXPECT_EQ(device->copy_type, GL_COPY_ARB);
	device_leave_context(device);
	EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);

	/* Destroyed inside its context, as the core does. */
	device_enter_context(device);
	device_destroy(device);
}

// Both devices are alive at once, and the first is destroyed before the second is ever entered.
// Making a texture on the second shows that its display and context survived.
TEST(GlDeviceCreate, TwoDevicesShareTheDisplay)
{
	unsetenv("DISPLAY");
	gs_device_t *a = nullptr;
	gs_device_t *b = nullptr;
	ASSERT_EQ(device_create(&a, 0), GS_SUCCESS);
	ASSERT_EQ(device_create(&b, 0), GS_SUCCESS);

	/* Destroying one leaves the other working. */
	device_enter_context(a);
	device_destroy(a);
	device_enter_context(b);
	gs_texture_t *tex = device_texture_create(b, 4, 4, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
	EXPECT_NE(tex, nullptr);
	gs_texture_destroy(tex);
	device_destroy(b);
}

TEST(GlDeviceCreate, EnteredFromAnotherThread)
{
	unsetenv("DISPLAY");
	gs_device_t *device = nullptr;
	ASSERT_EQ(device_create(&device, 0), GS_SUCCESS);

	/* Made on this thread, drawn on another, as the core's graphics
	 * thread does; then back here. */
	uint8_t pixel[4] = {};
	// An EGL context can be current on only one thread at a time, so the worker leaves it before
	// it ends; otherwise entering it again below would fail.
	std::thread worker([&] {
		device_enter_context(device);
		gs_texture_t *tex =
		    device_texture_create(device, 4, 4, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
		device_set_render_target(device, tex, nullptr);
		struct vec4 color;
		vec4_set(&color, 0.0f, 1.0f, 0.0f, 1.0f);
		device_clear(device, GS_CLEAR_COLOR, &color, 1.0f, 0);
		device_set_render_target(device, nullptr, nullptr);
		// Reads the texture with plain GL calls: 4 x 4 pixels of 4 bytes fill the 64-byte buffer,
		// and the first pixel is passed out.
		glBindTexture(GL_TEXTURE_2D, tex->texture);
		uint8_t px[64];
		glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
		glBindTexture(GL_TEXTURE_2D, 0);
		memcpy(pixel, px, 4);
		gs_texture_destroy(tex);
		device_leave_context(device);
	});
	// The join also orders the memory accesses: pixel is written by the worker and may be read
	// here only after it has finished.
	worker.join();
	EXPECT_EQ(pixel[1], 0xFF);
	EXPECT_EQ(pixel[0], 0x00);

	device_enter_context(device);
	EXPECT_EQ(eglGetCurrentContext(), (EGLContext)device_get_device_obj(device));
	device_destroy(device);
}

/* Clears, targets, viewports, stage checks and refused draws as the core's
 * calls see them run on both back ends (test_device_calls.cpp); here the
 * OpenGL back end's own state and lines. */

TEST_F(GlTest, RenderTargetChecksAndState)
{
	// Made without GS_RENDER_TARGET, so it fails the flag check; the cube and the 2D target have
	// the flag and fail on their texture type instead.
	gs_texture_t *plain = device_texture_create(device, 8, 8, GS_RGBA, 1, nullptr, 0);
	gs_texture_t *cube =
	    device_cubetexture_create(device, 8, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
	gs_texture_t *target =
	    device_texture_create(device, 8, 8, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
	gs_zstencil_t *zs = device_zstencil_create(device, 8, 8, GS_Z24_S8);
	ASSERT_TRUE(plain && cube && target && zs);

	{
		LogCapture log;
		device_set_render_target(device, plain, nullptr);
		device_set_render_target(device, cube, nullptr);
		device_set_cube_render_target(device, target, 0, nullptr);
		device_set_render_target_with_color_space(device, plain, nullptr, GS_CS_SRGB_16F);
		EXPECT_EQ(log.lines, "100:Texture is not a render target;"
				     "100:device_set_render_target (GL) failed;"
				     "100:Texture is not a 2D texture;"
				     "100:device_set_render_target (GL) failed;"
				     "100:Texture is not a cube texture;"
				     "100:device_set_cube_render_target (GL) failed;"
				     "100:Texture is not a render target;"
				     "100:device_set_render_target_with_color_space (GL) failed;");
	}
	// None of the four refused calls left a target behind.
	EXPECT_EQ(device_get_render_target(device), nullptr);

	device_set_render_target_with_color_space(device, target, zs, GS_CS_709_EXTENDED);
	EXPECT_EQ(device_get_render_target(device), target);
	EXPECT_EQ(device_get_zstencil_target(device), zs);
	EXPECT_EQ(device_get_color_space(device), GS_CS_709_EXTENDED);

	// Asks GL as well as the device record, since the record alone would not show that the
	// framebuffer was really bound and the depth buffer attached.
	GLint bound = 0;
	glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
	EXPECT_EQ((GLuint)bound, target->fbo->fbo);
	GLint depth_name = 0;
	glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
					      GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &depth_name);
	EXPECT_EQ((GLuint)depth_name, zs->buffer);

	/* Back to the window: framebuffer 0, and the colour space is taken
	 * as given every time. */
	device_set_render_target(device, nullptr, nullptr);
	EXPECT_EQ(device_get_render_target(device), nullptr);
	// The plain call carries no colour space and sets GS_CS_SRGB, replacing the GS_CS_709_EXTENDED
	// given earlier.
	EXPECT_EQ(device_get_color_space(device), GS_CS_SRGB);
	glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
	EXPECT_EQ(bound, 0);
	EXPECT_EQ(device->cur_fbo, nullptr);

	gs_zstencil_destroy(zs);
	gs_texture_destroy(target);
	gs_cubetexture_destroy(cube);
	gs_texture_destroy(plain);
}

TEST_F(GlTest, CubeSidesAreAttachedInTurn)
{
	gs_texture_t *cube =
	    device_cubetexture_create(device, 4, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
	ASSERT_NE(cube, nullptr);
	EXPECT_EQ(gs_cubetexture_get_size(cube), 4u);

	// Each side gets its own red value, so a clear that lands on the wrong side shows up on
	// reading back.
	for (int side = 0; side < 6; side++) {
		device_set_cube_render_target(device, cube, side, nullptr);
		clear((float)side / 5.0f, 0.0f, 1.0f, 1.0f);
	}
	device_set_cube_render_target(device, nullptr, 0, nullptr);

	glBindTexture(GL_TEXTURE_CUBE_MAP, cube->texture);
	for (int side = 0; side < 6; side++) {
		uint8_t px[4 * 16] = {};
		// GL numbers the six cube faces consecutively from POSITIVE_X, so the side index can be
		// added to it.
		glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + side, 0, GL_RGBA, GL_UNSIGNED_BYTE,
			      px);
		// Side 2 was cleared with 2 / 5 = 0.4, which is stored as 0.4 * 255 = 102.
		EXPECT_EQ(px[0], (uint8_t)std::lround(side / 5.0 * 255.0)) << "side " << side;
		EXPECT_EQ(px[2], 0xFF);
	}
	glBindTexture(GL_TEXTURE_CUBE_MAP, 0);

	gs_cubetexture_destroy(cube);
}

TEST_F(GlTest, ViewportIsRecordedAsGiven)
{
	gs_texture_t *tex =
	    device_texture_create(device, 64, 32, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
	ASSERT_NE(tex, nullptr);
	device_set_render_target(device, tex, nullptr);

	/* Texture targets keep GL's origin: no flip. */
	device_set_viewport(device, 3, 5, 20, 10);
	gs_rect rect = {};
	device_get_viewport(device, &rect);
	EXPECT_EQ(rect.x, 3);
	EXPECT_EQ(rect.y, 5);
	EXPECT_EQ(rect.cx, 20);
	EXPECT_EQ(rect.cy, 10);

	// GL's own viewport must equal the recorded one, with y still 5 and not counted from the other
	// edge of the 32-pixel-high target.
	GLint vp[4] = {};
	glGetIntegerv(GL_VIEWPORT, vp);
	EXPECT_EQ(vp[0], 3);
	EXPECT_EQ(vp[1], 5);
	EXPECT_EQ(vp[2], 20);
	EXPECT_EQ(vp[3], 10);

	/* A refused size is still what the caller asked for. */
	{
		LogCapture log;
		// GL rejects a negative width, so the call logs a failure, yet the record below still
		// returns -1.
		device_set_viewport(device, 0, 0, -1, 4);
		EXPECT_NE(log.lines.find("100:device_set_viewport (GL) failed;"),
			  std::string::npos);
	}
	device_get_viewport(device, &rect);
	EXPECT_EQ(rect.cx, -1);

	gs_texture_destroy(tex);
}

TEST_F(GlTest, ScissorLimitsClear)
{
	gs_texture_t *tex =
	    device_texture_create(device, 32, 32, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
	ASSERT_NE(tex, nullptr);
	begin_target(tex);
	clear(0, 0, 0, 1);

	// The rectangle is x, y, width, height: it covers columns 4 to 13 and rows 8 to 13, the
	// half-open ranges tested below.
	gs_rect rect = {4, 8, 10, 6};
	device_set_scissor_rect(device, &rect);
	EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
	clear(1, 1, 1, 1);
	// A null rectangle switches the scissor test off, so it cannot clip later work.
	device_set_scissor_rect(device, nullptr);
	EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));

	uint32_t ls = 0;
	std::vector<uint8_t> px = read_texture(tex, &ls);
	for (uint32_t y = 0; y < 32; y++) {
		for (uint32_t x = 0; x < 32; x++) {
			bool inside = x >= 4 && x < 14 && y >= 8 && y < 14;
			// Inside is opaque white and outside is the opaque black of the first clear. ASSERT
			// stops at the first wrong pixel instead of reporting up to 1024 of them.
			ASSERT_EQ(rgba_at(px, ls, x, y), inside ? 0xFFFFFFFFu : 0x000000FFu)
			    << x << "," << y;
		}
	}
	gs_texture_destroy(tex);
}

// Compares the matrix as 16 consecutive floats starting at m.x.x, row after row, so elements 12 to
// 15 are the last row. The array reference makes the compiler insist on exactly 16 expected
// values.
static void expect_matrix(const matrix4 &m, const float (&expected)[16])
{
	const float *f = &m.x.x;
	for (int i = 0; i < 16; i++)
		EXPECT_NEAR(f[i], expected[i], 1e-6f) << "element " << i;
}

TEST_F(GlTest, ProjectionMatricesAndStack)
{
	device_ortho(device, 0.0f, 200.0f, 0.0f, 100.0f, -100.0f, 100.0f);
	// For 200 x 100 the x scale is 2 / 200 = 0.01 and the y scale 2 / (0 - 100) = -0.02. With the
	// offsets -1 and 1, the point (0, 0) lands at (-1, 1), the top left in clip space.
	const float ortho[16] = {0.01f, 0, 0, 0, 0, -0.02f, 0, 0, 0, 0, -0.01f, 0, -1, 1, 0, 1};
	expect_matrix(device->cur_proj, ortho);

	device_projection_push(device);
	device_frustum(device, -1.0f, 1.0f, 1.0f, -1.0f, 1.0f, 3.0f);
	// With near 1 and far 3, the depth terms are -(3 + 1) / (3 - 1) = -2 and -2 * 3 * 1 / (3 - 1)
	// = -3.
	const float frustum[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -2, -1, 0, 0, -3, 0};
	expect_matrix(device->cur_proj, frustum);

	// The push saved the orthographic matrix before device_frustum replaced it, so the pop has to
	// bring it back.
	device_projection_pop(device);
	expect_matrix(device->cur_proj, ortho);

	/* Popping an empty stack changes nothing. */
	device_projection_pop(device);
	expect_matrix(device->cur_proj, ortho);
}

TEST_F(GlTest, ShaderStageChecks)
{
	gs_shader_t *vs = test_color_vs(device);
	gs_shader_t *ps = test_color_ps(device);

	LogCapture log;
	// The shaders are swapped on purpose. Each call must refuse the wrong stage and leave its slot
	// null, before the right order is accepted below.
	device_load_vertexshader(device, ps);
	device_load_pixelshader(device, vs);
	EXPECT_EQ(log.lines, "100:Specified shader is not a vertex shader;"
			     "100:device_load_vertexshader (GL) failed;"
			     "100:Specified shader is not a pixel shader;"
			     "100:device_load_pixelshader (GL) failed;");
	EXPECT_EQ(device_get_vertex_shader(device), nullptr);
	EXPECT_EQ(device_get_pixel_shader(device), nullptr);

	device_load_vertexshader(device, vs);
	device_load_pixelshader(device, ps);
	EXPECT_EQ(device_get_vertex_shader(device), vs);
	EXPECT_EQ(device_get_pixel_shader(device), ps);

	test_shader_destroy(ps);
	test_shader_destroy(vs);
}

TEST_F(GlTest, PixelShaderFillsSamplerSlots)
{
	gs_sampler_info info = {};
	info.max_anisotropy = 1;
	gs_shader_t *ps = test_texture_ps(device, info);
	// Belongs to the test and not to a shader, so the test has to release it itself at the end.
	gs_samplerstate_t *extra = gl_sampler_create(device, &info);

	// Every slot starts out occupied, so the load must both install the shader's one sampler in
	// slot 0 and empty the slots it does not use.
	for (gs_samplerstate_t *&slot : device->cur_samplers)
		slot = extra;

	device_load_pixelshader(device, ps);
	EXPECT_EQ(device->cur_samplers[0], ps->samplers[0]);
	for (int i = 1; i < GS_MAX_SAMPLER_SLOTS; i++)
		EXPECT_EQ(device->cur_samplers[i], nullptr);

	/* No pixel shader leaves the slots alone. */
	device->cur_samplers[3] = extra;
	device_load_pixelshader(device, nullptr);
	EXPECT_EQ(device->cur_samplers[0], ps->samplers[0]);
	EXPECT_EQ(device->cur_samplers[3], extra);
	// The slot is emptied before extra is released, so the device keeps no pointer to it.
	device->cur_samplers[3] = nullptr;

	test_shader_destroy(ps);
	gl_sampler_release(extra);
}

// One refused draw: a false flag leaves that piece unset, count goes to device_draw, and message
// is the reason expected in the log. The name becomes the last part of the test's name.
struct draw_refusal {
	const char *name;
	bool vs, ps, vb, target;
	uint32_t count;
	const char *message;
};

// Joins the GlTest fixture with a parameter, so each case gets a fresh device with nothing loaded
// and no target set.
class GlDrawRefusal : public GlTest, public ::testing::WithParamInterface<draw_refusal>
{
};

TEST_P(GlDrawRefusal, RefusedDrawsNameTheMissingPiece)
{
	const draw_refusal &c = GetParam();
	gs_shader_t *vs = test_color_vs(device);
	gs_shader_t *ps = test_color_ps(device);
	// A strip of four points needs four colours, one for each vertex; the buffer takes over the
	// data made here.
	gs_vertexbuffer_t *vb = device_vertexbuffer_create(
	    device, make_vbdata(rect_strip(0, 0, 4, 4), {0, 0, 0, 0}), 0);
	gs_texture_t *tex =
	    device_texture_create(device, 4, 4, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);

	device_load_vertexshader(device, c.vs ? vs : nullptr);
	device_load_pixelshader(device, c.ps ? ps : nullptr);
	device_load_vertexbuffer(device, c.vb ? vb : nullptr);
	// Without this call the fresh device has neither a target nor a swap chain, which is the state
	// the last case needs.
	if (c.target)
		begin_target(tex);

	// Capturing starts after the setup, so only lines written by the draw are compared.
	LogCapture log;
	device_draw(device, GS_TRISTRIP, 0, c.count);
	EXPECT_EQ(log.lines, std::string("100:") + c.message + ";100:device_draw (GL) failed;");
	// The device's program list is still empty, so the draw was refused before any program was
	// linked.
	EXPECT_EQ(device->first_program, nullptr);

	gs_texture_destroy(tex);
	gs_vertexbuffer_destroy(vb);
	test_shader_destroy(ps);
	test_shader_destroy(vs);
}

// Each row leaves out exactly one piece, so the message can only come from that piece. googletest
// accepts only letters, digits and underscores in the names, and they must be unique.
INSTANTIATE_TEST_SUITE_P(Cases, GlDrawRefusal,
			 ::testing::Values(draw_refusal{"NoVertexShader", false, true, true, true,
							0, "No vertex shader specified"},
					   draw_refusal{"NoPixelShader", true, false, true, true, 0,
							"No pixel shader specified"},
					   draw_refusal{"NoVertexBuffer", true, true, false, true,
							0, "No vertex buffer specified"},
					   draw_refusal{"NoTarget", true, true, true, false, 4,
							"No active swap chain or render target"}),
			 [](const auto &info) { return std::string(info.param.name); });

// The fixture has unset DISPLAY, so there is no X server to look the window up on, and creation
// must return null with a logged reason.
TEST_F(GlTest, SwapChainNeedsAnX11Display)
{
	gs_swapchain_info info = {};
	info.window.id = 0x200001;
	info.cx = 64;
	info.cy = 64;
	info.format = GS_RGBA;

	LogCapture log;
	EXPECT_EQ(device_swapchain_create(device, &info), nullptr);
	EXPECT_EQ(log.lines, "100:Unable to get device context from window;"
			     "100:device_swapchain_create (GL) failed;");
}

TEST_F(GlTest, SizeQueriesWithoutSwapChain)
{
	LogCapture log;
	// Both start at 1, so the zeros below prove that the call wrote them even though there is no
	// swap chain.
	uint32_t cx = 1, cy = 1;
	device_get_size(device, &cx, &cy);
	EXPECT_EQ(cx, 0u);
	EXPECT_EQ(cy, 0u);
	EXPECT_EQ(device_get_width(device), 0u);
	EXPECT_EQ(device_get_height(device), 0u);
	device_resize(device, 10, 10);
	device_update_color_space(device);
	// Presenting and the four queries after it add nothing to the log, as the exact comparison at
	// the end shows.
	device_present(device);
	EXPECT_TRUE(device_is_present_ready(device));
	EXPECT_FALSE(device_is_monitor_hdr(device, nullptr));
	EXPECT_FALSE(device_gdi_texture_available());
	EXPECT_FALSE(device_shared_texture_available());
	// The last line comes from device_update_color_space, which logs under the name
	// device_display_change.
	EXPECT_EQ(log.lines, "200:device_get_size (GL): No active swap;"
			     "200:device_get_width (GL): No active swap;"
			     "200:device_get_height (GL): No active swap;"
			     "200:device_resize (GL): No active swap;"
			     "200:device_display_change (GL): No active swap;");
}
