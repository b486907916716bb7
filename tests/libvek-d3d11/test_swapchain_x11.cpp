/* Swap chains, presentation and the monitor queries under Xvfb. The layer's
 * GL context must start on the X display: this suite runs in a process of
 * its own (ctest starts one per suite). */

#include "../d3d11-gl/xvfb_monitors.hpp"
#include "d3d11_fixture.hpp"

#include <X11/Xutil.h>

#include <graphics/vec3.h>
#include <graphics/vec4.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// Fixture for tests on real X windows: one Xvfb server for the process, one new device for each
// test. The desktop is two monitors side by side, LEFT at x 0 and RIGHT at x 320, both 320 by 480,
// which is why window positions such as 10 and 400 choose a monitor.
class D3D11SwapChainX11 : public ::testing::Test
{
      protected:
	/* One server for the process: the layer's GL context, once on it,
	 * stays on it. It ends with the process. */
	static void SetUpTestSuite()
	{
		// Drops an adapter list set earlier in the environment, such as the one D3D11State puts
		// there.
		unsetenv(D3D11GL_TEST_ADAPTERS);
		// D3D11Rebuild derives from this class and counts as a suite of its own, so this runs
		// again for it. By then the server exists and only DISPLAY, which the teardown removed,
		// has to be set again.
		if (!screen)
			screen = new XvfbMonitors();
		else if (screen->xvfb.running())
			setenv("DISPLAY", screen->xvfb.display.c_str(), 1);
	}
	static void TearDownTestSuite() { unsetenv("DISPLAY"); }

	void SetUp() override
	{
		ASSERT_TRUE(screen->ready()) << "Xvfb did not start";
		if (!d3d11gl_test_windows_available())
			GTEST_SKIP() << "the layer's GL context started surfaceless in this "
					"process: run this suite alone";
		d3d11gl_test_reset();
		ASSERT_EQ(device_create(&device, 0), GS_SUCCESS);
	}
	void TearDown() override
	{
		device_destroy(device);
		// These switches take an output name and no device, so they would outlast the device and
		// reach the next test unless put back here.
		d3d11gl_test_set_output_hdr("LEFT", false);
		d3d11gl_test_set_output_hdr("RIGHT", false);
		d3d11gl_test_set_output_rotation("RIGHT", 0);
		d3d11gl_test_reset();
	}

	// The size asked for need not match the window; tests use this to tell the requested size from
	// the client area. The depth format is set so that the chain gets its own depth buffer.
	gs_swap_chain *make_swap(Window window, uint32_t cx = 100, uint32_t cy = 100,
				 uint32_t buffers = 1)
	{
		gs_swapchain_info info = {};
		info.window.id = window;
		info.cx = cx;
		info.cy = cy;
		info.num_backbuffers = buffers;
		info.format = GS_BGRA;
		info.format_zs = GS_Z24_S8;
		return device_swapchain_create(device, &info);
	}

	// Asks the native swap chain rather than initData, which keeps the values of the request.
	DXGI_SWAP_CHAIN_DESC desc_of(gs_swap_chain *swap)
	{
		DXGI_SWAP_CHAIN_DESC desc = {};
		EXPECT_EQ(swap->swap->GetDesc(&desc), S_OK);
		return desc;
	}

	/* The window's pixel as 0xRRGGBB. */
	uint32_t pixel(Window window, int x, int y)
	{
		XImage *image = XGetImage(screen->dpy, window, x, y, 1, 1, AllPlanes, ZPixmap);
		if (!image)
			return 0xDEADBEEF;
		// Masked to 24 bits, a value that was really read can never equal the 0xDEADBEEF returned
		// on failure.
		const uint32_t value = (uint32_t)XGetPixel(image, 0, 0) & 0xFFFFFF;
		XDestroyImage(image);
		return value;
	}

	// Shared by this suite and the suites derived from it, and not deleted between them.
	static XvfbMonitors *screen;
	gs_device_t *device = nullptr;
};
XvfbMonitors *D3D11SwapChainX11::screen = nullptr;

/* Top half red, bottom half green, a white block in the top left corner. */
std::vector<uint8_t> asymmetric_bgra(uint32_t size)
{
	std::vector<uint8_t> px((size_t)size * size * 4);
	for (uint32_t y = 0; y < size; y++) {
		for (uint32_t x = 0; x < size; x++) {
			uint8_t *p = &px[((size_t)y * size + x) * 4];
			// For size 100 the block covers x and y from 0 to 9.
			const bool block = x < size / 10 && y < size / 10;
			p[0] = block ? 255 : 0;
			// The or binds tighter than the conditional, so this reads (block or lower half) ? 255
			// : 0. Bytes are blue, green, red, alpha: the block sets all three colours and comes
			// out white.
			p[1] = block || y >= size / 2 ? 255 : 0;
			p[2] = block || y < size / 2 ? 255 : 0;
			p[3] = 255;
		}
	}
	return px;
}

