/*
 * Compares decoded PNG, JPEG XR and GIF pictures with what the GPU gives back after an upload. The
 * tests create textures straight on the fixture's device from the record's own pixels, so the
 * record never owns a texture and each test destroys its own. Still images go up once at creation;
 * the GIF test makes a dynamic texture and rewrites it from the frame cache after each tick.
 * Reading back goes through read_packed, which makes rows comparable with tightly packed data.
 */
#include "gl_fixture.hpp"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/image-file.h"

#include "image-test-files.hpp"

using namespace image_test;

namespace
{

/* Decoded pictures uploaded to the OpenGL device the way the image records
 * make their textures, then read back from the GPU. */
class ImageGl : public GlTest
{
      protected:
	fs::path dir;

	void SetUp() override
	{
		dir = test_dir("image-gl");
		GlTest::SetUp();
	}

	/* The texture's rows without the stage surface's padding. */
	std::vector<uint8_t> read_packed(gs_texture_t *tex, size_t bytes_per_pixel)
	{
		uint32_t linesize = 0;
		std::vector<uint8_t> all = read_texture(tex, &linesize);
		std::vector<uint8_t> out;
		const size_t row = tex->width * bytes_per_pixel;
		// Stops at the first row the data does not fully cover, so an empty read gives an empty
		// result. The last row needs only its pixels, not its padding.
		for (uint32_t y = 0; y < tex->height && all.size() >= y * linesize + row; y++)
			out.insert(out.end(), all.begin() + y * linesize,
				   all.begin() + y * linesize + row);
		return out;
	}

	// Source rows are packed while mapped rows lie linesize bytes apart, hence the copy row by
	// row. The texture must be dynamic to be mapped. A failed map ends only this helper, not the
	// calling test.
	void upload(gs_texture_t *tex, const uint8_t *data, size_t row)
	{
		uint8_t *ptr = nullptr;
		uint32_t linesize = 0;
		ASSERT_TRUE(gs_texture_map(tex, &ptr, &linesize));
		for (uint32_t y = 0; y < tex->height; y++)
			memcpy(ptr + (size_t)y * linesize, data + y * row, row);
		gs_texture_unmap(tex);
	}
};

TEST_F(ImageGl, StillImagesReadBackAsDecoded)
{
	const std::vector<uint8_t> rgba = {200, 100, 50, 128, 10,  20,  30,  255,
					   0,   0,   0,  0,   255, 255, 255, 64};
	const std::string alpha = ffmpeg_encode(dir, rgba, "rgba", 2, 2, "alpha.png");
	const std::string opaque =
	    ffmpeg_encode(dir, {255, 0, 0, 0, 0, 255}, "rgb24", 2, 1, "rgb.png");
	const std::string deep = ffmpeg_encode(
	    dir, {0xff, 0xff, 0x80, 0x00, 0x00, 0x00, 0xff, 0xff}, "rgba64be", 1, 1, "deep.png");
	const std::string tiff = (dir / "half.tif").string();
	// As half floats these are 2.0, 0.5, 0.25 and 1.0; the first lies above 1, so it survives only
	// if the picture stays in a float format.
	const std::vector<uint8_t> halves = le16({0x4000, 0x3800, 0x3400, 0x3c00});
	write_tiff(tiff, 1, 1, 4, 3, halves);
	const std::string jxr = jxr_encode(dir, tiff, 25, "photo.jxr");

	const struct {
		std::string file;
		gs_image_alpha_mode mode;
		gs_color_format format;
		size_t bpp;
		std::vector<uint8_t> want;
	} cases[] = {
	    {alpha, GS_IMAGE_ALPHA_STRAIGHT, GS_RGBA, 4, rgba},
	    {alpha,
	     GS_IMAGE_ALPHA_PREMULTIPLY,
	     GS_RGBA,
	     4,
	     {100, 50, 25, 128, 10, 20, 30, 255, 0, 0, 0, 0, 64, 64, 64, 64}},
	    {opaque, GS_IMAGE_ALPHA_STRAIGHT, GS_BGRA, 4, {0, 0, 255, 255, 255, 0, 0, 255}},
	    {deep, GS_IMAGE_ALPHA_STRAIGHT, GS_RGBA, 4, {255, 128, 0, 255}},
	    {jxr, GS_IMAGE_ALPHA_STRAIGHT, GS_RGBA16F, 8, halves},
	};
	// The premultiplied case turns white at alpha 64 into 64 in each channel and leaves opaque
	// pixels alone. The 16-bit PNG is reduced to 8 bits, 0x8000 becoming 128, and the one without
	// alpha comes back as BGRA with alpha 255.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.file + " mode " + std::to_string(c.mode));
		gs_image_file4_t if4 = {};
		gs_image_file4_init(&if4, c.file.c_str(), c.mode);
		gs_image_file_t &image = if4.image3.image2.image;
		ASSERT_TRUE(image.loaded);
		ASSERT_EQ(image.format, c.format);
		const uint8_t *levels[] = {image.pixels};
		gs_texture_t *tex = device_texture_create(device, image.width, image.height,
							  image.format, 1, levels, 0);
		ASSERT_NE(tex, nullptr);
		EXPECT_EQ(read_packed(tex, c.bpp), c.want);
		gs_texture_destroy(tex);
		gs_image_file_free(&image);
	}
}

TEST_F(ImageGl, GifTextureFollowsTheAnimation)
{
	const std::string file = (dir / "anim.gif").string();
	write_gif(file, 4, 2, three_frames(), 0);
	gs_image_file_t image;
	gs_image_file_init(&image, file.c_str());
	ASSERT_TRUE(image.animated);

	const uint8_t *levels[] = {image.gif.callbacks.get_buffer(image.gif.frame_image)};
	gs_texture_t *tex = device_texture_create(device, image.width, image.height, image.format,
						  1, levels, GS_DYNAMIC);
	ASSERT_NE(tex, nullptr);

	auto frame = [](std::initializer_list<std::array<uint8_t, 4>> px) {
		std::vector<uint8_t> out;
		for (const auto &p : px)
			out.insert(out.end(), p.begin(), p.end());
		return out;
	};
	const std::array<uint8_t, 4> r = {255, 0, 0, 255}, g = {0, 255, 0, 255},
				     b = {0, 0, 255, 255}, z = {0, 0, 0, 0};
	EXPECT_EQ(read_packed(tex, 4), frame({r, r, r, r, r, r, r, r}));

	const struct {
		uint64_t tick_ns;
		std::vector<uint8_t> want;
	} steps[] = {
	    {101000000, frame({g, g, r, r, r, r, r, r})},
	    {50000000, frame({z, z, r, r, r, r, b, r})},
	    {201000000, frame({r, r, r, r, r, r, r, r})},
	};
	// The wanted frames follow from the delays: 101 ms leaves 1 in frame 1, 50 more leaves 1 in
	// frame 2, and 201 more passes its 200 and returns to frame 0, now read from the cache.
	for (const auto &s : steps) {
		ASSERT_TRUE(gs_image_file_tick(&image, s.tick_ns));
		upload(tex, image.frame_cache[image.current_frame], image.width * 4);
		EXPECT_EQ(read_packed(tex, 4), s.want) << "frame " << image.current_frame;
	}
	gs_texture_destroy(tex);
	gs_image_file_free(&image);
}

} // namespace
