/* The module loaded from the runnable tree into a core on llvmpipe, its
 * sources fed by test nodes and drawn with the graphics thread parked. */

#include "source-test-media.hpp"
#include "test-devices.hpp"
#include "test-v4l2-device.hpp"

#include "../support/pulse_daemon.hpp"

#include <dshow-capture-filter.hpp>
#include <dshow-output-filter.hpp>
#include <dshow-settings.hpp>
#include <vcam-placeholder.h>
#include <vcam-queue.h>

#include <video_test.hpp>

#include <vek-module.h>
#include <vek.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace dshow_test;
using namespace dshow_source_test;

namespace
{

// The canvas, the nodes, the render target and the "64x48" in the settings strings share this
// size, so a picture pixel can be compared with the same pixel of the sent frame. Changing it
// means changing those strings too.
constexpr int frameCx = 64, frameCy = 48;

// The index goes into the product number and the port path as well as the node name, so nodes with
// different indexes have different identities. Index 20 gives product 0x0114 and port path "2-21".
TestNode sourceNode(const char *devnode, int index, const char *card, uint32_t pixelformat)
{
	TestNode node;
	node.identity.devnode = devnode;
	node.identity.index = index;
	node.identity.bus = "usb";
	node.identity.vendor = 0x1d6b;
	node.identity.product = 0x0100 + index;
	node.identity.portPath = "2-" + std::to_string(index + 1);
	node.card = card;
	// One format with one size at 1/30 s, which is an interval of 333333 in the 100 ns units the
	// settings use. Tests that need more sizes or a range change `formats` afterwards.
	node.formats = {{pixelformat, {{frameCx, frameCy, {{1, 30}}}}}};
	return node;
}

std::string deviceId(const TestNode &node)
{
	// The name is widened one char at a time, so card names have to be ASCII for the id to carry
	// the name the device reports.
	std::wstring name(node.card.begin(), node.card.end());
	return dshow_input::EncodeDeviceId(name, CgV4l2DevicePath(node.identity));
}

struct Rgba8 {
	// Signed ints rather than bytes: -1 can mark a missing picture, and the differences taken in
	// barsOff can go below zero without wrapping.
	int r, g, b, a;
};

// The core, its gate clock and the log capture are started once for the suite, while the V4L2 port
// and the list of sources belong to a single test. The graphics thread stays parked except where a
// test opens the gate, so a test draws by hand with draw() and decides when time advances.
class DeviceSource : public ::testing::Test
{
      protected:
	static void SetUpTestSuite()
	{
		// The overwrite flag of 0 keeps a platform the environment has already chosen; surfaceless
		// is only the fallback.
		setenv("EGL_PLATFORM", "surfaceless", 0);
		unsetenv("DISPLAY");
		/* no PipeWire daemon: the camera counts as reachable only when
		 * its filter is registered */
		setenv("PIPEWIRE_RUNTIME_DIR", "/nonexistent", 1);
		unsetenv("PIPEWIRE_REMOTE");
		log = new video_test::LogCapture;
		gate = new video_test::GateClock(1000000000ULL);
		ASSERT_TRUE(vek_startup("en-US", nullptr, nullptr));
		struct vek_video_clock clock = gate->clock();
		// Installed before the video reset, so that the graphics thread started by the reset
		// sleeps on the gate from its first frame. The wait below makes sure it is parked before a
		// test draws on its own.
		vek_video_set_clock(&clock);
		struct vek_video_info ovi = video_test::video_info(
		    "libvek-opengl", frameCx, frameCy, frameCx, frameCy, VIDEO_FORMAT_BGRA);
		/* NTSC rate: a matching interval is not a table row of the node */
		ovi.fps_num = 30000;
		// 30000/1001 is 333666 in 100 ns units (10000000 * 1001 / 30000, cut), while the nodes
		// offer 333333. Tests can therefore tell the program's rate from the node's own.
		ovi.fps_den = 1001;
		ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
		ASSERT_TRUE(gate->wait_parked());
		struct vek_audio_info oai = {48000, SPEAKERS_STEREO};
		ASSERT_TRUE(vek_reset_audio(&oai));

		loadSourceModule();
	}
	static void TearDownTestSuite()
	{
		// The order matters: a parked graphics thread could not end, so the gate opens before the
		// shutdown. The clock is taken out only after the shutdown, and the gate behind it is
		// deleted last of the three.
		gate->set_open(true);
		vek_shutdown();
		vek_video_set_clock(nullptr);
		delete gate;
		delete log;
	}

	// A fresh fixture object, and with it a fresh port, is built for each test, so nodes and
	// buffer counts do not carry over and a device node name may be used again.
	void SetUp() override { installed = std::make_unique<ScopedV4l2Port>(&port); }
	void TearDown() override
	{
		for (vek_source_t *source : sources)
			vek_source_release(source);
		sources.clear();
		/* the graphs stream from the port until their sources are gone */
		os_task_queue_wait(vek->destruction_task_thread);
		installed.reset();
	}

	/* `json` with the node as the video device (device paths carry
	 * backslashes, so the id is set apart). */
	vek_source_t *create(const TestNode &node, const std::string &json,
			     const char *name = "camera")
	{
		vek_data_t *settings = vek_data_create_from_json(json.c_str());
		vek_data_set_string(settings, "video_device_id", deviceId(node).c_str());
		vek_source_t *source = vek_source_create("dshow_input", name, settings, nullptr);
		vek_data_release(settings);
		// TearDown releases what is listed here. A test that releases a source itself has to take
		// it out of `sources` as well, or the reference would be dropped twice.
		if (source)
			sources.push_back(source);
		return source;
	}

	/* Settings choosing the node at its only size, unbuffered. */
	static std::string settingsFor(const std::string &more = "")
	{
		// `more` is pasted in before the closing brace, so it has to be empty or start with a
		// comma, as in `, "frame_interval": -1`. The synchronous activation lets a test look at
		// the device as soon as create() returns.
		return "{\"res_type\": 1, \"resolution\": \"64x48\", \"buffering\": 2, "
		       "\"color_space\": \"709\", "
		       "\"synchronous_activate\": true" +
		       more + "}";
	}

