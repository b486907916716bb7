/* Raw frames keep the canvas's orientation in every output format, with the
 * conversion on the GPU and on the CPU (OpenGL back end on llvmpipe). */

#include "upright_picture.hpp"
#include "video_test.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

using namespace video_test;

namespace
{

using upright::Rgb;
constexpr uint32_t canvas_w = 64, canvas_h = 32;

/* Y, U and V (or R, G and B) of a pixel, in 8 bits. */
struct Pixel {
	int a, b, c;
};

int read16_high(const uint8_t *p)
{
	return p[1];
}

int read10_low(const uint8_t *p)
{
	return (p[0] | p[1] << 8) >> 2;
}

Pixel pixel_of(const Frame &f, enum video_format format, uint32_t x, uint32_t y)
{
	auto at = [&](size_t plane, uint32_t col, uint32_t row) {
		return &f.planes[plane][(size_t)row * f.linesizes[plane] + col];
	};
	switch (format) {
	case VIDEO_FORMAT_I420:
		return {*at(0, x, y), *at(1, x / 2, y / 2), *at(2, x / 2, y / 2)};
	case VIDEO_FORMAT_I444:
		return {*at(0, x, y), *at(1, x, y), *at(2, x, y)};
	case VIDEO_FORMAT_NV12:
		return {*at(0, x, y), at(1, x / 2 * 2, y / 2)[0], at(1, x / 2 * 2, y / 2)[1]};
	case VIDEO_FORMAT_P010:
		return {read16_high(at(0, 2 * x, y)), read16_high(at(1, x / 2 * 4, y / 2)),
			read16_high(at(1, x / 2 * 4 + 2, y / 2))};
	case VIDEO_FORMAT_I010:
		return {read10_low(at(0, 2 * x, y)), read10_low(at(1, x / 2 * 2, y / 2)),
			read10_low(at(2, x / 2 * 2, y / 2))};
	case VIDEO_FORMAT_RGBA:
		return {at(0, 4 * x, y)[0], at(0, 4 * x, y)[1], at(0, 4 * x, y)[2]};
	case VIDEO_FORMAT_BGRA:
		return {at(0, 4 * x, y)[2], at(0, 4 * x, y)[1], at(0, 4 * x, y)[0]};
	default:
		ADD_FAILURE() << "no reader for " << get_video_format_name(format);
		return {};
	}
}

Pixel expected(enum video_format format, const Rgb &c)
{
	if (format == VIDEO_FORMAT_RGBA || format == VIDEO_FORMAT_BGRA)
		return {c.r, c.g, c.b};
	const Yuv yuv = rec709_limited(c.r, c.g, c.b);
	return {yuv.y, yuv.u, yuv.v};
}

::testing::AssertionResult near(const Pixel &got, const Pixel &want, int tolerance)
{
	if (std::abs(got.a - want.a) <= tolerance && std::abs(got.b - want.b) <= tolerance &&
	    std::abs(got.c - want.c) <= tolerance)
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure()
	       << "got (" << got.a << ", " << got.b << ", " << got.c << ") want (" << want.a << ", "
	       << want.b << ", " << want.c << ")";
}

class Orientation : public Core
{
      protected:
	void SetUp() override
	{
		unsetenv("DISPLAY");
		Core::SetUp();
	}