// Takes a picture from a texture through the swap chain's target to the window and reads the
// window back through X. Since no two corners can be swapped unnoticed at the top, and top and
// bottom differ, a mirrored or flipped image fails.
TEST_F(D3D11SwapChainX11, PresentShowsTheTargetInTheWindow)
{
	Window window = screen->window_at(10, 10);
	gs_swap_chain *swap = make_swap(window);
	ASSERT_NE(swap, nullptr);
	/* The flip model takes at least two buffers and a waitable object. */
	EXPECT_EQ(desc_of(swap).BufferCount, 2u);
	EXPECT_EQ(desc_of(swap).SwapEffect, DXGI_SWAP_EFFECT_FLIP_DISCARD);
	EXPECT_NE(swap->hWaitable, nullptr);
	// The association is kept by the layer's window handle, so the X window id is translated
	// first.
	EXPECT_EQ(d3d11gl_test_window_association(layer_hwnd_of((uint32_t)window)),
		  DXGI_MWA_NO_ALT_ENTER);

	const auto px = asymmetric_bgra(100);
	const uint8_t *planes[] = {px.data()};
	gs_texture_t *picture = device_texture_create(device, 100, 100, GS_BGRA, 1, planes, 0);
	ASSERT_NE(picture, nullptr);
	device_load_swapchain(device, swap);
	// The swap chain's own target is current now, and the getter reports that as null.
	EXPECT_EQ(device_get_render_target(device), nullptr);
	device_copy_texture(device, &swap->target, picture);
	device_present(device);

	EXPECT_EQ(pixel(window, 2, 2), 0xFFFFFFu);
	EXPECT_EQ(pixel(window, 50, 20), 0xFF0000u);
	// White here, in the top right, would mean the image was mirrored; the check at (5, 95) does
	// the same for an upside-down image.
	EXPECT_EQ(pixel(window, 95, 5), 0xFF0000u);
	EXPECT_EQ(pixel(window, 50, 80), 0x00FF00u);
	EXPECT_EQ(pixel(window, 5, 95), 0x00FF00u);

	gs_texture_destroy(picture);
	gs_swapchain_destroy(swap);
}

TEST_F(D3D11SwapChainX11, WithoutFactory5TheCountStays)
{
	// Armed before the chain is created, because creation is where the interface is asked for.
	// Without it the chain keeps the one buffer requested, uses the older discard model and has no
	// waitable object.
	d3d11gl_test_fail_next("IDXGIFactory5", E_NOINTERFACE);
	gs_swap_chain *swap = make_swap(screen->window_at(10, 10));
	ASSERT_NE(swap, nullptr);
	EXPECT_EQ(desc_of(swap).BufferCount, 1u);
	EXPECT_EQ(desc_of(swap).SwapEffect, DXGI_SWAP_EFFECT_DISCARD);
	EXPECT_EQ(swap->hWaitable, nullptr);
	device_load_swapchain(device, swap);
	/* Nothing to wait on: always ready. */
	EXPECT_TRUE(device_is_present_ready(device));
	// The second call matters: with a waitable object the first one would have used up the signal
	// and this would be false.
	EXPECT_TRUE(device_is_present_ready(device));
	gs_swapchain_destroy(swap);
}

// Readiness is consumed by asking. A caller that polls twice without presenting in between gets
// false the second time, so the answer has to be kept if it is needed again.
TEST_F(D3D11SwapChainX11, PresentReadinessFollowsThePresents)
{
	gs_swap_chain *swap = make_swap(screen->window_at(10, 10));
	ASSERT_NE(swap, nullptr);
	device_load_swapchain(device, swap);
	EXPECT_TRUE(device_is_present_ready(device));
	/* The wait took the signal; the next present gives it back. */
	EXPECT_FALSE(device_is_present_ready(device));
	device_present(device);
	EXPECT_TRUE(device_is_present_ready(device));
	gs_swapchain_destroy(swap);
}

TEST_F(D3D11SwapChainX11, ResizeToZeroTakesTheClientArea)
{
	Window window = screen->window_at(10, 10);
	XResizeWindow(screen->dpy, window, 150, 120);
	// Returns once the server has handled the resize, so the client area is 150 by 120 when the
	// device asks for it.
	XSync(screen->dpy, False);
	gs_swap_chain *swap = make_swap(window);
	ASSERT_NE(swap, nullptr);
	device_load_swapchain(device, swap);
	// The window has grown, but the buffers keep their 100 until device_resize is called.
	EXPECT_EQ(device_get_width(device), 100u);

	device_resize(device, 0, 0);
	uint32_t cx = 0, cy = 0;
	device_get_size(device, &cx, &cy);
	EXPECT_EQ(cx, 150u);
	EXPECT_EQ(cy, 120u);
	EXPECT_EQ(device_get_height(device), 120u);
	// The request is stored as given, zero included; the real size is in the native description
	// and in the depth buffer, which is remade to match.
	EXPECT_EQ(swap->initData.cx, 0u);
	EXPECT_EQ(desc_of(swap).BufferDesc.Width, 150u);
	EXPECT_EQ(swap->zs.width, 150u);
	EXPECT_NE(swap->zs.view.get(), nullptr);
	/* The SDR space is set at the first resize. */
	EXPECT_EQ(d3d11gl_test_swap_chain_color_space(swap->swap.get()),
		  DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709);
	gs_swapchain_destroy(swap);
}

TEST_F(D3D11SwapChainX11, HdrMonitorGivesFloatBuffers)
{
	// Must be set before the chain is made, since creation picks format and colour space from the
	// monitor the window is on.
	d3d11gl_test_set_output_hdr("LEFT", true);
	gs_swap_chain *swap = make_swap(screen->window_at(10, 10));
	ASSERT_NE(swap, nullptr);
	EXPECT_EQ(desc_of(swap).BufferDesc.Format, DXGI_FORMAT_R16G16B16A16_FLOAT);
	EXPECT_EQ(swap->space, GS_CS_709_SCRGB);
	// The buffers are 16-bit float, yet the target still reports the format asked for. Code that
	// needs the real format has to read the native description.
	EXPECT_EQ(gs_texture_get_color_format(&swap->target), GS_BGRA);
	device_load_swapchain(device, swap);
	EXPECT_EQ(device_get_color_space(device), GS_CS_709_SCRGB);
	gs_swapchain_destroy(swap);
}

