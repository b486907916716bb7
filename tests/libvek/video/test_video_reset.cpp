/* Video reset, mixes, frame pacing, views and displays on the recording
 * test back end. */

#include "video_test.hpp"

#include "test-backend-client.h"

#include <util/platform.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace video_test;

namespace
{

// Drives vek_reset_video, and the pipeline it starts, on a back end that records its calls as text
// lines. A test typically fills settings with info(), resets, connects a consumer and waits for
// frames. Those frames come from the graphics thread, so a check on recorded calls first waits
// until frames have run or arrived. The checks then compare return codes, stored settings, frame
// timestamps and the recorded calls. Derived fixtures add a clock that paces the graphics thread
// and a gate that holds it in a tick.
class VideoReset : public Core
{
      protected:
	/* Loaded before the core so that its record is reset first. */
	Backend backend{"vek-test-backend"};
	// Keeps the module name in the fixture, since info() puts a bare c_str() pointer into the
	// settings and that pointer must stay valid for the whole test.
	std::string module = backend.name();

	struct vek_video_info info(uint32_t base_w = 64, uint32_t base_h = 36, uint32_t out_w = 64,
				   uint32_t out_h = 36,
				   enum video_format format = VIDEO_FORMAT_NV12)
	{
		return video_info(module.c_str(), base_w, base_h, out_w, out_h, format);
	}

	/* Whether a call recorded from index first on contains needle. */
	bool any_call(const std::string &needle, size_t first = 0)
	{
		// Searches a copy, so calls recorded during the search are not seen. A first past the end
		// finds nothing.
		std::vector<std::string> calls = backend.calls();
		for (size_t i = first; i < calls.size(); i++)
			if (calls[i].find(needle) != std::string::npos)
				return true;
		return false;
	}

	size_t mix_count()
	{
		// The graphics thread uses the same list, so the count is read under its mutex.
		pthread_mutex_lock(&vek->video.mixes_mutex);
		size_t n = vek->video.mixes.num;
		pthread_mutex_unlock(&vek->video.mixes_mutex);
		return n;
	}
};

TEST_F(VideoReset, SettingsAreValidatedAndTheOutputSizeRounded)
{
	struct reset_case {
		const char *what;
		// Each edit changes a fresh info(), so a side it leaves alone is still 64x36.
		std::function<void(vek_video_info &)> edit;
		int expected;
		// Compared on success only; refused rows hold 0.
		uint32_t rounded_w, rounded_h;
	};
	// Widths round down to a multiple of 4 and heights to an even number: 1921x1081 becomes
	// 1920x1080, and 1922 also becomes 1920. The base rows probe both ends of the range: 32768
	// wide and 2 high pass, 32769 wide or 1 high is refused.
	const reset_case cases[] = {
	    {"odd output rounded down",
	     [](auto &i) { i.output_width = 1921, i.output_height = 1081; }, VEK_VIDEO_SUCCESS,
	     1920, 1080},
	    {"output width to a multiple of 4", [](auto &i) { i.output_width = 1922; },
	     VEK_VIDEO_SUCCESS, 1920, 36},
	    {"base width 32,769", [](auto &i) { i.base_width = 32769; }, VEK_VIDEO_INVALID_PARAM, 0,
	     0},
	    {"base width 32,768", [](auto &i) { i.base_width = 32768, i.base_height = 2; },
	     VEK_VIDEO_SUCCESS, 64, 36},
	    {"output width 1", [](auto &i) { i.output_width = 1; }, VEK_VIDEO_INVALID_PARAM, 0, 0},
	    {"output height 32,769", [](auto &i) { i.output_height = 32769; },
	     VEK_VIDEO_INVALID_PARAM, 0, 0},
	    {"base height 1", [](auto &i) { i.base_height = 1; }, VEK_VIDEO_INVALID_PARAM, 0, 0},
	    {"zero fps numerator", [](auto &i) { i.fps_num = 0; }, VEK_VIDEO_INVALID_PARAM, 0, 0},
	    {"zero fps denominator", [](auto &i) { i.fps_den = 0; }, VEK_VIDEO_INVALID_PARAM, 0, 0},
	};

	// Starts a working pipeline first, so that the refused rows have something they could wrongly
	// stop.
	struct vek_video_info first = info();
	ASSERT_EQ(vek_reset_video(&first), VEK_VIDEO_SUCCESS);

	for (const reset_case &c : cases) {
		SCOPED_TRACE(c.what);
		struct vek_video_info ovi = info();
		c.edit(ovi);
		// Read before the reset, to be compared after a refusal.
		uint64_t interval = vek_get_frame_interval_ns();
		EXPECT_EQ(vek_reset_video(&ovi), c.expected);
		if (c.expected == VEK_VIDEO_SUCCESS) {
			// The rounded size is written back into the caller's struct as well as into the stored
			// settings.
			EXPECT_EQ(ovi.output_width, c.rounded_w);
			EXPECT_EQ(ovi.output_height, c.rounded_h);
			struct vek_video_info stored = {};
			ASSERT_TRUE(vek_get_video_info(&stored));
			EXPECT_EQ(stored.output_width, c.rounded_w);
		} else {
			/* Refused before anything stopped: the frames go on. */
			EXPECT_EQ(vek_get_frame_interval_ns(), interval);
			// Registered after the refusal, so both counted frames started after it.
			FrameCounter counter;
			EXPECT_TRUE(counter.wait_frames(2));
		}
	}
	// 1,000,000,000 ns / 30 fps, cut to whole nanoseconds. The last two rows asked for a zero
	// frame rate and left no trace here.
	EXPECT_EQ(vek_get_frame_interval_ns(), 33333333u);
}

TEST_F(VideoReset, GraphicsErrorsMapToTheirCodes)
{
	struct vek_video_info ovi = info();
	ovi.graphics_module = "/nonexistent/vek-backend";
	EXPECT_EQ(vek_reset_video(&ovi), VEK_VIDEO_MODULE_NOT_FOUND);

	// Rebuilds the settings to get the recording back end's name back in place of the missing
	// path.
	ovi = info();
	backend.set_create_result(GS_ERROR_NOT_SUPPORTED);
	EXPECT_EQ(vek_reset_video(&ovi), VEK_VIDEO_NOT_SUPPORTED);
	// A create result other than GS_ERROR_NOT_SUPPORTED falls through to the general failure code.
	backend.set_create_result(-7);
	EXPECT_EQ(vek_reset_video(&ovi), VEK_VIDEO_FAIL);
	// After nothing but failed resets there are no settings to report. The same struct goes into
	// the reset below, so the test relies on the failed query leaving it usable.
	EXPECT_FALSE(vek_get_video_info(&ovi));

	// Earlier failures must not stick: the same settings succeed once the device can be created.
	backend.set_create_result(0);
	EXPECT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
}

TEST_F(VideoReset, ASecondResetKeepsTheFirstBackEnd)
{
	struct vek_video_info ovi = info();
	ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
	// Names another module on purpose. The device name below shows that it was not loaded, and the
	// new width shows that the reset was still carried out.
	ovi.graphics_module = "libvek-opengl";
	ovi.output_width = 32;
	ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);

