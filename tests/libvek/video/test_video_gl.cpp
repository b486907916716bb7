/* Frames produced on each back end (llvmpipe, Direct3D 11 through our layer
 * over it): the colours of raw frames after GPU conversion and scaling, and
 * displays presenting on windows of a private X server. */

#include "plane_check.hpp"
#include "video_test.hpp"

#include "xvfb.hpp"

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>

using namespace video_test;

namespace
{

/* The colour every main-render callback fills the canvas with. */
constexpr int fill_r = 200, fill_g = 100, fill_b = 50;

// Draws an untextured sprite over the whole cx by cy target. The 0-255 constants are only divided
// by 255, with no sRGB decoding, so the exact comparison in BgraFramesAreExact can expect the same
// three bytes back.
void fill_canvas(void *, uint32_t cx, uint32_t cy)
{
	gs_effect_t *solid = vek_get_base_effect(VEK_EFFECT_SOLID);
	struct vec4 color;
	vec4_set(&color, fill_r / 255.0f, fill_g / 255.0f, fill_b / 255.0f, 1.0f);
	gs_effect_set_vec4(gs_effect_get_param_by_name(solid, "color"), &color);
	while (gs_effect_loop(solid, "Solid"))
		gs_draw_sprite(nullptr, 0, cx, cy);
}

class VideoGl : public Core, public testing::WithParamInterface<const char *>
{
      protected:
	// DISPLAY is a process-wide setting that VideoDisplay's SetUp writes, so it has to be cleared
	// again before the core starts for each of these tests.
	void SetUp() override
	{
		/* Headless: the device must not reach an X server. */
		unsetenv("DISPLAY");
		Core::SetUp();
		/* the conversion passes themselves, not the CPU path llvmpipe gets */
		vek_video_keep_gpu_conversion_on_software(true);
	}