	/* A frame of the picture in the given format, rendered by a core
	 * reset with those settings. */
	Frame frame_of(struct vek_video_info ovi,
		       void (*draw)(void *, uint32_t, uint32_t) = upright::draw,
		       void *param = nullptr)
	{
		EXPECT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
		vek_add_main_render_callback(draw, param);
		FrameSink sink(ovi.output_format, ovi.output_width, ovi.output_height, 1);
		EXPECT_TRUE(vek_add_raw_video_callback(nullptr, FrameSink::callback, &sink));
		/* the first frames may come before the picture was drawn */
		EXPECT_TRUE(sink.wait_for(4));
		vek_remove_raw_video_callback(FrameSink::callback, &sink);
		vek_remove_main_render_callback(draw, param);
		std::vector<Frame> frames = sink.frames();
		return frames.empty() ? Frame{} : frames.back();
	}
};

void expect_picture(const Frame &frame, enum video_format format)
{
	ASSERT_FALSE(frame.planes.empty());
	for (const upright::Spot &spot : upright::spots(canvas_w, canvas_h)) {
		const Rgb want = upright::colour_at(spot.x, spot.y, canvas_w, canvas_h);
		EXPECT_TRUE(
		    near(pixel_of(frame, format, spot.x, spot.y), expected(format, want), 3))
		    << spot.where;
	}
}

TEST_F(Orientation, EveryOutputFormatKeepsTheCanvasUpright)
{
	/* llvmpipe would get the CPU path: the passes are kept to test them */
	vek_video_keep_gpu_conversion_on_software(true);
	for (enum video_format format :
	     {VIDEO_FORMAT_NV12, VIDEO_FORMAT_I420, VIDEO_FORMAT_I444, VIDEO_FORMAT_P010,
	      VIDEO_FORMAT_I010, VIDEO_FORMAT_RGBA, VIDEO_FORMAT_BGRA}) {
		for (bool gpu : {true, false}) {
			SCOPED_TRACE(std::string(get_video_format_name(format)) +
				     (gpu ? ", GPU conversion" : ", CPU conversion"));
			struct vek_video_info ovi = video_info("libvek-opengl", canvas_w, canvas_h,
							       canvas_w, canvas_h, format);
			ovi.gpu_conversion = gpu;
			expect_picture(frame_of(ovi), format);
		}
	}
}

/* Largest difference of two frames' planes over each row's samples, in
 * eight-bit or (P010) ten-bit levels. */
int largest_difference(const Frame &a, const Frame &b, size_t plane, uint32_t samples,
		       uint32_t rows, bool ten_bit)
{
	auto level = [&](const Frame &f, uint32_t x, uint32_t y) {
		const uint8_t *row = &f.planes[plane][(size_t)y * f.linesizes[plane]];
		return ten_bit ? (row[2 * x] | row[2 * x + 1] << 8) >> 6 : (int)row[x];
	};
	int largest = 0;
	for (uint32_t y = 0; y < rows; y++)
		for (uint32_t x = 0; x < samples; x++)
			largest = std::max(largest, std::abs(level(a, x, y) - level(b, x, y)));
	return largest;
}

/* On a software renderer GPU conversion becomes the CPU path, said once at
 * reset, with the pixels the passes give. */
TEST_F(Orientation, SoftwareRendererConvertsOnTheCpuWithTheSamePixels)
{
	const std::string on_gpu = "Software renderer: output frames are converted on the GPU";
	const std::string on_cpu = "Software renderer: output frames are converted on the CPU";
	for (enum video_format format :
	     {VIDEO_FORMAT_NV12, VIDEO_FORMAT_I420, VIDEO_FORMAT_I444, VIDEO_FORMAT_P010}) {
		SCOPED_TRACE(get_video_format_name(format));
		const struct vek_video_info ovi =
		    video_info("libvek-opengl", canvas_w, canvas_h, canvas_w, canvas_h, format);

		vek_video_keep_gpu_conversion_on_software(true);
		const size_t gpu_lines = log.count(LOG_INFO, on_gpu);
		const Frame gpu = frame_of(ovi);
		EXPECT_EQ(log.count(LOG_INFO, on_gpu), gpu_lines + 1);

		vek_video_keep_gpu_conversion_on_software(false);
		const size_t cpu_lines = log.count(LOG_INFO, on_cpu);
		const Frame cpu = frame_of(ovi);
		EXPECT_EQ(log.count(LOG_INFO, on_cpu), cpu_lines + 1);

		ASSERT_EQ(gpu.planes.size(), cpu.planes.size());
		expect_picture(cpu, format);
		const bool ten_bit = format == VIDEO_FORMAT_P010;
		EXPECT_LE(largest_difference(gpu, cpu, 0, canvas_w, canvas_h, ten_bit), 1)
		    << "luma";
		/* chroma samples per row: interleaved pairs count as two */
		const uint32_t samples = format == VIDEO_FORMAT_I420 ? canvas_w / 2 : canvas_w;
		const uint32_t rows = format == VIDEO_FORMAT_I444 ? canvas_h : canvas_h / 2;
		for (size_t p = 1; p < gpu.planes.size(); p++)
			EXPECT_LE(largest_difference(gpu, cpu, p, samples, rows, ten_bit), 1)
			    << "chroma plane " << p;
	}
	EXPECT_TRUE(log.at(LOG_WARNING).empty());
}

/* A canvas of noise, a different colour in every pixel, from a texture
 * drawn one to one. */
struct NoiseCanvas {
	std::vector<uint8_t> bgra = std::vector<uint8_t>((size_t)canvas_w * canvas_h * 4);
	gs_texture_t *texture = nullptr;

	NoiseCanvas()
	{
		uint32_t state = 12345;
		for (size_t i = 0; i < bgra.size(); i++) {
			state = state * 1103515245u + 12345u;
			bgra[i] = i % 4 == 3 ? 255 : (uint8_t)(state >> 16);
		}
	}
	~NoiseCanvas()
	{
		vek_enter_graphics();
		gs_texture_destroy(texture);
		vek_leave_graphics();
	}

	Rgb at(uint32_t x, uint32_t y) const
	{
		const uint8_t *p = &bgra[((size_t)y * canvas_w + x) * 4];
		return {p[2], p[1], p[0]};
	}

