#pragma once

/* What the kinds of the picture module share. */

#include <vek-module.h>
#include <vek.h>

#include <cstdint>

/* Registration of each kind; module load, UI thread. */
void register_image_source(void);
void register_color_sources(void);
void register_slideshow(void);

/* Decoded bytes an image source holds; 0 for a source of another kind.
 * Caller's thread, while no update of that source runs. Exported so that
 * tests read what the slideshow reads. */
extern "C" EXPORT uint64_t image_source_memory_use(vek_source_t *source);
