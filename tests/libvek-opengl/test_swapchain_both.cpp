/* A frame presented into an X11 window through the core's calls on each back
 * end, read back from the server. */

#include "backend_fixture.hpp"
#include "xvfb_server.hpp"

#include <xcb/xcb.h>

#include <chrono>
#include <thread>

namespace
{

// One server serves the whole suite, while each test makes its own connection, window and device
// on it.
Xvfb xvfb;

class GlSwapChain : public ::testing::TestWithParam<const char *>
{
      protected:
	static void SetUpTestSuite() { ASSERT_TRUE(xvfb.start()); }
	static void TearDownTestSuite() { xvfb.stop(); }

	void SetUp() override
	{
		// A fatal failure here ends SetUp and skips the test body, but TearDown still runs.
		ASSERT_FALSE(xvfb.display.empty());
		// xcb_connect with a null name takes the display from DISPLAY, so the variable has to be
		// set first.
		setenv("DISPLAY", xvfb.display.c_str(), 1);
		xcb = xcb_connect(nullptr, nullptr);
		// xcb_connect returns a connection object even when it fails; only this call tells whether
		// it worked.
		ASSERT_EQ(xcb_connection_has_error(xcb), 0);
		window = create_window(320, 180);
		ASSERT_EQ(gs_create(&graphics, GetParam(), 0), GS_SUCCESS);
		gs_enter_context(graphics);
	}

	// The members start null or zero, so after a SetUp that stopped early only what was made is
	// released. The device goes before the window it presents to, and the connection goes last.
	void TearDown() override
	{
		if (graphics) {
			gs_leave_context();
			gs_destroy(graphics);
		}
		if (window)
			xcb_destroy_window(xcb, window);
		if (xcb)
			xcb_disconnect(xcb);
		unsetenv("DISPLAY");
	}

	xcb_window_t create_window(uint16_t width, uint16_t height)
	{
		return create_exposed_window(xcb, width, height);
	}

	/* The window's pixel as 0xRRGGBB. */
	uint32_t pixel(int16_t x, int16_t y)
	{
		// Asks for a 1x1 image with all planes and blocks until the server answers.
		xcb_get_image_reply_t *reply = xcb_get_image_reply(
		    xcb, xcb_get_image(xcb, XCB_IMAGE_FORMAT_Z_PIXMAP, window, x, y, 1, 1, ~0u),
		    nullptr);
		// A masked pixel has no bits above the low 24, so this value can't match any expected
		// colour.
		if (!reply)
			return 0xDEADBEEF;
		uint32_t p = 0;
		memcpy(&p, xcb_get_image_data(reply), 4);
		free(reply);
		// The top byte isn't part of the colour: 0xFFFF0000 and 0x00FF0000 both give 0xFF0000.
		return p & 0xFFFFFF;
	}

	/* The server draws a presented frame in its own time: a bounded wait
	 * for the pixel that shows it. */
	uint32_t pixel_once_shown(int16_t x, int16_t y, uint32_t want)
	{
		uint32_t p = pixel(x, y);
		// At most 200 sleeps of 10 ms, about two seconds. The last value read is returned either
		// way, so a failed check shows what was in the window.
		for (int i = 0; i < 200 && p != want; i++) {
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
			p = pixel(x, y);
		}
		return p;
	}