	static void draw(void *param, uint32_t cx, uint32_t cy)
	{
		auto *self = static_cast<NoiseCanvas *>(param);
		if (!self->texture) {
			const uint8_t *levels[] = {self->bgra.data()};
			self->texture =
			    gs_texture_create(canvas_w, canvas_h, GS_BGRA, 1, levels, 0);
		}
		gs_effect_t *effect = vek_get_base_effect(VEK_EFFECT_DEFAULT);
		gs_effect_param_t *image = gs_effect_get_param_by_name(effect, "image");
		/* float canvases hold linear light: read the texture as sRGB */
		if (gs_get_color_space() != GS_CS_SRGB)
			gs_effect_set_texture_srgb(image, self->texture);
		else
			gs_effect_set_texture(image, self->texture);
		while (gs_effect_loop(effect, "Draw"))
			gs_draw_sprite(self->texture, 0, cx, cy);
	}
};

/* Rec. 709 limited-range codes of a colour at 8 or 10 bits. */
Pixel codes_of(double r, double g, double b, int bits)
{
	const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
	const double u = (b - y) / 1.8556, v = (r - y) / 1.5748;
	const double scale = bits == 10 ? 4.0 : 1.0;
	return {(int)std::lround((16.0 + 219.0 * y) * scale),
		(int)std::lround((128.0 + 224.0 * u) * scale),
		(int)std::lround((128.0 + 224.0 * v) * scale)};
}

Pixel codes_of(const Rgb &c, int bits)
{
	return codes_of(c.r / 255.0, c.g / 255.0, c.b / 255.0, bits);
}

/* The passes read each source texel where it lines up with the target:
 * every sample of a noise canvas has the value of its own pixel, and
 * 4:2:0 chroma sited on the left column lies between its two rows. */
TEST_F(Orientation, PassesGiveEachSampleTheValueOfItsPixels)
{
	vek_video_keep_gpu_conversion_on_software(true);
	NoiseCanvas noise;

	for (enum video_format format :
	     {VIDEO_FORMAT_I444, VIDEO_FORMAT_I420, VIDEO_FORMAT_NV12, VIDEO_FORMAT_P010}) {
		SCOPED_TRACE(get_video_format_name(format));
		const Frame frame = frame_of(
		    video_info("libvek-opengl", canvas_w, canvas_h, canvas_w, canvas_h, format),
		    NoiseCanvas::draw, &noise);
		ASSERT_FALSE(frame.planes.empty());
		const bool ten = format == VIDEO_FORMAT_P010;
		const int bits = ten ? 10 : 8;
		auto sample = [&](size_t plane, uint32_t index, uint32_t row) {
			const uint8_t *p =
			    &frame.planes[plane][(size_t)row * frame.linesizes[plane]];
			return ten ? (p[2 * index] | p[2 * index + 1] << 8) >> 6 : (int)p[index];
		};

		int worst_y = 0, worst_uv = 0;
		for (uint32_t y = 0; y < canvas_h; y++)
			for (uint32_t x = 0; x < canvas_w; x++)
				worst_y =
				    std::max(worst_y, std::abs(sample(0, x, y) -
							       codes_of(noise.at(x, y), bits).a));

		const bool full = format == VIDEO_FORMAT_I444;
		for (uint32_t cy = 0; cy < (full ? canvas_h : canvas_h / 2); cy++)
			for (uint32_t cx = 0; cx < (full ? canvas_w : canvas_w / 2); cx++) {
				Pixel want;
				if (full) {
					want = codes_of(noise.at(cx, cy), bits);
				} else if (ten) {
					want = codes_of(noise.at(2 * cx, 2 * cy), bits);
				} else {
					const Rgb a = noise.at(2 * cx, 2 * cy);
					const Rgb b = noise.at(2 * cx, 2 * cy + 1);
					want = codes_of((a.r + b.r) / 510.0, (a.g + b.g) / 510.0,
							(a.b + b.b) / 510.0, bits);
				}
				int u, v;
				if (format == VIDEO_FORMAT_I444 || format == VIDEO_FORMAT_I420) {
					u = sample(1, cx, cy);
					v = sample(2, cx, cy);
				} else {
					u = sample(1, 2 * cx, cy);
					v = sample(1, 2 * cx + 1, cy);
				}
				worst_uv = std::max(
				    {worst_uv, std::abs(u - want.b), std::abs(v - want.c)});
			}
		/* the float canvas keeps the noise to two ten-bit codes, half an
		 * eight-bit level */
		const int tolerance = ten ? 2 : 1;
		EXPECT_LE(worst_y, tolerance) << "luma";
		EXPECT_LE(worst_uv, tolerance) << "chroma";
	}
}

} // namespace
