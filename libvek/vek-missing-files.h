#pragma once

/* Files a source kind could not open, collected for the front end to relink.
 * A record is reference counted; a list holds one reference per entry. */

#include "util/c99defs.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vek_missing_file;
struct vek_missing_files;
typedef struct vek_missing_file vek_missing_file_t;
typedef struct vek_missing_files vek_missing_files_t;

enum vek_missing_file_src {
	VEK_MISSING_FILE_SOURCE,
	VEK_MISSING_FILE_SCRIPT,
};

/* (the source's plug-in data, the new path, the caller's data) */
typedef void (*vek_missing_file_cb)(void *src, const char *new_path, void *data);

EXPORT vek_missing_files_t *vek_missing_files_create(void);
EXPORT void vek_missing_files_destroy(vek_missing_files_t *files);
/* Takes over the caller's reference of file. */
EXPORT void vek_missing_files_add_file(vek_missing_files_t *files, vek_missing_file_t *file);
/* Every record of src joins dst with a reference of its own. */
EXPORT void vek_missing_files_append(vek_missing_files_t *dst, vek_missing_files_t *src);
EXPORT size_t vek_missing_files_count(vek_missing_files_t *files);
/* No reference added; null for an index at or past the count. */
EXPORT vek_missing_file_t *vek_missing_files_get_file(vek_missing_files_t *files, int idx);

EXPORT vek_missing_file_t *vek_missing_file_create(const char *path, vek_missing_file_cb callback,
						   int src_type, void *src, void *data);
EXPORT void vek_missing_file_release(vek_missing_file_t *file);
/* Drops one reference, as release does. */
EXPORT void vek_missing_file_destroy(vek_missing_file_t *file);
EXPORT void vek_missing_file_issue_callback(vek_missing_file_t *file, const char *new_path);
EXPORT const char *vek_missing_file_get_path(vek_missing_file_t *file);
EXPORT const char *vek_missing_file_get_source_name(vek_missing_file_t *file);

#ifdef __cplusplus
}
#endif
