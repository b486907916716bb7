#pragma once

/* The FLV file output kind (flv-output.cpp). */

#include <vek.h>

const char *outputs_module_text(const char *key);

extern const struct vek_output_info flv_output_info;