	// Graphics calls need the calling thread to have entered the graphics context.
	vek_enter_graphics();
	EXPECT_STREQ(gs_get_device_name(), "Test");
	vek_leave_graphics();
	EXPECT_EQ(video_output_get_width(vek_get_video()), 32u);
}

TEST_F(VideoReset, RefusedWhileARawConsumerIsConnected)
{
	struct vek_video_info ovi = info();
	ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);

	FrameSink sink(VIDEO_FORMAT_NV12, 64, 36);
	// A null conversion takes frames in the output's own format and size, which is what the sink
	// was built for.
	ASSERT_TRUE(vek_add_raw_video_callback(nullptr, FrameSink::callback, &sink));
	EXPECT_TRUE(vek_video_active());
	ASSERT_TRUE(sink.wait_for(2));

	EXPECT_EQ(vek_reset_video(&ovi), VEK_VIDEO_CURRENTLY_ACTIVE);
	// Counted after the refused reset, so the two further frames prove that the old pipeline still
	// delivers.
	size_t before = sink.received();
	EXPECT_TRUE(sink.wait_for(before + 2));

	vek_remove_raw_video_callback(FrameSink::callback, &sink);
	EXPECT_FALSE(vek_video_active());
	EXPECT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
}

/* A raw video output and a video encoder that do nothing else. */
struct FollowKinds {
	// Raised by the output's video callback and polled by the test's thread, hence atomic. It is
	// static, so a test must zero it before counting.
	static inline std::atomic<int> frames{0};

	static const char *name(void *) { return "follow"; }
	// The output itself serves as the plug-in data. Start and stop can cast it straight back, and
	// destroy has nothing to free.
	static void *create_output(vek_data_t *, vek_output_t *output) { return output; }
	static void *create_encoder(vek_data_t *, vek_encoder_t *encoder) { return encoder; }
	static void destroy(void *) {}
	static bool start(void *data)
	{
		auto *output = static_cast<vek_output_t *>(data);
		// Capture begins only if the check before it passes; otherwise start reports failure.
		return vek_output_can_begin_data_capture(output, 0) &&
		       vek_output_begin_data_capture(output, 0);
	}
	static void stop(void *data, uint64_t)
	{
		vek_output_end_data_capture(static_cast<vek_output_t *>(data));
	}
	static void video(void *, struct video_data *) { frames++; }
	static bool encode(void *, struct encoder_frame *, struct encoder_packet *, bool *)
	{
		// The test starts no encoder; this only completes the registration.
		return false;
	}