	/* Ticks and draws the source until `done` holds for the picture, for
	 * at most 20 s; the last picture. */
	std::vector<uint8_t>
	drawUntil(vek_source_t *source,
		  const std::function<bool(const std::vector<uint8_t> &)> &done)
	{
		std::vector<uint8_t> pixels;
		for (int i = 0; i < 2000; i++) {
			pixels = draw(source);
			if (done(pixels))
				break;
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		// `done` runs once more on the last picture, so it must give the same answer for the same
		// pixels. On a timeout the captured log is printed as failures; callers still check the
		// returned picture, since the log might hold nothing.
		if (!done(pixels))
			for (int level : {LOG_ERROR, LOG_WARNING, LOG_INFO})
				for (const auto &line : log->at(level))
					ADD_FAILURE() << level << ": " << line;
		return pixels;
	}

	// Does by hand, on the calling thread, what the parked graphics thread would do for one frame:
	// advance the time, tick, render into a texture and read it back. The result is tightly packed
	// RGBA, or empty when the target or the mapping fails.
	std::vector<uint8_t> draw(vek_source_t *source)
	{
		std::vector<uint8_t> out;
		// With the graphics thread parked nothing else moves the video time on. The step is 1/30 s
		// in nanoseconds and agrees with the seconds given to the tick.
		__atomic_add_fetch(&vek->video.video_time, 33333333ULL, __ATOMIC_RELAXED);
		vek_enter_graphics();
		vek_source_video_tick(source, 1.0f / 30);
		gs_texrender_t *target = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
		if (gs_texrender_begin(target, frameCx, frameCy)) {
			struct vec4 clear;
			vec4_zero(&clear);
			// Cleared to alpha 0, so a source that draws nothing leaves the picture transparent.
			// opaque() and transparent() rest on this.
			gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
			gs_ortho(0.0f, (float)frameCx, 0.0f, (float)frameCy, -100.0f, 100.0f);
			vek_source_video_render(source);
			gs_texrender_end(target);
			gs_stagesurface_t *stage =
			    gs_stagesurface_create(frameCx, frameCy, GS_RGBA);
			gs_stage_texture(stage, gs_texrender_get_texture(target));
			uint8_t *data = nullptr;
			uint32_t linesize = 0;
			if (gs_stagesurface_map(stage, &data, &linesize)) {
				// Copied row by row because a mapped row may be longer than the 256 bytes of its
				// pixels. The copy drops the padding and comes to 64 * 48 * 4 = 12288 bytes.
				for (int y = 0; y < frameCy; y++)
					out.insert(out.end(), data + (size_t)y * linesize,
						   data + (size_t)y * linesize + frameCx * 4);
				gs_stagesurface_unmap(stage);
			}
			gs_stagesurface_destroy(stage);
		}
		gs_texrender_destroy(target);
		vek_leave_graphics();
		return out;
	}

	static Rgba8 at(const std::vector<uint8_t> &pixels, int x, int y)
	{
		// A missing or short picture gives -1 in all four channels. That is neither alpha 255 nor
		// a colour within tolerance, so opaque() and barsOff() count it as a failure instead of
		// reading past the end.
		if (pixels.size() < (size_t)frameCx * frameCy * 4)
			return {-1, -1, -1, -1};
		// For the centre pixel (32, 24) the offset is (24 * 64 + 32) * 4 = 6272.
		const uint8_t *p = &pixels[((size_t)y * frameCx + x) * 4];
		return {p[0], p[1], p[2], p[3]};
	}

	static bool opaque(const std::vector<uint8_t> &pixels)
	{
		return at(pixels, frameCx / 2, frameCy / 2).a == 255;
	}

	/* The bar centres, in both halves, off by more than the tolerance;
	 * empty when every one shows (upside down when asked). */
	static std::string barsOff(const std::vector<uint8_t> &pixels, int tolerance,
				   bool upsideDown = false)
	{
		// Samples eight points, x = 8, 24, 40 and 56 on rows 12 and 36. They lie in the middle of
		// the bars, where chroma subsampling and filtering at the edges do not reach. Upside down,
		// the colours wanted there are those of rows 35 and 11.
		std::string off;
		for (int half = 0; half < 2; half++) {
			const int y = half ? frameCy * 3 / 4 : frameCy / 4;
			for (int bar = 0; bar < 4; bar++) {
				const int x = bar * frameCx / 4 + frameCx / 8;
				const Rgb want =
				    barAt(x, upsideDown ? frameCy - 1 - y : y, frameCx, frameCy);
				const Rgba8 got = at(pixels, x, y);
				// The alpha has to be exactly 255 whatever the tolerance, so a half-blended or
				// cleared picture does not pass on its colours alone.
				if (std::abs(got.r - want.r) > tolerance ||
				    std::abs(got.g - want.g) > tolerance ||
				    std::abs(got.b - want.b) > tolerance || got.a != 255)
					off += "bar " + std::to_string(bar) + " half " +
					       std::to_string(half) + ": (" +
					       std::to_string(got.r) + ", " +
					       std::to_string(got.g) + ", " +
					       std::to_string(got.b) + ", " +
					       std::to_string(got.a) + ")\n";
			}
		}
		return off;
	}

	// One capture serves the whole suite and no test clears it. An exact count of a log line
	// therefore holds only while no other test logs that same line.
	static video_test::LogCapture *log;
	static video_test::GateClock *gate;
	// Declared before `installed`, which points at it: members are destroyed in reverse order, so
	// the port outlives its installation.
	TestV4l2Port port;
	std::unique_ptr<ScopedV4l2Port> installed;
	std::vector<vek_source_t *> sources;
};

video_test::LogCapture *DeviceSource::log = nullptr;
video_test::GateClock *DeviceSource::gate = nullptr;

} // namespace

TEST_F(DeviceSource, YuyvBarsReachThePictureInPlace)
{
	TestNode node = sourceNode("/dev/video20", 20, "Bars Cam", V4L2_PIX_FMT_YUYV);
	const std::vector<uint8_t> bars = yuy2Bars(frameCx, frameCy);
	// The bars are captured by value, so copies of the node carry their own data and the callback
	// does not depend on locals of the test. The copy is bounded by the buffer's length; the
	// return value is the size of a whole frame, 64 * 48 * 2 = 6144 bytes here.
	node.content = [bars](uint32_t, uint8_t *bytes, size_t length) {
		memcpy(bytes, bars.data(), std::min(length, bars.size()));
		return bars.size();
	};
	// The port gets a copy of the node, so its content and formats have to be complete by this
	// point; later changes to `node` would not reach it.
	port.nodes = {node};

	vek_source_t *source = create(node, settingsFor(", \"color_range\": \"partial\""));
	ASSERT_NE(source, nullptr);
	vek_data_t *settings = vek_source_get_settings(source);
	// The request for a synchronous activation applies once: the source is expected to take it out
	// of its settings, so it is not saved and does not act again on a later update.
	EXPECT_FALSE(vek_data_has_user_value(settings, "synchronous_activate"));
	vek_data_release(settings);

	/* the first frames may still be on their way */
	EXPECT_EQ(
	    barsOff(drawUntil(source, [](const auto &p) { return barsOff(p, 6).empty(); }), 6), "");
}

TEST_F(DeviceSource, MjpegFramesAreDecodedIntoThePicture)
{
	Encoder enc;
	ASSERT_TRUE(enc.open("mjpeg", [](AVCodecContext *c) {
		c->width = frameCx;
		c->height = frameCy;
		c->time_base = {1, 30};
		c->pix_fmt = AV_PIX_FMT_YUVJ422P;
		c->color_range = AVCOL_RANGE_JPEG;
		c->flags |= AV_CODEC_FLAG_QSCALE;
		// With the QSCALE flag this asks for a constant quantiser of 2, a fine one. It keeps the
		// loss from the compression small enough for the tolerance of 10 used below, against 6 for
		// the raw frames.
		c->global_quality = FF_QP2LAMBDA * 2;
	}));
	encodeBars(enc, 1, true);
	// Must hold before packets[0] is read below; one input frame has to give one JPEG picture.
	ASSERT_EQ(enc.packets.size(), 1u);

	TestNode node = sourceNode("/dev/video21", 21, "Jpeg Cam", V4L2_PIX_FMT_MJPEG);
	const std::vector<uint8_t> jpeg = enc.packets[0];
	node.content = [jpeg](uint32_t, uint8_t *bytes, size_t length) {
		memcpy(bytes, jpeg.data(), std::min(length, jpeg.size()));
		return jpeg.size();
	};
	port.nodes = {node};

	vek_source_t *source = create(node, settingsFor());
	ASSERT_NE(source, nullptr);
	EXPECT_EQ(
	    barsOff(drawUntil(source, [](const auto &p) { return barsOff(p, 10).empty(); }), 10),
	    "");
}

namespace
{

// Looks at the alpha of the centre pixel, byte 6275. The small size check is enough because draw()
// returns either a whole picture or nothing, and nothing does not count as transparent.
bool transparent(const std::vector<uint8_t> &pixels)
{
	return pixels.size() >= 4 &&
	       pixels[((size_t)frameCy / 2 * frameCx + frameCx / 2) * 4 + 3] == 0;
}

/* A node sending the YUY2 bars. */
TestNode barsNode(const char *devnode, int index, const char *card)
{
	TestNode node = sourceNode(devnode, index, card, V4L2_PIX_FMT_YUYV);
	const std::vector<uint8_t> bars = yuy2Bars(frameCx, frameCy);
	node.content = [bars](uint32_t, uint8_t *bytes, size_t length) {
		memcpy(bytes, bars.data(), std::min(length, bars.size()));
		return bars.size();
	};
	return node;
}

} // namespace

TEST_F(DeviceSource, RegistersTheSourceAloneWithoutEncoderDevices)
{
	const char *id;
	bool source = false, encoders = false;
	for (size_t i = 0; vek_enum_source_types(i, &id); i++)
		source = source || strcmp(id, "dshow_input") == 0;
	for (size_t i = 0; vek_enum_encoder_types(i, &id); i++)
		encoders = encoders || strncmp(id, "dshow_", 6) == 0;
	EXPECT_TRUE(source);
	EXPECT_FALSE(encoders);
	std::vector<std::string> outputs;
	// The whole list is compared, not just searched, so an output added to this process by some
	// other module would fail the test.
	for (size_t i = 0; vek_enum_output_types(i, &id); i++)
		outputs.push_back(id);
	EXPECT_EQ(outputs, std::vector<std::string>{"virtualcam_output"});
	EXPECT_STREQ(vek_output_get_display_name("virtualcam_output"), "Virtual Camera Output");

	vek_data_t *priv = vek_get_private_data();
	// Presence and value are checked apart, because false alone would not tell a stored "not
	// enabled" from a key that was never written.
	EXPECT_TRUE(vek_data_has_user_value(priv, "vcamEnabled"));
	EXPECT_FALSE(vek_data_get_bool(priv, "vcamEnabled"));
	vek_data_release(priv);
}

TEST_F(DeviceSource, HiddenSourceThatDeactivatesOpensTheDeviceWhenShown)
{
	TestNode node = barsNode("/dev/video22", 22, "Shy Cam");
	port.nodes = {node};
	vek_source_t *source = create(node, settingsFor(", \"deactivate_when_not_showing\": true"));
	ASSERT_NE(source, nullptr);
	/* the activation would have been synchronous: nothing was queued */
	EXPECT_EQ(port.buffersAllocated(node.identity.devnode), 0);

	// Stands for the source coming on screen. The count is taken down again at the end, so the
	// source is released without a showing reference left on it.
	vek_source_inc_showing(source);
	EXPECT_TRUE(opaque(drawUntil(source, opaque)));
	vek_source_dec_showing(source);
}

TEST_F(DeviceSource, ActivationFollowsTheProcedureAndTheButton)
{
	TestNode node = barsNode("/dev/video23", 23, "Switch Cam");
	port.nodes = {node};
	vek_source_t *source = create(node, settingsFor());
	ASSERT_NE(source, nullptr);
	// Can be asked right after create() only because settingsFor() makes the activation
	// synchronous; otherwise the device might not be open yet.
	EXPECT_GT(port.buffersAllocated(node.identity.devnode), 0);
	ASSERT_TRUE(opaque(drawUntil(source, opaque)));

	calldata_t cd;
	calldata_init(&cd);
	calldata_set_bool(&cd, "active", false);
	ASSERT_TRUE(proc_handler_call(vek_source_get_proc_handler(source), "activate", &cd));
	calldata_free(&cd);
	// Polled rather than drawn once, since the call may return before the deactivation has reached
	// the picture.
	EXPECT_TRUE(transparent(drawUntil(source, transparent)));
	vek_data_t *settings = vek_source_get_settings(source);
	EXPECT_FALSE(vek_data_get_bool(settings, "active"));

	// The sheet is fetched after the deactivation because the button's text depends on the state:
	// it offers the opposite of what the source is doing. The click has to change the text on this
	// same property, without a new sheet.
	vek_properties_t *props = vek_source_properties(source);
	vek_property_t *button = vek_properties_get(props, "activate");
	ASSERT_NE(button, nullptr);
	EXPECT_STREQ(vek_property_description(button), "Activate");
	EXPECT_TRUE(vek_property_button_clicked(button, source));
	EXPECT_STREQ(vek_property_description(button), "Deactivate");
	// `settings` was fetched before the click. Reading the new value through it works because it
	// is a reference to the source's own settings and not a snapshot.
	EXPECT_TRUE(vek_data_get_bool(settings, "active"));
	EXPECT_TRUE(opaque(drawUntil(source, opaque)));
	vek_properties_destroy(props);
	vek_data_release(settings);
}

/* The property sheet in its order, with the fixed lists' values; no other
 * audio device is there to offer. */
TEST_F(DeviceSource, PropertySheetListsItsSettingsInOrder)
{
	TestNode node = barsNode("/dev/video26", 26, "Sheet Cam");
	port.nodes = {node};
	vek_source_t *source = create(node, settingsFor());
	ASSERT_NE(source, nullptr);
	vek_properties_t *props = vek_source_properties(source);
	std::vector<std::string> names;
	for (vek_property_t *p = vek_properties_first(props); p; vek_property_next(&p))
		names.push_back(vek_property_name(p));
	const std::vector<std::string> order = {"video_device_id",
						"activate",
						"video_config",
						"xbar_config",
						"deactivate_when_not_showing",
						"res_type",
						"resolution",
						"frame_interval",
						"video_format",
						"color_space",
						"color_range",
						"buffering",
						"flip_vertically",
						"autorotation",
						"hw_decode",
						"audio_output_mode"};
	EXPECT_EQ(names, order);

	struct ListCase {
		const char *name;
		std::vector<std::string> values; /* empty: an int list of `count` */
		size_t count;
	};
	for (const ListCase &c :
	     {ListCase{"color_space", {"default", "709", "601", "2100PQ", "2100HLG"}, 5},
	      ListCase{"color_range", {"default", "partial", "full"}, 3},
	      ListCase{"res_type", {}, 2}, ListCase{"buffering", {}, 3},
	      ListCase{"audio_output_mode", {}, 3}}) {
		SCOPED_TRACE(c.name);
		vek_property_t *list = vek_properties_get(props, c.name);
		ASSERT_NE(list, nullptr);
		ASSERT_EQ(vek_property_list_item_count(list), c.count);
		// An empty `values` skips this loop, so for the integer lists only the number of entries
		// is checked.
		for (size_t i = 0; i < c.values.size(); i++)
			EXPECT_STREQ(vek_property_list_item_string(list, i), c.values[i].c_str());
	}
	vek_property_t *devices = vek_properties_get(props, "video_device_id");
	ASSERT_GE(vek_property_list_item_count(devices), 1u);
	bool listed = false;
	// The entry's string is the encoded device id, which contains the card name, so a substring
	// search finds the camera without building its id.
	for (size_t i = 0; i < vek_property_list_item_count(devices); i++)
		listed = listed || strstr(vek_property_list_item_string(devices, i), "Sheet Cam");
	EXPECT_TRUE(listed);
	vek_properties_destroy(props);
}

TEST_F(DeviceSource, BusyOrVanishedNodeLeavesNoPicture)
{
	TestNode busy = barsNode("/dev/video24", 24, "Busy Cam");
	TestNode gone = barsNode("/dev/video25", 25, "Loose Cam");
	port.nodes = {busy, gone};
	// Has to happen before the source is created, because the synchronous activation tries for the
	// buffers inside create().
	port.takeBuffersElsewhere(busy.identity.devnode);

	vek_source_t *first = create(busy, settingsFor(), "busy");
	ASSERT_NE(first, nullptr);
	/* the activation ran before create returned */
	for (int i = 0; i < 5; i++)
		EXPECT_TRUE(transparent(draw(first)));
	/* the library's own line, as the core logs it */
	EXPECT_EQ(log->count(LOG_ERROR, "DShow: Could not set video format (0x8007001F): "
					"The device is in use by another application.\n"),
		  1u);

	vek_source_t *second = create(gone, settingsFor(), "loose");
	ASSERT_NE(second, nullptr);
	ASSERT_TRUE(opaque(drawUntil(second, opaque)));
	port.unplug(gone.identity.devnode);

	/* the next update finds the device gone and clears the picture */
	vek_data_t *settings = vek_data_create();
	// Only this key is sent. The source keeps its device and resolution, so the update makes it
	// open the same, now missing, camera again.
	vek_data_set_bool(settings, "synchronous_activate", true);
	vek_source_update(second, settings);
	vek_data_release(settings);
	EXPECT_TRUE(transparent(drawUntil(second, transparent)));
}

/* A camera pulled out and plugged back in comes back into the picture by
 * itself: no update, no reactivation. It sends the bars before and white
 * after. */
TEST_F(DeviceSource, ReturningCameraComesBackIntoThePicture)
{
	TestNode node = sourceNode("/dev/video27", 27, "Loose Cam", V4L2_PIX_FMT_YUYV);
	// Shared and atomic because the content callback is copied along with the node and may run on
	// a streaming thread: the copies have to see the change the test makes.
	auto returned = std::make_shared<std::atomic<bool>>(false);
	const std::vector<uint8_t> bars = yuy2Bars(frameCx, frameCy);
	node.content = [bars, returned](uint32_t, uint8_t *bytes, size_t length) {
		const size_t n = std::min(length, bars.size());
		// In YUY2 the even bytes are luma and the odd ones chroma. Luma 235 with chroma 128 is
		// white in limited range, which is why the source is set to "partial".
		if (*returned)
			for (size_t i = 0; i < n; i++)
				bytes[i] = i % 2 ? 128 : 235;
		else
			memcpy(bytes, bars.data(), n);
		return bars.size();
	};
	port.nodes = {node};
	vek_source_t *source = create(node, settingsFor(", \"color_range\": \"partial\""));
	ASSERT_NE(source, nullptr);
	EXPECT_EQ(
	    barsOff(drawUntil(source, [](const auto &p) { return barsOff(p, 6).empty(); }), 6), "");

	port.unplug(node.identity.devnode);
	*returned = true;
	// The camera turns to white while it is unplugged, so a white picture can only come from
	// frames sent after its return, and a frozen last frame would still show the bars.
	port.replug(node.identity.devnode);
	// Every pixel is checked, with a little room for the rounding of the colour conversion, so a
	// picture that is only partly replaced is not taken for white.
	auto white = [](const std::vector<uint8_t> &p) {
		if (p.size() < (size_t)frameCx * frameCy * 4)
			return false;
		for (size_t i = 0; i < p.size(); i += 4)
			if (p[i] < 250 || p[i + 1] < 250 || p[i + 2] < 250 || p[i + 3] != 255)
				return false;
		return true;
	};
	EXPECT_TRUE(white(drawUntil(source, white)));
}

TEST_F(DeviceSource, DestroyingWithActionsQueuedJoinsTheDeviceThread)
{
	TestNode node = barsNode("/dev/video26", 26, "Queue Cam");
	port.nodes = {node};
	// The settings leave out the synchronous activation, so this one and the twenty calls below
	// are left for the device thread, and the release can come while some are still waiting.
	vek_source_t *source = create(node, "{\"res_type\": 1, \"resolution\": \"64x48\"}");
	ASSERT_NE(source, nullptr);
	proc_handler_t *ph = vek_source_get_proc_handler(source);
	for (int i = 0; i < 20; i++) {
		calldata_t cd;
		calldata_init(&cd);
		// Alternates between on and off, starting with on and ending with off at i = 19, so that
		// the queue holds both kinds of action.
		calldata_set_bool(&cd, "active", i % 2 == 0);
		proc_handler_call(ph, "activate", &cd);
		calldata_free(&cd);
	}
	// The source is released by the test itself, so it leaves the list first and TearDown finds
	// nothing to release again.
	sources.clear();
	vek_source_release(source);
	os_task_queue_wait(vek->destruction_task_thread);
	/* the graph is gone with the thread: the node's buffers are free */
	EXPECT_EQ(port.buffersMapped(node.identity.devnode), 0);
}

namespace
{

/* A node with the sizes the list rules are about. */
TestNode listNode()
{
	// The sizes are deliberately out of order, so the sorting of the list shows. The intervals are
	// seconds per frame: 2/15 s is 7.5 frames per second, so the 320x240 size does not offer 30.
	TestNode node = sourceNode("/dev/video30", 30, "List Cam", V4L2_PIX_FMT_YUYV);
	node.formats[0].sizes = {{1280, 720, {{1, 30}}}, {1280, 1024, {{1, 30}}},
				 {1280, 960, {{1, 30}}}, {1280, 800, {{1, 30}}},
				 {1280, 600, {{1, 30}}}, {1920, 1080, {{1, 30}}},
				 {320, 240, {{2, 15}}}};
	return node;
}

struct Item {
	std::string name;
	bool disabled;
};

std::vector<Item> items(vek_property_t *list)
{
	// Copies the names out, so the items stay usable after the property list has been refilled or
	// destroyed.
	std::vector<Item> out;
	for (size_t i = 0; i < vek_property_list_item_count(list); i++)
		out.push_back({vek_property_list_item_name(list, i),
			       vek_property_list_item_disabled(list, i)});
	return out;
}

/* The kind's sheet, listing the devices present, with settings of its
 * defaults and the given values. */
struct Sheet {
	// Works without any source: properties and defaults come from the source kind alone. A Sheet
	// owns both handles and frees them at the end of its scope, so it is used as a local and not
	// copied.
	vek_properties_t *props = vek_get_source_properties("dshow_input");
	vek_data_t *settings = vek_get_source_defaults("dshow_input");