	graphics_t *graphics = nullptr;
	xcb_connection_t *xcb = nullptr;
	xcb_window_t window = 0;
};

TEST_P(GlSwapChain, PresentedFrameIsUprightInTheWindow)
{
	gs_swapchain_info info = {};
	info.window.id = window;
	info.cx = 320;
	info.cy = 180;
	info.num_backbuffers = 1;
	info.format = GS_BGRA;
	info.format_zs = GS_ZS_NONE;
	gs_swapchain_t *swap = gs_swapchain_create(&info);
	ASSERT_NE(swap, nullptr);

	gs_load_swapchain(swap);
	uint32_t cx = 0, cy = 0;
	gs_get_size(&cx, &cy);
	EXPECT_EQ(cx, 320u);
	EXPECT_EQ(cy, 180u);

	gs_begin_scene();
	// A null target means the loaded swap chain, which therefore has to be loaded before this.
	gs_set_render_target(nullptr, nullptr);
	gs_set_viewport(0, 0, 320, 180);
	// One unit is one pixel with y = 0 at the top, so a rectangle from y 0 to 40 covers window
	// rows 0 to 39.
	gs_ortho(0.0f, 320.0f, 0.0f, 180.0f, -100.0f, 100.0f);
	gs_enable_blending(false);
	gs_set_cull_mode(GS_NEITHER);
	struct vec4 blue;
	vec4_set(&blue, 0.0f, 0.0f, 1.0f, 1.0f);
	gs_clear(GS_CLEAR_COLOR, &blue, 1.0f, 0);

	/* Red over the top rows. */
	gs_shader_t *vs = color_vs();
	gs_shader_t *ps = color_ps();
	ASSERT_TRUE(vs && ps);
	gs_vertexbuffer_t *vb = gs_vertexbuffer_create(
	    make_vbdata(rect_strip(0, 0, 320, 40), vertex_colors(4, 0xFF0000FF)), 0);
	gs_load_vertexshader(vs);
	gs_load_pixelshader(ps);
	gs_load_vertexbuffer(vb);
	gs_draw(GS_TRISTRIP, 0, 0);
	gs_end_scene();
	gs_present();

	// Only this read waits; once red shows, the frame is there and the others read at once. Rows
	// 39 and 40 pin the edge of the rectangle. An upside-down frame would have red in rows 140 to
	// 179 and fail here and at row 179.
	EXPECT_EQ(pixel_once_shown(5, 5, 0xFF0000), 0xFF0000u); /* top rows */
	EXPECT_EQ(pixel(319, 39), 0xFF0000u);
	EXPECT_EQ(pixel(5, 40), 0x0000FFu); /* below them: the clear */
	EXPECT_EQ(pixel(160, 179), 0x0000FFu);

	gs_load_vertexbuffer(nullptr);
	gs_load_vertexshader(nullptr);
	gs_load_pixelshader(nullptr);
	gs_vertexbuffer_destroy(vb);
	gs_shader_destroy(ps);
	gs_shader_destroy(vs);
	gs_load_swapchain(nullptr);
	gs_swapchain_destroy(swap);
}

TEST_P(GlSwapChain, SwitchingResizingAndDestroying)
{
	// TearDown knows only the fixture's window, so this one is destroyed at the end of the test,
	// after its swap chain.
	xcb_window_t second = create_window(160, 100);
	gs_swapchain_info info_a = {};
	info_a.window.id = window;
	info_a.cx = 320;
	info_a.cy = 180;
	info_a.num_backbuffers = 1;
	info_a.format = GS_RGBA;
	gs_swapchain_info info_b = info_a;
	info_b.window.id = second;
	info_b.cx = 160;
	info_b.cy = 100;
	info_b.format = GS_BGRA;
	info_b.format_zs = GS_Z24_S8;
	gs_swapchain_t *a = gs_swapchain_create(&info_a);
	gs_swapchain_t *b = gs_swapchain_create(&info_b);
	ASSERT_TRUE(a && b);

	gs_load_swapchain(b);
	EXPECT_EQ(gs_get_width(), 160u);
	EXPECT_EQ(gs_get_height(), 100u);

	/* Resizing the loaded one gives its new size. */
	gs_load_swapchain(a);
	// The call names no swap chain and acts on the loaded one, hence the switch back to a.
	gs_resize(640, 360);
	uint32_t cx = 0, cy = 0;
	gs_get_size(&cx, &cy);
	EXPECT_EQ(cx, 640u);
	EXPECT_EQ(cy, 360u);

	/* Destroying the loaded one leaves a device that still renders. */
	gs_swapchain_destroy(a);
	gs_texture_t *tex = gs_texture_create(4, 4, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
	ASSERT_NE(tex, nullptr);
	gs_set_render_target(tex, nullptr);
	gs_set_viewport(0, 0, 4, 4);
	struct vec4 green;
	vec4_set(&green, 0.0f, 1.0f, 0.0f, 1.0f);
	gs_clear(GS_CLEAR_COLOR, &green, 1.0f, 0);
	gs_stagesurface_t *stage = gs_stagesurface_create(4, 4, GS_RGBA);
	gs_stage_texture(stage, tex);
	uint8_t *data = nullptr;
	uint32_t ls = 0;
	ASSERT_TRUE(gs_stagesurface_map(stage, &data, &ls));
	EXPECT_EQ(data[1], 0xFF);
	EXPECT_EQ(data[0], 0x00);
	gs_stagesurface_unmap(stage);
	gs_stagesurface_destroy(stage);
	gs_set_render_target(nullptr, nullptr);
	gs_texture_destroy(tex);

	gs_swapchain_destroy(b);
	xcb_destroy_window(xcb, second);
}

} // namespace

VEK_ON_BOTH_BACK_ENDS(GlSwapChain);