	static void register_kinds()
	{
		// Zeroed first, so that callbacks not set below are null.
		struct vek_output_info output = {};
		output.id = "follow_output";
		output.flags = VEK_OUTPUT_VIDEO;
		output.get_name = name;
		output.create = create_output;
		output.destroy = destroy;
		output.start = start;
		output.stop = stop;
		output.raw_video = video;
		vek_register_output(&output);

		struct vek_encoder_info encoder = {};
		encoder.id = "follow_encoder";
		encoder.type = VEK_ENCODER_VIDEO;
		encoder.codec = "h264";
		encoder.get_name = name;
		encoder.create = create_encoder;
		encoder.destroy = destroy;
		encoder.encode = encode;
		vek_register_encoder(&encoder);
	}
};

/* A reset frees the main video: outputs and encoders that held it take the
 * new one, and an output started afterwards gets its frames. */
TEST_F(VideoReset, OutputsAndEncodersFollowTheMainVideo)
{
	struct vek_video_info ovi = info();
	ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
	FollowKinds::register_kinds();
	vek_output_t *output = vek_output_create("follow_output", "out", nullptr, nullptr);
	vek_encoder_t *encoder =
	    vek_video_encoder_create("follow_encoder", "enc", nullptr, nullptr);
	// The control case: it is given no video, so a reset must not hand it the main one.
	vek_encoder_t *own = vek_video_encoder_create("follow_encoder", "own", nullptr, nullptr);
	ASSERT_TRUE(output && encoder && own);
	vek_encoder_set_video(encoder, vek_get_video());
	// The output has the main video from its creation, without being given it.
	EXPECT_EQ(vek_output_video(output), vek_get_video());

	// A different size from the first reset, so an output or encoder still tied to the old video
	// would report 64 instead of 128.
	struct vek_video_info larger = info(128, 72, 128, 72);
	ASSERT_EQ(vek_reset_video(&larger), VEK_VIDEO_SUCCESS);
	EXPECT_EQ(vek_output_video(output), vek_get_video());
	EXPECT_EQ(vek_encoder_video(encoder), vek_get_video());
	EXPECT_EQ(vek_encoder_video(own), nullptr) << "never given video";
	EXPECT_EQ(vek_output_get_width(output), 128u);
	EXPECT_EQ(vek_encoder_get_width(encoder), 128u);

	FollowKinds::frames = 0;
	ASSERT_TRUE(vek_output_start(output));
	// Polls for at most about 5 seconds (500 times 10 ms) and stops early at three frames.
	for (int i = 0; i < 500 && FollowKinds::frames < 3; i++)
		os_sleep_ms(10);
	EXPECT_GE(FollowKinds::frames, 3);
	vek_output_stop(output);

	vek_output_release(output);
	vek_encoder_release(encoder);
	vek_encoder_release(own);
}

TEST_F(VideoReset, OnlyConnectedConsumersCount)
{
	struct vek_video_info ovi = info();
	ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);

	/* A conversion the output cannot make: the connect fails. */
	struct video_scale_info bad = {VIDEO_FORMAT_NONE, 64, 36, VIDEO_RANGE_PARTIAL,
				       VIDEO_CS_709};
	FrameSink sink(VIDEO_FORMAT_NV12, 64, 36);
	// The failed connect must leave no consumer behind, or video would count as active and block
	// later resets.
	EXPECT_FALSE(vek_add_raw_video_callback(&bad, FrameSink::callback, &sink));
	EXPECT_FALSE(vek_video_active());

	/* The same consumer twice connects once; stopping one never
	 * connected changes nothing. */
	ASSERT_TRUE(vek_add_raw_video_callback(nullptr, FrameSink::callback, &sink));
	// The refused duplicate adds nothing to undo, so the single removal below is enough to make
	// video inactive.
	EXPECT_FALSE(vek_add_raw_video_callback(nullptr, FrameSink::callback, &sink));
	vek_remove_raw_video_callback(FrameSink::callback, &sink);
	EXPECT_FALSE(vek_video_active());
	// A surplus removal. If it were counted, the next connect would not show as active.
	vek_remove_raw_video_callback(FrameSink::callback, &sink);
	ASSERT_TRUE(vek_add_raw_video_callback(nullptr, FrameSink::callback, &sink));
	EXPECT_TRUE(vek_video_active());
	vek_remove_raw_video_callback(FrameSink::callback, &sink);

	// A reset is refused while a consumer is connected, so success here shows that each connect
	// was matched by its removal.
	EXPECT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
}