	/* Resets video, draws the canvas and collects a few frames. */
	std::vector<Frame> frames_of(struct vek_video_info ovi, size_t count = 3,
				     void (*draw)(void *, uint32_t, uint32_t) = fill_canvas)
	{
		// EXPECT rather than ASSERT, because a function that returns a value cannot use gtest's
		// fatal checks. After a failed reset the helper carries on, which is why callers assert
		// that the returned frames are not empty.
		EXPECT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
		vek_add_main_render_callback(draw, nullptr);
		FrameSink sink(ovi.output_format, ovi.output_width, ovi.output_height, count);
		EXPECT_TRUE(vek_add_raw_video_callback(nullptr, FrameSink::callback, &sink));
		EXPECT_TRUE(sink.wait_for(count + 1));
		// The sink is a local that the video callback reaches by pointer, so it must be
		// unregistered before this function returns. The draw callback is removed too, or the next
		// call in the same test would draw both pictures.
		vek_remove_raw_video_callback(FrameSink::callback, &sink);
		vek_remove_main_render_callback(draw, nullptr);

		std::vector<uint64_t> timestamps = sink.timestamps();
		// Neighbouring frames must lie exactly one frame interval apart, with no tolerance. With
		// fewer than two timestamps the loop checks nothing.
		for (size_t i = 1; i < timestamps.size(); i++)
			EXPECT_EQ(timestamps[i] - timestamps[i - 1], vek_get_frame_interval_ns());
		return sink.frames();
	}
};

// Checks that a plane of one-byte samples holds a single value within the tolerance. Mismatches
// are counted and reported once, with the last wrong value, instead of one failure per pixel. The
// ASSERT leaves only this helper; the calling test goes on.
void expect_plane(const Frame &frame, size_t plane, uint32_t width, uint32_t height, int value,
		  int tolerance, const char *what)
{
	ASSERT_LT(plane, frame.planes.size()) << what;
	size_t bad = 0;
	int seen = -1;
	for (uint32_t y = 0; y < height; y++)
		for (uint32_t x = 0; x < width; x++) {
			// Rows are stepped by linesize, which may be larger than the visible width; bytes past
			// the width are not compared.
			int v = frame.planes[plane][(size_t)y * frame.linesizes[plane] + x];
			if (std::abs(v - value) > tolerance) {
				bad++;
				seen = v;
			}
		}
	EXPECT_EQ(bad, 0u) << what << ": want " << value << ", saw " << seen;
}

TEST_P(VideoGl, RawFramesCarryTheRec709Codes)
{
	// By the Rec. 709 limited-range formulas, 200, 100, 50 comes to about Y 117, U 96, V 174. The
	// three codes are well apart, so swapped chroma planes would exceed the tolerance of 2.
	const Yuv want = rec709_limited(fill_r, fill_g, fill_b);
	const uint32_t w = 96, h = 54;

	struct format_case {
		enum video_format format;
		// Size of the chroma planes in samples: 48x27 for the 4:2:0 formats at 96x54, and the full
		// 96x54 for I444.
		uint32_t chroma_w, chroma_h;
	};
	for (const format_case &c :
	     {format_case{VIDEO_FORMAT_NV12, w / 2, h / 2},
	      format_case{VIDEO_FORMAT_I420, w / 2, h / 2}, format_case{VIDEO_FORMAT_I444, w, h}}) {
		SCOPED_TRACE(get_video_format_name(c.format));
		std::vector<Frame> frames = frames_of(video_info(GetParam(), w, h, w, h, c.format));
		ASSERT_FALSE(frames.empty());
		const Frame &frame = frames.back();
		expect_plane(frame, 0, w, h, want.y, 2, "Y");
		if (c.format == VIDEO_FORMAT_NV12) {
			ASSERT_EQ(frame.planes.size(), 2u);
			size_t bad = 0;
			for (uint32_t y = 0; y < c.chroma_h; y++)
				for (uint32_t x = 0; x < c.chroma_w; x++) {
					// NV12 interleaves chroma as U, V byte pairs, so column x starts at byte 2x;
					// the last column, 47, reads bytes 94 and 95 of its row. expect_plane cannot
					// be used here because it expects one value throughout a plane.
					const uint8_t *uv =
					    &frame
						 .planes[1][(size_t)y * frame.linesizes[1] + x * 2];
					if (std::abs(uv[0] - want.u) > 2 ||
					    std::abs(uv[1] - want.v) > 2)
						bad++;
				}
			EXPECT_EQ(bad, 0u) << "UV";
		} else {
			expect_plane(frame, 1, c.chroma_w, c.chroma_h, want.u, 2, "U");
			expect_plane(frame, 2, c.chroma_w, c.chroma_h, want.v, 2, "V");
		}
	}
}

/* An asymmetric canvas whose edges fall between chroma samples: halves of
 * two colours, a block of odd size in the top-left corner and one at an
 * odd place near the bottom-right. */
void draw_edges(void *, uint32_t cx, uint32_t cy)
{
	gs_effect_t *solid = vek_get_base_effect(VEK_EFFECT_SOLID);
	/* Linear colours written through sRGB, as sources draw: the 16-bit
	 * formats' canvas holds linear light. */
	const bool previous = gs_framebuffer_srgb_enabled();
	gs_enable_framebuffer_srgb(true);
	// The sRGB decoding curve, undone when the framebuffer encodes on write. For example 200
	// becomes about 0.578 linear and is stored as 200 again. The straight segment applies up to
	// code 10; the colours below all lie above it.
	auto linear = [](int c) {
		const float v = c / 255.0f;
		return v <= 0.04045f ? v / 12.92f : powf((v + 0.055f) / 1.055f, 2.4f);
	};
	auto rect = [&](int r, int g, int b, float x, float y, uint32_t w, uint32_t h) {
		struct vec4 color;
		vec4_set(&color, linear(r), linear(g), linear(b), 1.0f);
		gs_effect_set_vec4(gs_effect_get_param_by_name(solid, "color"), &color);
		// The translation is confined to this rectangle by push and pop; otherwise the offsets
		// would add up from one call to the next.
		gs_matrix_push();
		gs_matrix_translate3f(x, y, 0.0f);
		while (gs_effect_loop(solid, "Solid"))
			gs_draw_sprite(nullptr, 0, w, h);
		gs_matrix_pop();
	};
	// Painting order matters, since later rectangles cover earlier ones: the first fills the
	// canvas and the second replaces its upper part.
	rect(40, 160, 220, 0, 0, cx, cy);
	// At height 54 this covers 28 rows. At height 64 it covers 33, so the edge splits the pair of
	// rows 32 and 33 that share one 4:2:0 chroma row.
	rect(200, 100, 50, 0, 0, cx, cy / 2 + 1);
	// Both far edges are odd: pixel columns 12 and 13 share a chroma column but have different
	// colours, as do rows 6 and 7.
	rect(250, 250, 30, 0, 0, 13, 7);
	// On a 96x54 canvas this spans columns 78 to 84 and rows 44 to 48, wholly inside the lower
	// half. It has no mirrored counterpart, so a flipped picture cannot match.
	rect(30, 200, 90, (float)cx - 18, (float)cy - 10, 7, 5);
	gs_enable_framebuffer_srgb(previous);
}

/* Every format agrees with the conversion of the RGBA picture, whether the
 * conversion passes or (on a software renderer) the CPU made it, with odd
 * and even numbers of chroma rows. */
TEST_P(VideoGl, ConvertedPlanesMatchTheRgbaPicture)
{
	// Halving the heights gives 27 chroma rows for 54 and 32 for 64. Each size runs with both
	// settings of the conversion switch.
	for (auto [w, h, passes] : {std::tuple<uint32_t, uint32_t, bool>{96, 54, true},
				    {100, 64, true},
				    {96, 54, false},
				    {100, 64, false}}) {
		SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) +
			     (passes ? ", passes kept" : ", software renderer's choice"));
		// Overrides the value chosen in SetUp, and comes before frames_of because that is where
		// video is reset.
		vek_video_keep_gpu_conversion_on_software(passes);
		std::vector<Frame> bgra_frames =
		    frames_of(video_info(GetParam(), w, h, w, h, VIDEO_FORMAT_BGRA), 1, draw_edges);
		ASSERT_FALSE(bgra_frames.empty());
		// The BGRA frame is the reference for the four formats below, so they are compared with
		// what this back end really drew rather than with computed colours.
		const PlaneCheck check{bgra_frames.back(), w, h};

