/* One asymmetric scene with every kind of drawing the program mixes (a
 * colour source, pictures scaled with lanczos and bicubic and rotated,
 * colour correction, sharpness, crop, chroma key, a translucent rotated box,
 * FreeType text), produced by the core on both back ends in one process: the
 * RGBA frames agree, and each back end's GPU-converted planes agree with the
 * conversion of its RGBA frame. */

#include "font_folder.hpp"
#include "image-test-files.hpp"
#include "plane_check.hpp"
#include "video_test.hpp"

#include "../support/file_loads.hpp"

#include <vek-internal.h>
#include <test-switches.hpp>
#include <vek.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using namespace video_test;

namespace
{

namespace fs = std::filesystem;

constexpr uint32_t scene_w = 160, scene_h = 96;
/* Where the text item lies: left, top, right, bottom. */
constexpr uint32_t text_box[4] = {70, 62, 160, 96};
constexpr enum video_format scene_formats[] = {VIDEO_FORMAT_I420, VIDEO_FORMAT_NV12,
					       VIDEO_FORMAT_P010};

struct SceneFrames {
	Frame bgra;
	std::vector<Frame> converted; /* in the order of scene_formats */
};

/* An RGBA picture with halves of two colours, a block in its top-left
 * corner and, when keyed, a green band on its right for the chroma key. */
std::string scene_picture(const fs::path &dir, const char *name, int w, int h, bool keyed)
{
	std::vector<uint8_t> raw;
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++) {
			uint8_t px[4] = {220, 60, 40, 255};
			if (y >= h / 2)
				px[0] = 40, px[1] = 90, px[2] = 210;
			if (x < w / 4 && y < h / 4)
				px[0] = 250, px[1] = 230, px[2] = 30;
			if (keyed && x >= w * 3 / 4)
				px[0] = 0, px[1] = 255, px[2] = 0;
			raw.insert(raw.end(), px, px + 4);
		}
	return image_test::ffmpeg_encode(dir, raw, "rgba", w, h, name);
}

vek_source_t *scene_source(const char *id, const char *name, const std::string &json)
{
	vek_data_t *settings = vek_data_create_from_json(json.c_str());
	vek_source_t *source = vek_source_create(id, name, settings, nullptr);
	vek_data_release(settings);
	return source;
}

void scene_filter(vek_source_t *source, const char *id, const std::string &json)
{
	vek_source_t *filter = scene_source(id, id, json);
	ASSERT_NE(filter, nullptr) << id;
	vek_source_filter_add(source, filter);
	vek_source_release(filter);
}

vek_sceneitem_t *scene_place(vek_scene_t *scene, vek_source_t *source, float x, float y,
			     float scale, float rot, enum vek_scale_type filter)
{
	vek_sceneitem_t *item = vek_scene_add(scene, source);
	struct vec2 pos = {{{x, y}}}, size = {{{scale, scale}}};
	vek_sceneitem_set_pos(item, &pos);
	vek_sceneitem_set_scale(item, &size);
	vek_sceneitem_set_rot(item, rot);
	vek_sceneitem_set_scale_filter(item, filter);
	return item;
}

/* The newest of a few frames of the output in `format`. */
bool scene_frame(enum video_format format, Frame &out)
{
	FrameSink sink(format, scene_w, scene_h, 1);
	if (!vek_add_raw_video_callback(nullptr, FrameSink::callback, &sink))
		return false;
	const bool came = sink.wait_for(3);
	vek_remove_raw_video_callback(FrameSink::callback, &sink);
	if (!came || sink.frames().empty())
		return false;
	out = sink.frames().back();
	return true;
}

void open_scene_module(const char *name)
{
	const std::string rundir = VEK_TEST_RUNDIR;
	vek_module_t *module = nullptr;
	ASSERT_EQ(vek_open_module(&module, (rundir + "/vek-plugins/" + name + ".so").c_str(),
				  (rundir + "/data/vek-plugins/" + name).c_str()),
		  MODULE_OPEN_SUCCESS)
	    << name;
	ASSERT_TRUE(vek_init_module(module)) << name;
}

/* Starts a core on `module`, draws the scene as the program's output and
 * takes its frames; shuts the core down again. */