TEST_F(D3D11SwapChainX11, MovingToAnHdrMonitorUpdatesTheSpaceOnce)
{
	d3d11gl_test_set_output_hdr("RIGHT", true);
	Window window = screen->window_at(10, 10);
	// Smaller than its 100 by 100 window, so the width check after the move can tell which size
	// was taken.
	gs_swap_chain *swap = make_swap(window, 64, 64);
	ASSERT_NE(swap, nullptr);
	device_load_swapchain(device, swap);
	EXPECT_EQ(swap->space, GS_CS_SRGB);

	// x = 400 lies in RIGHT, which begins at 320. The sync makes sure the move is done before the
	// monitor is looked up.
	XMoveWindow(screen->dpy, window, 400, 10);
	XSync(screen->dpy, False);
	device_update_color_space(device);
	EXPECT_EQ(swap->space, GS_CS_709_SCRGB);
	EXPECT_EQ(desc_of(swap).BufferDesc.Format, DXGI_FORMAT_R16G16B16A16_FLOAT);
	/* The client area, not the size asked at creation. */
	EXPECT_EQ(desc_of(swap).BufferDesc.Width, 100u);
	EXPECT_EQ(d3d11gl_test_swap_chain_color_space(swap->swap.get()),
		  DXGI_COLOR_SPACE_RGB_FULL_G10_NONE_P709);

	// The space already matches now, so a second update must not resize the buffers again; the
	// unchanged count proves it.
	const unsigned resizes = d3d11gl_test_calls("ResizeBuffers");
	device_update_color_space(device);
	EXPECT_EQ(d3d11gl_test_calls("ResizeBuffers"), resizes);

	/* Float values past SDR white show clamped. */
	std::vector<uint16_t> half((size_t)100 * 100 * 4, 0x4000); /* 2.0 */
	const uint8_t *planes[] = {reinterpret_cast<const uint8_t *>(half.data())};
	gs_texture_t *bright = device_texture_create(device, 100, 100, GS_RGBA16F, 1, planes, 0);
	ASSERT_NE(bright, nullptr);
	device_copy_texture(device, &swap->target, bright);
	device_present(device);
	// 2.0 is twice SDR white and is cut to 1.0, hence 255 in each channel.
	EXPECT_EQ(pixel(window, 50, 50), 0xFFFFFFu);
	gs_texture_destroy(bright);
	gs_swapchain_destroy(swap);
}

// The device's current target and depth buffer are members of the swap chain, so destroying the
// chain must clear all three pointers or the device would keep addresses into freed memory.
TEST_F(D3D11SwapChainX11, DestroyingTheCurrentSwapChain)
{
	gs_swap_chain *swap = make_swap(screen->window_at(10, 10));
	ASSERT_NE(swap, nullptr);
	device_load_swapchain(device, swap);
	EXPECT_EQ(device->curRenderTarget, &swap->target);
	gs_swapchain_destroy(swap);
	EXPECT_EQ(device->curSwapChain, nullptr);
	EXPECT_EQ(device->curRenderTarget, nullptr);
	EXPECT_EQ(device->curZStencilBuffer, nullptr);
}

TEST_F(D3D11SwapChainX11, MonitorQueriedTwiceIsEnumeratedOnce)
{
	Window window = screen->window_at(10, 10);
	// Flag 0 asks for null when the window is on no monitor, so the assertion also confirms the
	// window's place.
	HMONITOR monitor = MonitorFromWindow(layer_hwnd_of((uint32_t)window), 0);
	ASSERT_NE(monitor, nullptr);
	const unsigned before = d3d11gl_test_calls("EnumOutputs");
	EXPECT_FALSE(device_is_monitor_hdr(device, monitor));
	const unsigned once = d3d11gl_test_calls("EnumOutputs");
	// Only a rise is required, not an exact number, because one enumeration may take several
	// EnumOutputs calls. The second query must add none: the first answer is remembered.
	EXPECT_GT(once, before);
	EXPECT_FALSE(device_is_monitor_hdr(device, monitor));
	EXPECT_EQ(d3d11gl_test_calls("EnumOutputs"), once);
}

TEST_F(D3D11SwapChainX11, MonitorIndicesAndInfo)
{
	HMONITOR left = MonitorFromWindow(layer_hwnd_of((uint32_t)screen->window_at(10, 10)), 0);
	HMONITOR right = MonitorFromWindow(layer_hwnd_of((uint32_t)screen->window_at(400, 10)), 0);
	EXPECT_EQ(device_duplicator_get_monitor_index(device, left), 0);
	EXPECT_EQ(device_duplicator_get_monitor_index(device, right), 1);
	// A handle that belongs to no monitor gives -1, which cannot be confused with index 0.
	EXPECT_EQ(device_duplicator_get_monitor_index(device, (void *)0x1234), -1);

	struct {
		int index;
		gs_monitor_info info;
	} cases[] = {{0, {0, 0, 0, 320, 480}}, {1, {0, 320, 0, 320, 480}}};
	for (const auto &c : cases) {
		// Starts at -1 throughout, so a field the call leaves unfilled shows up against the
		// expected zeros.
		gs_monitor_info info = {-1, -1, -1, -1, -1};
		ASSERT_TRUE(device_get_duplicator_monitor_info(device, c.index, &info));
		EXPECT_EQ(info.rotation_degrees, c.info.rotation_degrees);
		EXPECT_EQ(info.x, c.info.x);
		EXPECT_EQ(info.y, c.info.y);
		EXPECT_EQ(info.cx, c.info.cx);
		EXPECT_EQ(info.cy, c.info.cy);
	}
	gs_monitor_info info = {};
	// Indices 0 and 1 exist; 2 is the first past the end.
	EXPECT_FALSE(device_get_duplicator_monitor_info(device, 2, &info));
}