/* Which effect and technique drew the output texture. */
TEST_F(VideoReset, OutputScalingPicksItsEffect)
{
	struct scale_case {
		uint32_t out_w, out_h;
		enum vek_scale_type type;
		enum video_format format;
		const char *drawn; /* null: no output pass */
	};
	// The base is 1920x1080 throughout. 1910x1075 rounds to 1908x1074, only 12 and 6 short of it,
	// and gets the plain effect although Lanczos was asked for. 640x360, a third of each side,
	// gets the low-resolution effect instead of Lanczos. At equal size NV12 needs no pass, while
	// BGRA still gets one to divide by alpha.
	const scale_case cases[] = {
	    {1910, 1075, VEK_SCALE_LANCZOS, VIDEO_FORMAT_NV12,
	     "/default.effect (Pixel shader, technique Draw,"},
	    {1280, 720, VEK_SCALE_LANCZOS, VIDEO_FORMAT_NV12,
	     "/lanczos_scale.effect (Pixel shader, technique Draw,"},
	    {1280, 720, VEK_SCALE_AREA, VIDEO_FORMAT_NV12,
	     "/area.effect (Pixel shader, technique Draw,"},
	    {1280, 720, VEK_SCALE_BILINEAR, VIDEO_FORMAT_NV12,
	     "/default.effect (Pixel shader, technique Draw,"},
	    {1280, 720, VEK_SCALE_BICUBIC, VIDEO_FORMAT_NV12,
	     "/bicubic_scale.effect (Pixel shader, technique Draw,"},
	    {640, 360, VEK_SCALE_LANCZOS, VIDEO_FORMAT_NV12,
	     "/bilinear_lowres_scale.effect (Pixel shader, technique Draw,"},
	    {1920, 1080, VEK_SCALE_BICUBIC, VIDEO_FORMAT_BGRA,
	     "/default.effect (Pixel shader, technique DrawAlphaDivide,"},
	    {1920, 1080, VEK_SCALE_BICUBIC, VIDEO_FORMAT_NV12, nullptr},
	};
	// Each name stops before the technique, so any use of the effect is found whichever technique
	// it drew with.
	const char *effects[] = {"/default.effect (Pixel", "/lanczos_scale.effect (Pixel",
				 "/area.effect (Pixel", "/bicubic_scale.effect (Pixel",
				 "/bilinear_lowres_scale.effect (Pixel"};

	for (const scale_case &c : cases) {
		SCOPED_TRACE(std::to_string(c.out_w) + "x" + std::to_string(c.out_h) + " " +
			     std::to_string(c.type));
		struct vek_video_info ovi = info(1920, 1080, c.out_w, c.out_h, c.format);
		ovi.scale_type = c.type;
		ovi.gpu_conversion = false;
		ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
		// Taken after the reset, so shaders loaded while it ran are not mistaken for those of the
		// output pass.
		const size_t first = backend.calls().size();

		// Built from ovi after the reset, which wrote the rounded size back: 1908x1074 for the
		// first row. The sink copies planes by that height.
		FrameSink sink(c.format, ovi.output_width, ovi.output_height, 1);
		ASSERT_TRUE(vek_add_raw_video_callback(nullptr, FrameSink::callback, &sink));
		ASSERT_TRUE(sink.wait_for(2));
		vek_remove_raw_video_callback(FrameSink::callback, &sink);

		std::vector<std::string> loaded, calls = backend.calls();
		// rfind at position 0 is a starts-with test, which keeps pixel shader loads only.
		for (size_t i = first; i < calls.size(); i++)
			if (calls[i].rfind("device_load_pixelshader ", 0) == 0)
				loaded.push_back(calls[i]);
		for (const char *effect : effects) {
			// True only for the effect that c.drawn begins with, so the other four must be absent.
			// The null check comes first because a std::string cannot be built from null.
			bool expected = c.drawn && std::string(c.drawn).find(effect) == 0;
			bool used = std::any_of(loaded.begin(), loaded.end(), [&](auto &call) {
				return call.find(effect) != std::string::npos;
			});
			EXPECT_EQ(used, expected) << effect;
		}
		// The loop above compared files only; this also pins the technique. The comma after "Draw"
		// keeps DrawAlphaDivide from matching.
		if (c.drawn) {
			EXPECT_TRUE(std::any_of(loaded.begin(), loaded.end(), [&](auto &call) {
				return call.find(c.drawn) != std::string::npos;
			})) << c.drawn;
		}
	}
}

TEST_F(VideoReset, SharedNv12TexturesWhereTheBackEndHasThem)
{
	struct vek_video_info ovi = info(1280, 720, 1280, 720, VIDEO_FORMAT_NV12);
	ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
	EXPECT_EQ(log.count(LOG_INFO, "NV12 texture support enabled"), 1u);
	EXPECT_EQ(log.count(LOG_INFO, "P010 texture support not available"), 1u);
	EXPECT_TRUE(vek_nv12_tex_active());
	EXPECT_TRUE(any_call("device_texture_create_nv12 1280x720"));
	/* Built from two plain shared render targets when the back end has no
	 * native pair. */
	EXPECT_TRUE(any_call("device_texture_create 1280x720 format=" + std::to_string(GS_R8) +
			     " levels=1 data=0 flags=68"));
	// The chroma plane has half the width and height of the 1280x720 luma plane, with two
	// channels.
	EXPECT_TRUE(any_call("device_texture_create 640x360 format=" + std::to_string(GS_R8G8) +
			     " levels=1 data=0 flags=68"));
	EXPECT_TRUE(any_call("device_stagesurface_create_nv12 1280x720"));

	// Only the format changes, gpu_conversion stays on: the reset must succeed and drop the NV12
	// textures.
	ovi.output_format = VIDEO_FORMAT_RGBA;
	ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
	EXPECT_EQ(log.count(LOG_INFO, "GPU conversion not available for format: 6"), 1u);
	EXPECT_FALSE(vek_nv12_tex_active());
}

