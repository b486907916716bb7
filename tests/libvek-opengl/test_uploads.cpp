#include "backend_fixture.hpp"

/* Many frames in a row through one dynamic texture, each used before the next
 * is written and checked only at the end: a transfer buffer written again
 * while an earlier upload or draw still reads it would show a later frame in
 * an earlier result. On each back end; the OpenGL driver variant without
 * persistently mapped buffers (VEK_TEST_BUFFER_STORAGE set) runs them on
 * OpenGL alone. */

namespace
{

class GlUploads : public BackEndTest
{
      protected:
	/* Writes frame f through map and unmap; returns the rows as sent,
	 * row_bytes each. */
	std::vector<uint8_t> upload(gs_texture_t *tex, uint32_t f, uint32_t row_bytes)
	{
		uint8_t *ptr = nullptr;
		uint32_t linesize = 0;
		uint32_t height = gs_texture_get_height(tex);
		EXPECT_TRUE(gs_texture_map(tex, &ptr, &linesize));
		std::vector<uint8_t> pic((size_t)row_bytes * height);
		if (!ptr)
			return pic;
		for (size_t i = 0; i < pic.size(); i++)
			pic[i] = (uint8_t)(i * 7 + f * 59 + 1);
		for (uint32_t y = 0; y < height; y++)
			memcpy(ptr + (size_t)y * linesize, &pic[(size_t)y * row_bytes], row_bytes);
		gs_texture_unmap(tex);
		return pic;
	}

	/* Every row of row_bytes of a picture read back with linesize ls. */
	static size_t wrong_rows(const std::vector<uint8_t> &got, uint32_t ls,
				 const std::vector<uint8_t> &sent, uint32_t row_bytes,
				 uint32_t height)
	{
		size_t wrong = 0;
		for (uint32_t y = 0; y < height; y++)
			wrong += got.size() < (size_t)ls * (y + 1) ||
				 memcmp(&got[(size_t)y * ls], &sent[(size_t)y * row_bytes],
					row_bytes) != 0;
		return wrong;
	}
};

TEST_P(GlUploads, EachFrameIsCopiedOutWhole)
{
	struct {
		const char *name;
		gs_color_format format;
		uint32_t bytes_per_pixel;
		uint32_t width, height;
	} cases[] = {{"R8_padded_rows", GS_R8, 1, 33, 5}, {"BGRA", GS_BGRA, 4, 64, 36}};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const uint32_t frames = 12, row = c.bytes_per_pixel * c.width;
		gs_texture_t *tex =
		    gs_texture_create(c.width, c.height, c.format, 1, nullptr, GS_DYNAMIC);
		ASSERT_NE(tex, nullptr);

		std::vector<gs_texture_t *> copies;
		std::vector<std::vector<uint8_t>> sent;
		for (uint32_t f = 0; f < frames; f++) {
			sent.push_back(upload(tex, f, row));
			copies.push_back(
			    gs_texture_create(c.width, c.height, c.format, 1, nullptr, 0));
			ASSERT_NE(copies.back(), nullptr);
			gs_copy_texture(copies.back(), tex);
		}

		for (uint32_t f = 0; f < frames; f++) {
			uint32_t ls = 0;
			std::vector<uint8_t> got = read_texture(copies[f], &ls);
			EXPECT_EQ(wrong_rows(got, ls, sent[f], row, c.height), 0u) << "frame " << f;
			gs_texture_destroy(copies[f]);
		}
		gs_texture_destroy(tex);
	}
}

TEST_P(GlUploads, EachFrameIsDrawnAsSent)
{
	const uint32_t w = 16, h = 8, frames = 12;
	gs_shader_t *vs = texture_vs();
	gs_shader_t *ps = texture_ps();
	gs_texture_t *tex = gs_texture_create(w, h, GS_RGBA_UNORM, 1, nullptr, GS_DYNAMIC);
	ASSERT_TRUE(vs && ps && tex);
	gs_vertexbuffer_t *vb = gs_vertexbuffer_create(textured_rect(w, h), 0);
	gs_enable_blending(false);
	gs_set_cull_mode(GS_NEITHER);
	gs_load_vertexshader(vs);
	gs_load_pixelshader(ps);
	gs_load_vertexbuffer(vb);
	texture_param_value value = {};
	value.tex = tex;
	gs_shader_set_val(gs_shader_get_param_by_name(ps, "image"), &value, sizeof(value));

	/* No read-back between frames: the draws queue up behind the uploads. */
	std::vector<gs_texture_t *> targets;
	std::vector<std::vector<uint8_t>> sent;
	for (uint32_t f = 0; f < frames; f++) {
		sent.push_back(upload(tex, f, w * 4));
		targets.push_back(
		    gs_texture_create(w, h, GS_RGBA_UNORM, 1, nullptr, GS_RENDER_TARGET));
		ASSERT_NE(targets.back(), nullptr);
		begin_target(targets.back());
		gs_draw(GS_TRISTRIP, 0, 0);
	}
	gs_set_render_target(nullptr, nullptr);

	for (uint32_t f = 0; f < frames; f++) {
		uint32_t ls = 0;
		std::vector<uint8_t> got = read_texture(targets[f], &ls);
		EXPECT_EQ(wrong_rows(got, ls, sent[f], w * 4, h), 0u) << "frame " << f;
		gs_texture_destroy(targets[f]);
	}

	gs_load_vertexbuffer(nullptr);
	gs_load_vertexshader(nullptr);
	gs_load_pixelshader(nullptr);
	value.tex = nullptr;
	gs_shader_set_val(gs_shader_get_param_by_name(ps, "image"), &value, sizeof(value));
	gs_vertexbuffer_destroy(vb);
	gs_texture_destroy(tex);
	gs_shader_destroy(ps);
	gs_shader_destroy(vs);
}

} // namespace

/* The driver variant tests the OpenGL back end's mapped uploads. */
INSTANTIATE_TEST_SUITE_P(BackEnds, GlUploads,
			 ::testing::ValuesIn(getenv("VEK_TEST_BUFFER_STORAGE")
						 ? std::vector<const char *>{"libvek-opengl"}
						 : both_back_ends()),
			 back_end_test_name);
