#pragma once

/* The sizes, texture mappings and colour spaces of the resizing, delaying,
 * scrolling and tone-mapping filters: arithmetic without graphics, so the
 * tests check it directly. */

#include <vek.h>

#include <string>
#include <vector>

namespace filters
{

/* Output size (at least 1x1) and the mapping t * mul_val + add_val from an
 * output coordinate to the target's. */
struct crop_layout {
	int32_t width, height;
	struct vec2 mul_val, add_val;
};
struct crop_edges {
	bool absolute;
	int32_t left, top, right, bottom, cx, cy;
};
crop_layout layout_crop(const crop_edges &edges, uint32_t w, uint32_t h);

/* What "resolution" asks for. Not valid when the text is neither the
 * canvas item, "%dx%d" nor "%d:%d", or a term is 0 or less. */
struct scale_request {
	bool valid, aspect_only, base_canvas;
	int32_t width, height;
};
scale_request parse_scale_request(const char *resolution, const char *canvas_text,
				  uint32_t canvas_width, uint32_t canvas_height);
enum vek_scale_type parse_sampling(const char *sampling);

/* The output and the drawing chosen for a target; `draw` false passes the
 * target through at `width` x `height`. */
struct scale_layout {
	bool draw;
	int32_t width, height;
	enum vek_base_effect effect;
	bool undistort, upscale;
	double undistort_factor;
};
inline constexpr int32_t max_scaled_side = 16384;
scale_layout layout_scale(const scale_request &request, enum vek_scale_type sampling,
			  bool undistort_allowed, uint32_t cx, uint32_t cy);
/* "Draw" of the chooser's technique replaced by the scale family's. */
std::string scale_technique(const char *chosen, const scale_layout &layout);
/* The eleven "%dx%d" sizes the sheet offers for a canvas. */
std::vector<std::string> canvas_scaled_sizes(uint32_t width, uint32_t height);

/* Frames of delay a ring of the returned length gives is one less: the
 * newest frame goes to the back before the front one is shown. */
uint64_t frame_interval_ns(uint32_t fps_num, uint32_t fps_den);
size_t delay_ring_entries(uint64_t delay_ns, uint64_t interval_ns);
/* The delay filter's answer given its front entry's space, if any. */
enum gs_color_space delay_space(bool has_entry, enum gs_color_space entry, size_t count,
				const enum gs_color_space *preferred);

/* The converting filters' answer: the target's space when preferred,
 * else the caller's last preference. */
enum gs_color_space converting_space(enum gs_color_space target, size_t count,
				     const enum gs_color_space *preferred);

/* Tone map: the factor bringing pixel values to the transform's units
 * (MaxRGB: 10,000 nits; Reinhard: the chosen SDR white), and the space the
 * result is reported in. */
enum tonemap_transform { TONEMAP_REINHARD = 0, TONEMAP_MAXRGB = 1 };
inline bool is_hdr_space(enum gs_color_space space)
{
	return space == GS_CS_709_EXTENDED || space == GS_CS_709_SCRGB;
}
float tonemap_multiplier(enum gs_color_space target, int transform, float white_reciprocal,
			 float video_white_level);
enum gs_color_space tonemap_space(enum gs_color_space target, int transform, size_t count,
				  const enum gs_color_space *preferred);

/* Moves the scroll offset (texture units) on by `seconds`. With loop an
 * axis stays within (-1, 1]: the wrapping sampler draws the same picture
 * a whole unit away, and a growing value would lose precision. */
void advance_scroll(struct vec2 *offset, const struct vec2 &size_i, float speed_x, float speed_y,
		    float seconds, bool loop);

} // namespace filters