TEST_F(VideoReset, LevelsDefaultUntilSet)
{
	// Asked before any reset, so the defaults must not depend on running video.
	EXPECT_FLOAT_EQ(vek_get_video_sdr_white_level(), 300.0f);
	EXPECT_FLOAT_EQ(vek_get_video_hdr_nominal_peak_level(), 1000.0f);

	struct vek_video_info ovi = info(64, 36, 64, 36, VIDEO_FORMAT_I010);
	ovi.colorspace = VIDEO_CS_2100_HLG;
	ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
	EXPECT_FLOAT_EQ(vek_get_video_sdr_white_level(), 300.0f);
	EXPECT_FLOAT_EQ(vek_get_video_hdr_nominal_peak_level(), 1000.0f);

	/* The conversion passes never see a level of 0. */
	FrameSink sink(VIDEO_FORMAT_I010, 64, 36, 1);
	ASSERT_TRUE(vek_add_raw_video_callback(nullptr, FrameSink::callback, &sink));
	ASSERT_TRUE(sink.wait_for(2));
	vek_remove_raw_video_callback(FrameSink::callback, &sink);
	// The default white level over a maximum of 10000: 300 / 10000 = 0.03. The next line expects
	// the default peak, 1000, as it is.
	EXPECT_TRUE(any_call("ps.sdr_white_nits_over_maximum=0.03"));
	EXPECT_TRUE(any_call("ps.hdr_lw=1000"));
	EXPECT_TRUE(any_call("technique I010_HLG_U, pass 0"));

	// New levels are reported at once, without another reset.
	vek_set_video_levels(200.0f, 2000.0f);
	EXPECT_FLOAT_EQ(vek_get_video_sdr_white_level(), 200.0f);
	EXPECT_FLOAT_EQ(vek_get_video_hdr_nominal_peak_level(), 2000.0f);
}

TEST_F(VideoReset, WithoutTheRuntimeModuleOnlyTheLoaderSpeaks)
{
	struct vek_video_info ovi = info();
	ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
	FrameCounter counter;
	// Lets the graphics thread start a frame, so that lines it logs on the way there are captured
	// too.
	ASSERT_TRUE(counter.wait_frames(1));

	size_t lines = 0;
	for (int level : {LOG_ERROR, LOG_WARNING, LOG_INFO})
		for (const std::string &line : log.at(level))
			if (line.find("libvek-winrt") != std::string::npos) {
				// A missing module may be mentioned at info level only; a warning or an error
				// fails here, with the line shown.
				EXPECT_EQ(level, LOG_INFO) << line;
				lines++;
			}
	EXPECT_EQ(lines, 1u);
}

/* ------------------------------------------------------------------------- */
/* Frame pacing on a clock of the test's own */

/* Sleeps succeed at once (a millisecond of real time apart); the test can
 * make one frame end late. Frames wait for the consumer to keep up so that
 * the output never drops one. */
struct TestClock {
	std::atomic<uint64_t> now{1000000000000ULL};
	// A negative value means no late frame is asked for; zero or more applies to the next sleep.
	std::atomic<int64_t> late_ns{-1};
	std::atomic<uint64_t> interval{33333333};
	// A plain pointer, so the test sets it before gated. sleep_fn reads gated first and looks at
	// the pointer only when it is true.
	FrameSink *sink = nullptr;
	std::atomic<size_t> paced{0};
	std::atomic<bool> gated{false};

	static uint64_t now_fn(void *param) { return static_cast<TestClock *>(param)->now; }

	static bool sleep_fn(void *param, uint64_t target)
	{
		auto *clock = static_cast<TestClock *>(param);
		if (clock->gated && clock->sink)
			clock->sink->wait_for(clock->paced > 3 ? clock->paced - 3 : 0,
					      std::chrono::seconds(10));
		clock->paced++;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));

		// Reads and disarms in one step, so one request makes exactly one frame late.
		int64_t late = clock->late_ns.exchange(-1);
		if (late >= 0) {
			// The frame began one interval before target. With 70 ms asked for, the clock lands
			// 70,000,000 ns after that start, about 36.7 ms past target, and false reports the
			// miss.
			clock->now = target - clock->interval + (uint64_t)late;
			return false;
		}
		// Time jumps exactly onto the target, whatever the real sleep took, which makes the
		// timestamps exact to the nanosecond.
		clock->now = target;
		return true;
	}

	struct vek_video_clock clock() { return {now_fn, sleep_fn, this}; }
};

