/*
 * Loads the placeholder picture from a PNG file and keeps it as NV12 for the whole process.
 * vcam_placeholder_load reads and converts it once; the data and size calls then hand it out, and
 * give nothing before a load has succeeded. One lock covers this shared state.
 */
#include "vcam-placeholder.h"

#include <png.h>

#include <cstdio>
#include <mutex>

namespace
{

/* Guards everything below; `loaded` never turns false again. */
std::mutex placeholderLock;
bool loaded = false;
std::vector<uint8_t> picture;
uint32_t pictureCx = 0, pictureCy = 0;

// Bounds the pixel buffer: 8192 x 8192 x 3 is 201326592 bytes.
constexpr uint32_t maxSide = 8192;

} // namespace

bool vcam_png_read_bgr(const std::string &path, std::vector<uint8_t> &bgr, uint32_t *width,
		       uint32_t *height)
{
	FILE *file = fopen(path.c_str(), "rb");
	if (!file)
		return false;
	png_image image{};
	image.version = PNG_IMAGE_VERSION;
	bool ok = png_image_begin_read_from_stdio(&image, file) != 0;
	if (ok && (image.width < 1 || image.height < 1 || image.width > maxSide ||
		   image.height > maxSide))
		ok = false;
	if (ok) {
		// The format must be set before PNG_IMAGE_SIZE, which depends on it. The zeroed buffer is
		// also the background: transparent parts are blended onto black.
		image.format = PNG_FORMAT_BGR;
		bgr.assign(PNG_IMAGE_SIZE(image), 0);
		ok = png_image_finish_read(&image, nullptr, bgr.data(), 0, nullptr) != 0;
	}
	png_image_free(&image);
	fclose(file);
	if (!ok)
		return false;
	*width = image.width;
	*height = image.height;
	return true;
}

bool vcam_placeholder_to_nv12(const uint8_t *bgr, uint32_t width, uint32_t height,
			      std::vector<uint8_t> &nv12, uint32_t *out_width, uint32_t *out_height)
{
	// Chroma covers blocks of 2x2, so an odd last column or row is dropped: 641x361 becomes
	// 640x360. The stride below still uses the full width, as the source rows keep it.
	const uint32_t cx = width & ~1u, cy = height & ~1u;
	if (cx < 2 || cy < 2)
		return false;
	const size_t n = (size_t)cx * cy;
	nv12.assign(n * 3 / 2, 0);
	uint8_t *luma = nv12.data(), *chroma = nv12.data() + n;
	const size_t stride = (size_t)width * 3;
	for (uint32_t y = 0; y < cy; y += 2) {
		for (uint32_t x = 0; x < cx; x += 2) {
			int u = 0, v = 0;
			for (uint32_t dy = 0; dy < 2; dy++)
				for (uint32_t dx = 0; dx < 2; dx++) {
					const uint8_t *p = bgr + (y + dy) * stride + (x + dx) * 3;
					const int b = p[0], g = p[1], r = p[2];
					/* 16 to 235, U and V 16 to 240: no clamping */
					luma[(size_t)(y + dy) * cx + x + dx] =
					    (uint8_t)(((66 * r + 129 * g + 25 * b + 128) >> 8) +
						      16);
					u += ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
					v += ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
				}
			// Averages the four pixels' chroma: U values 240, 240, 128 and 128 sum to 736 and give
			// 184.
			chroma[(size_t)(y / 2) * cx + x] = (uint8_t)(u >> 2);
			chroma[(size_t)(y / 2) * cx + x + 1] = (uint8_t)(v >> 2);
		}
	}
	*out_width = cx;
	*out_height = cy;
	return true;
}

// The lock is held through reading and converting, so two filters starting together load the file
// once. A failed load changes nothing, and a later call tries again.
bool vcam_placeholder_load(const std::string &dir)
{
	std::lock_guard<std::mutex> lock(placeholderLock);
	if (loaded)
		return true;
	if (dir.empty())
		return false;
	std::vector<uint8_t> bgr;
	uint32_t width = 0, height = 0;
	if (!vcam_png_read_bgr(dir + "/placeholder.png", bgr, &width, &height))
		return false;
	std::vector<uint8_t> nv12;
	uint32_t cx = 0, cy = 0;
	if (!vcam_placeholder_to_nv12(bgr.data(), width, height, nv12, &cx, &cy))
		return false;
	picture = std::move(nv12);
	pictureCx = cx;
	pictureCy = cy;
	loaded = true;
	return true;
}

// The pointer stays good after the lock is released, because a loaded picture is never replaced.
const uint8_t *vcam_placeholder_data()
{
	std::lock_guard<std::mutex> lock(placeholderLock);
	return loaded ? picture.data() : nullptr;
}

bool vcam_placeholder_size(uint32_t *width, uint32_t *height)
{
	std::lock_guard<std::mutex> lock(placeholderLock);
	if (!loaded)
		return false;
	*width = pictureCx;
	*height = pictureCy;
	return true;
}
