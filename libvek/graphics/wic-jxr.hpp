#pragma once

/* The few imaging-component calls the image decoder makes for JPEG XR
 * files, backed by jxrlib. Each call gives false on failure. */

#include <cstddef>
#include <cstdint>

namespace wic
{

enum class pixel_format { other, bgr101010, rgba_half };

struct factory;
struct decoder;

bool create_factory(factory **out);
void release(factory *f);

bool create_decoder_from_filename(factory *f, const wchar_t *name, decoder **out);
/* A JPEG XR file holds one frame: only index 0 exists. */
bool get_frame(decoder *d, unsigned index);
void release(decoder *d);

bool get_pixel_format(decoder *d, pixel_format *out);
bool get_size(decoder *d, uint32_t *cx, uint32_t *cy);
bool copy_pixels(decoder *d, uint32_t stride, size_t buffer_size, uint8_t *buffer);

} // namespace wic

#include "graphics.h"

/* Decodes a JPEG XR file into RGBA16F in linear scRGB light; null (and
 * nothing written) on failure. */
uint8_t *wic_image_load(const char *file, enum gs_color_format *format, uint32_t *cx, uint32_t *cy,
			enum gs_color_space *space);

/* One 10-bit PQ Rec. 2020 pixel (red at bits 20-29) as four halves. */
void wic_pq_pixel_to_scrgb(uint32_t pixel, uint16_t out[4]);
uint16_t wic_float_to_half(float value);
