#pragma once

/* Log capture, geometry and pixel helpers shared by the tests that drive a
 * back end directly and those that go through the core's calls. */

#include <graphics/graphics.h>
#include <graphics/vec3.h>
#include <util/base.h>
#include <util/bmem.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

/* Collects log lines as "level:text;" while alive. Debug lines are left out
 * unless asked for: the core's context checks add them when the back end is
 * driven directly. */
class LogCapture
{
      public:
	explicit LogCapture(bool with_debug = false) : with_debug(with_debug)
	{
		base_get_log_handler(&prev_handler, &prev_param);
		base_set_log_handler(handler, this);
	}
	~LogCapture() { base_set_log_handler(prev_handler, prev_param); }

	std::string lines;

      private:
	static void handler(int level, const char *fmt, va_list args, void *p)
	{
		auto *self = static_cast<LogCapture *>(p);
		if (level >= LOG_DEBUG && !self->with_debug)
			return;
		char buf[4096];
		vsnprintf(buf, sizeof(buf), fmt, args);
		self->lines += std::to_string(level) + ":" + buf + ";";
	}

	bool with_debug;

	log_handler_t prev_handler = nullptr;
	void *prev_param = nullptr;
};

/* Four bytes of an RGBA picture as 0xRRGGBBAA. */
static inline uint32_t rgba_at(const std::vector<uint8_t> &pixels, uint32_t linesize, uint32_t x,
			       uint32_t y)
{
	const uint8_t *p = &pixels[(size_t)y * linesize + (size_t)x * 4];
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

/* Pixels of a size x size picture that are not `inside` within the
 * rectangle and `outside` elsewhere. */
static inline size_t wrong_pixels(const std::vector<uint8_t> &px, uint32_t linesize, uint32_t size,
				  uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint32_t inside,
				  uint32_t outside)
{
	size_t wrong = 0;
	for (uint32_t y = 0; y < size; y++) {
		for (uint32_t x = 0; x < size; x++) {
			bool in = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
			if (rgba_at(px, linesize, x, y) != (in ? inside : outside))
				wrong++;
		}
	}
	return wrong;
}

/* n vertex colours of 0xRRGGBBAA: colours are stored as bytes R, G, B, A. */
static inline std::vector<uint32_t> vertex_colors(size_t n, uint32_t c)
{
	uint8_t bytes[4] = {(uint8_t)(c >> 24), (uint8_t)(c >> 16), (uint8_t)(c >> 8), (uint8_t)c};
	uint32_t v;
	memcpy(&v, bytes, 4);
	return std::vector<uint32_t>(n, v);
}

/* Vertex data owned by the buffer it is handed to. */
static inline gs_vertexbuffer_data *make_vbdata(const std::vector<vec3> &points,
						const std::vector<uint32_t> &colors = {},
						std::vector<std::vector<float>> uvs = {},
						size_t uv_width = 2)
{
	auto *data = static_cast<gs_vertexbuffer_data *>(bmalloc(sizeof(gs_vertexbuffer_data)));
	memset(data, 0, sizeof(*data));
	data->num = points.size();
	data->points = static_cast<vec3 *>(bmemdup(points.data(), sizeof(vec3) * points.size()));
	if (!colors.empty())
		data->colors = static_cast<uint32_t *>(
		    bmemdup(colors.data(), sizeof(uint32_t) * colors.size()));
	if (!uvs.empty()) {
		data->num_tex = uvs.size();
		data->tvarray = static_cast<gs_texcoord_array *>(
		    bmalloc(sizeof(gs_texcoord_array) * uvs.size()));
		for (size_t i = 0; i < uvs.size(); i++) {
			data->tvarray[i].width = uv_width;
			data->tvarray[i].array =
			    bmemdup(uvs[i].data(), sizeof(float) * uvs[i].size());
		}
	}
	return data;
}

static inline vec3 v3(float x, float y, float z = 0.0f)
{
	vec3 v;
	vec3_set(&v, x, y, z);
	return v;
}

/* A rectangle as a triangle strip, in the winding the back ends draw. */
static inline std::vector<vec3> rect_strip(float x, float y, float w, float h, float z = 0.0f)
{
	return {v3(x, y, z), v3(x, y + h, z), v3(x + w, y, z), v3(x + w, y + h, z)};
}

/* A w x h rectangle at the origin showing the whole of one texture. */
static inline gs_vertexbuffer_data *textured_rect(float w, float h)
{
	return make_vbdata(rect_strip(0, 0, w, h), {},
			   {{0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f}});
}