	Sheet(const std::string &deviceId, const char *json)
	{
		vek_data_t *values = vek_data_create_from_json(json);
		// The given values are laid over the defaults, so a test names only what matters to it.
		// The device id comes last and wins over one in the JSON.
		vek_data_apply(settings, values);
		vek_data_release(values);
		vek_data_set_string(settings, "video_device_id", deviceId.c_str());
	}
	~Sheet()
	{
		vek_properties_destroy(props);
		vek_data_release(settings);
	}
	vek_property_t *get(const char *name) { return vek_properties_get(props, name); }
	// Plays the part of the user interface after a change: it runs the property's callback, which
	// may refill other lists and adjust the settings. A true result means that the sheet has to be
	// shown again.
	bool modified(const char *name) { return vek_property_modified(get(name), settings); }
};

} // namespace

TEST_F(DeviceSource, DeviceListKeepsAnUnpluggedDeviceAndFillsResolutions)
{
	const TestNode node = listNode();
	port.nodes = {node};
	{
		Sheet sheet(deviceId(node), "{\"res_type\": 0}");
		EXPECT_TRUE(sheet.modified("video_device_id"));
		std::vector<std::string> names;
		for (const Item &item : items(sheet.get("resolution")))
			names.push_back(item.name);
		// Wider sizes come first, and for the width of 1280 the taller ones, except that 1280x720
		// follows 1280x600. The node lists 1280x720 first, so this is not the order of the device
		// either.
		const std::vector<std::string> want = {"1920x1080", "1280x1024", "1280x960",
						       "1280x800",  "1280x600",  "1280x720",
						       "320x240"};
		EXPECT_EQ(names, want);
		/* the device default leaves the custom lists off */
		for (const char *name : {"resolution", "frame_interval", "video_format"})
			EXPECT_FALSE(vek_property_enabled(sheet.get(name))) << name;
		// The resolution comes from the device here, so no interval may be suggested in place of
		// the stored one.
		EXPECT_FALSE(vek_data_has_autoselect_value(sheet.settings, "frame_interval"));
		EXPECT_STREQ(vek_data_get_string(sheet.settings, "last_video_device_id"),
			     deviceId(node).c_str());
	}

	// This id belongs to no node of the port. The '#' in the name has to survive the encoding,
	// since the list must show the plain name again.
	const std::string stored = dshow_input::EncodeDeviceId(L"Gone #1", L"usb#gone:1");
	size_t listed = 0;
	{
		Sheet sheet(stored, "{}");
		sheet.modified("video_device_id");
		vek_property_t *list = sheet.get("video_device_id");
		for (size_t i = 0; i < vek_property_list_item_count(list); i++) {
			if (stored != vek_property_list_item_string(list, i))
				continue;
			listed++;
			EXPECT_STREQ(vek_property_list_item_name(list, i), "Gone #1");
			EXPECT_TRUE(vek_property_list_item_disabled(list, i));
		}
		EXPECT_EQ(listed, 1u);
		/* listed again by the next change: nothing more */
		sheet.modified("video_device_id");
		// The present "List Cam" and the stored device make two. A second run of the callback must
		// recognise the entry it added and not append it again.
		EXPECT_EQ(vek_property_list_item_count(list), 2u);
	}
}

TEST_F(DeviceSource, FrameIntervalListFollowsTheResolution)
{
	const TestNode node = listNode();
	port.nodes = {node};
	struct Case {
		const char *settings;
		const char *list;     /* the property modified */
		// The marker for none is -2 because 0 is an expected suggestion below and -1 is a real
		// stored value, the matching interval.
		long long autoselect; /* -2: none */
		std::vector<Item> rates;
	};
	// 166666 (60 per second) is not offered at 1920x1080, so the only rate, 333333, is suggested.
	// At 320x240 the stored 333333 does not fit the node's 7.5 per second: 0 is suggested and no
	// fixed rate is listed. A stored interval that is offered needs no suggestion. The last case
	// changes another property, so its odd interval is kept and shown as 10000000 / 1234567 =
	// 8.100006.
	const Case cases[] = {
	    {"{\"res_type\": 1, \"resolution\": \"1920x1080\", \"frame_interval\": 166666}",
	     "frame_interval",
	     333333,
	     {{"Match Output FPS", false}, {"Highest FPS", false}, {"30", false}}},
	    {"{\"res_type\": 1, \"resolution\": \"320x240\", \"frame_interval\": 333333}",
	     "frame_interval",
	     0,
	     {{"Match Output FPS", false}, {"Highest FPS", false}}},
	    {"{\"res_type\": 1, \"resolution\": \"1920x1080\", \"frame_interval\": 333333}",
	     "frame_interval",
	     -2,
	     {{"Match Output FPS", false}, {"Highest FPS", false}, {"30", false}}},
	    /* stored as is: shown once, disabled, by its rate */
	    {"{\"res_type\": 1, \"resolution\": \"1920x1080\", \"frame_interval\": 1234567}",
	     "video_format",
	     -2,
	     {{"Match Output FPS", false},
	      {"Highest FPS", false},
	      {"30", false},
	      {"8.100006", true}}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.settings);
		// A new sheet for each case, so a suggestion or an added entry from the case before cannot
		// show up in this one.
		Sheet sheet(deviceId(node), c.settings);
		EXPECT_TRUE(sheet.modified(c.list));
		if (c.autoselect == -2) {
			EXPECT_FALSE(
			    vek_data_has_autoselect_value(sheet.settings, "frame_interval"));
		} else {
			EXPECT_TRUE(
			    vek_data_has_autoselect_value(sheet.settings, "frame_interval"));
			EXPECT_EQ(vek_data_get_autoselect_int(sheet.settings, "frame_interval"),
				  c.autoselect);
		}
		const std::vector<Item> got = items(sheet.get("frame_interval"));
		ASSERT_EQ(got.size(), c.rates.size());
		for (size_t i = 0; i < got.size(); i++) {
			EXPECT_EQ(got[i].name, c.rates[i].name) << i;
			EXPECT_EQ(got[i].disabled, c.rates[i].disabled) << i;
		}
	}
}

TEST_F(DeviceSource, AutoBufferingFollowsTheDeviceAndTheSettingsAreLogged)
{
	struct Case {
		// With buffering 0 the device decides: the table expects buffering for the H.264 node and
		// for some card names, and none for a plain camera. "Elgato Facecam" shows that the first
		// word of the name does not decide it. Values 1 and 2 override the device, on and off.
		const char *card;
		uint32_t pixelformat;
		int buffering;
		bool unbuffered;
	} cases[] = {
	    {"Plain Cam", V4L2_PIX_FMT_YUYV, 0, true},
	    {"Elgato Game Capture HD60", V4L2_PIX_FMT_YUYV, 0, false},
	    {"Elgato Facecam", V4L2_PIX_FMT_YUYV, 0, true},
	    {"USB Stream Engine", V4L2_PIX_FMT_YUYV, 0, false},
	    {"H264 Cam", V4L2_PIX_FMT_H264, 0, false},
	    {"Plain Cam", V4L2_PIX_FMT_YUYV, 1, false},
	    {"Elgato Game Capture HD60", V4L2_PIX_FMT_YUYV, 2, true},
	};
	// Counted up for each case, so cases with the same card name still have their own node and
	// path, and the path in the expected log line belongs to one case.
	int index = 40;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.card);
		const std::string devnode = "/dev/video" + std::to_string(index);
		TestNode node = sourceNode(devnode.c_str(), index++, c.card, c.pixelformat);
		// The camera delivers no bytes. Only the choice of buffering and the log line matter here,
		// and an H.264 node would otherwise need a real stream.
		node.content = [](uint32_t, uint8_t *, size_t) { return (size_t)0; };
		port.nodes = {node};
		const std::string json = "{\"res_type\": 1, \"resolution\": \"64x48\", "
					 "\"synchronous_activate\": true, \"buffering\": " +
					 std::to_string(c.buffering) + "}";
		vek_source_t *source = create(node, json, "buffered");
		ASSERT_NE(source, nullptr);
		EXPECT_EQ(vek_source_async_unbuffered(source), c.unbuffered);

