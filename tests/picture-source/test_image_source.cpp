/* The image source: pictures at their own size, reloading on a changed
 * file, unloading while hidden, GIF restarts and missing files. */

#include "picture_test.hpp"

#include <util/platform.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace picture_test;

namespace
{

/* Top half `top`, bottom half `bottom`: a flipped draw shows. */
std::string write_halves(const fs::path &dir, const char *name, const Rgba &top, const Rgba &bottom)
{
	std::vector<uint8_t> raw;
	for (int y = 0; y < 6; y++)
		for (int x = 0; x < 8; x++) {
			const Rgba &c = y < 3 ? top : bottom;
			raw.insert(raw.end(),
				   {(uint8_t)c.r, (uint8_t)c.g, (uint8_t)c.b, (uint8_t)c.a});
		}
	return image_test::ffmpeg_encode(dir, raw, "rgba", 8, 6, name);
}

/* A new modification time, far from any the file had. */
void set_file_time(const std::string &path, time_t seconds)
{
	struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
	ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

/* Overwrites `path` with another picture of the same size. */
void rewrite(const fs::path &dir, const std::string &path, const Rgba &colour, time_t seconds)
{
	const std::string made = write_png(dir, "next.png", 8, 6, colour);
	fs::rename(made, path);
	set_file_time(path, seconds);
}

std::string settings_for(const std::string &file, bool unload = false)
{
	return "{\"file\": \"" + file + "\", \"unload\": " + (unload ? "true" : "false") + "}";
}

using MemoryUse = uint64_t (*)(vek_source_t *);

MemoryUse memory_use()
{
	void *module =
	    os_dlopen((std::string(VEK_TEST_RUNDIR) + "/vek-plugins/picture-source.so").c_str());
	auto fn = reinterpret_cast<MemoryUse>(os_dlsym(module, "image_source_memory_use"));
	os_dlclose(module);
	return fn;
}

} // namespace

using ImageSource = PictureCore;

TEST_F(ImageSource, ShowsAPictureAtItsOwnSize)
{
	const fs::path dir = image_test::test_dir("picture-source");
	const std::string file =
	    write_halves(dir, "a.png", {200, 100, 50, 255}, {10, 20, 240, 255});
	vek_source_t *source = create("picture_source", "pic", settings_for(file).c_str());
	ASSERT_NE(source, nullptr);
	EXPECT_EQ(vek_source_get_width(source), 8u);
	EXPECT_EQ(vek_source_get_height(source), 6u);

	const Pixels p = render(source, 8, 6);
	for (uint32_t y : {0u, 2u})
		for (uint32_t x : {0u, 7u})
			EXPECT_TRUE(near(p.at(x, y), {200, 100, 50, 255})) << x << "," << y;
	for (uint32_t y : {3u, 5u})
		for (uint32_t x : {0u, 7u})
			EXPECT_TRUE(near(p.at(x, y), {10, 20, 240, 255})) << x << "," << y;
}

/* A picture drawn over a colour: an opaque one gives its own pixels, one
 * whose lower half is translucent still blends there with what is under it
 * (the top half, opaque, replaces in both). */
TEST_F(ImageSource, OpaquePicturesReplaceAndTranslucentOnesBlend)
{
	const fs::path dir = image_test::test_dir("picture-source");
	const Rgba top{200, 100, 50, 255}, lower{10, 20, 240, 255};
	vek_source_t *under = create("color_source_v3", "under",
				     "{\"color\": 4278255360, \"width\": 8, \"height\": 6}");
	vek_source_t *opaque = create("picture_source", "opaque",
				      settings_for(write_halves(dir, "o.png", top, lower)).c_str());
	vek_source_t *glass =
	    create("picture_source", "glass",
		   settings_for(write_halves(dir, "g.png", top, {10, 20, 240, 128})).c_str());
	ASSERT_TRUE(under && opaque && glass);

	auto over_green = [&](vek_source_t *picture) {
		return render_with(8, 6, [&] {
			vek_source_video_render(under);
			vek_source_video_render(picture);
		});
	};
	const Pixels o = over_green(opaque), g = over_green(glass);
	for (const Pixels *p : {&o, &g})
		EXPECT_TRUE(near(p->at(1, 1), top));
	EXPECT_TRUE(near(o.at(1, 4), lower));
	/* half the green left under the blue */
	const Rgba mixed = g.at(1, 4);
	EXPECT_GT(mixed.g, 100) << mixed.r << "," << mixed.g << "," << mixed.b;
	EXPECT_GT(mixed.b, 100) << mixed.r << "," << mixed.g << "," << mixed.b;
}

TEST_F(ImageSource, ReloadsAChangedFileOnlyWhileShowing)
{
	const fs::path dir = image_test::test_dir("picture-source");
	const std::string file = write_png(dir, "a.png", 8, 6, red);
	set_file_time(file, 1000000);
	vek_source_t *source = create("picture_source", "pic", settings_for(file).c_str());
	ASSERT_NE(source, nullptr);
	vek_source_inc_showing(source);
	tick(source, 0.0f);

	rewrite(dir, file, green, 2000000);
	tick(source, 0.5f);
	EXPECT_TRUE(near(render(source, 8, 6).at(1, 1), red));
	tick(source, 0.5f);
	EXPECT_TRUE(near(render(source, 8, 6).at(1, 1), green));

	/* hidden: the kept picture stays whatever the file does */
	vek_source_dec_showing(source);
	tick(source, 0.0f);
	rewrite(dir, file, blue, 3000000);
	for (int i = 0; i < 3; i++)
		tick(source, 1.0f);
	EXPECT_TRUE(near(render(source, 8, 6).at(1, 1), green));

	vek_source_inc_showing(source);
	tick(source, 0.0f);
	EXPECT_TRUE(near(render(source, 8, 6).at(1, 1), blue));
}

TEST_F(ImageSource, UnloadDropsThePictureWhileHidden)
{
	const MemoryUse mem = memory_use();
	ASSERT_NE(mem, nullptr);
	const fs::path dir = image_test::test_dir("picture-source");
	const std::string file = write_png(dir, "a.png", 8, 6, red);
	vek_source_t *source = create("picture_source", "pic", settings_for(file, true).c_str());
	ASSERT_NE(source, nullptr);
	EXPECT_EQ(mem(source), 0u);
	EXPECT_EQ(vek_source_get_width(source), 0u);

	vek_source_inc_showing(source);
	tick(source, 0.0f);
	EXPECT_EQ(mem(source), 8u * 6u * 4u);
	EXPECT_TRUE(near(render(source, 8, 6).at(1, 1), red));

	vek_source_dec_showing(source);
	tick(source, 0.0f);
	EXPECT_EQ(mem(source), 0u);
	EXPECT_EQ(vek_source_get_width(source), 0u);
	EXPECT_TRUE(near(render(source, 8, 6).at(1, 1), {0, 0, 0, 0}));

	/* decoded again from the file as it is now */
	rewrite(dir, file, blue, 2000000);
	vek_source_inc_showing(source);
	tick(source, 0.0f);
	EXPECT_EQ(mem(source), 8u * 6u * 4u);
	EXPECT_TRUE(near(render(source, 8, 6).at(1, 1), blue));
}

TEST_F(ImageSource, AnimationRestartsOnActivationAndWhenHidden)
{
	const fs::path dir = image_test::test_dir("picture-source");
	const std::string file = (dir / "anim.gif").string();
	image_test::write_gif(file, 4, 2,
			      {{0, 0, 4, 2, 10, DISPOSE_DO_NOT, -1, std::vector<uint8_t>(8, 1)},
			       {0, 0, 4, 2, 10, DISPOSE_DO_NOT, -1, std::vector<uint8_t>(8, 2)},
			       {0, 0, 4, 2, 10, DISPOSE_DO_NOT, -1, std::vector<uint8_t>(8, 3)}},
			      0);
	vek_source_t *source = create("picture_source", "gif", settings_for(file).c_str());
	ASSERT_NE(source, nullptr);

	vek_source_inc_showing(source);
	tick(source, 0.0f);
	EXPECT_TRUE(near(render(source, 4, 2).at(0, 0), red));
	tick(source, 0.15f);
	EXPECT_TRUE(near(render(source, 4, 2).at(0, 0), green));

	/* activation while showing starts over */
	vek_source_inc_active(source);
	tick(source, 0.0f);
	EXPECT_TRUE(near(render(source, 4, 2).at(0, 0), red));
	tick(source, 0.25f);
	EXPECT_TRUE(near(render(source, 4, 2).at(0, 0), blue));

	/* no longer showing: back to the first frame */
	vek_source_dec_active(source);
	vek_source_dec_showing(source);
	tick(source, 0.0f);
	EXPECT_TRUE(near(render(source, 4, 2).at(0, 0), red));
}

TEST_F(ImageSource, MissingFileIsOfferedAndFixed)
{
	const fs::path dir = image_test::test_dir("picture-source");
	const std::string missing = (dir / "gone.png").string();
	vek_source_t *source = create("picture_source", "pic", settings_for(missing).c_str());
	ASSERT_NE(source, nullptr);

	vek_missing_files_t *files = vek_source_get_missing_files(source);
	ASSERT_EQ(vek_missing_files_count(files), 1u);
	vek_missing_file_t *entry = vek_missing_files_get_file(files, 0);
	EXPECT_EQ(std::string(vek_missing_file_get_path(entry)), missing);

	const std::string found = write_png(dir, "found.png", 8, 6, green);
	vek_missing_file_issue_callback(entry, found.c_str());
	vek_missing_files_destroy(files);
	tick(source, 0.0f); /* the core hands a video source its update here */

	vek_data_t *settings = vek_source_get_settings(source);
	EXPECT_EQ(std::string(vek_data_get_string(settings, "file")), found);
	vek_data_release(settings);
	EXPECT_EQ(vek_source_get_width(source), 8u);
	EXPECT_TRUE(near(render(source, 8, 6).at(1, 1), green));

	files = vek_source_get_missing_files(source);
	EXPECT_EQ(vek_missing_files_count(files), 0u);
	vek_missing_files_destroy(files);
}

TEST_F(ImageSource, UndecodableFileWarnsAndDrawsNothing)
{
	const fs::path dir = image_test::test_dir("picture-source");
	const std::string file = (dir / "broken.png").string();
	image_test::write_file(file, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
	vek_source_t *source = create("picture_source", "broken", settings_for(file).c_str());
	ASSERT_NE(source, nullptr);

	EXPECT_EQ(log.count(LOG_WARNING,
			    "[picture_source: 'broken'] failed to load texture '" + file + "'"),
		  1u);
	EXPECT_EQ(vek_source_get_width(source), 0u);
	const Pixels p = render(source, 8, 6);
	EXPECT_TRUE(near(p.at(1, 1), {0, 0, 0, 0}));
}

/* An opaque picture laid texel for texel on an eight-bit sRGB target is
 * written as it is stored: every level of each channel comes back as the
 * file holds it, on RGBA and BGRA targets, on each back end, for a file
 * decoded in either byte order, on the first draw and on later ones (after
 * a tick, which may prepare the picture for the target's order). Scaled, it
 * is still filtered in linear light: between black and white texels the
 * target holds the sRGB code of the linear mix, not the mix of the codes. */
class ImageSourceBackEnds : public PictureCore, public testing::WithParamInterface<const char *>
{
      protected:
	const char *graphics_module() const override { return GetParam(); }
};

TEST_P(ImageSourceBackEnds, OpaquePictureTexelForTexelGivesItsBytes)
{
	const fs::path dir = image_test::test_dir("picture-source");
	constexpr uint32_t w = 256, h = 3, left = 3, top = 2;
	std::vector<uint8_t> raw;
	for (uint32_t y = 0; y < h; y++)
		for (uint32_t x = 0; x < w; x++)
			raw.insert(raw.end(), {(uint8_t)x, (uint8_t)(255 - x),
					       (uint8_t)(x * 7 + y * 85), 255});
	std::vector<uint8_t> rgb;
	for (size_t i = 0; i < raw.size(); i++)
		if (i % 4 != 3)
			rgb.push_back(raw[i]);
	/* decoded as RGBA, and (without alpha, converted) as BGRA */
	vek_source_t *levels[] = {
	    create("picture_source", "levels",
		   settings_for(image_test::ffmpeg_encode(dir, raw, "rgba", w, h, "levels.png"))
		       .c_str()),
	    create("picture_source", "levels rgb",
		   settings_for(image_test::ffmpeg_encode(dir, rgb, "rgb24", w, h, "rgb.png"))
		       .c_str()),
	};
	const std::vector<uint8_t> edge = {0, 0, 0, 255, 255, 255, 255, 255};
	vek_source_t *step = create(
	    "picture_source", "step",
	    settings_for(image_test::ffmpeg_encode(dir, edge, "rgba", 2, 1, "step.png")).c_str());
	ASSERT_TRUE(levels[0] && levels[1] && step);

	for (const enum gs_color_format format : {GS_RGBA, GS_BGRA}) {
		SCOPED_TRACE(format == GS_RGBA ? "RGBA" : "BGRA");
		auto pixel = [&](const std::vector<uint8_t> &bytes, uint32_t cx, uint32_t x,
				 uint32_t y) {
			const uint8_t *p = bytes.data() + ((size_t)y * cx + x) * 4;
			return format == GS_RGBA ? Rgba{p[0], p[1], p[2], p[3]}
						 : Rgba{p[2], p[1], p[0], p[3]};
		};

		const uint32_t cx = w + 2 * left, cy = h + 2 * top;
		for (vek_source_t *picture : levels)
			for (int draw = 0; draw < 2; draw++) {
				SCOPED_TRACE(std::string(vek_source_get_name(picture)) + ", draw " +
					     std::to_string(draw));
				if (draw)
					tick(picture, 0.01f);
				const std::vector<uint8_t> laid =
				    render_raw(cx, cy, format, GS_CS_SRGB, [&] {
					    gs_matrix_push();
					    gs_matrix_translate3f((float)left, (float)top, 0.0f);
					    vek_source_video_render(picture);
					    gs_matrix_pop();
				    });
				int wrong = 0;
				for (uint32_t y = 0; y < h; y++)
					for (uint32_t x = 0; x < w; x++) {
						const uint8_t *want =
						    raw.data() + ((size_t)y * w + x) * 4;
						const Rgba got = pixel(laid, cx, x + left, y + top);
						if (!near(got, {want[0], want[1], want[2], want[3]},
							  0) &&
						    wrong++ < 5)
							ADD_FAILURE()
							    << "texel " << x << "," << y << ": "
							    << got.r << "," << got.g << "," << got.b
							    << "," << got.a;
					}
				EXPECT_EQ(wrong, 0);
				EXPECT_TRUE(near(pixel(laid, cx, left - 1, top), {0, 0, 0, 0}, 0));
				EXPECT_TRUE(
				    near(pixel(laid, cx, left + w, top + h - 1), {0, 0, 0, 0}, 0));
				EXPECT_TRUE(near(pixel(laid, cx, left, top + h), {0, 0, 0, 0}, 0));
			}

		/* two texels over eight pixels: pixel 3 takes 3/8 of white,
		 * pixel 4 5/8, mixed in linear light */
		const std::vector<uint8_t> scaled = render_raw(8, 1, format, GS_CS_SRGB, [&] {
			gs_matrix_push();
			gs_matrix_scale3f(4.0f, 1.0f, 1.0f);
			vek_source_video_render(step);
			gs_matrix_pop();
		});
		EXPECT_TRUE(near(pixel(scaled, 8, 3, 0), {167, 167, 167, 255}, 4));
		EXPECT_TRUE(near(pixel(scaled, 8, 4, 0), {207, 207, 207, 255}, 4));
	}
}

INSTANTIATE_TEST_SUITE_P(BackEnds, ImageSourceBackEnds,
			 testing::Values("libvek-opengl", "libvek-d3d11"));