/* Clock and consumer outlive the graphics thread, which stops at tear-down. */
class VideoPacing : public VideoReset
{
      protected:
	// Fixture members rather than locals of the test: TearDown shuts the core down before they are
	// destroyed.
	TestClock test_clock;
	FrameSink sink{VIDEO_FORMAT_NV12, 64, 36, 1};
};

TEST_F(VideoPacing, LateFramesAreCountedAndDeliveredAgain)
{
	struct vek_video_clock clock = test_clock.clock();
	// Set before the first reset, so the graphics thread runs on this clock from its first frame.
	vek_video_set_clock(&clock);

	struct vek_video_info ovi = info();
	ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);

	/* The frame time each render saw. */
	struct Rendered {
		std::mutex mutex;
		std::vector<uint64_t> times;
		static void draw(void *param, uint32_t, uint32_t)
		{
			auto *self = static_cast<Rendered *>(param);
			// Runs on the graphics thread, while the test reads times from its own.
			std::lock_guard lock(self->mutex);
			self->times.push_back(vek_get_video_frame_time());
		}
	} rendered;
	// Added before the consumer, so that each delivered frame has its render on record. One
	// rendered earlier would look like a repeat below.
	vek_add_main_render_callback(Rendered::draw, &rendered);

	test_clock.sink = &sink;
	ASSERT_TRUE(vek_add_raw_video_callback(nullptr, FrameSink::callback, &sink));
	ASSERT_TRUE(sink.wait_for(3));
	test_clock.gated = true;

	/* On time: nothing lagged (and, below, no frame repeated but the late
	 * one). */
	EXPECT_EQ(vek_get_lagged_frames(), 0u);
	ASSERT_TRUE(sink.wait_for(sink.received() + 2));
	EXPECT_EQ(vek_get_lagged_frames(), 0u);

	/* One frame ends 70 ms after its time: two intervals. */
	test_clock.late_ns = 70000000;
	size_t received = sink.received();
	ASSERT_TRUE(sink.wait_for(received + 6));
	// 70 ms covers two whole intervals of 33.3 ms. The first belongs to the frame itself, so one
	// counts as lagged.
	EXPECT_EQ(vek_get_lagged_frames(), 1u);

	// The consumer goes first, so no frame can reach it after renders stop being recorded.
	vek_remove_raw_video_callback(FrameSink::callback, &sink);
	vek_remove_main_render_callback(Rendered::draw, &rendered);
	// With the consumer gone no more frames arrive, and a gated sleep would run into its time
	// limit.
	test_clock.gated = false;

	std::vector<uint64_t> timestamps = sink.timestamps();
	// The late frame leaves no gap: its repeat fills the missed interval.
	for (size_t i = 1; i < timestamps.size(); i++)
		EXPECT_EQ(timestamps[i] - timestamps[i - 1], 33333333u) << i;

	/* Exactly one delivered frame was not rendered: the repeat of the
	 * late one. */
	std::lock_guard lock(rendered.mutex);
	// A frame rendered at T that ends two intervals later is delivered at T and again at T +
	// 33333333, and the next render sees T + 66666666. The middle timestamp is therefore missing
	// from the render times, while the one an interval before it is there.
	size_t repeats = 0;
	for (uint64_t ts : timestamps)
		if (std::find(rendered.times.begin(), rendered.times.end(), ts) ==
		    rendered.times.end()) {
			repeats++;
			EXPECT_NE(
			    std::find(rendered.times.begin(), rendered.times.end(), ts - 33333333u),
			    rendered.times.end());
		}
	EXPECT_EQ(repeats, 1u);
}

/* ------------------------------------------------------------------------- */
/* Views */

/* A source of a kind nobody registered: listed, without plug-in data. */
vek_source_t *make_source(const char *name)
{
	vek_source_t *source = vek_source_create("test_input", name, nullptr, nullptr);
	// ASSERT_NE cannot be used in a function that returns a value, so a caller may still get null
	// after the failure is noted.
	EXPECT_NE(source, nullptr);
	return source;
}

TEST_F(VideoReset, ViewChannelsAndAuxiliaryMixes)
{
	struct vek_video_info ovi = info();
	ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);

	vek_view_t *view = vek_view_create();
	ASSERT_NE(view, nullptr);
	vek_source_t *source = make_source("channel source");
	// Channel 64 is out of range: setting it does nothing and reading it gives null.
	vek_view_set_source(view, 64, source);
	EXPECT_EQ(vek_view_get_source(view, 64), nullptr);
	vek_view_set_source(view, 3, source);
	// The getter hands out a reference of its own, which has to be released.
	vek_source_t *held = vek_view_get_source(view, 3);
	EXPECT_EQ(held, source);
	vek_source_release(held);

	video_t *aux = vek_view_add(view);
	ASSERT_NE(aux, nullptr);
	EXPECT_NE(aux, vek_get_video());
	// The main view's mix and the one just added.
	EXPECT_EQ(mix_count(), 2u);

	FrameSink sink(VIDEO_FORMAT_NV12, 64, 36, 1);
	// Connected to the view's own output directly; vek_add_raw_video_callback would listen to the
	// main video.
	ASSERT_TRUE(raw_video_start(aux, nullptr, FrameSink::callback, &sink));
	ASSERT_TRUE(sink.wait_for(3));
	raw_video_stop(aux, FrameSink::callback, &sink);

	FrameCounter counter;
	vek_view_remove(view);
	EXPECT_EQ(vek_get_video() != nullptr, true);
	/* Two frame starts later a whole frame ran after the removal. */
	ASSERT_TRUE(counter.wait_frames(2));
	EXPECT_EQ(mix_count(), 1u);

	vek_view_destroy(view);
	vek_source_release(source);
}

