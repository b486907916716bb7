#pragma once

/* Scenes and groups: sources of the "scene" and "group" kinds. */

#include "vek-source.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vek_scene;
typedef struct vek_scene vek_scene_t;

enum vek_scene_duplicate_type {
	VEK_SCENE_DUP_REFS,
	VEK_SCENE_DUP_COPY,
	VEK_SCENE_DUP_PRIVATE_REFS,
	VEK_SCENE_DUP_PRIVATE_COPY,
};

EXPORT vek_source_t *vek_scene_get_source(const vek_scene_t *scene);
EXPORT vek_scene_t *vek_scene_duplicate(vek_scene_t *scene, const char *name,
					enum vek_scene_duplicate_type type);

#ifdef __cplusplus
}
#endif