		const std::string line =
		    "[DShow Device: 'buffered'] settings updated: \n\tvideo device: " +
		    std::string(c.card) +
		    "\n\tvideo path: " + dshow_input::Utf8(CgV4l2DevicePath(node.identity)) +
		    "\n\tresolution: 64x48\n\tflip: 0\n\tfps: 30.00 (interval: "
		    "333333)\n\tformat: " +
		    (c.pixelformat == V4L2_PIX_FMT_H264 ? "H264" : "YUY2") +
		    "\n\tbuffering: " + (c.unbuffered ? "disabled" : "enabled") +
		    "\n\thardware decode: disabled";
		// At least once, since the source may log its settings more than once. The text has to
		// match in full, including the rate: 10000000 / 333333 prints as 30.00.
		EXPECT_GE(log->count(LOG_INFO, line), 1u) << line;
		// The source must be completely gone before the next round replaces the port's nodes,
		// hence the wait for the destruction thread as well as the release.
		vek_source_release(source);
		sources.clear();
		os_task_queue_wait(vek->destruction_task_thread);
	}
}

namespace
{

/* The left channel of what reached the source's audio capture callback. */
struct Heard {
	// Guards `left`: the callback appends on the thread that delivers the audio while the test
	// reads the rates on its own.
	std::mutex mutex;
	std::vector<float> left;

	static void callback(void *param, vek_source_t *, const struct audio_data *data, bool)
	{
		auto *self = static_cast<Heard *>(param);
		std::lock_guard lock(self->mutex);
		// The core mixes in planar float, so plane 0 holds the left channel alone, one float for
		// each frame.
		const auto *samples = reinterpret_cast<const float *>(data->data[0]);
		self->left.insert(self->left.end(), samples, samples + data->frames);
	}
	/* Rising zero crossings per second in each tenth of a second that
	 * holds sound (silence before the player starts counts for nothing). */
	std::vector<int> rates()
	{
		std::lock_guard lock(mutex);
		std::vector<int> out;
		// Blocks of 4800 samples are a tenth of a second at 48 kHz. The start at 1 gives the first
		// sample a predecessor to compare with, and an unfinished block at the end waits for the
		// next call.
		for (size_t at = 1; at + 4800 <= left.size(); at += 4800) {
			int crossings = 0;
			double sum = 0;
			for (size_t i = at; i < at + 4800; i++) {
				crossings += left[i - 1] < 0 && left[i] >= 0;
				sum += (double)left[i] * left[i];
			}
			// Only loud blocks count. A sine at half of full scale has an RMS of about 0.35,
			// silence has 0. A 1 kHz tone crosses zero upwards 100 times in a block, which times
			// ten gives 1000.
			if (sqrt(sum / 4800) > 0.2)
				out.push_back(crossings * 10);
		}
		return out;
	}
};

} // namespace

TEST_F(DeviceSource, CustomAudioDeviceToneReachesTheAudioCallback)
{
	char dir[] = "/tmp/vek-dshow-source-pulse-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	const char *previous = getenv("PULSE_SERVER");
	// Copied into a string because the pointer from getenv may no longer hold once the variable is
	// changed. The value is put back after the daemon's block has ended.
	const std::string server = previous ? previous : "";
	{
		monitor_test::PulseDaemon daemon(dir);
		ASSERT_TRUE(daemon.start());
		// Makes a recording device out of what is played into monitor_a. The tone goes from the
		// player into that sink, out of remap_mic, into the source under test and on to its audio
		// callback.
		ASSERT_TRUE(monitor_test::PulseDaemon::run(
		    "pactl load-module module-remap-source master=monitor_a.monitor "
		    "source_name=remap_mic source_properties=device.description=Remap_Mic "
		    ">/dev/null"));

		TestNode node = barsNode("/dev/video50", 50, "Mute Cam");
		port.nodes = {node};
		vek_data_t *settings = vek_data_create_from_json(settingsFor().c_str());
		vek_data_set_bool(settings, "use_custom_audio_device", true);
		vek_data_set_string(settings, "audio_device_id",
				    dshow_input::EncodeDeviceId(L"Remap_Mic", L"").c_str());
		const std::string json = vek_data_get_json(settings);
		vek_data_release(settings);
		vek_source_t *source = create(node, json);
		ASSERT_NE(source, nullptr);
		Heard heard;
		vek_source_add_audio_capture_callback(source, Heard::callback, &heard);

		/* 1 kHz, half of full scale, 48 kHz 16-bit stereo, for 3 s */
		const std::string tone = std::string(dir) + "/tone.raw";
		{
			FILE *f = fopen(tone.c_str(), "wb");
			ASSERT_NE(f, nullptr);
			for (int i = 0; i < 48000 * 3; i++) {
				// The peak is about 16383, and one period takes 48 samples. The file holds 144000
				// frames of 4 bytes, so it lasts well beyond the second of sound that is needed.
				const auto v =
				    (int16_t)(0.5 * 32767 * sin(2 * M_PI * 1000 * i / 48000.0));
				const int16_t frame[2] = {v, v};
				fwrite(frame, sizeof(frame), 1, f);
			}
			fclose(f);
		}
		const pid_t player = fork();
		ASSERT_GE(player, 0);
		if (player == 0) {
			const int fd = open(tone.c_str(), O_RDONLY);
			dup2(fd, STDIN_FILENO);
			execlp("pacat", "pacat", "--device=monitor_a", "--raw", "--format=s16le",
			       "--rate=48000", "--channels=2", (char *)nullptr);
			// Reached only if the player cannot be started. _exit leaves at once, so the forked
			// copy does not go on running the test or the exit handlers of the parent.
			_exit(127);
		}
		/* a second of sound, however long the player takes to start */
		std::vector<int> rates;
		// Waits for ten loud blocks, for at most 400 * 50 ms = 20 s. rates() starts from the first
		// sample each time, so `rates` is replaced and not added to.
		for (int i = 0; i < 400 && rates.size() < 10; i++) {
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
			rates = heard.rates();
		}
		// Usually ends the player before the file is through; the wait then collects the process
		// while the daemon it plays to is still running.
		kill(player, SIGTERM);
		waitpid(player, nullptr, 0);
		vek_source_remove_audio_capture_callback(source, Heard::callback, &heard);

		/* the median ignores a block a dropout cut short */
		ASSERT_GE(rates.size(), 5u);
		std::sort(rates.begin(), rates.end());
		// One crossing more or less in a block changes its rate by 10, so the tolerance allows for
		// the block's position in the wave and nothing else.
		EXPECT_NEAR(rates[rates.size() / 2], 1000, 10);
	}
	setenv("PULSE_SERVER", server.c_str(), 1);
	EXPECT_EQ(system(("rm -rf '" + std::string(dir) + "'").c_str()), 0);
}

