/* Stand-ins for subsystems the core context calls but that are built
 * elsewhere: sources, services, the texture encode path, audio mixing
 * and monitoring, and the parts of outputs and encoders built on their
 * objects (pause, interleaving, raw delivery, delay, reconnection, captions).
 * Each does the least
 * the context needs and is a weak definition, so the real one replaces it as
 * soon as it is linked in. */

#include "vek-internal.h"
#include "vek-scene.h"
#include "util/platform.h"

#define STAND_IN __attribute__((weak))

/* ------------------------------------------------------------------------- */
/* Parts of a source's tick and lifetime that transitions and monitoring
 * fill in: no sides, no monitor. */
STAND_IN bool transition_init(vek_source_t *transition)
{
	UNUSED_PARAMETER(transition);
	return true;
}

STAND_IN void transition_free(vek_source_t *transition)
{
	UNUSED_PARAMETER(transition);
}

STAND_IN void transition_tick(vek_source_t *transition, float seconds)
{
	UNUSED_PARAMETER(transition);
	UNUSED_PARAMETER(seconds);
}

STAND_IN void transition_enum_sources(vek_source_t *transition, vek_source_enum_proc_t callback,
				      void *param)
{
	UNUSED_PARAMETER(transition);
	UNUSED_PARAMETER(callback);
	UNUSED_PARAMETER(param);
}

STAND_IN void vek_transition_clear(vek_source_t *transition)
{
	UNUSED_PARAMETER(transition);
}

/* No monitoring device yet: a monitored source is simply not heard. */
STAND_IN struct audio_monitor *audio_monitor_create(vek_source_t *source)
{
	UNUSED_PARAMETER(source);
	return nullptr;
}

STAND_IN void audio_monitor_destroy(struct audio_monitor *monitor)
{
	UNUSED_PARAMETER(monitor);
}

/* Scenes: none can be duplicated yet. */
STAND_IN vek_scene_t *vek_scene_duplicate(vek_scene_t *scene, const char *name,
					  enum vek_scene_duplicate_type type)
{
	UNUSED_PARAMETER(scene);
	UNUSED_PARAMETER(name);
	UNUSED_PARAMETER(type);
	return nullptr;
}

STAND_IN vek_source_t *vek_scene_get_source(const vek_scene_t *scene)
{
	UNUSED_PARAMETER(scene);
	return nullptr;
}

/* ------------------------------------------------------------------------- */
/* What source drawing calls of later families: saved filter records hold
 * the least a restore needs (kind, name, settings); no deinterlacing;
 * transitions have no size yet. */

STAND_IN vek_data_t *vek_save_source(vek_source_t *source)
{
	vek_data_t *saved = vek_data_create();
	vek_data_t *settings = vek_source_get_settings(source);
	vek_data_set_string(saved, "id", vek_source_get_id(source));
	vek_data_set_string(saved, "name", vek_source_get_name(source));
	vek_data_set_obj(saved, "settings", settings);
	vek_data_release(settings);
	return saved;
}

STAND_IN vek_source_t *vek_load_source(vek_data_t *data)
{
	vek_data_t *settings = vek_data_get_obj(data, "settings");
	vek_source_t *source = vek_source_create(
	    vek_data_get_string(data, "id"), vek_data_get_string(data, "name"), settings, nullptr);
	vek_data_release(settings);
	return source;
}

STAND_IN bool deinterlacing_enabled(const vek_source_t *source)
{
	UNUSED_PARAMETER(source);
	return false;
}

STAND_IN void deinterlace_update_async_video(vek_source_t *source)
{
	UNUSED_PARAMETER(source);
}

STAND_IN void deinterlace_render(vek_source_t *source)
{
	UNUSED_PARAMETER(source);
}

STAND_IN uint32_t transition_get_width(const vek_source_t *transition)
{
	UNUSED_PARAMETER(transition);
	return 0;
}

STAND_IN uint32_t transition_get_height(const vek_source_t *transition)
{
	UNUSED_PARAMETER(transition);
	return 0;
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

STAND_IN void audio_monitor_reset(struct audio_monitor *monitor)
{
	UNUSED_PARAMETER(monitor);
}