/* The main view's mix is still listed at shut-down, freed with the video;
 * only views still added are worth a warning. */
TEST_F(VideoReset, ShutDownWarnsOnlyOfViewsStillAdded)
{
	for (bool left_added : {false, true}) {
		SCOPED_TRACE(left_added ? "a view left added" : "a clean shut-down");
		// The first pass shuts down the fixture's core, so the second has to start one.
		if (!vek) {
			ASSERT_TRUE(vek_startup("en-US", nullptr, nullptr));
		}
		struct vek_video_info ovi = info();
		ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
		vek_view_t *view = vek_view_create();
		ASSERT_NE(view, nullptr);
		if (left_added) {
			ASSERT_NE(vek_view_add(view), nullptr);
		}

		// Made just before the shut-down of each pass, so it holds no lines from the reset or from
		// the pass before.
		LogCapture shut_down;
		vek_shutdown();
		EXPECT_EQ(shut_down.count(LOG_WARNING, "1 views remain at shutdown"),
			  left_added ? 1u : 0u);
		// The count above knows only the text for one view; this rules out the warning with any
		// number in it.
		for (const std::string &line : shut_down.at(LOG_WARNING)) {
			if (!left_added) {
				EXPECT_EQ(line.find("views remain"), std::string::npos) << line;
			}
		}
		vek_view_destroy(view);
	}
}

/* ------------------------------------------------------------------------- */
/* Drawing the main frame from a thread of its own */

class MainFrameThreads : public VideoReset
{
      protected:
	/* Holds the graphics thread in its next tick (no lock of the core's
	 * taken yet) until the drawer has entered graphics. */
	struct TickGate {
		std::mutex mutex;
		std::condition_variable cond;
		// Makes the gate work once: the first tick clears it and later ticks return at once.
		bool armed = true;
		bool ticked = false;
		bool entered = false;
		bool drawn = false;

		static void tick(void *param, float)
		{
			auto *self = static_cast<TickGate *>(param);
			std::unique_lock lock(self->mutex);
			if (!self->armed)
				return;
			self->armed = false;
			self->ticked = true;
			self->cond.notify_all();
			// Waiting gives up the mutex, which lets the drawer set entered.
			self->cond.wait(lock, [&] { return self->entered; });
		}

		bool wait(bool TickGate::*flag)
		{
			std::unique_lock lock(mutex);
			// The time limit turns a deadlock into a false result that the test can report.
			return cond.wait_for(lock, std::chrono::seconds(60),
					     [&] { return this->*flag; });
		}

		void set(bool TickGate::*flag)
		{
			std::lock_guard lock(mutex);
			this->*flag = true;
			cond.notify_all();
		}
	};

	/* True once another thread holds the mix list; the graphics thread,
	 * back from its tick, takes it next and keeps it while it waits to
	 * enter graphics. */
	static bool wait_mixes_taken()
	{
		for (int i = 0; i < 60000; i++) {
			// Failure to lock means that another thread holds the list. A lock that succeeds is
			// given back at once, or this probe would itself keep the graphics thread out.
			if (pthread_mutex_trylock(&vek->video.mixes_mutex) != 0)
				return true;
			pthread_mutex_unlock(&vek->video.mixes_mutex);
			os_sleep_ms(1);
		}
		return false;
	}
};

/* A display's draw, or any thread inside graphics, draws the main frame
 * while the graphics thread holds the mix list and waits for graphics: the
 * draw must not wait for the mix list. */
