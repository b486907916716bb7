#pragma once
/* Pictures and encoded frames the source tests feed through devices: colour
 * bars in the top half and the same bars in reverse order below, so that a
 * picture upside down or mirrored shows. Encoded with libavcodec. */

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <gtest/gtest.h>

#include <vek.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <cstring>
#include <vector>

namespace dshow_source_test
{

struct Rgb {
	int r, g, b;
};

/* Four bars: red, green, blue, white. */
inline constexpr Rgb bars[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

inline Rgb barAt(int x, int y, int cx, int cy)
{
	const int bar = x * 4 / cx;
	return y < cy / 2 ? bars[bar] : bars[3 - bar];
}

/* Rec. 709 limited range, or Rec. 601 full range as JPEG carries it. */
inline void toYuv(const Rgb &c, uint8_t &y, uint8_t &u, uint8_t &v, bool jpeg = false)
{
	const double kr = jpeg ? 0.299 : 0.2126, kb = jpeg ? 0.114 : 0.0722;
	const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
	const double luma = kr * r + (1 - kr - kb) * g + kb * b;
	const double pb = (b - luma) / (2 * (1 - kb)), pr = (r - luma) / (2 * (1 - kr));
	const auto clamp = [](double v) { return (uint8_t)std::lround(std::clamp(v, 0.0, 255.0)); };
	if (jpeg) {
		y = clamp(luma * 255);
		u = clamp(128 + pb * 255);
		v = clamp(128 + pr * 255);
	} else {
		y = clamp(16 + luma * 219);
		u = clamp(128 + pb * 224);
		v = clamp(128 + pr * 224);
	}
}

inline std::vector<uint8_t> yuy2Bars(int cx, int cy)
{
	std::vector<uint8_t> out((size_t)cx * cy * 2);
	for (int y = 0; y < cy; y++) {
		for (int x = 0; x < cx; x += 2) {
			uint8_t y0, u, v;
			toYuv(barAt(x, y, cx, cy), y0, u, v);
			uint8_t *p = &out[((size_t)y * cx + x) * 2];
			p[0] = y0;
			p[1] = u;
			p[2] = y0;
			p[3] = v;
		}
	}
	return out;
}

/* Encoded frames of one picture (or the frames of a tone for audio). */
struct Encoder {
	AVCodecContext *ctx = nullptr;
	AVFrame *frame = nullptr;
	AVPacket *packet = nullptr;
	std::vector<std::vector<uint8_t>> packets;

	~Encoder()
	{
		av_packet_free(&packet);
		av_frame_free(&frame);
		avcodec_free_context(&ctx);
	}
	bool open(const char *name, const std::function<void(AVCodecContext *)> &setup)
	{
		const AVCodec *codec = avcodec_find_encoder_by_name(name);
		if (!codec)
			return false;
		ctx = avcodec_alloc_context3(codec);
		setup(ctx);
		frame = av_frame_alloc();
		packet = av_packet_alloc();
		return avcodec_open2(ctx, codec, nullptr) == 0;
	}
	void drain(AVFrame *in)
	{
		ASSERT_GE(avcodec_send_frame(ctx, in), 0);
		while (avcodec_receive_packet(ctx, packet) == 0) {
			packets.emplace_back(packet->data, packet->data + packet->size);
			av_packet_unref(packet);
		}
	}
};

/* Bars as frames of a YUV encoder: 4:2:0, or 4:2:2 / 4:4:4 by format. */
inline void encodeBars(Encoder &enc, int count, bool jpeg = false)
{
	AVCodecContext *ctx = enc.ctx;
	AVFrame *f = enc.frame;
	f->format = ctx->pix_fmt;
	f->width = ctx->width;
	f->height = ctx->height;
	ASSERT_EQ(av_frame_get_buffer(f, 0), 0);
	const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(ctx->pix_fmt);
	for (int i = 0; i < count; i++) {
		ASSERT_EQ(av_frame_make_writable(f), 0);
		for (int y = 0; y < f->height; y++) {
			for (int x = 0; x < f->width; x++) {
				uint8_t yy, u, v;
				toYuv(barAt(x, y, f->width, f->height), yy, u, v, jpeg);
				f->data[0][y * f->linesize[0] + x] = yy;
				const int cx = x >> desc->log2_chroma_w,
					  cy = y >> desc->log2_chroma_h;
				f->data[1][cy * f->linesize[1] + cx] = u;
				f->data[2][cy * f->linesize[2] + cx] = v;
			}
		}
		f->pts = i;
		enc.drain(f);
	}
	enc.drain(nullptr);
}

/* The module from the runnable tree, into the running core. */
/* A module of the runnable tree, loaded and initialised. */
/* A colour fill of the picture-source module, added to the scene at its
 * top left. */
inline vek_source_t *colourSource(vek_scene_t *scene, const char *name, uint32_t abgr, int cx,
				  int cy)
{
	vek_data_t *settings = vek_data_create();
	vek_data_set_int(settings, "color", abgr);
	vek_data_set_int(settings, "width", cx);
	vek_data_set_int(settings, "height", cy);
	vek_source_t *source = vek_source_create("color_source", name, settings, nullptr);
	vek_data_release(settings);
	vek_scene_add(scene, source);
	return source;
}

inline void loadModule(const std::string &name)
{
	const std::string rundir = VEK_TEST_RUNDIR;
	vek_module_t *module = nullptr;
	ASSERT_EQ(vek_open_module(&module, (rundir + "/vek-plugins/" + name + ".so").c_str(),
				  (rundir + "/data/vek-plugins/" + name).c_str()),
		  MODULE_OPEN_SUCCESS);
	ASSERT_TRUE(vek_init_module(module));
}

inline void loadSourceModule()
{
	loadModule("dshow-input");
}

} // namespace dshow_source_test