/* Xvfb's CRTC cannot turn, so the switch stands in for the RandR rotation:
 * RandR counts counter-clockwise, the monitor info clockwise. The portrait
 * rectangle is reported as it lies on the desktop. */
TEST_F(D3D11SwapChainX11, RotatedMonitorReportsItsTurn)
{
	// Opposite directions of turn make the result 360 minus the RandR angle: 90 becomes 270, 270
	// becomes 90, and 180 stays. A reflection bit does not alter the angle, and a value with no
	// rotation bit counts as 0.
	const struct {
		unsigned randr;
		int degrees;
	} cases[] = {{RR_Rotate_90, 270},
		     {RR_Rotate_270, 90},
		     {RR_Rotate_180, 180},
		     {RR_Rotate_90 | RR_Reflect_X, 270},
		     {0, 0}};
	for (const auto &c : cases) {
		d3d11gl_test_set_output_rotation("RIGHT", c.randr);
		gs_monitor_info info = {-1, -1, -1, -1, -1};
		ASSERT_TRUE(device_get_duplicator_monitor_info(device, 1, &info)) << c.randr;
		EXPECT_EQ(info.rotation_degrees, c.degrees) << c.randr;
		EXPECT_EQ(info.x, 320);
		EXPECT_EQ(info.cx, 320);
		EXPECT_EQ(info.cy, 480);
		// The switch is set for RIGHT, so the other monitor must still report 0.
		ASSERT_TRUE(device_get_duplicator_monitor_info(device, 0, &info));
		EXPECT_EQ(info.rotation_degrees, 0) << "LEFT keeps its own";
	}
}

