#pragma once

/* The canvas most benchmarks draw on: OpenGL unless told otherwise, BT.709
 * limited range, bicubic scaling, output the size of the canvas. */

#include <vek.h>

#include <cstdarg>
#include <cstdio>

namespace bench
{

/* Only warnings and errors are printed, to the standard error. */
inline void log_warnings_only()
{
	base_set_log_handler(
	    [](int level, const char *format, va_list args, void *) {
		    if (level <= LOG_WARNING)
			    vfprintf(stderr, format, args), fputc('\n', stderr);
	    },
	    nullptr);
}

inline bool reset_canvas(uint32_t width, uint32_t height, uint32_t fps, enum video_format format,
			 bool gpu_conversion = true, const char *graphics_module = "libvek-opengl")
{
	struct vek_video_info ovi = {};
	ovi.graphics_module = graphics_module;
	ovi.fps_num = fps;
	ovi.fps_den = 1;
	ovi.base_width = ovi.output_width = width;
	ovi.base_height = ovi.output_height = height;
	ovi.output_format = format;
	ovi.gpu_conversion = gpu_conversion;
	ovi.colorspace = VIDEO_CS_709;
	ovi.range = VIDEO_RANGE_PARTIAL;
	ovi.scale_type = VEK_SCALE_BICUBIC;
	return vek_reset_video(&ovi) == VEK_VIDEO_SUCCESS;
}

} // namespace bench