		for (enum video_format format :
		     {VIDEO_FORMAT_I420, VIDEO_FORMAT_NV12, VIDEO_FORMAT_I444, VIDEO_FORMAT_P010}) {
			SCOPED_TRACE(get_video_format_name(format));
			std::vector<Frame> frames =
			    frames_of(video_info(GetParam(), w, h, w, h, format), 1, draw_edges);
			ASSERT_FALSE(frames.empty());
			check.expect_frame(format, frames.back());
		}
	}
}

/* Every effect file translates and compiles on the back end. */
TEST_P(VideoGl, EveryCoreEffectCompiles)
{
	struct vek_video_info ovi = video_info(GetParam(), 64, 36, 64, 36);
	ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
	/* Rectangle textures are OpenGL's alone: only it loads their effect. */
	const bool opengl = std::string(GetParam()) == "libvek-opengl";
	// Walks the enum by number, so it relies on the effects from DEFAULT to AREA having
	// consecutive values.
	for (int kind = VEK_EFFECT_DEFAULT; kind <= VEK_EFFECT_AREA; kind++)
		EXPECT_EQ(vek_get_base_effect((enum vek_base_effect)kind) != nullptr,
			  opengl || kind != VEK_EFFECT_DEFAULT_RECT)
		    << kind;
	EXPECT_EQ(vek_get_base_effect((enum vek_base_effect)10), nullptr);
	// On Direct3D 11 both sides are null, as the loop above has established.
	EXPECT_EQ(vek_get_default_rect_effect(), vek_get_base_effect(VEK_EFFECT_DEFAULT_RECT));
	// The streamed message is evaluated only when the check fails, and then the list has a first
	// element to index.
	EXPECT_TRUE(log.at(LOG_ERROR).empty()) << log.at(LOG_ERROR)[0];
}