/* The BGRA pixel of the texture at (x, y) as 0xRRGGBB, through the core. */
uint32_t texture_pixel(gs_texture_t *tex, uint32_t x, uint32_t y)
{
	// Same size as the texture, because the whole of it is staged. The gs_ calls work on the
	// entered graphics context, so the caller must have entered one.
	gs_stagesurface_t *stage =
	    gs_stagesurface_create(gs_texture_get_width(tex), gs_texture_get_height(tex), GS_BGRA);
	uint32_t value = 0xDEADBEEF;
	uint8_t *data = nullptr;
	uint32_t linesize = 0;
	gs_stage_texture(stage, tex);
	if (gs_stagesurface_map(stage, &data, &linesize)) {
		// Rows are stepped by linesize, which may be larger than width * 4 when the mapping pads
		// them.
		const uint8_t *p = data + (size_t)y * linesize + x * 4;
		value = (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
		gs_stagesurface_unmap(stage);
	}
	gs_stagesurface_destroy(stage);
	return value;
}

/* Runs last in the suite: it takes the right monitor away and puts it
 * back. */
TEST_F(D3D11SwapChainX11, DuplicatorCopiesTheMonitor)
{
	Display *dpy = screen->dpy;
	const Window root = DefaultRootWindow(dpy);
	// One window over both monitors, so a single drawing supplies the image for LEFT and RIGHT.
	Window cover = XCreateSimpleWindow(dpy, root, 0, 0, 640, 480, 0, 0, 0);
	XSetWindowAttributes attrs = {};
	// Keeps a window manager from moving or framing the window. It is applied before mapping,
	// since that is when it counts.
	attrs.override_redirect = True;
	XChangeWindowAttributes(dpy, cover, CWOverrideRedirect, &attrs);
	XMapRaised(dpy, cover);
	GC gc = XCreateGC(dpy, cover, 0, nullptr);
	auto fill = [&](unsigned long rgb, int x, int y, int w, int h) {
		XSetForeground(dpy, gc, rgb);
		XFillRectangle(dpy, cover, gc, x, y, (unsigned)w, (unsigned)h);
		// Waits until the server has drawn, so the next captured frame contains the fill.
		XSync(dpy, False);
	};
	fill(0xFF0000, 0, 0, 640, 240);
	fill(0x00FF00, 0, 240, 640, 240);
	// Drawn last, on top of the red, and only in the corner of LEFT. RIGHT begins at x = 320, so
	// its own (5, 5) is red, which tells the two images apart.
	fill(0xFFFFFF, 0, 0, 20, 20);

	graphics_t *graphics = nullptr;
	// Loads the module by name and makes a second device through the core, separate from the
	// fixture's. The gs_duplicator calls below run on that one, inside its entered context.
	ASSERT_EQ(gs_create(&graphics, "libvek-d3d11", 0), GS_SUCCESS);
	gs_enter_context(graphics);
	gs_duplicator_t *left = gs_duplicator_create(0);
	gs_duplicator_t *shared = gs_duplicator_create(0);
	gs_duplicator_t *right = gs_duplicator_create(1);
	ASSERT_NE(left, nullptr);
	ASSERT_NE(right, nullptr);
	// Two requests for the same monitor return one shared object, yet each request needs its own
	// destroy at the end.
	EXPECT_EQ(shared, left);

	// Opens a new frame for the duplicators; the one acquisition allowed per frame is counted from
	// here.
	gs_begin_frame();
	ASSERT_TRUE(gs_duplicator_update_frame(left));
	const unsigned acquired = d3d11gl_test_calls("AcquireNextFrame");
	/* One acquisition per frame, whoever asks. */
	EXPECT_TRUE(gs_duplicator_update_frame(shared));
	EXPECT_EQ(d3d11gl_test_calls("AcquireNextFrame"), acquired);
	gs_texture_t *image = gs_duplicator_get_texture(left);
	ASSERT_NE(image, nullptr);
	EXPECT_EQ(gs_texture_get_width(image), 320u);
	EXPECT_EQ(gs_texture_get_height(image), 480u);
	EXPECT_EQ(gs_texture_get_color_format(image), GS_BGRA);
	EXPECT_EQ(texture_pixel(image, 5, 5), 0xFFFFFFu);
	EXPECT_EQ(texture_pixel(image, 300, 5), 0xFF0000u);
	EXPECT_EQ(texture_pixel(image, 100, 400), 0x00FF00u);
	ASSERT_TRUE(gs_duplicator_update_frame(right));
	EXPECT_EQ(texture_pixel(gs_duplicator_get_texture(right), 5, 5), 0xFF0000u);

	/* Nothing changed: the image stays. */
	gs_begin_frame();
	// An unchanged screen still counts as success, and the earlier texture with its contents
	// remains valid to use.
	EXPECT_TRUE(gs_duplicator_update_frame(left));
	EXPECT_EQ(gs_duplicator_get_texture(left), image);
	EXPECT_EQ(texture_pixel(image, 5, 5), 0xFFFFFFu);

	fill(0x0000FF, 0, 0, 20, 20);
	gs_begin_frame();
	EXPECT_TRUE(gs_duplicator_update_frame(left));
	EXPECT_EQ(texture_pixel(gs_duplicator_get_texture(left), 5, 5), 0x0000FFu);

	/* A monitor that goes away loses its duplication. */
	XRRDeleteMonitor(dpy, root, XInternAtom(dpy, "RIGHT", False));
	XSync(dpy, False);
	gs_begin_frame();
	EXPECT_FALSE(gs_duplicator_update_frame(right));

	// Three destroys for two objects, matching the three creates. They come before leaving the
	// context and destroying the graphics they belong to.
	gs_duplicator_destroy(right);
	gs_duplicator_destroy(shared);
	gs_duplicator_destroy(left);
	gs_leave_context();
	gs_destroy(graphics);
	XFreeGC(dpy, gc);
	XDestroyWindow(dpy, cover);
	// Puts RIGHT back where it was, at 320, 0 with 320 by 480, because the server is shared with
	// the tests of the derived suite. The m sizes are millimetres, about 96 dpi.
	XRRMonitorInfo m = {};
	m.name = XInternAtom(dpy, "RIGHT", False);
	m.x = 320;
	m.width = 320;
	m.height = 480;
	m.mwidth = 85;
	m.mheight = 127;
	XRRSetMonitor(dpy, root, &m);
	XSync(dpy, False);
}

/* What the loss records saw, in order. */
struct loss_record {
	std::string name;
	// Both records point to the same list, so it shows the order of calls across them and not just
	// within one.
	std::vector<std::string> *calls;
	// Receives the device object passed to the rebuild callback, for comparison with the new
	// native device.
	void **rebuilt_with;
};

void loss_release(void *data)
{
	auto *r = static_cast<loss_record *>(data);
	r->calls->push_back("release " + r->name);
}

void loss_rebuild(void *device, void *data)
{
	auto *r = static_cast<loss_record *>(data);
	r->calls->push_back("rebuild " + r->name);
	*r->rebuilt_with = device;
}

/* A device that loses its native device under a swap chain, and reads
 * textures back. */
class D3D11Rebuild : public D3D11SwapChainX11
{
      protected:
	void SetUp() override
	{
		D3D11SwapChainX11::SetUp();
		// An assertion or skip in the base SetUp leaves only that function, so it has to be tested
		// here before the missing device is used.
		if (IsSkipped() || HasFatalFailure())
			return;
		window = screen->window_at(10, 10);
		swap = make_swap(window);
		ASSERT_NE(swap, nullptr);
		device_load_swapchain(device, swap);
	}
	void TearDown() override
	{
		// The swap chain goes before the base class destroys the device it was made on. It is null
		// when SetUp stopped early.
		if (swap)
			gs_swapchain_destroy(swap);
		D3D11SwapChainX11::TearDown();
	}

	/* The texture's first row of 4 BGRA pixels, through a stage surface. */
	std::vector<uint8_t> first_row(gs_texture_t *tex)
	{
		gs_stagesurface_t *stage = device_stagesurface_create(
		    device, gs_texture_get_width(tex), gs_texture_get_height(tex), GS_BGRA);
		// Stays empty when the stage surface cannot be made or mapped, so a comparison with real
		// pixels fails.
		std::vector<uint8_t> row;
		if (!stage)
			return row;
		device_stage_texture(device, stage, tex);
		uint8_t *data = nullptr;
		uint32_t linesize = 0;
		if (gs_stagesurface_map(stage, &data, &linesize)) {
			// 16 bytes are 4 pixels of 4 bytes, so the texture must be at least 4 wide. They are
			// copied out because the mapping ends with the unmap.
			row.assign(data, data + 16);
			gs_stagesurface_unmap(stage);
		}
		gs_stagesurface_destroy(stage);
		return row;
	}

	// Removing the native device is only noticed at the present, which then rebuilds. A present
	// without a swap chain just warns, and a rebuild leaves none current, so device_load_swapchain
	// must be called before each further loss.
	void lose(HRESULT reason)
	{
		d3d11gl_test_remove_device(device->device.get(), reason);
		device_present(device);
	}

	Window window = 0;
	gs_swap_chain *swap = nullptr;
};

// The default value of color matters: after a rebuild the parameter is expected to hold it again.
const char *param_ps_text = "uniform float4 color = {0.25, 0.5, 0.75, 1.0};\n"
			    "struct VertInOut { float4 pos : POSITION; };\n"
			    "float4 main(VertInOut vert_in) : TARGET { return color; }\n";

// Makes one object of each kind, loses the native device and checks that the same pointers work on
// the new one. What returns differs by kind: creation data is restored, drawn contents are lost,
// and the device's own shared textures cannot be opened again.
TEST_F(D3D11Rebuild, EveryObjectIsMadeAgain)
{
	std::vector<std::string> calls;
	void *rebuilt_with = nullptr;
	loss_record first = {"first", &calls, &rebuilt_with};
	loss_record second = {"second", &calls, &rebuilt_with};
	// Registration order is the expected call order, and both releases come before the first
	// rebuild.
	for (loss_record *r : {&first, &second}) {
		gs_device_loss loss = {loss_release, loss_rebuild, r};
		device_register_loss_callbacks(device, &loss);
	}

	/* A 4x4 picture: a white corner pixel, the rest of the top row red. */
	std::vector<uint8_t> px(4 * 4 * 4, 0);
	for (int i = 0; i < 16; i++)
		px[i * 4 + 2] = px[i * 4 + 3] = 255;
	// The loop made all 16 pixels opaque red by setting bytes 2 and 3; adding blue and green to
	// the first one turns it white.
	px[0] = px[1] = 255;
	const uint8_t *planes[] = {px.data()};
	gs_texture_t *initial = device_texture_create(device, 4, 4, GS_BGRA, 1, planes, 0);
	gs_texture_t *target =
	    device_texture_create(device, 4, 4, GS_BGRA, 1, nullptr, GS_RENDER_TARGET);
	gs_texture_t *shared =
	    device_texture_create(device, 4, 4, GS_BGRA, 1, planes, GS_SHARED_TEX);
	gs_texture_t *cube = device_cubetexture_create(device, 4, GS_BGRA, 1, nullptr, 0);
	gs_texture_t *volume = device_voltexture_create(device, 4, 4, 4, GS_BGRA, 1, nullptr, 0);
	gs_zstencil_t *zs = device_zstencil_create(device, 4, 4, GS_Z24_S8);
	gs_stagesurface_t *stage = device_stagesurface_create(device, 4, 4, GS_BGRA);
	gs_sampler_info sinfo = {};
	sinfo.max_anisotropy = 1;
	gs_samplerstate_t *sampler = device_samplerstate_create(device, &sinfo);
	gs_shader_t *ps = device_pixelshader_create(device, param_ps_text, "p.effect", nullptr);
	gs_shader_t *vs = device_vertexshader_create(
	    device,
	    "struct VertInOut { float4 pos : POSITION; };\n"
	    "VertInOut main(VertInOut v) { VertInOut o; o.pos = float4(v.pos.xy, 0.0, 1.0); "
	    "return o; }\n",
	    "v.effect", nullptr);
	// The vertex data and the indices are handed over to their buffers, so the test does not free
	// them.
	auto *vbd = (gs_vertexbuffer_data *)bmalloc(sizeof(gs_vertexbuffer_data));
	memset(vbd, 0, sizeof(*vbd));
	vbd->num = 3;
	vbd->points = (vec3 *)bmalloc(sizeof(vec3) * 3);
	memset(vbd->points, 0, sizeof(vec3) * 3);
	// A recognisable value in the second point, read back after the rebuild.
	vbd->points[1].x = 7.0f;
	gs_vertexbuffer_t *vb = device_vertexbuffer_create(device, vbd, GS_DYNAMIC);
	auto *indices = (uint16_t *)bmalloc(sizeof(uint16_t) * 3);
	memset(indices, 0, sizeof(uint16_t) * 3);
	gs_indexbuffer_t *ib = device_indexbuffer_create(device, GS_UNSIGNED_SHORT, indices, 3, 0);
	gs_timer_t *timer = device_timer_create(device);
	gs_timer_range_t *range = device_timer_range_create(device);
	gs_duplicator_t *duplicator = device_duplicator_create(device, 0);
	ASSERT_NE(duplicator, nullptr);
	gs_texture_t *luma = nullptr, *chroma = nullptr;
	ASSERT_TRUE(device_texture_create_nv12(device, &luma, &chroma, 8, 8,
					       GS_RENDER_TARGET | GS_SHARED_KM_TEX));
	for (void *made : {(void *)initial, (void *)target, (void *)shared, (void *)cube,
			   (void *)volume, (void *)zs, (void *)stage, (void *)sampler, (void *)ps,
			   (void *)vs, (void *)vb, (void *)ib, (void *)timer, (void *)range})
		ASSERT_NE(made, nullptr);

	/* A texture of another device, opened by its handle. */
	gs_device_t *other = nullptr;
	// A second device that is not lost. Its texture stays alive, so the handle opened from it can
	// be opened again during the rebuild.
	ASSERT_EQ(device_create(&other, 0), GS_SUCCESS);
	gs_texture_t *theirs =
	    device_texture_create(other, 4, 4, GS_BGRA, 1, planes, GS_SHARED_TEX);
	ASSERT_NE(theirs, nullptr);
	gs_texture_t *opened =
	    device_texture_open_shared(device, device_texture_get_shared_handle(theirs));
	ASSERT_NE(opened, nullptr);

	device_set_render_target(device, target, nullptr);
	vec4 colour;
	vec4_set(&colour, 0.0f, 1.0f, 0.0f, 1.0f);
	device_clear(device, GS_CLEAR_COLOR, &colour, 1.0f, 0);
	// Byte 1 of a BGRA pixel is green, so 255 shows that the clear reached the target before the
	// loss.
	ASSERT_EQ(first_row(target)[1], 255);
	gs_shader_param_t *param = gs_shader_get_param_by_name(ps, "color");
	// Moves the parameter away from its default, so that its return to the default after the
	// rebuild is visible.
	gs_shader_set_vec4(param, &colour);
	const std::vector<uint8_t> before = first_row(initial);

	D3D11LogCapture log;
	// The reason code, DXGI_ERROR_DEVICE_HUNG. Calls on the lost device answer with the general
	// 887A0005 instead, so the log is expected to hold both codes.
	const HRESULT hung = (HRESULT)0x887A0006u;
	d3d11gl_test_remove_device(device->device.get(), hung);
	EXPECT_EQ(device->device->GetDeviceRemovedReason(), hung);
	/* The lost device refuses creations with the removed code. */
	EXPECT_EQ(device_texture_create(device, 4, 4, GS_BGRA, 1, nullptr, 0), nullptr);
	EXPECT_TRUE(log.has(LOG_ERROR, "device_texture_create (D3D11): Failed to create 2D "
				       "texture (887A0005)"))
	    << log.lines;
	EXPECT_TRUE(log.has(LOG_ERROR, "  Device Removed Reason: 887A0006")) << log.lines;
	device_present(device);

	EXPECT_TRUE(log.has(LOG_WARNING, "Device Remove/Reset!  Rebuilding all assets..."))
	    << log.lines;
	EXPECT_EQ(calls, (std::vector<std::string>{"release first", "release second",
						   "rebuild first", "rebuild second"}));
	EXPECT_EQ(rebuilt_with, device_get_device_obj(device));
	EXPECT_EQ(device->device->GetDeviceRemovedReason(), S_OK);
	EXPECT_EQ(device->curSwapChain, nullptr);

	// Refilled from the pixels given at creation. The opened texture gives the same row because
	// its owner was made from the same pixels.
	EXPECT_EQ(first_row(initial), before);
	EXPECT_EQ(first_row(opened), before);
	/* The render target's contents are gone; it draws again. */
	EXPECT_NE(first_row(target)[1], 255);
	device_set_render_target(device, target, nullptr);
	device_clear(device, GS_CLEAR_COLOR, &colour, 1.0f, 0);
	EXPECT_EQ(first_row(target)[1], 255);

	EXPECT_EQ(gs_vertexbuffer_get_data(vb)->points[1].x, 7.0f);
	EXPECT_NE(static_cast<gs_vertex_buffer *>(vb)->vertexBuffer.get(), nullptr);
	EXPECT_NE(static_cast<gs_index_buffer *>(ib)->indexBuffer.get(), nullptr);
	EXPECT_NE(static_cast<gs_sampler_state *>(sampler)->state.get(), nullptr);
	EXPECT_NE(static_cast<gs_zstencil_buffer *>(zs)->view.get(), nullptr);
	EXPECT_NE(static_cast<gs_texture_3d *>(volume)->shaderRes.get(), nullptr);
	EXPECT_NE(static_cast<gs_texture_2d *>(cube)->shaderRes.get(), nullptr);
	// The shader is compiled anew and its parameters start over, so values set before the loss
	// must be set again by the user.
	EXPECT_EQ(param->curValue, param->defaultValue);
	// The keyed mutex of the new luma texture is held again, so the pair can be drawn to at once.
	EXPECT_TRUE(static_cast<gs_texture_2d *>(luma)->acquired);
	EXPECT_NE(static_cast<gs_texture_2d *>(chroma)->shaderRes.get(), nullptr);

	/* Its own shared texture's handle went with the old device. */
	EXPECT_TRUE(log.has_prefix(LOG_WARNING, "Failed to rebuild shared texture: 0x"))
	    << log.lines;
	EXPECT_EQ(device_texture_get_shared_handle(shared), GS_INVALID_HANDLE);
	// Was 4 by 4: when the old handle cannot be opened, a 2 by 2 texture takes its place behind
	// the same pointer. Users have to read the size and the handle again.
	EXPECT_EQ(gs_texture_get_width(shared), 2u);
	EXPECT_EQ(static_cast<gs_texture_2d *>(shared)->dxgiFormatView, DXGI_FORMAT_B8G8R8A8_UNORM);

	/* Duplication runs again on the new device. */
	EXPECT_NE(duplicator->duplicator.get(), nullptr);

	uint64_t ticks = 0;
	gs_timer_begin(timer);
	gs_timer_end(timer);
	EXPECT_TRUE(gs_timer_get_data(timer, &ticks));

	// The rebuild left no swap chain current, so it has to be loaded before anything can be
	// presented.
	device_load_swapchain(device, swap);
	device_copy_texture_region(device, &swap->target, 0, 0, initial, 0, 0, 4, 4);
	device_present(device);
	EXPECT_EQ(pixel(window, 0, 0), 0xFFFFFFu);
	EXPECT_EQ(pixel(window, 1, 0), 0xFF0000u);

	/* A reset rebuilds too, and so does a second loss. */
	lose(DXGI_ERROR_DEVICE_RESET);
	// Needed between the two losses, as the reset has just cleared the current swap chain.
	device_load_swapchain(device, swap);
	lose(hung);
	size_t rebuilds = 0;
	// Counts the message in the whole captured log: the first loss, the reset and this last one
	// make 3. Searching on from at + 1 keeps a match from being found twice.
	for (size_t at = log.lines.find("Rebuilding all assets"); at != std::string::npos;
	     at = log.lines.find("Rebuilding all assets", at + 1))
		rebuilds++;
	EXPECT_EQ(rebuilds, 3u);
	EXPECT_EQ(first_row(initial), before);

	// Unbinds the target before the textures are destroyed.
	device_set_render_target(device, nullptr, nullptr);
	// The opened texture goes before the one it refers to, and that one before the device that
	// owns it.
	gs_texture_destroy(opened);
	gs_texture_destroy(theirs);
	device_destroy(other);
	gs_texture_destroy(chroma);
	gs_texture_destroy(luma);
	gs_duplicator_destroy(duplicator);
	gs_timer_range_destroy(range);
	gs_timer_destroy(timer);
	gs_indexbuffer_destroy(ib);
	gs_vertexbuffer_destroy(vb);
	gs_shader_destroy(vs);
	gs_shader_destroy(ps);
	gs_samplerstate_destroy(sampler);
	gs_stagesurface_destroy(stage);
	gs_zstencil_destroy(zs);
	gs_voltexture_destroy(volume);
	gs_cubetexture_destroy(cube);
	gs_texture_destroy(shared);
	gs_texture_destroy(target);
	gs_texture_destroy(initial);
}

TEST_F(D3D11Rebuild, FailedRecreationEndsTheProcess)
{
	// This style starts the test program afresh for the child instead of only forking, so the
	// child runs SetUp itself and has its own GL context and X connection.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// The failure is armed inside the statement, so it affects only the child. The expected text
	// is a regular expression, hence the escaped brackets; 887A0004 is DXGI_ERROR_UNSUPPORTED, the
	// code armed.
	EXPECT_DEATH(
	    {
		    d3d11gl_test_fail_next("D3D11CreateDevice", DXGI_ERROR_UNSUPPORTED);
		    lose((HRESULT)0x887A0006u);
	    },
	    "Failed to recreate D3D11: Failed to create device \\(887A0004\\)");
}

} // namespace

