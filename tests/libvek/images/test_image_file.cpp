/*
 * Checks how image records load GIF and PNG files, refuse damaged ones, step through animation
 * frames, count their memory and turn pixels into textures. Each test writes its input into the
 * fixture's directory, loads it through an init call and compares the record's fields and pixels
 * with fixed values. The GIF tests share three_frames(), whose finished pictures stand in
 * composed, and time moves only through tick calls, so no real clock takes part. The last test
 * also needs a graphics context, entered before textures are made and left after they are freed.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "graphics/image-file.h"
#include "util/bmem.h"

#include "image-test-files.hpp"
#include "test-backend-client.h"

using namespace image_test;

namespace
{

using Pixel = std::array<uint8_t, 4>;
constexpr Pixel red = {255, 0, 0, 255}, green = {0, 255, 0, 255}, blue = {0, 0, 255, 255},
		clear = {0, 0, 0, 0};
constexpr uint64_t ms = 1000000;

/* The composed frames of three_frames(), row by row. */
const std::vector<Pixel> composed[3] = {
    {red, red, red, red, red, red, red, red},
    {green, green, red, red, red, red, red, red},
    {clear, clear, red, red, red, red, blue, red},
};

// The buffer must hold at least count * 4 bytes with no padding between rows; a count of 8 copies
// the 32 bytes of a whole 4x2 picture.
std::vector<Pixel> pixels_of(const uint8_t *data, size_t count)
{
	std::vector<Pixel> out(count);
	memcpy(out.data(), data, count * 4);
	return out;
}

// Compares raw bytes, padding included, so it holds only when the whole record was cleared and not
// just its pointers.
bool is_zeroed(const gs_image_file_t &image)
{
	static const gs_image_file_t zero = {};
	return memcmp(&image, &zero, sizeof(zero)) == 0;
}

class ImageFile : public ::testing::Test
{
      protected:
	fs::path dir;

	void SetUp() override { dir = test_dir("image-file"); }

	std::string path(const char *name) const { return (dir / name).string(); }
};

TEST_F(ImageFile, GifFramesAdvanceByTheirDelaysAndStopAfterTheLoops)
{
	const std::string file = path("anim.gif");
	write_gif(file, 4, 2, three_frames(), 2);
	const uint64_t file_size = fs::file_size(file);

	gs_image_file2_t if2 = {};
	// A starting value other than zero shows that init adds to mem_usage instead of overwriting
	// it.
	if2.mem_usage = 7;
	gs_image_file2_init(&if2, file.c_str());
	gs_image_file_t &image = if2.image;
	ASSERT_TRUE(image.loaded);
	EXPECT_TRUE(image.animated);
	EXPECT_EQ(image.width, 4u);
	EXPECT_EQ(image.height, 2u);
	EXPECT_EQ(image.format, GS_RGBA);
	// The sum is the starting 7, 24 for three 8-byte frame_cache pointers, 96 for three cached 4x2
	// RGBA frames, the file's own size, and 32 for the decoder's current picture.
	EXPECT_EQ(if2.mem_usage, 7 + 3 * 8 + 4 * 3 * 2 * 4 + file_size + 4 * 2 * 4);
	EXPECT_EQ(pixels_of(image.gif.callbacks.get_buffer(image.gif.frame_image), 8), composed[0]);

	/* Frames of 100, 50 and 200 ms; a frame lasts while its time covers
	 * what has elapsed. */
	const struct {
		uint64_t tick_ms;
		bool changed;
		int frame, loop;
		uint64_t left_ms;
	} steps[] = {
	    {99, false, 0, 0, 99},    {1, false, 0, 0, 100}, {1, true, 1, 0, 1},
	    {249, true, 2, 0, 200},   {1, true, 0, 1, 1},    {10000, true, 2, 2, 9651},
	    {100, false, 2, 2, 9651},
	};
	// The steps share one record, so each builds on the time left by the one before. 99 + 1 = 100
	// is still covered by frame 0; one more ms makes 101 and leaves 1 in frame 1. 1 + 249 - 50
	// leaves 200, just what frame 2 covers. The long step starts from 1: 10001 - 100 - 50 - 200 =
	// 9651 ends the second loop on frame 2, after which ticks add no more time.
	for (const auto &s : steps) {
		SCOPED_TRACE(s.tick_ms);
		EXPECT_EQ(gs_image_file2_tick(&if2, s.tick_ms * ms), s.changed);
		EXPECT_EQ(image.current_frame, s.frame);
		EXPECT_EQ(image.current_loop, s.loop);
		EXPECT_EQ(image.elapsed_ns, s.left_ms * ms);
		if (s.changed) {
			ASSERT_NE(image.frame_cache[s.frame], nullptr);
			EXPECT_EQ(pixels_of(image.frame_cache[s.frame], 8), composed[s.frame]);
		}
	}

	gs_image_file_free(&image);
	EXPECT_TRUE(is_zeroed(image));
}

