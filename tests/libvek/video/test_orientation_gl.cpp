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
	Frame frame_of(struct vek_video_info ovi)
	{
		EXPECT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
		vek_add_main_render_callback(upright::draw, nullptr);
		FrameSink sink(ovi.output_format, ovi.output_width, ovi.output_height, 1);
		EXPECT_TRUE(vek_add_raw_video_callback(nullptr, FrameSink::callback, &sink));
		/* the first frames may come before the picture was drawn */
		EXPECT_TRUE(sink.wait_for(4));
		vek_remove_raw_video_callback(FrameSink::callback, &sink);
		vek_remove_main_render_callback(upright::draw, nullptr);
		std::vector<Frame> frames = sink.frames();
		return frames.empty() ? Frame{} : frames.back();
	}
};

/* Spots away from the edges of the picture's regions. */
const struct {
	const char *where;
	uint32_t x, y;
} spots[] = {{"block, top left", 6, 2},
	     {"top, beside the block", 30, 4},
	     {"top right", 56, 4},
	     {"bottom left", 6, 26},
	     {"bottom right", 56, 28}};

void expect_picture(const Frame &frame, enum video_format format)
{
	ASSERT_FALSE(frame.planes.empty());
	for (const auto &spot : spots) {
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

} // namespace