TEST_F(DeviceSource, MatchingIntervalAsksForTheProgramRate)
{
	TestNode node = barsNode("/dev/video60", 60, "Range Cam");
	TestNodeFormat &f = node.formats[0];
	// Replaces the list of sizes with a range that holds only 64x48, with intervals from 1/60 to
	// 1/5 s. A list could only give its own entries, whereas a range lets the source ask for the
	// program's exact rate.
	f.sizes.clear();
	f.stepMin = {frameCx, frameCy, {}};
	f.stepMax = {frameCx, frameCy, {}};
	f.ivalMin = {1, 60};
	f.ivalMax = {1, 5};
	port.nodes = {node};

	// An interval of -1 means to match the program, whose 30000/1001 lies inside the node's range.
	vek_source_t *source = create(node, settingsFor(", \"frame_interval\": -1"));
	ASSERT_NE(source, nullptr);
	const v4l2_fract asked = port.lastInterval(node.identity.devnode);
	ASSERT_NE(asked.denominator, 0u);
	// 1001 * 10000000 / 30000 gives 333666 after the cut. The rounder 1/30 would give 333333, so
	// the check tells the two apart.
	EXPECT_EQ((long long)asked.numerator * 10000000LL / asked.denominator, 333666);
	EXPECT_GE(log->count(LOG_INFO,
			     "[DShow Device: 'camera'] settings updated: \n\tvideo device: Range "
			     "Cam\n\tvideo path: " +
				 dshow_input::Utf8(CgV4l2DevicePath(node.identity)) +
				 "\n\tresolution: 64x48\n\tflip: 0\n\tfps: 29.97 (interval: "
				 "333666)\n\tformat: YUY2\n\tbuffering: disabled\n\thardware "
				 "decode: disabled"),
		  1u);
}

