/* Sizes, mappings and spaces of the resizing, delaying, scrolling and
 * tone-mapping filters. */

#include "video-geometry.hpp"

#include <util/c99defs.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace filters
{

// Computes the sizes, texture mappings, colour spaces and offsets that the filters draw with, from
// its arguments alone and without kept state. For scaling, the parsed request and sampling go into
// layout_scale, and its layout then steers scale_technique. For delays, the frame interval feeds
// the ring length. The colour space functions pick from the caller's preference list, and unusable
// input gives a neutral result such as a pass-through layout or a zero.
crop_layout layout_crop(const crop_edges &e, uint32_t w, uint32_t h)
{
	crop_layout out = {};
	if (e.absolute) {
		out.width = e.cx;
		out.height = e.cy;
	} else {
		/* wider than 32 bits: edges of ±8192 on a large target */
		out.width = (int32_t)((int64_t)w - e.right - e.left);
		out.height = (int32_t)((int64_t)h - e.bottom - e.top);
	}
	// Edges that cut away more than the target leave one pixel. The clamp comes before the
	// divisions so that the mapping fits the final size.
	if (out.width < 1)
		out.width = 1;
	if (out.height < 1)
		out.height = 1;
	// With w 1920, left 100 and right 20 the width is 1800, mul_val.x 0.9375 and add_val.x about
	// 0.052. An axis of size zero keeps a zero mapping.
	if (w) {
		out.mul_val.x = (float)out.width / (float)w;
		out.add_val.x = (float)e.left / (float)w;
	}
	if (h) {
		out.mul_val.y = (float)out.height / (float)h;
		out.add_val.y = (float)e.top / (float)h;
	}
	return out;
}

scale_request parse_scale_request(const char *resolution, const char *canvas_text,
				  uint32_t canvas_width, uint32_t canvas_height)
{
	scale_request r = {};
	int a = 0, b = 0;
	if (resolution && canvas_text && strcmp(resolution, canvas_text) == 0) {
		r.base_canvas = true;
		r.width = (int32_t)canvas_width;
		r.height = (int32_t)canvas_height;
	} else if (resolution && sscanf(resolution, "%dx%d", &a, &b) == 2) {
		r.width = a;
		r.height = b;
	} else if (resolution && sscanf(resolution, "%d:%d", &a, &b) == 2) {
		r.width = a;
		r.height = b;
		r.aspect_only = true;
	} else {
		return r;
	}
	r.valid = r.width > 0 && r.height > 0;
	return r;
}

enum vek_scale_type parse_sampling(const char *sampling)
{
	if (!sampling)
		return VEK_SCALE_BICUBIC;
	if (strcasecmp(sampling, "point") == 0)
		return VEK_SCALE_POINT;
	if (strcasecmp(sampling, "bilinear") == 0)
		return VEK_SCALE_BILINEAR;
	if (strcasecmp(sampling, "lanczos") == 0)
		return VEK_SCALE_LANCZOS;
	if (strcasecmp(sampling, "area") == 0)
		return VEK_SCALE_AREA;
	return VEK_SCALE_BICUBIC;
}

scale_layout layout_scale(const scale_request &request, enum vek_scale_type sampling,
			  bool undistort_allowed, uint32_t cx, uint32_t cy)
{
	scale_layout out = {};
	out.effect = VEK_EFFECT_DEFAULT;
	out.undistort_factor = 1.0;
	out.width = (int32_t)cx;
	out.height = (int32_t)cy;
	// Every early return with draw still false passes the target through at its own size.
	if (!cx || !cy || !request.valid)
		return out;

	const double old_aspect = (double)cx / (double)cy;
	const double new_aspect = (double)request.width / (double)request.height;
	int64_t width = request.width, height = request.height;
	if (request.aspect_only) {
		// A target that already has the wanted aspect, within 0.0001, needs no scaling.
		if (std::fabs(old_aspect - new_aspect) <= (double)0.0001f)
			return out;
		width = cx;
		height = cy;
		// Only one side grows, so nothing shrinks: 1000x1000 becomes 2000x1000 for 2:1 and
		// 1000x2000 for 1:2.
		if (new_aspect > old_aspect)
			width = (int64_t)((double)cy * new_aspect);
		else
			height = (int64_t)((double)cx / new_aspect);
	}
	// Checked while still 64 bits wide, because an extreme aspect can give a side that does not
	// fit the int32_t fields.
	if (width < 1 || height < 1 || width > max_scaled_side || height > max_scaled_side)
		return out;

	out.draw = true;
	out.width = (int32_t)width;
	out.height = (int32_t)height;
	// Below half size on either side the low-resolution effect replaces the chosen one: 1920 to
	// 900 wide qualifies, as 900 < 960. Point sampling is exempt and keeps the default effect.
	if ((out.width < (int32_t)(cx / 2) || out.height < (int32_t)(cy / 2)) &&
	    sampling != VEK_SCALE_POINT) {
		out.effect = VEK_EFFECT_BILINEAR_LOWRES;
		return out;
	}
	switch (sampling) {
	case VEK_SCALE_BICUBIC:
	case VEK_SCALE_LANCZOS:
		out.effect =
		    sampling == VEK_SCALE_BICUBIC ? VEK_EFFECT_BICUBIC : VEK_EFFECT_LANCZOS;
		out.undistort = undistort_allowed;
		// Ratio of the new aspect to the old: 1000x1000 stretched to 2000x1000 gives 2.0.
		if (out.undistort)
			out.undistort_factor = new_aspect / old_aspect;
		break;
	case VEK_SCALE_AREA:
		out.effect = VEK_EFFECT_AREA;
		// Both sides must be at least the target's; an unchanged size counts as upscaling too.
		out.upscale = out.width >= (int32_t)cx && out.height >= (int32_t)cy;
		break;
	default:
		break;
	}
	return out;
}

std::string scale_technique(const char *chosen, const scale_layout &layout)
{
	std::string technique = chosen;
	const char *family = layout.undistort ? "DrawUndistort"
			     : layout.upscale ? "DrawUpscale"
					      : nullptr;
	// rfind from position 0 tests for the prefix only. Whatever follows "Draw" is kept, so "DrawX"
	// becomes "DrawUpscaleX".
	if (family && technique.rfind("Draw", 0) == 0)
		technique.replace(0, 4, family);
	return technique;
}

std::vector<std::string> canvas_scaled_sizes(uint32_t width, uint32_t height)
{
	static const double divisors[] = {
	    1.0,  1.25, 1.3333333333333333, 1.5, 1.6666666666666667, 1.75, 2.0, 2.25, 2.5,
	    2.75, 3.0};
	std::vector<std::string> sizes;
	char text[32];
	for (double d : divisors) {
		// Fractions are cut off. A 1920x1080 canvas gives "1280x720" for the divisor 1.5.
		const int w = d == 2.0 ? (int)(width * 0.5) : (int)(width / d);
		const int h = d == 2.0 ? (int)(height * 0.5) : (int)(height / d);
		snprintf(text, sizeof(text), "%dx%d", w, h);
		sizes.emplace_back(text);
	}
	return sizes;
}

uint64_t frame_interval_ns(uint32_t fps_num, uint32_t fps_den)
{
	// Multiplied in 64 bits before dividing: 30000/1001 gives 33366666 ns. A zero rate gives 0,
	// which delay_ring_entries answers with no entries.
	return fps_num ? (uint64_t)fps_den * 1000000000ULL / fps_num : 0;
}

size_t delay_ring_entries(uint64_t delay_ns, uint64_t interval_ns)
{
	return interval_ns ? (size_t)(delay_ns / interval_ns) : 0;
}

enum gs_color_space delay_space(bool has_entry, enum gs_color_space entry, size_t count,
				const enum gs_color_space *preferred)
{
	if (!has_entry)
		return count ? preferred[0] : GS_CS_SRGB;
	if (!count)
		return entry;
	// An entry's space is kept if the caller lists it; otherwise the last preference is used.
	for (size_t i = 0; i < count; i++)
		if (preferred[i] == entry)
			return entry;
	return preferred[count - 1];
}

enum gs_color_space converting_space(enum gs_color_space target, size_t count,
				     const enum gs_color_space *preferred)
{
	return delay_space(true, target, count, preferred);
}

float tonemap_multiplier(enum gs_color_space target, int transform, float white_reciprocal,
			 float video_white_level)
{
	const float nits_per_unit = target == GS_CS_709_SCRGB ? 80.0f : video_white_level;
	// Transforms other than Reinhard divide by 10,000 nits: for scRGB, 80 * 0.0001 = 0.008 per
	// unit.
	return nits_per_unit * (transform != TONEMAP_REINHARD ? 0.0001f : white_reciprocal);
}

enum gs_color_space tonemap_space(enum gs_color_space target, int transform, size_t count,
				  const enum gs_color_space *preferred)
{
	// Only Reinhard on an HDR target changes the space; its result is reported as SDR, in 16-bit
	// float if the caller lists anything besides plain sRGB.
	if (!is_hdr_space(target) || transform != TONEMAP_REINHARD)
		return target;
	for (size_t i = 0; i < count; i++)
		if (preferred[i] != GS_CS_SRGB)
			return GS_CS_SRGB_16F;
	return GS_CS_SRGB;
}

void advance_scroll(struct vec2 *offset, const struct vec2 &size_i, float speed_x, float speed_y,
		    float seconds, bool loop)
{
	float *axes[] = {&offset->x, &offset->y};
	const float steps[] = {size_i.x * speed_x * seconds, size_i.y * speed_y * seconds};
	for (int i = 0; i < 2; i++) {
		float &v = *axes[i];
		v += steps[i];
		// From 0.98 a step of 0.05 reaches 1.03, which becomes 0.03 with loop and stops at 1.0
		// without.
		if (v > 1.0f)
			v = loop ? v - 1.0f : 1.0f;
		else if (loop && v <= -1.0f)
			v += 1.0f;
	}
}

} // namespace filters
