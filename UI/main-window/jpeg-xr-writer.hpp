#pragma once

/* Writes lossless JPEG XR files of 64-bit RGBA half-float pixels through
 * jxrlib. Any thread; it needs nothing set up first. */

#include <cstdint>

/* The imaging component's result codes, as the screenshot reads them. */
using jxr_result = int32_t;
constexpr jxr_result JXR_OK = 0;
constexpr jxr_result JXR_FAIL = (jxr_result)0x80004005;
constexpr jxr_result JXR_INVALIDARG = (jxr_result)0x80070057;
constexpr jxr_result JXR_CANTWRITE = (jxr_result)0x88982F8F;

/* path: UTF-32 file name; pixels: height rows of width x 8 bytes, packed.
 * Lossless at 72 x 72 dpi; an encoder that will not keep the pixel format
 * is a failure. The file is left as far as it was written on failure. */
jxr_result WriteJpegXr(const wchar_t *path, const uint8_t *pixels, uint32_t width, uint32_t height);
