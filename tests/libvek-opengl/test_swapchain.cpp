/*
 * Tests swap chains in real X11 windows. One Xvfb server runs for the whole suite, while each test
 * opens its own connection, window and device. A test loads a swap chain, clears or draws,
 * presents, and reads the window's pixels back over its own xcb connection. The device presents
 * over a different connection, so sync_presented_frame has to come between device_present and
 * window_pixels.
 */
#include "gl_fixture.hpp"
#include "gl_test_shader.hpp"
#include "xvfb_server.hpp"

#include <xcb/xcb.h>

#include <csignal>
#include <dlfcn.h>
#include <link.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Static because the suite's set-up and tear-down are static functions and all tests share one
// server.
static Xvfb xvfb;

/* Terminating an X11 display unloads Mesa's driver, and what the driver keeps
 * until exit can then no longer be named by the leak suppressions: keep the
 * driver loaded for the rest of the process. */
static void pin_gl_driver()
{
	dl_iterate_phdr(
	    [](dl_phdr_info *info, size_t, void *) {
		    std::string name = info->dlpi_name ? info->dlpi_name : "";
		    // RTLD_NOLOAD finds the library only if it is already in the process, and
		    // RTLD_NODELETE keeps it there for good. Nothing new is loaded.
		    if (name.find("_dri.so") != std::string::npos)
			    dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
		    // Returning 0 makes the walk go on to the next loaded library.
		    return 0;
	    },
	    nullptr);
}

class GlSwapChain : public ::testing::Test
{
      protected:
	static void SetUpTestSuite() { ASSERT_TRUE(xvfb.start()); }
	static void TearDownTestSuite() { xvfb.stop(); }

	void SetUp() override
	{
		ASSERT_FALSE(xvfb.display.empty());
		// Set before xcb_connect, which takes the display from the environment when it is given
		// null.
		setenv("DISPLAY", xvfb.display.c_str(), 1);

		xcb = xcb_connect(nullptr, nullptr);
		// xcb_connect does not return null on failure; the error has to be asked for.
		ASSERT_EQ(xcb_connection_has_error(xcb), 0);
		window = create_window(1280, 720);

		ASSERT_EQ(device_create(&device, 0), GS_SUCCESS);
		device_enter_context(device);
		// Comes after device_create, because only a driver that is already loaded can be pinned.
		pin_gl_driver();
	}

	void TearDown() override
	{
		// The device goes first, while the windows it may have drawn to still exist.
		device_destroy(device);
		// The list also holds the fixture's first window, so that one needs no call of its own.
		for (xcb_window_t w : windows)
			xcb_destroy_window(xcb, w);
		xcb_disconnect(xcb);
		unsetenv("DISPLAY");
	}

	xcb_window_t create_window(uint16_t width, uint16_t height)
	{
		xcb_window_t w = create_exposed_window(xcb, width, height);
		windows.push_back(w);
		return w;
	}

	gs_swapchain_info info_for(xcb_window_t w, uint32_t cx, uint32_t cy,
				   gs_color_format format = GS_BGRA)
	{
		gs_swapchain_info info = {};
		info.window.id = w;
		info.cx = cx;
		info.cy = cy;
		info.num_backbuffers = 1;
		info.format = format;
		info.format_zs = GS_ZS_NONE;
		return info;
	}

	/* The frame is presented through the device's own connection: after a
	 * round trip on it the server has drawn it. */
	void sync_presented_frame()
	{
		auto *conn = static_cast<xcb_connection_t *>(gl_platform_connection(device->plat));
		ASSERT_NE(conn, nullptr);
		// The server handles the requests of one connection in order, so once this reply arrives
		// the earlier ones are done. The focus itself is not used, and the reply is ours to free.
		free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
	}

	/* The window's pixels as the X server holds them, 0x00RRGGBB. */
	std::vector<uint32_t> window_pixels(xcb_window_t w, uint16_t width, uint16_t height)
	{
		std::vector<uint32_t> pixels;
		xcb_get_image_reply_t *reply = xcb_get_image_reply(
		    xcb, xcb_get_image(xcb, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, width, height, ~0u),
		    nullptr);
		// An empty result means failure, so callers check the size before they index.
		if (!reply)
			return pixels;
		const uint8_t *data = xcb_get_image_data(reply);
		pixels.resize((size_t)width * height);
		// Relies on the server sending four bytes for each pixel with no padding between rows.
		memcpy(pixels.data(), data, pixels.size() * 4);
		free(reply);
		// The top byte carries no colour, so it is cleared before any comparison.
		for (uint32_t &p : pixels)
			p &= 0xFFFFFF;
		return pixels;
	}

	xcb_connection_t *xcb = nullptr;
	xcb_window_t window = 0;
	std::vector<xcb_window_t> windows;
	gs_device_t *device = nullptr;
};

