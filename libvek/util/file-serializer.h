#pragma once

#include "serializer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* File reader: false when the file cannot be opened (the serializer is then
 * left with no functions). */
EXPORT bool file_input_serializer_init(struct serializer *s, const char *path);
EXPORT void file_input_serializer_free(struct serializer *s);

EXPORT bool file_output_serializer_init(struct serializer *s, const char *path);

/* Writes to "<path>.<temp_ext>"; the target is replaced only when the
 * serializer is freed, and only when every write reached the disk. */
EXPORT bool file_output_serializer_init_safe(struct serializer *s, const char *path,
					     const char *temp_ext);

/* Closes the file; a safe writer then renames the temporary file over the
 * target in one step. False when a write, the close or the replacement
 * failed: a safe writer then leaves the target as it was. */
EXPORT bool file_output_serializer_free(struct serializer *s);

#ifdef __cplusplus
}
#endif