/* An animation whose frames would take more than the cache budget keeps no
 * cache: each frame is decoded when it is shown, and only the picture on
 * show is counted. */
TEST_F(ImageFile, LargeAnimationsDecodeFramesWhenShown)
{
	const std::string file = path("large.gif");
	// Each picture takes 4096 * 4096 * 4 bytes, or 64 MiB, so caching all three would need 192
	// MiB.
	write_gif(file, 4096, 4096, three_frames(), 0);
	const uint64_t file_size = fs::file_size(file);

	gs_image_file2_t if2 = {};
	gs_image_file2_init(&if2, file.c_str());
	gs_image_file_t &image = if2.image;
	ASSERT_TRUE(image.loaded);
	ASSERT_TRUE(image.animated);
	EXPECT_EQ(image.frame_cache, nullptr);
	EXPECT_EQ(image.frame_data, nullptr);
	EXPECT_EQ(if2.mem_usage, file_size + 4096ull * 4096 * 4);

	/* the top-left 4x2 pixels of the picture on show */
	auto shown = [&] {
		// The buffer is fetched anew on each call because ticking changes the picture on show. Its
		// rows are 4096 pixels wide, so the second one starts 4096 * 4 bytes in.
		const uint8_t *px = image.gif.callbacks.get_buffer(image.gif.frame_image);
		std::vector<Pixel> corner = pixels_of(px, 4);
		std::vector<Pixel> second = pixels_of(px + 4096 * 4, 4);
		corner.insert(corner.end(), second.begin(), second.end());
		return corner;
	};
	EXPECT_EQ(shown(), composed[0]);
	const struct {
		uint64_t tick_ms;
		int frame;
	} steps[] = {{101, 1}, {50, 2}, {200, 0}, {300, 2}};
	// The last step jumps over frame 1: 1 ms left over plus 300, less 100 and 50, leaves 151,
	// which frame 2 covers. The picture must still match, so the skipped frame's effect on the
	// canvas, seen in the two clear pixels, has to be carried through.
	for (const auto &s : steps) {
		SCOPED_TRACE(s.tick_ms);
		EXPECT_TRUE(gs_image_file2_tick(&if2, s.tick_ms * ms));
		EXPECT_EQ(image.current_frame, s.frame);
		EXPECT_EQ(shown(), composed[s.frame]);
	}
	gs_image_file_free(&image);
}

TEST_F(ImageFile, LoopCountOfTheFileDecidesWhetherItWraps)
{
	const struct {
		int loops; /* -1: no looping block */
		int frame, loop;
		bool then_changes;
	} cases[] = {
	    {0, 1, 0, true},   /* endless */
	    {-1, 2, 1, false}, /* plays once */
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.loops);
		const std::string file = path("loop.gif");
		write_gif(file, 4, 2, three_frames(), c.loops);
		gs_image_file_t image;
		gs_image_file_init(&image, file.c_str());
		ASSERT_TRUE(image.animated);

		// One pass lasts 100 + 50 + 200 = 350 ms, which leaves 101. The endless file wraps to
		// frame 0, spends 100 there and lands on frame 1 without counting a loop; the other stops
		// on frame 2 with one loop counted.
		EXPECT_TRUE(gs_image_file_tick(&image, 451 * ms));
		EXPECT_EQ(image.current_frame, c.frame);
		EXPECT_EQ(image.current_loop, c.loop);
		EXPECT_EQ(pixels_of(image.frame_cache[c.frame], 8), composed[c.frame]);
		// The endless file goes on from frame 1 with 1 ms: 1001 - 50 - 200 - 2 * 350 = 51, so it
		// ends on frame 0 and reports a change. The finished one stays where it is.
		EXPECT_EQ(gs_image_file_tick(&image, 1000 * ms), c.then_changes);
		gs_image_file_free(&image);
	}
}

