#pragma once
/* Raw device samples as the core's frames. */

#include <dshow-formats.hpp>

#include <vek.h>

namespace dshow_input
{

/* Where a raw sample's planes lie, all in the one buffer; false for a format
 * without a table or a sample shorter than its planes (a truncated
 * transfer, a device changing size), which the core would read past. */
bool LayoutRawFrame(DShow::FormatCode format, int cx, int cy, uint8_t *data, uint64_t size,
		    struct vek_source_frame2 &frame);
enum video_format ConvertVideoFormat(DShow::FormatCode format);

} // namespace dshow_input