TEST_F(GlSwapChain, PresentedFrameIsUprightInTheWindow)
{
	gs_swapchain_info info = info_for(window, 1280, 720);
	gs_swapchain_t *swap = device_swapchain_create(device, &info);
	ASSERT_NE(swap, nullptr);
	// Creating a swap chain does not make it current; loading does.
	EXPECT_EQ(device->cur_swap, nullptr);

	device_load_swapchain(device, swap);
	uint32_t cx = 0, cy = 0;
	device_get_size(device, &cx, &cy);
	EXPECT_EQ(cx, 1280u);
	EXPECT_EQ(cy, 720u);

	/* Callers count rows from the top, GL from the bottom. */
	device_set_viewport(device, 0, 0, 1280, 100);
	GLint vp[4] = {};
	glGetIntegerv(GL_VIEWPORT, vp);
	// 720 - (0 + 100) = 620: the top 100 rows begin 620 rows above GL's origin.
	EXPECT_EQ(vp[1], 620);

	device_set_viewport(device, 0, 0, 1280, 720);
	// One unit is one pixel, so a rectangle 100 high covers rows 0 to 99.
	device_ortho(device, 0.0f, 1280.0f, 0.0f, 720.0f, -100.0f, 100.0f);
	struct vec4 blue;
	vec4_set(&blue, 0.0f, 0.0f, 1.0f, 1.0f);
	device_clear(device, GS_CLEAR_COLOR, &blue, 1.0f, 0);

	gs_shader_t *vs = test_color_vs(device);
	gs_shader_t *ps = test_color_ps(device);
	gs_vertexbuffer_t *vb = device_vertexbuffer_create(
	    device, make_vbdata(rect_strip(0, 0, 1280, 100), std::vector<uint32_t>(4, 0xFF0000FF)),
	    0);
	device_load_vertexshader(device, vs);
	device_load_pixelshader(device, ps);
	device_load_vertexbuffer(device, vb);
	device_draw(device, GS_TRISTRIP, 0, 0);

	device_present(device);
	sync_presented_frame();

	std::vector<uint32_t> px = window_pixels(window, 1280, 720);
	ASSERT_EQ(px.size(), 1280u * 720u);
	EXPECT_EQ(px[10 * 1280 + 10], 0xFF0000u); /* top rows: the rectangle */
	// Rows 99 and 100 lie on either side of the rectangle's edge, so a frame off by one row or
	// upside down would fail.
	EXPECT_EQ(px[99 * 1280 + 1279], 0xFF0000u);
	EXPECT_EQ(px[100 * 1280 + 10], 0x0000FFu); /* below it: the clear */
	EXPECT_EQ(px[719 * 1280 + 640], 0x0000FFu);

	gs_vertexbuffer_destroy(vb);
	test_shader_destroy(ps);
	test_shader_destroy(vs);
	gs_swapchain_destroy(swap);
	EXPECT_EQ(device->cur_swap, nullptr);
}

TEST_F(GlSwapChain, SwitchingResizingAndDestroying)
{
	xcb_window_t second = create_window(320, 200);
	gs_swapchain_info info_a = info_for(window, 1280, 720, GS_RGBA);
	gs_swapchain_info info_b = info_for(second, 320, 200);
	// Only this chain asks for a depth and stencil buffer, and the clear below includes depth.
	info_b.format_zs = GS_Z24_S8;
	gs_swapchain_t *a = device_swapchain_create(device, &info_a);
	gs_swapchain_t *b = device_swapchain_create(device, &info_b);
	ASSERT_TRUE(a && b);

	device_load_swapchain(device, b);
	// The size reported is that of the loaded chain, not of the first one created.
	EXPECT_EQ(device_get_width(device), 320u);
	EXPECT_EQ(device_get_height(device), 200u);

	struct vec4 green;
	vec4_set(&green, 0.0f, 1.0f, 0.0f, 1.0f);
	device_clear(device, GS_CLEAR_COLOR | GS_CLEAR_DEPTH, &green, 1.0f, 0);
	device_present(device);
	sync_presented_frame();
	std::vector<uint32_t> px = window_pixels(second, 320, 200);
	ASSERT_FALSE(px.empty());
	EXPECT_EQ(px[0], 0x00FF00u);

	/* Resizing records the size and nothing more. */
	device_load_swapchain(device, a);
	device_resize(device, 640, 360);
	uint32_t cx = 0, cy = 0;
	device_get_size(device, &cx, &cy);
	EXPECT_EQ(cx, 640u);
	EXPECT_EQ(cy, 360u);

	/* Destroying the loaded one leaves the context on its own surface. */
	gs_swapchain_destroy(a);
	EXPECT_EQ(device->cur_swap, nullptr);
	// Making a texture needs a current GL context, so success shows that the context survived.
	gs_texture_t *tex = device_texture_create(device, 4, 4, GS_RGBA, 1, nullptr, 0);
	EXPECT_NE(tex, nullptr);
	gs_texture_destroy(tex);

	// This one is not loaded when it is destroyed, unlike the first.
	gs_swapchain_destroy(b);
}

TEST_F(GlSwapChain, RefusedWindows)
{
	// The first two stop at the colour format. The third has a format that works but an id no
	// window was created with, so it fails later and logs other lines.
	struct {
		gs_swapchain_info info;
		std::string log;
	} cases[] = {
	    {info_for(window, 1280, 720, GS_BGRX),
	     "100:gl_init_pixel_format: color format not supported;"
	     "100:gl_windowinfo_create failed;"
	     "100:device_swapchain_create (GL) failed;"},
	    {info_for(window, 1280, 720, GS_RGBA16F),
	     "100:gl_init_pixel_format: color format not supported;"
	     "100:gl_windowinfo_create failed;"
	     "100:device_swapchain_create (GL) failed;"},
	    {info_for(0x7FFFFFF, 64, 64), "100:Unable to get device context from window;"
					  "100:device_swapchain_create (GL) failed;"},
	};

	for (auto &c : cases) {
		LogCapture log;
		EXPECT_EQ(device_swapchain_create(device, &c.info), nullptr);
		// The whole log is compared, so the order counts: the innermost failure comes first and
		// the public call last.
		EXPECT_EQ(log.lines, c.log);
	}
}