void render_scene(const char *module, const fs::path &dir, SceneFrames &out)
{
	const fs::path config = dir / "config" / module;
	fs::create_directories(config);
	ASSERT_TRUE(vek_startup("en-US", config.c_str(), nullptr));
	struct Shutdown {
		~Shutdown() { vek_shutdown(); }
	} shutdown;
	vek_video_keep_gpu_conversion_on_software(true);
	struct vek_video_info ovi =
	    video_info(module, scene_w, scene_h, scene_w, scene_h, VIDEO_FORMAT_BGRA);
	ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
	for (const char *name : {"picture-source", "vek-filters", "ft-text"})
		ASSERT_NO_FATAL_FAILURE(open_scene_module(name));

	vek_scene_t *scene = vek_scene_create("two back ends");
	std::vector<vek_source_t *> sources = {
	    /* colours 0xAABBGGRR */
	    scene_source("color_source_v3", "background",
			 R"({"color": 4283445280, "width": 160, "height": 96})"),
	    scene_source("picture_source", "lanczos",
			 R"({"file": ")" + scene_picture(dir, "a.png", 24, 16, false) + "\"}"),
	    scene_source("picture_source", "bicubic",
			 R"({"file": ")" + scene_picture(dir, "b.png", 20, 20, true) + "\"}"),
	    scene_source("color_source_v3", "box",
			 R"({"color": 2147532031, "width": 40, "height": 24})"),
	    scene_source(
		"text_ft2_source", "text",
		R"({"font": {"face": "DejaVu Sans", "style": "Book", "size": 22, "flags": 0},
			     "text": "Vek 7", "color1": 4281385184, "color2": 4281385184})")};
	for (vek_source_t *source : sources)
		ASSERT_NE(source, nullptr);

	ASSERT_NO_FATAL_FAILURE(
	    scene_filter(sources[1], "color_filter",
			 R"({"gamma": 0.3, "contrast": 0.2, "brightness": 0.05, "saturation": 0.4,
			     "hue_shift": 25.0})"));
	ASSERT_NO_FATAL_FAILURE(
	    scene_filter(sources[1], "sharpness_filter", R"({"sharpness": 0.4})"));
	ASSERT_NO_FATAL_FAILURE(scene_filter(sources[2], "crop_filter",
					     R"({"left": 2, "top": 1, "right": 1, "bottom": 3})"));
	ASSERT_NO_FATAL_FAILURE(scene_filter(sources[2], "chroma_key_filter",
					     R"({"similarity": 350, "smoothness": 60})"));

	scene_place(scene, sources[0], 0, 0, 1.0f, 0.0f, VEK_SCALE_DISABLE);
	scene_place(scene, sources[1], 14, 6, 2.6f, 12.0f, VEK_SCALE_LANCZOS);
	scene_place(scene, sources[2], 104, 14, 1.7f, -25.0f, VEK_SCALE_BICUBIC);
	scene_place(scene, sources[3], 60, 40, 1.0f, 35.0f, VEK_SCALE_DISABLE);
	scene_place(scene, sources[4], 70, 62, 1.0f, 0.0f, VEK_SCALE_DISABLE);
	vek_set_output_source(0, vek_scene_get_source(scene));

	/* The graphics thread takes the pictures in once read, and the text
	 * once its worker laid it out. */
	for (vek_source_t *source : {sources[1], sources[2], sources[4]})
		EXPECT_TRUE(file_loads::settle(source, [] {}));
	if (scene_frame(VIDEO_FORMAT_BGRA, out.bgra)) {
		for (enum video_format format : scene_formats) {
			ovi.output_format = format;
			EXPECT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
			out.converted.emplace_back();
			EXPECT_TRUE(scene_frame(format, out.converted.back()))
			    << get_video_format_name(format);
		}
	}

	vek_set_output_source(0, nullptr);
	for (vek_source_t *source : sources)
		vek_source_release(source);
	vek_scene_release(scene);
	vek_video_keep_gpu_conversion_on_software(false);
}

} // namespace

