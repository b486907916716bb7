#include "gl_fixture.hpp"
#include "gl_test_shader.hpp"

/* Many frames in a row through one dynamic texture, each used before the next
 * is written and checked only at the end: a transfer buffer written again
 * while an earlier upload or draw still reads it would show a later frame in
 * an earlier result. Run twice: with persistently mapped buffers, and
 * (VEK_TEST_BUFFER_STORAGE=0) on a driver without them. */

class GlUploads : public GlTest
{
      protected:
	void SetUp() override
	{
		GlTest::SetUp();
		if (HasFatalFailure())
			return;
		const char *storage = getenv("VEK_TEST_BUFFER_STORAGE");
		ASSERT_EQ(device->buffer_storage, !storage || atoi(storage) != 0);
	}

	/* Writes frame f through map and unmap; returns the rows as sent. */
	std::vector<uint8_t> upload(gs_texture_t *tex, uint32_t f)
	{
		uint8_t *ptr = nullptr;
		uint32_t linesize = 0;
		EXPECT_TRUE(gs_texture_map(tex, &ptr, &linesize));
		EXPECT_EQ(tex->unpack_map != nullptr, device->buffer_storage);
		std::vector<uint8_t> pic((size_t)linesize * tex->height);
		if (!ptr)
			return pic;
		for (size_t i = 0; i < pic.size(); i++)
			pic[i] = (uint8_t)(i * 7 + f * 59 + 1);
		memcpy(ptr, pic.data(), pic.size());
		gs_texture_unmap(tex);
		return pic;
	}
};

struct upload_case {
	const char *name;
	gs_color_format format;
	uint32_t bytes_per_pixel;
	uint32_t width, height;
};

class GlUploadCopies : public GlUploads, public ::testing::WithParamInterface<upload_case>
{
};

TEST_P(GlUploadCopies, EachFrameIsCopiedOutWhole)
{
	const upload_case &c = GetParam();
	const uint32_t frames = 12;
	gs_texture_t *tex =
	    device_texture_create(device, c.width, c.height, c.format, 1, nullptr, GS_DYNAMIC);
	ASSERT_NE(tex, nullptr);

	std::vector<gs_texture_t *> copies;
	std::vector<std::vector<uint8_t>> sent;
	for (uint32_t f = 0; f < frames; f++) {
		sent.push_back(upload(tex, f));
		copies.push_back(
		    device_texture_create(device, c.width, c.height, c.format, 1, nullptr, 0));
		ASSERT_NE(copies.back(), nullptr);
		device_copy_texture(device, copies.back(), tex);
	}

	const uint32_t row = c.bytes_per_pixel * c.width;
	for (uint32_t f = 0; f < frames; f++) {
		uint32_t ls = 0;
		std::vector<uint8_t> got = read_texture(copies[f], &ls);
		ASSERT_EQ(got.size(), sent[f].size());
		for (uint32_t y = 0; y < c.height; y++)
			ASSERT_EQ(memcmp(&got[(size_t)y * ls], &sent[f][(size_t)y * ls], row), 0)
			    << "frame " << f << ", row " << y;
		gs_texture_destroy(copies[f]);
	}
	gs_texture_destroy(tex);
}

INSTANTIATE_TEST_SUITE_P(Formats, GlUploadCopies,
			 ::testing::Values(upload_case{"R8_padded_rows", GS_R8, 1, 33, 5},
					   upload_case{"BGRA", GS_BGRA, 4, 64, 36}),
			 [](const auto &info) { return std::string(info.param.name); });

TEST_F(GlUploads, EachFrameIsDrawnAsSent)
{
	const uint32_t w = 16, h = 8, frames = 12;
	gs_sampler_info point = {};
	point.filter = GS_FILTER_POINT;
	point.max_anisotropy = 1;
	gs_shader_t *vs = test_texture_vs(device);
	gs_shader_t *ps = test_texture_ps(device, point);
	gs_texture_t *tex =
	    device_texture_create(device, w, h, GS_RGBA_UNORM, 1, nullptr, GS_DYNAMIC);
	ASSERT_TRUE(vs && ps && tex);
	gs_vertexbuffer_t *vb = device_vertexbuffer_create(device, textured_rect(w, h), 0);
	device_load_vertexshader(device, vs);
	device_load_pixelshader(device, ps);
	device_load_vertexbuffer(device, vb);
	ps->params[0].texture = tex;

	/* No read-back between frames: the draws queue up behind the uploads. */
	std::vector<gs_texture_t *> targets;
	std::vector<std::vector<uint8_t>> sent;
	for (uint32_t f = 0; f < frames; f++) {
		sent.push_back(upload(tex, f));
		targets.push_back(device_texture_create(device, w, h, GS_RGBA_UNORM, 1, nullptr,
							GS_RENDER_TARGET));
		ASSERT_NE(targets.back(), nullptr);
		begin_target(targets.back());
		device_draw(device, GS_TRISTRIP, 0, 0);
	}
	device_set_render_target(device, nullptr, nullptr);

	for (uint32_t f = 0; f < frames; f++) {
		uint32_t ls = 0;
		std::vector<uint8_t> got = read_texture(targets[f], &ls);
		ASSERT_EQ(got, sent[f]) << "frame " << f;
		gs_texture_destroy(targets[f]);
	}

	gs_vertexbuffer_destroy(vb);
	gs_texture_destroy(tex);
	test_shader_destroy(ps);
	test_shader_destroy(vs);
}
