/* Image records making and updating their own textures on the OpenGL back
 * end, loaded by name through the core, then read back from the GPU. */

#include <graphics/graphics.h>
#include <graphics/image-file.h>

#include "image-test-files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

using namespace image_test;

namespace
{

// Holds an entered graphics context for the length of each test, so the tests can make, update and
// free textures directly.
class ImageFront : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		dir = test_dir("image-front");
		// Has to come before gs_create, since the back end can read the environment as it starts.
		unsetenv("DISPLAY");
		ASSERT_EQ(gs_create(&graphics, "libvek-opengl", 0), GS_SUCCESS);
		gs_enter_context(graphics);
	}

	void TearDown() override
	{
		// TearDown also runs after a failed SetUp; graphics is then still null and there is no
		// context to leave.
		if (graphics) {
			gs_leave_context();
			gs_destroy(graphics);
		}
	}

	/* Packed RGBA rows of a texture. */
	std::vector<uint8_t> read(gs_texture_t *tex)
	{
		const uint32_t cx = gs_texture_get_width(tex);
		const uint32_t cy = gs_texture_get_height(tex);
		gs_stagesurface_t *stage =
		    gs_stagesurface_create(cx, cy, gs_texture_get_color_format(tex));
		// The texture is copied to a stage surface because only that can be mapped for reading.
		// Mapped rows may be padded to linesize, so cx * 4 bytes are taken from each, which suits
		// 4-byte formats only. A failed map returns an empty vector, and the caller's comparison
		// then fails.
		gs_stage_texture(stage, tex);
		std::vector<uint8_t> out;
		uint8_t *data = nullptr;
		uint32_t linesize = 0;
		if (gs_stagesurface_map(stage, &data, &linesize)) {
			for (uint32_t y = 0; y < cy; y++)
				out.insert(out.end(), data + (size_t)y * linesize,
					   data + (size_t)y * linesize + (size_t)cx * 4);
			gs_stagesurface_unmap(stage);
		}
		gs_stagesurface_destroy(stage);
		return out;
	}

	fs::path dir;
	graphics_t *graphics = nullptr;
};

TEST_F(ImageFront, StillImageTextureHoldsTheDecodedPixels)
{
	const std::vector<uint8_t> rgba = {200, 100, 50, 255, 10, 20, 30, 255};
	const std::string file = ffmpeg_encode(dir, rgba, "rgba", 2, 1, "still.png");

	gs_image_file_t image;
	gs_image_file_init(&image, file.c_str());
	ASSERT_TRUE(image.loaded);
	gs_image_file_init_texture(&image);
	ASSERT_NE(image.texture, nullptr);
	EXPECT_EQ(image.pixels, nullptr) << "pixels are dropped once on the GPU";

	std::vector<uint8_t> got = read(image.texture);
	// The expected bytes are in RGBA order, so red and blue trade places for the BGR formats.
	// Writing the bound as i + 3 < size also keeps an empty read from underflowing.
	if (image.format == GS_BGRA || image.format == GS_BGRX)
		for (size_t i = 0; i + 3 < got.size(); i += 4)
			std::swap(got[i], got[i + 2]);
	EXPECT_EQ(got, rgba);
	gs_image_file_free(&image);
}

TEST_F(ImageFront, GifTextureFollowsTheFrames)
{
	const std::string file = (dir / "anim.gif").string();
	write_gif(file, 4, 2, three_frames(), 0);

	gs_image_file_t image;
	gs_image_file_init(&image, file.c_str());
	ASSERT_TRUE(image.loaded);
	ASSERT_TRUE(image.animated);
	gs_image_file_init_texture(&image);
	ASSERT_NE(image.texture, nullptr);

	/* A frame stays while its duration covers the elapsed time. */
	const uint64_t ms = 1000000;
	const struct {
		uint64_t tick_ns;
		int frame;
	} steps[] = {{0, 0}, {101 * ms, 1}, {50 * ms, 2}, {200 * ms, 0}};
	// Each tick passes the current frame's duration by 1 ms: 101 - 100 leaves 1, then 1 + 50
	// against 50 and 1 + 200 against 200 do the same, the last wrapping to frame 0.
	for (const auto &s : steps) {
		SCOPED_TRACE(s.frame);
		if (s.tick_ns) {
			EXPECT_TRUE(gs_image_file_tick(&image, s.tick_ns));
			gs_image_file_update_texture(&image);
		}
		ASSERT_EQ(image.current_frame, s.frame);
		/* The first frame goes up straight from the decoder: all red. */
		std::vector<uint8_t> want;
		for (int i = 0; i < 8; i++)
			want.insert(want.end(), {255, 0, 0, 255});
		// Frame 0 has no cache entry until the animation comes round to it, so the red default
		// serves the untouched start and the cached 32 bytes serve the rest.
		if (image.frame_cache[s.frame])
			want.assign(image.frame_cache[s.frame],
				    image.frame_cache[s.frame] + 4 * 2 * 4);
		else
			EXPECT_EQ(s.tick_ns, 0u) << "a frame reached by ticking is cached";
		EXPECT_EQ(read(image.texture), want);
	}
	gs_image_file_free(&image);
}

} // namespace
