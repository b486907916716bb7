#pragma once

/* The FLV file output kind (flv-output.cpp). */

#include <vek.h>

extern const struct vek_output_info flv_output_info;