TEST_F(DeviceSource, BottomUpXrgbIsDeliveredUprightAndFlippedOnRequest)
{
	/* the device sends its rows bottom row first, as positive-height RGB is
	 * laid out */
	TestCategory devices(CLSID_VideoInputDeviceCategory);
	CgPtr<DShow::OutputFilter> device(
	    new DShow::OutputFilter(DShow::FormatCode::XRGB, frameCx, frameCy, 333333));
	DShow::OutputPin *pin = device->Pin();
	CgPtr<DShow::OutputFilter> listed;
	// The test keeps `device` and the category gets a second handle to the same filter, so `pin`
	// stays usable for the sender while sources connect to the filter and leave it.
	listed.share(device.get());
	devices.add(L"Rgb Cam", L"\\\\?\\rgbcam#a", std::move(listed));
	std::vector<uint8_t> frame((size_t)frameCx * frameCy * 4);
	for (int y = 0; y < frameCy; y++)
		for (int x = 0; x < frameCx; x++) {
			const Rgb c = barAt(x, y, frameCx, frameCy);
			// Row y goes to row 47 - y, so the top row of the bars is the last in memory. The
			// bytes are blue, green, red and an unused one set to 0; barsOff() still wants alpha
			// 255, so the unused byte must not end up as transparency.
			uint8_t *p = &frame[((size_t)(frameCy - 1 - y) * frameCx + x) * 4];
			p[0] = (uint8_t)c.b;
			p[1] = (uint8_t)c.g;
			p[2] = (uint8_t)c.r;
			p[3] = 0;
		}
	std::atomic<bool> sending{true};
	// Runs across both rounds, so each new source finds frames already coming. It uses `frame`,
	// `pin` and `sending` by reference and is therefore joined before they go out of scope.
	std::thread sender([&] {
		const uint8_t *planes[8] = {frame.data()};
		const uint32_t sizes[8] = {(uint32_t)frame.size()};
		for (REFERENCE_TIME t = 0; sending; t += 333333) {
			pin->Send(planes, sizes, t, t + 333333);
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
	});

	const std::string id = dshow_input::EncodeDeviceId(L"Rgb Cam", L"\\\\?\\rgbcam#a");
	for (bool flip : {false, true}) {
		SCOPED_TRACE(flip ? "flip_vertically" : "as sent");
		vek_data_t *settings = vek_data_create_from_json(
		    settingsFor(", \"color_range\": \"full\"").c_str());
		vek_data_set_string(settings, "video_device_id", id.c_str());
		vek_data_set_bool(settings, "flip_vertically", flip);
		// Not made with create(), which builds its id from a V4L2 node; this camera exists only in
		// the filter category.
		vek_source_t *source = vek_source_create("dshow_input", "rgb", settings, nullptr);
		vek_data_release(settings);
		ASSERT_NE(source, nullptr);
		sources.push_back(source);
		EXPECT_EQ(barsOff(drawUntil(source,
					    [flip](const auto &p) {
						    // RGB frames pass through no chroma subsampling or YUV rounding, so a
						    // tolerance of 2 is enough. With `flip` set, the bars are looked for
						    // upside down.
						    return barsOff(p, 2, flip).empty();
					    }),
				  2, flip),
			  "");
		// The first source has to let go of the one device before the second round opens it, so
		// the release is followed by the wait for the destruction thread.
		vek_source_release(source);
		sources.pop_back();
		os_task_queue_wait(vek->destruction_task_thread);
	}
	sending = false;
	sender.join();
}

TEST_F(DeviceSource, VirtualCameraOutputWritesTheProgramVideoIntoTheQueue)
{
	char config[64] = "/tmp/vek-vcam-config-XXXXXX";
	ASSERT_NE(mkdtemp(config), nullptr);
	const char *previous = getenv("XDG_CONFIG_HOME");
	const std::string saved = previous ? previous : "";
	// The size file is written below this directory, so pointing it at a temporary one keeps the
	// test off the user's settings and makes the file's content predictable.
	setenv("XDG_CONFIG_HOME", config, 1);
	// Clears a queue that an interrupted run may have left under the same name, since an existing
	// one would be taken for another writer.
	shm_unlink(vcam_queue_name().c_str());
	// Gives the text of the size file, or an empty string when there is none, so a missing file
	// shows up in the comparison.
	const auto sizeFile = [&] {
		std::string text;
		if (FILE *f = fopen((std::string(config) + "/vek-virtualcam.txt").c_str(), "rb")) {
			char buf[128];
			text.assign(buf, fread(buf, 1, sizeof(buf), f));
			fclose(f);
		}
		return text;
	};

	vek_output_t *out = vek_output_create("virtualcam_output", "vcam", nullptr, nullptr);
	ASSERT_NE(out, nullptr);
	/* another writer holds the queue: refused, but the size is written */
	vcam_queue_t *other = vcam_queue_create(64, 48, 333333);
	ASSERT_NE(other, nullptr);
	EXPECT_FALSE(vek_output_start(out));
	EXPECT_EQ(log->count(LOG_WARNING, "starting virtual-output failed"), 1u);
	EXPECT_EQ(sizeFile(), "64x48x333666");
	vcam_queue_close(other);

	ASSERT_TRUE(vek_output_start(out));
	vcam_queue_t *reader = vcam_queue_open();
	ASSERT_NE(reader, nullptr);
	/* frames flow while the graphics thread runs */
	gate->set_open(true);
	// The state turns ready once a frame has been written. The bound is 20000 rounds of 1 ms,
	// about 20 s.
	for (int i = 0; i < 20000 && vcam_queue_get_state(reader) != VCAM_QUEUE_READY; i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	ASSERT_EQ(vcam_queue_get_state(reader), VCAM_QUEUE_READY);
	uint32_t cx, cy;
	uint64_t interval;
	vcam_queue_get_info(reader, &cx, &cy, &interval);
	EXPECT_EQ(cx, (uint32_t)frameCx);
	EXPECT_EQ(cy, (uint32_t)frameCy);
	EXPECT_EQ(interval, 333666u);
	/* an empty scene: black in limited range */
	vcam_scaler scaler;
	vcam_scaler_init(&scaler, VCAM_SCALE_NV12, frameCx, frameCy, frameCx, frameCy);
	// NV12 holds a full luma plane and a half-height plane of interleaved chroma, 64 * 48 * 3 / 2
	// = 4608 bytes. The first byte is thus luma, 16 for black, and the last is chroma, 128 for no
	// colour.
	std::vector<uint8_t> frame((size_t)frameCx * frameCy * 3 / 2);
	ASSERT_TRUE(vcam_queue_read(reader, &scaler, frame.data(), nullptr));
	EXPECT_EQ(frame[0], 16);
	EXPECT_EQ(frame.back(), 128);

	/* the next frame completes the stop */
	vek_output_stop(out);
	// The gate must stay open during this wait: with the graphics thread parked no further frame
	// would come and the output would stay active.
	for (int i = 0; i < 20000 && vek_output_active(out); i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	gate->set_open(false);
	ASSERT_TRUE(gate->wait_parked());
	EXPECT_FALSE(vek_output_active(out));
	// The reader was opened before the stop and still sees the memory, so it can learn from the
	// state that the writer has gone.
	EXPECT_EQ(vcam_queue_get_state(reader), VCAM_QUEUE_STOPPING);
	EXPECT_EQ(log->count(LOG_INFO, "Virtual output stopped"), 1u);
	vcam_queue_close(reader);

	/* no video to take frames from: refused the same way */
	vek_output_set_media(out, nullptr, nullptr);
	EXPECT_FALSE(vek_output_start(out));
	EXPECT_EQ(log->count(LOG_WARNING, "starting virtual-output failed"), 2u);
	// The refused start must not leave a queue behind, or a camera would take it for a running
	// output.
	EXPECT_EQ(vcam_queue_open(), nullptr);
	vek_output_release(out);

	if (saved.empty())
		unsetenv("XDG_CONFIG_HOME");
	else
		setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
	EXPECT_EQ(system(("rm -rf '" + std::string(config) + "'").c_str()), 0);
}

namespace
{

typedef HRESULT (*GetClassObjectProc)(REFCLSID, REFIID, void **);

/* A camera filter made by the module's own factory in this process. */
CgPtr<IBaseFilter> cameraFilter()
{
	CgPtr<IBaseFilter> filter;
	// Loaded anew on each call without being closed, which only raises the count of the same
	// module. A failure at any step leaves the filter empty, so callers check it before use.
	void *module = dlopen(VCAM_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
	auto get = module ? reinterpret_cast<GetClassObjectProc>(dlsym(module, "DllGetClassObject"))
			  : nullptr;
	CgPtr<IClassFactory> factory;
	const GUID clsid = {
	    0xA3FCE0F5, 0x3493, 0x419F, {0x95, 0x8A, 0xAB, 0xA1, 0x25, 0x0E, 0xC2, 0x0B}};
	// The symbol is tested first, so a module that did not load is skipped here instead of being
	// called through a null pointer.
	if (get && get(clsid, IID_IClassFactory, (void **)factory.out()) == S_OK)
		factory->CreateInstance(nullptr, IID_IBaseFilter, (void **)filter.out());
	/* stays loaded, as the runtime keeps class modules: its filters live on */
	return filter;
}

/* "<code> <cx>x<cy>@<interval>" of each offered type, then of the current. */
std::string cameraFormats(IBaseFilter *filter)
{
	CgPtr<IEnumPins> pins;
	CgPtr<IPin> pin;
	if (!filter || FAILED(filter->EnumPins(pins.out())) ||
	    pins->Next(1, pin.out(), nullptr) != S_OK)
		return "no pin";
	CgPtr<IAMStreamConfig> config;
	pin->QueryInterface(IID_IAMStreamConfig, (void **)config.out());
	// Reads the format block as a VIDEOINFOHEADER, so it is meant for types that carry that block.
	// A type whose code is not recognised keeps the value of Any.
	const auto describe = [](const AM_MEDIA_TYPE &mt) {
		DShow::FormatCode code = DShow::FormatCode::Any;
		DShow::MediaTypeToFormatCode(mt, code);
		const auto *vih = reinterpret_cast<const VIDEOINFOHEADER *>(mt.pbFormat);
		return std::to_string((int)code) + " " + std::to_string(vih->bmiHeader.biWidth) +
		       "x" + std::to_string(vih->bmiHeader.biHeight) + "@" +
		       std::to_string(vih->AvgTimePerFrame);
	};
	std::string text;
	int count = 0, size = 0;
	config->GetNumberOfCapabilities(&count, &size);
	for (int i = 0; i < count; i++) {
		AM_MEDIA_TYPE *mt = nullptr;
		VIDEO_STREAM_CONFIG_CAPS caps{};
		// The returned type belongs to the caller and is deleted after its text has been taken;
		// the capabilities are fetched only because the call wants a place for them.
		if (config->GetStreamCaps(i, &mt, (BYTE *)&caps) == S_OK) {
			text += describe(*mt) + ", ";
			DShow::MediaTypeDelete(mt);
		}
	}
	AM_MEDIA_TYPE *current = nullptr;
	if (config->GetFormat(&current) == S_OK) {
		text += "current " + describe(*current);
		DShow::MediaTypeDelete(current);
	}
	return text;
}

void writeText(const std::string &path, const std::string &text)
{
	FILE *f = fopen(path.c_str(), "wb");
	// An ASSERT in a helper returns from the helper alone: the test is marked as failed, but the
	// caller runs on.
	ASSERT_NE(f, nullptr);
	fwrite(text.data(), 1, text.size(), f);
	fclose(f);
}

} // namespace

/* Here rather than on its own: the camera reads the program's one queue
 * name, which this suite's output writes. */
TEST_F(DeviceSource, CameraFilterOffersTheSizeLastUsed)
{
	// Builds on XDG_CONFIG_HOME from the environment, so the variable has to be set when the suite
	// runs.
	const std::string sizeFile = std::string(getenv("XDG_CONFIG_HOME")) + "/vek-virtualcam.txt";
	shm_unlink(vcam_queue_name().c_str());
	// Three formats at 1920x1080 are offered in any case. A known last size adds the same three at
	// that size and becomes the current one: "1280x720x166666" appends 1280x720@166666 three
	// times. A file with a missing field or an odd width is passed over.
	const std::string defaults =
	    "201 1920x1080@333333, 200 1920x1080@333333, 301 1920x1080@333333, ";
	struct Case {
		const char *name;
		const char *file;          /* null: none */
		uint32_t queueCx, queueCy; /* 0: no queue */
		bool queueReady;
		std::string want;
	} cases[] = {
	    {"nothing", nullptr, 0, 0, false, defaults + "current 201 1920x1080@333333"},
	    {"size file", "1280x720x166666", 0, 0, false,
	     defaults + "201 1280x720@166666, 200 1280x720@166666, 301 1280x720@166666, "
			"current 201 1280x720@166666"},
	    {"two fields", "1280x720", 0, 0, false, defaults + "current 201 1920x1080@333333"},
	    {"odd size", "1281x720x166666", 0, 0, false, defaults + "current 201 1920x1080@333333"},
	    {"queue starting: the file is not read", "1280x720x166666", 640, 480, false,
	     defaults + "current 201 1920x1080@333333"},
	    {"queue ready", "1280x720x166666", 640, 480, true,
	     defaults + "201 640x480@333333, 200 640x480@333333, 301 640x480@333333, "
			"current 201 640x480@333333"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		remove(sizeFile.c_str());
		if (c.file)
			writeText(sizeFile, c.file);
		// A queue that has been created but not written to is still starting. That state is a case
		// of its own, where neither the queue's size nor the file's is used.
		vcam_queue_t *writer =
		    c.queueCx ? vcam_queue_create(c.queueCx, c.queueCy, 333333) : nullptr;
		if (c.queueReady) {
			std::vector<uint8_t> frame((size_t)c.queueCx * c.queueCy * 3 / 2, 100);
			const uint8_t *planes[2] = {frame.data(),
						    frame.data() + c.queueCx * c.queueCy};
			// Both planes have the same row length: an NV12 chroma row has half the pixels, but
			// two bytes for each. The one write below is what makes the queue ready.
			const uint32_t lines[2] = {c.queueCx, c.queueCx};
			vcam_queue_write(writer, planes, lines, 1);
		}
		CgPtr<IBaseFilter> filter = cameraFilter();
		ASSERT_TRUE(filter);
		EXPECT_EQ(cameraFormats(filter.get()), c.want);
		// The filter goes before its writer and before the next round, so the next filter reads
		// the size file and the queue afresh.
		filter.reset();
		vcam_queue_close(writer);
	}
	remove(sizeFile.c_str());
}

namespace
{

struct CameraSample {
	long long start = 0, stop = 0;
	long bytes = 0;
	int typeWidth = 0;
	uint64_t hash = 0;
	int yuv[3][3] = {}; /* top-left block, top right, bottom */
};

/* A vcam-client process (see there): commands on its standard input, its
 * lines read with a bound of 30 s each. */
class CameraClient
{
      public:
	// Starts the program with the module, the format and the size as arguments and two pipes as
	// its standard input and output. If a pipe cannot be made, the pid and the descriptors stay at
	// -1 and the first line() comes back empty.
	CameraClient(const std::string &program, const char *format, int cx, int cy)
	{
		int toChild[2], fromChild[2];
		// Close-on-exec keeps the pipe ends of one client out of the others started later; dup2
		// clears the flag on the two descriptors the child is meant to have.
		if (pipe2(toChild, O_CLOEXEC) != 0)
			return;
		if (pipe2(fromChild, O_CLOEXEC) != 0) {
			close(toChild[0]);
			close(toChild[1]);
			return;
		}
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
		posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
		const std::string w = std::to_string(cx), h = std::to_string(cy);
		char *argv[] = {
		    const_cast<char *>(program.c_str()), const_cast<char *>(VCAM_TEST_MODULE),
		    const_cast<char *>(format),          const_cast<char *>(w.c_str()),
		    const_cast<char *>(h.c_str()),       nullptr};
		if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0)
			pid = -1;
		posix_spawn_file_actions_destroy(&actions);
		// The parent must give up the child's ends. While it held the write end of the output
		// pipe, a read would not report the end after the client had exited.
		close(toChild[0]);
		close(fromChild[1]);
		in = toChild[1];
		out = fromChild[0];
	}
	~CameraClient()
	{
		// exitStatus() sets the pid to -1 once it has collected the process, so a number that may
		// by then belong to another process is not killed.
		if (pid > 0) {
			kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
		}
		close(in);
		close(out);
	}

	/* The next line; empty after 30 s without one or at the end. */
	std::string line()
	{
		for (;;) {
			// A read may bring part of a line or several lines at once. The rest stays in
			// `buffer`, which is searched before the pipe is read again.
			const size_t end = buffer.find('\n');
			if (end != std::string::npos) {
				std::string l = buffer.substr(0, end);
				buffer.erase(0, end + 1);
				return l;
			}
			struct pollfd p = {out, POLLIN, 0};
			char chunk[4096];
			ssize_t got;
			if (poll(&p, 1, 30000) <= 0 || (got = read(out, chunk, sizeof(chunk))) <= 0)
				return {};
			buffer.append(chunk, (size_t)got);
		}
	}
	void send(const std::string &command)
	{
		const std::string text = command + "\n";
		EXPECT_EQ(write(in, text.data(), text.size()), (ssize_t)text.size());
	}
	std::vector<CameraSample> take(int count)
	{
		send("take " + std::to_string(count));
		std::vector<CameraSample> got;
		for (int i = 0; i < count; i++) {
			const std::string l = line();
			CameraSample s;
			unsigned long long hash = 0;
			// All 14 fields have to match: five about the sample and three times three for the
			// probes. Anything else, the empty line of a timeout included, ends the loop, so
			// callers must expect fewer samples than they asked for.
			if (sscanf(l.c_str(),
				   "sample %lld %lld %ld %d %llx %d %d %d %d %d %d %d %d %d",
				   &s.start, &s.stop, &s.bytes, &s.typeWidth, &hash, &s.yuv[0][0],
				   &s.yuv[0][1], &s.yuv[0][2], &s.yuv[1][0], &s.yuv[1][1],
				   &s.yuv[1][2], &s.yuv[2][0], &s.yuv[2][1], &s.yuv[2][2]) != 14) {
				ADD_FAILURE() << "client said: " << l;
				break;
			}
			s.hash = hash;
			got.push_back(s);
		}
		return got;
	}
	/* Samples one by one until `done` holds for one, at most 300 (ten
	 * seconds of frames); that one, or a sample of zeros. */
	CameraSample takeUntil(const std::function<bool(const CameraSample &)> &done)
	{
		for (int i = 0; i < 300; i++) {
			// Asks for one sample at a time, so the client is not left with unread lines when a
			// match is found early.
			const std::vector<CameraSample> got = take(1);
			if (got.empty())
				break;
			if (done(got[0]))
				return got[0];
		}
		ADD_FAILURE() << "no such sample";
		return {};
	}
	/* After "quit": the exit status (-1 when it did not end within 30 s). */
	int exitStatus()
	{
		int status = 0;
		for (int i = 0; i < 3000; i++) {
			const pid_t done = waitpid(pid, &status, WNOHANG);
			if (done == pid) {
				pid = -1;
				// An end by a signal counts as -1 too, so a crashed client is not mistaken for a
				// clean exit with 0.
				return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return -1;
	}

      private:
	pid_t pid = -1;
	int in = -1, out = -1;
	std::string buffer;
};

uint64_t fnv1a(const std::vector<uint8_t> &data)
{
	// Whole frames are compared by this number across processes, so the start value and the
	// multiplier have to be the ones the client uses for its samples.
	uint64_t h = 1469598103934665603ULL;
	for (uint8_t b : data)
		h = (h ^ b) * 1099511628211ULL;
	return h;
}

/* The module's placeholder as a camera sends it at a size and format. */
uint64_t placeholderHash(vcam_scale_target target, int cx, int cy)
{
	const std::string path = VCAM_TEST_MODULE;
	std::vector<uint8_t> bgr, nv12;
	uint32_t w, h, pcx, pcy;
	// The picture is looked up in the directory of the module. It goes through NV12 and the scaler
	// like a frame from the queue, so the hash matches only if the camera takes the same steps. 0
	// is returned when the picture cannot be read or converted.
	if (!vcam_png_read_bgr(path.substr(0, path.rfind('/')) + "/placeholder.png", bgr, &w, &h) ||
	    !vcam_placeholder_to_nv12(bgr.data(), w, h, nv12, &pcx, &pcy))
		return 0;
	// YUY2 takes 2 bytes for a pixel, NV12 and I420 take 1.5: 614400 against 460800 bytes at
	// 640x480.
	std::vector<uint8_t> frame((size_t)cx * cy * (target == VCAM_SCALE_YUY2 ? 2 : 1.5));
	vcam_scaler scaler;
	vcam_scaler_init(&scaler, target, cx, cy, (int32_t)pcx, (int32_t)pcy);
	vcam_scaler_convert(&scaler, frame.data(), nv12.data());
	return fnv1a(frame);
}

/* The scene's three colours where the client probes: a red block top left,
 * green over the rest of the top half, blue below. */
std::string sceneOff(const CameraSample &s)
{
	// The wanted values are limited-range Rec. 709, red being about (63, 102, 240). A sample of
	// zeros is far outside the tolerance of 3, so an empty result is not taken for the scene.
	const video_test::Yuv want[3] = {video_test::rec709_limited(255, 0, 0),
					 video_test::rec709_limited(0, 255, 0),
					 video_test::rec709_limited(0, 0, 255)};
	std::string off;
	for (int i = 0; i < 3; i++)
		if (std::abs(s.yuv[i][0] - want[i].y) > 3 ||
		    std::abs(s.yuv[i][1] - want[i].u) > 3 || std::abs(s.yuv[i][2] - want[i].v) > 3)
			off += "probe " + std::to_string(i) + ": " + std::to_string(s.yuv[i][0]) +
			       " " + std::to_string(s.yuv[i][1]) + " " +
			       std::to_string(s.yuv[i][2]) + "\n";
	return off;
}

} // namespace

TEST_F(DeviceSource, CameraClientsInOtherProcessesShowTheProgram)
{
	loadModule("picture-source");
	const std::string config = getenv("XDG_CONFIG_HOME");
	shm_unlink(vcam_queue_name().c_str());
	/* the 640 x 480 clients find that size offered, as after a run at it */
	writeText(config + "/vek-virtualcam.txt", "640x480x333333");
	/* the client under the program's file name */
	const std::string programDir = config + "/program";
	ASSERT_EQ(mkdir(programDir.c_str(), 0700), 0);
	ASSERT_EQ(system(("cp '" VCAM_TEST_CLIENT "' '" + programDir + "/vek64'").c_str()), 0);

	vek_scene_t *scene = vek_scene_create("camera scene");
	// The colours are written as alpha, blue, green, red, so 0xFFFF0000 is blue. Later items lie
	// on top: blue fills the canvas, green covers its upper 540 rows and red the top left corner.
	vek_source_t *colours[3] = {colourSource(scene, "blue", 0xFFFF0000, 1920, 1080),
				    colourSource(scene, "green", 0xFF00FF00, 1920, 540),
				    colourSource(scene, "red", 0xFF0000FF, 480, 270)};
	vek_set_output_source(0, vek_scene_get_source(scene));
	/* the graphics thread must leave its sleep to end: the gate opens for
	 * the reset, and the new thread parks again before it returns */
	const auto resetVideo = [&](int cx, int cy, int outCx, int outCy) {
		gate->set_open(true);
		struct vek_video_info ovi =
		    video_test::video_info("libvek-opengl", (uint32_t)cx, (uint32_t)cy,
					   (uint32_t)outCx, (uint32_t)outCy, VIDEO_FORMAT_BGRA);
		ovi.fps_num = 30000;
		ovi.fps_den = 1001;
		ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
		gate->set_open(false);
		ASSERT_TRUE(gate->wait_parked());
	};
	resetVideo(1920, 1080, 1920, 1080);

	struct Client {
		const char *name;
		std::string program;
		const char *format;
		vcam_scale_target target;
		int cx, cy;
		std::unique_ptr<CameraClient> process;
	} clients[] = {
	    {"NV12", VCAM_TEST_CLIENT, "NV12", VCAM_SCALE_NV12, 1920, 1080, nullptr},
	    {"I420", VCAM_TEST_CLIENT, "I420", VCAM_SCALE_I420, 640, 480, nullptr},
	    {"YUY2", VCAM_TEST_CLIENT, "YUY2", VCAM_SCALE_YUY2, 640, 480, nullptr},
	    {"the program", programDir + "/vek64", "NV12", VCAM_SCALE_NV12, 1920, 1080, nullptr},
	};
	// The size of a frame in the client's format: 1920x1080 in NV12 gives 3110400 bytes, 640x480
	// in YUY2 614400.
	const auto bytes = [](const Client &c, int cx, int cy) {
		return (long)cx * cy * (c.target == VCAM_SCALE_YUY2 ? 2 : 3) /
		       (c.target == VCAM_SCALE_YUY2 ? 1 : 2);
	};
	/* started together: each takes a while to start under the sanitizers */
	for (Client &c : clients)
		c.process = std::make_unique<CameraClient>(c.program, c.format, c.cx, c.cy);
	for (Client &c : clients) {
		SCOPED_TRACE(c.name);
		/* a size it does not offer is refused */
		EXPECT_EQ(c.process->line(), "refused 80040200");
		ASSERT_EQ(c.process->line(), "running");
		/* no output yet: the placeholder */
		const std::vector<CameraSample> first = c.process->take(1);
		ASSERT_EQ(first.size(), 1u);
		EXPECT_EQ(first[0].bytes, bytes(c, c.cx, c.cy));
		// The hash covers the whole frame, so it also shows that the placeholder was scaled to
		// this client's size and put in its format.
		EXPECT_EQ(first[0].hash, placeholderHash(c.target, c.cx, c.cy));
	}

	vek_output_t *out = vek_output_create("virtualcam_output", "vcam", nullptr, nullptr);
	ASSERT_NE(out, nullptr);
	ASSERT_TRUE(vek_output_start(out));
	gate->set_open(true);
	for (Client &c : clients) {
		SCOPED_TRACE(c.name);
		// The first samples may still be the placeholder, so the scene is waited for. The size of
		// the frame must not change with its arrival.
		const CameraSample s =
		    c.process->takeUntil([](const CameraSample &s) { return sceneOff(s).empty(); });
		EXPECT_EQ(s.bytes, bytes(c, c.cx, c.cy));
	}

	/* paused: no samples; running again, the times go on from before */
	CameraClient &paused = *clients[0].process;
	const std::vector<CameraSample> before = paused.take(1);
	paused.send("pause");
	EXPECT_EQ(paused.line(), "paused 0");
	paused.send("run");
	EXPECT_EQ(paused.line(), "running");
	const std::vector<CameraSample> after = paused.take(1);
	ASSERT_EQ(before.size(), 1u);
	ASSERT_EQ(after.size(), 1u);
	/* the interval the output writes, at 30000/1001 */
	const long long interval = 333666;
	EXPECT_EQ(before[0].stop - before[0].start, interval);
	// The starts stay on one grid of intervals: after the pause the distance is a whole multiple,
	// such as 5 * 333666 = 1668330, and more than two steps because the clock ran on.
	EXPECT_EQ((after[0].start - before[0].start) % interval, 0);
	EXPECT_GT(after[0].start - before[0].start, 2 * interval);

	/* the output again at 1280 x 720: the program's client follows from
	 * the first sample at that size, the others keep theirs */
	vek_output_stop(out);
	for (int i = 0; i < 20000 && vek_output_active(out); i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	// The new size is asked for only once the output has really stopped, because the stop is
	// completed by a later frame.
	ASSERT_FALSE(vek_output_active(out));
	/* the core scales the program's frames to the size the output asks */
	vek_output_set_preferred_size(out, 1280, 720);
	ASSERT_TRUE(vek_output_start(out));
	CameraClient &program = *clients[3].process;
	const long smaller = 1280 * 720 * 3 / 2;
	// Recognised by its length, 1280 * 720 * 3 / 2 = 1382400 bytes. Three more samples follow to
	// show that the size stays and that the scene is in them.
	const CameraSample changed =
	    program.takeUntil([&](const CameraSample &s) { return s.bytes == smaller; });
	EXPECT_EQ(changed.typeWidth, 1280);
	for (const CameraSample &s : program.take(3)) {
		EXPECT_EQ(s.bytes, smaller);
		EXPECT_EQ(sceneOff(s), "");
	}
	// The first three clients have to go on at the size they connected with, so their filters now
	// scale from 1280x720.
	for (int i = 0; i < 3; i++) {
		SCOPED_TRACE(clients[i].name);
		const CameraSample s = clients[i].process->takeUntil(
		    [](const CameraSample &s) { return sceneOff(s).empty(); });
		EXPECT_EQ(s.bytes, bytes(clients[i], clients[i].cx, clients[i].cy));
	}

	/* stopped: the placeholder again, at each client's size */
	vek_output_stop(out);
	for (int i = 0; i < 20000 && vek_output_active(out); i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	gate->set_open(false);
	ASSERT_TRUE(gate->wait_parked());
	for (Client &c : clients) {
		SCOPED_TRACE(c.name);
		const bool isProgram = &c == &clients[3];
		// The program's client keeps the size it followed last, so its placeholder is expected at
		// 1280x720 and not at the size it started with.
		const int cx = isProgram ? 1280 : c.cx, cy = isProgram ? 720 : c.cy;
		const uint64_t want = placeholderHash(c.target, cx, cy);
		c.process->takeUntil([&](const CameraSample &s) { return s.hash == want; });
		c.process->send("quit");
	}
	// "quit" has gone to all four before the first is waited for, so they shut down side by side.
	for (Client &c : clients)
		EXPECT_EQ(c.process->exitStatus(), 0) << c.name;

	vek_output_release(out);
	// The channel lets go of the scene before the test drops its own references, and the canvas
	// returns to 64x48 because draw() and the bars count on that size.
	vek_set_output_source(0, nullptr);
	for (vek_source_t *source : colours)
		vek_source_release(source);
	vek_scene_release(scene);
	resetVideo(frameCx, frameCy, frameCx, frameCy);
	EXPECT_EQ(system(("rm -rf '" + programDir + "'").c_str()), 0);
	remove((config + "/vek-virtualcam.txt").c_str());
}

TEST_F(DeviceSource, CameraFilterSendsWholeFramesAndPassesOverACorruptQueue)
{
	shm_unlink(vcam_queue_name().c_str());
	// Without a size file and a queue the camera starts at 1920x1080, the size the placeholder
	// hashes below are made for.
	remove((std::string(getenv("XDG_CONFIG_HOME")) + "/vek-virtualcam.txt").c_str());
	/* before the camera: its frame thread delivers into these until the
	 * camera is released, also on an early return */
	std::mutex lock;
	std::condition_variable arrived;
	std::vector<uint64_t> hashes;
	CgPtr<IBaseFilter> camera = cameraFilter();
	ASSERT_TRUE(camera);
	CgPtr<IEnumPins> pins;
	CgPtr<IPin> pin;
	ASSERT_EQ(camera->EnumPins(pins.out()), S_OK);
	ASSERT_EQ(pins->Next(1, pin.out(), nullptr), S_OK);
	CgPtr<IAMStreamConfig> config;
	ASSERT_EQ(pin->QueryInterface(IID_IAMStreamConfig, (void **)config.out()), S_OK);

	DShow::CaptureInfo info{[&](IMediaSample *s) {
					BYTE *data = nullptr;
					s->GetPointer(&data);
					// The bytes are copied and hashed on the camera's frame thread. Only the
					// number is kept, so the many frames of a long wait take little memory.
					std::vector<uint8_t> bytes(data,
								   data + s->GetActualDataLength());
					std::lock_guard<std::mutex> guard(lock);
					hashes.push_back(fnv1a(bytes));
					arrived.notify_all();
				},
				MEDIATYPE_Video, DShow::FormatCodeSubtype(DShow::FormatCode::NV12)};
	CgPtr<DShow::CaptureFilter> sink(new DShow::CaptureFilter(info));
	CgPtr<IFilterGraph> graph;
	ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
				   IID_IFilterGraph, (void **)graph.out()),
		  S_OK);
	CgPtr<IMediaControl> control = graph.query<IMediaControl>(IID_IMediaControl);
	ASSERT_EQ(graph->AddFilter(camera.get(), L"Camera"), S_OK);
	ASSERT_EQ(graph->AddFilter(sink.get(), L"Sink"), S_OK);
	// Fixes the sample buffers at the NV12 frame size of 3110400 bytes. The format changes below
	// happen on the live connection and have to fit into these buffers.
	ASSERT_EQ(graph->ConnectDirect(pin.get(), sink->Pin(), nullptr), S_OK);
	const uint64_t nv12 = placeholderHash(VCAM_SCALE_NV12, 1920, 1080);
	const uint64_t i420 = placeholderHash(VCAM_SCALE_I420, 1920, 1080);
	// Searches everything received since the list was last cleared, so waiting twice for the same
	// picture proves something new only with a clear in between.
	const auto waitFor = [&](uint64_t hash) {
		std::unique_lock<std::mutex> guard(lock);
		return arrived.wait_for(guard, std::chrono::seconds(30), [&] {
			return std::find(hashes.begin(), hashes.end(), hash) != hashes.end();
		});
	};
	ASSERT_EQ(control->Run(), S_OK);
	EXPECT_TRUE(waitFor(nv12));

	/* YUY2 at 1920 x 1080 is offered, but its frame is larger than the
	 * buffers negotiated for NV12: nothing is sent, with one warning */
	int warnings[2];
	ASSERT_EQ(pipe(warnings), 0);
	// Flushed before the descriptor is swapped, so text already buffered goes to the real stderr
	// and not into the pipe that is compared below.
	fflush(stderr);
	const int savedStderr = dup(2);
	dup2(warnings[1], 2);
	AM_MEDIA_TYPE mt{};
	ASSERT_TRUE(DShow::BuildRawVideoMediaType(mt, DShow::FormatCode::YUY2, 1920, 1080, 333333));
	// The format itself is accepted; a YUY2 frame of 1920 * 1080 * 2 = 4147200 bytes is only found
	// too large when it is to be sent.
	EXPECT_EQ(config->SetFormat(&mt), S_OK);
	std::string said;
	for (int i = 0; i < 100 && said.find("does not fit") == std::string::npos; i++) {
		struct pollfd p = {warnings[0], POLLIN, 0};
		char chunk[512];
		ssize_t got;
		if (poll(&p, 1, 300) > 0 && (got = read(warnings[0], chunk, sizeof(chunk))) > 0)
			said.append(chunk, (size_t)got);
	}
	/* then I420, which fits: frames again */
	ASSERT_TRUE(DShow::BuildRawVideoMediaType(mt, DShow::FormatCode::I420, 1920, 1080, 333333));
	EXPECT_EQ(config->SetFormat(&mt), S_OK);
	DShow::MediaTypeFree(mt);
	EXPECT_TRUE(waitFor(i420));
	fflush(stderr);
	dup2(savedStderr, 2);
	close(savedStderr);
	// The last write end of the pipe, after descriptor 2 was put back. It must be closed before
	// the loop below, which reads until the end of the pipe and would otherwise wait for ever.
	close(warnings[1]);
	char chunk[4096];
	for (ssize_t got; (got = read(warnings[0], chunk, sizeof(chunk))) > 0;)
		said.append(chunk, (size_t)got);
	close(warnings[0]);
	// The whole text is compared, so a warning repeated for each frame left out would fail as well
	// as a missing one.
	EXPECT_EQ(said,
		  "VCamFilter: a 1920x1080 frame does not fit the 3110400-byte sample buffer; "
		  "no frames until the format fits\n");
	{
		std::lock_guard<std::mutex> guard(lock);
		// Also covers the changes of format: no frame may be cut short, mixed from two formats or
		// sent in YUY2.
		for (uint64_t hash : hashes)
			EXPECT_TRUE(hash == nv12 || hash == i420);
	}

	/* a queue whose header fails the check counts as none; a writer's
	 * queue made after it is opened and shown */
	const int fd = shm_open(vcam_queue_name().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
	ASSERT_GE(fd, 0) << strerror(errno);
	ASSERT_EQ(ftruncate(fd, 4096), 0);
	vcam_queue_header bad{};
	bad.state = VCAM_QUEUE_READY;
	bad.cx = 1920;
	bad.cy = 1080;
	ASSERT_EQ(pwrite(fd, &bad, sizeof(bad), 0), (ssize_t)sizeof(bad));
	close(fd);
	{
		std::lock_guard<std::mutex> guard(lock);
		// Forgets the I420 placeholders already received, so the next wait needs one sent after
		// the bad queue appeared.
		hashes.clear();
	}
	EXPECT_TRUE(waitFor(i420));
	// The bad memory has to give up the name before a real writer can create its queue under it.
	shm_unlink(vcam_queue_name().c_str());
	vcam_queue_t *writer = vcam_queue_create(1920, 1080, 333333);
	ASSERT_NE(writer, nullptr);
	std::vector<uint8_t> frame((size_t)1920 * 1080 * 3 / 2);
	// The luma changes from row to row, 16 in row 0 and 17 in row 1 and back to 16 in row 200, and
	// the chroma runs through 60, 61 and 62. Shifted rows or swapped chroma planes would thus give
	// another hash.
	for (size_t i = 0; i < frame.size(); i++)
		frame[i] = (uint8_t)(i < (size_t)1920 * 1080 ? 16 + i / 1920 % 200 : 60 + i % 3);
	const uint8_t *planes[2] = {frame.data(), frame.data() + 1920 * 1080};
	const uint32_t lines[2] = {1920, 1920};
	vcam_queue_write(writer, planes, lines, 1);
	std::vector<uint8_t> shown(frame.size());
	vcam_scaler scaler;
	// Source and target have the same size, so the scaler only rearranges NV12 into I420, the
	// format the camera was last set to.
	vcam_scaler_init(&scaler, VCAM_SCALE_I420, 1920, 1080, 1920, 1080);
	vcam_scaler_convert(&scaler, shown.data(), frame.data());
	EXPECT_TRUE(waitFor(fnv1a(shown)));
	// Stopped and taken out of the graph before the writer closes, so the camera does not go on
	// delivering while the objects of the test are taken down.
	control->Stop();
	graph->RemoveFilter(camera.get());
	graph->RemoveFilter(sink.get());
	vcam_queue_close(writer);
}
