/* Background removal with libraries of the NVIDIA video-effects runtime's
 * names and entry points, on the Direct3D 11 back end over llvmpipe and on
 * the OpenGL back end through the CUDA runtime's OpenGL interop: the
 * loader's verdicts, and the mask the runtime writes cutting the picture
 * read back. */

#include "filters_test.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

using namespace filters_test;
using picture_test::blue;
using picture_test::green;
using picture_test::red;

namespace
{

const std::string vfx_dir = VEK_NVIDIA_RUNTIMES "/video";
const char *const vfx_files[] = {"libVideoFX.so", "libNVCVImage.so", "libcudart.so.11.0"};
const std::string gs_prefix = "[NVIDIA RTX AI Greenscreen (Background removal): 'gs'] ";

/* The test's own references to the three libraries, for their controls. */
class VideoFxLibs
{
      public:
	bool open(const std::string &dir)
	{
		for (size_t i = 0; i < std::size(vfx_files); i++) {
			handles[i] =
			    dlopen((dir + "/" + vfx_files[i]).c_str(), RTLD_NOW | RTLD_LOCAL);
			if (!handles[i])
				return false;
		}
		return true;
	}
	void close()
	{
		for (void *&h : handles)
			if (h)
				dlclose(h);
		handles[0] = handles[1] = handles[2] = nullptr;
	}
	/* Fails `entry` in whichever library has it; clears the records. */
	void fail(const char *entry, int status, int times = 0)
	{
		for (void *h : handles)
			if (h)
				control<void (*)(const char *, int, int)>(h, "vfx_double_fail")(
				    entry, status, times);
	}
	/* The calls of all three since the last look; `live` gets the
	 * objects not destroyed. */
	std::string calls(int *live = nullptr)
	{
		std::string all;
		int total = 0;
		for (void *h : handles) {
			if (!h)
				continue;
			static char text[1 << 20];
			total += control<int (*)(char *, size_t)>(h, "vfx_double_calls")(
			    text, sizeof(text));
			all += text;
		}
		if (live)
			*live = total;
		return all;
	}

	/* What the last run was given at x, y, as red, green, blue. */
	picture_test::Rgba source_pixel(unsigned x, unsigned y)
	{
		uint8_t bgr[3] = {};
		const bool seen = control<bool (*)(unsigned, unsigned, uint8_t *)>(
		    handles[0], "vfx_double_source_pixel")(x, y, bgr);
		return seen ? picture_test::Rgba{bgr[2], bgr[1], bgr[0], 255}
			    : picture_test::Rgba{-1, -1, -1, -1};
	}

      private:
	template <typename T> static T control(void *h, const char *name)
	{
		return reinterpret_cast<T>(dlsym(h, name));
	}
	void *handles[3] = {};
};

size_t occurrences(const std::string &text, const std::string &line)
{
	size_t n = 0;
	for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
		n++;
	return n;
}

size_t filter_kinds()
{
	const char *id = nullptr;
	size_t n = 0;
	while (vek_enum_filter_types(n, &id))
		n++;
	return n;
}

/* How a case finds the runtime. */
struct Runtime {
	const char *folder = nullptr; /* NV_VIDEO_EFFECTS_PATH, null: unset */
	bool preload = true;          /* the test holds the complete libraries */
	const char *fail = nullptr;
	int status = 0;
	const char *graphics = "libvek-d3d11";
};

class NvidiaVideoFx : public FilterCore
{
      protected:
	const char *graphics_module() const override { return graphics.c_str(); }
	void SetUp() override {}
	void TearDown() override
	{
		if (started)
			PictureCore::TearDown();
		started = false;
		libs.close();
		unsetenv("NV_VIDEO_EFFECTS_PATH");
	}

	void start(const Runtime &rt)
	{
		graphics = rt.graphics;
		if (rt.folder)
			setenv("NV_VIDEO_EFFECTS_PATH", rt.folder, 1);
		else
			unsetenv("NV_VIDEO_EFFECTS_PATH");
		if (rt.preload) {
			ASSERT_TRUE(libs.open(vfx_dir)) << dlerror();
			libs.fail(rt.fail, rt.status);
		}
		gate.set_open(false); /* the last case's shutdown left it open */
		testing::internal::CaptureStdout();
		started = true;
		FilterCore::SetUp();
		out = testing::internal::GetCapturedStdout();
		ASSERT_FALSE(HasFatalFailure()) << out;
	}