TEST_P(VideoGl, BgraFramesAreExact)
{
	const uint32_t w = 96, h = 54;
	std::vector<Frame> frames =
	    frames_of(video_info(GetParam(), w, h, w, h, VIDEO_FORMAT_BGRA));
	ASSERT_FALSE(frames.empty());
	const Frame &frame = frames.back();
	size_t bad = 0;
	for (uint32_t y = 0; y < h; y++)
		for (uint32_t x = 0; x < w; x++) {
			const uint8_t *p = &frame.planes[0][(size_t)y * frame.linesizes[0] + x * 4];
			// No tolerance, as no YUV rounding is involved. Bytes are in B, G, R, A order, and
			// alpha 255 comes from the 1.0 set in fill_canvas.
			if (p[0] != fill_b || p[1] != fill_g || p[2] != fill_r || p[3] != 255)
				bad++;
		}
	EXPECT_EQ(bad, 0u);
}

TEST_P(VideoGl, ScalingKeepsTheColour)
{
	const Yuv want = rec709_limited(fill_r, fill_g, fill_b);
	// On a flat canvas a filter whose weights sum to one gives back the same colour, so a shift in
	// luma points to wrong weights or to edge samples taken from outside the picture.
	for (enum vek_scale_type type : {VEK_SCALE_BICUBIC, VEK_SCALE_LANCZOS, VEK_SCALE_AREA}) {
		SCOPED_TRACE(type);
		struct vek_video_info ovi =
		    video_info(GetParam(), 1920, 1080, 1280, 720, VIDEO_FORMAT_NV12);
		ovi.scale_type = type;
		std::vector<Frame> frames = frames_of(ovi, 1);
		ASSERT_FALSE(frames.empty());
		expect_plane(frames.back(), 0, 1280, 720, want.y, 2, "Y");
	}
}

TEST_P(VideoGl, RgbaWithoutGpuConversionIsConvertedAndDelivered)
{
	const uint32_t w = 96, h = 54;
	std::vector<Frame> frames =
	    frames_of(video_info(GetParam(), w, h, w, h, VIDEO_FORMAT_RGBA));
	// frames_of resets video once, so the message is expected exactly once.
	EXPECT_EQ(log.count(LOG_INFO, "GPU conversion not available for format: 6"), 1u);
	ASSERT_FALSE(frames.empty());
	const uint8_t *p = frames.back().planes[0].data();
	EXPECT_EQ(p[0], fill_r);
	EXPECT_EQ(p[1], fill_g);
	EXPECT_EQ(p[2], fill_b);
	EXPECT_EQ(p[3], 255);
}

/* ------------------------------------------------------------------------- */
/* Displays on a private X server */

class VideoDisplay : public Core, public testing::WithParamInterface<const char *>
{
      protected:
	// The server is started once and shared by the suite's tests on both back ends; each test
	// makes its own connection and window.
	static void SetUpTestSuite() { xvfb = new Xvfb(); }
	static void TearDownTestSuite()
	{
		delete xvfb;
		xvfb = nullptr;
	}

	void SetUp() override
	{
		ASSERT_TRUE(xvfb->running());
		// Must precede xcb_connect, which reads DISPLAY when given a null name, and the video
		// reset, so that the device and the test talk to the same server.
		setenv("DISPLAY", xvfb->display.c_str(), 1);
		xcb = xcb_connect(nullptr, nullptr);
		ASSERT_EQ(xcb_connection_has_error(xcb), 0);
		window = create_window(320, 180);

		Core::SetUp();
		struct vek_video_info ovi = video_info(GetParam(), 64, 36, 64, 36);
		ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
	}