TEST_F(ImageFile, StillImagesAndLoadFailures)
{
	write_gif(path("PHOTO.GIF"), 4, 2, three_frames(), 0);
	write_gif(path("single.gif"), 4, 2, {three_frames()[0]}, -1);
	std::vector<uint8_t> wide_pixels(5000 * 10, 1);
	write_gif(
	    path("wide.gif"), 5000, 10,
	    {{0, 0, 5000, 10, 0, 0, -1, wide_pixels}, {0, 0, 5000, 10, 0, 0, -1, wide_pixels}}, 0);
	std::vector<uint8_t> bytes = read_file(path("PHOTO.GIF"));
	bytes.resize(bytes.size() / 2);
	write_file(path("cut.gif"), bytes);
	write_file(path("broken.png"), {0x89, 'P', 'N', 'G', 1, 2, 3});
	/* a frame may overhang the screen a little, but one that covers more than
	 * four screens is refused before its pixels are allocated */
	const GifFrame second = three_frames()[1];
	// Four 4x2 screens hold 32 pixels: this 5x3 frame has 15 and loads, while the 11x3 frame below
	// has 33, one too many.
	write_gif(path("overhang.gif"), 4, 2,
		  {{0, 0, 5, 3, 0, 0, -1, std::vector<uint8_t>(15, 1)}, second}, 0);
	write_gif(path("huge-frame.gif"), 4, 2,
		  {{0, 0, 11, 3, 0, 0, -1, std::vector<uint8_t>(33, 1)}, second}, 0);
	/* a screen of no height: nothing can be drawn on it */
	write_gif(path("flat.gif"), 7, 0, {{0, 0, 1, 1, 0, 0, -1, {1}}}, -1);
	/* pipes named as pictures: opening one would wait for a writer */
	ASSERT_EQ(mkfifo(path("pipe.png").c_str(), 0600), 0);
	// mkfifo fails when the name already exists, so the directory must not hold a pipe from an
	// earlier run.
	ASSERT_EQ(mkfifo(path("pipe.gif").c_str(), 0600), 0);

	const struct {
		const char *name;
		bool loaded, animated;
		const char *warning; /* %s is the path */
	} cases[] = {
	    {"PHOTO.GIF", true, true, nullptr},
	    {"single.gif", true, false, nullptr},
	    {"wide.gif", false, false,
	     "init_animated_gif: Bad texture dimensions (5000x10) in '%s'"},
	    {"cut.gif", false, false,
	     "init_animated_gif: Failed to initialize gif '%s', possible file corruption"},
	    {"missing.gif", false, false, "init_animated_gif: Failed to open file '%s'"},
	    {"overhang.gif", true, true, nullptr},
	    {"huge-frame.gif", false, false,
	     "init_animated_gif: Failed to initialize gif '%s', possible file corruption"},
	    {"flat.gif", false, false,
	     "init_animated_gif: Failed to initialize gif '%s', possible file corruption"},
	    {"broken.png", false, false, "gs_image_file_init_internal: Failed to load file '%s'"},
	    {"pipe.png", false, false,
	     "gs_image_file_init_internal: '%s' is not a regular file (a pipe, device or socket "
	     "is refused)"},
	    {"pipe.gif", false, false,
	     "gs_image_file_init_internal: '%s' is not a regular file (a pipe, device or socket "
	     "is refused)"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		BackendLogCapture log;
		gs_image_file_t image;
		// Filling the record with junk shows that init does not depend on the caller having
		// cleared it, and that a failed load wipes every byte.
		memset(&image, 0xab, sizeof(image));
		gs_image_file_init(&image, path(c.name).c_str());
		EXPECT_EQ(image.loaded, c.loaded);
		EXPECT_EQ(image.animated, c.animated);
		if (!c.loaded) {
			EXPECT_TRUE(is_zeroed(image));
			char want[512];
			snprintf(want, sizeof(want), c.warning, path(c.name).c_str());
			// Only the last warning is compared, so lower layers may log their own before it.
			auto warnings = log.at(LOG_WARNING);
			ASSERT_FALSE(warnings.empty());
			EXPECT_EQ(warnings.back(), want);
		} else {
			EXPECT_EQ(image.width, 4u);
			EXPECT_EQ(image.height, 2u);
			// An animation keeps its picture in the GIF decoder and a still image in pixels; the
			// casts give both pointers one type for the conditional.
			EXPECT_NE(image.animated ? (void *)image.gif.frame_image
						 : (void *)image.pixels,
				  nullptr);
		}
		gs_image_file_free(&image);
	}

	// A null record must be accepted by both calls without a crash, and a null path must leave a
	// cleared record.
	gs_image_file_init(nullptr, "x.png");
	gs_image_file_free(nullptr);
	gs_image_file_t image;
	gs_image_file_init(&image, nullptr);
	EXPECT_TRUE(is_zeroed(image));
}

TEST_F(ImageFile, StillImageCountsItsMemoryAndKeepsItsColourSpace)
{
	/* 64x32 RGBA, the first pixel (200, 100, 50, 128). */
	std::vector<uint8_t> raw(64 * 32 * 4, 255);
	const uint8_t first[4] = {200, 100, 50, 128};
	memcpy(raw.data(), first, 4);
	const std::string file = ffmpeg_encode(dir, raw, "rgba", 64, 32, "still.png");

	gs_image_file4_t if4 = {};
	if4.image3.image2.mem_usage = 100;
	if4.space = GS_CS_709_EXTENDED;
	gs_image_file4_init(&if4, file.c_str(), GS_IMAGE_ALPHA_PREMULTIPLY);
	gs_image_file_t &image = if4.image3.image2.image;
	ASSERT_TRUE(image.loaded);
	EXPECT_FALSE(image.animated);
	EXPECT_EQ(image.format, GS_RGBA);
	EXPECT_EQ(if4.image3.image2.mem_usage, 100u + 64 * 32 * 4);
	EXPECT_EQ(if4.space, GS_CS_SRGB);
	// Premultiplying scales colour by alpha / 255: 200 * 128 / 255 is about 100.4 and is stored as
	// 100, likewise 50 and 25, while alpha itself stays 128.
	const uint8_t want[4] = {100, 50, 25, 128};
	EXPECT_EQ(memcmp(image.pixels, want, 4), 0);
	gs_image_file_free(&image);
}

/* Textures through the recording back end: made once, still pixels then
 * dropped, everything gone after free. */
TEST_F(ImageFile, TexturesAreMadeAndFreedInTheGraphicsContext)
{
	Backend backend("vek-test-backend");
	graphics_t *graphics = nullptr;
	ASSERT_EQ(gs_create(&graphics, backend.name().c_str(), 0), GS_SUCCESS);
	gs_enter_context(graphics);
	// Objects alive before the images exist form the baseline: two textures must raise the count
	// by two, and freeing must bring it back.
	const int live = backend.live_objects();

	std::vector<uint8_t> raw(8 * 4 * 3, 90);
	const std::string still_file = ffmpeg_encode(dir, raw, "rgb24", 8, 4, "still.png");
	const std::string gif_file = path("anim.gif");
	write_gif(gif_file, 4, 2, three_frames(), 0);

	gs_image_file_t still, anim, none;
	gs_image_file_init(&still, still_file.c_str());
	gs_image_file_init(&anim, gif_file.c_str());
	gs_image_file_init(&none, path("missing.png").c_str());
	for (gs_image_file_t *image : {&still, &anim, &none})
		gs_image_file_init_texture(image);

	ASSERT_NE(still.texture, nullptr);
	EXPECT_EQ(still.pixels, nullptr);
	EXPECT_EQ(gs_texture_get_width(still.texture), 8u);
	EXPECT_EQ(gs_texture_get_color_format(still.texture), still.format);
	ASSERT_NE(anim.texture, nullptr);
	EXPECT_EQ(gs_texture_get_height(anim.texture), 2u);
	EXPECT_EQ(none.texture, nullptr);
	EXPECT_EQ(backend.live_objects(), live + 2);

	backend.reset();
	EXPECT_TRUE(gs_image_file_tick(&anim, 101 * ms));
	gs_image_file_update_texture(&anim);
	gs_image_file_update_texture(&still); /* not animated: nothing */
	bool uploaded = false;
	// rfind with position 0 matches only at the start of the string, so whatever follows the
	// function name in a recorded call does not matter.
	for (const std::string &call : backend.calls())
		uploaded |= call.rfind("gs_texture_map", 0) == 0;
	EXPECT_TRUE(uploaded);

	// Freeing comes before leaving the context because it destroys the textures; the record that
	// failed to load goes through the same path.
	for (gs_image_file_t *image : {&still, &anim, &none}) {
		gs_image_file_free(image);
		EXPECT_TRUE(is_zeroed(*image));
	}
	EXPECT_EQ(backend.live_objects(), live);
	gs_leave_context();
	gs_destroy(graphics);
}

} // namespace
