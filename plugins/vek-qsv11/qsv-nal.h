#pragma once

#include <cstddef>
#include <cstdint>

/* Sets the reference bits (0x60) of every slice header (NAL types 1 and 5)
 * in an Annex B packet the runtime wrote; other bytes stay. */
void qsv_set_slice_ref_bits(uint8_t *data, size_t size, uint8_t ref_bits);