TEST_F(MainFrameThreads, DrawnInsideGraphicsWhileTheGraphicsThreadHoldsTheMixes)
{
	struct vek_video_info ovi = info();
	ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);

	FrameSink sink(VIDEO_FORMAT_NV12, 64, 36, 1);
	ASSERT_TRUE(vek_add_raw_video_callback(nullptr, FrameSink::callback, &sink));
	/* Delivered frames were rendered: the main texture has a picture. */
	ASSERT_TRUE(sink.wait_for(2));
	gs_texture_t *main_texture = vek_get_main_texture();
	ASSERT_NE(main_texture, nullptr);
	char image[64];
	// The draw is recognised in the record by the address of the texture it binds.
	snprintf(image, sizeof(image), "ps.image=tex=%p srgb=1", (void *)main_texture);

	TickGate gate;
	// Added only once a picture exists, since the gate stops the graphics thread at its next tick.
	vek_add_tick_callback(TickGate::tick, &gate);

	bool held_by_graphics_thread = false;
	std::vector<std::string> drawn;
	std::thread drawer([&] {
		if (!gate.wait(&TickGate::ticked))
			return;
		// Entered while the graphics thread is parked in its tick, so the drawer is sure to get
		// graphics first. Only then is that thread let go, to run into the wait for graphics.
		vek_enter_graphics();
		// Noted inside graphics, so that the calls cut out below begin with this thread's draw.
		size_t first = backend.calls().size();
		gate.set(&TickGate::entered);
		// Draws only when the mix list is taken, or at the time limit. Drawing earlier could pass
		// without testing the lock order at all.
		held_by_graphics_thread = wait_mixes_taken();
		vek_render_main_texture();
		std::vector<std::string> calls = backend.calls();
		drawn.assign(calls.begin() + (ptrdiff_t)first, calls.end());
		vek_leave_graphics();
		gate.set(&TickGate::drawn);
	});

	if (!gate.wait(&TickGate::drawn)) {
		/* Both threads wait for each other: nothing ends this process
		 * cleanly. */
		ADD_FAILURE() << "the draw and the graphics thread deadlocked";
		fflush(stdout);
		// Leaves without destructors or tear-down, which would wait for the stuck threads. _Exit
		// need not flush streams, hence the fflush before it.
		std::_Exit(1);
	}
	// The drawer writes drawn and held_by_graphics_thread without a lock; they are read only after
	// this join.
	drawer.join();
	vek_remove_tick_callback(TickGate::tick, &gate);

	EXPECT_TRUE(held_by_graphics_thread);
	auto has = [&](const std::string &needle) {
		return std::any_of(drawn.begin(), drawn.end(), [&](const std::string &call) {
			return call.find(needle) != std::string::npos;
		});
	};
	EXPECT_TRUE(has(image)) << ::testing::PrintToString(drawn);
	EXPECT_TRUE(has("device_draw")) << ::testing::PrintToString(drawn);

	/* The graphics thread went on rendering once the draw was done. */
	ASSERT_TRUE(sink.wait_for(sink.received() + 2));
	vek_remove_raw_video_callback(FrameSink::callback, &sink);
}

/* ------------------------------------------------------------------------- */
/* Displays: the recording back end has two adapters */

TEST_F(VideoReset, WithTwoAdaptersTheBackgroundIsDrawn)
{
	struct vek_video_info ovi = info();
	ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);

	struct gs_swapchain_info swap = {};
	swap.cx = 320;
	swap.cy = 180;
	swap.format = GS_BGRA;
	/* Bytes red, green, blue 128, alpha 0: the alpha byte is ignored. The
	 * back end reports the sRGB space the mixes left it in. */
	vek_display_t *display = vek_display_create(&swap, 0x00808080);
	ASSERT_NE(display, nullptr);

	FrameCounter counter;
	// Displays are drawn by the graphics thread; by the second frame start, one whole frame has
	// run with this display present.
	ASSERT_TRUE(counter.wait_frames(2));
	// 128 / 255 = 0.501961 for each colour, with an alpha of 1 although the given byte is 0.
	EXPECT_TRUE(any_call("device_clear flags=6 color=0.501961,0.501961,0.501961,1 depth=1"));
	EXPECT_FALSE(any_call("device_clear flags=7"));
	EXPECT_TRUE(any_call("ps.color=0.501961,0.501961,0.501961,1"));
	EXPECT_TRUE(any_call("/solid.effect (Pixel shader, technique Solid, pass 0)"));

	vek_display_destroy(display);
}

// Plain arithmetic, so it runs without the fixture and its core.
TEST(VideoColor, SrgbToLinear)
{
	struct vec4 color;
	// 1 and 0 map to themselves, 128 / 255 goes through the power curve to about 0.2159, and alpha
	// is not converted.
	vec4_set(&color, 1.0f, 0.0f, 128.0f / 255.0f, 0.25f);
	gs_color_srgb_to_linear(&color);
	EXPECT_FLOAT_EQ(color.x, 1.0f);
	EXPECT_FLOAT_EQ(color.y, 0.0f);
	EXPECT_NEAR(color.z, 0.2158605f, 1e-6);
	EXPECT_FLOAT_EQ(color.w, 0.25f);

	// Values up to and including 0.04045 are divided by 12.92, those above follow the power curve:
	// 0.04 gives about 0.003096 and 0.05 about 0.003936.
	vec4_set(&color, 0.04f, 0.04045f, 0.05f, 1.0f);
	gs_color_srgb_to_linear(&color);
	EXPECT_NEAR(color.x, 0.04f / 12.92f, 1e-7);
	EXPECT_NEAR(color.y, 0.04045f / 12.92f, 1e-7);
	EXPECT_NEAR(color.z, powf((0.05f + 0.055f) / 1.055f, 2.4f), 1e-7);
}

} // namespace