namespace
{

// With no swap chain current, the calls must log and return without touching anything. Asking for
// the size also writes zeros, and logs an error where the others only warn.
TEST_F(D3D11Test, WithoutASwapChain)
{
	create();
	D3D11LogCapture log;
	EXPECT_FALSE(device_is_present_ready(device));
	device_present(device);
	device_resize(device, 10, 10);
	device_update_color_space(device);
	// Start at 1 so that the zeros below are seen to be written by the call.
	uint32_t cx = 1, cy = 1;
	device_get_size(device, &cx, &cy);
	EXPECT_EQ(cx, 0u);
	EXPECT_EQ(cy, 0u);
	const char *warnings[] = {"device_is_present_ready", "device_present", "device_resize",
				  "device_update_color_space"};
	for (const char *name : warnings)
		EXPECT_TRUE(log.has(LOG_WARNING, std::string(name) + " (D3D11): No active swap"))
		    << log.lines;
	EXPECT_TRUE(log.has(LOG_ERROR, "device_get_size (D3D11): no active swap")) << log.lines;
}

/* The surfaceless display has no windows. */
TEST_F(D3D11Test, SwapChainOnTheSurfacelessDisplayFails)
{
	create();
	D3D11LogCapture log;
	gs_swapchain_info info = {};
	info.window.id = 0x200001;
	info.cx = 64;
	info.cy = 64;
	info.num_backbuffers = 1;
	info.format = GS_BGRA;
	EXPECT_EQ(device_swapchain_create(device, &info), nullptr);
	// Only the start is compared, since the error code follows the bracket.
	EXPECT_TRUE(log.has_prefix(
	    LOG_ERROR, "device_swapchain_create (D3D11): Failed to create swap chain ("))
	    << log.lines;
}

TEST_F(D3D11Test, DuplicatorPastTheLastMonitor)
{
	create();
	D3D11LogCapture log;
	EXPECT_EQ(device_duplicator_create(device, 5), nullptr);
	// A missing monitor is logged at debug level only: the null result is what tells the caller.
	EXPECT_TRUE(log.has(LOG_DEBUG, "device_duplicator_create: Invalid monitor index"))
	    << log.lines;
}

} // namespace
