#pragma once

/* Copies every stream of a media file into another container (chosen by the
 * output file's extension) without re-encoding. */

#include "../util/c99defs.h"

#ifdef __cplusplus
extern "C" {
#endif

struct media_remux_job;
typedef struct media_remux_job *media_remux_job_t;

/* Percent of the input read so far; return false to stop. */
typedef bool(media_remux_progress_callback)(void *data, float percent);

/* Opens the input and prepares the output; false (and *job null) when the
 * input is missing, is the output file itself, or cannot be opened. */
EXPORT bool media_remux_job_create(media_remux_job_t *job, const char *in_filename,
				   const char *out_filename);
/* True when every packet was copied and the file finished; false on an error
 * and when the callback stopped the copy, which removes the output. */
EXPORT bool media_remux_job_process(media_remux_job_t job, media_remux_progress_callback callback,
				    void *data);
EXPORT void media_remux_job_destroy(media_remux_job_t job);

#ifdef __cplusplus
}
#endif