TEST(SceneOnBothBackEnds, FramesAndConvertedPlanesAgree)
{
	/* the fonts' folder is named to fontconfig before it first reads */
	const fs::path dir = ft_text_test::FontFolder::get().root / "scene-back-ends";
	fs::remove_all(dir);
	fs::create_directories(dir);
	unsetenv("DISPLAY");
	LogCapture log;

	SceneFrames gl, d3d;
	ASSERT_NO_FATAL_FAILURE(render_scene("libvek-opengl", dir, gl));
	ASSERT_NO_FATAL_FAILURE(render_scene("libvek-d3d11", dir, d3d));
	ASSERT_EQ(gl.converted.size(), std::size(scene_formats));
	ASSERT_EQ(d3d.converted.size(), std::size(scene_formats));

	/* The scene is there: the background in a corner the items leave
	 * alone, and most of the frame covered by something else. */
	const std::vector<uint8_t> &rows = gl.bgra.planes[0];
	const uint32_t stride = gl.bgra.linesizes[0];
	auto pixel = [&](const Frame &f, uint32_t x, uint32_t y) {
		return &f.planes[0][(size_t)y * f.linesizes[0] + x * 4];
	};
	const uint8_t *corner = pixel(gl.bgra, scene_w - 1, scene_h - 1);
	EXPECT_EQ(corner[0], 0x50);
	EXPECT_EQ(corner[1], 0x30);
	EXPECT_EQ(corner[2], 0x20);
	size_t covered = 0;
	for (uint32_t y = 0; y < scene_h; y++)
		for (uint32_t x = 0; x < scene_w; x++)
			covered += memcmp(&rows[(size_t)y * stride + x * 4], corner, 3) != 0;
	EXPECT_GT(covered, scene_w * scene_h / 4);

	size_t off = 0;
	uint32_t at_x = 0, at_y = 0;
	for (uint32_t y = 0; y < scene_h; y++)
		for (uint32_t x = 0; x < scene_w; x++)
			for (int c = 0; c < 4; c++)
				if (std::abs(pixel(gl.bgra, x, y)[c] - pixel(d3d.bgra, x, y)[c]) >
					1 &&
				    !off++) {
					at_x = x;
					at_y = y;
				}
	EXPECT_EQ(off, 0u) << "first at " << at_x << "," << at_y;

	/* The 10-bit format draws on a canvas of linear light, the RGBA frame on
	 * an 8-bit sRGB one: edges interpolated in the two lights, and the text
	 * source, which draws without linear light, differ between the two by
	 * design. P010 is held to the RGBA frame's conversion where the picture
	 * is flat (a 5 x 5 neighbourhood of one colour) outside the text, and
	 * to the other back end's P010 everywhere. */
	std::vector<bool> flat((size_t)scene_w * scene_h, false);
	size_t flat_count = 0;
	for (uint32_t y = 2; y + 2 < scene_h; y++)
		for (uint32_t x = 2; x + 2 < scene_w; x++) {
			bool same = !(x >= text_box[0] && x < text_box[2] && y >= text_box[1] &&
				      y < text_box[3]);
			for (int dy = -2; dy <= 2 && same; dy++)
				for (int dx = -2; dx <= 2 && same; dx++)
					same = memcmp(pixel(gl.bgra, x + dx, y + dy),
						      pixel(gl.bgra, x, y), 4) == 0;
			flat[(size_t)y * scene_w + x] = same;
			flat_count += same;
		}
	EXPECT_GT(flat_count, scene_w * scene_h / 2);

	for (const auto &[name, frames] :
	     {std::pair<const char *, const SceneFrames *>{"OpenGL", &gl}, {"D3D11", &d3d}}) {
		for (size_t i = 0; i < std::size(scene_formats); i++) {
			SCOPED_TRACE(std::string(name) + " " +
				     get_video_format_name(scene_formats[i]));
			PlaneCheck check{frames->bgra, scene_w, scene_h};
			if (scene_formats[i] == VIDEO_FORMAT_P010)
				check.checked = flat;
			check.expect_frame(scene_formats[i], frames->converted[i]);
		}
	}

	const Frame &gl_p010 = gl.converted[2], &d3d_p010 = d3d.converted[2];
	for (size_t plane = 0; plane < 2; plane++) {
		SCOPED_TRACE(plane);
		size_t apart = 0;
		for (uint32_t y = 0; y < (plane ? scene_h / 2 : scene_h); y++)
			for (uint32_t x = 0; x < scene_w; x++) {
				uint16_t a, b;
				memcpy(&a,
				       &gl_p010.planes[plane][(size_t)y * gl_p010.linesizes[plane] +
							      x * 2],
				       2);
				memcpy(
				    &b,
				    &d3d_p010.planes[plane]
						    [(size_t)y * d3d_p010.linesizes[plane] + x * 2],
				    2);
				apart += std::abs((a >> 6) - (b >> 6)) > 8;
			}
		EXPECT_EQ(apart, 0u);
	}
	EXPECT_TRUE(log.at(LOG_ERROR).empty()) << log.at(LOG_ERROR)[0];
}
