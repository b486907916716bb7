/* Stand-ins for subsystems the core context calls but that are built
 * elsewhere: sources, services, the texture encode path, audio mixing
 * and monitoring, and the parts of outputs and encoders built on their
 * objects (pause, interleaving, raw delivery, delay, reconnection, captions).
 * Each does the least
 * the context needs and is a weak definition, so the real one replaces it as
 * soon as it is linked in. */

#include "vek-internal.h"
#include "util/platform.h"

#define STAND_IN __attribute__((weak))

/* ------------------------------------------------------------------------- */
/* Sources as the graphics thread reaches them: nothing to tick or draw yet. */

STAND_IN void vek_source_video_tick(vek_source_t *source, float seconds)
{
	UNUSED_PARAMETER(source);
	UNUSED_PARAMETER(seconds);
}

STAND_IN void vek_source_video_render(vek_source_t *source)
{
	UNUSED_PARAMETER(source);
}

STAND_IN bool vek_source_removed(const vek_source_t *source)
{
	return !source;
}

/* The texture encode path: no encoder takes textures yet. */
STAND_IN void output_gpu_encoders(struct vek_core_video_mix *mix, bool raw_active)
{
	UNUSED_PARAMETER(mix);
	UNUSED_PARAMETER(raw_active);
}

/* ------------------------------------------------------------------------- */
/* Scenes and groups: records that pass registration; nothing creates them
 * yet. */

static const char *scene_getname(void *)
{
	return "Scene";
}

static const char *group_getname(void *)
{
	return "Group";
}

static uint32_t scene_getsize(void *)
{
	return 0;
}

static bool scene_audio_render(void *, uint64_t *, struct vek_source_audio_mix *, uint32_t, size_t,
			       size_t)
{
	return false;
}

/* Constant-initialised: a weak record must not be written by start-up code,
 * which would land in the real record once that one is linked. */
STAND_IN constinit struct vek_source_info scene_info = {
    .id = "scene",
    .type = VEK_SOURCE_TYPE_SCENE,
    .output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_CUSTOM_DRAW | VEK_SOURCE_COMPOSITE |
		    VEK_SOURCE_DO_NOT_DUPLICATE | VEK_SOURCE_SRGB,
    .get_name = scene_getname,
    .get_width = scene_getsize,
    .get_height = scene_getsize,
    .audio_render = scene_audio_render,
};

STAND_IN constinit struct vek_source_info group_info = {
    .id = "group",
    .type = VEK_SOURCE_TYPE_SCENE,
    .output_flags =
	VEK_SOURCE_VIDEO | VEK_SOURCE_CUSTOM_DRAW | VEK_SOURCE_COMPOSITE | VEK_SOURCE_SRGB,
    .get_name = group_getname,
    .get_width = scene_getsize,
    .get_height = scene_getsize,
    .audio_render = scene_audio_render,
};

/* ------------------------------------------------------------------------- */
/* Object kinds: releasing and destroying by the shared header */

STAND_IN void vek_source_release(vek_source_t *source)
{
	vek_object_release(reinterpret_cast<vek_object_t *>(source));
}

/* Unlinked first: enumeration hands the listed objects to other threads,
 * which must not get one whose kind is already tearing it down. */
template <typename T> static void destroy_object(T *obj)
{
	if (!obj)
		return;
	context_data_remove(&obj->context);
	if (obj->context.data && obj->info.destroy)
		obj->info.destroy(obj->context.data);
	context_data_free(&obj->context);
	bfree(obj);
}

STAND_IN void vek_source_destroy(struct vek_source *source)
{
	destroy_object(source);
}

STAND_IN void vek_source_activate(vek_source_t *source, enum view_type type)
{
	UNUSED_PARAMETER(source);
	UNUSED_PARAMETER(type);
}

STAND_IN void vek_source_deactivate(vek_source_t *source, enum view_type type)
{
	UNUSED_PARAMETER(source);
	UNUSED_PARAMETER(type);
}

/* ------------------------------------------------------------------------- */
/* The texture encode path: encoders take raw frames until it exists. */
STAND_IN void encoder_gpu_path_start(vek_encoder_t *encoder)
{
	UNUSED_PARAMETER(encoder);
}

STAND_IN void encoder_gpu_path_stop(vek_encoder_t *encoder)
{
	UNUSED_PARAMETER(encoder);
}

/* ------------------------------------------------------------------------- */
/* Audio mixing and monitoring: the audio thread only runs its tasks. */

STAND_IN bool core_audio_render_tick(void *param, uint64_t start_ts, uint64_t end_ts,
				     uint64_t *out_ts, uint32_t mixers,
				     struct audio_output_data *mixes)
{
	UNUSED_PARAMETER(param);
	UNUSED_PARAMETER(start_ts);
	UNUSED_PARAMETER(end_ts);
	UNUSED_PARAMETER(out_ts);
	UNUSED_PARAMETER(mixers);
	UNUSED_PARAMETER(mixes);

	execute_audio_tasks();
	return false;
}

STAND_IN void audio_monitor_reset(struct audio_monitor *monitor)
{
	UNUSED_PARAMETER(monitor);
}

/* ------------------------------------------------------------------------- */
/* Source queries of the front end's pre-start checks */

STAND_IN uint32_t vek_source_get_output_flags(const vek_source_t *source)
{
	return CORE_PTR_VALID(source) ? source->info.output_flags : 0;
}
