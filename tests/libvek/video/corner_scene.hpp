#pragma once

/* The picture the end-to-end encoder tests render on the core: a top half,
 * a bottom half of another colour and a block in the top-left corner. */

#include "video_test.hpp"

#include <vek-output-internal.h>
#include <vek.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace corner_scene
{

struct Rgb {
	int r, g, b;
};
inline constexpr Rgb top_rgb{200, 100, 50}, bottom_rgb{40, 160, 220}, block_rgb{250, 250, 30};
/* Even sizes, so the block's edges fall on chroma samples. */
inline constexpr uint32_t block_w = 32, block_h = 18;

inline void draw_solid(const Rgb &c, uint32_t cx, uint32_t cy)
{
	gs_effect_t *solid = vek_get_base_effect(VEK_EFFECT_SOLID);
	struct vec4 color;
	vec4_set(&color, c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f);
	gs_effect_set_vec4(gs_effect_get_param_by_name(solid, "color"), &color);
	while (gs_effect_loop(solid, "Solid"))
		gs_draw_sprite(nullptr, 0, cx, cy);
}

/* A main-render callback. */
inline void draw(void *, uint32_t cx, uint32_t cy)
{
	draw_solid(bottom_rgb, cx, cy);
	draw_solid(top_rgb, cx, cy / 2);
	draw_solid(block_rgb, block_w, block_h);
}

/* The mean Rec. 709 limited-range Y, U and V of the picture at w × h (h a
 * multiple of 4). */
inline void means(uint32_t w, uint32_t h, double out[3])
{
	const video_test::Yuv block =
	    video_test::rec709_limited(block_rgb.r, block_rgb.g, block_rgb.b);
	const video_test::Yuv top = video_test::rec709_limited(top_rgb.r, top_rgb.g, top_rgb.b);
	const video_test::Yuv bottom =
	    video_test::rec709_limited(bottom_rgb.r, bottom_rgb.g, bottom_rgb.b);
	const double total = (double)w * h, block_area = (double)block_w * block_h;
	const double top_area = total / 2 - block_area, bottom_area = total / 2;
	const int block_codes[3] = {block.y, block.u, block.v};
	const int top_codes[3] = {top.y, top.u, top.v};
	const int bottom_codes[3] = {bottom.y, bottom.u, bottom.v};
	for (int i = 0; i < 3; i++)
		out[i] = (block_codes[i] * block_area + top_codes[i] * top_area +
			  bottom_codes[i] * bottom_area) /
			 total;
}

/* The packets an encoder handed to its callback, in order. */
struct Packets {
	struct Packet {
		int64_t pts, dts;
		bool keyframe;
		std::vector<uint8_t> data;
	};
	std::mutex mutex;
	std::condition_variable cond;
	std::vector<Packet> list;

	static void callback(void *param, struct encoder_packet *packet)
	{
		auto *self = static_cast<Packets *>(param);
		std::lock_guard lock(self->mutex);
		self->list.push_back(
		    {packet->pts, packet->dts, packet->keyframe,
		     std::vector<uint8_t>(packet->data, packet->data + packet->size)});
		self->cond.notify_all();
	}
	/* Starts the initialised encoder, waits for n packets, then stops and
	 * releases it and takes the scene off the core; false when the
	 * packets did not come within the wait. */
	bool collect(vek_encoder_t *encoder, size_t n)
	{
		vek_encoder_start(encoder, callback, this);
		bool got;
		{
			std::unique_lock lock(mutex);
			got = cond.wait_for(lock, std::chrono::seconds(60),
					    [&] { return list.size() >= n; });
		}
		vek_encoder_stop(encoder, callback, this);
		vek_encoder_release(encoder);
		vek_remove_main_render_callback(draw, nullptr);
		return got;
	}
};

/* The test runtimes' payloads, "frame=N y=.. u=.. v=..": the packets come
 * in order from a keyframe, numbered from 0, with the scene's plane means
 * at w × h. */
inline void expect_runtime_payloads(Packets &packets, uint32_t w, uint32_t h)
{
	double want[3];
	means(w, h, want);
	std::lock_guard lock(packets.mutex);
	ASSERT_FALSE(packets.list.empty());
	EXPECT_TRUE(packets.list[0].keyframe);
	for (size_t i = 0; i < packets.list.size(); i++) {
		SCOPED_TRACE(i);
		const Packets::Packet &p = packets.list[i];
		if (i > 0) {
			EXPECT_GT(p.pts, packets.list[i - 1].pts);
		}
		const std::string text(p.data.begin(), p.data.end());
		const size_t at = text.rfind("frame=");
		ASSERT_NE(at, std::string::npos);
		unsigned number = 0, y = 0, u = 0, v = 0;
		ASSERT_EQ(sscanf(text.c_str() + at, "frame=%u y=%u u=%u v=%u", &number, &y, &u, &v),
			  4);
		EXPECT_EQ(number, i);
		EXPECT_NEAR(y, want[0], 2);
		EXPECT_NEAR(u, want[1], 2);
		EXPECT_NEAR(v, want[2], 2);
	}
}

/* The core on the Direct3D 11 back end at w × h NV12 with its GPU
 * conversion, drawing the scene; false when video did not start or made no
 * NV12 textures. */
inline bool start_on_d3d11(uint32_t w, uint32_t h)
{
	vek_video_keep_gpu_conversion_on_software(true);
	struct vek_video_info ovi = video_test::video_info("libvek-d3d11", w, h, w, h);
	if (vek_reset_video(&ovi) != VEK_VIDEO_SUCCESS || !vek_nv12_tex_active())
		return false;
	vek_add_main_render_callback(draw, nullptr);
	return true;
}

} // namespace corner_scene
