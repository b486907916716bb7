#pragma once

/* An asymmetric canvas for orientation tests: the top half blue, the bottom
 * half amber, a white block over the top-left quarter of each side. Drawn
 * as a main-render callback. */

#include <vek.h>

#include <array>
#include <cmath>

namespace upright
{

struct Rgb {
	int r, g, b;
};
constexpr Rgb top_colour = {40, 90, 200}, bottom_colour = {200, 150, 40},
	      block_colour = {255, 255, 255};

inline Rgb colour_at(uint32_t x, uint32_t y, uint32_t cx, uint32_t cy)
{
	if (x < cx / 4 && y < cy / 4)
		return block_colour;
	return y < cy / 2 ? top_colour : bottom_colour;
}

/* Points well inside each region of a cx x cy picture. */
struct Spot {
	const char *where;
	uint32_t x, y;
};
inline std::array<Spot, 4> spots(uint32_t cx, uint32_t cy)
{
	return {{{"block, top left", cx / 8, cy / 8},
		 {"top right", cx * 7 / 8, cy / 8},
		 {"bottom left", cx / 8, cy * 7 / 8},
		 {"bottom right", cx * 7 / 8, cy * 7 / 8}}};
}

inline void fill_rect(uint32_t x, uint32_t y, uint32_t cx, uint32_t cy, const Rgb &c)
{
	/* Canvases of float textures hold linear light. */
	const bool linear = gs_get_color_space() != GS_CS_SRGB;
	auto channel = [&](int v) {
		const float f = (float)v / 255.0f;
		if (!linear)
			return f;
		return f <= 0.04045f ? f / 12.92f : std::pow((f + 0.055f) / 1.055f, 2.4f);
	};
	gs_effect_t *solid = vek_get_base_effect(VEK_EFFECT_SOLID);
	struct vec4 colour;
	vec4_set(&colour, channel(c.r), channel(c.g), channel(c.b), 1.0f);
	gs_effect_set_vec4(gs_effect_get_param_by_name(solid, "color"), &colour);
	gs_matrix_push();
	gs_matrix_translate3f((float)x, (float)y, 0.0f);
	while (gs_effect_loop(solid, "Solid"))
		gs_draw_sprite(nullptr, 0, cx, cy);
	gs_matrix_pop();
}

inline void draw(void *, uint32_t cx, uint32_t cy)
{
	fill_rect(0, 0, cx, cy / 2, top_colour);
	fill_rect(0, cy / 2, cx, cy - cy / 2, bottom_colour);
	fill_rect(0, 0, cx / 4, cy / 4, block_colour);
}

} // namespace upright
