#pragma once
/* Conversion of a checked frame copy (frame-layout.h) into I420, plane by
 * plane with each plane's own line size, by the frame's real format. */

#include "frame-layout.h"

#include <cstdint>

/* Destination planes of |w| x |h| I420. False for a format it cannot read. */
bool convertToI420(const FrameCopyInfo &info, const PlaneGeometry &g, const uint8_t *base,
		   uint8_t *dstY, int strideY, uint8_t *dstU, int strideU, uint8_t *dstV,
		   int strideV);