	/* The filter on a fresh picture source of the picture's. */
	vek_source_t *with_filter(Picture &picture, const char *name,
				  const std::string &json = "{}")
	{
		write_picture(picture, dir, name);
		vek_source_t *source = picture_source(picture);
		vek_source_t *filter = create("nv_greenscreen_filter", "gs", json.c_str());
		if (source && filter)
			vek_source_filter_add(source, filter);
		return filter ? source : nullptr;
	}

	/* One frame: tick, then draw over blue. */
	Pixels frame(vek_source_t *source, uint32_t cx, uint32_t cy)
	{
		tick_all(source);
		return draw(source, cx, cy, [] {
			struct vec4 backdrop;
			vec4_set(&backdrop, 0.0f, 0.0f, 1.0f, 1.0f);
			gs_clear(GS_CLEAR_COLOR, &backdrop, 0.0f, 0);
			gs_blend_function_separate(GS_BLEND_SRCALPHA, GS_BLEND_INVSRCALPHA,
						   GS_BLEND_ONE, GS_BLEND_INVSRCALPHA);
		});
	}

	std::string graphics = "libvek-d3d11";
	bool started = false;
	VideoFxLibs libs;
	std::string out;
};

TEST_F(NvidiaVideoFx, LoaderVerdicts)
{
	const std::string omit = VEK_NVIDIA_RUNTIMES "/omit-video-";
	const std::string long_dir = "/" + std::string(258, 'd');
	const std::string fx = omit + "fx", image = omit + "image", cudart = omit + "cudart";
	const struct {
		const char *name;
		Runtime rt;
		int level;
		std::string line; /* logged, or printed when it holds "Couldn't" */
		size_t kinds;
		std::string model_dir; /* ModelDir given to an effect made after */
	} cases[] = {
	    /* first: nothing of the runtime is loaded yet */
	    {"no libraries",
	     {nullptr, false},
	     LOG_INFO,
	     "[NVIDIA RTX VIDEO FX]: FX disabled, redistributable not found.",
	     27},
	    {"no effects entry point",
	     {fx.c_str(), false},
	     0,
	     "[NVIDIA RTX VIDEO FX]: Couldn't load NvVFX_GetVersion from libVideoFX.so: ",
	     27},
	    {"no image entry point",
	     {image.c_str(), false},
	     0,
	     "[NVIDIA RTX VIDEO FX]: Couldn't load NvCVImage_FromD3DColorSpace from "
	     "libNVCVImage.so: ",
	     27},
	    {"no CUDA entry point",
	     {cudart.c_str(), false},
	     0,
	     "[NVIDIA RTX VIDEO FX]: Couldn't load cudaMemsetAsync from libcudart.so.11.0: ",
	     27},
	    {"unsupported GPU",
	     {vfx_dir.c_str(), true, "NvVFX_CreateEffect", -17},
	     LOG_INFO,
	     "[NVIDIA RTX VIDEO FX]: disabled, unsupported GPU",
	     27},
	    {"other creation status",
	     {vfx_dir.c_str(), true, "NvVFX_CreateEffect", -5},
	     LOG_ERROR,
	     "[NVIDIA RTX VIDEO FX]: disabled, error -5",
	     27},
	    /* the Linux libraries: CUDA's OpenGL interop, no Direct3D 11 calls */
	    {"OpenGL",
	     {vfx_dir.c_str(), true, nullptr, 0, "libvek-opengl"},
	     LOG_INFO,
	     "[NVIDIA RTX VIDEO FX]: enabled, redistributable found",
	     28,
	     vfx_dir + "/models"},
	    {"OpenGL, an image library without a Direct3D 11 call",
	     {image.c_str(), false, nullptr, 0, "libvek-opengl"},
	     LOG_INFO,
	     "[NVIDIA RTX VIDEO FX]: enabled, redistributable found",
	     28},
	    {"folder set",
	     {vfx_dir.c_str()},
	     LOG_INFO,
	     "[NVIDIA RTX VIDEO FX]: enabled, redistributable found",
	     28,
	     vfx_dir + "/models"},
	    {"folder unset",
	     {nullptr},
	     LOG_INFO,
	     "[NVIDIA RTX VIDEO FX]: enabled, redistributable found",
	     28,
	     vfx_dir + "/models"},
	    {"folder of 259 characters",
	     {long_dir.c_str()},
	     LOG_INFO,
	     "[NVIDIA RTX VIDEO FX]: enabled, redistributable found",
	     28,
	     vfx_dir + "/models"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const size_t logged_before = log.count(c.level, c.line);
		start(c.rt);
		if (c.line.find("Couldn't") != std::string::npos) {
			EXPECT_EQ(out.rfind(c.line, 0), 0u) << out;
			EXPECT_EQ(occurrences(out, "[NVIDIA RTX VIDEO FX]"), 1u) << out;
			/* released: none of the folder's own library stays loaded */
			for (const char *file : vfx_files)
				EXPECT_EQ(dlopen((std::string(c.rt.folder) + "/" + file).c_str(),
						 RTLD_NOW | RTLD_NOLOAD),
					  nullptr)
				    << file;
		} else {
			EXPECT_EQ(log.count(c.level, c.line), logged_before + 1);
		}
		EXPECT_EQ(filter_kinds(), c.kinds);
		EXPECT_EQ(vek_get_source_output_flags("nv_greenscreen_filter"),
			  c.kinds == 28 ? 0x8001u : 0u);
		if (!c.model_dir.empty()) {
			libs.calls();
			vek_source_t *filter = create("nv_greenscreen_filter", "gs", "{}");
			ASSERT_NE(filter, nullptr);
			EXPECT_EQ(occurrences(libs.calls(),
					      "NvVFX_SetString ModelDir " + c.model_dir + "\n"),
				  1u);
		} else if (c.rt.preload) {
			int live = -1;
			libs.calls(&live);
			EXPECT_EQ(live, 0) << "the test effect stays";
		}
		TearDown();
	}
}

void run_graphics_tasks(video_test::GateClock &gate);

class Greenscreen : public NvidiaVideoFx
{
      protected:
	void SetUp() override { start({vfx_dir.c_str()}); }

	/* How often each failure line was logged so far. */
	std::vector<size_t> logged(const std::vector<std::string> &lines)
	{
		std::vector<size_t> n;
		for (const std::string &line : lines)
			n.push_back(log.count(LOG_ERROR, gs_prefix + line));
		return n;
	}

	/* Releases the test's own references in this order and lets the
	 * destruction they start run; the runtime's objects still alive. */
	int live_after_release(std::initializer_list<vek_source_t *> held)
	{
		for (vek_source_t *s : held) {
			sources.erase(std::find(sources.begin(), sources.end(), s));
			vek_source_release(s);
		}
		/* sources are destroyed on a thread of their own, which queues ours */
		vek_queue_task(
		    VEK_TASK_DESTROY, [](void *) {}, nullptr, true);
		run_graphics_tasks(gate);
		int live = -1;
		libs.calls(&live);
		return live;
	}

	/* Left half pure green with a red block in its top corner, right
	 * half red. */
	static Picture split(uint32_t cx, uint32_t cy)
	{
		Picture p = asymmetric(cx, cy, red, red, red);
		p.fill(0, 0, cx / 2, cy, green);
		p.fill(0, 0, cx / 8, cy / 8, red);
		return p;
	}
};

TEST_F(Greenscreen, RemovesThePureGreenBackground)
{
	const struct {
		const char *json;
		picture_test::Rgba left; /* the green half, outside the corner */
	} cases[] = {
	    {"{}", blue},                    /* threshold 1: only the runtime's 255 stays */
	    {"{\"threshold\": 0.0}", green}, /* threshold 0: everything stays */
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.json);
		Picture picture = split(640, 360);
		vek_source_t *source = with_filter(picture, "split.png", c.json);
		ASSERT_NE(source, nullptr);
		const Pixels got = frame(source, 640, 360);
		EXPECT_TRUE(picture_test::near(got.at(40, 20), red)) << "corner";
		EXPECT_TRUE(picture_test::near(got.at(200, 20), c.left));
		EXPECT_TRUE(picture_test::near(got.at(160, 300), c.left));
		EXPECT_TRUE(picture_test::near(got.at(480, 20), red));
		EXPECT_TRUE(picture_test::near(got.at(480, 300), red));
	}
	EXPECT_TRUE(log.at(LOG_ERROR).empty()) << log.at(LOG_ERROR)[0];
}

size_t calls_of(const std::string &calls, const std::string &entry)
{
	return occurrences(calls, "\n" + entry) + (calls.rfind(entry, 0) == 0 ? 1 : 0);
}

/* Runs what the filters queued for the graphics thread: the graphics
 * thread is let go until a task of ours, queued after theirs, has run. */
void run_graphics_tasks(video_test::GateClock &gate)
{
	gate.set_open(true);
	vek_queue_task(
	    VEK_TASK_GRAPHICS, [](void *) {}, nullptr, true);
	gate.set_open(false);
	ASSERT_TRUE(gate.wait_parked());
}

TEST_F(Greenscreen, SizesBelowTheRuntimesMinimumPassThroughAndChangesReallocate)
{
	Picture small = split(500, 400);
	vek_source_t *source = with_filter(small, "small.png");
	ASSERT_NE(source, nullptr);
	const std::string too_small = gs_prefix + "Size must be larger than (512,288)";
	for (int i = 1; i <= 2; i++) {
		const Pixels got = frame(source, 500, 400);
		EXPECT_EQ(log.count(LOG_ERROR, too_small), (size_t)i);
		EXPECT_TRUE(picture_test::near(got.at(160, 300), green)) << "drawn unchanged";
		EXPECT_TRUE(picture_test::near(got.at(400, 300), red));
	}
	EXPECT_EQ(calls_of(libs.calls(), "NvVFX_Run"), 0u);

	Picture full_hd = split(1920, 1080), taller = split(1920, 1200);
	source = with_filter(full_hd, "full_hd.png");
	ASSERT_NE(source, nullptr);
	frame(source, 1920, 1080);
	write_picture(taller, dir, "full_hd.png");
	vek_data_t *settings = vek_data_create();
	vek_data_set_string(settings, "file", taller.file.c_str());
	vek_source_update(source, settings);
	vek_data_release(settings);
	libs.calls();
	const Pixels got = frame(source, 1920, 1200);
	const std::string calls = libs.calls();
	EXPECT_EQ(occurrences(calls, "NvCVImage_Realloc 1920x1200"), 3u) << calls;
	EXPECT_EQ(occurrences(calls, "NvVFX_SetImage SrcImage0 1920x1200"), 1u) << calls;
	EXPECT_TRUE(picture_test::near(got.at(300, 1100), blue));
	EXPECT_TRUE(picture_test::near(got.at(1500, 1100), red));
}

TEST_F(Greenscreen, FailuresLogTheirTextAndPassTheTargetThrough)
{
	const std::string other = "An otherwise unspecified error has occurred.";
	const struct {
		const char *entry;
		bool created; /* the filter still gives an instance */
		bool stops;   /* the target passes through */
		std::vector<std::string> lines;
	} cases[] = {
	    {"NvVFX_CreateEffect",
	     false,
	     true,
	     {"Error creating AI Greenscreen FX; error -5: " + other}},
	    {"NvVFX_CudaStreamCreate",
	     false,
	     true,
	     {"Error creating CUDA Stream; error -5: " + other}},
	    {"NvVFX_SetCudaStream", false, true, {"Error setting CUDA Stream -5"}},
	    {"NvVFX_Load", true, false, {"Error loading AI Greenscreen FX -5"}},
	    {"NvCVImage_InitFromD3D11Texture",
	     true,
	     true,
	     {"Error passing dst ID3D11Texture to img; error -5: " + other,
	      "Error during allocation of images"}},
	    {"NvVFX_SetImage", true, true, {"Error during allocation of images"}},
	    {"NvCVImage_MapResource",
	     true,
	     true,
	     {"Error mapping resource for source texture; error -5 : " + other}},
	    {"NvCVImage_Transfer",
	     true,
	     true,
	     {"Error converting src to BGR img; error -5: " + other}},
	    {"NvCVImage_UnmapResource",
	     true,
	     true,
	     {"Error unmapping resource for src texture; error -5: " + other}},
	    {"NvVFX_Run", true, false, {"Error running the FX; error -5: " + other}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.entry);
		const std::vector<size_t> before = logged(c.lines);
		libs.fail(c.entry, -5, 1);
		Picture picture = split(640, 360);
		write_picture(picture, dir, "split.png");
		vek_source_t *source = picture_source(picture);
		vek_source_t *filter = create("nv_greenscreen_filter", "gs", "{}");
		ASSERT_NE(filter, nullptr);
		EXPECT_EQ(vek_obj_get_data(filter) != nullptr, c.created);
		vek_source_filter_add(source, filter);
		frame(source, 640, 360);
		const Pixels got = frame(source, 640, 360);
		for (const std::string &line : c.lines)
			EXPECT_EQ(log.count(LOG_ERROR, gs_prefix + line),
				  before[&line - &c.lines[0]] + 1)
			    << line;
		/* an unloaded effect fails every run: its mask is not the picture's */
		if (strcmp(c.entry, "NvVFX_Load") != 0) {
			EXPECT_TRUE(picture_test::near(got.at(160, 300), c.stops ? green : blue));
			EXPECT_TRUE(picture_test::near(got.at(480, 300), red));
		}
		libs.fail(nullptr, 0);
	}
	run_graphics_tasks(gate);
}

TEST_F(Greenscreen, ARunAskingForAResetMakesTheEffectAgain)
{
	Picture picture = split(640, 360);
	vek_source_t *source = with_filter(picture, "split.png", "{\"mode\": 1}");
	ASSERT_NE(source, nullptr);
	frame(source, 640, 360);
	libs.fail("NvVFX_Run", -1099, 1);
	frame(source, 640, 360);
	std::string calls = libs.calls();
	EXPECT_EQ(log.count(LOG_ERROR, gs_prefix + "Error running the FX; error -1099: The effect "
						   "must be created again."),
		  1u);
	for (const char *entry :
	     {"NvVFX_CudaStreamDestroy", "NvVFX_DestroyEffect", "NvVFX_CreateEffect GreenScreen",
	      "NvVFX_CudaStreamCreate", "NvVFX_SetU32 Mode 1", "NvVFX_Load"})
		EXPECT_EQ(calls_of(calls, entry), 1u) << entry << "\n" << calls;
	/* the next frame allocates for the new effect and runs it */
	const Pixels got = frame(source, 640, 360);
	calls = libs.calls();
	EXPECT_EQ(occurrences(calls, "NvVFX_SetImage SrcImage0 640x360"), 1u) << calls;
	EXPECT_EQ(calls_of(calls, "NvVFX_Run"), 1u);
	EXPECT_TRUE(picture_test::near(got.at(160, 300), blue));

	/* a reset whose re-creation fails passes the target through until
	 * the next reset */
	libs.fail("NvVFX_CreateEffect", -5, 1);
	vek_source_update_properties(source);
	run_graphics_tasks(gate);
	EXPECT_EQ(log.count(LOG_ERROR, gs_prefix + "Error recreating AI Greenscreen FX; error -5: "
						   "An otherwise unspecified error has occurred."),
		  1u);
	EXPECT_TRUE(picture_test::near(frame(source, 640, 360).at(160, 300), green));
	vek_source_update_properties(source);
	run_graphics_tasks(gate);
	EXPECT_TRUE(picture_test::near(frame(source, 640, 360).at(160, 300), blue));
}

TEST_F(Greenscreen, AModeChangeSetsTheModeAndLoadsOnTheGraphicsThread)
{
	Picture picture = split(640, 360);
	vek_source_t *source = with_filter(picture, "split.png");
	ASSERT_NE(source, nullptr);
	vek_source_t *filter = vek_source_get_filter_by_name(source, "gs");
	ASSERT_NE(filter, nullptr);
	frame(source, 640, 360);
	libs.calls();
	vek_data_t *settings = vek_data_create_from_json("{\"mode\": 1}");
	vek_source_update(filter, settings);
	vek_data_release(settings);
	EXPECT_EQ(libs.calls(), "") << "nothing on the updating thread";
	run_graphics_tasks(gate);
	EXPECT_EQ(libs.calls(), "NvVFX_SetU32 Mode 1\nNvVFX_Load\n");
	vek_source_release(filter);
}

/* An asynchronous camera of the test: its frames are the split picture,
 * pushed by the test. */
void register_camera_kind()
{
	struct vek_source_info info = {};
	info.id = "greenscreen_test_camera";
	info.type = VEK_SOURCE_TYPE_INPUT;
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_ASYNC;
	info.get_name = [](void *) { return "camera"; };
	info.create = [](vek_data_t *, vek_source_t *source) -> void * { return source; };
	info.destroy = [](void *) {};
	vek_register_source(&info);
}

void push_frame(vek_source_t *camera, const Picture &picture, uint64_t timestamp)
{
	std::vector<uint8_t> bgra;
	for (const picture_test::Rgba &c : picture.pixels)
		bgra.insert(bgra.end(), {(uint8_t)c.b, (uint8_t)c.g, (uint8_t)c.r, (uint8_t)c.a});
	struct vek_source_frame frame = {};
	frame.format = VIDEO_FORMAT_BGRA;
	frame.width = picture.width;
	frame.height = picture.height;
	frame.data[0] = bgra.data();
	frame.linesize[0] = picture.width * 4;
	frame.timestamp = timestamp;
	frame.full_range = true;
	vek_source_output_video(camera, &frame);
}

TEST_F(Greenscreen, AnAsynchronousTargetRunsOnlyOnNewFrames)
{
	register_camera_kind();
	const Picture picture = split(640, 360);
	vek_source_t *camera = create("greenscreen_test_camera", "camera", "{}");
	ASSERT_NE(camera, nullptr);
	vek_source_set_async_unbuffered(camera, true);
	vek_source_t *filter = create("nv_greenscreen_filter", "gs", "{}");
	vek_source_filter_add(camera, filter);
	Picture still = split(640, 360);
	vek_source_t *picture_src = with_filter(still, "still.png");
	ASSERT_NE(picture_src, nullptr);

	push_frame(camera, picture, 1);
	libs.calls();
	const struct {
		vek_source_t *source;
		bool push;
		size_t runs;
	} frames[] = {
	    {camera, false, 1}, /* the frame pushed before */
	    {camera, false, 0}, {camera, true, 1}, {picture_src, false, 1}, {picture_src, false, 1},
	};
	uint64_t ts = 2;
	for (const auto &f : frames) {
		if (f.push)
			push_frame(camera, picture, ts++);
		const Pixels got = frame(f.source, 640, 360);
		EXPECT_EQ(calls_of(libs.calls(), "NvVFX_Run"), f.runs);
		EXPECT_TRUE(picture_test::near(got.at(160, 300), blue));
		EXPECT_TRUE(picture_test::near(got.at(480, 300), red));
		EXPECT_TRUE(picture_test::near(got.at(40, 20), red));
	}
}

using GreenscreenThreads = Greenscreen;

/* The parent's properties change on another thread while the graphics
 * thread renders the filter; the resets wait for the graphics thread.
 * Then the parent goes before the filter. */
TEST_F(GreenscreenThreads, PropertiesChangeWhileFramesRender)
{
	Picture picture = split(640, 360);
	vek_source_t *parent = with_filter(picture, "split.png");
	ASSERT_NE(parent, nullptr);
	vek_source_t *filter = vek_source_get_filter_by_name(parent, "gs");
	ASSERT_NE(filter, nullptr);
	vek_source_release(filter); /* the test's list holds it */
	frame(parent, 640, 360);    /* connects to the parent */
	libs.calls();

	constexpr int changes = 20;
	vek_set_output_source(0, parent);
	gate.set_open(true);
	std::thread changer([parent] {
		for (int i = 0; i < changes; i++)
			vek_source_update_properties(parent);
	});
	changer.join();
	/* every reset has run once a task queued after them has */
	vek_queue_task(
	    VEK_TASK_GRAPHICS, [](void *) {}, nullptr, true);
	std::string calls = libs.calls();
	const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	while (calls_of(calls, "NvVFX_Run") < 2 && std::chrono::steady_clock::now() < give_up) {
		std::this_thread::yield();
		calls += libs.calls();
	}
	vek_set_output_source(0, nullptr);
	gate.set_open(false);
	ASSERT_TRUE(gate.wait_parked());
	EXPECT_EQ(calls_of(calls, "NvVFX_CreateEffect GreenScreen"), (size_t)changes);
	EXPECT_EQ(calls_of(calls, "NvVFX_DestroyEffect"), (size_t)changes);
	EXPECT_GE(calls_of(calls, "NvVFX_Run"), 2u);
	EXPECT_TRUE(log.at(LOG_ERROR).empty()) << log.at(LOG_ERROR)[0];

	/* the parent first, the filter after */
	EXPECT_EQ(live_after_release({parent, filter}), 0)
	    << "effects, streams and images all destroyed";
}

/* A 640x360 source drawing in scRGB: left half green and right half red
 * at half the SDR white level, a blue block in the top-left corner. */
void register_scrgb_kind()
{
	struct vek_source_info info = {};
	info.id = "greenscreen_test_scrgb";
	info.type = VEK_SOURCE_TYPE_INPUT;
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_CUSTOM_DRAW;
	info.get_name = [](void *) { return "scRGB"; };
	info.create = [](vek_data_t *, vek_source_t *source) -> void * { return source; };
	info.destroy = [](void *) {};
	info.get_width = [](void *) -> uint32_t { return 640; };
	info.get_height = [](void *) -> uint32_t { return 360; };
	info.video_get_color_space = [](void *, size_t, const enum gs_color_space *) {
		return GS_CS_709_SCRGB;
	};
	info.video_render = [](void *, gs_effect_t *) {
		const float half_white = 0.5f * vek_get_video_sdr_white_level() / 80.0f;
		gs_effect_t *solid = vek_get_base_effect(VEK_EFFECT_SOLID);
		gs_effect_param_t *color = gs_effect_get_param_by_name(solid, "color");
		const struct {
			float x, y, cx, cy, r, g, b;
		} rects[] = {
		    {0, 0, 320, 360, 0, half_white, 0},
		    {320, 0, 320, 360, half_white, 0, 0},
		    {0, 0, 80, 45, 0, 0, half_white},
		};
		for (const auto &r : rects) {
			struct vec4 c;
			vec4_set(&c, r.r, r.g, r.b, 1.0f);
			gs_effect_set_vec4(color, &c);
			gs_matrix_push();
			gs_matrix_translate3f(r.x, r.y, 0.0f);
			while (gs_effect_loop(solid, "Solid"))
				gs_draw_sprite(nullptr, 0, (uint32_t)r.cx, (uint32_t)r.cy);
			gs_matrix_pop();
		}
	};
	vek_register_source(&info);
}

TEST_F(Greenscreen, AnScrgbTargetIsScaledToSdrWhiteForTheRuntime)
{
	register_scrgb_kind();
	vek_source_t *source = create("greenscreen_test_scrgb", "scrgb", "{}");
	ASSERT_NE(source, nullptr);
	vek_source_t *filter = create("nv_greenscreen_filter", "gs", "{}");
	vek_source_filter_add(source, filter);
	frame(source, 640, 360);
	/* 80 / white level brings it to 0.5, below the tone map's knee; the
	 * 8-bit conversion target has no sRGB view, so it holds 0.5 as is */
	const int half = 128;
	EXPECT_TRUE(picture_test::near(libs.source_pixel(160, 300), {0, half, 0, 255}));
	EXPECT_TRUE(picture_test::near(libs.source_pixel(480, 300), {half, 0, 0, 255}));
	EXPECT_TRUE(picture_test::near(libs.source_pixel(40, 20), {0, 0, half, 255}));
}

/* The OpenGL back end: the textures cross to CUDA through the runtime's
 * OpenGL interop, the images live in CUDA memory. */
class GreenscreenOnOpenGl : public Greenscreen
{
      protected:
	void SetUp() override { start({vfx_dir.c_str(), true, nullptr, 0, "libvek-opengl"}); }
};

TEST_F(GreenscreenOnOpenGl, RemovesThePureGreenBackgroundThroughCudaInterop)
{
	Picture picture = split(640, 360);
	vek_source_t *source = with_filter(picture, "split.png");
	ASSERT_NE(source, nullptr);
	libs.calls();
	const Pixels got = frame(source, 640, 360);
	EXPECT_TRUE(picture_test::near(got.at(40, 20), red)) << "corner";
	EXPECT_TRUE(picture_test::near(got.at(200, 20), blue));
	EXPECT_TRUE(picture_test::near(got.at(160, 300), blue));
	EXPECT_TRUE(picture_test::near(got.at(480, 20), red));
	EXPECT_TRUE(picture_test::near(got.at(480, 300), red));
	/* the runtime was given the picture upright */
	EXPECT_TRUE(picture_test::near(libs.source_pixel(40, 20), red));
	EXPECT_TRUE(picture_test::near(libs.source_pixel(200, 20), green));
	EXPECT_TRUE(picture_test::near(libs.source_pixel(200, 340), green));
	EXPECT_TRUE(picture_test::near(libs.source_pixel(480, 300), red));
	EXPECT_TRUE(log.at(LOG_ERROR).empty()) << log.at(LOG_ERROR)[0];

	const std::string calls = libs.calls();
	/* the alpha texture for writing, the conversion texture for reading */
	EXPECT_EQ(calls_of(calls, "cudaGraphicsGLRegisterImage 2"), 1u) << calls;
	EXPECT_EQ(calls_of(calls, "cudaGraphicsGLRegisterImage 1"), 1u) << calls;
	EXPECT_EQ(calls_of(calls, "cudaMemcpy2DFromArrayAsync"), 1u);
	EXPECT_EQ(calls_of(calls, "cudaMemcpy2DToArrayAsync"), 1u);
	EXPECT_EQ(calls_of(calls, "cudaGraphicsMapResources"), 2u);
	EXPECT_EQ(calls_of(calls, "cudaGraphicsUnmapResources"), 2u);
	EXPECT_EQ(calls_of(calls, "NvCVImage_MapResource"), 0u);
	EXPECT_EQ(calls_of(calls, "NvCVImage_InitFromD3D11Texture"), 0u);

	/* a size change registers the new textures in place of the old */
	Picture taller = split(640, 480);
	write_picture(taller, dir, "split.png");
	vek_data_t *settings = vek_data_create();
	vek_data_set_string(settings, "file", taller.file.c_str());
	vek_source_update(source, settings);
	vek_data_release(settings);
	const Pixels again = frame(source, 640, 480);
	EXPECT_TRUE(picture_test::near(again.at(160, 440), blue));
	EXPECT_TRUE(picture_test::near(again.at(480, 440), red));
	const std::string resized = libs.calls();
	EXPECT_EQ(calls_of(resized, "cudaGraphicsUnregisterResource"), 2u) << resized;
	EXPECT_EQ(calls_of(resized, "cudaGraphicsGLRegisterImage"), 2u) << resized;

	/* the filter gone, nothing of the runtime's stays */
	vek_source_t *filter = vek_source_get_filter_by_name(source, "gs");
	ASSERT_NE(filter, nullptr);
	vek_source_release(filter); /* the test's list holds it */
	EXPECT_EQ(live_after_release({source, filter}), 0)
	    << "effects, streams, images and registrations all gone";
}

TEST_F(GreenscreenOnOpenGl, InteropFailuresLogTheirTextAndPassTheTargetThrough)
{
	const std::string other = "An otherwise unspecified error has occurred.";
	const struct {
		const char *entry;
		std::vector<std::string> lines;
	} cases[] = {
	    {"cudaGraphicsGLRegisterImage",
	     {"Error passing dst GL texture to CUDA; error -5: " + other,
	      "Error during allocation of images"}},
	    {"cudaGraphicsMapResources",
	     {"Error mapping resource for source texture; error -5 : " + other}},
	    {"cudaMemcpy2DFromArrayAsync",
	     {"Error copying src texture to img; error -5: " + other}},
	    {"cudaGraphicsUnmapResources",
	     {"Error unmapping resource for src texture; error -5: " + other}},
	    {"cudaMemcpy2DToArrayAsync",
	     {"Error transferring mask to alpha texture; error -5: " + other + " "}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.entry);
		const std::vector<size_t> before = logged(c.lines);
		libs.fail(c.entry, -5, 1);
		Picture picture = split(640, 360);
		vek_source_t *source = with_filter(picture, "split.png");
		ASSERT_NE(source, nullptr);
		frame(source, 640, 360);
		const Pixels got = frame(source, 640, 360);
		for (size_t i = 0; i < c.lines.size(); i++)
			EXPECT_EQ(log.count(LOG_ERROR, gs_prefix + c.lines[i]), before[i] + 1)
			    << c.lines[i];
		EXPECT_TRUE(picture_test::near(got.at(160, 300), green));
		EXPECT_TRUE(picture_test::near(got.at(480, 300), red));
		libs.fail(nullptr, 0);
	}
}

} // namespace