	void TearDown() override
	{
		// The core is shut down while the window and the connection still exist.
		Core::TearDown();
		xcb_destroy_window(xcb, window);
		xcb_disconnect(xcb);
	}

	// Returns only after the window's first Expose event, so it is already viewable when a display
	// is attached. Exposure events are selected at creation, before mapping, so the event cannot
	// be missed.
	xcb_window_t create_window(uint16_t width, uint16_t height)
	{
		xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(xcb)).data;
		xcb_window_t w = xcb_generate_id(xcb);
		uint32_t events = XCB_EVENT_MASK_EXPOSURE;
		xcb_create_window(xcb, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, width, height,
				  0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
				  XCB_CW_EVENT_MASK, &events);
		xcb_map_window(xcb, w);
		// xcb buffers requests; without the flush the map request might not be sent before the
		// wait below.
		xcb_flush(xcb);
		// Also ends when the connection breaks, as xcb_wait_for_event then returns null. Each
		// event is owned by the caller and freed.
		while (xcb_generic_event_t *event = xcb_wait_for_event(xcb)) {
			// The top bit of response_type marks events sent by another client and is masked off
			// before comparing.
			bool exposed = (event->response_type & 0x7F) == XCB_EXPOSE;
			free(event);
			if (exposed)
				break;
		}
		return w;
	}

	/* The window's pixels as the X server holds them, 0xRRGGBB. */
	std::vector<uint32_t> window_pixels(uint16_t width, uint16_t height)
	{
		std::vector<uint32_t> pixels;
		xcb_get_image_reply_t *reply = xcb_get_image_reply(
		    xcb,
		    xcb_get_image(xcb, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, width, height, ~0u),
		    nullptr);
		// A failed request, such as an area reaching outside the window, yields an empty vector,
		// which callers must tell apart from a picture.
		if (!reply)
			return pixels;
		pixels.resize((size_t)width * height);
		// Assumes the server stores four bytes per pixel, so 320x180 copies 230400 bytes. The top
		// byte carries no colour and is cleared afterwards.
		memcpy(pixels.data(), xcb_get_image_data(reply), pixels.size() * 4);
		free(reply);
		for (uint32_t &p : pixels)
			p &= 0xFFFFFF;
		return pixels;
	}

	vek_display_t *create_display(uint32_t background)
	{
		struct gs_swapchain_info info = {};
		// The swap chain takes the window made in SetUp, and the size below matches that window's
		// 320x180.
		info.window.id = window;
		info.cx = 320;
		info.cy = 180;
		info.num_backbuffers = 1;
		info.format = GS_BGRA;
		info.format_zs = GS_ZS_NONE;
		return vek_display_create(&info, background);
	}

	static Xvfb *xvfb;
	xcb_connection_t *xcb = nullptr;
	xcb_window_t window = 0;
};

Xvfb *VideoDisplay::xvfb = nullptr;

TEST_P(VideoDisplay, BackgroundShowsInTheWindow)
{
	/* Bytes red 255, green 0, blue 0, alpha 255. */
	vek_display_t *display = create_display(0xFF0000FF);
	ASSERT_NE(display, nullptr);

	/* Presented through the device's own connection: wait frames until
	 * the server shows it. */
	FrameCounter counter;
	bool red = false;
	for (int i = 0; i < 200 && !red; i++) {
		ASSERT_TRUE(counter.wait_frames(1));
		std::vector<uint32_t> pixels = window_pixels(320, 180);
		// The emptiness test is needed because all_of is true for an empty range, which would let
		// a failed read pass as red.
		red = !pixels.empty() && std::all_of(pixels.begin(), pixels.end(),
						     [](uint32_t p) { return p == 0xFF0000; });
	}
	EXPECT_TRUE(red);
	vek_display_destroy(display);
}

