#pragma once

/* The null output kind (null-output.cpp). */

#include <vek.h>

extern const struct vek_output_info null_output_info;