// Record of draw calls, filled by the display's callbacks and read by the test's thread; the mutex
// guards the list.
struct DrawLog {
	std::mutex mutex;
	std::vector<std::string> calls;
	std::condition_variable cond;

	void add(const std::string &call)
	{
		std::lock_guard lock(mutex);
		calls.push_back(call);
		cond.notify_all();
	}

	bool wait_for(const std::string &call)
	{
		std::unique_lock lock(mutex);
		// Searches the whole history, so a call logged before the wait began counts too. Gives
		// false after 60 seconds.
		return cond.wait_for(lock, std::chrono::seconds(60), [&] {
			return std::find(calls.begin(), calls.end(), call) != calls.end();
		});
	}
};

void draw_a(void *param, uint32_t cx, uint32_t cy)
{
	static_cast<DrawLog *>(param)->add("a " + std::to_string(cx) + "x" + std::to_string(cy));
}

void draw_b(void *param, uint32_t cx, uint32_t cy)
{
	static_cast<DrawLog *>(param)->add("b " + std::to_string(cx) + "x" + std::to_string(cy));
}

TEST_P(VideoDisplay, DrawCallbacksRunInOrderAndResizeWaitsForTheNextFrame)
{
	vek_display_t *display = create_display(0xFF000000);
	ASSERT_NE(display, nullptr);

	// This local hides the fixture's log member for the rest of the test.
	DrawLog log;
	vek_display_add_draw_callback(display, draw_a, &log);
	vek_display_add_draw_callback(display, draw_b, &log);
	vek_display_add_draw_callback(display, draw_a, &log);
	ASSERT_TRUE(log.wait_for("b 320x180"));
	ASSERT_TRUE(log.wait_for("a 320x180"));

	vek_display_resize(display, 200, 100);
	uint32_t cx = 0, cy = 0;
	vek_display_size(display, &cx, &cy);
	EXPECT_EQ(cx, 320u);
	EXPECT_EQ(cy, 180u);

	// A callback that was passed 200x100 shows that the resize has been applied, so the size can
	// be read again without racing the renderer.
	ASSERT_TRUE(log.wait_for("a 200x100"));
	vek_display_size(display, &cx, &cy);
	EXPECT_EQ(cx, 200u);
	EXPECT_EQ(cy, 100u);

	/* After destruction no callback runs: every frame called a, b, a. */
	vek_display_destroy(display);
	std::lock_guard lock(log.mutex);
	// Rounds down to whole groups of three so that i + 2 stays in range: 8 calls would give 6 to
	// compare, and the last check would report the 2 left over.
	size_t whole = log.calls.size() / 3 * 3;
	ASSERT_GE(whole, 3u);
	for (size_t i = 0; i < whole; i += 3) {
		EXPECT_EQ(log.calls[i][0], 'a');
		EXPECT_EQ(log.calls[i + 1][0], 'b');
		EXPECT_EQ(log.calls[i + 2][0], 'a');
	}
	EXPECT_EQ(log.calls.size() % 3, 0u);
}

// gtest allows only letters, digits and underscores in these suffixes, so the module names with
// their hyphens cannot be used directly. Any name other than libvek-opengl maps to D3D11, so a
// third back end needs its own case here to keep the suffixes unique.
std::string back_end_name(const testing::TestParamInfo<const char *> &info)
{
	return std::string(info.param) == "libvek-opengl" ? "OpenGL" : "D3D11";
}

INSTANTIATE_TEST_SUITE_P(BackEnds, VideoGl, testing::Values("libvek-opengl", "libvek-d3d11"),
			 back_end_name);
INSTANTIATE_TEST_SUITE_P(BackEnds, VideoDisplay, testing::Values("libvek-opengl", "libvek-d3d11"),
			 back_end_name);

} // namespace
